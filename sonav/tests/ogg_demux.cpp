/*
 * Turns files on disk into packets and packets into decoded samples for the tests. A file is read
 * whole and fed to the page layer in small pieces, and the packets of its first stream are copied
 * out; decoding then takes three headers, sets up the decoder and collects samples per channel.
 * The packets own their bytes, so a test can alter or drop some between the two steps. An
 * unreadable file gives empty data, and decoding reports its first error in rc.
 */
#include "ogg_demux.h"
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>

std::vector<unsigned char> read_file(const std::string &path) {
  std::vector<unsigned char> out;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return out;
  unsigned char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

std::vector<DemuxedPacket> demux_ogg(const std::vector<unsigned char> &file) {
  std::vector<DemuxedPacket> packets;
  ogg_sync_context oy;
  ogg_stream_context os;
  ogg_sync_init(&oy);
  bool stream_started = false;
  size_t pos = 0;
  for (;;) {
    ogg_page og;
    int32_t r = ogg_sync_pageout(&oy, &og);
    // 0 means that the layer needs more bytes to complete a page, so the loop ends only when the
    // file is used up as well.
    if (r == 0) {
      if (pos >= file.size()) break;
      size_t chunk = std::min<size_t>(4096, file.size() - pos);
      unsigned char *buf = ogg_sync_buffer(&oy, (int32_t)chunk);
      memcpy(buf, file.data() + pos, chunk);
      ogg_sync_wrote(&oy, (int32_t)chunk);
      pos += chunk;
      continue;
    }
    // A negative result reports skipped bytes, not the end, so the scan goes on.
    if (r < 0) continue;
    if (!stream_started) {
      // The stream state can be set up only now, because it needs the serial number from the first
      // page.
      ogg_stream_init(&os, ogg_page_serialno(&og));
      stream_started = true;
    }
    if (ogg_page_serialno(&og) != os.serial) continue;
    ogg_stream_pagein(&os, &og);
    ogg_packet op;
    while ((r = ogg_stream_packetout(&os, &op)) != 0) {
      if (r < 0) continue;
      DemuxedPacket p;
      p.bytes.assign(op.payload, op.payload + op.size);
      p.is_first = op.is_first;
      p.is_last = op.is_last;
      p.granule = op.granule;
      p.sequence = op.sequence;
      packets.push_back(std::move(p));
    }
  }
  if (stream_started) ogg_stream_clear(&os);
  ogg_sync_clear(&oy);
  return packets;
}

DecodedAudio decode_packets(std::vector<DemuxedPacket> &packets, bool halfrate) {
  DecodedAudio out;
  vorbis_info vi;
  vorbis_comment vc;
  vorbis_info_init(&vi);
  vorbis_comment_init(&vc);
  size_t i = 0;
  for (; i < packets.size() && i < 3; i++) {
    ogg_packet op = packets[i].view();
    int32_t rc = vorbis_synthesis_headerin(&vi, &vc, &op);
    if (rc) {
      out.rc = rc;
      vorbis_comment_clear(&vc);
      vorbis_info_clear(&vi);
      return out;
    }
  }
  // Half rate has to be chosen after the headers have filled the info and before
  // vorbis_synthesis_init builds the decoder from it.
  if (halfrate) vorbis_synthesis_halfrate(&vi, 1);
  out.channels = vi.channels;
  out.rate = vi.rate;
  out.pcm.resize((size_t)vi.channels);
  vorbis_dsp_context vd;
  vorbis_block vb;
  if (vorbis_synthesis_init(&vd, &vi) != 0) {
    out.rc = VB_ERR_STATE;
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
  }
  vorbis_block_init(&vd, &vb);
  for (; i < packets.size(); i++) {
    ogg_packet op = packets[i].view();
    int32_t rc = vorbis_synthesis(&vb, &op);
    if (rc) {
      // A packet that fails is skipped and the rest still decodes; later errors do not replace the
      // first.
      if (!out.rc) out.rc = rc;
      continue;
    }
    rc = vorbis_synthesis_blockin(&vd, &vb);
    if (rc && !out.rc) out.rc = rc;
    float **pcm;
    int32_t n;
    // Read until nothing is left, because unread samples make the next vorbis_synthesis_blockin
    // refuse its block.
    while ((n = vorbis_synthesis_pcmout(&vd, &pcm)) > 0) {
      for (int32_t c = 0; c < vi.channels; c++) out.pcm[(size_t)c].insert(out.pcm[(size_t)c].end(), pcm[c], pcm[c] + n);
      vorbis_synthesis_read(&vd, n);
    }
  }
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

std::vector<std::string> media_files(const char *subdir, const char *suffix) {
  std::vector<std::string> out;
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::path(ZYN_MEDIA_DIR) / subdir;
  for (auto &e : std::filesystem::directory_iterator(dir, ec)) {
    std::string p = e.path().string();
    if (p.size() >= strlen(suffix) && p.compare(p.size() - strlen(suffix), strlen(suffix), suffix) == 0)
      out.push_back(p);
  }
  // Directory order is unspecified, so sorting keeps runs alike.
  std::sort(out.begin(), out.end());
  // A corpus that is missing must not pass as a corpus with nothing wrong in it.
  if (out.empty()) ADD_FAILURE() << "no " << suffix << " files in " << dir.string();
  return out;
}
