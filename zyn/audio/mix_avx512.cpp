// AVX-512 (BW) mixing kernels for volumes 1..128: the arithmetic of the AVX2
// ones on 64-byte vectors, the source's sign put back through a lane mask.
// Buffers of kLongMix bytes or more take the loops of mix_avx512_long.h,
// which keep the destination's accesses aligned.
// On 64-bit Windows the stack is only 16-byte aligned; the build encodes
// aligned vector moves as unaligned ones, so spilled values are safe there.
#include "zyn/audio/mix_kernels.h"

#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
// The compiler's own 512-bit intrinsics start from undefined registers.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#define ZYN_MIX_AVX512 __attribute__((target("avx512f,avx512bw")))

namespace zyn::audio {

namespace {

ZYN_MIX_AVX512 inline __m512i load(const uint8_t *p) { return _mm512_loadu_si512(p); }
ZYN_MIX_AVX512 inline void store(uint8_t *p, __m512i v) { _mm512_storeu_si512(p, v); }

// (v * volume) / 128 toward zero for signed bytes, volumes below 128.
ZYN_MIX_AVX512 inline __m512i scale8(__m512i v, __m512i mult) {
  const __m512i zero = _mm512_setzero_si512();
  __m512i mag = _mm512_abs_epi8(v);
  __m512i lo = _mm512_mulhi_epu16(_mm512_unpacklo_epi8(zero, mag), mult);
  __m512i hi = _mm512_mulhi_epu16(_mm512_unpackhi_epi8(zero, mag), mult);
  __m512i m = _mm512_packus_epi16(lo, hi);
  return _mm512_mask_sub_epi8(m, _mm512_movepi8_mask(v), zero, m);
}

// (v * volume) / 128 toward zero for 16-bit samples; `mult` holds volume * 512.
ZYN_MIX_AVX512 inline __m512i scale16(__m512i v, __m512i mult) {
  __m512i m = _mm512_mulhi_epu16(_mm512_abs_epi16(v), mult);
  return _mm512_mask_sub_epi16(m, _mm512_movepi16_mask(v), _mm512_setzero_si512(), m);
}

// The source block of the next step is loaded before this step's stores:
// a source whose addresses sit just below the destination's in the low
// twelve bits would otherwise wait on those stores.
template <bool BigEndian, bool Full>
ZYN_MIX_AVX512 uint32_t mix_s16_blocks(uint8_t *dst, const uint8_t *src, uint32_t len, __m512i mult) {
  const __m512i swap = _mm512_set_epi64(0x0E0F0C0D0A0B0809, 0x0607040502030001, 0x0E0F0C0D0A0B0809,
                                        0x0607040502030001, 0x0E0F0C0D0A0B0809, 0x0607040502030001,
                                        0x0E0F0C0D0A0B0809, 0x0607040502030001);
  if (len < 128) return 0;
  __m512i n0 = load(src), n1 = load(src + 64);
  uint32_t i = 0;
  for (; i + 128 <= len; i += 128) {
    __m512i s0 = n0, s1 = n1;
    if (i + 256 <= len) n0 = load(src + i + 128), n1 = load(src + i + 192);
    __m512i d0 = load(dst + i), d1 = load(dst + i + 64);
    if (BigEndian) {
      s0 = _mm512_shuffle_epi8(s0, swap), s1 = _mm512_shuffle_epi8(s1, swap);
      d0 = _mm512_shuffle_epi8(d0, swap), d1 = _mm512_shuffle_epi8(d1, swap);
    }
    if (!Full) s0 = scale16(s0, mult), s1 = scale16(s1, mult);
    __m512i r0 = _mm512_adds_epi16(d0, s0), r1 = _mm512_adds_epi16(d1, s1);
    if (BigEndian) r0 = _mm512_shuffle_epi8(r0, swap), r1 = _mm512_shuffle_epi8(r1, swap);
    store(dst + i, r0);
    store(dst + i + 64, r1);
  }
  return i;
}

constexpr uint32_t kLongMix = 256;

// The long loops: every function of the header, lambdas included, compiled
// for AVX-512 (an attribute pushed over them for clang, a target pragma for
// gcc).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw")
#endif
#include "zyn/audio/mix_avx512_long.h"
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

}  // namespace

bool mix_have_avx512() {
  __builtin_cpu_init();  // this may run before the run time's own start-up
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}

ZYN_MIX_AVX512 void mix_s16_avx512(uint8_t *dst, const uint8_t *src, uint32_t len, int volume, bool big_endian) {
  if (len >= kLongMix && (reinterpret_cast<uintptr_t>(dst) & 1) == 0) {
    big_endian ? mix_s16_long<true>(dst, src, len, volume) : mix_s16_long<false>(dst, src, len, volume);
    return;
  }
  const __m512i mult = _mm512_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(volume * 512)));
  const bool full = volume == 128;
  uint32_t i = big_endian ? (full ? mix_s16_blocks<true, true>(dst, src, len, mult)
                                  : mix_s16_blocks<true, false>(dst, src, len, mult))
                          : (full ? mix_s16_blocks<false, true>(dst, src, len, mult)
                                  : mix_s16_blocks<false, false>(dst, src, len, mult));
  mix_s16_avx2(dst + i, src + i, len - i, volume, big_endian);
}

