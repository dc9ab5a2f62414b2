// Partition ranking in AVX2, where the processor has it: the keys of a
// partition of 8 or 16 lines fill one or two registers, and each line's place
// is a count of bits: the lines above it in size, plus the equal ones before
// it (the stable insertion sort's order).
#include "sonav/encode/psy_kernels.h"

#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,popcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,popcnt")
#endif

namespace {

// 0 (nothing written) when a value is not a number, whose place only the
// reference's walk defines.
template <int32_t Len>
int32_t rank_partition(const float *mag, int32_t j, int32_t *o) {
  constexpr int32_t V = Len / 8;
  const __m256 abs_mask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  __m256 k[V];
  int32_t bad = 0;
  for (int32_t v = 0; v < V; v++) {
    k[v] = _mm256_and_ps(_mm256_loadu_ps(mag + j + 8 * v), abs_mask);
    bad |= _mm256_movemask_ps(_mm256_cmp_ps(k[v], k[v], _CMP_UNORD_Q));
  }
  if (bad) return 0;
  alignas(32) float key[Len];
  for (int32_t v = 0; v < V; v++) _mm256_store_ps(key + 8 * v, k[v]);
  for (int32_t i = 0; i < Len; i++) {
    __m256 ki = _mm256_set1_ps(key[i]);
    uint32_t gt = 0, eq = 0;
    for (int32_t v = 0; v < V; v++) {
      gt |= (uint32_t)_mm256_movemask_ps(_mm256_cmp_ps(k[v], ki, _CMP_GT_OQ)) << (8 * v);
      eq |= (uint32_t)_mm256_movemask_ps(_mm256_cmp_ps(k[v], ki, _CMP_EQ_OQ)) << (8 * v);
    }
    o[__builtin_popcount(gt | (eq & ((1u << i) - 1u)))] = j + i;
  }
  return 1;
}

}  // namespace

void psy_sort_partitions_avx2(const float *mag, int32_t *order, int32_t start, int32_t n, int32_t partition) {
  if (partition != 8 && partition != 16) {
    psy_sort_partitions_scalar(mag, order, start, n, partition);
    return;
  }
  int32_t j = start;
  for (; j + partition <= n; j += partition) {
    int32_t *o = order + (j - start);
    int32_t done = partition == 16 ? rank_partition<16>(mag, j, o) : rank_partition<8>(mag, j, o);
    if (!done) psy_sort_partitions_scalar(mag, o, j, j + partition, partition);
  }
  if (j < n) psy_sort_partitions_scalar(mag, order + (j - start), j, n, partition);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else

void psy_sort_partitions_avx2(const float *mag, int32_t *order, int32_t start, int32_t n, int32_t partition) {
  psy_sort_partitions_sse2(mag, order, start, n, partition);
}

#endif
