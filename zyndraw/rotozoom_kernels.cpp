// Inner loops of rotation, zoom and shrinking, all in 16.16 fixed point.
#include "zyndraw/rotozoom_kernels.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
// Gates the SSE2 blend. Without it smooth_pixels sends every pixel through lerp4, which yields the
// same bytes.
#define ZYNDRAW_HAVE_SSE2 1
#endif

namespace zyndraw {

namespace {

// Neither this nor row_of checks bounds, so callers must clamp or test coordinates first. The
// products are widened to intptr_t so that large surfaces do not overflow int.
inline const uint8_t *at(const ZYN_Surface *s, int x, int y, int bpp) {
  return static_cast<const uint8_t *>(s->pixels) + static_cast<intptr_t>(y) * s->pitch +
         static_cast<intptr_t>(x) * bpp;
}
inline uint8_t *row_of(ZYN_Surface *s, int y) {
  return static_cast<uint8_t *>(s->pixels) + static_cast<intptr_t>(y) * s->pitch;
}

// Bilinear blend of four 32-bit pixels, each byte alike:
// t1 = (((c01 - c00) * ex) >> 16) + c00, t2 likewise below, then along y.
inline uint32_t lerp4(const uint8_t *c00, const uint8_t *c01, const uint8_t *c10,
                      const uint8_t *c11, int ex, int ey) {
  uint32_t out = 0;
  for (int b = 0; b < 4; ++b) {
    // The shift rounds down for falling gradients too. With ex = 0x8000, 10 to 20 gives 5 + 10 =
    // 15 and 20 to 10 gives -5 + 20 = 15. From 1 to 0 with ex = 1 the product -1 shifts to -1,
    // giving 0. The vector blends must keep this rounding to match.
    int t1 = ((((c01[b] - c00[b]) * ex) >> 16) + c00[b]) & 0xFF;
    int t2 = ((((c11[b] - c10[b]) * ex) >> 16) + c10[b]) & 0xFF;
    int v = (((t2 - t1) * ey) >> 16) + t1;
    out |= static_cast<uint32_t>(v & 0xFF) << (8 * b);
  }
  return out;
}

#if ZYNDRAW_HAVE_SSE2
// floor(d * e / 65536) for signed 16-bit d and unsigned 16-bit e: the signed
// high product plus d where e has its top bit set.
inline __m128i mulhi_su(__m128i d, __m128i e) {
  // The signed multiply reads an e of 0x8000 or more as e - 65536, which leaves the high half too
  // small by exactly d. For d = 10, e = 0x8000 it gives -5, and adding d back gives 5.
  __m128i top = _mm_srai_epi16(e, 15);
  return _mm_add_epi16(_mm_mulhi_epi16(d, e), _mm_and_si128(d, top));
}

// The same blend with SSE2 for a pixel whose right and lower neighbours lie
// in the source: row0 points at c00 (c01 follows), row1 at c10.
inline uint32_t lerp4_sse2(const uint8_t *row0, const uint8_t *row1, int ex, int ey) {
  const __m128i z = _mm_setzero_si128(), m = _mm_set1_epi16(0xFF);
  // Eight bytes are read from each row, a pixel and its right neighbour, so the caller must have
  // checked dx < sw and dy < sh.
  __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(row0)), z);
  __m128i b = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(row1)), z);
  __m128i left = _mm_unpacklo_epi64(a, b);   // c00, c10
  __m128i right = _mm_unpackhi_epi64(a, b);  // c01, c11
  // ex can reach 65535, so the cast to short may turn it negative. Only the bit pattern matters,
  // since mulhi_su treats it as unsigned.
  __m128i t = _mm_add_epi16(mulhi_su(_mm_sub_epi16(right, left), _mm_set1_epi16(static_cast<short>(ex))), left);
  t = _mm_and_si128(t, m);                   // t1 (low), t2 (high)
  __m128i t2 = _mm_srli_si128(t, 8);
  // Only the low four words hold the blend along y. The upper half is leftover and is dropped when
  // the low 32 bits are taken below.
  __m128i v = _mm_add_epi16(mulhi_su(_mm_sub_epi16(t2, t), _mm_set1_epi16(static_cast<short>(ey))), t);
  v = _mm_and_si128(v, m);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(v, z)));
}
#endif