ZYN_MIX_AVX512 void mix_s8_avx512(uint8_t *dst, const uint8_t *src, uint32_t len, int volume) {
  if (len >= kLongMix) return mix_s8_long(dst, src, len, volume);
  uint32_t i = 0;
  const __m512i mult = _mm512_set1_epi16(static_cast<int16_t>(volume * 2));
  const bool full = volume == 128;
  if (len >= 64) {
    // The next source block is loaded before this block's store, as above.
    __m512i next = load(src);
    for (; i + 64 <= len; i += 64) {
      __m512i s = next;
      if (i + 128 <= len) next = load(src + i + 64);
      if (!full) s = scale8(s, mult);
      store(dst + i, _mm512_adds_epi8(load(dst + i), s));
    }
  }
  mix_s8_avx2(dst + i, src + i, len - i, volume);
}

ZYN_MIX_AVX512 void mix_u8_avx512(uint8_t *dst, const uint8_t *src, uint32_t len, int volume) {
  if (len >= kLongMix) return mix_u8_long(dst, src, len, volume);
  uint32_t i = 0;
  const __m512i bias = _mm512_set1_epi8(static_cast<char>(0x80));
  const __m512i top = _mm512_set1_epi8(static_cast<char>(254));
  const __m512i mult = _mm512_set1_epi16(static_cast<int16_t>(volume * 2));
  const bool full = volume == 128;
  if (len >= 64) {
    __m512i next = load(src);
    for (; i + 64 <= len; i += 64) {
      __m512i s = _mm512_xor_si512(next, bias);
      if (i + 128 <= len) next = load(src + i + 64);
      __m512i d = _mm512_xor_si512(load(dst + i), bias);
      if (!full) s = scale8(s, mult);
      store(dst + i, _mm512_min_epu8(_mm512_xor_si512(_mm512_adds_epi8(d, s), bias), top));
    }
  }
  mix_u8_avx2(dst + i, src + i, len - i, volume);
}

}  // namespace zyn::audio

#else

namespace zyn::audio {

bool mix_have_avx512() { return false; }
void mix_u8_avx512(uint8_t *dst, const uint8_t *src, uint32_t len, int volume) { mix_u8_avx2(dst, src, len, volume); }
void mix_s8_avx512(uint8_t *dst, const uint8_t *src, uint32_t len, int volume) { mix_s8_avx2(dst, src, len, volume); }
void mix_s16_avx512(uint8_t *dst, const uint8_t *src, uint32_t len, int volume, bool big_endian) {
  mix_s16_avx2(dst, src, len, volume, big_endian);
}
}  // namespace zyn::audio

#endif
