// SSE2 mixing kernels for volumes 1..128, byte-for-byte equal to the scalar
// ones. At these volumes the scaled sample always fits the sample width, so
// the saturating add is the clip.
#include "zyn/audio/mix_kernels.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ZYN_MIX_SSE2 1
#endif

namespace zyn::audio {

#if ZYN_MIX_SSE2

namespace {

// (v * volume) / 128 toward zero for 16-bit lanes whose product fits 16 bits.
inline __m128i scale16_small(__m128i v, __m128i vol) {
  __m128i p = _mm_mullo_epi16(v, vol);
  __m128i bias = _mm_and_si128(_mm_srai_epi16(p, 15), _mm_set1_epi16(127));
  return _mm_srai_epi16(_mm_add_epi16(p, bias), 7);
}

// (v * volume) / 128 toward zero for full 16-bit samples, saturated back to
// 16 bits (exact for volumes up to 128).
inline __m128i scale16_full(__m128i v, __m128i vol) {
  __m128i lo = _mm_mullo_epi16(v, vol), hi = _mm_mulhi_epi16(v, vol);
  __m128i p0 = _mm_unpacklo_epi16(lo, hi), p1 = _mm_unpackhi_epi16(lo, hi);
  const __m128i k127 = _mm_set1_epi32(127);
  p0 = _mm_srai_epi32(_mm_add_epi32(p0, _mm_and_si128(_mm_srai_epi32(p0, 31), k127)), 7);
  p1 = _mm_srai_epi32(_mm_add_epi32(p1, _mm_and_si128(_mm_srai_epi32(p1, 31), k127)), 7);
  return _mm_packs_epi32(p0, p1);
}

inline __m128i swap16(__m128i v) { return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)); }

// Sign-extends the low or high eight bytes to 16-bit lanes.
inline __m128i sext_lo8(__m128i v) { return _mm_srai_epi16(_mm_unpacklo_epi8(v, v), 8); }
inline __m128i sext_hi8(__m128i v) { return _mm_srai_epi16(_mm_unpackhi_epi8(v, v), 8); }

}  // namespace

bool mix_have_sse2() {
#if defined(__GNUC__) && !defined(__clang__)
  return __builtin_cpu_supports("sse2");
#else
  return true;  // part of every x86-64 processor
#endif
}

void mix_s16_sse2(uint8_t *dst, const uint8_t *src, uint32_t len, int volume, bool big_endian) {
  uint32_t n = len / 2, i = 0;
  const __m128i vol = _mm_set1_epi16(static_cast<int16_t>(volume));
  for (; i + 8 <= n; i += 8) {
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 2 * i));
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dst + 2 * i));
    if (big_endian) {
      s = swap16(s);
      d = swap16(d);
    }
    __m128i a = volume == 128 ? s : scale16_full(s, vol);
    __m128i r = _mm_adds_epi16(d, a);
    if (big_endian) r = swap16(r);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 2 * i), r);
  }
  mix_s16_scalar(dst + 2 * i, src + 2 * i, len - 2 * i, volume, big_endian);
}

void mix_s8_sse2(uint8_t *dst, const uint8_t *src, uint32_t len, int volume) {
  uint32_t i = 0;
  const __m128i vol = _mm_set1_epi16(static_cast<int16_t>(volume));
  for (; i + 16 <= len; i += 16) {
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dst + i));
    __m128i lo = _mm_add_epi16(sext_lo8(d), scale16_small(sext_lo8(s), vol));
    __m128i hi = _mm_add_epi16(sext_hi8(d), scale16_small(sext_hi8(s), vol));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), _mm_packs_epi16(lo, hi));
  }
  mix_s8_scalar(dst + i, src + i, len - i, volume);
}

void mix_u8_sse2(uint8_t *dst, const uint8_t *src, uint32_t len, int volume) {
  uint32_t i = 0;
  const __m128i vol = _mm_set1_epi16(static_cast<int16_t>(volume));
  const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i zero = _mm_setzero_si128();
  const __m128i top = _mm_set1_epi8(static_cast<char>(254));
  for (; i + 16 <= len; i += 16) {
    __m128i s = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i)), bias);
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dst + i));
    __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(d, zero), scale16_small(sext_lo8(s), vol));
    __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(d, zero), scale16_small(sext_hi8(s), vol));
    __m128i r = _mm_min_epu8(_mm_packus_epi16(lo, hi), top);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), r);
  }
  mix_u8_scalar(dst + i, src + i, len - i, volume);
}

#else

bool mix_have_sse2() { return false; }
void mix_u8_sse2(uint8_t *dst, const uint8_t *src, uint32_t len, int volume) {
  mix_u8_scalar(dst, src, len, volume);
}
void mix_s8_sse2(uint8_t *dst, const uint8_t *src, uint32_t len, int volume) {
  mix_s8_scalar(dst, src, len, volume);
}
void mix_s16_sse2(uint8_t *dst, const uint8_t *src, uint32_t len, int volume, bool big_endian) {
  mix_s16_scalar(dst, src, len, volume, big_endian);
}

#endif

}  // namespace zyn::audio