// One smooth sample at integer position (dx, dy) with fractions (ex, ey);
// neighbours outside the source are replaced by edge pixels.
inline uint32_t smooth_sample(const ZYN_Surface *src, int dx, int dy, int ex, int ey, int sw,
                              int sh) {
  // The order of the tests matters. The four corners come before the edges, so the edge branches
  // may read dy + 1 or dx + 1 without leaving the source. The caller must already have limited dx
  // to -1..sw and dy to -1..sh.
  const uint8_t *c00, *c01, *c10, *c11;
  if (dx >= 0 && dy >= 0 && dx < sw && dy < sh) {
    c00 = at(src, dx, dy, 4);
    c01 = c00 + 4;
    c10 = c00 + src->pitch;
    c11 = c10 + 4;
  } else if (dx == sw && dy == sh) {
    c00 = c01 = c10 = c11 = at(src, sw, sh, 4);
  } else if (dx == -1 && dy == -1) {
    c00 = c01 = c10 = c11 = at(src, 0, 0, 4);
  } else if (dx == -1 && dy == sh) {
    c00 = c01 = c10 = c11 = at(src, 0, sh, 4);
  } else if (dx == sw && dy == -1) {
    c00 = c01 = c10 = c11 = at(src, sw, 0, 4);
  } else if (dx == -1) {
    c00 = c01 = c10 = at(src, 0, dy, 4);
    c11 = at(src, 0, dy + 1, 4);
  } else if (dy == -1) {
    c00 = c01 = c10 = at(src, dx, 0, 4);
    c11 = at(src, dx + 1, 0, 4);
  } else if (dx == sw) {
    c00 = c01 = at(src, sw, dy, 4);
    c10 = c11 = at(src, sw, dy + 1, 4);
  } else {  // dy == sh
    // Here dx is at least 0 and below sw, since every other case was taken above, so dx + 1 is a
    // real column.
    c00 = at(src, dx, sh, 4);
    c01 = c10 = c11 = at(src, dx + 1, sh, 4);
  }
  return lerp4(c00, c01, c10, c11, ex, ey);
}

inline RowStart row_start(const ZYN_Surface *src, const ZYN_Surface *dst, const Rotation &r, int y) {
  return rotation_row_start(src, dst, r, y);
}

// Pixels x0..x1-1 of one smooth row; `fast` takes the vector blend where all
// four neighbours lie in the source.
void smooth_pixels(const ZYN_Surface *src, uint32_t *out, const Rotation &r, RowStart p, int x0, int x1,
                   bool fast) {
  const int sw = src->w - 1, sh = src->h - 1;
  const int64_t mx = static_cast<int64_t>(sw) << 16, my = static_cast<int64_t>(sh) << 16;
  // p is a private copy, moved straight to x0. The steps are exact integers, so a row drawn in
  // several pieces gets the same positions as one drawn in a single pass.
  p.sdx += r.icos * x0;
  p.sdy += r.isin * x0;
  for (int x = x0; x < x1; ++x, p.sdx += r.icos, p.sdy += r.isin) {
    // Mirroring reflects the continuous position, fractions included.
    int64_t fx = r.flipx ? mx - p.sdx : p.sdx, fy = r.flipy ? my - p.sdy : p.sdy;
    // The shift rounds towards minus infinity, so a position of -0.5 (-32768) becomes dx = -1 with
    // ex = 32768, and the fraction is never negative.
    int64_t dx = fx >> 16, dy = fy >> 16;
    // Positions up to one pixel outside still blend from edge pixels. Anything further out leaves
    // the destination pixel as it was.
    if (dx < -1 || dx > sw || dy < -1 || dy > sh) continue;
    int ex = static_cast<int>(fx & 0xFFFF), ey = static_cast<int>(fy & 0xFFFF);
#if ZYNDRAW_HAVE_SSE2
    // Strict comparisons, because the blend also reads the pixel to the right and the row below.
    if (fast && dx >= 0 && dy >= 0 && dx < sw && dy < sh) {
      const uint8_t *c = at(src, static_cast<int>(dx), static_cast<int>(dy), 4);
      out[x] = lerp4_sse2(c, c + src->pitch, ex, ey);
      continue;
    }
#else
    (void)fast;
#endif
    out[x] = smooth_sample(src, static_cast<int>(dx), static_cast<int>(dy), ex, ey, sw, sh);
  }
}

