// Rows of run-length alpha streams in AVX-512: runs are worked through
// sixteen 32-bit (or thirty-two 16-bit) pixels a vector, the rest of each
// run one pixel at a time. The blends are the scalar ones lane by lane
// (32-bit wrap-around products, logical shifts), so the bytes are the same.
#include <cstring>

#include "zyn/video/blit_kernels.h"

#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
// The compiler's own 512-bit intrinsics start from undefined registers.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl")
#endif

namespace {

template <typename T>
inline uint32_t count(const uint8_t *&p) {
  T t;
  std::memcpy(&t, p, sizeof t);
  p += sizeof t;
  return t;
}

// Opaque pixels of Bpp bytes copied, sixteen (32-bit) or thirty-two (16-bit)
// a vector, the rest one at a time.
template <int Bpp>
inline void copy_run(uint8_t *d, const uint8_t *s, uint32_t n) {
  constexpr uint32_t per = 64 / Bpp;
  for (; n >= per; n -= per, d += 64, s += 64) _mm512_storeu_si512(d, _mm512_loadu_si512(s));
  for (; n; --n, d += Bpp, s += Bpp) std::memcpy(d, s, Bpp);
}

// Red-blue and green of each lane blended toward the entry with its top byte
// as alpha; the destination's top byte becomes 0.
inline __m512i blend888(__m512i e, __m512i d) {
  const __m512i a = _mm512_srli_epi32(e, 24);
  const __m512i mrb = _mm512_set1_epi32(0xFF00FF), mg = _mm512_set1_epi32(0xFF00);
  const __m512i drb = _mm512_and_si512(d, mrb), dg = _mm512_and_si512(d, mg);
  const __m512i rb = _mm512_add_epi32(
      drb, _mm512_srli_epi32(_mm512_mullo_epi32(_mm512_sub_epi32(_mm512_and_si512(e, mrb), drb), a), 8));
  const __m512i g = _mm512_add_epi32(
      dg, _mm512_srli_epi32(_mm512_mullo_epi32(_mm512_sub_epi32(_mm512_and_si512(e, mg), dg), a), 8));
  return _mm512_or_si512(_mm512_and_si512(rb, mrb), _mm512_and_si512(g, mg));
}

// 16-bit pixels widened to lanes, spread by `mask`, moved toward the entry
// by its alpha in 5 bits, folded back.
inline __m512i blend16(__m512i e, __m512i d16, __m512i mask) {
  const __m512i d = _mm512_and_si512(_mm512_or_si512(d16, _mm512_slli_epi32(d16, 16)), mask);
  const __m512i a = _mm512_and_si512(_mm512_srli_epi32(e, 5), _mm512_set1_epi32(0x1F));
  const __m512i r = _mm512_and_si512(
      _mm512_add_epi32(d, _mm512_srli_epi32(_mm512_mullo_epi32(a, _mm512_sub_epi32(_mm512_and_si512(e, mask), d)), 5)),
      mask);
  return _mm512_or_si512(r, _mm512_srli_epi32(r, 16));
}

template <int Bpp>
inline void blend_run(uint8_t *d, const uint8_t *s, uint32_t n, __m512i mask) {
  for (; n >= 16; n -= 16, d += 16 * Bpp, s += 64) {
    const __m512i e = _mm512_loadu_si512(s);
    if (Bpp == 4) {
      _mm512_storeu_si512(d, blend888(e, _mm512_loadu_si512(d)));
    } else {
      const __m512i dp = _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(d)));
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(d), _mm512_cvtepi32_epi16(blend16(e, dp, mask)));
    }
  }
  // The rest one pixel at a time: a masked store would keep the loads of
  // the next runs, which overlap its block, waiting until it is written.
  const uint32_t m = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(mask)));
  for (; n; --n, d += Bpp, s += 4) {
    uint32_t e;
    std::memcpy(&e, s, 4);
    if (Bpp == 4) {
      uint32_t dp;
      std::memcpy(&dp, d, 4);
      dp = zyn_blend_888(e, dp, e >> 24);
      std::memcpy(d, &dp, 4);
    } else {
      uint16_t dp;
      std::memcpy(&dp, d, 2);
      const uint32_t d2 = (dp * 0x10001u) & m, a = (e >> 5) & 0x1F;
      const uint32_t r = (d2 + ((a * ((e & m) - d2)) >> 5)) & m;
      const uint16_t out = static_cast<uint16_t>(r | (r >> 16));
      std::memcpy(d, &out, 2);
    }
  }
}

template <typename Count, int Bpp>
bool row(const uint8_t *&p, const uint8_t *stream, uint8_t *dst, int width, uint32_t mask32) {
  const uint8_t *q = p;
  uint32_t skip = count<Count>(q), run = count<Count>(q);
  if (skip == 0 && run == 0) return false;
  int ofs = 0;
  for (;;) {
    ofs += static_cast<int>(skip);
    copy_run<Bpp>(dst + static_cast<ptrdiff_t>(ofs) * Bpp, q, run);
    q += static_cast<size_t>(run) * Bpp;
    ofs += static_cast<int>(run);
    if (ofs >= width) break;
    skip = count<Count>(q), run = count<Count>(q);
  }
  q += (4 - (static_cast<size_t>(q - stream) & 3)) & 3;
  const __m512i mask = _mm512_set1_epi32(static_cast<int>(mask32));
  ofs = 0;
  do {
    skip = count<uint16_t>(q), run = count<uint16_t>(q);
    ofs += static_cast<int>(skip);
    blend_run<Bpp>(dst + static_cast<ptrdiff_t>(ofs) * Bpp, q, run, mask);
    q += 4 * static_cast<size_t>(run);
    ofs += static_cast<int>(run);
  } while (ofs < width);
  p = q;
  return true;
}

}  // namespace

bool zyn_avx512_rle_alpha_row32(const uint8_t *&p, const uint8_t *stream, uint8_t *dst, int width) {
  return row<uint16_t, 4>(p, stream, dst, width, 0);
}
bool zyn_avx512_rle_alpha_row16(const uint8_t *&p, const uint8_t *stream, uint8_t *dst, int width, uint32_t mask) {
  return row<uint8_t, 2>(p, stream, dst, width, mask);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

bool zyn_avx512_rle_available() {
  __builtin_cpu_init();  // this may run before the run time's own start-up
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl");
}

#else

bool zyn_avx512_rle_available() { return false; }
bool zyn_avx512_rle_alpha_row32(const uint8_t *&p, const uint8_t *stream, uint8_t *row, int width) {
  return zyn_scalar_rle_alpha_row32(p, stream, row, width);
}
bool zyn_avx512_rle_alpha_row16(const uint8_t *&p, const uint8_t *stream, uint8_t *row, int width, uint32_t mask) {
  return zyn_scalar_rle_alpha_row16(p, stream, row, width, mask);
}

#endif
