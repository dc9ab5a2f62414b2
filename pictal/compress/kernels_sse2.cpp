// SSE2 kernels of the compressor; results equal the scalar versions exactly.
// The accurate forward DCT keeps 16-bit data between the passes (the ranges
// of 8-bit samples fit) and forms every product sum with 32-bit multiply-adds
// of the same integer terms as the scalar code. Quantization divides in
// double precision, which is exact for these magnitudes.
#include "pictal/compress/cinternal.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#if defined(__GNUC__)
#include <immintrin.h>
#endif

namespace pictal {
namespace {

inline void transpose8(__m128i *v) {
  __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpackhi_epi16(v[0], v[1]);
  __m128i a2 = _mm_unpacklo_epi16(v[2], v[3]), a3 = _mm_unpackhi_epi16(v[2], v[3]);
  __m128i a4 = _mm_unpacklo_epi16(v[4], v[5]), a5 = _mm_unpackhi_epi16(v[4], v[5]);
  __m128i a6 = _mm_unpacklo_epi16(v[6], v[7]), a7 = _mm_unpackhi_epi16(v[6], v[7]);
  __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  v[0] = _mm_unpacklo_epi64(b0, b4);
  v[1] = _mm_unpackhi_epi64(b0, b4);
  v[2] = _mm_unpacklo_epi64(b1, b5);
  v[3] = _mm_unpackhi_epi64(b1, b5);
  v[4] = _mm_unpacklo_epi64(b2, b6);
  v[5] = _mm_unpackhi_epi64(b2, b6);
  v[6] = _mm_unpacklo_epi64(b3, b7);
  v[7] = _mm_unpackhi_epi64(b3, b7);
}

inline __m128i pair(int16_t a, int16_t b) {
  return _mm_set_epi16(b, a, b, a, b, a, b, a);
}

// x * ca + y * cb, rounded and shifted, per 16-bit lane, as 32-bit halves.
struct Wide {
  __m128i lo, hi;
};
inline Wide madd2(__m128i x, __m128i y, __m128i k) {
  return {_mm_madd_epi16(_mm_unpacklo_epi16(x, y), k), _mm_madd_epi16(_mm_unpackhi_epi16(x, y), k)};
}
inline Wide add(Wide a, Wide b) { return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)}; }
inline Wide descale(Wide a, int n) {
  __m128i r = _mm_set1_epi32(1 << (n - 1));
  return {_mm_srai_epi32(_mm_add_epi32(a.lo, r), n), _mm_srai_epi32(_mm_add_epi32(a.hi, r), n)};
}
inline __m128i narrow(Wide a) { return _mm_packs_epi32(a.lo, a.hi); }

constexpr int16_t F_0_298631336 = 2446;
constexpr int16_t F_0_390180644 = 3196;
constexpr int16_t F_0_541196100 = 4433;
constexpr int16_t F_0_765366865 = 6270;
constexpr int16_t F_0_899976223 = 7373;
constexpr int16_t F_1_175875602 = 9633;
constexpr int16_t F_1_501321110 = 12299;
constexpr int16_t F_1_847759065 = 15137;
constexpr int16_t F_1_961570560 = 16069;
constexpr int16_t F_2_053119869 = 16819;
constexpr int16_t F_2_562915447 = 20995;
constexpr int16_t F_3_072711026 = 25172;

