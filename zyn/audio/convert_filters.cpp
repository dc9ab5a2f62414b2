// Conversion filters: sample format, channel layout and rate. All work in
// place on the conversion buffer; the planner guarantees the room for growth.
#include "zyn/audio/convert_filters.h"

#include <cstring>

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

inline int read16(const uint8_t *p, bool be) {
  return be ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0];
}
inline void write16(uint8_t *p, int v, bool be) {
  if (be) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
  } else {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
  }
}

// Reads one sample as a signed value centred on zero (unsigned samples have
// their bias removed), and writes it back with the bias and wrap-around.
inline int read_centred(const uint8_t *p, uint16_t format) {
  if (sample_bytes(format) == 2) {
    int v = read16(p, is_be(format));
    return is_signed(format) ? static_cast<int16_t>(v) : v - 32768;
  }
  return is_signed(format) ? static_cast<int8_t>(p[0]) : p[0] - 128;
}
inline void write_centred(uint8_t *p, int v, uint16_t format) {
  if (sample_bytes(format) == 2) {
    if (!is_signed(format)) v += 32768;
    write16(p, v & 0xFFFF, is_be(format));
  } else {
    if (!is_signed(format)) v += 128;
    p[0] = static_cast<uint8_t>(v);
  }
}

// Halves toward zero, as integer division does.
inline int half(int v) { return v / 2; }

// Keeps the first `keep` samples of every frame of `frame` samples.
void keep_leading(ZYN_AudioCVT *cvt, uint16_t format, int frame, int keep) {
  const int ss = sample_bytes(format);
  const uint32_t in_fs = static_cast<uint32_t>(frame * ss);
  const uint32_t out_fs = static_cast<uint32_t>(keep * ss);
  const uint32_t n = data_len(cvt) / in_fs;
  uint8_t *buf = cvt->buffer;
  for (uint32_t i = 0; i < n; ++i) std::memmove(buf + i * out_fs, buf + i * in_fs, out_fs);
  cvt->converted_length = static_cast<int32_t>(n * out_fs);
}

// Frame copies with the frame size known at compile time, so that each one is
// a couple of moves rather than a call.
template <uint32_t FS>
void rate_double_frames(uint8_t *buf, uint32_t n) {
  for (uint32_t i = n; i-- > 0;) {
    uint8_t frame[FS];
    std::memcpy(frame, buf + i * FS, FS);
    std::memcpy(buf + (2 * i + 1) * FS, frame, FS);
    std::memcpy(buf + 2 * i * FS, frame, FS);
  }
}

template <uint32_t FS>
void rate_halve_frames(uint8_t *buf, uint32_t n) {
  for (uint32_t i = 1; i < n; ++i) std::memcpy(buf + i * FS, buf + 2 * i * FS, FS);
}

template <int C>
void rate_double(ZYN_AudioCVT *cvt, uint16_t format) {
  const uint32_t fs = static_cast<uint32_t>(C * sample_bytes(format));
  const uint32_t n = data_len(cvt) / fs;
  if (fs == C)
    rate_double_frames<C>(cvt->buffer, n);
  else
    rate_double_frames<2 * C>(cvt->buffer, n);
  cvt->converted_length = static_cast<int32_t>(2 * n * fs);
  chain(cvt, format);
}

template <int C>
void rate_halve(ZYN_AudioCVT *cvt, uint16_t format) {
  const uint32_t fs = static_cast<uint32_t>(C * sample_bytes(format));
  const uint32_t n = data_len(cvt) / (2 * fs);
  if (fs == C)
    rate_halve_frames<C>(cvt->buffer, n);
  else
    rate_halve_frames<2 * C>(cvt->buffer, n);
  cvt->converted_length = static_cast<int32_t>(n * fs);
  chain(cvt, format);
}

