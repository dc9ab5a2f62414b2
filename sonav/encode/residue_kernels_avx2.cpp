// Slot counting of the residue coder's run quantiser in AVX2, where the
// processor has it: sixteen values against each cut point at a time. A
// value's slot is the count of cut points it is not below (a value that is
// not a number counts every one), as in the SSE2 count.
#include "sonav/encode/enc_kernels.h"

#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

int32_t enc_count_slots_avx2(const float *vec, int32_t values, const float *cut, int32_t cuts, int32_t *slot) {
  int32_t i = 0;
  for (; i + 16 <= values; i += 16) {
    __m256 a = _mm256_loadu_ps(vec + i), b = _mm256_loadu_ps(vec + i + 8);
    __m256i ca = _mm256_setzero_si256(), cb = _mm256_setzero_si256();
    for (int32_t j = 0; j < cuts; j++) {
      __m256 c = _mm256_broadcast_ss(cut + j);
      ca = _mm256_sub_epi32(ca, _mm256_castps_si256(_mm256_cmp_ps(a, c, _CMP_NLT_UQ)));
      cb = _mm256_sub_epi32(cb, _mm256_castps_si256(_mm256_cmp_ps(b, c, _CMP_NLT_UQ)));
    }
    _mm256_storeu_si256((__m256i *)(slot + i), ca);
    _mm256_storeu_si256((__m256i *)(slot + i + 8), cb);
  }
  for (; i + 8 <= values; i += 8) {
    __m256 a = _mm256_loadu_ps(vec + i);
    __m256i ca = _mm256_setzero_si256();
    for (int32_t j = 0; j < cuts; j++)
      ca = _mm256_sub_epi32(ca, _mm256_castps_si256(_mm256_cmp_ps(a, _mm256_broadcast_ss(cut + j), _CMP_NLT_UQ)));
    _mm256_storeu_si256((__m256i *)(slot + i), ca);
  }
  return i;
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

int32_t enc_have_avx2(void) {
  __builtin_cpu_init();  // this may run before the run time's own start-up
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}

#else

int32_t enc_count_slots_avx2(const float *, int32_t, const float *, int32_t, int32_t *) { return 0; }
int32_t enc_have_avx2(void) { return 0; }

#endif
