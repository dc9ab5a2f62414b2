// AVX2 rotation rows. Along one result row the source position moves by a
// constant step, so the result pixels whose sample lies inside the source
// form one run; the run is found from the two linear conditions (an estimate
// in double, then corrected against the exact test), and inside it the
// source addresses of eight pixels (plain) or four (smooth, then blended in
// vectors) are computed at a time, with no test per pixel. Pixels outside
// the run are those the reference loop skips or samples at the edges; they
// are left to it.
#include "zyndraw/rotozoom_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
#include <immintrin.h>
#define ZYNDRAW_ROT_AVX2 __attribute__((target("avx2")))

namespace zyndraw {

namespace {

// The first and last x in [0, w) where lo <= (a + b * x) >> 16 <= hi for both
// positions, or an empty range (first > last). `inside` is the exact test.
template <typename Inside>
void run_of(int64_t ax, int64_t bx, int64_t ay, int64_t by, int64_t lox, int64_t hix, int64_t loy,
            int64_t hiy, int w, Inside inside, int *first, int *last) {
  double lo = 0, hi = w - 1;
  auto clamp_to = [&](int64_t a, int64_t b, int64_t l, int64_t h) {
    // l * 65536 <= a + b x <= h * 65536 + 65535
    const double p = static_cast<double>(l) * 65536.0 - static_cast<double>(a);
    const double q = static_cast<double>(h) * 65536.0 + 65535.0 - static_cast<double>(a);
    if (b == 0) {
      if (p > 0 || q < 0) hi = -1;
      return;
    }
    double t1 = p / static_cast<double>(b), t2 = q / static_cast<double>(b);
    if (t1 > t2) std::swap(t1, t2);
    lo = std::max(lo, std::ceil(t1));
    hi = std::min(hi, std::floor(t2));
  };
  clamp_to(ax, bx, lox, hix);
  clamp_to(ay, by, loy, hiy);
  int f = 0, l = -1;
  if (lo <= hi) {
    f = static_cast<int>(lo), l = static_cast<int>(hi);
    while (f <= l && !inside(f)) ++f;
    while (l >= f && !inside(l)) --l;
    if (f <= l) {
      while (f > 0 && inside(f - 1)) --f;
      while (l < w - 1 && inside(l + 1)) ++l;
    }
  }
  if (f > l) {
    // The estimate missed: find the run the slow way.
    f = 0;
    while (f < w && !inside(f)) ++f;
    l = f - 1;
    while (l + 1 < w && inside(l + 1)) ++l;
  }
  *first = f;
  *last = l;
}

}  // namespace

bool rotate32_plain_avx2(const ZYN_Surface *src, ZYN_Surface *dst, const Rotation &r) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2")) return false;
  // Offsets and positions in 32-bit lanes.
  if (static_cast<int64_t>(src->h) * src->pitch >= (int64_t{1} << 31) || src->w >= 32768 || src->h >= 32768 ||
      std::llabs(r.icos) >= (int64_t{1} << 27) || std::llabs(r.isin) >= (int64_t{1} << 27))
    return false;
  const int sw = src->w - 1, sh = src->h - 1;
  const int w = dst->w;
  for (int y = 0; y < dst->h; ++y) {
    const RowStart p = rotation_row_start(src, dst, r, y);
    uint32_t *out = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(dst->pixels) + static_cast<intptr_t>(y) * dst->pitch);
    auto inside = [&](int x) {
      int64_t dx = (p.sdx + r.icos * x) >> 16, dy = (p.sdy + r.isin * x) >> 16;
      return dx >= 0 && dy >= 0 && dx <= sw && dy <= sh;  // flips keep the range
    };
    int first, last;
    run_of(p.sdx, r.icos, p.sdy, r.isin, 0, sw, 0, sh, w, inside, &first, &last);
    if (first > last) continue;
    rotate32_plain_run_avx2(src, out, r, p, first, last + 1);
  }
  return true;
}