void rotate32_smooth(const ZYN_Surface *src, ZYN_Surface *dst, const Rotation &r, bool fast) {
  // The AVX2 version refuses before it writes anything, so on false the loop below can draw the
  // whole image. With fast unset both vector paths are bypassed, which gives the scalar reference.
  if (fast && rotate32_smooth_avx2(src, dst, r)) return;
  for (int y = 0; y < dst->h; ++y)
    smooth_pixels(src, reinterpret_cast<uint32_t *>(row_of(dst, y)), r, row_start(src, dst, r, y), 0, dst->w, fast);
}

}  // namespace

// Used by the AVX2 rows for the pixels around their vector run and for the up to three left over
// at its end. x1 is exclusive, and an empty range draws nothing.
void rotate32_smooth_pixels(const ZYN_Surface *src, uint32_t *out, const Rotation &r, const RowStart &p, int x0,
                            int x1) {
  smooth_pixels(src, out, r, p, x0, x1, true);
}

void rotate32(const ZYN_Surface *src, ZYN_Surface *dst, const Rotation &r, bool smooth) {
  if (src->w <= 0 || src->h <= 0) return;
  if (smooth) {
    rotate32_smooth(src, dst, r, true);
    return;
  }
  // A false return means nothing was drawn, so the reference loop starts from an untouched
  // destination.
  if (!rotate32_plain_avx2(src, dst, r)) rotate32_plain_reference(src, dst, r);
}

void rotate32_plain_reference(const ZYN_Surface *src, ZYN_Surface *dst, const Rotation &r) {
  if (src->w <= 0 || src->h <= 0) return;
  const int sw = src->w - 1, sh = src->h - 1;
  for (int y = 0; y < dst->h; ++y) {
    RowStart p = row_start(src, dst, r, y);
    uint32_t *out = reinterpret_cast<uint32_t *>(row_of(dst, y));
    for (int x = 0; x < dst->w; ++x, p.sdx += r.icos, p.sdy += r.isin) {
      int64_t dx = p.sdx >> 16, dy = p.sdy >> 16;
      // Here the whole pixel index is mirrored, not the continuous position as in smooth_pixels.
      // Since sw - dx maps 0..sw onto itself, the range test below accepts the same pixels with or
      // without a flip.
      if (r.flipx) dx = sw - dx;
      if (r.flipy) dy = sh - dy;
      if (dx < 0 || dy < 0 || dx > sw || dy > sh) continue;
      std::memcpy(&out[x], at(src, static_cast<int>(dx), static_cast<int>(dy), 4), 4);
    }
  }
}

void rotate32_smooth_reference(const ZYN_Surface *src, ZYN_Surface *dst, const Rotation &r) {
  if (src->w <= 0 || src->h <= 0) return;
  rotate32_smooth(src, dst, r, false);
}

void rotate8(const ZYN_Surface *src, ZYN_Surface *dst, const Rotation &r) {
  // Unlike the 32-bit versions, which leave uncovered pixels alone, this first fills everything,
  // row padding included, with the low byte of the colour key. It comes before the empty-source
  // return, so an empty source still gives a filled result.
  if (dst->pixels)
    std::memset(dst->pixels, static_cast<int>(src->format->color_key & 0xFF),
                static_cast<size_t>(dst->pitch) * static_cast<size_t>(dst->h));
  if (src->w <= 0 || src->h <= 0) return;
  const int sw = src->w - 1, sh = src->h - 1;
  for (int y = 0; y < dst->h; ++y) {
    RowStart p = row_start(src, dst, r, y);
    uint8_t *out = row_of(dst, y);
    for (int x = 0; x < dst->w; ++x, p.sdx += r.icos, p.sdy += r.isin) {
      int64_t dx = p.sdx >> 16, dy = p.sdy >> 16;
      if (r.flipx) dx = sw - dx;
      if (r.flipy) dy = sh - dy;
      if (dx < 0 || dy < 0 || dx > sw || dy > sh) continue;
      out[x] = *at(src, static_cast<int>(dx), static_cast<int>(dy), 1);
    }
  }
}

