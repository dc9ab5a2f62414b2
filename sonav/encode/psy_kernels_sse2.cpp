// The noise estimate's line fit, four windows at a time. The running sums
// are kept five floats per line (N, X, XX, Y, XY) so that one load takes four
// of them; each window then does per lane the arithmetic of the scalar fit in
// its order (no fused operations), so the curve is the same bits.
#include <math.h>

#include "sonav/encode/enc_kernels.h"
#include "sonav/encode/psy_kernels.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>

namespace {

inline float fit_value(float tN, float tX, float tXX, float tY, float tXY, float x, float *A, float *B, float *D) {
  *A = tY * tXX - tX * tXY;
  *B = tN * tXY - tX * tY;
  *D = tN * tXX - tX * tX;
  if (*D > 0.0f) return (*A + x * *B) / *D;
  float mean = tN > 0.0f ? tY / tN : 0.0f;
  *A = mean;
  *B = 0.0f;
  *D = 1.0f;
  return mean;
}

inline float window(const float *S, int32_t lo, int32_t hi, float x, float *A, float *B, float *D) {
  const float *h = S + 5 * hi, *l = S + 5 * lo;
  return fit_value(h[0] - l[0], h[1] - l[1], h[2] - l[2], h[3] - l[3], h[4] - l[4], x, A, B, D);
}

// A window reaching below line 0, folded back onto the lines above it.
inline float mirrored(const float *S, int32_t ml, int32_t hi, float x, float *A, float *B, float *D) {
  const float *h = S + 5 * hi, *m = S + 5 * ml;
  return fit_value(h[0] + m[0], h[1] - m[1], h[2] + m[2], h[3] + m[3], h[4] - m[4], x, A, B, D);
}

// Four windows [lo[k], hi[k]] at x, x + 1, x + 2, x + 3; the line of the last
// is left in A, B, D.
inline __m128 window4(const float *S, const int32_t *lo, const int32_t *hi, float x, float *A, float *B, float *D) {
  __m128 n = _mm_sub_ps(_mm_loadu_ps(S + 5 * hi[0]), _mm_loadu_ps(S + 5 * lo[0]));
  __m128 sx = _mm_sub_ps(_mm_loadu_ps(S + 5 * hi[1]), _mm_loadu_ps(S + 5 * lo[1]));
  __m128 sxx = _mm_sub_ps(_mm_loadu_ps(S + 5 * hi[2]), _mm_loadu_ps(S + 5 * lo[2]));
  __m128 sy = _mm_sub_ps(_mm_loadu_ps(S + 5 * hi[3]), _mm_loadu_ps(S + 5 * lo[3]));
  _MM_TRANSPOSE4_PS(n, sx, sxx, sy);
  __m128 sxy = _mm_sub_ps(_mm_setr_ps(S[5 * hi[0] + 4], S[5 * hi[1] + 4], S[5 * hi[2] + 4], S[5 * hi[3] + 4]),
                          _mm_setr_ps(S[5 * lo[0] + 4], S[5 * lo[1] + 4], S[5 * lo[2] + 4], S[5 * lo[3] + 4]));
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  __m128 a = _mm_sub_ps(_mm_mul_ps(sy, sxx), _mm_mul_ps(sx, sxy));
  __m128 b = _mm_sub_ps(_mm_mul_ps(n, sxy), _mm_mul_ps(sx, sy));
  __m128 d = _mm_sub_ps(_mm_mul_ps(n, sxx), _mm_mul_ps(sx, sx));
  __m128 xs = _mm_add_ps(_mm_set1_ps(x), _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f));
  __m128 ok = _mm_cmpgt_ps(d, zero);
  __m128 r = _mm_div_ps(_mm_add_ps(a, _mm_mul_ps(xs, b)), d);
  if (_mm_movemask_ps(ok) == 0xF) {
    // no window too narrow for a line (nearly always): no means to work out
    *A = _mm_cvtss_f32(_mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 3, 3, 3)));
    *B = _mm_cvtss_f32(_mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 3, 3, 3)));
    *D = _mm_cvtss_f32(_mm_shuffle_ps(d, d, _MM_SHUFFLE(3, 3, 3, 3)));
    return r;
  }
  __m128 mean = _mm_and_ps(_mm_cmpgt_ps(n, zero), _mm_div_ps(sy, n));
  r = _mm_or_ps(_mm_and_ps(ok, r), _mm_andnot_ps(ok, mean));
  a = _mm_or_ps(_mm_and_ps(ok, a), _mm_andnot_ps(ok, mean));
  b = _mm_and_ps(ok, b);
  d = _mm_or_ps(_mm_and_ps(ok, d), _mm_andnot_ps(ok, one));
  *A = _mm_cvtss_f32(_mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 3, 3, 3)));
  *B = _mm_cvtss_f32(_mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 3, 3, 3)));
  *D = _mm_cvtss_f32(_mm_shuffle_ps(d, d, _MM_SHUFFLE(3, 3, 3, 3)));
  return r;
}

