// Helpers of the encoder unit tests: signals, a whole-stream encode through
// the public calls, and decoding the packets back with the codec.
#ifndef SONAV_TESTS_ENCODE_UTIL_H
#define SONAV_TESTS_ENCODE_UTIL_H

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "ogg_demux.h"
#include "sonav/sonav.h"

namespace enc_test {

constexpr double kEncPi = 3.14159265358979323846;

// The outer index is the channel, the inner one the sample. Channels must be equally long, since
// encode_info takes the length from channel 0.
typedef std::vector<std::vector<float>> Pcm;

inline uint32_t next_random(uint32_t &s) {
  // The unsigned arithmetic wraps modulo 2^32, which the generator relies on; the same seed
  // repeats the same signal.
  s = s * 1664525u + 1013904223u;
  return s;
}

// Tones with a slow vibrato plus a little noise: a steady, music-like signal.
inline Pcm tones(int channels, int32_t rate, int64_t n, uint32_t seed = 1) {
  Pcm p((size_t)channels, std::vector<float>((size_t)n));
  for (int c = 0; c < channels; c++) {
    uint32_t s = seed + 17u * (uint32_t)c;
    for (int64_t i = 0; i < n; i++) {
      double t = (double)i / rate;
      double v = 0.25 * sin(2 * kEncPi * (220 + 3 * sin(t * 5)) * t) + 0.12 * sin(2 * kEncPi * 660 * t + c) +
                 0.06 * sin(2 * kEncPi * 1870 * t) + 0.03 * sin(2 * kEncPi * 5200 * t + 0.5 * c);
      // The top 24 bits become a value in [0, 1), which centred and scaled is noise within 0.005.
      // The tone amplitudes sum to 0.46, so the signal stays clear of full scale.
      v += ((double)(next_random(s) >> 8) / (1 << 24) - 0.5) * 0.01;
      p[(size_t)c][(size_t)i] = (float)v;
    }
  }
  return p;
}

struct Stream {
  int32_t rc = 0;                      // set-up or first analysis failure
  std::vector<DemuxedPacket> packets;  // headers first
  std::vector<int32_t> block_long;     // per audio packet: 1 for a long block
  int64_t audio_bytes = 0;
  int32_t nominal = 0;
};

// Copies the payload, so that the kept packet outlives the encoder state that encode_info tears
// down before returning.
inline void keep_packet(Stream &st, const ogg_packet &op) {
  DemuxedPacket p;
  p.bytes.assign(op.payload, op.payload + op.size);
  p.is_first = op.is_first;
  p.is_last = op.is_last;
  p.granule = op.granule;
  p.sequence = op.sequence;
  st.packets.push_back(std::move(p));
}

// Encodes pcm through an info the caller set up (frozen); packets come from
// the bitrate manager.
template <class Observe>
Stream encode_info(vorbis_info *vi, const Pcm &pcm, size_t chunk, Observe observe) {
  Stream st;
  st.nominal = vi->nominal_bitrate;
  vorbis_dsp_context vd;
  vorbis_block vb;
  st.rc = vorbis_analysis_init(&vd, vi);
  if (st.rc) return st;
  vorbis_block_init(&vd, &vb);
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  ogg_packet h[3];
  st.rc = vorbis_analysis_headerout(&vd, &vc, &h[0], &h[1], &h[2]);
  for (int i = 0; i < 3 && !st.rc; i++) keep_packet(st, h[i]);
  // Takes each ready block through analysis and the bitrate manager and flushes its packets at
  // once, so that vb.cur_long still describes the block when it is recorded. The first failure
  // stays in st.rc and stops these loops and the feeding loop below.
  auto drain = [&]() {
    while (!st.rc && vorbis_analysis_blockout(&vd, &vb) == 1) {
      observe(vd, vb);
      st.rc = vorbis_analysis(&vb, nullptr);
      if (!st.rc) st.rc = vorbis_bitrate_addblock(&vb);
      ogg_packet op;
      while (!st.rc && vorbis_bitrate_flushpacket(&vd, &op) == 1) {
        keep_packet(st, op);
        st.block_long.push_back(vb.cur_long);
        st.audio_bytes += op.size;
      }
    }
  };
  size_t n = pcm.empty() ? 0 : pcm[0].size();
  for (size_t at = 0; at < n && !st.rc; at += chunk) {
    size_t k = std::min(chunk, n - at);
    // The buffer is requested again for each chunk, and the count reported afterwards is the
    // number of samples copied, which may be smaller for the last chunk.
    float **buf = vorbis_analysis_buffer(&vd, (int32_t)k);
    for (size_t c = 0; c < pcm.size(); c++) memcpy(buf[c], pcm[c].data() + at, k * sizeof(float));
    st.rc = vorbis_analysis_wrote(&vd, (int32_t)k);
    drain();
  }
  // A write of 0 samples marks the end of the stream, so the last drain also gets the blocks still
  // held back.
  if (!st.rc) st.rc = vorbis_analysis_wrote(&vd, 0);
  drain();
  vorbis_comment_clear(&vc);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  return st;
}

inline Stream encode_info(vorbis_info *vi, const Pcm &pcm, size_t chunk = 4096) {
  return encode_info(vi, pcm, chunk, [](vorbis_dsp_context &, vorbis_block &) {});
}

inline Stream encode_vbr(const Pcm &pcm, int32_t rate, float quality, size_t chunk = 4096) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  Stream st;
  st.rc = vorbis_encode_init_vbr(&vi, (int32_t)pcm.size(), rate, quality);
  // After a refused set-up st holds only the error. The info is cleared after the encode, as the
  // encoder works through the pointer it was given.
  if (!st.rc) st = encode_info(&vi, pcm, chunk);
  vorbis_info_clear(&vi);
  return st;
}

inline Stream encode_managed(const Pcm &pcm, int32_t rate, int32_t max, int32_t nominal, int32_t min) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  Stream st;
  st.rc = vorbis_encode_init(&vi, (int32_t)pcm.size(), rate, max, nominal, min);
  if (!st.rc) st = encode_info(&vi, pcm);
  vorbis_info_clear(&vi);
  return st;
}

inline double kbps(const Stream &st, int64_t samples, int32_t rate) {
  // Headers are not in audio_bytes: 16000 bytes over one second are 128 kbps.
  return samples > 0 ? (double)st.audio_bytes * 8.0 / ((double)samples / rate) / 1000.0 : 0.0;
}

// Signal to noise ratio in dB of the decoded against the original, from
// sample `from` on.
inline double snr_db(const std::vector<float> &ref, const std::vector<float> &got, size_t from = 0) {
  double s = 0, e = 0;
  for (size_t i = from; i < std::min(ref.size(), got.size()); i++) {
    s += (double)ref[i] * ref[i];
    double d = (double)ref[i] - got[i];
    e += d * d;
  }
  // An exact match or an empty range has no error to divide by and reports 200. An error of a
  // tenth of the amplitude gives 20 dB.
  return e > 0 ? 10 * log10(s / e) : 200.0;
}

}  // namespace enc_test

#endif