// pos[k] is the whole part of k * step / 65536 and frac[k] the rest. Only the fraction is carried
// in entry, so it stays small over long rows. A step of 0x18000 (1.5) gives positions 0, 1, 3, 4
// with fractions 0, 0x8000, 0, 0x8000. frac may be null.
void zoom_positions(int64_t step, int count, int *pos, int *frac) {
  int64_t entry = 0;
  int p = 0;
  for (int k = 0; k < count; ++k) {
    pos[k] = p;
    if (frac) frac[k] = static_cast<int>(entry & 0xFFFF);
    entry = (entry & 0xFFFF) + step;
    p += static_cast<int>(entry >> 16);
  }
}

namespace {

// Column and row maps of one zoom: source position and 16-bit fraction.
struct Tables {
  // col and row each own one block, and the fraction pointers point into its second half. They
  // must not be freed separately, and copying is disabled because it would free the blocks twice.
  int *col = nullptr, *colfrac = nullptr, *row = nullptr, *rowfrac = nullptr;
  Tables() = default;
  Tables(const Tables &) = delete;
  Tables &operator=(const Tables &) = delete;
  ~Tables() {
    std::free(col);
    std::free(row);
  }
};

// Builds the maps; false when memory runs out.
bool build_tables(Tables &t, const ZYN_Surface *src, const ZYN_Surface *dst, bool smooth) {
  int64_t sx, sy;
  if (smooth) {
    // Smooth zoom spans src - 1 intervals so that a right neighbour remains: 4 pixels to 6 gives
    // step 32768 and columns 0, 0, 1, 1, 2, 2. The plain step of 43690 gives 0, 0, 1, 1, 2, 3. The
    // destination size must not be zero, which the callers check.
    sx = static_cast<int64_t>(65536.0 * (src->w - 1) / dst->w);
    sy = static_cast<int64_t>(65536.0 * (src->h - 1) / dst->h);
  } else {
    sx = static_cast<int64_t>(65536.0 * src->w / dst->w);
    sy = static_cast<int64_t>(65536.0 * src->h / dst->h);
  }
  t.col = static_cast<int *>(std::malloc(sizeof(int) * static_cast<size_t>(dst->w) * 2));
  t.row = static_cast<int *>(std::malloc(sizeof(int) * static_cast<size_t>(dst->h) * 2));
  // If only one allocation succeeded, the destructor of the caller's Tables frees it.
  if (!t.col || !t.row) return false;
  t.colfrac = t.col + dst->w;
  t.rowfrac = t.row + dst->h;
  zoom_positions(sx, dst->w, t.col, t.colfrac);
  zoom_positions(sy, dst->h, t.row, t.rowfrac);
  // The walk never passes the last pixel; clamp anyway against rounding.
  for (int k = 0; k < dst->w; ++k) t.col[k] = t.col[k] < 0 ? 0 : t.col[k] > src->w - 1 ? src->w - 1 : t.col[k];
  for (int k = 0; k < dst->h; ++k) t.row[k] = t.row[k] < 0 ? 0 : t.row[k] > src->h - 1 ? src->h - 1 : t.row[k];
  return true;
}

void mirror_rows_columns(ZYN_Surface *dst, int bpp, bool flipx, bool flipy) {
  if (flipx) {
    for (int y = 0; y < dst->h; ++y) {
      uint8_t *r = row_of(dst, y);
      for (int a = 0, b = dst->w - 1; a < b; ++a, --b) {
        // The swap buffer holds one pixel, so bpp must not exceed 4. A middle column or row is its
        // own mirror image and stays in place.
        uint8_t tmp[4];
        std::memcpy(tmp, r + a * bpp, bpp);
        std::memcpy(r + a * bpp, r + b * bpp, bpp);
        std::memcpy(r + b * bpp, tmp, bpp);
      }
    }
  }
  if (flipy) {
    for (int a = 0, b = dst->h - 1; a < b; ++a, --b) {
      uint8_t *ra = row_of(dst, a), *rb = row_of(dst, b);
      for (int i = 0; i < dst->pitch; ++i) {
        uint8_t tmp = ra[i];
        ra[i] = rb[i];
        rb[i] = tmp;
      }
    }
  }
}

}  // namespace

