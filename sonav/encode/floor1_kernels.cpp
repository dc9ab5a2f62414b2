// Per-line levels of the floor fit: the mask held to a depth below the
// spectrum, quantised to the fit's 1024 steps, and whether the spectrum
// stands above that mask by the fit's attenuation. The fit walks these many
// times over (once per post it tries), so they are worked out once per fit.
#include "sonav/encode/enc_kernels.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ENC_HAVE_SSE2 1
#endif

void floor1_line_levels_scalar(const float *mask, const float *mdct, int32_t n, float depth, float atten,
                               int32_t *level, uint8_t *above) {
  for (int32_t i = 0; i < n; i++) {
    float lo = mdct[i] - depth;
    float m = mask[i] < lo ? lo : mask[i];
    float v = m * 7.3142857f + 1023.5f;
    level[i] = !(v >= 0.0f) ? 0 : v >= 1023.0f ? 1023 : (int32_t)v;
    above[i] = mdct[i] + atten >= m;
  }
}

#ifdef ENC_HAVE_SSE2

void floor1_line_levels_sse2(const float *mask, const float *mdct, int32_t n, float depth, float atten,
                             int32_t *level, uint8_t *above) {
  const __m128 d = _mm_set1_ps(depth), a = _mm_set1_ps(atten), k = _mm_set1_ps(7.3142857f);
  const __m128 off = _mm_set1_ps(1023.5f), zero = _mm_setzero_ps(), top = _mm_set1_ps(1023.0f);
  const __m128i one = _mm_set1_epi32(1), top_i = _mm_set1_epi32(1023);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128 x = _mm_loadu_ps(mdct + i);
    // mask < lo ? lo : mask
    __m128 m = _mm_max_ps(_mm_sub_ps(x, d), _mm_loadu_ps(mask + i));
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
  floor1_line_levels_scalar(mask + i, mdct + i, n - i, depth, atten, level + i, above + i);
}

#else

void floor1_line_levels_sse2(const float *mask, const float *mdct, int32_t n, float depth, float atten,
                             int32_t *level, uint8_t *above) {
  floor1_line_levels_scalar(mask, mdct, n, depth, atten, level, above);
}

#endif

void floor1_line_levels(const float *mask, const float *mdct, int32_t n, float depth, float atten, int32_t *level,
                        uint8_t *above) {
  if (enc_kernels_simd())
    floor1_line_levels_sse2(mask, mdct, n, depth, atten, level, above);
  else
    floor1_line_levels_scalar(mask, mdct, n, depth, atten, level, above);
}
