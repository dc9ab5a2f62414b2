// Inverse-DCT kernels. The scalar versions are the reference; every SIMD
// version gives the same samples. Integer kernels use wrapping 32-bit
// arithmetic, so hostile coefficient and table values give defined (if
// meaningless) samples.
#pragma once

#include "pictal/pictal.h"

namespace pictal {

// `range` points at the centre of the range-limit table plus 128: a
// descaled result x gives range[x & 0x3FF].
void idct_islow_scalar(const jpeg_coef *in, const int32_t *mult, jpeg_sample_array out,
                       uint32_t col, const uint8_t *range);
void idct_ifast_scalar(const jpeg_coef *in, const int32_t *mult, jpeg_sample_array out,
                       uint32_t col, const uint8_t *range);
void idct_float_scalar(const jpeg_coef *in, const float *mult, jpeg_sample_array out,
                       uint32_t col, const uint8_t *range);
void idct_4x4_scalar(const jpeg_coef *in, const int32_t *mult, jpeg_sample_array out,
                     uint32_t col, const uint8_t *range);
void idct_2x2_scalar(const jpeg_coef *in, const int32_t *mult, jpeg_sample_array out,
                     uint32_t col, const uint8_t *range);
void idct_1x1_scalar(const jpeg_coef *in, const int32_t *mult, jpeg_sample_array out,
                     uint32_t col, const uint8_t *range);

// SSE2 accurate integer IDCT; mult16 holds the multipliers as 16-bit values
// (only used when every multiplier fits). Falls back to the scalar kernel for
// a block whose values would leave the 16-bit range, so its output always
// equals idct_islow_scalar's. Null when the build or processor lacks SSE2.
using IslowSimdFn = void (*)(const jpeg_coef *in, const int32_t *mult, const int16_t *mult16,
                             jpeg_sample_array out, uint32_t col, const uint8_t *range);
IslowSimdFn idct_islow_simd();
// The SSE2 version whatever the processor offers (for tests).
IslowSimdFn idct_islow_sse2_only();
// Two horizontally adjacent blocks at once: `in` holds 128 coefficients
// (the left block, then the right one), the output 16 columns from `col`.
// Equal to two calls of idct_islow_scalar. Null without AVX2.
IslowSimdFn idct_islow_pair_simd();
// Four adjacent blocks (256 coefficients, 32 output columns) in the same
// way. Null without AVX-512.
IslowSimdFn idct_islow_quad_simd();

// Whether objects created from now on may use SIMD kernels (default true;
// tests switch it off to compare against the scalar reference).
bool simd_allowed();
void set_simd_allowed(bool allowed);
// For the tests: the highest form of the progressive refinement decoder to
// choose where the processor has it (0 the reference, 1 bit deposit, 2 bit
// deposit and byte compress); chosen when a decoder is made.
int refine_form_cap();
void set_refine_form_cap(int cap);

}  // namespace pictal
