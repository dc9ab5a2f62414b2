// Row kernels of the log-luminance codecs: joining decoded byte planes into
// pixel codes and turning 16- and 32-bit codes into floats. The scalar set is
// the reference; the AVX2 set computes the same single-precision operations
// in the same order, eight pixels at a time, and gives the same results.
#include <cstring>

#include "tagrim/codecs/logluv.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define TAGRIM_LOGLUV_X86 1
#include <immintrin.h>
#endif

namespace tagrim_logluv {

namespace {

struct L16Table {
  float y[65536];
  L16Table() {
    for (int i = 0; i < 65536; ++i) y[i] = (float)L16toY(i);
  }
};

constexpr float kInv410 = 1.0f / 410.0f;

// X, Y, Z from Y and the 8-bit u and v of a 32-bit code. With
// s = Y / 4v: X = 9u s and Z = (12 - 3u - 20v) s, the formulas of x / y Y and
// (1 - x - y) / y Y for the chromaticity (u, v).
inline void xyz_of(float Y, uint32_t p, float *out) {
  if (!(Y > 0.f)) {
    out[0] = out[1] = out[2] = 0.f;
    return;
  }
  float u = ((float)((p >> 8) & 0xff) + 0.5f) * kInv410;
  float v = ((float)(p & 0xff) + 0.5f) * kInv410;
  float s = Y / (4.f * v);
  out[0] = 9.f * u * s;
  out[1] = Y;
  out[2] = (12.f - 3.f * u - 20.f * v) * s;
}

void join32_scalar(const uint8_t *planes, size_t stride, uint32_t *out, size_t n) {
  const uint8_t *p0 = planes, *p1 = planes + stride, *p2 = planes + 2 * stride, *p3 = planes + 3 * stride;
  for (size_t i = 0; i < n; ++i)
    out[i] = (uint32_t)p0[i] << 24 | (uint32_t)p1[i] << 16 | (uint32_t)p2[i] << 8 | p3[i];
}

void join16_scalar(const uint8_t *planes, size_t stride, uint16_t *out, size_t n) {
  const uint8_t *p0 = planes, *p1 = planes + stride;
  for (size_t i = 0; i < n; ++i) out[i] = (uint16_t)(p0[i] << 8 | p1[i]);
}

void luv32_to_xyz_scalar(const uint32_t *codes, float *xyz, size_t n) {
  const float *tab = l16_table();
  for (size_t i = 0; i < n; ++i, xyz += 3) xyz_of(tab[codes[i] >> 16], codes[i], xyz);
}

void l16_to_y_scalar(const uint16_t *codes, float *y, size_t n) {
  const float *tab = l16_table();
  for (size_t i = 0; i < n; ++i) y[i] = tab[codes[i]];
}

const Kernels kScalar = {join32_scalar, join16_scalar, luv32_to_xyz_scalar, l16_to_y_scalar};

#if TAGRIM_LOGLUV_X86

#define TAGRIM_AVX2 __attribute__((target("avx2")))

TAGRIM_AVX2 void join32_avx2(const uint8_t *planes, size_t stride, uint32_t *out, size_t n) {
  const uint8_t *p0 = planes, *p1 = planes + stride, *p2 = planes + 2 * stride, *p3 = planes + 3 * stride;
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i a = _mm_loadu_si128((const __m128i *)(p0 + i)), b = _mm_loadu_si128((const __m128i *)(p1 + i));
    __m128i c = _mm_loadu_si128((const __m128i *)(p2 + i)), d = _mm_loadu_si128((const __m128i *)(p3 + i));
    // Little-endian words: the low half holds (c, d), the high half (a, b).
    __m128i lo_lo = _mm_unpacklo_epi8(d, c), lo_hi = _mm_unpackhi_epi8(d, c);
    __m128i hi_lo = _mm_unpacklo_epi8(b, a), hi_hi = _mm_unpackhi_epi8(b, a);
    _mm_storeu_si128((__m128i *)(out + i), _mm_unpacklo_epi16(lo_lo, hi_lo));
    _mm_storeu_si128((__m128i *)(out + i + 4), _mm_unpackhi_epi16(lo_lo, hi_lo));
    _mm_storeu_si128((__m128i *)(out + i + 8), _mm_unpacklo_epi16(lo_hi, hi_hi));
    _mm_storeu_si128((__m128i *)(out + i + 12), _mm_unpackhi_epi16(lo_hi, hi_hi));
  }
  if (i < n) join32_scalar(planes + i, stride, out + i, n - i);
}

TAGRIM_AVX2 void join16_avx2(const uint8_t *planes, size_t stride, uint16_t *out, size_t n) {
  const uint8_t *p0 = planes, *p1 = planes + stride;
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i a = _mm_loadu_si128((const __m128i *)(p0 + i)), b = _mm_loadu_si128((const __m128i *)(p1 + i));
    _mm_storeu_si128((__m128i *)(out + i), _mm_unpacklo_epi8(b, a));
    _mm_storeu_si128((__m128i *)(out + i + 8), _mm_unpackhi_epi8(b, a));
  }
  if (i < n) join16_scalar(planes + i, stride, out + i, n - i);
}

