// The forward MDCT's radix-2 FFT passes of half-span 8 and up in AVX2, where
// the processor has it: eight butterflies at a time, per lane the scalar
// pass's arithmetic in its order (no fused operations).
#include "sonav/encode/enc_kernels.h"

#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

int32_t enc_fft_passes_avx2(float *re, float *im, const float *twr, const float *twi, int32_t Q, int32_t h) {
  for (; h >= 8; h >>= 1) {
    for (int32_t b = 0; b < Q; b += 2 * h) {
      float *ar = re + b, *ai = im + b, *cr = re + b + h, *ci = im + b + h;
      for (int32_t j = 0; j < h; j += 8) {
        __m256 a_r = _mm256_loadu_ps(ar + j), a_i = _mm256_loadu_ps(ai + j);
        __m256 c_r = _mm256_loadu_ps(cr + j), c_i = _mm256_loadu_ps(ci + j);
        __m256 w_r = _mm256_loadu_ps(twr + h + j), w_i = _mm256_loadu_ps(twi + h + j);
        __m256 xr = _mm256_sub_ps(a_r, c_r), xi = _mm256_sub_ps(a_i, c_i);
        _mm256_storeu_ps(ar + j, _mm256_add_ps(a_r, c_r));
        _mm256_storeu_ps(ai + j, _mm256_add_ps(a_i, c_i));
        _mm256_storeu_ps(cr + j, _mm256_sub_ps(_mm256_mul_ps(xr, w_r), _mm256_mul_ps(xi, w_i)));
        _mm256_storeu_ps(ci + j, _mm256_add_ps(_mm256_mul_ps(xr, w_i), _mm256_mul_ps(xi, w_r)));
      }
    }
  }
  return h;
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else

int32_t enc_fft_passes_avx2(float *, float *, const float *, const float *, int32_t, int32_t h) { return h; }

#endif