inline __m128 pick(__m128 m, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b)); }

// Both memos of four lines; the tests are the scalar ones (a > 0, b > 0,
// a > -b, b < 0, -a > b) so that values that are not numbers take the same
// branch.
template <bool Dipole>
inline __m128 hypot4(__m128 a, __m128 b) {
  const __m128 zero = _mm_setzero_ps(), sign = _mm_set1_ps(-0.0f);
  __m128 aa = _mm_mul_ps(a, a), bb = _mm_mul_ps(b, b);
  __m128 na = _mm_xor_ps(a, sign), nb = _mm_xor_ps(b, sign);
  __m128 pa = _mm_cmpgt_ps(a, zero), pb = _mm_cmpgt_ps(b, zero), qb = _mm_cmplt_ps(b, zero);
  __m128 c1 = _mm_cmpgt_ps(a, nb), c2 = _mm_cmpgt_ps(na, b);
  __m128 s1 = _mm_sqrt_ps(_mm_add_ps(aa, bb));
  if (!Dipole) {
    __m128 pos = pick(pa, _mm_or_ps(pb, c1), _mm_andnot_ps(qb, _mm_andnot_ps(c2, _mm_castsi128_ps(_mm_set1_epi32(-1)))));
    return _mm_or_ps(_mm_and_ps(pos, s1), _mm_andnot_ps(pos, _mm_xor_ps(s1, sign)));
  }
  __m128 s2 = _mm_sqrt_ps(_mm_sub_ps(aa, bb)), s3 = _mm_sqrt_ps(_mm_sub_ps(bb, aa));
  __m128 up = pick(pb, s1, pick(c1, s2, _mm_xor_ps(s3, sign)));
  __m128 down = pick(qb, _mm_xor_ps(s1, sign), pick(c2, _mm_xor_ps(s2, sign), s3));
  return pick(pa, up, down);
}

inline __m128 abs4(__m128 x) { return _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))); }

// floor(x + 0.5) per lane: truncation corrected by one where it went up;
// sums at or beyond 2^23 (and infinities and values that are not numbers) are
// whole already and kept. The sum is never -0 (x + 0.5 rounds to +0).
inline __m128 round_half_up4(__m128 x) {
  __m128 h = _mm_add_ps(x, _mm_set1_ps(0.5f));
  __m128 small = _mm_cmplt_ps(abs4(h), _mm_set1_ps(8388608.0f));
  __m128 r = _mm_cvtepi32_ps(_mm_cvttps_epi32(h));
  r = _mm_sub_ps(r, _mm_and_ps(_mm_cmpgt_ps(r, h), _mm_set1_ps(1.0f)));
  return pick(small, r, h);
}

}  // namespace

