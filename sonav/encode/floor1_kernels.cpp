// Per-line levels of the floor fit: the mask held to a depth below the
// spectrum, quantised to the fit's 1024 steps, and whether the spectrum
// stands above that mask by the fit's attenuation. The fit walks these many
// times over (once per post it tries), so they are worked out once per fit.
#include <stdlib.h>

#include "sonav/encode/enc_kernels.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ENC_HAVE_SSE2 1
#endif

void floor1_line_levels_scalar(const float *mask, const float *mdct, int32_t n, float depth, float lowest, float atten,
                               int32_t *level, uint8_t *above) {
  for (int32_t i = 0; i < n; i++) {
    float lo = mdct[i] - depth;
    float m = mask[i] < lo ? lo : mask[i];
    if (m < lowest && mdct[i] > lowest) m = lowest;
    float v = m * 7.3142857f + 1023.5f;
    level[i] = !(v >= 0.0f) ? 0 : v >= 1023.0f ? 1023 : (int32_t)v;
    above[i] = mdct[i] + atten >= m;
  }
}

float floor1_peak_scalar(const float *v, int32_t n, float start) {
  float loudest = start;
  for (int32_t i = 0; i < n; i++) loudest = v[i] > loudest ? v[i] : loudest;
  return loudest;
}

int32_t floor1_line_misfit_scalar(const floor1_line_bounds *b, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                                  const int32_t *level, const uint8_t *above) {
  int32_t dy = y1 - y0;
  int32_t adx = x1 - x0;
  if (adx <= 0) return 0;
  int32_t ady = abs(dy);
  int32_t base = dy / adx;
  int32_t sy = dy < 0 ? base - 1 : base + 1;
  int32_t x = x0, y = y0, err = 0;
  int32_t val = level[x];
  int64_t mse = 0, n = 0;
  ady -= abs(base * adx);
  mse = (int64_t)(y - val) * (y - val);
  n++;
  if (above[x]) {
    if (y + b->max_over < val) return 1;
    if (y - b->max_under > val) return 1;
  }
  while (++x < x1) {
    err += ady;
    if (err >= adx) {
      err -= adx;
      y += sy;
    } else {
      y += base;
    }
    val = level[x];
    mse += (int64_t)(y - val) * (y - val);
    n++;
    if (above[x] && val) {
      if (y + b->max_over < val) return 1;
      if (y - b->max_under > val) return 1;
    }
  }
  if (b->max_over * b->max_over / (float)n > b->max_error) return 0;
  if (b->max_under * b->max_under / (float)n > b->max_error) return 0;
  if ((float)(mse / n) > b->max_error) return 1;
  return 0;
}

#ifdef ENC_HAVE_SSE2

