// Decoding: the packet loop across pages and links, PCM output, and the
// position, total and information queries.
#include <cmath>
#include <cstring>

#include "sonavfile/convert.h"
#include "sonavfile/internal.h"

namespace sonavfile {

// link_serials is filled for seekable sources, so a streaming source gets -1. The first match
// wins.
int32_t find_link(const ov_file *vf, int32_t serial) {
  for (int32_t i = 0; i < vf->link_count; ++i)
    if (vf->link_serials && vf->link_serials[i] == serial) return i;
  return -1;
}

// A streaming source has one info record, refilled for each link, while cur_link keeps counting
// up; hence record 0 there whatever cur_link says.
vorbis_info *current_info(ov_file *vf) {
  if (!vf->link_info) return nullptr;
  if (vf->can_seek && vf->cur_link >= 0 && vf->cur_link < vf->link_count)
    return &vf->link_info[vf->cur_link];
  return &vf->link_info[0];
}

// Needs a selected link and does nothing when the decoder already runs. The bit and sample
// counters restart with each decoder, so ov_bitrate_instant does not mix links of different rates.
int32_t make_decode_ready(ov_file *vf) {
  if (vf->reader_state == OV_STATE_DECODING) return 0;
  if (vf->reader_state < OV_STATE_LINK_SELECTED) return VB_ERR_STATE;
  vorbis_info *vi = current_info(vf);
  // Any nonzero result is a failure to start.
  if (!vi || !vi->setup || vorbis_synthesis_init(&vf->decoder, vi) != 0) return VB_ERR_LINK;
  vorbis_block_init(&vf->decoder, &vf->block);
  vf->reader_state = OV_STATE_DECODING;
  vf->bits_tracked = 0;
  vf->samples_tracked = 0;
  return 0;
}

// Releases the decoder but keeps the link records. Dropping to OV_STATE_OPENED makes the next page
// choose a link and start a decoder again.
void decode_clear(ov_file *vf) {
  if (vf->reader_state == OV_STATE_DECODING) {
    vorbis_block_clear(&vf->block);
    vorbis_dsp_clear(&vf->decoder);
    std::memset(&vf->block, 0, sizeof(vf->block));
    std::memset(&vf->decoder, 0, sizeof(vf->decoder));
  }
  if (vf->reader_state > OV_STATE_OPENED) vf->reader_state = OV_STATE_OPENED;
}

namespace {

// Nearest integer, kept inside the result's range.
int32_t rounded(double v) {
  // Written as a negated comparison so that NaN gives INT32_MAX instead of reaching the cast.
  if (!(v < 2147483647.0)) return INT32_MAX;
  if (v < 0) return 0;
  return static_cast<int32_t>(v + 0.5);
}

// A link whose decoder cannot run: seekable links whose headers or lengths
// could not be read, or whose start-up failed once already.
bool link_unusable(const ov_file *vf, int32_t link) {
  return vf->link_data_starts[link] == -1 || !vf->link_info[link].setup;
}

}  // namespace

// Packets waiting in the stream are used before another page is read. When they run out, the next
// page is taken, its link selected and its decoder started if needed, the page fed to the stream,
// and the loop returns to the packets.
int32_t fetch_and_process(ov_file *vf, bool readp, bool spanp) {
  for (;;) {
    if (vf->reader_state == OV_STATE_DECODING) {
      ogg_packet op;
      int32_t result;
      while ((result = ogg_stream_packetout(&vf->stream, &op)) != 0) {
        if (result < 0) return VB_ERR_GAP;
        int64_t granule = op.granule;
        if (vorbis_synthesis(&vf->block, &op) != 0) continue;  // not audio: skipped
        // The caller has to drain pending samples before the next packet goes in; only then does
        // the count after blockin equal what this packet added.
        if (vorbis_synthesis_pcmout(&vf->decoder, nullptr) > 0) return VB_ERR_STATE;
        vorbis_synthesis_blockin(&vf->decoder, &vf->block);
        vf->samples_tracked += vorbis_synthesis_pcmout(&vf->decoder, nullptr);
        vf->bits_tracked += 8.0 * op.size;
        // The granule at the end of a stream may be cut short of the decoded samples, so it is not
        // used to set the position.
        if (granule != -1 && !op.is_last) {
          int32_t link = vf->can_seek ? vf->cur_link : 0;
          // Positions count from each link's first granule, link 0 included,
          // the same way the seeks count them.
          if (vf->can_seek) granule = sat_sub(granule, vf->link_pcm[2 * link]);
          if (granule < 0) granule = 0;
          // The granule marks the end of this packet, while pcm_position is the next sample to be
          // read. With granule 5000, first granule 0, 1024 samples pending and 100000 samples in
          // earlier links, the position is 103976.
          granule -= vorbis_synthesis_pcmout(&vf->decoder, nullptr);
          for (int32_t i = 0; i < link; ++i) granule = sat_add(granule, vf->link_pcm[2 * i + 1]);
          vf->pcm_position = granule;
        }
        return 1;
      }
    }

    if (!readp) return 0;
    ogg_page og;
    for (;;) {
      if (get_next_page(vf, &og, -1) < 0) return VB_ERR_END;
      vf->bits_tracked += 8.0 * og.header_size;
      if (vf->reader_state == OV_STATE_DECODING && ogg_page_serialno(&og) != vf->cur_serial) {
        if (!ogg_page_bos(&og)) continue;  // another stream multiplexed in
        if (!spanp) return VB_ERR_END;
        decode_clear(vf);
        if (!vf->can_seek) {
          // fetch_headers initialises these records without freeing their contents, so the old
          // link's memory has to go first.
          vorbis_info_clear(&vf->link_info[0]);
          vorbis_comment_clear(&vf->link_comment[0]);
        }
      }
      break;
    }

    if (vf->reader_state < OV_STATE_DECODING) {
      if (vf->reader_state < OV_STATE_LINK_SELECTED) {
        if (vf->can_seek) {
          int32_t link = find_link(vf, ogg_page_serialno(&og));
          // Pages of unknown or unusable links are passed over until a page of a playable link
          // turns up.
          if (link < 0 || link_unusable(vf, link)) continue;
          vf->cur_serial = ogg_page_serialno(&og);
          vf->cur_link = link;
          ogg_stream_reset_serialno(&vf->stream, vf->cur_serial);
          vf->reader_state = OV_STATE_LINK_SELECTED;
        } else {
          // Streaming: only a first page can start a link we can decode.
          if (!ogg_page_bos(&og)) continue;
          int32_t ret = fetch_headers(vf, &vf->link_info[0], &vf->link_comment[0], &og);
          if (ret) return ret;
          vf->cur_link++;
          // The headers' pages went into the stream already.
          ret = make_decode_ready(vf);
          if (ret) return ret;
          continue;
        }
      }
      int32_t ret = make_decode_ready(vf);
      if (ret) {
        // Move on: later pages of this link are skipped.
        if (vf->can_seek) vf->link_data_starts[vf->cur_link] = -1;
        vf->reader_state = OV_STATE_OPENED;
        return ret;
      }
    }
    ogg_stream_pagein(&vf->stream, &og);
  }
}

}  // namespace sonavfile