void psy_remove_floor_lines_sse2(const float *mdct, const int32_t *floor, const float *inverse, float *residue,
                                 int32_t limit, int32_t n) {
  const __m128 hi = _mm_set1_ps(1e6f), lo = _mm_set1_ps(-1e6f);
  int32_t j = 0;
  for (; j + 4 <= limit; j += 4) {
    __m128 inv = _mm_setr_ps(inverse[floor[j] & 255], inverse[floor[j + 1] & 255], inverse[floor[j + 2] & 255],
                             inverse[floor[j + 3] & 255]);
    __m128 r = _mm_mul_ps(_mm_loadu_ps(mdct + j), inv);
    // !(r < 1e6) ? (r != r ? 0 : 1e6) : r, then r < -1e6 ? -1e6 : r
    __m128 big = _mm_andnot_ps(_mm_cmpunord_ps(r, r), hi);
    r = pick(_mm_cmplt_ps(r, hi), r, big);
    r = pick(_mm_cmplt_ps(r, lo), lo, r);
    _mm_storeu_ps(residue + j, r);
  }
  psy_remove_floor_lines_scalar(mdct + j, floor + j, inverse, residue + j, limit - j, n - j);
}

void psy_normalise_lines_sse2(const float *in, float *out, const int32_t *order, int32_t n, int32_t start,
                              int32_t partition, float thresh) {
  if (n < 0) return;
  // every line rounded first: a line whose value is kept keeps this, the
  // others are overwritten below
  int32_t j = 0;
  for (; j + 4 <= n; j += 4) _mm_storeu_ps(out + j, round_half_up4(_mm_loadu_ps(in + j)));
  for (; j < n; j++) out[j] = floorf(in[j] + 0.5f);
  if (!order || partition <= 0) return;
  for (j = start; j + partition <= n; j += partition) {
    float acc;
    if (partition % 4 == 0 && j + 4 * partition <= n) {
      // four partitions at once, one a lane, each summed in line order;
      // the first of them is used now, the next three on their turns
      alignas(16) float sums[4];
      __m128 a = _mm_setzero_ps();
      const float *p0 = in + j;
      for (int32_t i = 0; i < partition; i += 4) {
        __m128 v0 = _mm_loadu_ps(p0 + i), v1 = _mm_loadu_ps(p0 + partition + i);
        __m128 v2 = _mm_loadu_ps(p0 + 2 * partition + i), v3 = _mm_loadu_ps(p0 + 3 * partition + i);
        _MM_TRANSPOSE4_PS(v0, v1, v2, v3);
        a = _mm_add_ps(a, _mm_mul_ps(v0, v0));
        a = _mm_add_ps(a, _mm_mul_ps(v1, v1));
        a = _mm_add_ps(a, _mm_mul_ps(v2, v2));
        a = _mm_add_ps(a, _mm_mul_ps(v3, v3));
      }
      _mm_store_ps(sums, a);
      for (int32_t q = 0; q < 4; q++, j += partition) {
        acc = sums[q];
        int32_t i = 0;
        for (; i < partition; i++) {
          int32_t k = order[i + j - start];
          if (in[k] * in[k] >= 0.25f) {
            acc -= in[k] * in[k];
          } else {
            if (acc < thresh) break;
            out[k] = in[k] < 0.0f ? -1.0f : 1.0f;
            acc -= 1.0f;
          }
        }
        for (; i < partition; i++) out[order[i + j - start]] = 0.0f;
      }
      j -= partition;  // the loop's own step follows
      continue;
    }
    acc = 0.0f;
    for (int32_t i = j; i < j + partition; i++) acc += in[i] * in[i];
    int32_t i = 0;
    for (; i < partition; i++) {
      int32_t k = order[i + j - start];
      if (in[k] * in[k] >= 0.25f) {
        acc -= in[k] * in[k];
      } else {
        if (acc < thresh) break;
        out[k] = in[k] < 0.0f ? -1.0f : 1.0f;
        acc -= 1.0f;
      }
    }
    for (; i < partition; i++) out[order[i + j - start]] = 0.0f;
  }
}