// The line's points four at a time, each worked out from its step t along
// the line: the stepping adds base every step and sy - base at every wrap of
// the error term, which after t steps has wrapped floor(t ady / adx) times.
// The products and the quotient are exact in floats for lines up to 2048
// long (the quotient is at least 1/adx away from the next whole number, more
// than its rounding); the squared misfits add up in 64-bit lanes. Whether a
// point breaks the bounds does not depend on the order, and the misfit only
// counts when none does.
int32_t floor1_line_misfit_sse2(const floor1_line_bounds *b, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                                const int32_t *level, const uint8_t *above) {
  int32_t dy = y1 - y0;
  int32_t adx = x1 - x0;
  if (adx <= 8 || adx > 2048) return floor1_line_misfit_scalar(b, x0, x1, y0, y1, level, above);
  int32_t ady = abs(dy);
  int32_t base = dy / adx;
  int32_t sy = dy < 0 ? base - 1 : base + 1;
  ady -= abs(base * adx);
  int32_t val = level[x0];
  int64_t mse = (int64_t)(y0 - val) * (y0 - val);
  if (above[x0]) {
    if (y0 + b->max_over < val) return 1;
    if (y0 - b->max_under > val) return 1;
  }
  const __m128 over = _mm_set1_ps(b->max_over), under = _mm_set1_ps(b->max_under);
  const __m128 fy0 = _mm_set1_ps((float)y0), fbase = _mm_set1_ps((float)base), fwrap = _mm_set1_ps((float)(sy - base));
  const __m128 fady = _mm_set1_ps((float)ady), fadx = _mm_set1_ps((float)adx);
  const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128i zero = _mm_setzero_si128();
  __m128 ft = _mm_setr_ps(1.0f, 2.0f, 3.0f, 4.0f);
  const __m128 four = _mm_set1_ps(4.0f);
  __m128i sum = _mm_setzero_si128();  // two 64-bit lanes
  int32_t x = x0 + 1;
  for (; x + 4 <= x1; x += 4, ft = _mm_add_ps(ft, four)) {
    __m128 wraps = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_div_ps(_mm_mul_ps(ft, fady), fadx)));
    __m128 y = _mm_add_ps(_mm_add_ps(fy0, _mm_mul_ps(ft, fbase)), _mm_mul_ps(wraps, fwrap));
    __m128i vi = _mm_loadu_si128((const __m128i *)(level + x));
    __m128 v = _mm_cvtepi32_ps(vi);
    uint32_t up4;
    memcpy(&up4, above + x, 4);
    __m128i up = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128((int32_t)up4), zero), zero);
    __m128 check = _mm_castsi128_ps(_mm_andnot_si128(_mm_cmpeq_epi32(up, zero), _mm_xor_si128(_mm_cmpeq_epi32(vi, zero),
                                                                                              _mm_set1_epi32(-1))));
    __m128 out = _mm_or_ps(_mm_cmplt_ps(_mm_add_ps(y, over), v), _mm_cmpgt_ps(_mm_sub_ps(y, under), v));
    if (_mm_movemask_ps(_mm_and_ps(check, out))) return 1;  // most lines that fail, fail early
    __m128i d = _mm_cvttps_epi32(_mm_and_ps(_mm_sub_ps(y, v), abs_mask));
    sum = _mm_add_epi64(sum, _mm_mul_epu32(d, d));
    __m128i odd = _mm_srli_epi64(d, 32);
    sum = _mm_add_epi64(sum, _mm_mul_epu32(odd, odd));
  }
  alignas(16) int64_t lanes[2];
  _mm_store_si128((__m128i *)lanes, sum);
  mse += lanes[0] + lanes[1];
  // the rest one at a time, stepping on from the last point done
  int32_t t = x - x0 - 1;
  int32_t err = (int32_t)(((int64_t)t * ady) % adx);
  int32_t y = y0 + t * base + (int32_t)(((int64_t)t * ady) / adx) * (sy - base);
  for (; x < x1; x++) {
    err += ady;
    if (err >= adx) {
      err -= adx;
      y += sy;
    } else {
      y += base;
    }
    val = level[x];
    mse += (int64_t)(y - val) * (y - val);
    if (above[x] && val) {
      if (y + b->max_over < val) return 1;
      if (y - b->max_under > val) return 1;
    }
  }
  int64_t n = adx;
  if (b->max_over * b->max_over / (float)n > b->max_error) return 0;
  if (b->max_under * b->max_under / (float)n > b->max_error) return 0;
  if ((float)(mse / n) > b->max_error) return 1;
  return 0;
}

