// Kernels over blocks of coefficients for the entropy coders. The
// scalar version is the reference; the SIMD version gives the same result.
#pragma once

#include "pictal/pictal.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace pictal {

// Bit k set when the coefficient at zigzag position k of the block (64
// coefficients in natural order) is nonzero.
uint64_t zigzag_nonzero_scalar(const jpeg_coef *block);
using ZigzagNonzeroFn = uint64_t (*)(const jpeg_coef *block);
// The fastest SIMD version the processor runs, or null when the build has
// none.
ZigzagNonzeroFn zigzag_nonzero_simd();
// Each SIMD version on its own (null where the build or the processor
// lacks it), for the tests.
ZigzagNonzeroFn zigzag_nonzero_sse2_form();
ZigzagNonzeroFn zigzag_nonzero_avx512_form();

// The position of set bit n (0 = the lowest, n < 64) of m; 64 when m has n
// or fewer.
int32_t nth_bit_scalar(uint64_t m, int32_t n);
using NthBitFn = int32_t (*)(uint64_t m, int32_t n);
// The bits of v in reverse order.
inline uint64_t reverse_bits(uint64_t v) {
  v = __builtin_bswap64(v);
  v = ((v >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((v & 0x0F0F0F0F0F0F0F0Full) << 4);
  v = ((v >> 2) & 0x3333333333333333ull) | ((v & 0x3333333333333333ull) << 2);
  return ((v >> 1) & 0x5555555555555555ull) | ((v & 0x5555555555555555ull) << 1);
}

// Hands out n bits (0..63, the first the highest of the low n bits of
// bits) to the first n set bits of m, from the lowest: the positions of m
// whose bit is 1.
uint64_t correction_mask_scalar(uint64_t m, uint64_t bits, int32_t n);

// Adds the bit p1 (a power of two below 2^14) to the magnitude of each
// coefficient at the zigzag positions of sel that lacks it (two's
// complement: -p1 to a negative one; sixteen bits, wrapping). The
// coefficients of sel are nonzero.
void apply_corrections_scalar(jpeg_coef *block, uint64_t sel, int32_t p1);
using ApplyCorrectionsFn = void (*)(jpeg_coef *block, uint64_t sel, int32_t p1);
// The AVX-512 version where the processor has it, else null.
ApplyCorrectionsFn apply_corrections_simd();

#if defined(__GNUC__) && defined(__x86_64__)
#define PICTAL_HAVE_DEPOSIT 1
#define PICTAL_DEPOSIT_TARGET __attribute__((target("popcnt,bmi,bmi2")))
// correction_mask_scalar by bit deposit (where nth_bit_fast() is not null).
PICTAL_DEPOSIT_TARGET inline uint64_t correction_mask_deposit(uint64_t m, uint64_t bits,
                                                              int32_t n) {
  return n ? _pdep_u64(reverse_bits(bits << (64 - n)), m) : 0;
}
#endif

// The bit-deposit version where the processor has a fast one, else null.
NthBitFn nth_bit_fast();

}  // namespace pictal
