// Conversion filters: sample format, channel layout and rate. All work in
// place on the conversion buffer (the planner guarantees the room for
// growth) through the kernels of convert_kernels.h.
#include "zyn/audio/convert_filters.h"

#include "zyn/audio/convert_kernels.h"

namespace zyn::audio {

namespace {

constexpr uint16_t kBigEndian = 0x1000;
constexpr uint16_t kSigned = 0x8000;

inline int sample_bytes(uint16_t format) { return (format & 0xFF) == 16 ? 2 : 1; }
inline bool is_be(uint16_t format) { return (format & kBigEndian) != 0; }
inline bool is_signed(uint16_t format) { return (format & kSigned) != 0; }

// Length in bytes of the data, never negative.
inline uint32_t data_len(const ZYN_AudioCVT *cvt) {
  return cvt->converted_length > 0 ? static_cast<uint32_t>(cvt->converted_length) : 0u;
}

// Runs the next filter of the chain, if any, on data in `format`.
inline void chain(ZYN_AudioCVT *cvt, uint16_t format) {
  int next = ++cvt->next_filter;
  if (next >= 0 && next < ZYN_AUDIOCVT_MAX_FILTERS && cvt->filters[next])
    cvt->filters[next](cvt, format);
}

inline int kind_of(uint16_t format) {
  if (sample_bytes(format) == 1) return is_signed(format) ? kS8 : kU8;
  if (is_be(format)) return is_signed(format) ? kS16BE : kU16BE;
  return is_signed(format) ? kS16LE : kU16LE;
}

inline void run(int id, ZYN_AudioCVT *cvt, uint32_t n) { cvt_kernels()[id](cvt->buffer, n); }

// Keeps the first `keep` samples of every frame of `frame` samples.
void keep_leading(ZYN_AudioCVT *cvt, uint16_t format, int frame, int keep, int id8) {
  const int ss = sample_bytes(format);
  const uint32_t n = data_len(cvt) / static_cast<uint32_t>(frame * ss);
  run(id8 + (ss - 1), cvt, n);
  cvt->converted_length = static_cast<int32_t>(n * static_cast<uint32_t>(keep * ss));
}

inline int frame_index(uint32_t fs) {
  for (int i = 0; i < 6; ++i)
    if (kCvtFrameSizes[i] == fs) return i;
  return -1;
}

template <int C>
void rate_double(ZYN_AudioCVT *cvt, uint16_t format) {
  const uint32_t fs = static_cast<uint32_t>(C * sample_bytes(format));
  const uint32_t n = data_len(cvt) / fs;
  run(kDouble + frame_index(fs), cvt, n);
  cvt->converted_length = static_cast<int32_t>(2 * n * fs);
  chain(cvt, format);
}

template <int C>
void rate_halve(ZYN_AudioCVT *cvt, uint16_t format) {
  const uint32_t fs = static_cast<uint32_t>(C * sample_bytes(format));
  const uint32_t n = data_len(cvt) / (2 * fs);
  run(kHalve + frame_index(fs), cvt, n);
  cvt->converted_length = static_cast<int32_t>(n * fs);
  chain(cvt, format);
}

// Stereo to four or six channels; the surround samples are derived from the
// centre of the zero-centred values, so silence stays silence in the
// unsigned formats too.
template <int Out>
void stereo_expand(ZYN_AudioCVT *cvt, uint16_t format) {
  const int ss = sample_bytes(format);
  const uint32_t n = data_len(cvt) / static_cast<uint32_t>(2 * ss);
  run((Out == 6 ? kExpand6 : kExpand4) + kind_of(format), cvt, n);
  cvt->converted_length = static_cast<int32_t>(n * static_cast<uint32_t>(Out * ss));
  chain(cvt, format);
}

}  // namespace

void filter_byteswap(ZYN_AudioCVT *cvt, uint16_t format) {
  run(kSwap16, cvt, data_len(cvt) / 2);
  chain(cvt, static_cast<uint16_t>(format ^ kBigEndian));
}

void filter_sign(ZYN_AudioCVT *cvt, uint16_t format) {
  // 16-bit data flips the top bit of whole samples only.
  if (sample_bytes(format) == 1) run(kSign8, cvt, data_len(cvt));
  else run(is_be(format) ? kSign16BE : kSign16LE, cvt, data_len(cvt) / 2);
  chain(cvt, static_cast<uint16_t>(format ^ kSigned));
}

void filter_narrow(ZYN_AudioCVT *cvt, uint16_t format) {
  const uint32_t n = data_len(cvt) / 2;
  run(is_be(format) ? kNarrowBE : kNarrowLE, cvt, n);
  cvt->converted_length = static_cast<int32_t>(n);
  // The data already has the target's signedness: keep the sign bit.
  chain(cvt, static_cast<uint16_t>((format & kSigned) | 8));
}

void filter_widen_le(ZYN_AudioCVT *cvt, uint16_t format) {
  const uint32_t n = data_len(cvt);
  run(kWidenLE, cvt, n);
  cvt->converted_length = static_cast<int32_t>(2 * n);
  chain(cvt, static_cast<uint16_t>((format & kSigned) | 16));
}

void filter_widen_be(ZYN_AudioCVT *cvt, uint16_t format) {
  const uint32_t n = data_len(cvt);
  run(kWidenBE, cvt, n);
  cvt->converted_length = static_cast<int32_t>(2 * n);
  chain(cvt, static_cast<uint16_t>((format & kSigned) | kBigEndian | 16));
}

void filter_duplicate(ZYN_AudioCVT *cvt, uint16_t format) {
  if (sample_bytes(format) == 2) {
    const uint32_t n = data_len(cvt) / 2;
    run(kDup16, cvt, n);
    cvt->converted_length = static_cast<int32_t>(4 * n);
  } else {
    const uint32_t n = data_len(cvt);
    run(kDup8, cvt, n);
    cvt->converted_length = static_cast<int32_t>(2 * n);
  }
  chain(cvt, format);
}

void filter_stereo_to_six(ZYN_AudioCVT *cvt, uint16_t format) { stereo_expand<6>(cvt, format); }
void filter_stereo_to_four(ZYN_AudioCVT *cvt, uint16_t format) { stereo_expand<4>(cvt, format); }

void filter_six_to_two(ZYN_AudioCVT *cvt, uint16_t format) {
  keep_leading(cvt, format, 6, 2, kKeep6to2_8);
  chain(cvt, format);
}

// Six channels to four: the front pair and the rear pair stay, the centre and
// the low-frequency channel go.
void filter_six_to_four(ZYN_AudioCVT *cvt, uint16_t format) {
  keep_leading(cvt, format, 6, 4, kKeep6to4_8);
  chain(cvt, format);
}

// Four channels to two: the front pair stays.
void filter_four_to_two(ZYN_AudioCVT *cvt, uint16_t format) {
  keep_leading(cvt, format, 4, 2, kKeep4to2_8);
  chain(cvt, format);
}

void filter_average(ZYN_AudioCVT *cvt, uint16_t format) {
  const int ss = sample_bytes(format);
  const uint32_t n = data_len(cvt) / static_cast<uint32_t>(2 * ss);
  run(kAverage + kind_of(format), cvt, n);
  cvt->converted_length = static_cast<int32_t>(n * static_cast<uint32_t>(ss));
  chain(cvt, format);
}

void filter_rate_double_1(ZYN_AudioCVT *cvt, uint16_t format) { rate_double<1>(cvt, format); }
void filter_rate_double_2(ZYN_AudioCVT *cvt, uint16_t format) { rate_double<2>(cvt, format); }
void filter_rate_double_4(ZYN_AudioCVT *cvt, uint16_t format) { rate_double<4>(cvt, format); }
void filter_rate_double_6(ZYN_AudioCVT *cvt, uint16_t format) { rate_double<6>(cvt, format); }
void filter_rate_halve_1(ZYN_AudioCVT *cvt, uint16_t format) { rate_halve<1>(cvt, format); }
void filter_rate_halve_2(ZYN_AudioCVT *cvt, uint16_t format) { rate_halve<2>(cvt, format); }
void filter_rate_halve_4(ZYN_AudioCVT *cvt, uint16_t format) { rate_halve<4>(cvt, format); }
void filter_rate_halve_6(ZYN_AudioCVT *cvt, uint16_t format) { rate_halve<6>(cvt, format); }

}  // namespace zyn::audio