// Per lane both the lossy point (memo scaled, held within 1e6, rounded half
// up by truncation and a correction: the sum with 0.5 is never -0 and lies
// well inside the integers) and the lossless pair are worked out, and the
// scalar tests pick one; the sum of the squares runs over the lanes in line
// order.
float psy_couple_lines_sse2(const psy_couple_points *c, const float *rM, const float *rA, const int32_t *fM,
                            const int32_t *fA, const float *memo, float *qM, float *qA, int32_t from, int32_t count) {
  const __m128 pre = _mm_set1_ps(c->prepoint), post = _mm_set1_ps(c->postpoint);
  const __m128 zero = _mm_setzero_ps(), half = _mm_set1_ps(0.5f), one = _mm_set1_ps(1.0f);
  const __m128 lim = _mm_set1_ps(1e6f), sign = _mm_set1_ps(-0.0f), near2 = _mm_set1_ps(1.9999f), two = _mm_set1_ps(2.0f);
  const __m128i lowpass = _mm_set1_epi32(c->lowpass), limit = _mm_set1_epi32(c->limit);
  float acc = 0.0f;
  int32_t t = 0;
  for (; t + 4 <= count; t += 4) {
    int32_t l = from + t;
    __m128i li = _mm_add_epi32(_mm_set1_epi32(l), _mm_setr_epi32(0, 1, 2, 3));
    __m128 inlow = _mm_castsi128_ps(_mm_cmplt_epi32(li, lowpass));
    __m128 from_limit = _mm_castsi128_ps(_mm_cmpgt_epi32(limit, li));  // l < limit
    __m128 rm = _mm_loadu_ps(rM + l), ra = _mm_loadu_ps(rA + l);
    __m128 arm = abs4(rm), ara = abs4(ra);
    __m128 by_post = _mm_andnot_ps(from_limit, _mm_and_ps(_mm_cmplt_ps(arm, post), _mm_cmplt_ps(ara, post)));
    __m128 by_pre = _mm_and_ps(_mm_cmplt_ps(arm, pre), _mm_cmplt_ps(ara, pre));
    __m128 lossy = _mm_and_ps(inlow, _mm_or_ps(by_post, by_pre));
    __m128 lossless = _mm_andnot_ps(lossy, inlow);

    alignas(16) float fm[4];
    for (int32_t k = 0; k < 4; k++) {
      int32_t a = fM[l + k] & 255, b = fA[l + k] & 255;
      int32_t off = 31 - abs(a - b);
      fm[k] = (c->factor[off < 0 ? 0 : off] + 1.0f) * c->inverse_floor[a > b ? a : b];
    }
    __m128 v = _mm_mul_ps(_mm_loadu_ps(memo + l), _mm_load_ps(fm));
    __m128 ok = _mm_cmplt_ps(abs4(v), lim);
    __m128 big = _mm_andnot_ps(_mm_cmpunord_ps(v, v), pick(_mm_cmpgt_ps(v, zero), lim, _mm_xor_ps(lim, sign)));
    v = pick(ok, v, big);
    __m128 h = _mm_add_ps(v, half);
    __m128 r = _mm_cvtepi32_ps(_mm_cvttps_epi32(h));
    r = _mm_sub_ps(r, _mm_and_ps(_mm_cmpgt_ps(r, h), one));

    __m128 qa = _mm_loadu_ps(qM + l), qb = _mm_loadu_ps(qA + l);
    __m128 fqa = abs4(qa), fqb = abs4(qb);
    __m128 gt = _mm_cmpgt_ps(fqa, fqb), lt = _mm_cmplt_ps(fqa, fqb);
    __m128 first = _mm_or_ps(gt, _mm_andnot_ps(_mm_or_ps(gt, lt), _mm_cmpgt_ps(arm, ara)));
    __m128 na = pick(first, qa, qb);
    __m128 nb = pick(_mm_cmpgt_ps(na, zero), _mm_sub_ps(qa, qb), _mm_sub_ps(qb, qa));
    __m128 wide = _mm_cmpgt_ps(nb, _mm_mul_ps(abs4(na), near2));
    nb = pick(wide, _mm_mul_ps(_mm_or_ps(abs4(na), sign), two), nb);
    na = pick(wide, _mm_xor_ps(na, sign), na);

    _mm_storeu_ps(qM + l, _mm_or_ps(_mm_and_ps(lossy, r), _mm_and_ps(lossless, na)));
    _mm_storeu_ps(qA + l, _mm_and_ps(lossless, nb));
    // the squares of the lanes that rounded to zero, +0 in the others: the
    // sum starts at +0 and only grows, so adding +0 leaves it as it is
    __m128 zeros = _mm_and_ps(lossy, _mm_cmpeq_ps(r, zero));
    if (_mm_movemask_ps(zeros)) {
      alignas(16) float sq[4];
      _mm_store_ps(sq, _mm_and_ps(zeros, _mm_mul_ps(v, v)));
      acc += sq[0];
      acc += sq[1];
      acc += sq[2];
      acc += sq[3];
    }
  }
  return psy_couple_lines_scalar(c, rM, rA, fM, fA, memo, qM, qA, from + t, count - t, acc);
}