// One 1-D pass over eight lanes. Even outputs: pass 1 shifts them up by 2,
// pass 2 descales them by 2; the others are descaled by `shift`.
template <bool kFirst>
inline void pass(const __m128i *d, Wide *out) {
  __m128i tmp0 = _mm_add_epi16(d[0], d[7]), tmp7 = _mm_sub_epi16(d[0], d[7]);
  __m128i tmp1 = _mm_add_epi16(d[1], d[6]), tmp6 = _mm_sub_epi16(d[1], d[6]);
  __m128i tmp2 = _mm_add_epi16(d[2], d[5]), tmp5 = _mm_sub_epi16(d[2], d[5]);
  __m128i tmp3 = _mm_add_epi16(d[3], d[4]), tmp4 = _mm_sub_epi16(d[3], d[4]);
  __m128i tmp10 = _mm_add_epi16(tmp0, tmp3), tmp13 = _mm_sub_epi16(tmp0, tmp3);
  __m128i tmp11 = _mm_add_epi16(tmp1, tmp2), tmp12 = _mm_sub_epi16(tmp1, tmp2);
  constexpr int shift = kFirst ? 11 : 15;
  Wide e0 = madd2(tmp10, tmp11, pair(1, 1));
  Wide e4 = madd2(tmp10, tmp11, pair(1, -1));
  if (kFirst) {
    out[0] = {_mm_slli_epi32(e0.lo, 2), _mm_slli_epi32(e0.hi, 2)};
    out[4] = {_mm_slli_epi32(e4.lo, 2), _mm_slli_epi32(e4.hi, 2)};
  } else {
    out[0] = descale(e0, 2);
    out[4] = descale(e4, 2);
  }
  // z1 = (tmp12 + tmp13) c1; out2 = z1 + tmp13 c2; out6 = z1 - tmp12 c3.
  out[2] = descale(madd2(tmp12, tmp13, pair(F_0_541196100, F_0_541196100 + F_0_765366865)), shift);
  out[6] = descale(madd2(tmp12, tmp13, pair(F_0_541196100 - F_1_847759065, F_0_541196100)), shift);
  // Odd part, each output as a sum over tmp4..tmp7 of the scalar terms.
  const int32_t z5 = F_1_175875602;
  // out7 = tmp4 a + z1 b + z3 c + z5(z3 + z4)  (z1 = tmp4 + tmp7, z3 = tmp4 + tmp6, z4 = tmp5 + tmp7)
  int16_t c7_4 = int16_t(F_0_298631336 - F_0_899976223 - F_1_961570560 + z5);
  int16_t c7_5 = int16_t(z5);
  int16_t c7_6 = int16_t(-F_1_961570560 + z5);
  int16_t c7_7 = int16_t(-F_0_899976223 + z5);
  // out5 = tmp5 a + z2 b + z4 d + z5(z3 + z4)  (z2 = tmp5 + tmp6)
  int16_t c5_4 = int16_t(z5);
  int16_t c5_5 = int16_t(F_2_053119869 - F_2_562915447 - F_0_390180644 + z5);
  int16_t c5_6 = int16_t(-F_2_562915447 + z5);
  int16_t c5_7 = int16_t(-F_0_390180644 + z5);
  // out3 = tmp6 a + z2 b + z3 c + z5(z3 + z4)
  int16_t c3_4 = int16_t(-F_1_961570560 + z5);
  int16_t c3_5 = int16_t(-F_2_562915447 + z5);
  int16_t c3_6 = int16_t(F_3_072711026 - F_2_562915447 - F_1_961570560 + z5);
  int16_t c3_7 = int16_t(z5);
  // out1 = tmp7 a + z1 b + z4 d + z5(z3 + z4)
  int16_t c1_4 = int16_t(-F_0_899976223 + z5);
  int16_t c1_5 = int16_t(-F_0_390180644 + z5);
  int16_t c1_6 = int16_t(z5);
  int16_t c1_7 = int16_t(F_1_501321110 - F_0_899976223 - F_0_390180644 + z5);
  out[7] = descale(add(madd2(tmp4, tmp5, pair(c7_4, c7_5)), madd2(tmp6, tmp7, pair(c7_6, c7_7))), shift);
  out[5] = descale(add(madd2(tmp4, tmp5, pair(c5_4, c5_5)), madd2(tmp6, tmp7, pair(c5_6, c5_7))), shift);
  out[3] = descale(add(madd2(tmp4, tmp5, pair(c3_4, c3_5)), madd2(tmp6, tmp7, pair(c3_6, c3_7))), shift);
  out[1] = descale(add(madd2(tmp4, tmp5, pair(c1_4, c1_5)), madd2(tmp6, tmp7, pair(c1_6, c1_7))), shift);
}

