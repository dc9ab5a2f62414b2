// Nonzero masks of coefficient blocks in zigzag order.
#include "pictal/common/coef_kernels.h"
#include "pictal/common/coef_avx512.h"

#include "pictal/common/internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

namespace pictal {

// Builds 64-bit masks over a block of 64 coefficients and works from them: it marks the nonzero
// positions, finds the nth set bit, deals correction bits out to set positions and adds those
// corrections to the block. Masks passed between kernels use bit k for zigzag position k, so one
// kernel's result can feed the next. Plain loops come first, then forms for particular processors.
// The selector functions at the end test the processor and return a pointer, or null to tell the
// caller to use the plain loop.
uint64_t zigzag_nonzero_scalar(const jpeg_coef *block) {
  uint64_t m = 0;
  for (int k = 0; k < 64; k++) m |= uint64_t(block[natural_order[k]] != 0) << k;
  return m;
}

int32_t nth_bit_scalar(uint64_t m, int32_t n) {
  // Each round clears the lowest set bit, and an m that runs out stays 0. With m = 10110 binary
  // and n = 1, 10100 remains and the result is 2. The zero test is needed because the builtin is
  // undefined for 0.
  for (int32_t i = 0; i < n; i++) m &= m - 1;
  return m ? __builtin_ctzll(m) : 64;
}

uint64_t correction_mask_scalar(uint64_t m, uint64_t bits, int32_t n) {
  uint64_t out = 0;
  // With m = 101100 binary, bits = 101 and n = 3, positions 2, 3 and 5 receive 1, 0 and 1, so out
  // is 100100.
  for (int32_t i = n - 1; i >= 0 && m; i--) {
    uint64_t low = m & (~m + 1);
    if ((bits >> i) & 1) out |= low;
    m &= m - 1;
  }
  return out;
}

void apply_corrections_scalar(jpeg_coef *block, uint64_t sel, int32_t p1) {
  while (sel) {
    jpeg_coef *coef = block + natural_order[__builtin_ctzll(sel)];
    sel &= sel - 1;
    int32_t c = *coef;
    // sign is 0 or -1, which turns p1 into p1 or -p1 below. With p1 = 4, a coefficient of -8
    // becomes -12; -12 already has that bit set, so a repeat leaves it alone.
    int32_t sign = c >> 31;
    // Without branches: the bits are as good as random.
    int32_t apply = -int32_t((c & p1) == 0);
    *coef = static_cast<jpeg_coef>(c + (((p1 ^ sign) - sign) & apply));
  }
}

#if defined(__SSE2__)
namespace {

#if defined(__GNUC__)
__attribute__((target("bmi,bmi2"))) int32_t nth_bit_bmi2(uint64_t m, int32_t n) {
  // The deposit moves a lone bit n onto the nth set bit of m, or drops it, giving 0, when m has
  // too few.
  uint64_t b = _pdep_u64(uint64_t(1) << n, m);
  return b ? int32_t(_tzcnt_u64(b)) : 64;
}
#endif

// For byte i of a natural-order mask with value b: the zigzag-order bits
// of those eight coefficients.
struct ZigzagBytes {
  uint64_t t[8][256];
};

// Runs at compile time, so it needs its own copy of the order: natural_order is just an extern
// declaration here and has no usable value.
constexpr ZigzagBytes make_zigzag_bytes() {
  // The natural position of each zigzag position.
  constexpr int32_t kOrder[64] = {
      0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
      12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
      35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
      58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  int32_t zz[64] = {};
  // Inverts the order: kOrder[2] is 8, so zz[8] is 2 and t[1][1] holds just bit 2.
  for (int32_t k = 0; k < 64; k++) zz[kOrder[k]] = k;
  ZigzagBytes z{};
  for (int i = 0; i < 8; i++)
    for (int b = 0; b < 256; b++) {
      uint64_t m = 0;
      for (int j = 0; j < 8; j++)
        if (b & (1 << j)) m |= uint64_t(1) << zz[8 * i + j];
      z.t[i][b] = m;
    }
  return z;
}

constexpr ZigzagBytes kZigzagBytes = make_zigzag_bytes();

uint64_t zigzag_nonzero_sse2(const jpeg_coef *block) {
  const __m128i zero = _mm_setzero_si128();
  uint64_t zeros = 0;
  for (int i = 0; i < 4; i++) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 16 * i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 16 * i + 8));
    // Signed saturation keeps 0 and -1 intact while narrowing words to bytes, so a fills the low
    // eight mask bits and b the high eight.
    __m128i z = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
    zeros |= uint64_t(uint32_t(_mm_movemask_epi8(z))) << (16 * i);
  }
  uint64_t n = ~zeros;
  uint64_t m = 0;
  // The eight bytes map to disjoint zigzag bits, so OR joins them without overlap.
  for (int i = 0; i < 8; i++) m |= kZigzagBytes.t[i][(n >> (8 * i)) & 0xFF];
  return m;
}

#if defined(PICTAL_HAVE_COEF_AVX512)
#define PICTAL_HAVE_NONZERO_AVX512 1
PICTAL_COEF_AVX512_TARGET uint64_t zigzag_nonzero_avx512(const jpeg_coef *block) {
  return zigzag_nonzero_avx512_inline(block);
}
PICTAL_COEF_AVX512_TARGET void apply_corrections_avx512(jpeg_coef *block, uint64_t sel,
                                                        int32_t p1) {
  apply_corrections_avx512_inline(block, sel, p1);
}
#endif

}  // namespace

ApplyCorrectionsFn apply_corrections_simd() {
#if defined(PICTAL_HAVE_NONZERO_AVX512)
  // Both features must be present, since the returned function uses instructions from each.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
    return apply_corrections_avx512;
#endif
  return nullptr;
}

ZigzagNonzeroFn zigzag_nonzero_sse2_form() { return zigzag_nonzero_sse2; }

ZigzagNonzeroFn zigzag_nonzero_avx512_form() {
#if defined(PICTAL_HAVE_NONZERO_AVX512)
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
    return zigzag_nonzero_avx512;
#endif
  return nullptr;
}

ZigzagNonzeroFn zigzag_nonzero_simd() {
  ZigzagNonzeroFn f = zigzag_nonzero_avx512_form();
  // SSE2 is guaranteed by the build here, so this needs no processor test and the result is not
  // null.
  return f ? f : zigzag_nonzero_sse2;
}

NthBitFn nth_bit_fast() {
#if defined(__GNUC__)
  // Older AMD processors have a microcoded, slow bit deposit.
  if (__builtin_cpu_supports("bmi2") &&
      !(__builtin_cpu_is("amd") && (__builtin_cpu_is("znver1") || __builtin_cpu_is("znver2"))))
    return nth_bit_bmi2;
#endif
  return nullptr;
}
#else
ApplyCorrectionsFn apply_corrections_simd() { return nullptr; }
ZigzagNonzeroFn zigzag_nonzero_simd() { return nullptr; }
ZigzagNonzeroFn zigzag_nonzero_sse2_form() { return nullptr; }
ZigzagNonzeroFn zigzag_nonzero_avx512_form() { return nullptr; }
NthBitFn nth_bit_fast() { return nullptr; }
#endif

}  // namespace pictal