// Stereo to four or six channels. The surround samples are derived from the
// centre c = L/2 + R/2, computed on zero-centred values so that silence stays
// silence in the unsigned formats too.
template <int Out>
void stereo_expand(ZYN_AudioCVT *cvt, uint16_t format) {
  const int ss = sample_bytes(format);
  const uint32_t in_fs = static_cast<uint32_t>(2 * ss);
  const uint32_t out_fs = static_cast<uint32_t>(Out * ss);
  const uint32_t n = data_len(cvt) / in_fs;
  uint8_t *buf = cvt->buffer;
  for (uint32_t i = n; i-- > 0;) {
    const uint8_t *in = buf + i * in_fs;
    int l = read_centred(in, format);
    int r = read_centred(in + ss, format);
    int c = half(l) + half(r);
    int s[6];
    s[0] = l;
    s[1] = r;
    if (ss == 1) {
      s[2] = l - c;
      s[3] = r - c;
    } else {
      s[2] = r - c;
      s[3] = l - c;
    }
    s[4] = c;
    s[5] = c;
    uint8_t *out = buf + i * out_fs;
    // Written from the last sample back so that frame 0 may overlap its input.
    for (int k = Out - 1; k >= 0; --k) write_centred(out + k * ss, s[k], format);
  }
  cvt->converted_length = static_cast<int32_t>(n * out_fs);
  chain(cvt, format);
}

}  // namespace

void filter_byteswap(ZYN_AudioCVT *cvt, uint16_t format) {
  uint8_t *p = cvt->buffer;
  const uint32_t n = data_len(cvt) / 2;
  for (uint32_t i = 0; i < n; ++i, p += 2) {
    uint8_t t = p[0];
    p[0] = p[1];
    p[1] = t;
  }
  chain(cvt, static_cast<uint16_t>(format ^ kBigEndian));
}

void filter_sign(ZYN_AudioCVT *cvt, uint16_t format) {
  uint8_t *p = cvt->buffer;
  const uint32_t len = data_len(cvt);
  // The bytes to toggle, as a pattern repeating every two bytes; applied
  // eight bytes at a time (the pattern is laid out in memory order, so the
  // word needs no byte-order thought), then byte by byte for the tail.
  uint8_t pattern[8];
  for (int i = 0; i < 8; ++i) {
    if (sample_bytes(format) == 1)
      pattern[i] = 0x80;
    else
      pattern[i] = ((i & 1) == (is_be(format) ? 0 : 1)) ? 0x80 : 0x00;
  }
  uint64_t mask;
  std::memcpy(&mask, pattern, 8);
  const uint32_t words = sample_bytes(format) == 2 ? (len / 2) * 2 / 8 : len / 8;
  for (uint32_t w = 0; w < words; ++w) {
    uint64_t v;
    std::memcpy(&v, p + 8 * w, 8);
    v ^= mask;
    std::memcpy(p + 8 * w, &v, 8);
  }
  const uint32_t end = sample_bytes(format) == 2 ? (len / 2) * 2 : len;
  for (uint32_t i = 8 * words; i < end; ++i) p[i] ^= pattern[i & 7];
  chain(cvt, static_cast<uint16_t>(format ^ kSigned));
}

void filter_narrow(ZYN_AudioCVT *cvt, uint16_t format) {
  uint8_t *p = cvt->buffer;
  const uint32_t n = data_len(cvt) / 2;
  const uint32_t hi = is_be(format) ? 0 : 1;
  // Sixteen bytes in, eight out: each block is read whole before its output
  // (which lies at or before it) is written.
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint8_t in[16], out[8];
    std::memcpy(in, p + 2 * i, 16);
    for (int k = 0; k < 8; ++k) out[k] = in[2 * k + hi];
    std::memcpy(p + i, out, 8);
  }
  for (; i < n; ++i) p[i] = p[2 * i + hi];
  cvt->converted_length = static_cast<int32_t>(n);
  // The data already has the target's signedness: keep the sign bit.
  chain(cvt, static_cast<uint16_t>((format & kSigned) | 8));
}

void filter_widen_le(ZYN_AudioCVT *cvt, uint16_t format) {
  uint8_t *p = cvt->buffer;
  const uint32_t n = data_len(cvt);
  for (uint32_t i = n; i-- > 0;) {
    uint8_t b = p[i];
    p[2 * i + 1] = b;
    p[2 * i] = 0;
  }
  cvt->converted_length = static_cast<int32_t>(2 * n);
  chain(cvt, static_cast<uint16_t>((format & kSigned) | 16));
}