// Quantization of four values by multiplying with the reciprocals. With
// a = |t| + q / 2 below 2^20 and q below 2^20 (8-bit samples, 16-bit
// tables), a * recip lies within 2^-32 of a / q, while a quotient that is
// not a whole number lies at least 1 / q (above 2^-20) below the next one:
// adding 2^-24 before truncating gives floor(a / q) exactly.
inline __m128i quant4(__m128i t, __m128i q, const double *recip) {
  const __m128d eps = _mm_set1_pd(1.0 / 16777216.0);
  __m128i sign = _mm_srai_epi32(t, 31);
  __m128i a = _mm_sub_epi32(_mm_xor_si128(t, sign), sign);
  a = _mm_add_epi32(a, _mm_srli_epi32(q, 1));
  __m128d lo = _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(a), _mm_loadu_pd(recip)), eps);
  __m128d hi = _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(a, 8)), _mm_loadu_pd(recip + 2)), eps);
  __m128i n = _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi));
  return _mm_sub_epi32(_mm_xor_si128(n, sign), sign);
}

}  // namespace

void islow_quant_sse2(const jpeg_sample *const *rows, uint32_t col, const IslowDivisors *div,
                      jpeg_coef *out) {
  __m128i v[8];
  const __m128i zero = _mm_setzero_si128();
  const __m128i c128 = _mm_set1_epi16(128);
  for (int r = 0; r < 8; r++) {
    __m128i s = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(rows[r] + col));
    v[r] = _mm_sub_epi16(_mm_unpacklo_epi8(s, zero), c128);
  }
  transpose8(v);  // v[i]: element i of every row
  Wide w[8];
  pass<true>(v, w);
  for (int k = 0; k < 8; k++) v[k] = narrow(w[k]);
  transpose8(v);  // v[r]: row r, lanes = columns
  pass<false>(v, w);  // w[r]: coefficients of row r
  for (int r = 0; r < 8; r++) {
    const __m128i *q = reinterpret_cast<const __m128i *>(div->q + r * 8);
    __m128i lo = quant4(w[r].lo, _mm_loadu_si128(q), div->recip + r * 8);
    __m128i hi = quant4(w[r].hi, _mm_loadu_si128(q + 1), div->recip + r * 8 + 4);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + r * 8), _mm_packs_epi32(lo, hi));
  }
}

void quantize_recip_sse2(const int32_t *ws, const IslowDivisors *div, jpeg_coef *out) {
  for (int i = 0; i < 64; i += 8) {
    const __m128i *q = reinterpret_cast<const __m128i *>(div->q + i);
    const __m128i *t = reinterpret_cast<const __m128i *>(ws + i);
    __m128i lo = quant4(_mm_loadu_si128(t), _mm_loadu_si128(q), div->recip + i);
    __m128i hi = quant4(_mm_loadu_si128(t + 1), _mm_loadu_si128(q + 1), div->recip + i + 4);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packs_epi32(lo, hi));
  }
}

