// The tone mask's seeding step in AVX2, where the processor has it: a curve's
// points onto consecutive cells of a grid row, eight maxima at a time, each
// cell max(amp + curve, cell) as in the SSE2 step.
#include "sonav/encode/psy_kernels.h"

#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

void psy_seed_max_avx2(float *cells, const float *curve, float amp, int32_t count) {
  const __m256 a = _mm256_set1_ps(amp);
  int32_t k = 0;
  for (; k + 8 <= count; k += 8)
    _mm256_storeu_ps(cells + k, _mm256_max_ps(_mm256_add_ps(a, _mm256_loadu_ps(curve + k)), _mm256_loadu_ps(cells + k)));
  const __m128 a4 = _mm256_castps256_ps128(a);
  for (; k + 4 <= count; k += 4)
    _mm_storeu_ps(cells + k, _mm_max_ps(_mm_add_ps(a4, _mm_loadu_ps(curve + k)), _mm_loadu_ps(cells + k)));
  for (; k < count; k++)
    _mm_store_ss(cells + k, _mm_max_ss(_mm_add_ss(a4, _mm_load_ss(curve + k)), _mm_load_ss(cells + k)));
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else

void psy_seed_max_avx2(float *cells, const float *curve, float amp, int32_t count) {
  for (int32_t k = 0; k < count; k++) {
    float lin = amp + curve[k];
    cells[k] = cells[k] < lin ? lin : cells[k];
  }
}

#endif
