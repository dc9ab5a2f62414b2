// AVX2 byte filters: the SSE2 set with the division replaced by one that
// takes 32 bytes a step. On 64-bit Windows the stack is only 16-byte aligned;
// the build encodes aligned vector moves as unaligned ones
// (cmake/ZynOptions.cmake), so spilled 256-bit values are safe there too.
#include "zyndraw/filter_kernels.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>

#define ZYN_AVX2 __attribute__((target("avx2")))

namespace zyndraw {

namespace {

// Eight bytes widened to single precision.
ZYN_AVX2 inline __m256 widen8(const uint8_t *p) {
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p))));
}

// Quotients of eight byte pairs, exact in single precision as in the SSE2
// set; a zero divisor gives a value that the caller turns into 255.
ZYN_AVX2 inline __m256i quot8(const uint8_t *a, const uint8_t *b) {
  return _mm256_cvttps_epi32(_mm256_div_ps(widen8(a), widen8(b)));
}

ZYN_AVX2 inline __m256i div32(const uint8_t *a, const uint8_t *b) {
  __m256i w01 = _mm256_packs_epi32(quot8(a, b), quot8(a + 8, b + 8));
  __m256i w23 = _mm256_packs_epi32(quot8(a + 16, b + 16), quot8(a + 24, b + 24));
  // The packs work within 128-bit halves: put the 4-byte groups back in order.
  __m256i q = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(w01, w23),
                                          _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b));
  return _mm256_or_si256(q, _mm256_cmpeq_epi8(vb, _mm256_setzero_si256()));
}

// As in the SSE2 set: large buffers with a 16-byte aligned destination are
// written around the caches.
const size_t kStreamBytes = size_t(4) << 20;

ZYN_AVX2 void div_avx2(const uint8_t *a, const uint8_t *b, uint8_t *d, size_t n) {
  size_t i = 0;
  if (n >= kStreamBytes && (reinterpret_cast<uintptr_t>(d) & 15) == 0) {
    for (; i + 32 <= n; i += 32) {
      __m256i q = div32(a + i, b + i);
      _mm_stream_si128(reinterpret_cast<__m128i *>(d + i), _mm256_castsi256_si128(q));
      _mm_stream_si128(reinterpret_cast<__m128i *>(d + i + 16), _mm256_extracti128_si256(q, 1));
    }
    _mm_sfence();
  }
  for (; i + 32 <= n; i += 32)
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + i), div32(a + i, b + i));
  if (i < n) sse2_filter_kernels()->binary[kDiv](a + i, b + i, d + i, n - i);
}

bool detect_avx2() {
  if (!sse2_filter_kernels()) return false;
  __builtin_cpu_init();  // this may run before the run time's own start-up
  return __builtin_cpu_supports("avx2");
}

}  // namespace

const FilterKernels *avx2_filter_kernels() {
  static const FilterKernels *k = []() -> const FilterKernels * {
    if (!detect_avx2()) return nullptr;
    static FilterKernels set = *sse2_filter_kernels();
    set.binary[kDiv] = div_avx2;
    return &set;
  }();
  return k;
}

}  // namespace zyndraw

#else

namespace zyndraw {
const FilterKernels *avx2_filter_kernels() { return nullptr; }
}  // namespace zyndraw

#endif