void rgb_ycc_sse2(const jpeg_sample *in, int32_t stride, jpeg_sample *y, jpeg_sample *cb,
                  jpeg_sample *cr, uint32_t width, const int32_t *table) {
  uint32_t x = 0;
  const __m128i kY_RG = pair(19595, 5702);      // G: 38470 = 32768 + 5702
  const __m128i kY_B1 = pair(7471, 16384);      // with a lane of 2: + 32768
  const __m128i kCb_RG = pair(-11059, -21709);
  const __m128i kCr_GB = pair(-27439, -5329);
  const __m128i two = _mm_set1_epi16(2);
  const __m128i bias = _mm_set1_epi32(8421375);
  const __m128i zero = _mm_setzero_si128();
  alignas(16) int16_t R[8], G[8], B[8];
  for (; x + 8 <= width; x += 8) {
    const jpeg_sample *p = in + size_t(x) * size_t(stride);
    for (int i = 0; i < 8; i++, p += stride) {
      R[i] = p[0];
      G[i] = p[1];
      B[i] = p[2];
    }
    __m128i r = _mm_load_si128(reinterpret_cast<const __m128i *>(R));
    __m128i g = _mm_load_si128(reinterpret_cast<const __m128i *>(G));
    __m128i b = _mm_load_si128(reinterpret_cast<const __m128i *>(B));
    __m128i rg_lo = _mm_unpacklo_epi16(r, g), rg_hi = _mm_unpackhi_epi16(r, g);
    __m128i b1_lo = _mm_unpacklo_epi16(b, two), b1_hi = _mm_unpackhi_epi16(b, two);
    __m128i gb_lo = _mm_unpacklo_epi16(g, b), gb_hi = _mm_unpackhi_epi16(g, b);
    __m128i g32_lo = _mm_unpacklo_epi16(g, zero), g32_hi = _mm_unpackhi_epi16(g, zero);
    __m128i b32_lo = _mm_unpacklo_epi16(b, zero), b32_hi = _mm_unpackhi_epi16(b, zero);
    __m128i r32_lo = _mm_unpacklo_epi16(r, zero), r32_hi = _mm_unpackhi_epi16(r, zero);
    __m128i ylo = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(rg_lo, kY_RG), _mm_madd_epi16(b1_lo, kY_B1)),
                                _mm_slli_epi32(g32_lo, 15));
    __m128i yhi = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(rg_hi, kY_RG), _mm_madd_epi16(b1_hi, kY_B1)),
                                _mm_slli_epi32(g32_hi, 15));
    __m128i cblo = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(rg_lo, kCb_RG), _mm_slli_epi32(b32_lo, 15)), bias);
    __m128i cbhi = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(rg_hi, kCb_RG), _mm_slli_epi32(b32_hi, 15)), bias);
    __m128i crlo = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(gb_lo, kCr_GB), _mm_slli_epi32(r32_lo, 15)), bias);
    __m128i crhi = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(gb_hi, kCr_GB), _mm_slli_epi32(r32_hi, 15)), bias);
    __m128i y16 = _mm_packs_epi32(_mm_srai_epi32(ylo, 16), _mm_srai_epi32(yhi, 16));
    __m128i cb16 = _mm_packs_epi32(_mm_srai_epi32(cblo, 16), _mm_srai_epi32(cbhi, 16));
    __m128i cr16 = _mm_packs_epi32(_mm_srai_epi32(crlo, 16), _mm_srai_epi32(crhi, 16));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(y + x), _mm_packus_epi16(y16, y16));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(cb + x), _mm_packus_epi16(cb16, cb16));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(cr + x), _mm_packus_epi16(cr16, cr16));
  }
  if (x < width)
    rgb_ycc_scalar(in + size_t(x) * size_t(stride), stride, y + x, cb + x, cr + x, width - x, table);
}

#if defined(__GNUC__)
// AVX2 with SSSE3 shuffles: sixteen pixels of three samples are taken apart
// by byte shuffles, then the same multiply-adds as above run at twice the
// width (in-lane unpacks and packs keep the samples in order). Other pixel
// strides go to the SSE2 version.
struct Deinterleave {
  alignas(16) uint8_t m[3][3][16];  // [chunk][plane][byte]
};
constexpr Deinterleave make_deinterleave() {
  Deinterleave t{};
  for (int v = 0; v < 3; v++)
    for (int c = 0; c < 3; c++)
      for (int i = 0; i < 16; i++) {
        int j = 3 * i + c;
        t.m[v][c][i] = static_cast<uint8_t>(j / 16 == v ? j % 16 : 0x80);
      }
  return t;
}
constexpr Deinterleave kDeinterleave = make_deinterleave();

