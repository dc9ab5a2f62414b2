// Kernels over blocks of coefficients for the entropy coders. The
// scalar version is the reference; the SIMD version gives the same result.
#pragma once

#include "pictal/pictal.h"

namespace pictal {

// Bit k set when the coefficient at zigzag position k of the block (64
// coefficients in natural order) is nonzero.
uint64_t zigzag_nonzero_scalar(const jpeg_coef *block);
using ZigzagNonzeroFn = uint64_t (*)(const jpeg_coef *block);
// The SSE2 version, or null when the build lacks it.
ZigzagNonzeroFn zigzag_nonzero_simd();

// The position of set bit n (0 = the lowest, n < 64) of m; 64 when m has n
// or fewer.
int32_t nth_bit_scalar(uint64_t m, int32_t n);
using NthBitFn = int32_t (*)(uint64_t m, int32_t n);
// The bit-deposit version where the processor has a fast one, else null.
NthBitFn nth_bit_fast();

}  // namespace pictal
