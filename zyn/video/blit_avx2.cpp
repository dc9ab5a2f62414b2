// AVX2 variant of the per-pixel alpha blend of 8-8-8-8 onto 8-8-8: eight
// pixels per step, the same arithmetic as the SSE2 variant (per byte
// (d * (256 - a) + s * a) >> 8, opaque pixels copied, clear ones kept).
// On 64-bit Windows the stack is only 16-byte aligned; the build encodes
// aligned vector moves as unaligned ones (cmake/ZynOptions.cmake), so spilled
// 256-bit values are safe there too.
#include "zyn/video/blit_kernels.h"

#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>

// Lets a single function use AVX2 while the code around it keeps the baseline instruction set, so
// such a function may run only after the processor has been checked.
#define ZYN_AVX2 __attribute__((target("avx2")))

bool zyn_avx2_compiled() { return true; }

// Every row first goes through its whole groups of eight; the w % 8 columns left over are then
// drawn for all rows as one narrow blit.
ZYN_AVX2 void zyn_avx2_blend_8888_888(ZYN_BlitParams *info) {
  const int w = info->dst_width, groups = w / 8;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i top = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const __m256i k255 = _mm256_set1_epi32(255), k256 = _mm256_set1_epi16(256);
  for (int y = 0; y < info->dst_height; ++y) {
    const uint8_t *sp = info->src_pixels + static_cast<ptrdiff_t>(y) * info->src_pitch;
    uint8_t *dp = info->dst_pixels + static_cast<ptrdiff_t>(y) * info->dst_pitch;
    for (int g = 0; g < groups; ++g, sp += 32, dp += 32) {
      __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sp));
      __m256i a = _mm256_srli_epi32(s, 24);
      __m256i is_zero = _mm256_cmpeq_epi32(a, zero);
      // All 32 mask bits set means all eight alphas are 0, so the destination is neither read nor
      // written.
      if (_mm256_movemask_epi8(is_zero) == -1) continue;
      __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(dp));
      __m256i is_full = _mm256_cmpeq_epi32(a, k255);
      // Source colour under the destination's own top byte, which this blend keeps.
      __m256i opaque = _mm256_or_si256(_mm256_andnot_si256(top, s), _mm256_and_si256(d, top));
      if (_mm256_movemask_epi8(is_full) == -1) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dp), opaque);
        continue;
      }
      // Bytes are widened to 16-bit words so that the sums fit: the two weights add up to 256, so
      // the largest is 255 * 256 = 65280. Unpacking works within each 128-bit half, and so does
      // the pack below, which puts the pixels back in order.
      __m256i s_lo = _mm256_unpacklo_epi8(s, zero), s_hi = _mm256_unpackhi_epi8(s, zero);
      // Selector 0xFF repeats word 3 of each four, spreading a pixel's alpha over all its
      // channels.
      __m256i a_lo = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s_lo, 0xFF), 0xFF);
      __m256i a_hi = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s_hi, 0xFF), 0xFF);
      __m256i d_lo = _mm256_unpacklo_epi8(d, zero), d_hi = _mm256_unpackhi_epi8(d, zero);
      __m256i r_lo = _mm256_add_epi16(_mm256_mullo_epi16(d_lo, _mm256_sub_epi16(k256, a_lo)),
                                      _mm256_mullo_epi16(s_lo, a_lo));
      __m256i r_hi = _mm256_add_epi16(_mm256_mullo_epi16(d_hi, _mm256_sub_epi16(k256, a_hi)),
                                      _mm256_mullo_epi16(s_hi, a_hi));
      __m256i mixed = _mm256_packus_epi16(_mm256_srli_epi16(r_lo, 8), _mm256_srli_epi16(r_hi, 8));
      mixed = _mm256_or_si256(_mm256_andnot_si256(top, mixed), _mm256_and_si256(d, top));
      // At alpha 255 the formula would turn 255 over 0 into 254, so full lanes take the copied
      // pixel instead. Alpha 0 needs no such step, since (d * 256) >> 8 is d.
      __m256i out = _mm256_blendv_epi8(mixed, opaque, is_full);
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(dp), out);
    }
  }
  if (w % 8) {
    // Works on a copy, so the caller's parameters stay as they were; pitches and height carry
    // over. With w = 20, groups is 2 and the tail is 4 pixels wide from byte 64.
    ZYN_BlitParams tail = *info;
    tail.src_pixels += 32 * groups;
    tail.dst_pixels += 32 * groups;
    tail.dst_width = tail.src_width = w % 8;
    zyn_sse2_blend_8888_888(&tail);
  }
}