__attribute__((target("avx2"))) inline __m256i pair256(int16_t a, int16_t b) {
  return _mm256_set1_epi32(int32_t(uint32_t(uint16_t(b)) << 16 | uint16_t(a)));
}

__attribute__((target("avx2"))) inline __m128i bytes_of(__m256i v) {
  return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

__attribute__((target("avx2"))) void rgb_ycc_avx2_impl(const jpeg_sample *in, int32_t stride,
                                                      jpeg_sample *y, jpeg_sample *cb,
                                                      jpeg_sample *cr, uint32_t width,
                                                      const int32_t *table) {
  if (stride != 3) {
    rgb_ycc_sse2(in, stride, y, cb, cr, width, table);
    return;
  }
  const __m256i kY_RG = pair256(19595, 5702);
  const __m256i kY_B1 = pair256(7471, 16384);
  const __m256i kCb_RG = pair256(-11059, -21709);
  const __m256i kCr_GB = pair256(-27439, -5329);
  const __m256i two = _mm256_set1_epi16(2);
  const __m256i bias = _mm256_set1_epi32(8421375);
  const __m256i zero = _mm256_setzero_si256();
  uint32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const jpeg_sample *p = in + size_t(x) * 3;
    __m128i chunk[3];
    for (int v = 0; v < 3; v++) chunk[v] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * v));
    __m128i plane[3];
    for (int c = 0; c < 3; c++) {
      __m128i acc = _mm_setzero_si128();
      for (int v = 0; v < 3; v++)
        acc = _mm_or_si128(acc, _mm_shuffle_epi8(chunk[v], _mm_load_si128(reinterpret_cast<const __m128i *>(kDeinterleave.m[v][c]))));
      plane[c] = acc;
    }
    __m256i r = _mm256_cvtepu8_epi16(plane[0]);
    __m256i g = _mm256_cvtepu8_epi16(plane[1]);
    __m256i b = _mm256_cvtepu8_epi16(plane[2]);
    __m256i rg_lo = _mm256_unpacklo_epi16(r, g), rg_hi = _mm256_unpackhi_epi16(r, g);
    __m256i b1_lo = _mm256_unpacklo_epi16(b, two), b1_hi = _mm256_unpackhi_epi16(b, two);
    __m256i gb_lo = _mm256_unpacklo_epi16(g, b), gb_hi = _mm256_unpackhi_epi16(g, b);
    __m256i g32_lo = _mm256_unpacklo_epi16(g, zero), g32_hi = _mm256_unpackhi_epi16(g, zero);
    __m256i b32_lo = _mm256_unpacklo_epi16(b, zero), b32_hi = _mm256_unpackhi_epi16(b, zero);
    __m256i r32_lo = _mm256_unpacklo_epi16(r, zero), r32_hi = _mm256_unpackhi_epi16(r, zero);
    __m256i ylo = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(rg_lo, kY_RG), _mm256_madd_epi16(b1_lo, kY_B1)),
                                   _mm256_slli_epi32(g32_lo, 15));
    __m256i yhi = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(rg_hi, kY_RG), _mm256_madd_epi16(b1_hi, kY_B1)),
                                   _mm256_slli_epi32(g32_hi, 15));
    __m256i cblo = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(rg_lo, kCb_RG), _mm256_slli_epi32(b32_lo, 15)), bias);
    __m256i cbhi = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(rg_hi, kCb_RG), _mm256_slli_epi32(b32_hi, 15)), bias);
    __m256i crlo = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(gb_lo, kCr_GB), _mm256_slli_epi32(r32_lo, 15)), bias);
    __m256i crhi = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(gb_hi, kCr_GB), _mm256_slli_epi32(r32_hi, 15)), bias);
    __m256i y16 = _mm256_packs_epi32(_mm256_srai_epi32(ylo, 16), _mm256_srai_epi32(yhi, 16));
    __m256i cb16 = _mm256_packs_epi32(_mm256_srai_epi32(cblo, 16), _mm256_srai_epi32(cbhi, 16));
    __m256i cr16 = _mm256_packs_epi32(_mm256_srai_epi32(crlo, 16), _mm256_srai_epi32(crhi, 16));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(y + x), bytes_of(y16));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(cb + x), bytes_of(cb16));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(cr + x), bytes_of(cr16));
  }
  if (x < width) rgb_ycc_sse2(in + size_t(x) * 3, 3, y + x, cb + x, cr + x, width - x, table);
}
#endif