void filter_widen_be(ZYN_AudioCVT *cvt, uint16_t format) {
  uint8_t *p = cvt->buffer;
  const uint32_t n = data_len(cvt);
  for (uint32_t i = n; i-- > 0;) {
    uint8_t b = p[i];
    p[2 * i + 1] = 0;
    p[2 * i] = b;
  }
  cvt->converted_length = static_cast<int32_t>(2 * n);
  chain(cvt, static_cast<uint16_t>((format & kSigned) | kBigEndian | 16));
}

void filter_duplicate(ZYN_AudioCVT *cvt, uint16_t format) {
  uint8_t *p = cvt->buffer;
  if (sample_bytes(format) == 2) {
    const uint32_t n = data_len(cvt) / 2;
    for (uint32_t i = n; i-- > 0;) {
      uint8_t a = p[2 * i], b = p[2 * i + 1];
      p[4 * i + 2] = a;
      p[4 * i + 3] = b;
      p[4 * i] = a;
      p[4 * i + 1] = b;
    }
    cvt->converted_length = static_cast<int32_t>(4 * n);
  } else {
    const uint32_t n = data_len(cvt);
    for (uint32_t i = n; i-- > 0;) {
      uint8_t a = p[i];
      p[2 * i + 1] = a;
      p[2 * i] = a;
    }
    cvt->converted_length = static_cast<int32_t>(2 * n);
  }
  chain(cvt, format);
}

void filter_stereo_to_six(ZYN_AudioCVT *cvt, uint16_t format) { stereo_expand<6>(cvt, format); }
void filter_stereo_to_four(ZYN_AudioCVT *cvt, uint16_t format) { stereo_expand<4>(cvt, format); }

void filter_six_to_two(ZYN_AudioCVT *cvt, uint16_t format) {
  keep_leading(cvt, format, 6, 2);
  chain(cvt, format);
}

// Six channels to four: the front pair and the rear pair stay, the centre and
// the low-frequency channel go.
void filter_six_to_four(ZYN_AudioCVT *cvt, uint16_t format) {
  keep_leading(cvt, format, 6, 4);
  chain(cvt, format);
}

// Four channels to two: the front pair stays.
void filter_four_to_two(ZYN_AudioCVT *cvt, uint16_t format) {
  keep_leading(cvt, format, 4, 2);
  chain(cvt, format);
}

void filter_average(ZYN_AudioCVT *cvt, uint16_t format) {
  uint8_t *p = cvt->buffer;
  const bool sgn = is_signed(format);
  if (sample_bytes(format) == 2) {
    const bool be = is_be(format);
    const uint32_t n = data_len(cvt) / 4;
    for (uint32_t i = 0; i < n; ++i) {
      int a = read16(p + 4 * i, be), b = read16(p + 4 * i + 2, be);
      int m = sgn ? (static_cast<int16_t>(a) + static_cast<int16_t>(b)) / 2 : (a + b) >> 1;
      write16(p + 2 * i, m & 0xFFFF, be);
    }
    cvt->converted_length = static_cast<int32_t>(2 * n);
  } else {
    const uint32_t n = data_len(cvt) / 2;
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint8_t in[16], out[8];
      std::memcpy(in, p + 2 * i, 16);
      for (int k = 0; k < 8; ++k) {
        int a = in[2 * k], b = in[2 * k + 1];
        out[k] = static_cast<uint8_t>(sgn ? (static_cast<int8_t>(a) + static_cast<int8_t>(b)) / 2 : (a + b) >> 1);
      }
      std::memcpy(p + i, out, 8);
    }
    for (; i < n; ++i) {
      int a = p[2 * i], b = p[2 * i + 1];
      int m = sgn ? (static_cast<int8_t>(a) + static_cast<int8_t>(b)) / 2 : (a + b) >> 1;
      p[i] = static_cast<uint8_t>(m);
    }
    cvt->converted_length = static_cast<int32_t>(n);
  }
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