void psy_couple_hypot_sse2(const float *mag, const float *ang, float *memo, int32_t limit, int32_t n) {
  if (limit > n) limit = n;
  if (limit < 0) limit = 0;
  int32_t j = 0;
  for (; j + 4 <= limit; j += 4) _mm_storeu_ps(memo + j, hypot4<true>(_mm_loadu_ps(mag + j), _mm_loadu_ps(ang + j)));
  if (j < limit) {
    psy_couple_hypot_scalar(mag + j, ang + j, memo + j, limit - j, limit - j);
    j = limit;
  }
  for (; j + 4 <= n; j += 4) _mm_storeu_ps(memo + j, hypot4<false>(_mm_loadu_ps(mag + j), _mm_loadu_ps(ang + j)));
  if (j < n) psy_couple_hypot_scalar(mag + j, ang + j, memo + j, 0, n - j);
}

// One partition of 8 or 16 lines: the place of line i is the count of lines
// above it in size, plus the equal ones before it, which is where the stable
// insertion sort of the reference puts it. Returns 0 (nothing written) when a
// value is not a number, whose place only the reference's walk defines.
template <int32_t Len>
static int32_t rank_partition(const float *mag, int32_t j, int32_t *o) {
  constexpr int32_t V = Len / 4;
  const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  __m128 k[V];
  __m128 bad = _mm_setzero_ps();
  for (int32_t v = 0; v < V; v++) {
    k[v] = _mm_and_ps(_mm_loadu_ps(mag + j + 4 * v), abs_mask);
    bad = _mm_or_ps(bad, _mm_cmpunord_ps(k[v], k[v]));
  }
  if (_mm_movemask_ps(bad)) return 0;
  alignas(16) float key[Len];
  for (int32_t v = 0; v < V; v++) _mm_store_ps(key + 4 * v, k[v]);
  __m128i lane[V];
  for (int32_t v = 0; v < V; v++) lane[v] = _mm_setr_epi32(4 * v, 4 * v + 1, 4 * v + 2, 4 * v + 3);
  for (int32_t i = 0; i < Len; i++) {
    __m128 ki = _mm_set1_ps(key[i]);
    __m128i at = _mm_set1_epi32(i);
    __m128i count = _mm_setzero_si128();
    for (int32_t v = 0; v < V; v++) {
      __m128 before = _mm_castsi128_ps(_mm_cmplt_epi32(lane[v], at));
      __m128 above = _mm_or_ps(_mm_cmpgt_ps(k[v], ki), _mm_and_ps(before, _mm_cmpeq_ps(k[v], ki)));
      count = _mm_sub_epi32(count, _mm_castps_si128(above));
    }
    count = _mm_add_epi32(count, _mm_shuffle_epi32(count, _MM_SHUFFLE(1, 0, 3, 2)));
    count = _mm_add_epi32(count, _mm_shuffle_epi32(count, _MM_SHUFFLE(2, 3, 0, 1)));
    o[_mm_cvtsi128_si32(count)] = j + i;
  }
  return 1;
}