#if defined(__GNUC__)
// AVX2 accurate forward DCT of two horizontally adjacent blocks at once:
// every step of the SSE2 kernel works within 128-bit lanes, so the same
// steps at twice the width transform one block per lane.
#define AVX2_FN __attribute__((target("avx2")))
AVX2_FN inline void transpose8_256(__m256i *v) {
  __m256i a0 = _mm256_unpacklo_epi16(v[0], v[1]), a1 = _mm256_unpackhi_epi16(v[0], v[1]);
  __m256i a2 = _mm256_unpacklo_epi16(v[2], v[3]), a3 = _mm256_unpackhi_epi16(v[2], v[3]);
  __m256i a4 = _mm256_unpacklo_epi16(v[4], v[5]), a5 = _mm256_unpackhi_epi16(v[4], v[5]);
  __m256i a6 = _mm256_unpacklo_epi16(v[6], v[7]), a7 = _mm256_unpackhi_epi16(v[6], v[7]);
  __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
  __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
  __m256i b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
  __m256i b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
  v[0] = _mm256_unpacklo_epi64(b0, b4);
  v[1] = _mm256_unpackhi_epi64(b0, b4);
  v[2] = _mm256_unpacklo_epi64(b1, b5);
  v[3] = _mm256_unpackhi_epi64(b1, b5);
  v[4] = _mm256_unpacklo_epi64(b2, b6);
  v[5] = _mm256_unpackhi_epi64(b2, b6);
  v[6] = _mm256_unpacklo_epi64(b3, b7);
  v[7] = _mm256_unpackhi_epi64(b3, b7);
}

// x * ca + y * cb, rounded and shifted, per 16-bit lane, as 32-bit halves.
struct Wide256 {
  __m256i lo, hi;
};
AVX2_FN inline Wide256 madd2_256(__m256i x, __m256i y, __m256i k) {
  return {_mm256_madd_epi16(_mm256_unpacklo_epi16(x, y), k), _mm256_madd_epi16(_mm256_unpackhi_epi16(x, y), k)};
}
AVX2_FN inline Wide256 add256(Wide256 a, Wide256 b) { return {_mm256_add_epi32(a.lo, b.lo), _mm256_add_epi32(a.hi, b.hi)}; }
AVX2_FN inline Wide256 descale256(Wide256 a, int n) {
  __m256i r = _mm256_set1_epi32(1 << (n - 1));
  return {_mm256_srai_epi32(_mm256_add_epi32(a.lo, r), n), _mm256_srai_epi32(_mm256_add_epi32(a.hi, r), n)};
}
AVX2_FN inline __m256i narrow256(Wide256 a) { return _mm256_packs_epi32(a.lo, a.hi); }

