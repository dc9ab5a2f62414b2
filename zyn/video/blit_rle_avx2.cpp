// Rows of run-length alpha streams in AVX2, for rows of many short runs.
// Decoding a run one pixel at a time costs a mispredicted loop exit per run
// when runs are a pixel or two long, so the short runs are not drawn where
// they are read: each is laid into a row-wide scratch as one fixed group of
// eight pixels with a mask of the lanes that belong to it (the lanes past
// the run land on pixels that a later run overwrites or that the mask leaves
// out). One pass over the covered span then merges scratch and destination
// eight pixels at a time. Opaque runs of eight pixels or more are copied
// straight to the destination. The blends are the scalar ones lane by lane
// (32-bit wrap-around products, logical shifts), so the bytes are the same.
#include <cstring>

#include "zyn/video/blit_kernels.h"

namespace {

// Scratch layout for a row of `width` pixels: opaque pixels (in the
// destination layout, 4-byte slots), translucent entries, then the two masks.
struct Scratch {
  uint8_t *opaque;
  uint32_t *entries;
  uint8_t *omask, *tmask;
};

inline Scratch scratch_of(uint8_t *s, int width) {
  const size_t n = static_cast<size_t>(width) + kZynRleGroup;
  Scratch r;
  r.opaque = s;
  r.entries = reinterpret_cast<uint32_t *>(s + 4 * n);
  r.omask = s + 8 * n;
  r.tmask = s + 9 * n;
  return r;
}

}  // namespace

size_t zyn_rle_scratch_bytes(int width) { return 10 * (static_cast<size_t>(width) + kZynRleGroup); }

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>

#define ZYN_AVX2 __attribute__((target("avx2")))

namespace {

template <typename T>
inline uint32_t count(const uint8_t *&p) {
  T t;
  std::memcpy(&t, p, sizeof t);
  p += sizeof t;
  return t;
}

// Lanes 0..7 set where their index is below n (0..8).
ZYN_AVX2 inline __m128i lanes_below(uint32_t n) {
  const __m128i iota = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(n)), iota);
}

ZYN_AVX2 inline __m256i blend888(__m256i e, __m256i d) {
  const __m256i a = _mm256_srli_epi32(e, 24);
  const __m256i mrb = _mm256_set1_epi32(0xFF00FF), mg = _mm256_set1_epi32(0xFF00);
  const __m256i drb = _mm256_and_si256(d, mrb), dg = _mm256_and_si256(d, mg);
  const __m256i rb = _mm256_add_epi32(
      drb, _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(_mm256_and_si256(e, mrb), drb), a), 8));
  const __m256i g = _mm256_add_epi32(
      dg, _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(_mm256_and_si256(e, mg), dg), a), 8));
  return _mm256_or_si256(_mm256_and_si256(rb, mrb), _mm256_and_si256(g, mg));
}

// 16-bit pixels in 32-bit lanes, spread by `mask`, moved toward the entry by
// its alpha in 5 bits, folded back to 16 bits (upper halves cleared).
ZYN_AVX2 inline __m256i blend16(__m256i e, __m256i d16, __m256i mask) {
  const __m256i d = _mm256_and_si256(_mm256_or_si256(d16, _mm256_slli_epi32(d16, 16)), mask);
  const __m256i a = _mm256_and_si256(_mm256_srli_epi32(e, 5), _mm256_set1_epi32(0x1F));
  const __m256i r = _mm256_and_si256(
      _mm256_add_epi32(d, _mm256_srli_epi32(_mm256_mullo_epi32(a, _mm256_sub_epi32(_mm256_and_si256(e, mask), d)), 5)),
      mask);
  return _mm256_and_si256(_mm256_or_si256(r, _mm256_srli_epi32(r, 16)), _mm256_set1_epi32(0xFFFF));
}

inline uint16_t blend16_one(uint32_t e, uint16_t dp, uint32_t m) {
  const uint32_t d2 = (dp * 0x10001u) & m, a = (e >> 5) & 0x1F;
  const uint32_t r = (d2 + ((a * ((e & m) - d2)) >> 5)) & m;
  return static_cast<uint16_t>(r | (r >> 16));
}

// A row whose opaque part has no more than one pair per this many pixels
// blends its translucent runs straight onto the row.
constexpr int kLongRowRatio = 16;

