// Vector variants of the opaque span store: the value repeated across a
// vector, stored from the start of the span on and once more ending at its
// last byte (overlapping stores write the same bytes), so that a short span
// costs a few stores. Pixels of 3 bytes keep the reference loop. The batch
// stores take spans of one to a few pixels in two overlapping stores of the
// size just below the span's, without a call per span.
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
  // After a first store, from the next 32-byte boundary on when the span
  // starts a multiple of 4 bytes past one (so that the pattern stays in
  // phase for every pixel size): fewer stores then straddle two lines.
  const size_t skew = reinterpret_cast<uintptr_t>(p) & 31;
  if (skew && (skew & 3) == 0) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
    i = 32 - skew;
  }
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

namespace {

// Stores of 1 to 8 bytes of the repeated value. Every store starts a whole
// number of pixels into the span (lengths are multiples of the pixel size,
// which divides 8 and 16), so that each one writes the pattern in phase.
inline void store_short(uint8_t *p, size_t bytes, uint64_t v8) {
  if (bytes >= 8) {
    std::memcpy(p, &v8, 8);
    std::memcpy(p + bytes - 8, &v8, 8);
  } else if (bytes >= 4) {
    std::memcpy(p, &v8, 4);
    std::memcpy(p + bytes - 4, &v8, 4);
  } else if (bytes >= 2) {
    std::memcpy(p, &v8, 2);
    std::memcpy(p + bytes - 2, &v8, 2);
  } else {
    *p = static_cast<uint8_t>(v8);
  }
}

// A span of any length in two overlapping stores up to twice the widest
// store, a loop beyond.
inline void store_span16(uint8_t *p, size_t bytes, uint64_t v8, __m128i v) {
  if (bytes <= 16) store_short(p, bytes, v8);
  else if (bytes <= 32) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p + bytes - 16), v);
  } else {
    spread16(p, bytes, v);
  }
}

__attribute__((target("avx2"))) inline void store_span32(uint8_t *p, size_t bytes, uint64_t v8,
                                                         __m128i v, __m256i w) {
  if (bytes <= 16) {
    store_short(p, bytes, v8);
  } else if (bytes <= 32) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p + bytes - 16), v);
  } else if (bytes <= 64) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), w);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p + bytes - 32), w);
  } else {
    spread32(p, bytes, w);
  }
}

}  // namespace

void fill_spans_sse2(uint8_t *base, const SpanAt *spans, int count, int bpp, uint32_t value) {
  if (bpp == 3) {
    fill_spans_scalar(base, spans, count, bpp, value);
    return;
  }
  const __m128i v = broadcast128(bpp, value);
  const uint64_t v8 = static_cast<uint64_t>(_mm_cvtsi128_si64(v));
  for (int i = 0; i < count; ++i) {
    const int n = spans[i].n;
    if (n > 0) store_span16(base + spans[i].offset, static_cast<size_t>(n) * bpp, v8, v);
  }
}

__attribute__((target("avx2"))) void fill_spans_avx2(uint8_t *base, const SpanAt *spans, int count,
                                                     int bpp, uint32_t value) {
  if (bpp == 3) {
    fill_spans_scalar(base, spans, count, bpp, value);
    return;
  }
  const __m128i v = broadcast128(bpp, value);
  const __m256i w = _mm256_broadcastsi128_si256(v);
  const uint64_t v8 = static_cast<uint64_t>(_mm_cvtsi128_si64(v));
  if (bpp == 4) {
    // Up to eight pixels in one masked store: the lengths of short spans
    // vary from one to the next, and a masked store takes them all alike.
    alignas(32) static const int32_t lanes[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < count; ++i) {
      const int n = spans[i].n;
      uint8_t *p = base + spans[i].offset;
      if (n <= 8) {
        if (n > 0) {
          const __m256i mask = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(lanes + 8 - n));
          _mm256_maskstore_epi32(reinterpret_cast<int *>(p), mask, w);
        }
      } else {
        store_span32(p, static_cast<size_t>(n) * 4, v8, v, w);
      }
    }
    return;
  }
  for (int i = 0; i < count; ++i) {
    const int n = spans[i].n;
    if (n > 0) store_span32(base + spans[i].offset, static_cast<size_t>(n) * bpp, v8, v, w);
  }
}

void fill_mirrored_sse2(uint8_t *centre, intptr_t pitch, const int32_t *half, int rows, int bpp,
                        uint32_t value) {
  if (bpp == 3) {
    fill_mirrored_scalar(centre, pitch, half, rows, bpp, value);
    return;
  }
  const __m128i v = broadcast128(bpp, value);
  const uint64_t v8 = static_cast<uint64_t>(_mm_cvtsi128_si64(v));
  for (int i = 0; i < rows; ++i) {
    const int h = half[i];
    if (h < 0) continue;
    const intptr_t left = static_cast<intptr_t>(h) * bpp;
    const size_t bytes = static_cast<size_t>(2 * h + 1) * bpp;
    store_span16(centre + i * pitch - left, bytes, v8, v);
    if (i > 0) store_span16(centre - i * pitch - left, bytes, v8, v);
  }
}

__attribute__((target("avx2"))) void fill_mirrored_avx2(uint8_t *centre, intptr_t pitch, const int32_t *half,
                                                        int rows, int bpp, uint32_t value) {
  if (bpp == 3) {
    fill_mirrored_scalar(centre, pitch, half, rows, bpp, value);
    return;
  }
  const __m128i v = broadcast128(bpp, value);
  const __m256i w = _mm256_broadcastsi128_si256(v);
  const uint64_t v8 = static_cast<uint64_t>(_mm_cvtsi128_si64(v));
  for (int i = 0; i < rows; ++i) {
    const int h = half[i];
    if (h < 0) continue;
    const intptr_t left = static_cast<intptr_t>(h) * bpp;
    const size_t bytes = static_cast<size_t>(2 * h + 1) * bpp;
    store_span32(centre + i * pitch - left, bytes, v8, v, w);
    if (i > 0) store_span32(centre - i * pitch - left, bytes, v8, v, w);
  }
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
void fill_spans_sse2(uint8_t *base, const SpanAt *spans, int count, int bpp, uint32_t value) {
  fill_spans_scalar(base, spans, count, bpp, value);
}
void fill_spans_avx2(uint8_t *base, const SpanAt *spans, int count, int bpp, uint32_t value) {
  fill_spans_scalar(base, spans, count, bpp, value);
}
void fill_mirrored_sse2(uint8_t *centre, intptr_t pitch, const int32_t *half, int rows, int bpp,
                        uint32_t value) {
  fill_mirrored_scalar(centre, pitch, half, rows, bpp, value);
}
void fill_mirrored_avx2(uint8_t *centre, intptr_t pitch, const int32_t *half, int rows, int bpp,
                        uint32_t value) {
  fill_mirrored_scalar(centre, pitch, half, rows, bpp, value);
}
bool span_avx2_available() { return false; }
}  // namespace zyndraw

#endif
