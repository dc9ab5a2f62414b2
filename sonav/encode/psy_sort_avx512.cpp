// Partitions of 16 lines ranked in AVX-512, where the processor has it: the
// sixteen keys fill one register and each comparison gives a mask of lines
// directly; a line's place is the count of the lines above it in size plus
// the equal ones before it (the stable insertion sort's order). Partitions
// of other sizes go to the AVX2 ranking.
#include "sonav/encode/enc_kernels.h"
#include "sonav/encode/psy_kernels.h"

#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,popcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,popcnt")
#endif

namespace {

// 0 (nothing written) when a value is not a number, whose place only the
// reference's walk defines.
int32_t rank16(const float *mag, int32_t j, int32_t *o) {
  __m512 k = _mm512_castsi512_ps(_mm512_and_epi32(_mm512_castps_si512(_mm512_loadu_ps(mag + j)),
                                                  _mm512_set1_epi32(0x7FFFFFFF)));
  if (_mm512_cmp_ps_mask(k, k, _CMP_UNORD_Q)) return 0;
  alignas(64) float key[16];
  _mm512_store_ps(key, k);
  for (int32_t i = 0; i < 16; i++) {
    __m512 ki = _mm512_set1_ps(key[i]);
    uint32_t gt = _mm512_cmp_ps_mask(k, ki, _CMP_GT_OQ);
    uint32_t eq = _mm512_cmp_ps_mask(k, ki, _CMP_EQ_OQ);
    o[__builtin_popcount(gt | (eq & ((1u << i) - 1u)))] = j + i;
  }
  return 1;
}

}  // namespace

void psy_sort_partitions_avx512(const float *mag, int32_t *order, int32_t start, int32_t n, int32_t partition) {
  if (partition != 16) {
    psy_sort_partitions_avx2(mag, order, start, n, partition);
    return;
  }
  int32_t j = start;
  for (; j + 16 <= n; j += 16) {
    int32_t *o = order + (j - start);
    if (!rank16(mag, j, o)) psy_sort_partitions_scalar(mag, o, j, j + 16, 16);
  }
  if (j < n) psy_sort_partitions_scalar(mag, order + (j - start), j, n, partition);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

int32_t enc_have_avx512(void) {
  __builtin_cpu_init();  // this may run before the run time's own start-up
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("popcnt");
}

#else

void psy_sort_partitions_avx512(const float *mag, int32_t *order, int32_t start, int32_t n, int32_t partition) {
  psy_sort_partitions_avx2(mag, order, start, n, partition);
}

int32_t enc_have_avx512(void) { return 0; }

#endif
