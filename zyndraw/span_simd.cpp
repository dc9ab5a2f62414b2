// Vector variants of the opaque span store: the value repeated across a
// vector, stored from the start of the span on and once more ending at its
// last byte (overlapping stores write the same bytes), so that a short span
// costs a few stores. Pixels of 3 bytes keep the reference loop.
#include <cstring>

#include "zyndraw/draw_internal.h"

#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
#include <immintrin.h>

namespace zyndraw {

namespace {

inline void spread16(uint8_t *p, size_t bytes, __m128i v) {
  size_t i = 0;
  for (; i + 16 <= bytes; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i), v);
  if (i < bytes) _mm_storeu_si128(reinterpret_cast<__m128i *>(p + bytes - 16), v);
}

__attribute__((target("avx2"))) inline void spread32(uint8_t *p, size_t bytes, __m256i v) {
  size_t i = 0;
  for (; i + 64 <= bytes; i += 64) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p + i), v);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p + i + 32), v);
  }
  if (i + 32 <= bytes) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p + i), v);
    i += 32;
  }
  if (i < bytes) _mm256_storeu_si256(reinterpret_cast<__m256i *>(p + bytes - 32), v);
}

inline __m128i broadcast128(int bpp, uint32_t value) {
  return bpp == 1   ? _mm_set1_epi8(static_cast<char>(value))
         : bpp == 2 ? _mm_set1_epi16(static_cast<int16_t>(value))
                    : _mm_set1_epi32(static_cast<int>(value));
}

}  // namespace

void fill_span_sse2(uint8_t *p, int n, int bpp, uint32_t value) {
  const size_t bytes = n > 0 ? static_cast<size_t>(n) * bpp : 0;
  if (bpp == 3 || bytes < 16) {
    fill_span_scalar(p, n, bpp, value);
    return;
  }
  spread16(p, bytes, broadcast128(bpp, value));
}

__attribute__((target("avx2"))) void fill_span_avx2(uint8_t *p, int n, int bpp, uint32_t value) {
  const size_t bytes = n > 0 ? static_cast<size_t>(n) * bpp : 0;
  if (bpp == 3 || bytes < 16) {
    fill_span_scalar(p, n, bpp, value);
    return;
  }
  if (bytes < 32) {
    spread16(p, bytes, broadcast128(bpp, value));
    return;
  }
  spread32(p, bytes, _mm256_broadcastsi128_si256(broadcast128(bpp, value)));
}

bool span_avx2_available() {
  __builtin_cpu_init();  // this may run before the run time's own start-up
  return __builtin_cpu_supports("avx2");
}

}  // namespace zyndraw

#else

namespace zyndraw {
void fill_span_sse2(uint8_t *p, int n, int bpp, uint32_t value) { fill_span_scalar(p, n, bpp, value); }
void fill_span_avx2(uint8_t *p, int n, int bpp, uint32_t value) { fill_span_scalar(p, n, bpp, value); }
bool span_avx2_available() { return false; }
}  // namespace zyndraw

#endif
