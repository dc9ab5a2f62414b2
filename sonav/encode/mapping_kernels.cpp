// Kernels of the mapping's per-channel passes: the log power and magnitude
// lines the masking curves read and the clamp of the quantised residue. Each
// vector form does per value the arithmetic of its scalar reference in the same order.
#include <math.h>

#include "sonav/encode/enc_kernels.h"
#include "sonav/encode/encoder_internal.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ENC_HAVE_SSE2 1
#endif

float enc_log_power_scalar(float *data, int32_t n, float scale_db) {
  float *logfft = data;
  logfft[0] = scale_db + enc_fast_db(data[0]) + 0.345f;
  float peak = logfft[0];
  for (int32_t j = 1; j < n - 1; j += 2) {
    float t = data[j] * data[j] + data[j + 1] * data[j + 1];
    t = logfft[(j + 1) >> 1] = scale_db + 0.5f * enc_fast_db(t) + 0.345f;
    if (t > peak) peak = t;
  }
  return peak;
}

void enc_log_magnitude_scalar(const float *in, float *out, int32_t n) {
  for (int32_t j = 0; j < n; j++) out[j] = enc_fast_db(in[j]) + 0.345f;
}

void enc_sanitise_scalar(float *p, int32_t n) {
  for (int32_t i = 0; i < n; i++) {
    float x = p[i];
    if (!(x == x) || isinf(x))
      p[i] = 0.0f;
    else if (x > 1e4f)
      p[i] = 1e4f;
    else if (x < -1e4f)
      p[i] = -1e4f;
  }
}

void enc_clamp_scalar(float *q, int32_t n, float reach) {
  for (int32_t j = 0; j < n; j++) {
    if (q[j] > reach) q[j] = reach;
    if (q[j] < -reach) q[j] = -reach;
  }
}

float enc_abs_max_scalar(const float *x, int32_t n) {
  float m = 0.0f;
  for (int32_t i = 0; i < n; i++) {
    float a = fabsf(x[i]);
    if (a > m) m = a;
  }
  return m;
}

void enc_interleave2_scalar(const float *a, const float *b, float *out, int32_t n) {
  for (int32_t j = 0; j < n; j++) {
    out[2 * j] = a[j];
    out[2 * j + 1] = b[j];
  }
}

#ifdef ENC_HAVE_SSE2

// Magnitudes are never -0, and a value that is not a number is never taken
// (the test a > m fails), so the lanes' maxima give the maximum in order.
float enc_abs_max_sse2(const float *x, int32_t n) {
  const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  __m128 m = _mm_setzero_ps();
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) m = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(x + i), abs_mask), m);
  m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
  m = _mm_max_ss(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
  float r = _mm_cvtss_f32(m);
  for (; i < n; i++) {
    float a = fabsf(x[i]);
    if (a > r) r = a;
  }
  return r;
}

void enc_interleave2_sse2(const float *a, const float *b, float *out, int32_t n) {
  int32_t j = 0;
  for (; j + 4 <= n; j += 4) {
    __m128 x = _mm_loadu_ps(a + j), y = _mm_loadu_ps(b + j);
    _mm_storeu_ps(out + 2 * j, _mm_unpacklo_ps(x, y));
    _mm_storeu_ps(out + 2 * j + 4, _mm_unpackhi_ps(x, y));
  }
  enc_interleave2_scalar(a + j, b + j, out + 2 * j, n - j);
}

static inline __m128 fast_db4(__m128 x) {
  __m128i bits = _mm_and_si128(_mm_castps_si128(x), _mm_set1_epi32(0x7FFFFFFF));
  return _mm_sub_ps(_mm_mul_ps(_mm_cvtepi32_ps(bits), _mm_set1_ps(7.17711438e-7f)), _mm_set1_ps(764.6161886f));
}

// The log spectrum never holds -0 or a value that is not a number (a sum
// with 0.345), so the peak of the lanes is the peak in line order.
float enc_log_power_sse2(float *data, int32_t n, float scale_db) {
  if (n < 10) return enc_log_power_scalar(data, n, scale_db);
  float *logfft = data;
  logfft[0] = scale_db + enc_fast_db(data[0]) + 0.345f;
  const __m128 s = _mm_set1_ps(scale_db), half = _mm_set1_ps(0.5f), c = _mm_set1_ps(0.345f);
  __m128 peak = _mm_set1_ps(logfft[0]);
  int32_t j = 1;
  // four outputs from eight inputs; the outputs land at or below the inputs
  // already read
  for (; j + 8 < n; j += 8) {
    __m128 a = _mm_loadu_ps(data + j), b = _mm_loadu_ps(data + j + 4);
    __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    __m128 t = _mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im));
    __m128 v = _mm_add_ps(_mm_add_ps(s, _mm_mul_ps(half, fast_db4(t))), c);
    _mm_storeu_ps(logfft + ((j + 1) >> 1), v);
    peak = _mm_max_ps(v, peak);
  }
  peak = _mm_max_ps(peak, _mm_shuffle_ps(peak, peak, _MM_SHUFFLE(1, 0, 3, 2)));
  peak = _mm_max_ss(peak, _mm_shuffle_ps(peak, peak, _MM_SHUFFLE(2, 3, 0, 1)));
  float p = _mm_cvtss_f32(peak);
  for (; j < n - 1; j += 2) {
    float t = data[j] * data[j] + data[j + 1] * data[j + 1];
    t = logfft[(j + 1) >> 1] = scale_db + 0.5f * enc_fast_db(t) + 0.345f;
    if (t > p) p = t;
  }
  return p;
}