void psy_sort_partitions_sse2(const float *mag, int32_t *order, int32_t start, int32_t n, int32_t partition) {
  if (partition != 8 && partition != 16) {
    psy_sort_partitions_scalar(mag, order, start, n, partition);
    return;
  }
  int32_t j = start;
  for (; j + partition <= n; j += partition) {
    int32_t *o = order + (j - start);
    int32_t done = partition == 16 ? rank_partition<16>(mag, j, o) : rank_partition<8>(mag, j, o);
    if (!done) psy_sort_partitions_scalar(mag, o, j, j + partition, partition);
  }
  if (j < n) psy_sort_partitions_scalar(mag, order + (j - start), j, n, partition);
}

void psy_line_fit_sse2(int32_t n, const int32_t *bark, const float *f, float *noise, float offset, int32_t fixed,
                       float *sums) {
  if (n <= 0) return;
  float *S = sums;
  // running sums; line 0 has half weight and x = 1 for X only, as in the reference
  float y = f[0] + offset;
  if (!(y >= 1.0f)) y = 1.0f;
  float w = y * y * 0.5f;
  float tN = 0.0f + w, tX = 0.0f + w, tY = 0.0f + w * y, tXY = 0.0f;
  __m128 t = _mm_setr_ps(tN, tX, 0.0f, tY);
  _mm_storeu_ps(S, t);
  S[4] = tXY;
  // four lines' terms at once (they wait on nothing), turned to one vector
  // per line, so the sums' chain is an addition and a store per line
  int32_t i0 = 1;
  {
    const __m128 one = _mm_set1_ps(1.0f), offv = _mm_set1_ps(offset);
    const __m128i step = _mm_setr_epi32(0, 1, 2, 3);
    for (; i0 + 4 <= n; i0 += 4) {
      __m128 yv = _mm_add_ps(_mm_loadu_ps(f + i0), offv);
      __m128 ok = _mm_cmpge_ps(yv, one);
      yv = _mm_or_ps(_mm_and_ps(ok, yv), _mm_andnot_ps(ok, one));
      __m128 xv = _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(i0), step));
      __m128 l0 = _mm_mul_ps(yv, yv);    // w
      __m128 l1 = _mm_mul_ps(l0, xv);    // w x
      __m128 l2 = _mm_mul_ps(l1, xv);    // w x x
      __m128 l3 = _mm_mul_ps(l0, yv);    // w y
      alignas(16) float wxy[4];
      _mm_store_ps(wxy, _mm_mul_ps(l1, yv));  // w x y
      _MM_TRANSPOSE4_PS(l0, l1, l2, l3);
      float *o = S + 5 * i0;
      t = _mm_add_ps(t, l0);
      tXY += wxy[0];
      _mm_storeu_ps(o, t);
      o[4] = tXY;
      t = _mm_add_ps(t, l1);
      tXY += wxy[1];
      _mm_storeu_ps(o + 5, t);
      o[9] = tXY;
      t = _mm_add_ps(t, l2);
      tXY += wxy[2];
      _mm_storeu_ps(o + 10, t);
      o[14] = tXY;
      t = _mm_add_ps(t, l3);
      tXY += wxy[3];
      _mm_storeu_ps(o + 15, t);
      o[19] = tXY;
    }
  }
  float x = (float)i0;
  for (int32_t i = i0; i < n; i++, x += 1.0f) {
    y = f[i] + offset;
    if (!(y >= 1.0f)) y = 1.0f;
    w = y * y;
    __m128 wx = _mm_mul_ps(_mm_set1_ps(w), _mm_setr_ps(1.0f, x, x, y));  // w, wx, wx, wy
    __m128 m = _mm_mul_ps(wx, _mm_setr_ps(1.0f, 1.0f, x, 1.0f));         // w, wx, wxx, wy
    t = _mm_add_ps(t, m);
    tXY += w * x * y;
    _mm_storeu_ps(S + 5 * i, t);
    S[5 * i + 4] = tXY;
  }

  const __m128 zero = _mm_setzero_ps();
  const __m128 off = _mm_set1_ps(offset);
  float A = 0.0f, B = 0.0f, D = 1.0f, R;
  int32_t i = 0;
  x = 0.0f;
  for (; i < n; i++, x += 1.0f) {
    int32_t lo = bark[i] >> 16;
    if (lo >= 0) break;
    int32_t hi = bark[i] & 0xFFFF;
    if (hi >= n) hi = n - 1;
    int32_t ml = -lo >= n ? n - 1 : -lo;
    R = mirrored(S, ml, hi, x, &A, &B, &D);
    if (R < 0.0f) R = 0.0f;
    noise[i] = R - offset;
  }
  // groups of four while all four windows end inside the lines
  for (; i + 4 <= n; i += 4, x += 4.0f) {
    int32_t lo[4], hi[4];
    for (int32_t k = 0; k < 4; k++) {
      int32_t l = bark[i + k] >> 16;
      lo[k] = l < 0 ? 0 : l;
      hi[k] = bark[i + k] & 0xFFFF;
    }
    if ((hi[0] >= n) | (hi[1] >= n) | (hi[2] >= n) | (hi[3] >= n)) break;
    __m128 r = _mm_max_ps(zero, window4(S, lo, hi, x, &A, &B, &D));
    _mm_storeu_ps(noise + i, _mm_sub_ps(r, off));
  }
  for (; i < n; i++, x += 1.0f) {
    int32_t lo = bark[i] >> 16;
    int32_t hi = bark[i] & 0xFFFF;
    if (hi >= n) break;
    if (lo < 0) lo = 0;
    R = window(S, lo, hi, x, &A, &B, &D);
    if (R < 0.0f) R = 0.0f;
    noise[i] = R - offset;
  }
  for (; i < n; i++, x += 1.0f) {
    R = (A + x * B) / D;
    if (R < 0.0f) R = 0.0f;
    noise[i] = R - offset;
  }

  if (fixed <= 0) return;
  A = 0.0f;
  B = 0.0f;
  D = 1.0f;
  i = 0;
  x = 0.0f;
  for (; i < n; i++, x += 1.0f) {
    int32_t hi = i + fixed / 2;
    int32_t lo = hi - fixed;
    if (lo >= 0) break;
    if (hi >= n) hi = n - 1;
    int32_t ml = -lo >= n ? n - 1 : -lo;
    R = mirrored(S, ml, hi, x, &A, &B, &D);
    if (R - offset < noise[i]) noise[i] = R - offset;
  }
  int32_t end = n - fixed / 2;
  if (end < i) end = i;
  for (; i + 4 <= end; i += 4, x += 4.0f) {
    int32_t lo[4], hi[4];
    for (int32_t k = 0; k < 4; k++) {
      hi[k] = i + k + fixed / 2;
      lo[k] = hi[k] - fixed;
    }
    __m128 r = _mm_sub_ps(window4(S, lo, hi, x, &A, &B, &D), off);
    _mm_storeu_ps(noise + i, _mm_min_ps(r, _mm_loadu_ps(noise + i)));
  }
  for (; i < end; i++, x += 1.0f) {
    int32_t hi = i + fixed / 2;
    int32_t lo = hi - fixed;
    R = window(S, lo, hi, x, &A, &B, &D);
    if (R - offset < noise[i]) noise[i] = R - offset;
  }
  for (; i < n; i++, x += 1.0f) {
    R = (A + x * B) / D;
    if (R - offset < noise[i]) noise[i] = R - offset;
  }
}