using namespace sonavfile;

extern "C" {

// Returns bytes, from one run of decoded samples per call, so a result shorter than length is
// normal; 0 means the end of data. Other codes from the packet loop, such as VB_ERR_GAP, are
// passed on.
int32_t ov_read(ov_file *vf, char *buffer, int32_t length, int32_t bigendian, int32_t word,
                int32_t sgned, int32_t *bitstream) {
  if (!vf || vf->reader_state < OV_STATE_OPENED) return VB_ERR_ARGUMENT;
  if ((word != 1 && word != 2) || length < 0 || !buffer) return VB_ERR_ARGUMENT;
  float **pcm = nullptr;
  int32_t samples = 0;
  for (;;) {
    if (vf->reader_state == OV_STATE_DECODING) {
      samples = vorbis_synthesis_pcmout(&vf->decoder, &pcm);
      if (samples > 0) break;
    }
    int32_t ret = fetch_and_process(vf, true, true);
    if (ret == VB_ERR_END) return 0;
    if (ret <= 0) return ret;
  }
  vorbis_info *vi = current_info(vf);
  int32_t channels = vi ? vi->channels : 0;
  if (channels <= 0) return VB_ERR_STATE;
  int32_t frame = word * channels;
  // Only whole frames are handed out. For 16-bit stereo a frame is 4 bytes, so a length of 4098
  // gives at most 1024 frames, and a length below 4 is rejected without consuming anything.
  if (samples > length / frame) samples = length / frame;
  if (samples <= 0) return VB_ERR_ARGUMENT;
  convert(reinterpret_cast<unsigned char *>(buffer), pcm, channels, samples, word, sgned != 0,
          bigendian != 0);
  vorbis_synthesis_read(&vf->decoder, samples);
  if (vf->pcm_position != -1) vf->pcm_position = sat_add(vf->pcm_position, samples);
  if (bitstream) *bitstream = vf->cur_link;
  return samples * frame;
}

// The caller receives the decoder's own channel arrays, not a copy, and must use them before the
// next call on this handle. A length of 0 consumes nothing and returns 0, which looks the same as
// the end of data.
int32_t ov_read_float(ov_file *vf, float ***pcm_channels, int32_t length, int32_t *bitstream) {
  if (!vf || vf->reader_state < OV_STATE_OPENED || length < 0) return VB_ERR_ARGUMENT;
  for (;;) {
    if (vf->reader_state == OV_STATE_DECODING) {
      float **pcm;
      int32_t samples = vorbis_synthesis_pcmout(&vf->decoder, &pcm);
      if (samples > 0) {
        if (pcm_channels) *pcm_channels = pcm;
        if (samples > length) samples = length;
        vorbis_synthesis_read(&vf->decoder, samples);
        if (vf->pcm_position != -1) vf->pcm_position = sat_add(vf->pcm_position, samples);
        if (bitstream) *bitstream = vf->cur_link;
        return samples;
      }
    }
    int32_t ret = fetch_and_process(vf, true, true);
    if (ret == VB_ERR_END) return 0;
    if (ret <= 0) return ret;
  }
}

int64_t ov_raw_tell(ov_file *vf) {
  if (!vf || vf->reader_state < OV_STATE_OPENED) return VB_ERR_ARGUMENT;
  // This is where the next page will be parsed, so packets and samples still waiting in the stream
  // and decoder come from before it.
  return vf->position;
}

int64_t ov_pcm_tell(ov_file *vf) {
  if (!vf || vf->reader_state < OV_STATE_OPENED) return VB_ERR_ARGUMENT;
  return vf->pcm_position;
}

int64_t ov_raw_total(ov_file *vf, int32_t i) {
  if (!vf || vf->reader_state < OV_STATE_OPENED || !vf->can_seek || i >= vf->link_count)
    return VB_ERR_ARGUMENT;
  if (i < 0) {
    int64_t acc = 0;
    for (int32_t k = 0; k < vf->link_count; ++k) acc += ov_raw_total(vf, k);
    return acc;
  }
  return vf->link_starts[i + 1] - vf->link_starts[i];
}

int64_t ov_pcm_total(ov_file *vf, int32_t i) {
  if (!vf || vf->reader_state < OV_STATE_OPENED || !vf->can_seek || i >= vf->link_count)
    return VB_ERR_ARGUMENT;
  if (i < 0) {
    int64_t acc = 0;
    for (int32_t k = 0; k < vf->link_count; ++k) acc = sat_add(acc, vf->link_pcm[2 * k + 1]);
    return acc;
  }
  return vf->link_pcm[2 * i + 1];
}

double ov_time_total(ov_file *vf, int32_t i) {
  if (!vf || vf->reader_state < OV_STATE_OPENED || !vf->can_seek || i >= vf->link_count)
    return VB_ERR_ARGUMENT;
  if (i < 0) {
    // Summed link by link because each may have its own rate; a link without a positive rate adds
    // 0 seconds.
    double acc = 0;
    for (int32_t k = 0; k < vf->link_count; ++k) acc += ov_time_total(vf, k);
    return acc;
  }
  int32_t rate = vf->link_info[i].rate;
  return rate > 0 ? static_cast<double>(vf->link_pcm[2 * i + 1]) / rate : 0.0;
}

double ov_time_tell(ov_file *vf) {
  if (!vf || vf->reader_state < OV_STATE_OPENED) return VB_ERR_ARGUMENT;
  int64_t pcm_total = 0;
  double time_total = 0;
  int32_t link = 0;
  if (vf->can_seek) {
    pcm_total = ov_pcm_total(vf, -1);
    time_total = ov_time_total(vf, -1);
    // Never past link 0, even when the position is unknown.
    for (link = vf->link_count - 1; link >= 0; --link) {
      // After the subtraction both totals describe what lies before link. Take links of 441000
      // samples at 44100 and 480000 at 48000, and position 681000: the first pass leaves 441000
      // samples and 10 seconds, and the remaining 240000 samples add 5 seconds at 48000.
      pcm_total -= vf->link_pcm[2 * link + 1];
      time_total -= ov_time_total(vf, link);
      if (vf->pcm_position >= pcm_total || link == 0) break;
    }
  } else {
    link = 0;
  }
  vorbis_info *vi = vf->can_seek ? &vf->link_info[link] : &vf->link_info[0];
  if (vi->rate <= 0) return time_total;
  return time_total + static_cast<double>(vf->pcm_position - pcm_total) / vi->rate;
}

int32_t ov_bitrate(ov_file *vf, int32_t i) {
  if (!vf || vf->reader_state < OV_STATE_OPENED || i >= vf->link_count) return VB_ERR_ARGUMENT;
  if (!vf->can_seek && i != 0) return ov_bitrate(vf, 0);
  if (vf->can_seek) {
    if (i < 0) {
      // Links whose headers failed have no data start and do not count.
      double bits = 0, seconds = 0;
      for (int32_t k = 0; k < vf->link_count; ++k) {
        if (vf->link_data_starts[k] < 0) continue;
        bits += 8.0 * static_cast<double>(vf->link_starts[k + 1] - vf->link_data_starts[k]);
        seconds += ov_time_total(vf, k);
      }
      if (seconds <= 0) return VB_ERR_FAIL;
      return rounded(bits / seconds);
    }
    double seconds = ov_time_total(vf, i);
    if (vf->link_data_starts[i] < 0 || seconds <= 0) return VB_ERR_FAIL;
    // Header bytes are left out, as the count runs from the data start to the end of the link:
    // 160000 bytes over 10 seconds give 128000.
    return rounded(8.0 * static_cast<double>(vf->link_starts[i + 1] - vf->link_data_starts[i]) / seconds);
  }
  // Without seeking, the link's size is unknown, so the header's figures serve: nominal first,
  // then the middle of maximum and minimum (160000 and 96000 give 128000), then the maximum alone.
  const vorbis_info *vi = &vf->link_info[0];
  if (vi->nominal_bitrate > 0) return vi->nominal_bitrate;
  if (vi->max_bitrate > 0) {
    if (vi->min_bitrate > 0) return (vi->max_bitrate + vi->min_bitrate) / 2;
    return vi->max_bitrate;
  }
  return VB_ERR_FAIL;
}

// Averages over what was decoded since the counters were last emptied, which a successful call, a
// seek or a decoder start does. Page headers count as well as packets. Nothing decoded since then
// gives VB_ERR_FAIL.
int32_t ov_bitrate_instant(ov_file *vf) {
  if (!vf || vf->reader_state < OV_STATE_OPENED) return VB_ERR_ARGUMENT;
  if (vf->samples_tracked == 0) return VB_ERR_FAIL;
  int32_t link = vf->can_seek ? vf->cur_link : 0;
  double ret = vf->bits_tracked / vf->samples_tracked * vf->link_info[link].rate + 0.5;
  vf->bits_tracked = 0;
  vf->samples_tracked = 0;
  if (!(ret < 2147483647.0)) return INT32_MAX;
  return ret > 0 ? static_cast<int32_t>(ret) : 0;
}

int32_t ov_streams(ov_file *vf) { return vf ? vf->link_count : 0; }
int32_t ov_seekable(ov_file *vf) { return vf ? vf->can_seek : 0; }

// An index past the end means the last link, and a streaming source maps an index of 0 or more to
// -1, the current serial number. Index 3 on a stream thus goes to 0 and then to -1.
int32_t ov_serialnumber(ov_file *vf, int32_t i) {
  if (!vf) return 0;
  if (i >= vf->link_count) return ov_serialnumber(vf, vf->link_count - 1);
  if (!vf->can_seek && i >= 0) return ov_serialnumber(vf, -1);
  if (i < 0 || !vf->link_serials) return vf->cur_serial;
  return vf->link_serials[i];
}

vorbis_info *ov_info(ov_file *vf, int32_t i) {
  if (!vf || !vf->link_info) return nullptr;
  if (!vf->can_seek) return &vf->link_info[0];
  if (i >= vf->link_count) return nullptr;
  if (i >= 0) return &vf->link_info[i];
  // cur_link counts as the current link only once one is selected; before that, record 0 answers.
  if (vf->reader_state >= OV_STATE_LINK_SELECTED) return &vf->link_info[vf->cur_link];
  return &vf->link_info[0];
}

vorbis_comment *ov_comment(ov_file *vf, int32_t i) {
  if (!vf || !vf->link_comment) return nullptr;
  if (!vf->can_seek) return &vf->link_comment[0];
  if (i >= vf->link_count) return nullptr;
  if (i >= 0) return &vf->link_comment[i];
  if (vf->reader_state >= OV_STATE_LINK_SELECTED) return &vf->link_comment[vf->cur_link];
  return &vf->link_comment[0];
}

int32_t ov_halfrate(ov_file *vf, int32_t flag) {
  if (!vf || !vf->link_info || !vf->can_seek) return VB_ERR_ARGUMENT;
  // The decoder was set up for the old rate, so it is released before the info records change; the
  // next read starts a new one.
  if (vf->reader_state >= OV_STATE_LINK_SELECTED) decode_clear(vf);
  for (int32_t i = 0; i < vf->link_count; ++i) {
    if (vorbis_synthesis_halfrate(&vf->link_info[i], flag)) {
      // One refusal returns all links to full rate, so the links do not end up mixed.
      // ov_halfrate_p relies on this by asking link 0 alone.
      for (int32_t k = 0; k < vf->link_count; ++k) vorbis_synthesis_halfrate(&vf->link_info[k], 0);
      return VB_ERR_ARGUMENT;
    }
  }
  return 0;
}

int32_t ov_halfrate_p(ov_file *vf) {
  if (!vf || !vf->link_info) return VB_ERR_ARGUMENT;
  return vorbis_synthesis_halfrate_p(&vf->link_info[0]);
}

}  // extern "C"