// The pass above on two blocks side by side (one per 128-bit lane). Even outputs: pass 1 shifts them up by 2,
// pass 2 descales them by 2; the others are descaled by `shift`.
template <bool kFirst>
AVX2_FN inline void pass256(const __m256i *d, Wide256 *out) {
  __m256i tmp0 = _mm256_add_epi16(d[0], d[7]), tmp7 = _mm256_sub_epi16(d[0], d[7]);
  __m256i tmp1 = _mm256_add_epi16(d[1], d[6]), tmp6 = _mm256_sub_epi16(d[1], d[6]);
  __m256i tmp2 = _mm256_add_epi16(d[2], d[5]), tmp5 = _mm256_sub_epi16(d[2], d[5]);
  __m256i tmp3 = _mm256_add_epi16(d[3], d[4]), tmp4 = _mm256_sub_epi16(d[3], d[4]);
  __m256i tmp10 = _mm256_add_epi16(tmp0, tmp3), tmp13 = _mm256_sub_epi16(tmp0, tmp3);
  __m256i tmp11 = _mm256_add_epi16(tmp1, tmp2), tmp12 = _mm256_sub_epi16(tmp1, tmp2);
  constexpr int shift = kFirst ? 11 : 15;
  Wide256 e0 = madd2_256(tmp10, tmp11, pair256(1, 1));
  Wide256 e4 = madd2_256(tmp10, tmp11, pair256(1, -1));
  if (kFirst) {
    out[0] = {_mm256_slli_epi32(e0.lo, 2), _mm256_slli_epi32(e0.hi, 2)};
    out[4] = {_mm256_slli_epi32(e4.lo, 2), _mm256_slli_epi32(e4.hi, 2)};
  } else {
    out[0] = descale256(e0, 2);
    out[4] = descale256(e4, 2);
  }
  // z1 = (tmp12 + tmp13) c1; out2 = z1 + tmp13 c2; out6 = z1 - tmp12 c3.
  out[2] = descale256(madd2_256(tmp12, tmp13, pair256(F_0_541196100, F_0_541196100 + F_0_765366865)), shift);
  out[6] = descale256(madd2_256(tmp12, tmp13, pair256(F_0_541196100 - F_1_847759065, F_0_541196100)), shift);
  // Odd part, each output as a sum over tmp4..tmp7 of the scalar terms.
  const int32_t z5 = F_1_175875602;
  // out7 = tmp4 a + z1 b + z3 c + z5(z3 + z4)  (z1 = tmp4 + tmp7, z3 = tmp4 + tmp6, z4 = tmp5 + tmp7)
  int16_t c7_4 = int16_t(F_0_298631336 - F_0_899976223 - F_1_961570560 + z5);
  int16_t c7_5 = int16_t(z5);
  int16_t c7_6 = int16_t(-F_1_961570560 + z5);
  int16_t c7_7 = int16_t(-F_0_899976223 + z5);
  // out5 = tmp5 a + z2 b + z4 d + z5(z3 + z4)  (z2 = tmp5 + tmp6)
  int16_t c5_4 = int16_t(z5);
  int16_t c5_5 = int16_t(F_2_053119869 - F_2_562915447 - F_0_390180644 + z5);
  int16_t c5_6 = int16_t(-F_2_562915447 + z5);
  int16_t c5_7 = int16_t(-F_0_390180644 + z5);
  // out3 = tmp6 a + z2 b + z3 c + z5(z3 + z4)
  int16_t c3_4 = int16_t(-F_1_961570560 + z5);
  int16_t c3_5 = int16_t(-F_2_562915447 + z5);
  int16_t c3_6 = int16_t(F_3_072711026 - F_2_562915447 - F_1_961570560 + z5);
  int16_t c3_7 = int16_t(z5);
  // out1 = tmp7 a + z1 b + z4 d + z5(z3 + z4)
  int16_t c1_4 = int16_t(-F_0_899976223 + z5);
  int16_t c1_5 = int16_t(-F_0_390180644 + z5);
  int16_t c1_6 = int16_t(z5);
  int16_t c1_7 = int16_t(F_1_501321110 - F_0_899976223 - F_0_390180644 + z5);
  out[7] = descale256(add256(madd2_256(tmp4, tmp5, pair256(c7_4, c7_5)), madd2_256(tmp6, tmp7, pair256(c7_6, c7_7))), shift);
  out[5] = descale256(add256(madd2_256(tmp4, tmp5, pair256(c5_4, c5_5)), madd2_256(tmp6, tmp7, pair256(c5_6, c5_7))), shift);
  out[3] = descale256(add256(madd2_256(tmp4, tmp5, pair256(c3_4, c3_5)), madd2_256(tmp6, tmp7, pair256(c3_6, c3_7))), shift);
  out[1] = descale256(add256(madd2_256(tmp4, tmp5, pair256(c1_4, c1_5)), madd2_256(tmp6, tmp7, pair256(c1_6, c1_7))), shift);
}