void psy_mix_lines_sse2(const psy_mix_setting *m, const float *noise, const float *off, const float *tone,
                        float *mask, float *mdct, const float *logmdct, int32_t n) {
  const __m128 supp = _mm_set1_ps(m->max_supp), att = _mm_set1_ps(m->toneatt), cx = _mm_set1_ps(m->cx);
  const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps(), least = _mm_set1_ps(0.0001f);
  const __m128 knee = _mm_set1_ps(-17.2f), shift = _mm_set1_ps(17.2f);
  const __m128 near = _mm_set1_ps(0.005f), far = _mm_set1_ps(0.0003f);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    // v > max_supp ? max_supp : v, then v > t ? v : t
    __m128 v = _mm_min_ps(supp, _mm_add_ps(_mm_loadu_ps(noise + i), _mm_loadu_ps(off + i)));
    __m128 t = _mm_add_ps(_mm_loadu_ps(tone + i), att);
    _mm_storeu_ps(mask + i, _mm_max_ps(v, t));
    if (!m->attenuate) continue;
    __m128 d = _mm_sub_ps(v, _mm_loadu_ps(logmdct + i));
    __m128 ds = _mm_add_ps(d, shift);
    // near: de < 0 ? 0.0001 : de; far: de > 1 ? 1 : de
    __m128 dn = _mm_sub_ps(one, _mm_mul_ps(_mm_mul_ps(ds, near), cx));
    __m128 neg = _mm_cmplt_ps(dn, zero);
    dn = _mm_or_ps(_mm_and_ps(neg, least), _mm_andnot_ps(neg, dn));
    __m128 df = _mm_min_ps(one, _mm_sub_ps(one, _mm_mul_ps(_mm_mul_ps(ds, far), cx)));
    __m128 is_near = _mm_cmpgt_ps(d, knee);
    __m128 de = _mm_or_ps(_mm_and_ps(is_near, dn), _mm_andnot_ps(is_near, df));
    _mm_storeu_ps(mdct + i, _mm_mul_ps(_mm_loadu_ps(mdct + i), de));
  }
  psy_mix_lines_scalar(m, noise + i, off + i, tone + i, mask + i, mdct + i, logmdct + i, n - i);
}

