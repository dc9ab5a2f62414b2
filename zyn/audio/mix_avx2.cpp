// AVX2 mixing kernels for volumes 1..128, byte-for-byte equal to the scalar
// ones. The scaled sample is the magnitude times the volume, truncated, with
// the source's sign put back (which is what division toward zero gives), and
// the saturating add is the clip. At full volume the add alone is the mix.
// On 64-bit Windows the stack is only 16-byte aligned; the build encodes
// aligned vector moves as unaligned ones, so spilled values are safe there.
#include "zyn/audio/mix_kernels.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>

#define ZYN_MIX_AVX2 __attribute__((target("avx2")))

namespace zyn::audio {

namespace {

ZYN_MIX_AVX2 inline __m256i load(const uint8_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
ZYN_MIX_AVX2 inline void store(uint8_t *p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }

// (v * volume) / 128 toward zero for signed bytes and volumes below 128:
// |v| in the high byte of a 16-bit lane times volume * 2, high half, gives
// floor(|v| * volume / 128) <= 127, packed back and signed like v.
ZYN_MIX_AVX2 inline __m256i scale8(__m256i v, __m256i mult) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i mag = _mm256_abs_epi8(v);  // -128 reads as 128 unsigned
  __m256i lo = _mm256_mulhi_epu16(_mm256_unpacklo_epi8(zero, mag), mult);
  __m256i hi = _mm256_mulhi_epu16(_mm256_unpackhi_epi8(zero, mag), mult);
  return _mm256_sign_epi8(_mm256_packus_epi16(lo, hi), v);
}

// (v * volume) / 128 toward zero for 16-bit samples and volumes below 128;
// `mult` holds volume * 512.
ZYN_MIX_AVX2 inline __m256i scale16(__m256i v, __m256i mult) {
  return _mm256_sign_epi16(_mm256_mulhi_epu16(_mm256_abs_epi16(v), mult), v);
}

template <bool BigEndian, bool Full>
ZYN_MIX_AVX2 uint32_t mix_s16_blocks(uint8_t *dst, const uint8_t *src, uint32_t len, __m256i mult) {
  const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4,
                                        7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  uint32_t i = 0;
  for (; i + 64 <= len; i += 64) {
    __m256i s0 = load(src + i), s1 = load(src + i + 32);
    __m256i d0 = load(dst + i), d1 = load(dst + i + 32);
    if (BigEndian) {
      s0 = _mm256_shuffle_epi8(s0, swap), s1 = _mm256_shuffle_epi8(s1, swap);
      d0 = _mm256_shuffle_epi8(d0, swap), d1 = _mm256_shuffle_epi8(d1, swap);
    }
    if (!Full) s0 = scale16(s0, mult), s1 = scale16(s1, mult);
    __m256i r0 = _mm256_adds_epi16(d0, s0), r1 = _mm256_adds_epi16(d1, s1);
    if (BigEndian) r0 = _mm256_shuffle_epi8(r0, swap), r1 = _mm256_shuffle_epi8(r1, swap);
    store(dst + i, r0);
    store(dst + i + 32, r1);
  }
  return i;
}

}  // namespace

bool mix_have_avx2() {
  __builtin_cpu_init();  // this may run before the run time's own start-up
  return __builtin_cpu_supports("avx2");
}

ZYN_MIX_AVX2 void mix_s16_avx2(uint8_t *dst, const uint8_t *src, uint32_t len, int volume, bool big_endian) {
  const __m256i mult = _mm256_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(volume * 512)));
  const bool full = volume == 128;
  uint32_t i = big_endian ? (full ? mix_s16_blocks<true, true>(dst, src, len, mult)
                                  : mix_s16_blocks<true, false>(dst, src, len, mult))
                          : (full ? mix_s16_blocks<false, true>(dst, src, len, mult)
                                  : mix_s16_blocks<false, false>(dst, src, len, mult));
  mix_s16_sse2(dst + i, src + i, len - i, volume, big_endian);
}

ZYN_MIX_AVX2 void mix_s8_avx2(uint8_t *dst, const uint8_t *src, uint32_t len, int volume) {
  uint32_t i = 0;
  if (volume == 128) {
    for (; i + 32 <= len; i += 32) store(dst + i, _mm256_adds_epi8(load(dst + i), load(src + i)));
  } else {
    const __m256i mult = _mm256_set1_epi16(static_cast<int16_t>(volume * 2));
    for (; i + 32 <= len; i += 32) store(dst + i, _mm256_adds_epi8(load(dst + i), scale8(load(src + i), mult)));
  }
  mix_s8_sse2(dst + i, src + i, len - i, volume);
}

// Unsigned bytes: both sides moved to signed by flipping the top bit, added
// with saturation (the clip to 0..255), moved back, then the ceiling of 254.
ZYN_MIX_AVX2 void mix_u8_avx2(uint8_t *dst, const uint8_t *src, uint32_t len, int volume) {
  uint32_t i = 0;
  const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i top = _mm256_set1_epi8(static_cast<char>(254));
  const __m256i mult = _mm256_set1_epi16(static_cast<int16_t>(volume * 2));
  const bool full = volume == 128;
  for (; i + 32 <= len; i += 32) {
    __m256i s = _mm256_xor_si256(load(src + i), bias);
    __m256i d = _mm256_xor_si256(load(dst + i), bias);
    if (!full) s = scale8(s, mult);
    store(dst + i, _mm256_min_epu8(_mm256_xor_si256(_mm256_adds_epi8(d, s), bias), top));
  }
  mix_u8_sse2(dst + i, src + i, len - i, volume);
}

}  // namespace zyn::audio

#else

namespace zyn::audio {

bool mix_have_avx2() { return false; }
void mix_u8_avx2(uint8_t *dst, const uint8_t *src, uint32_t len, int volume) { mix_u8_sse2(dst, src, len, volume); }
void mix_s8_avx2(uint8_t *dst, const uint8_t *src, uint32_t len, int volume) { mix_s8_sse2(dst, src, len, volume); }
void mix_s16_avx2(uint8_t *dst, const uint8_t *src, uint32_t len, int volume, bool big_endian) {
  mix_s16_sse2(dst, src, len, volume, big_endian);
}

}  // namespace zyn::audio

#endif