bool zoom32(const ZYN_Surface *src, ZYN_Surface *dst, bool flipx, bool flipy, bool smooth) {
  // An empty source or destination counts as success with nothing drawn; false is returned only
  // when the tables cannot be allocated.
  if (src->w <= 0 || src->h <= 0 || dst->w <= 0 || dst->h <= 0) return true;
  Tables t;
  if (!build_tables(t, src, dst, smooth)) return false;
  const int sw = src->w - 1, sh = src->h - 1;
  if (!smooth) {
    for (int y = 0; y < dst->h; ++y) {
      // The plain zoom flips by mirroring the table lookup, so it needs no second pass over the
      // result.
      int sy = flipy ? sh - t.row[y] : t.row[y];
      const uint8_t *in = at(src, 0, sy, 4);
      uint32_t *out = reinterpret_cast<uint32_t *>(row_of(dst, y));
      for (int x = 0; x < dst->w; ++x) {
        int sx = flipx ? sw - t.col[x] : t.col[x];
        std::memcpy(&out[x], in + sx * 4, 4);
      }
    }
    return true;
  }
  for (int y = 0; y < dst->h; ++y) {
    // On the last row the lower neighbour is the row itself, so the blend along y changes nothing
    // there. x1 does the same for the last column.
    int y0 = t.row[y], y1 = y0 < sh ? y0 + 1 : sh;
    const uint8_t *r0 = at(src, 0, y0, 4), *r1 = at(src, 0, y1, 4);
    int ey = t.rowfrac[y];
    uint32_t *out = reinterpret_cast<uint32_t *>(row_of(dst, y));
    for (int x = 0; x < dst->w; ++x) {
      int x0 = t.col[x], x1 = x0 < sw ? x0 + 1 : sw;
      out[x] = lerp4(r0 + x0 * 4, r0 + x1 * 4, r1 + x0 * 4, r1 + x1 * 4, t.colfrac[x], ey);
    }
  }
  // The smooth walk always runs forwards; mirror its result.
  mirror_rows_columns(dst, 4, flipx, flipy);
  return true;
}

bool zoom8(const ZYN_Surface *src, ZYN_Surface *dst, bool flipx, bool flipy) {
  if (src->w <= 0 || src->h <= 0 || dst->w <= 0 || dst->h <= 0) return true;
  Tables t;
  if (!build_tables(t, src, dst, false)) return false;
  const int sw = src->w - 1, sh = src->h - 1;
  for (int y = 0; y < dst->h; ++y) {
    const uint8_t *in = at(src, 0, flipy ? sh - t.row[y] : t.row[y], 1);
    uint8_t *out = row_of(dst, y);
    for (int x = 0; x < dst->w; ++x) out[x] = in[flipx ? sw - t.col[x] : t.col[x]];
  }
  return true;
}

// Each result pixel is the average of its own fx by fy block, taken per byte. Both factors must be
// positive, or n is zero, and the source must cover dst->w * fx by dst->h * fy pixels, as nothing
// is clamped. Source columns and rows beyond that are ignored.
void shrink32(const ZYN_Surface *src, ZYN_Surface *dst, int fx, int fy) {
  const uint64_t n = static_cast<uint64_t>(fx) * static_cast<uint64_t>(fy);
  for (int y = 0; y < dst->h; ++y) {
    uint8_t *out = row_of(dst, y);
    for (int x = 0; x < dst->w; ++x) {
      uint64_t sum[4] = {0, 0, 0, 0};
      for (int j = 0; j < fy; ++j) {
        const uint8_t *in = at(src, x * fx, y * fy + j, 4);
        for (int i = 0; i < fx; ++i, in += 4)
          for (int b = 0; b < 4; ++b) sum[b] += in[b];
      }
      // The division rounds down: a 2 by 2 block of 10, 20, 30 and 41 sums to 101 and gives 25.
      for (int b = 0; b < 4; ++b) out[x * 4 + b] = static_cast<uint8_t>(sum[b] / n);
    }
  }
}

// Works as shrink32 does, with the same demands on the factors and source size, but on single
// bytes.
void shrink8(const ZYN_Surface *src, ZYN_Surface *dst, int fx, int fy) {
  const uint64_t n = static_cast<uint64_t>(fx) * static_cast<uint64_t>(fy);
  for (int y = 0; y < dst->h; ++y) {
    uint8_t *out = row_of(dst, y);
    for (int x = 0; x < dst->w; ++x) {
      uint64_t sum = 0;
      for (int j = 0; j < fy; ++j) {
        const uint8_t *in = at(src, x * fx, y * fy + j, 1);
        for (int i = 0; i < fx; ++i) sum += in[i];
      }
      out[x] = static_cast<uint8_t>(sum / n);
    }
  }
}

}  // namespace zyndraw