ZYNDRAW_ROT_AVX2 void rotate32_plain_run_avx2(const ZYN_Surface *src, uint32_t *out, const Rotation &r,
                                              const RowStart &p, int x0, int x1) {
  const int sw = src->w - 1, sh = src->h - 1;
  const uint8_t *base = static_cast<const uint8_t *>(src->pixels);
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  // Positions relative to x0 stay below 2^31 inside the run.
  const int64_t sx0 = p.sdx + r.icos * x0, sy0 = p.sdy + r.isin * x0;
  __m256i sx = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(sx0)),
                                _mm256_mullo_epi32(lane, _mm256_set1_epi32(static_cast<int>(r.icos))));
  __m256i sy = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(sy0)),
                                _mm256_mullo_epi32(lane, _mm256_set1_epi32(static_cast<int>(r.isin))));
  const __m256i stepx = _mm256_set1_epi32(static_cast<int>(r.icos * 8)), stepy = _mm256_set1_epi32(static_cast<int>(r.isin * 8));
  const __m256i pitch = _mm256_set1_epi32(src->pitch), vsw = _mm256_set1_epi32(sw), vsh = _mm256_set1_epi32(sh);
  int x = x0;
  for (; x + 8 <= x1; x += 8) {
    __m256i dx = _mm256_srai_epi32(sx, 16), dy = _mm256_srai_epi32(sy, 16);
    if (r.flipx) dx = _mm256_sub_epi32(vsw, dx);
    if (r.flipy) dy = _mm256_sub_epi32(vsh, dy);
    __m256i off = _mm256_add_epi32(_mm256_mullo_epi32(dy, pitch), _mm256_slli_epi32(dx, 2));
    // Plain loads rather than a gather, which is slower on many processors.
    alignas(32) int32_t at[8];
    _mm256_store_si256(reinterpret_cast<__m256i *>(at), off);
    for (int k = 0; k < 8; ++k) std::memcpy(out + x + k, base + at[k], 4);
    sx = _mm256_add_epi32(sx, stepx);
    sy = _mm256_add_epi32(sy, stepy);
  }
  for (; x < x1; ++x) {
    int64_t dx = (p.sdx + r.icos * x) >> 16, dy = (p.sdy + r.isin * x) >> 16;
    if (r.flipx) dx = sw - dx;
    if (r.flipy) dy = sh - dy;
    std::memcpy(&out[x], base + dy * src->pitch + dx * 4, 4);
  }
}


namespace {

// floor(d * e / 65536) for signed 16-bit d and unsigned 16-bit e, as the
// SSE2 blend computes it.
ZYNDRAW_ROT_AVX2 inline __m256i mulhi_su(__m256i d, __m256i e) {
  return _mm256_add_epi16(_mm256_mulhi_epi16(d, e), _mm256_and_si256(d, _mm256_srai_epi16(e, 15)));
}

// Each pixel's 16-bit fraction in the four channel words of its half lane:
// [p0 p1 | p2 p3] from the four 32-bit positions.
ZYNDRAW_ROT_AVX2 inline __m256i fractions(__m128i pos) {
  __m256i v = _mm256_cvtepu32_epi64(_mm_and_si128(pos, _mm_set1_epi32(0xFFFF)));
  return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, 0), 0);
}

// Four smooth pixels from x on, all four neighbours of each in the source.
ZYNDRAW_ROT_AVX2 void smooth_run(const ZYN_Surface *src, uint32_t *out, int x0, int x1, int64_t fx0, int64_t fy0,
                                 int64_t stepx, int64_t stepy) {
  const uint8_t *base = static_cast<const uint8_t *>(src->pixels);
  const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
  __m128i fx = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(fx0)),
                             _mm_mullo_epi32(lane, _mm_set1_epi32(static_cast<int>(stepx))));
  __m128i fy = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(fy0)),
                             _mm_mullo_epi32(lane, _mm_set1_epi32(static_cast<int>(stepy))));
  const __m128i sx4 = _mm_set1_epi32(static_cast<int>(stepx * 4)), sy4 = _mm_set1_epi32(static_cast<int>(stepy * 4));
  const __m128i pitch = _mm_set1_epi32(src->pitch);
  const intptr_t pitch1v = src->pitch;
  const __m256i zero = _mm256_setzero_si256(), m = _mm256_set1_epi16(0xFF);
  int x = x0;
  for (; x + 4 <= x1; x += 4) {
    // Plain loads of each pixel's two neighbour pairs (a gather is slower
    // on many processors).
    alignas(16) int32_t off[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(off),
                    _mm_add_epi32(_mm_mullo_epi32(_mm_srai_epi32(fy, 16), pitch), _mm_slli_epi32(_mm_srai_epi32(fx, 16), 2)));
    long long q[8];
    for (int k = 0; k < 4; ++k) {
      std::memcpy(&q[k], base + off[k], 8);
      std::memcpy(&q[4 + k], base + off[k] + pitch1v, 8);
    }
    __m256i r0 = _mm256_setr_epi64x(q[0], q[1], q[2], q[3]);
    __m256i r1 = _mm256_setr_epi64x(q[4], q[5], q[6], q[7]);
    __m256i a0 = _mm256_unpacklo_epi8(r0, zero), a1 = _mm256_unpackhi_epi8(r0, zero);  // [p0|p2], [p1|p3]
    __m256i b0 = _mm256_unpacklo_epi8(r1, zero), b1 = _mm256_unpackhi_epi8(r1, zero);
    __m256i c00 = _mm256_unpacklo_epi64(a0, a1), c01 = _mm256_unpackhi_epi64(a0, a1);
    __m256i c10 = _mm256_unpacklo_epi64(b0, b1), c11 = _mm256_unpackhi_epi64(b0, b1);
    __m256i ex = fractions(fx), ey = fractions(fy);
    __m256i t1 = _mm256_and_si256(_mm256_add_epi16(mulhi_su(_mm256_sub_epi16(c01, c00), ex), c00), m);
    __m256i t2 = _mm256_and_si256(_mm256_add_epi16(mulhi_su(_mm256_sub_epi16(c11, c10), ex), c10), m);
    __m256i v = _mm256_and_si256(_mm256_add_epi16(mulhi_su(_mm256_sub_epi16(t2, t1), ey), t1), m);
    __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, zero), 0x08);  // p0 p1 p2 p3
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), _mm256_castsi256_si128(packed));
    fx = _mm_add_epi32(fx, sx4);
    fy = _mm_add_epi32(fy, sy4);
  }
}

}  // namespace