AVX2_FN inline __m128i quant4_avx2(__m128i t, __m128i q, const double *recip) {
  const __m256d eps = _mm256_set1_pd(1.0 / 16777216.0);
  __m128i sign = _mm_srai_epi32(t, 31);
  __m128i a = _mm_sub_epi32(_mm_xor_si128(t, sign), sign);
  a = _mm_add_epi32(a, _mm_srli_epi32(q, 1));
  __m256d x = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(a), _mm256_loadu_pd(recip)), eps);
  __m128i n = _mm256_cvttpd_epi32(x);
  return _mm_sub_epi32(_mm_xor_si128(n, sign), sign);
}

AVX2_FN void islow_quant2_avx2_impl(const jpeg_sample *const *rows, uint32_t col,
                                    const IslowDivisors *div, jpeg_coef *out_a,
                                    jpeg_coef *out_b) {
  __m256i v[8];
  const __m256i c128 = _mm256_set1_epi16(128);
  for (int r = 0; r < 8; r++) {
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[r] + col));
    v[r] = _mm256_sub_epi16(_mm256_cvtepu8_epi16(s), c128);
  }
  transpose8_256(v);
  Wide256 w[8];
  pass256<true>(v, w);
  for (int k = 0; k < 8; k++) v[k] = narrow256(w[k]);
  transpose8_256(v);
  pass256<false>(v, w);
  for (int r = 0; r < 8; r++) {
    __m128i qlo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(div->q + r * 8));
    __m128i qhi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(div->q + r * 8 + 4));
    const double *rc = div->recip + r * 8;
    __m128i a_lo = quant4_avx2(_mm256_castsi256_si128(w[r].lo), qlo, rc);
    __m128i a_hi = quant4_avx2(_mm256_castsi256_si128(w[r].hi), qhi, rc + 4);
    __m128i b_lo = quant4_avx2(_mm256_extracti128_si256(w[r].lo, 1), qlo, rc);
    __m128i b_hi = quant4_avx2(_mm256_extracti128_si256(w[r].hi, 1), qhi, rc + 4);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out_a + r * 8), _mm_packs_epi32(a_lo, a_hi));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out_b + r * 8), _mm_packs_epi32(b_lo, b_hi));
  }
}
#undef AVX2_FN
#endif

IslowQuant2Fn islow_quant2_avx2() {
#if defined(__GNUC__)
  if (__builtin_cpu_supports("avx2")) return islow_quant2_avx2_impl;
#endif
  return nullptr;
}

YccFn rgb_ycc_avx2() {
#if defined(__GNUC__)
  if (__builtin_cpu_supports("avx2")) return rgb_ycc_avx2_impl;
#endif
  return nullptr;
}

}  // namespace pictal

#else

namespace pictal {
void islow_quant_sse2(const jpeg_sample *const *rows, uint32_t col, const IslowDivisors *div,
                      jpeg_coef *out) {
  islow_quant_scalar(rows, col, div, out);
}
void quantize_recip_sse2(const int32_t *ws, const IslowDivisors *div, jpeg_coef *out) {
  quantize_scalar(ws, div->q, out);
}
void rgb_ycc_sse2(const jpeg_sample *in, int32_t stride, jpeg_sample *y, jpeg_sample *cb,
                  jpeg_sample *cr, uint32_t width, const int32_t *table) {
  rgb_ycc_scalar(in, stride, y, cb, cr, width, table);
}
YccFn rgb_ycc_avx2() { return nullptr; }
IslowQuant2Fn islow_quant2_avx2() { return nullptr; }
}  // namespace pictal

#endif