// Translucent entries blended onto n pixels: eight a vector, the rest one
// at a time.
template <int Bpp>
ZYN_AVX2 inline void blend_run(uint8_t *d, const uint8_t *s, uint32_t n, __m256i mask) {
  for (; n >= 8; n -= 8, d += 8 * Bpp, s += 32) {
    const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s));
    if (Bpp == 4) {
      __m256i *dp = reinterpret_cast<__m256i *>(d);
      _mm256_storeu_si256(dp, blend888(e, _mm256_loadu_si256(dp)));
    } else {
      __m128i *dp = reinterpret_cast<__m128i *>(d);
      const __m256i b32 = blend16(e, _mm256_cvtepu16_epi32(_mm_loadu_si128(dp)), mask);
      _mm_storeu_si128(dp, _mm_packus_epi32(_mm256_castsi256_si128(b32), _mm256_extracti128_si256(b32, 1)));
    }
  }
  const uint32_t m = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(mask)));
  for (; n; --n, d += Bpp, s += 4) {
    uint32_t e;
    std::memcpy(&e, s, 4);
    if (Bpp == 4) {
      uint32_t v;
      std::memcpy(&v, d, 4);
      v = zyn_blend_888(e, v, e >> 24);
      std::memcpy(d, &v, 4);
    } else {
      uint16_t v;
      std::memcpy(&v, d, 2);
      v = blend16_one(e, v, m);
      std::memcpy(d, &v, 2);
    }
  }
}

template <int Bpp>
ZYN_AVX2 inline void copy_long(uint8_t *d, const uint8_t *s, uint32_t n) {
  // n >= 8: whole groups, then the last group ending at the run's end.
  constexpr uint32_t per = 32 / Bpp;
  if (Bpp == 4) {
    uint32_t i = 0;
    for (; i + per <= n; i += per)
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + 4 * i),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + 4 * i)));
    if (i < n)
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + 4 * (n - per)),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + 4 * (n - per))));
  } else {
    uint32_t i = 0;
    for (; i + per <= n; i += per)
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + 2 * i),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + 2 * i)));
    for (; i + 8 <= n; i += 8)
      _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 2 * i),
                       _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 2 * i)));
    if (i < n)
      _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 2 * (n - 8)),
                       _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 2 * (n - 8))));
  }
}