void enc_log_magnitude_sse2(const float *in, float *out, int32_t n) {
  const __m128 c = _mm_set1_ps(0.345f);
  int32_t j = 0;
  for (; j + 4 <= n; j += 4) _mm_storeu_ps(out + j, _mm_add_ps(fast_db4(_mm_loadu_ps(in + j)), c));
  for (; j < n; j++) out[j] = enc_fast_db(in[j]) + 0.345f;
}

// min(reach, q) and max(-reach, q) in this order keep a value that is not a
// number, as the scalar tests do.
void enc_clamp_sse2(float *q, int32_t n, float reach) {
  const __m128 hi = _mm_set1_ps(reach), lo = _mm_set1_ps(-reach);
  int32_t j = 0;
  for (; j + 4 <= n; j += 4) _mm_storeu_ps(q + j, _mm_max_ps(lo, _mm_min_ps(hi, _mm_loadu_ps(q + j))));
  enc_clamp_scalar(q + j, n - j, reach);
}

void enc_sanitise_sse2(float *p, int32_t n) {
  const __m128 inf = _mm_set1_ps(__builtin_huge_valf()), bound = _mm_set1_ps(1e4f), low = _mm_set1_ps(-1e4f);
  const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128 x = _mm_loadu_ps(p + i);
    // finite: |x| < infinity, false for what is not a number; +0 elsewhere
    __m128 finite = _mm_cmplt_ps(_mm_and_ps(x, abs_mask), inf);
    // x > 1e4 ? 1e4 : x, then x < -1e4 ? -1e4 : x
    __m128 c = _mm_max_ps(_mm_min_ps(bound, x), low);
    _mm_storeu_ps(p + i, _mm_and_ps(finite, c));
  }
  enc_sanitise_scalar(p + i, n - i);
}

#else

float enc_abs_max_sse2(const float *x, int32_t n) { return enc_abs_max_scalar(x, n); }
void enc_interleave2_sse2(const float *a, const float *b, float *out, int32_t n) {
  enc_interleave2_scalar(a, b, out, n);
}
float enc_log_power_sse2(float *data, int32_t n, float scale_db) { return enc_log_power_scalar(data, n, scale_db); }
void enc_log_magnitude_sse2(const float *in, float *out, int32_t n) { enc_log_magnitude_scalar(in, out, n); }
void enc_clamp_sse2(float *q, int32_t n, float reach) { enc_clamp_scalar(q, n, reach); }
void enc_sanitise_sse2(float *p, int32_t n) { enc_sanitise_scalar(p, n); }

#endif

float enc_log_power(float *data, int32_t n, float scale_db) {
  return enc_kernels_simd() ? enc_log_power_sse2(data, n, scale_db) : enc_log_power_scalar(data, n, scale_db);
}

void enc_log_magnitude(const float *in, float *out, int32_t n) {
  if (enc_kernels_simd())
    enc_log_magnitude_sse2(in, out, n);
  else
    enc_log_magnitude_scalar(in, out, n);
}

void enc_clamp(float *q, int32_t n, float reach) {
  if (enc_kernels_simd())
    enc_clamp_sse2(q, n, reach);
  else
    enc_clamp_scalar(q, n, reach);
}

float enc_abs_max(const float *x, int32_t n) {
  return enc_kernels_simd() ? enc_abs_max_sse2(x, n) : enc_abs_max_scalar(x, n);
}

void enc_interleave2(const float *a, const float *b, float *out, int32_t n) {
  if (enc_kernels_simd())
    enc_interleave2_sse2(a, b, out, n);
  else
    enc_interleave2_scalar(a, b, out, n);
}

void enc_sanitise(float *p, int32_t n) {
  if (enc_kernels_simd())
    enc_sanitise_sse2(p, n);
  else
    enc_sanitise_scalar(p, n);
}