TAGRIM_AVX2 void luv32_to_xyz_avx2(const uint32_t *codes, float *xyz, size_t n) {
  const float *tab = l16_table();
  const __m256i byte = _mm256_set1_epi32(0xff);
  const __m256 half = _mm256_set1_ps(0.5f), inv410 = _mm256_set1_ps(kInv410), k4 = _mm256_set1_ps(4.f),
               k9 = _mm256_set1_ps(9.f), k12 = _mm256_set1_ps(12.f), k3 = _mm256_set1_ps(3.f),
               k20 = _mm256_set1_ps(20.f), zero = _mm256_setzero_ps();
  // Lanes of X, Y and Z for each output vector of the interleaved triples.
  const __m256i ix0 = _mm256_setr_epi32(0, 0, 0, 1, 0, 0, 2, 0), iy0 = _mm256_setr_epi32(0, 0, 0, 0, 1, 0, 0, 2),
                iz0 = _mm256_setr_epi32(0, 0, 0, 0, 0, 1, 0, 0);
  const __m256i ix1 = _mm256_setr_epi32(0, 3, 0, 0, 4, 0, 0, 5), iy1 = _mm256_setr_epi32(0, 0, 3, 0, 0, 4, 0, 0),
                iz1 = _mm256_setr_epi32(2, 0, 0, 3, 0, 0, 4, 0);
  const __m256i ix2 = _mm256_setr_epi32(0, 0, 6, 0, 0, 7, 0, 0), iy2 = _mm256_setr_epi32(5, 0, 0, 6, 0, 0, 7, 0),
                iz2 = _mm256_setr_epi32(0, 5, 0, 0, 6, 0, 0, 7);
  size_t i = 0;
  for (; i + 8 <= n; i += 8, xyz += 24) {
    __m256i p = _mm256_loadu_si256((const __m256i *)(codes + i));
    // Eight loads beat the gather instruction on processors that microcode it.
    const uint32_t *c = codes + i;
    __m256 Y = _mm256_setr_ps(tab[c[0] >> 16], tab[c[1] >> 16], tab[c[2] >> 16], tab[c[3] >> 16], tab[c[4] >> 16],
                              tab[c[5] >> 16], tab[c[6] >> 16], tab[c[7] >> 16]);
    __m256 u = _mm256_mul_ps(
        _mm256_add_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(p, 8), byte)), half), inv410);
    __m256 v = _mm256_mul_ps(_mm256_add_ps(_mm256_cvtepi32_ps(_mm256_and_si256(p, byte)), half), inv410);
    __m256 s = _mm256_div_ps(Y, _mm256_mul_ps(k4, v));
    __m256 lit = _mm256_cmp_ps(Y, zero, _CMP_GT_OQ);
    __m256 X = _mm256_and_ps(_mm256_mul_ps(_mm256_mul_ps(k9, u), s), lit);
    __m256 Z = _mm256_and_ps(
        _mm256_mul_ps(_mm256_sub_ps(_mm256_sub_ps(k12, _mm256_mul_ps(k3, u)), _mm256_mul_ps(k20, v)), s), lit);
    Y = _mm256_and_ps(Y, lit);
    __m256 o0 = _mm256_blend_ps(_mm256_blend_ps(_mm256_permutevar8x32_ps(X, ix0), _mm256_permutevar8x32_ps(Y, iy0),
                                                0x92),
                                _mm256_permutevar8x32_ps(Z, iz0), 0x24);
    __m256 o1 = _mm256_blend_ps(_mm256_blend_ps(_mm256_permutevar8x32_ps(X, ix1), _mm256_permutevar8x32_ps(Y, iy1),
                                                0x24),
                                _mm256_permutevar8x32_ps(Z, iz1), 0x49);
    __m256 o2 = _mm256_blend_ps(_mm256_blend_ps(_mm256_permutevar8x32_ps(X, ix2), _mm256_permutevar8x32_ps(Y, iy2),
                                                0x49),
                                _mm256_permutevar8x32_ps(Z, iz2), 0x92);
    _mm256_storeu_ps(xyz, o0);
    _mm256_storeu_ps(xyz + 8, o1);
    _mm256_storeu_ps(xyz + 16, o2);
  }
  if (i < n) luv32_to_xyz_scalar(codes + i, xyz, n - i);
}

// A table lookup a pixel: the scalar loop is as fast as any gather.
const Kernels kAvx2 = {join32_avx2, join16_avx2, luv32_to_xyz_avx2, l16_to_y_scalar};

bool has_avx2() {
  __builtin_cpu_init();  // this may run before the run time's own start-up
  return __builtin_cpu_supports("avx2");
}

#endif

}  // namespace

const float *l16_table() {
  static const L16Table table;  // built once, lives for the whole process
  return table.y;
}

const Kernels *scalar_kernels() { return &kScalar; }

const Kernels *avx2_kernels() {
#if TAGRIM_LOGLUV_X86
  static const bool ok = has_avx2();
  return ok ? &kAvx2 : nullptr;
#else
  return nullptr;
#endif
}

const Kernels *kernels() {
  static const Kernels *best = avx2_kernels() ? avx2_kernels() : scalar_kernels();
  return best;
}

}  // namespace tagrim_logluv
