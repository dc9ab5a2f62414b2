// The AVX-512 forms of the block kernels of coef_kernels.h, inline for the
// decoders compiled for the same instruction set (coef_kernels.cpp hands
// them out as functions too, which the tests check).
#pragma once

#include "pictal/pictal.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>

#define PICTAL_HAVE_COEF_AVX512 1
#define PICTAL_COEF_AVX512_TARGET __attribute__((target("avx512f,avx512bw")))

namespace pictal {

// Indices of two-register word permutes: the natural positions of zigzag
// positions 0-31 and 32-63, and the zigzag positions of natural ones.
alignas(64) inline constexpr int16_t kZigzagFirst[32] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28};
alignas(64) inline constexpr int16_t kZigzagSecond[32] = {
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
alignas(64) inline constexpr int16_t kNaturalFirst[32] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42,
    3,  8,  12, 17, 25, 30, 41, 43, 9,  11, 18, 24, 31, 40, 44, 53};
alignas(64) inline constexpr int16_t kNaturalSecond[32] = {
    10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38, 46, 51, 55, 60,
    21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};

// zigzag_nonzero_scalar: the coefficients put in zigzag order by two
// permutes of the block's two halves; a test of each word against itself
// gives the mask.
PICTAL_COEF_AVX512_TARGET inline uint64_t zigzag_nonzero_avx512_inline(const jpeg_coef *block) {
  __m512i a = _mm512_loadu_si512(block);
  __m512i b = _mm512_loadu_si512(block + 32);
  __m512i lo = _mm512_permutex2var_epi16(a, _mm512_loadu_si512(kZigzagFirst), b);
  __m512i hi = _mm512_permutex2var_epi16(a, _mm512_loadu_si512(kZigzagSecond), b);
  return uint64_t(_mm512_test_epi16_mask(lo, lo)) |
         uint64_t(_mm512_test_epi16_mask(hi, hi)) << 32;
}

// apply_corrections_scalar: the block in zigzag order, the corrections
// worked out there for all 64 at once and put back in natural order.
PICTAL_COEF_AVX512_TARGET inline void apply_corrections_avx512_inline(jpeg_coef *block,
                                                                      uint64_t sel, int32_t p1) {
  __m512i a = _mm512_loadu_si512(block);
  __m512i b = _mm512_loadu_si512(block + 32);
  __m512i first = _mm512_permutex2var_epi16(a, _mm512_loadu_si512(kZigzagFirst), b);
  __m512i second = _mm512_permutex2var_epi16(a, _mm512_loadu_si512(kZigzagSecond), b);
  const __m512i bit = _mm512_set1_epi16(static_cast<int16_t>(p1));
  const __m512i zero = _mm512_setzero_si512();
  // Where the bit is missing: +p1, or -p1 for negative coefficients.
  __mmask32 m1 = _mm512_mask_testn_epi16_mask(static_cast<__mmask32>(sel), first, bit);
  __mmask32 m2 = _mm512_mask_testn_epi16_mask(static_cast<__mmask32>(sel >> 32), second, bit);
  __m512i d1 = _mm512_maskz_mov_epi16(m1, bit);
  __m512i d2 = _mm512_maskz_mov_epi16(m2, bit);
  d1 = _mm512_mask_sub_epi16(d1, _mm512_movepi16_mask(first) & m1, zero, bit);
  d2 = _mm512_mask_sub_epi16(d2, _mm512_movepi16_mask(second) & m2, zero, bit);
  __m512i n1 = _mm512_permutex2var_epi16(d1, _mm512_loadu_si512(kNaturalFirst), d2);
  __m512i n2 = _mm512_permutex2var_epi16(d1, _mm512_loadu_si512(kNaturalSecond), d2);
  _mm512_storeu_si512(block, _mm512_add_epi16(a, n1));
  _mm512_storeu_si512(block + 32, _mm512_add_epi16(b, n2));
}

}  // namespace pictal
#endif
