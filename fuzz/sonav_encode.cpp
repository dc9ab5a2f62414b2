// The whole encoder under fuzzer-chosen settings and PCM: channel count,
// sample rate, quality or bitrates, set-up requests (valid or not), the
// chunking of the input and the samples themselves, taken as raw floats
// (NaN, infinities, denormals) or made as full-scale squares, DC, impulses
// and tones. Whatever the encoder accepts must come out as packets the
// decoder reads back to exactly as many samples as went in.
//
// Input: 12 bytes of settings, then sample material.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "sonav/sonav.h"

namespace {

// Room enough for any argument record, so that a read request never
// writes past it.
union CtlArg {
  rate_manage2_args rm2;
  rate_manage_args rm;
  double d;
  // Makes the union at least 256 bytes long, whatever the sizes of the records above.
  double room[32];
};

// Several entries are one apart, such as 7999 and 8000 or 200000 and 200001, so both sides of
// those values get used.
const int32_t kRates[] = {1,     2000,  7999,  8000,  8999,  9000,   11025,  14999,  15000,  16000,  18999,
                          19000, 22050, 25999, 26000, 32000, 39999,  40000,  44100,  48000,  50000,  50001,
                          88200, 96000, 192000, 200000, 200001, 400000};

struct Bytes {
  const uint8_t *p;
  size_t n, at = 0;
  // Past the end this gives 0 without moving, so a segment cut short by the input still gets
  // defined parameters. Loops that should stop there test left().
  uint8_t u8() { return at < n ? p[at++] : 0; }
  uint16_t u16() { return (uint16_t)(u8() | (u8() << 8)); }
  uint32_t u32() { return (uint32_t)u16() | ((uint32_t)u16() << 16); }
  bool left() const { return at < n; }
};

[[noreturn]] void fault(const char *what) {
  fprintf(stderr, "sonav_encode: %s\n", what);
  abort();
}

// Fills the channels from the rest of the input.
void make_pcm(Bytes &in, std::vector<std::vector<float>> &pcm, int64_t frames) {
  // Everything starts as silence. Branches that write only some samples, and frames never reached
  // because the input ran out, depend on these zeros.
  for (auto &ch : pcm) ch.assign((size_t)frames, 0.0f);
  const size_t channels = pcm.size();
  int64_t at = 0;
  while (at < frames) {
    uint8_t kind = in.u8();
    // Each turn covers 1 to 4096 frames, cut to what remains. As at < frames here, span is at
    // least 1 and can serve as a divisor below.
    int64_t span = 1 + in.u16() % 4096;
    if (span > frames - at) span = frames - at;
    size_t c0 = channels ? in.u8() % channels : 0;
    for (size_t c = 0; c < channels; c++) {
      // The top bit of kind applies the waveform to all channels, otherwise only c0 gets it.
      // Parameters are read inside this loop, so with kind = 0x83 each channel takes its own DC
      // level from the input.
      bool mine = (kind & 0x80) || c == c0;
      if (!mine) continue;
      float *x = pcm[c].data() + at;
      switch (kind & 7) {
        case 0:  // raw float bits: anything at all
          for (int64_t i = 0; i < span && in.left(); i++) {
            uint32_t bits = in.u32();
            // Copies the bit pattern unchanged, with no numeric conversion, so NaNs and denormals
            // arrive as they are.
            memcpy(&x[i], &bits, 4);
          }
          break;
        case 1: {  // 16-bit samples
          for (int64_t i = 0; i < span && in.left(); i++) x[i] = (float)(int16_t)in.u16() / 32768.0f;
          break;
        }
        case 2: {  // full-scale square wave
          int period = 1 + in.u8();
          // The phase counts from the start of the stream, not of the segment. With period 3,
          // frames 0 to 2 are -1, frames 3 to 5 are +1, and so on.
          for (int64_t i = 0; i < span; i++) x[i] = ((at + i) / period) % 2 ? 1.0f : -1.0f;
          break;
        }
        case 3: {  // DC
          // Ranges from -2.0 to about 1.98, so the level can lie beyond full scale.
          float v = (float)(int8_t)in.u8() / 64.0f;
          for (int64_t i = 0; i < span; i++) x[i] = v;
          break;
        }
        case 4: {  // a special value repeated
          static const float specials[] = {NAN, INFINITY, -INFINITY, 1e-40f, -1e-45f, 3.4e38f, 0.0f, 1.0f};
          float v = specials[in.u8() % 8];
          int every = 1 + in.u8() % 64;
          for (int64_t i = 0; i < span; i += every) x[i] = v;
          break;
        }
        case 5: {  // a tone
          // f is in radians per sample and stays below pi, the highest frequency the rate can
          // carry; 32768 gives pi / 2, four samples to a cycle.
          double f = (double)in.u16() / 65536.0 * M_PI, a = (double)in.u8() / 255.0;
          for (int64_t i = 0; i < span; i++) x[i] = (float)(a * sin(f * (double)(at + i)));
          break;
        }
        case 6: {  // one impulse
          x[in.u16() % span] = (float)(int8_t)in.u8() / 32.0f;
          break;
        }
        default:  // silence
          break;
      }
    }
    at += span;
    if (!in.left()) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The settings below use exactly 12 bytes, so after this check none of them is a filler zero
  // from Bytes.
  if (size < 12) return 0;
  Bytes in{data, size};
  const int channels = 1 + in.u8() % 8;
  const uint8_t rate_pick = in.u8();
  const uint16_t rate_bits = in.u16();
  // Picks below 200 take a table entry, the rest compute a rate from 1 to 250000. With rate_pick
  // 200 and rate_bits 0, 13107200 % 250000 is 107200, so the rate is 107201.
  const int32_t rate = rate_pick < 200 ? kRates[rate_pick % (sizeof kRates / sizeof kRates[0])]
                                       : 1 + (int32_t)(((uint32_t)rate_pick << 16 | rate_bits) % 250000);
  const uint8_t mode = in.u8();
  const uint8_t qbyte = in.u8();
  const uint8_t ctl = in.u8();
  const uint8_t ctl_value = in.u8();
  const uint8_t chunk_pick = in.u8();
  const int64_t frames = in.u16() % 12000;
  const uint8_t rate_scale = in.u8();

  vorbis_info vi;
  vorbis_info_init(&vi);
  int32_t rc;
  const bool managed = mode & 1;
  if (managed) {
    // Each of the three rates set or not, scaled around the rate family.
    int32_t per = 4000 * (1 + rate_scale % 64) * channels;
    // With rate_scale 7 and 2 channels, per is 64000, the maximum 96000 and the minimum 32000; -1
    // leaves a rate unset. Mode bit 16 raises the minimum to 128000, a contradictory request the
    // set-up may refuse.
    int32_t max = (mode & 2) ? per * 3 / 2 : -1;
    int32_t nominal = (mode & 4) ? per : -1;
    int32_t min = (mode & 8) ? per / 2 : -1;
    if (mode & 16) min = per * 2;  // minimum above the rest
    rc = vorbis_encode_setup_managed(&vi, channels, rate, max, nominal, min);
  } else {
    // Quality runs from -0.15 to 1.05, a little past both ends of the usual -0.1 to 1.0.
    rc = vorbis_encode_setup_vbr(&vi, channels, rate, -0.15f + (float)qbyte / 255.0f * 1.2f);
  }
  // Requests must fall between the set-up call and vorbis_encode_setup_init, which fixes the
  // settings. Their results are ignored because a refusal is a fair answer. The ctl bits are
  // independent and act in this order, so a later rate request can override an earlier one.
  if (rc == 0) {
    CtlArg arg;
    memset(&arg, 0, sizeof arg);
    if (ctl & 1) {
      arg.d = (double)ctl_value - 20.0;
      vorbis_encode_ctl(&vi, VB_ENCODE_CTL_SET_LOWPASS, &arg);
    }
    if (ctl & 2) {
      arg.d = -(double)ctl_value / 8.0;
      vorbis_encode_ctl(&vi, VB_ENCODE_CTL_SET_IMPULSE_NOISETUNE, &arg);
    }
    if (ctl & 4) {
      memset(&arg, 0, sizeof arg);
      vorbis_encode_ctl(&vi, VB_ENCODE_CTL_GET_RATE_MANAGE2, &arg);
      arg.rm2.active = 1;
      arg.rm2.minimum_kbps = (ctl_value & 1) ? (int32_t)(ctl_value / 2) : -1;
      arg.rm2.maximum_kbps = (ctl_value & 2) ? (int32_t)ctl_value * 4 : -1;
      arg.rm2.average_kbps = (ctl_value & 4) ? (int32_t)ctl_value * 2 : -1;
      // Starts below zero: rate_scale 0 gives -4096, 1 gives 0 and 255 gives 1040384.
      arg.rm2.reservoir_bits = (int32_t)((uint32_t)rate_scale << 12) - 4096;
      arg.rm2.reservoir_bias = (double)(ctl_value % 13) / 10.0;
      arg.rm2.damping = (double)(ctl_value % 7) / 2.0;
      vorbis_encode_ctl(&vi, VB_ENCODE_CTL_SET_RATE_MANAGE2, &arg);
    }
    if (ctl & 8) vorbis_encode_ctl(&vi, (ctl & 16) ? VB_ENCODE_CTL_SET_RATE_MANAGE : VB_ENCODE_CTL_SET_RATE_HARD, nullptr);
    if (ctl & 32) vorbis_encode_ctl(&vi, VB_ENCODE_CTL_SET_RATE_AVERAGE, nullptr);
    if (ctl & 128) {
      memset(&arg, 0, sizeof arg);
      arg.rm.active = 1;
      arg.rm.hard_minimum = (ctl_value & 1) ? 1000 * (int32_t)rate_scale : -1;
      arg.rm.hard_maximum = (ctl_value & 2) ? 4000 * (int32_t)rate_scale : -1;
      arg.rm.hard_window = (double)(ctl_value >> 2) / 8.0;
      arg.rm.average_low = arg.rm.average_high = (ctl_value & 4) ? 2000 * (int32_t)rate_scale : 0;
      vorbis_encode_ctl(&vi, VB_ENCODE_CTL_SET_RATE_MANAGE, &arg);
    }
    if (ctl & 64) {
      // Reading requests always answer into room enough.
      vorbis_encode_ctl(&vi, VB_ENCODE_CTL_GET_RATE_MANAGE, &arg);
      vorbis_encode_ctl(&vi, VB_ENCODE_CTL_GET_LOWPASS, &arg);
      vorbis_encode_ctl(&vi, VB_ENCODE_CTL_GET_IMPULSE_NOISETUNE, &arg);
      vorbis_encode_ctl(&vi, (int32_t)ctl_value << 4, &arg);  // often unknown
    }
    rc = vorbis_encode_setup_init(&vi);
  }
  // Refused settings are a normal outcome. From here on the encoder has accepted them, so any
  // failure is a fault.
  if (rc != 0) {
    vorbis_info_clear(&vi);
    return 0;
  }

  std::vector<std::vector<float>> pcm((size_t)channels);
  make_pcm(in, pcm, frames);

  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_context vd;
  vorbis_block vb;
  if (vorbis_analysis_init(&vd, &vi) != 0) fault("analysis start");
  vorbis_block_init(&vd, &vb);
  std::vector<std::vector<unsigned char>> packets;
  std::vector<int64_t> granules;
  ogg_packet h[3];
  if (vorbis_analysis_headerout(&vd, &vc, &h[0], &h[1], &h[2]) != 0) fault("headers");
  // The payloads belong to the encoder, so they are copied. Headers take packets[0] to packets[2],
  // which puts the audio packet at index i beside granules[i - 3].
  for (auto &p : h) packets.emplace_back(p.payload, p.payload + p.size);
  // Packets straight from the analysis unless the set-up manages the
  // bitrate (the requests may have switched it on): then the first block's
  // packet is refused and every packet comes through the manager.
  bool direct = chunk_pick & 0x80;
  size_t blocks = 0;
  // Picks 0 to 63 give chunks of 1 to 190 frames, and 64 to 127 give 6209 to 12320, the largest of
  // which exceeds any input and submits it whole.
  const int64_t chunk = 1 + (int64_t)(chunk_pick & 0x7F) * (chunk_pick & 0x40 ? 97 : 3);
  bool last_seen = false;
  auto drain = [&]() {
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      ogg_packet op;
      blocks++;
      if (direct) {
        int32_t r = vorbis_analysis(&vb, &op);
        // Only the first block may be refused this way. Clearing direct lets the same block fall
        // through to the managed path below, so no audio is lost.
        if (r == VB_ERR_ARGUMENT && blocks == 1) {
          direct = false;
        } else if (r != 0) {
          fault("analysis");
        }
      }
      if (direct) {
        packets.emplace_back(op.payload, op.payload + op.size);
        granules.push_back(op.granule);
        last_seen |= op.is_last != 0;
        continue;
      }
      if (vorbis_analysis(&vb, nullptr) != 0) fault("analysis");
      if (vorbis_bitrate_addblock(&vb) != 0) fault("add block");
      // One added block need not yield exactly one packet, so the manager is emptied until it has
      // none ready.
      while (vorbis_bitrate_flushpacket(&vd, &op) == 1) {
        packets.emplace_back(op.payload, op.payload + op.size);
        granules.push_back(op.granule);
        last_seen |= op.is_last != 0;
      }
    }
  };
  for (int64_t at = 0; at < frames; at += chunk) {
    int64_t k = chunk < frames - at ? chunk : frames - at;
    // Fetched anew for each chunk, since the pointers are only good until the matching
    // vorbis_analysis_wrote.
    float **buf = vorbis_analysis_buffer(&vd, (int32_t)k);
    for (int c = 0; c < channels; c++) memcpy(buf[c], pcm[(size_t)c].data() + at, (size_t)k * sizeof(float));
    if (vorbis_analysis_wrote(&vd, (int32_t)k) != 0) fault("write");
    drain();
  }
  // A count of 0 marks the end of the stream. The drain after it collects the final blocks; with
  // frames = 0 this is the only write.
  if (vorbis_analysis_wrote(&vd, 0) != 0) fault("end of input");
  drain();
  // The last granule position must equal the input length, not the length rounded up to a block,
  // since the decoder trims its output by it.
  if (!last_seen || granules.empty() || granules.back() != frames) fault("stream end");
  // vi, vd and vb are used again for decoding, so the encoder's state is released first; the
  // packets are separate copies and outlive it.
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_info_clear(&vi);

  // Read it back.
  vorbis_info_init(&vi);
  vorbis_comment_clear(&vc);
  vorbis_comment_init(&vc);
  for (size_t i = 0; i < 3; i++) {
    ogg_packet op{packets[i].data(), (int32_t)packets[i].size(), i == 0 ? 0x100 : 0, 0, 0, (int64_t)i};
    if (vorbis_synthesis_headerin(&vi, &vc, &op) != 0) fault("headers do not read back");
  }
  if (vi.channels != channels || vi.rate != rate) fault("header numbers");
  if (vorbis_synthesis_init(&vd, &vi) != 0) fault("synthesis start");
  vorbis_block_init(&vd, &vb);
  int64_t decoded = 0;
  for (size_t i = 3; i < packets.size(); i++) {
    // The end flag and granule position on the final packet let the decoder drop the padding of
    // the last block.
    ogg_packet op{packets[i].data(), (int32_t)packets[i].size(), 0, i + 1 == packets.size(),
                  granules[i - 3], (int64_t)i};
    if (vorbis_synthesis(&vb, &op) != 0) fault("audio packet does not decode");
    if (vorbis_synthesis_blockin(&vd, &vb) != 0) fault("block does not join");
    float **out;
    int32_t n;
    // The first audio block yields no samples, as output needs two overlapping blocks.
    // vorbis_synthesis_read must consume what was returned, or this loop would see the same
    // samples again.
    while ((n = vorbis_synthesis_pcmout(&vd, &out)) > 0) {
      for (int c = 0; c < channels; c++)
        for (int32_t j = 0; j < n; j++)
          if (!isfinite(out[c][j])) fault("decoded sample not finite");
      decoded += n;
      vorbis_synthesis_read(&vd, n);
    }
  }
  if (decoded != frames) fault("decoded length");
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return 0;
}
