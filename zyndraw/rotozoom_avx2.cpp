// AVX2 rotation rows. Along one result row the source position moves by a
// constant step, so the result pixels whose sample lies inside the source
// form one run; the run is found from the two linear conditions (an estimate
// in double, then corrected against the exact test), and eight pixels at a
// time are gathered from their source addresses inside it. Pixels outside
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
    __m256i v = _mm256_i32gather_epi32(reinterpret_cast<const int *>(base), off, 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x), v);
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

}  // namespace zyndraw

#else

namespace zyndraw {
bool rotate32_plain_avx2(const ZYN_Surface *, ZYN_Surface *, const Rotation &) { return false; }
}  // namespace zyndraw

#endif
