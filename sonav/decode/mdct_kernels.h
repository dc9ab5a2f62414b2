// Kernels shared by the scalar and vector transform files.
#ifndef SONAV_DECODE_MDCT_KERNELS_H
#define SONAV_DECODE_MDCT_KERNELS_H

#include "sonav/decode/codec_internal.h"

// In-place radix-2 decimation-in-frequency FFT of n/4 points on split arrays;
// the result is in bit-reversed order.
void mdct_fft_scalar(const vorbis_mdct *m, float *re, float *im);
// Nonzero when the vector variant was compiled in.
int32_t mdct_simd_compiled(void);
// Nonzero when the AVX2 variant was compiled in and the processor has AVX2.
int32_t mdct_avx2_compiled(void);

#endif
