// PCM output conversion kernels.
#include "sonavfile/convert.h"

#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#  include <emmintrin.h>
#  define SONAVFILE_SSE2 1
#endif

namespace sonavfile {

namespace {

inline int32_t to_int(float x, float scale, float lo, float hi) {
  float f = x * scale + 0.5f;
  if (!(f > lo)) f = lo;  // also catches NaN
  if (f > hi) f = hi;
  return static_cast<int32_t>(f);  // truncates toward zero
}

// Looks at the lowest-addressed byte of the value 1, which is 0 only when the high byte is stored
// first.
bool host_big_endian() {
  const uint16_t one = 1;
  unsigned char b;
  std::memcpy(&b, &one, 1);
  return b == 0;
}

}  // namespace

// Writes interleaved samples byte by byte, so out needs no alignment. A word of 1 gives 8-bit
// output, and other values are treated as 16-bit.
void convert_scalar(unsigned char *out, float *const *pcm, int32_t channels, int32_t samples,
                    int32_t word, bool sgned, bool bigendian) {
  if (word == 1) {
    // Unsigned output is the signed value moved up by half the range: -128 becomes 0 and silence
    // becomes 128.
    int32_t off = sgned ? 0 : 128;
    for (int32_t j = 0; j < samples; ++j)
      for (int32_t c = 0; c < channels; ++c)
        *out++ = static_cast<unsigned char>(to_int(pcm[c][j], 128.f, -128.f, 127.f) + off);
    return;
  }
  // Silence in unsigned form is 0x8000, written as 00 80 in little-endian order.
  int32_t off = sgned ? 0 : 32768;
  for (int32_t j = 0; j < samples; ++j) {
    for (int32_t c = 0; c < channels; ++c) {
      uint16_t v = static_cast<uint16_t>(to_int(pcm[c][j], 32768.f, -32768.f, 32767.f) + off);
      if (bigendian) {
        out[0] = static_cast<unsigned char>(v >> 8);
        out[1] = static_cast<unsigned char>(v);
      } else {
        out[0] = static_cast<unsigned char>(v);
        out[1] = static_cast<unsigned char>(v >> 8);
      }
      out += 2;
    }
  }
}

void convert_s16_native(int16_t *out, float *const *pcm, int32_t channels, int32_t samples) {
  int32_t j = 0;
#if SONAVFILE_SSE2
  const __m128 scale = _mm_set1_ps(32768.f), half = _mm_set1_ps(0.5f);
  const __m128 lo = _mm_set1_ps(-32768.f), hi = _mm_set1_ps(32767.f);
  // Converts eight floats to eight 16-bit values. The clamp has already bounded them, so the
  // saturating pack changes nothing.
  auto conv = [&](const float *p) {
    __m128 a = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(p), scale), half);
    __m128 b = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(p + 4), scale), half);
    // max(x, lo) yields lo for NaN, as the scalar test does.
    a = _mm_min_ps(_mm_max_ps(a, lo), hi);
    b = _mm_min_ps(_mm_max_ps(b, lo), hi);
    return _mm_packs_epi32(_mm_cvttps_epi32(a), _mm_cvttps_epi32(b));
  };
  if (channels == 1) {
    for (; j + 8 <= samples; j += 8)
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j), conv(pcm[0] + j));
  } else if (channels == 2) {
    // Interleaves eight left and eight right samples into sixteen outputs, as l0 r0 l1 r1 and so
    // on.
    for (; j + 8 <= samples; j += 8) {
      __m128i l = conv(pcm[0] + j), r = conv(pcm[1] + j);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * j), _mm_unpacklo_epi16(l, r));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * j + 8), _mm_unpackhi_epi16(l, r));
    }
  }
#endif
  // Finishes what the vector loops left: 20 stereo samples leave 4. With more than two channels or
  // without SSE2, it handles them all.
  for (; j < samples; ++j)
    for (int32_t c = 0; c < channels; ++c)
      out[j * channels + c] = static_cast<int16_t>(to_int(pcm[c][j], 32768.f, -32768.f, 32767.f));
}

void convert(unsigned char *out, float *const *pcm, int32_t channels, int32_t samples,
             int32_t word, bool sgned, bool bigendian) {
  static const bool big = host_big_endian();
  // Only signed 16-bit output in the host's byte order can be stored as whole int16_t values; the
  // other formats take the bytewise path.
  if (word == 2 && sgned && bigendian == big) {
    // The caller's buffer need not be aligned for 16-bit stores.
    if (reinterpret_cast<uintptr_t>(out) % alignof(int16_t) == 0) {
      convert_s16_native(reinterpret_cast<int16_t *>(out), pcm, channels, samples);
      return;
    }
  }
  convert_scalar(out, pcm, channels, samples, word, sgned, bigendian);
}

}  // namespace sonavfile
