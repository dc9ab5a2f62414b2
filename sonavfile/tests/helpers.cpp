/*
 * Backs the reader tests: serves byte vectors through the source callbacks, decodes whole streams
 * with the reader and with stb_vorbis, and takes Ogg streams apart and rebuilds them. The
 * callbacks share one MemSource per open handle and keep its position and counters in it.
 * split_pages gives separate page buffers that a test may edit, and join_pages puts them back
 * together with new checksums. long_stream starts from split_pages too, but goes down to packets
 * and pages them again.
 */
#include "helpers.h"

#include "pagra/pagra.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#define STB_VORBIS_NO_PUSHDATA_API
#define STB_VORBIS_NO_STDIO
#if defined(__GNUC__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wall"
#  pragma GCC diagnostic ignored "-Wextra"
#  pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#  pragma GCC diagnostic ignored "-Wunused-value"
#endif
#include "/usr/include/stb/stb_vorbis.h"
#if defined(__GNUC__)
#  pragma GCC diagnostic pop
#endif

namespace sonavfile_test {

namespace {

// A request past the end is cut to what is left: 100 bytes asked with 30 left copies 30, and the
// next call returns 0, the end of data.
size_t mem_read(void *buf, size_t size, size_t count, void *src) {
  auto *m = static_cast<MemSource *>(src);
  int64_t want = static_cast<int64_t>(size * count);
  int64_t left = static_cast<int64_t>(m->data->size()) - m->pos;
  int64_t n = std::max<int64_t>(0, std::min(want, left));
  if (n > 0) std::memcpy(buf, m->data->data() + m->pos, static_cast<size_t>(n));
  m->pos += n;
  m->bytes_read += n;
  return size ? static_cast<size_t>(n) / size : 0;
}

int32_t mem_seek(void *src, int64_t off, int32_t whence) {
  auto *m = static_cast<MemSource *>(src);
  // Refusal with a callback present; mem_callbacks(false) gives the other unseekable case, a null
  // pointer.
  if (!m->seekable) return -1;
  int64_t base = whence == 0 ? 0 : whence == 1 ? m->pos : static_cast<int64_t>(m->data->size());
  int64_t p = base + off;
  // The end itself is a valid position; a rejected seek leaves `pos` where it was.
  if (p < 0 || p > static_cast<int64_t>(m->data->size())) return -1;
  m->pos = p;
  return 0;
}

int32_t mem_close(void *src) {
  static_cast<MemSource *>(src)->closes++;
  return 0;
}

int32_t mem_tell(void *src) { return static_cast<int32_t>(static_cast<MemSource *>(src)->pos); }

}  // namespace

ov_io_callbacks mem_callbacks(bool seekable) {
  ov_io_callbacks cb{mem_read, seekable ? mem_seek : nullptr, mem_close, mem_tell};
  return cb;
}

Bytes read_media(const std::string &name) {
  std::ifstream in(std::string(ZYN_MEDIA_DIR) + "/vorbis/" + name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> media_files() {
  std::vector<std::string> out;
  std::filesystem::path dir = std::filesystem::path(ZYN_MEDIA_DIR) / "vorbis";
  std::error_code ec;
  // With the error code a missing directory gives an empty range instead of an exception, so the
  // check for an empty list reports it.
  for (const auto &e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().extension() == ".oga" || e.path().extension() == ".ogg")
      out.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting keeps runs comparable.
  std::sort(out.begin(), out.end());
  // A corpus that is missing must not pass as a corpus with nothing wrong in it.
  if (out.empty()) ADD_FAILURE() << "no Ogg files in " << dir.string();
  return out;
}

std::vector<int16_t> decode_all(ov_file *vf, std::vector<int> *links, int chunk) {
  std::vector<int16_t> out;
  std::vector<char> buf(static_cast<size_t>(chunk));
  for (;;) {
    int link = -1;
    int32_t n = ov_read(vf, buf.data(), chunk, 0, 2, 1, &link);
    // A gap is no end, so reading goes on. Any other negative code stops the loop like 0 does, and
    // the caller sees it only as short PCM.
    if (n == VB_ERR_GAP) continue;
    if (n <= 0) break;
    size_t words = static_cast<size_t>(n) / 2;
    size_t at = out.size();
    out.resize(at + words);
    std::memcpy(out.data() + at, buf.data(), static_cast<size_t>(n));
    if (links) {
      vorbis_info *vi = ov_info(vf, -1);
      // One entry per frame, not per word: 4096 bytes are 2048 words, or 1024 entries for two
      // channels.
      for (size_t k = 0; k < words / static_cast<size_t>(vi->channels); ++k) links->push_back(link);
    }
  }
  return out;
}

bool stb_decode(const Bytes &file, std::vector<int16_t> &pcm, int &channels, int &rate) {
  short *out = nullptr;
  int n = stb_vorbis_decode_memory(file.data(), static_cast<int>(file.size()), &channels, &rate, &out);
  if (n < 0 || !out) return false;
  // `n` counts frames, so the array holds n * channels values.
  pcm.assign(out, out + static_cast<size_t>(n) * static_cast<size_t>(channels));
  std::free(out);
  return true;
}

}  // namespace sonavfile_test

namespace sonavfile_test {

std::vector<Bytes> split_pages(const Bytes &stream) {
  std::vector<Bytes> pages;
  ogg_sync_context oy;
  ogg_sync_init(&oy);
  std::memcpy(ogg_sync_buffer(&oy, static_cast<int32_t>(stream.size())), stream.data(), stream.size());
  ogg_sync_wrote(&oy, static_cast<int32_t>(stream.size()));
  ogg_page og;
  while (ogg_sync_pageout(&oy, &og) > 0) {
    // Copied out, because the page points into the sync buffer that is cleared below.
    Bytes p(og.header_ptr, og.header_ptr + og.header_size);
    p.insert(p.end(), og.body_ptr, og.body_ptr + og.body_size);
    pages.push_back(std::move(p));
  }
  ogg_sync_clear(&oy);
  return pages;
}

int32_t ogg_page_serialno_of(const Bytes &p) {
  // Little-endian field; the top byte is shifted as unsigned so that it cannot overflow int.
  return static_cast<int32_t>(p[14] | p[15] << 8 | p[16] << 16 | static_cast<uint32_t>(p[17]) << 24);
}

Bytes join_pages(std::vector<Bytes> pages) {
  Bytes out;
  for (auto &p : pages) {
    // 27 fixed bytes plus one length byte per segment: with 3 segments the body starts at 30.
    int32_t h = 27 + p[26];
    ogg_page og{p.data(), h, p.data() + h, static_cast<int32_t>(p.size()) - h};
    ogg_page_checksum_set(&og);
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

int64_t page_granule(const Bytes &page) {
  uint64_t g = 0;
  // Bytes 6 to 13, lowest first; eight 0xff bytes give -1, a page on which no packet ends.
  for (int i = 7; i >= 0; --i) g = g << 8 | page[6 + static_cast<size_t>(i)];
  return static_cast<int64_t>(g);
}

void set_page_granule(Bytes &page, int64_t g) {
  // This leaves the page's checksum stale until join_pages sets it.
  for (int i = 0; i < 8; ++i) page[6 + static_cast<size_t>(i)] = static_cast<unsigned char>(static_cast<uint64_t>(g) >> (8 * i));
}

Bytes long_stream(const Bytes &file, double seconds) {
  // The file's packets, then its audio packets again and again, paged anew
  // with granule positions counted from the block sizes.
  std::vector<Bytes> pages = split_pages(file);
  ogg_stream_context in;
  ogg_stream_init(&in, ogg_page_serialno_of(pages[0]));
  std::vector<Bytes> packets;
  for (auto &p : pages) {
    int32_t h = 27 + p[26];
    ogg_page og{p.data(), h, p.data() + h, static_cast<int32_t>(p.size()) - h};
    ogg_stream_pagein(&in, &og);
    ogg_packet op;
    while (ogg_stream_packetout(&in, &op) > 0) packets.emplace_back(op.payload, op.payload + op.size);
  }
  int32_t serial = in.serial;
  ogg_stream_clear(&in);

  vorbis_info vi;
  vorbis_comment vc;
  vorbis_info_init(&vi);
  vorbis_comment_init(&vc);
  std::vector<int32_t> blocks;
  // The first three packets are the headers, which must be parsed before block sizes can be read;
  // blocks[k] therefore belongs to packets[k + 3].
  for (size_t i = 0; i < packets.size(); ++i) {
    ogg_packet op{packets[i].data(), static_cast<int32_t>(packets[i].size()), i == 0, 0, 0, static_cast<int64_t>(i)};
    if (i < 3)
      vorbis_synthesis_headerin(&vi, &vc, &op);
    else
      blocks.push_back(vorbis_packet_blocksize(&vi, &op));
  }
  int64_t target = static_cast<int64_t>(seconds * vi.rate);
  vorbis_info_clear(&vi);
  vorbis_comment_clear(&vc);

  ogg_stream_context out;
  ogg_stream_init(&out, serial);
  Bytes result;
  ogg_page og;
  auto drain = [&](bool flush) {
    while ((flush ? ogg_stream_flush(&out, &og) : ogg_stream_pageout(&out, &og)) > 0) {
      result.insert(result.end(), og.header_ptr, og.header_ptr + og.header_size);
      result.insert(result.end(), og.body_ptr, og.body_ptr + og.body_size);
    }
  };
  int64_t seq = 0;
  for (size_t i = 0; i < 3; ++i) {
    ogg_packet op{packets[i].data(), static_cast<int32_t>(packets[i].size()), i == 0, 0, 0, seq++};
    ogg_stream_packetin(&out, &op);
  }
  // Flushed so that the first audio packet starts a fresh page, as Vorbis requires.
  drain(true);
  int64_t cum = 0;
  int32_t prev = 0;
  bool done = false;
  while (!done) {
    for (size_t i = 3; i < packets.size() && !done; ++i) {
      int32_t b = blocks[i - 3];
      if (b < 0) continue;
      // A block completes a quarter of both sizes together: 256 then 2048 adds 576 frames. The
      // very first block adds none.
      if (prev) cum += (prev + b) / 4;
      prev = b;
      // Decided before the packet is built, so that the last one carries the end-of-stream flag.
      done = cum >= target;
      ogg_packet op{packets[i].data(), static_cast<int32_t>(packets[i].size()), 0, done, cum, seq++};
      ogg_stream_packetin(&out, &op);
      drain(false);
    }
  }
  drain(true);
  ogg_stream_clear(&out);
  return result;
}

}  // namespace sonavfile_test
