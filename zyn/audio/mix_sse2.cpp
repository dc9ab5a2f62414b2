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

// (v * volume) / 128 toward zero for full 16-bit samples and volumes below
// 128: the magnitude times volume * 512, high half, with the sign put back.
// `mult` holds volume * 512 in every lane (fits an unsigned 16-bit lane).
inline __m128i scale16_full(__m128i v, __m128i mult) {
  __m128i sign = _mm_srai_epi16(v, 15);
  __m128i mag = _mm_sub_epi16(_mm_xor_si128(v, sign), sign);  // |-32768| reads as 0x8000 unsigned
  __m128i a = _mm_mulhi_epu16(mag, mult);
  return _mm_sub_epi16(_mm_xor_si128(a, sign), sign);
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

namespace {

template <bool BigEndian, bool Full>
uint32_t mix_s16_blocks(uint8_t *dst, const uint8_t *src, uint32_t n, __m128i mult) {
  uint32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 2 * i));
    __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 2 * i + 16));
    __m128i d0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dst + 2 * i));
    __m128i d1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dst + 2 * i + 16));
    if (BigEndian) {
      s0 = swap16(s0), s1 = swap16(s1);
      d0 = swap16(d0), d1 = swap16(d1);
    }
    if (!Full) {
      s0 = scale16_full(s0, mult);
      s1 = scale16_full(s1, mult);
    }
    __m128i r0 = _mm_adds_epi16(d0, s0), r1 = _mm_adds_epi16(d1, s1);
    if (BigEndian) r0 = swap16(r0), r1 = swap16(r1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 2 * i), r0);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 2 * i + 16), r1);
  }
  return i;
}

}  // namespace

void mix_s16_sse2(uint8_t *dst, const uint8_t *src, uint32_t len, int volume, bool big_endian) {
  const uint32_t n = len / 2;
  const __m128i mult = _mm_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(volume * 512)));
  const bool full = volume == 128;
  uint32_t i = big_endian ? (full ? mix_s16_blocks<true, true>(dst, src, n, mult)
                                  : mix_s16_blocks<true, false>(dst, src, n, mult))
                          : (full ? mix_s16_blocks<false, true>(dst, src, n, mult)
                                  : mix_s16_blocks<false, false>(dst, src, n, mult));
  mix_s16_scalar(dst + 2 * i, src + 2 * i, len - 2 * i, volume, big_endian);
}

void mix_s8_sse2(uint8_t *dst, const uint8_t *src, uint32_t len, int volume) {
  uint32_t i = 0;
  const __m128i vol = _mm_set1_epi16(static_cast<int16_t>(volume));
  if (volume == 128) {
    // Full volume: the saturating byte add is the whole mix.
    for (; i + 16 <= len; i += 16) {
      __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
      __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dst + i));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), _mm_adds_epi8(d, s));
    }
  }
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
  if (volume == 128) {
    // Full volume: (d - 128) + (s - 128) saturated in signed bytes, the bias
    // put back, then the table's ceiling of 254.
    for (; i + 16 <= len; i += 16) {
      __m128i s = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i)), bias);
      __m128i d = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(dst + i)), bias);
      __m128i r = _mm_min_epu8(_mm_xor_si128(_mm_adds_epi8(d, s), bias), top);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), r);
    }
  }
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