// As the SSE2 fill, with 32-byte vectors: three aligned stores per period.
// Streaming stores (past the caches, as memset does for large sizes) for
// fills too large to stay in them.
template <bool Stream>
ZYN_AVX2 inline void put(__m256i *o, __m256i v) {
  if (Stream) _mm256_stream_si256(o, v);
  else _mm256_store_si256(o, v);
}

template <bool Stream>
ZYN_AVX2 inline void fill_bytes(uint8_t *dst, size_t n, const uint8_t *pattern) {
  if (n < 32) {
    zyn_sse2_fill_bytes(dst, n, pattern);
    return;
  }
  // One unaligned store covers the head up to the first 32-byte boundary; the bytes past that
  // boundary are written again below with the same values.
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pattern)));
  // If dst & 31 is 20, a is 12. As a is at most 31 and n at least 32, left cannot wrap.
  const size_t a = (32 - (reinterpret_cast<uintptr_t>(dst) & 31)) & 31;
  uint8_t *p = dst + a;
  size_t left = n - a;
  // Starting the pattern at the same offset keeps pixels in phase; the vectors read no further
  // than byte 31 + 96 = 127 of its 192.
  const uint8_t *q = pattern + a;
  const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q));
  const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + 32));
  const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + 64));
  for (; left >= 192; left -= 192, p += 192) {
    __m256i *o = reinterpret_cast<__m256i *>(p);
    put<Stream>(o, v0), put<Stream>(o + 1, v1), put<Stream>(o + 2, v2);
    put<Stream>(o + 3, v0), put<Stream>(o + 4, v1), put<Stream>(o + 5, v2);
  }
  if (left >= 96) {
    __m256i *o = reinterpret_cast<__m256i *>(p);
    put<Stream>(o, v0), put<Stream>(o + 1, v1), put<Stream>(o + 2, v2);
    left -= 96, p += 96;
  }
  // Streaming stores are weakly ordered; the fence makes them visible before any store that
  // follows.
  if (Stream) _mm_sfence();
  // Fewer than 96 bytes remain, and only whole periods were written since p was aligned, so q is
  // still in phase.
  std::memcpy(p, q, left);
}

ZYN_AVX2 void zyn_avx2_fill_bytes(uint8_t *dst, size_t n, const uint8_t *pattern) { fill_bytes<false>(dst, n, pattern); }
ZYN_AVX2 void zyn_avx2_fill_bytes_stream(uint8_t *dst, size_t n, const uint8_t *pattern) {
  fill_bytes<true>(dst, n, pattern);
}

#else

// Makes detect_avx2 fail, so the AVX2 level cannot be switched on; the functions below just
// forward to the SSE2 ones.
bool zyn_avx2_compiled() { return false; }
void zyn_avx2_fill_bytes(uint8_t *dst, size_t n, const uint8_t *pattern) { zyn_sse2_fill_bytes(dst, n, pattern); }
void zyn_avx2_fill_bytes_stream(uint8_t *dst, size_t n, const uint8_t *pattern) {
  zyn_sse2_fill_bytes(dst, n, pattern);
}
void zyn_avx2_blend_8888_888(ZYN_BlitParams *info) { zyn_sse2_blend_8888_888(info); }

#endif