void floor1_line_levels_sse2(const float *mask, const float *mdct, int32_t n, float depth, float lowest, float atten,
                             int32_t *level, uint8_t *above) {
  const __m128 d = _mm_set1_ps(depth), a = _mm_set1_ps(atten), k = _mm_set1_ps(7.3142857f);
  const __m128 low = _mm_set1_ps(lowest);
  const __m128 off = _mm_set1_ps(1023.5f), zero = _mm_setzero_ps(), top = _mm_set1_ps(1023.0f);
  const __m128i one = _mm_set1_epi32(1), top_i = _mm_set1_epi32(1023);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128 x = _mm_loadu_ps(mdct + i);
    // mask < lo ? lo : mask
    __m128 m = _mm_max_ps(_mm_sub_ps(x, d), _mm_loadu_ps(mask + i));
    // m < lowest && mdct > lowest ? lowest : m
    const __m128 raise = _mm_and_ps(_mm_cmplt_ps(m, low), _mm_cmpgt_ps(x, low));
    m = _mm_or_ps(_mm_and_ps(raise, low), _mm_andnot_ps(raise, m));
    __m128 v = _mm_add_ps(_mm_mul_ps(m, k), off);
    __m128i ge0 = _mm_castps_si128(_mm_cmpge_ps(v, zero)), full = _mm_castps_si128(_mm_cmpge_ps(v, top));
    __m128i t = _mm_cvttps_epi32(v);
    t = _mm_or_si128(_mm_and_si128(full, top_i), _mm_andnot_si128(full, t));
    _mm_storeu_si128((__m128i *)(level + i), _mm_and_si128(ge0, t));
    __m128i up = _mm_and_si128(_mm_castps_si128(_mm_cmpge_ps(_mm_add_ps(x, a), m)), one);
    up = _mm_packs_epi32(up, up);
    up = _mm_packus_epi16(up, up);
    uint32_t bytes = (uint32_t)_mm_cvtsi128_si32(up);
    memcpy(above + i, &bytes, 4);
  }
  floor1_line_levels_scalar(mask + i, mdct + i, n - i, depth, lowest, atten, level + i, above + i);
}

float floor1_peak_sse2(const float *v, int32_t n, float start) {
  if (n < 8) return floor1_peak_scalar(v, n, start);
  // v > m ? v : m per lane; values that are not numbers never win, as in the
  // reference, so the lanes hold numbers only and their order does not matter
  __m128 m = _mm_set1_ps(start);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) m = _mm_max_ps(_mm_loadu_ps(v + i), m);
  alignas(16) float lane[4];
  _mm_store_ps(lane, m);
  float loudest = lane[0];
  for (int32_t k = 1; k < 4; k++) loudest = lane[k] > loudest ? lane[k] : loudest;
  return floor1_peak_scalar(v + i, n - i, loudest);
}

#else

float floor1_peak_sse2(const float *v, int32_t n, float start) { return floor1_peak_scalar(v, n, start); }

int32_t floor1_line_misfit_sse2(const floor1_line_bounds *b, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                                const int32_t *level, const uint8_t *above) {
  return floor1_line_misfit_scalar(b, x0, x1, y0, y1, level, above);
}

void floor1_line_levels_sse2(const float *mask, const float *mdct, int32_t n, float depth, float lowest, float atten,
                             int32_t *level, uint8_t *above) {
  floor1_line_levels_scalar(mask, mdct, n, depth, lowest, atten, level, above);
}

#endif

void floor1_line_levels(const float *mask, const float *mdct, int32_t n, float depth, float lowest, float atten, int32_t *level,
                        uint8_t *above) {
  if (enc_kernels_simd())
    floor1_line_levels_sse2(mask, mdct, n, depth, lowest, atten, level, above);
  else
    floor1_line_levels_scalar(mask, mdct, n, depth, lowest, atten, level, above);
}

int32_t floor1_line_misfit(const floor1_line_bounds *b, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                           const int32_t *level, const uint8_t *above) {
  if (enc_kernels_simd()) return floor1_line_misfit_sse2(b, x0, x1, y0, y1, level, above);
  return floor1_line_misfit_scalar(b, x0, x1, y0, y1, level, above);
}

float floor1_peak(const float *v, int32_t n, float start) {
  if (enc_kernels_simd()) return floor1_peak_sse2(v, n, start);
  return floor1_peak_scalar(v, n, start);
}
