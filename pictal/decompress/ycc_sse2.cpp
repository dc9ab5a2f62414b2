// SSE2 YCbCr to RGB conversion, exact against the table-driven scalar
// version: each table term is rewritten as whole multiples plus a 16-bit
// fixed-point remainder, computed with exact high/low products.
#include "pictal/decompress/upsample_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace pictal {
namespace {

// (x * c + 32768) >> 16 for 16-bit x and c, exactly.
inline __m128i mul_round16(__m128i x, __m128i c) {
  __m128i hi = _mm_mulhi_epi16(x, c);
  __m128i lo = _mm_mullo_epi16(x, c);
  return _mm_add_epi16(hi, _mm_srli_epi16(lo, 15));
}

void ycc_rgb_row_sse2(const YccTables *t, const uint8_t *range, const uint8_t *y,
                      const uint8_t *cb, const uint8_t *cr, uint8_t *out, uint32_t width) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i c128 = _mm_set1_epi16(128);
  const __m128i k_r = _mm_set1_epi16(26345);    // 91881 - 65536
  const __m128i k_b = _mm_set1_epi16(-14942);   // 116130 - 2 * 65536
  const __m128i k_g = _mm_set_epi16(18734, -22554, 18734, -22554, 18734, -22554, 18734, -22554);
  const __m128i round = _mm_set1_epi32(32768);
  uint32_t x = 0;
  alignas(16) uint8_t rr[16], gg[16], bb[16];
  for (; x + 16 <= width; x += 16) {
    __m128i vy = _mm_loadu_si128(reinterpret_cast<const __m128i *>(y + x));
    __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(cb + x));
    __m128i vr = _mm_loadu_si128(reinterpret_cast<const __m128i *>(cr + x));
    __m128i res[3][2];
    for (int h = 0; h < 2; h++) {
      __m128i yy = h ? _mm_unpackhi_epi8(vy, zero) : _mm_unpacklo_epi8(vy, zero);
      __m128i bx = _mm_sub_epi16(h ? _mm_unpackhi_epi8(vb, zero) : _mm_unpacklo_epi8(vb, zero), c128);
      __m128i rx = _mm_sub_epi16(h ? _mm_unpackhi_epi8(vr, zero) : _mm_unpacklo_epi8(vr, zero), c128);
      __m128i red = _mm_add_epi16(yy, _mm_add_epi16(rx, mul_round16(rx, k_r)));
      __m128i blue = _mm_add_epi16(yy, _mm_add_epi16(_mm_add_epi16(bx, bx), mul_round16(bx, k_b)));
      // green: -cr + ((-22554 cb + 18734 cr + 32768) >> 16)
      __m128i g_lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(bx, rx), k_g), round), 16);
      __m128i g_hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(bx, rx), k_g), round), 16);
      __m128i green = _mm_add_epi16(yy, _mm_sub_epi16(_mm_packs_epi32(g_lo, g_hi), rx));
      res[0][h] = red;
      res[1][h] = green;
      res[2][h] = blue;
    }
    _mm_store_si128(reinterpret_cast<__m128i *>(rr), _mm_packus_epi16(res[0][0], res[0][1]));
    _mm_store_si128(reinterpret_cast<__m128i *>(gg), _mm_packus_epi16(res[1][0], res[1][1]));
    _mm_store_si128(reinterpret_cast<__m128i *>(bb), _mm_packus_epi16(res[2][0], res[2][1]));
    uint8_t *o = out + size_t(x) * 3;
    for (int i = 0; i < 16; i++) {
      o[3 * i] = rr[i];
      o[3 * i + 1] = gg[i];
      o[3 * i + 2] = bb[i];
    }
  }
  if (x < width) ycc_rgb_row_scalar(t, range, y + x, cb + x, cr + x, out + size_t(x) * 3, width - x);
}

}  // namespace

YccRowFn ycc_rgb_row_simd() { return ycc_rgb_row_sse2; }

}  // namespace pictal

#else

namespace pictal {
YccRowFn ycc_rgb_row_simd() { return nullptr; }
}  // namespace pictal

#endif