#else

void psy_mix_lines_sse2(const psy_mix_setting *m, const float *noise, const float *off, const float *tone,
                        float *mask, float *mdct, const float *logmdct, int32_t n) {
  psy_mix_lines_scalar(m, noise, off, tone, mask, mdct, logmdct, n);
}


void psy_remove_floor_lines_sse2(const float *mdct, const int32_t *floor, const float *inverse, float *residue,
                                 int32_t limit, int32_t n) {
  psy_remove_floor_lines_scalar(mdct, floor, inverse, residue, limit, n);
}

void psy_normalise_lines_sse2(const float *in, float *out, const int32_t *order, int32_t n, int32_t start,
                              int32_t partition, float thresh) {
  psy_normalise_lines_scalar(in, out, order, n, start, partition, thresh);
}

float psy_couple_lines_sse2(const psy_couple_points *c, const float *rM, const float *rA, const int32_t *fM,
                            const int32_t *fA, const float *memo, float *qM, float *qA, int32_t from, int32_t count) {
  return psy_couple_lines_scalar(c, rM, rA, fM, fA, memo, qM, qA, from, count, 0.0f);
}

void psy_couple_hypot_sse2(const float *mag, const float *ang, float *memo, int32_t limit, int32_t n) {
  psy_couple_hypot_scalar(mag, ang, memo, limit, n);
}

void psy_sort_partitions_sse2(const float *mag, int32_t *order, int32_t start, int32_t n, int32_t partition) {
  psy_sort_partitions_scalar(mag, order, start, n, partition);
}

void psy_line_fit_sse2(int32_t n, const int32_t *bark, const float *f, float *noise, float offset, int32_t fixed,
                       float *sums) {
  psy_line_fit_scalar(n, bark, f, noise, offset, fixed, sums);
}

#endif