bool rotate32_smooth_avx2(const ZYN_Surface *src, ZYN_Surface *dst, const Rotation &r) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2")) return false;
  if (static_cast<int64_t>(src->h) * src->pitch >= (int64_t{1} << 31) || src->w >= 32768 || src->h >= 32768 ||
      std::llabs(r.icos) >= (int64_t{1} << 27) || std::llabs(r.isin) >= (int64_t{1} << 27))
    return false;
  const int sw = src->w - 1, sh = src->h - 1;
  const int64_t mx = static_cast<int64_t>(sw) << 16, my = static_cast<int64_t>(sh) << 16;
  const int w = dst->w;
  const int64_t stepx = r.flipx ? -r.icos : r.icos, stepy = r.flipy ? -r.isin : r.isin;
  for (int y = 0; y < dst->h; ++y) {
    const RowStart p = rotation_row_start(src, dst, r, y);
    uint32_t *out = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(dst->pixels) + static_cast<intptr_t>(y) * dst->pitch);
    const int64_t fx0 = r.flipx ? mx - p.sdx : p.sdx, fy0 = r.flipy ? my - p.sdy : p.sdy;
    auto inside = [&](int x) {
      int64_t dx = (fx0 + stepx * x) >> 16, dy = (fy0 + stepy * x) >> 16;
      return dx >= 0 && dy >= 0 && dx < sw && dy < sh;
    };
    // Pixels sampled at all (within one pixel of the source) form a wider
    // run around the one blended in vectors; the reference skips the rest.
    auto sampled = [&](int x) {
      int64_t dx = (fx0 + stepx * x) >> 16, dy = (fy0 + stepy * x) >> 16;
      return dx >= -1 && dy >= -1 && dx <= sw && dy <= sh;
    };
    int outer_first, outer_last;
    run_of(fx0, stepx, fy0, stepy, -1, sw, -1, sh, w, sampled, &outer_first, &outer_last);
    if (outer_first > outer_last) continue;
    int first = 0, last = -1;
    if (sw > 0 && sh > 0) run_of(fx0, stepx, fy0, stepy, 0, sw - 1, 0, sh - 1, w, inside, &first, &last);
    if (first > last) {
      rotate32_smooth_pixels(src, out, r, p, outer_first, outer_last + 1);
      continue;
    }
    const int end = first + (last + 1 - first) / 4 * 4;
    rotate32_smooth_pixels(src, out, r, p, outer_first, first);
    smooth_run(src, out, first, end, fx0 + stepx * first, fy0 + stepy * first, stepx, stepy);
    rotate32_smooth_pixels(src, out, r, p, end, outer_last + 1);
  }
  return true;
}

}  // namespace zyndraw

#else

namespace zyndraw {
bool rotate32_plain_avx2(const ZYN_Surface *, ZYN_Surface *, const Rotation &) { return false; }
bool rotate32_smooth_avx2(const ZYN_Surface *, ZYN_Surface *, const Rotation &) { return false; }
}  // namespace zyndraw

#endif