template <typename Count, int Bpp>
ZYN_AVX2 bool row(const uint8_t *&p, const uint8_t *stream, uint8_t *dst, int width, uint32_t mask32,
                  uint8_t *scratch) {
  const uint8_t *q = p;
  uint32_t skip = count<Count>(q), run = count<Count>(q);
  if (skip == 0 && run == 0) return false;
  const Scratch sc = scratch_of(scratch, width);
  int lo = width, hi = 0;  // the span of pixels given a mask
  int ofs = 0, pairs = 0;
  // Opaque runs.
  for (;;) {
    ++pairs;
    ofs += static_cast<int>(skip);
    if (run >= 8) {
      copy_long<Bpp>(dst + static_cast<ptrdiff_t>(ofs) * Bpp, q, run);
    } else {
      if (Bpp == 4)
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(sc.opaque + 4 * ofs),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q)));
      else
        _mm_storeu_si128(reinterpret_cast<__m128i *>(sc.opaque + 2 * ofs),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(q)));
      _mm_storel_epi64(reinterpret_cast<__m128i *>(sc.omask + ofs), lanes_below(run));
      if (run) {
        lo = ofs < lo ? ofs : lo;
        hi = ofs + static_cast<int>(run);
      }
    }
    q += static_cast<size_t>(run) * Bpp;
    ofs += static_cast<int>(run);
    _mm_prefetch(reinterpret_cast<const char *>(q) + 512, _MM_HINT_T0);
    if (ofs >= width) break;
    skip = count<Count>(q), run = count<Count>(q);
  }
  q += (4 - (static_cast<size_t>(q - stream) & 3)) & 3;
  ofs = 0;
  if (pairs * kLongRowRatio <= width) {
    // Few, long opaque runs: the translucent runs are likely few as well and
    // are blended where they are read.
    const __m256i mask = _mm256_set1_epi32(static_cast<int>(mask32));
    do {
      skip = count<uint16_t>(q), run = count<uint16_t>(q);
      ofs += static_cast<int>(skip);
      blend_run<Bpp>(dst + static_cast<ptrdiff_t>(ofs) * Bpp, q, run, mask);
      q += 4 * static_cast<size_t>(run);
      ofs += static_cast<int>(run);
    } while (ofs < width);
  } else {
  // Translucent runs, all into the scratch, eight entries a group.
  do {
    skip = count<uint16_t>(q), run = count<uint16_t>(q);
    ofs += static_cast<int>(skip);
    uint32_t i = 0;
    do {
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(sc.entries + ofs + i),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + 4 * i)));
      const uint32_t left = run - i;
      _mm_storel_epi64(reinterpret_cast<__m128i *>(sc.tmask + ofs + i), lanes_below(left < 8 ? left : 8));
      i += 8;
    } while (i < run);
    if (run) {
      lo = ofs < lo ? ofs : lo;
      hi = ofs + static_cast<int>(run) > hi ? ofs + static_cast<int>(run) : hi;
    }
    q += 4 * static_cast<size_t>(run);
    ofs += static_cast<int>(run);
    _mm_prefetch(reinterpret_cast<const char *>(q) + 512, _MM_HINT_T0);
  } while (ofs < width);
  }
  p = q;
  if (lo >= hi) return true;
  // Merge the span: opaque lanes take the scratch pixel, translucent lanes
  // the blend, the rest keep the destination.
  int x = lo;
  if (Bpp == 4) {
    for (; x < hi && x + 8 <= width; x += 8) {
      uint64_t om, tm;
      std::memcpy(&om, sc.omask + x, 8);
      std::memcpy(&tm, sc.tmask + x, 8);
      if ((om | tm) == 0) continue;
      __m256i *dp = reinterpret_cast<__m256i *>(dst + 4 * static_cast<ptrdiff_t>(x));
      const __m256i d = _mm256_loadu_si256(dp);
      const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sc.entries + x));
      const __m256i o = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sc.opaque + 4 * x));
      const __m256i om32 = _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(sc.omask + x)));
      const __m256i tm32 = _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(sc.tmask + x)));
      __m256i r = _mm256_blendv_epi8(d, blend888(e, d), tm32);
      r = _mm256_blendv_epi8(r, o, om32);
      _mm256_storeu_si256(dp, r);
    }
  } else {
    const __m256i mask = _mm256_set1_epi32(static_cast<int>(mask32));
    for (; x < hi && x + 8 <= width; x += 8) {
      uint64_t om, tm;
      std::memcpy(&om, sc.omask + x, 8);
      std::memcpy(&tm, sc.tmask + x, 8);
      if ((om | tm) == 0) continue;
      __m128i *dp = reinterpret_cast<__m128i *>(dst + 2 * static_cast<ptrdiff_t>(x));
      const __m128i d = _mm_loadu_si128(dp);
      const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sc.entries + x));
      const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sc.opaque + 2 * x));
      const __m256i b32 = blend16(e, _mm256_cvtepu16_epi32(d), mask);
      const __m128i b = _mm_packus_epi32(_mm256_castsi256_si128(b32), _mm256_extracti128_si256(b32, 1));
      const __m128i om16 = _mm_cvtepi8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(sc.omask + x)));
      const __m128i tm16 = _mm_cvtepi8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(sc.tmask + x)));
      __m128i r = _mm_blendv_epi8(d, b, tm16);
      r = _mm_blendv_epi8(r, o, om16);
      _mm_storeu_si128(dp, r);
    }
  }
  for (; x < hi; ++x) {
    uint8_t *d = dst + static_cast<ptrdiff_t>(x) * Bpp;
    if (sc.omask[x]) {
      std::memcpy(d, sc.opaque + Bpp * x, Bpp);
    } else if (sc.tmask[x]) {
      const uint32_t e = sc.entries[x];
      if (Bpp == 4) {
        uint32_t v;
        std::memcpy(&v, d, 4);
        v = zyn_blend_888(e, v, e >> 24);
        std::memcpy(d, &v, 4);
      } else {
        uint16_t v;
        std::memcpy(&v, d, 2);
        v = blend16_one(e, v, mask32);
        std::memcpy(d, &v, 2);
      }
    }
  }
  // Leave the masks clear for the next row.
  std::memset(sc.omask + lo, 0, static_cast<size_t>(hi - lo));
  std::memset(sc.tmask + lo, 0, static_cast<size_t>(hi - lo));
  return true;
}

}  // namespace

bool zyn_avx2_rle_alpha_row32(const uint8_t *&p, const uint8_t *stream, uint8_t *dst, int width, uint8_t *scratch) {
  return row<uint16_t, 4>(p, stream, dst, width, 0, scratch);
}
bool zyn_avx2_rle_alpha_row16(const uint8_t *&p, const uint8_t *stream, uint8_t *dst, int width, uint32_t mask,
                              uint8_t *scratch) {
  return row<uint8_t, 2>(p, stream, dst, width, mask, scratch);
}

#else

bool zyn_avx2_rle_alpha_row32(const uint8_t *&p, const uint8_t *stream, uint8_t *dst, int width, uint8_t *) {
  return zyn_scalar_rle_alpha_row32(p, stream, dst, width);
}
bool zyn_avx2_rle_alpha_row16(const uint8_t *&p, const uint8_t *stream, uint8_t *dst, int width, uint32_t mask,
                              uint8_t *) {
  return zyn_scalar_rle_alpha_row16(p, stream, dst, width, mask);
}

#endif
