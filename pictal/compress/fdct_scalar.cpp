// Scalar forward DCT kernels (the reference versions) and quantization.
// All three transforms yield eight times the orthonormal DCT; the divisor
// tables compensate.
#include "pictal/compress/cinternal.h"

namespace pictal {
namespace {

// Transforms 8x8 sample blocks to frequency coefficients and rounds them to quantized values. A
// transform subtracts 128 from the samples, works along the rows into a 64-entry workspace, then
// along the columns in place; a quantizer then scales the workspace by a table that also removes
// the transform's own gain. Transform and table must therefore belong together: the islow
// workspace goes with islow_divisors, while the ifast and float ones need tables that include
// their extra per-coefficient scales.
constexpr int32_t kConstBits = 13;
// Extra fraction bits carried from the row pass to the column pass, so that rounding the rows
// costs less precision.
constexpr int32_t kPass1Bits = 2;

// Each constant is the number in its name times 2^kConstBits, rounded: 0.541196100 * 8192 =
// 4433.48 gives 4433.
constexpr int32_t F_0_298631336 = 2446;
constexpr int32_t F_0_390180644 = 3196;
constexpr int32_t F_0_541196100 = 4433;
constexpr int32_t F_0_765366865 = 6270;
constexpr int32_t F_0_899976223 = 7373;
constexpr int32_t F_1_175875602 = 9633;
constexpr int32_t F_1_501321110 = 12299;
constexpr int32_t F_1_847759065 = 15137;
constexpr int32_t F_1_961570560 = 16069;
constexpr int32_t F_2_053119869 = 16819;
constexpr int32_t F_2_562915447 = 20995;
constexpr int32_t F_3_072711026 = 25172;

// Divides by 2^n, rounding to nearest with ties upward: for n = 2, 6 gives 2 and -6 gives -1. n
// must be at least 1, or the inner shift count turns negative.
inline int32_t descale(int32_t x, int32_t n) { return (x + (1 << (n - 1))) >> n; }

}  // namespace

// A flat block shows the gain: samples of 138 become 10, the row pass gives 80 * 4 = 320 in column
// 0, and the column pass gives (8 * 320 + 2) >> 2 = 640, eight times the orthonormal DC of 80.
void fdct_islow_scalar(const jpeg_sample *const *rows, uint32_t col, int32_t *ws) {
  // Rows: results scaled up by 2^kPass1Bits.
  for (int r = 0; r < 8; r++) {
    const jpeg_sample *s = rows[r] + col;
    int32_t *o = ws + r * 8;
    int32_t d[8];
    for (int i = 0; i < 8; i++) d[i] = int32_t(s[i]) - 128;
    // Sums of mirrored samples feed the even outputs and differences feed the odd ones.
    int32_t tmp0 = d[0] + d[7], tmp7 = d[0] - d[7];
    int32_t tmp1 = d[1] + d[6], tmp6 = d[1] - d[6];
    int32_t tmp2 = d[2] + d[5], tmp5 = d[2] - d[5];
    int32_t tmp3 = d[3] + d[4], tmp4 = d[3] - d[4];
    int32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
    int32_t tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    // Multiplied rather than shifted, because older C++ standards leave a left shift of a negative
    // value undefined.
    o[0] = (tmp10 + tmp11) * (1 << kPass1Bits);
    o[4] = (tmp10 - tmp11) * (1 << kPass1Bits);
    // Sharing z1 makes this rotation take three multiplications instead of four: o[2] is
    // 1.306562965 * tmp13 + 0.541196100 * tmp12, and o[6] is 0.541196100 * tmp13 - 1.306562965 *
    // tmp12.
    int32_t z1 = (tmp12 + tmp13) * F_0_541196100;
    o[2] = descale(z1 + tmp13 * F_0_765366865, kConstBits - kPass1Bits);
    o[6] = descale(z1 - tmp12 * F_1_847759065, kConstBits - kPass1Bits);
    // The z sums must be taken before tmp4 to tmp7 are scaled below, since they need the plain
    // differences.
    z1 = tmp4 + tmp7;
    int32_t z2 = tmp5 + tmp6, z3 = tmp4 + tmp6, z4 = tmp5 + tmp7;
    int32_t z5 = (z3 + z4) * F_1_175875602;
    tmp4 *= F_0_298631336;
    tmp5 *= F_2_053119869;
    tmp6 *= F_3_072711026;
    tmp7 *= F_1_501321110;
    z1 *= -F_0_899976223;
    z2 *= -F_2_562915447;
    z3 *= -F_1_961570560;
    z4 *= -F_0_390180644;
    z3 += z5;
    z4 += z5;
    // The products carry 13 fraction bits; shifting by 11 leaves the 2 that the column pass
    // expects.
    o[7] = descale(tmp4 + z1 + z3, kConstBits - kPass1Bits);
    o[5] = descale(tmp5 + z2 + z4, kConstBits - kPass1Bits);
    o[3] = descale(tmp6 + z2 + z3, kConstBits - kPass1Bits);
    o[1] = descale(tmp7 + z1 + z4, kConstBits - kPass1Bits);
  }
  // Columns: remove the extra scaling.
  for (int c = 0; c < 8; c++) {
    int32_t *p = ws + c;
    // All eight values of the column are read before the first write, which lets the pass
    // overwrite its input.
    int32_t tmp0 = p[0] + p[56], tmp7 = p[0] - p[56];
    int32_t tmp1 = p[8] + p[48], tmp6 = p[8] - p[48];
    int32_t tmp2 = p[16] + p[40], tmp5 = p[16] - p[40];
    int32_t tmp3 = p[24] + p[32], tmp4 = p[24] - p[32];
    int32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
    int32_t tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    // No constant was multiplied in here, so only the 2 bits from the row pass are removed; the
    // outputs below also drop the 13 bits of the constants.
    p[0] = descale(tmp10 + tmp11, kPass1Bits);
    p[32] = descale(tmp10 - tmp11, kPass1Bits);
    int32_t z1 = (tmp12 + tmp13) * F_0_541196100;
    p[16] = descale(z1 + tmp13 * F_0_765366865, kConstBits + kPass1Bits);
    p[48] = descale(z1 - tmp12 * F_1_847759065, kConstBits + kPass1Bits);
    z1 = tmp4 + tmp7;
    int32_t z2 = tmp5 + tmp6, z3 = tmp4 + tmp6, z4 = tmp5 + tmp7;
    int32_t z5 = (z3 + z4) * F_1_175875602;
    tmp4 *= F_0_298631336;
    tmp5 *= F_2_053119869;
    tmp6 *= F_3_072711026;
    tmp7 *= F_1_501321110;
    z1 *= -F_0_899976223;
    z2 *= -F_2_562915447;
    z3 *= -F_1_961570560;
    z4 *= -F_0_390180644;
    z3 += z5;
    z4 += z5;
    p[56] = descale(tmp4 + z1 + z3, kConstBits + kPass1Bits);
    p[40] = descale(tmp5 + z2 + z4, kConstBits + kPass1Bits);
    p[24] = descale(tmp6 + z2 + z3, kConstBits + kPass1Bits);
    p[8] = descale(tmp7 + z1 + z4, kConstBits + kPass1Bits);
  }
}

namespace {
// 8-bit fixed-point multiply without rounding.
inline int32_t mul8(int32_t v, int32_t k) { return (v * k) >> 8; }
}  // namespace

// Does without the final scaling multiplications, so a coefficient comes out larger or smaller by
// the aan_factor of its row times that of its column. The divisors built in begin_pass include
// those scales. Both passes share one body: step is 1 along a row and 8 down a column.
void fdct_ifast_scalar(const jpeg_sample *const *rows, uint32_t col, int32_t *ws) {
  for (int pass = 0; pass < 2; pass++) {
    for (int i = 0; i < 8; i++) {
      int32_t d[8];
      int32_t *o;
      int step;
      if (pass == 0) {
        const jpeg_sample *s = rows[i] + col;
        for (int k = 0; k < 8; k++) d[k] = int32_t(s[k]) - 128;
        o = ws + i * 8;
        step = 1;
      } else {
        o = ws + i;
        step = 8;
        // The copy into d keeps the inputs intact while results are written back through o.
        for (int k = 0; k < 8; k++) d[k] = o[k * 8];
      }
      int32_t tmp0 = d[0] + d[7], tmp7 = d[0] - d[7];
      int32_t tmp1 = d[1] + d[6], tmp6 = d[1] - d[6];
      int32_t tmp2 = d[2] + d[5], tmp5 = d[2] - d[5];
      int32_t tmp3 = d[3] + d[4], tmp4 = d[3] - d[4];
      int32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
      int32_t tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
      o[0] = tmp10 + tmp11;
      o[4 * step] = tmp10 - tmp11;
      // 181 / 256 stands for 0.7071. mul8 rounds downward, so a sum of 1 gives 0 but -1 gives -1,
      // which makes this method less exact than fdct_islow_scalar.
      int32_t z1 = mul8(tmp12 + tmp13, 181);
      o[2 * step] = tmp13 + z1;
      o[6 * step] = tmp13 - z1;
      tmp10 = tmp4 + tmp5;
      tmp11 = tmp5 + tmp6;
      tmp12 = tmp6 + tmp7;
      // z5 is shared by the z2 and z4 rotation, again saving a multiplication; 98, 139 and 334 are
      // 0.3827, 0.5412 and 1.3066 in 256ths, approximately.
      int32_t z5 = mul8(tmp10 - tmp12, 98);
      int32_t z2 = mul8(tmp10, 139) + z5;
      int32_t z4 = mul8(tmp12, 334) + z5;
      int32_t z3 = mul8(tmp11, 181);
      int32_t z11 = tmp7 + z3, z13 = tmp7 - z3;
      o[5 * step] = z13 + z2;
      o[3 * step] = z13 - z2;
      o[1 * step] = z11 + z4;
      o[7 * step] = z11 - z4;
    }
  }
}

// Same steps and same leftover scales as fdct_ifast_scalar, but without its rounding at each
// product. float_divisors cancels the scales.
void fdct_float_scalar(const jpeg_sample *const *rows, uint32_t col, float *ws) {
  for (int pass = 0; pass < 2; pass++) {
    for (int i = 0; i < 8; i++) {
      float d[8];
      float *o;
      int step;
      if (pass == 0) {
        const jpeg_sample *s = rows[i] + col;
        for (int k = 0; k < 8; k++) d[k] = float(int32_t(s[k]) - 128);
        o = ws + i * 8;
        step = 1;
      } else {
        o = ws + i;
        step = 8;
        for (int k = 0; k < 8; k++) d[k] = o[k * 8];
      }
      float tmp0 = d[0] + d[7], tmp7 = d[0] - d[7];
      float tmp1 = d[1] + d[6], tmp6 = d[1] - d[6];
      float tmp2 = d[2] + d[5], tmp5 = d[2] - d[5];
      float tmp3 = d[3] + d[4], tmp4 = d[3] - d[4];
      float tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
      float tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
      o[0] = tmp10 + tmp11;
      o[4 * step] = tmp10 - tmp11;
      float z1 = (tmp12 + tmp13) * 0.707106781f;
      o[2 * step] = tmp13 + z1;
      o[6 * step] = tmp13 - z1;
      tmp10 = tmp4 + tmp5;
      tmp11 = tmp5 + tmp6;
      tmp12 = tmp6 + tmp7;
      float z5 = (tmp10 - tmp12) * 0.382683433f;
      float z2 = 0.541196100f * tmp10 + z5;
      float z4 = 1.306562965f * tmp12 + z5;
      float z3 = tmp11 * 0.707106781f;
      float z11 = tmp7 + z3, z13 = tmp7 - z3;
      o[5 * step] = z13 + z2;
      o[3 * step] = z13 - z2;
      o[1 * step] = z11 + z4;
      o[7 * step] = z11 - z4;
    }
  }
}

// Rounds the magnitude and restores the sign, so x and -x quantize alike: with q = 128, -192 gives
// (192 + 64) / 128 = 2, stored as -2. Divisors must be positive.
void quantize_scalar(const int32_t *ws, const int32_t *divisors, jpeg_coef *out) {
  for (int i = 0; i < 64; i++) {
    int32_t q = divisors[i];
    int32_t t = ws[i];
    if (t < 0) {
      t = -t + (q >> 1);
      // The comparison avoids a division when the result is 0, as for a magnitude of 63 with q =
      // 128, where 127 < 128.
      out[i] = jpeg_coef(t >= q ? -(t / q) : 0);
    } else {
      t += q >> 1;
      out[i] = jpeg_coef(t >= q ? t / q : 0);
    }
  }
}

void quantize_float(const float *ws, const float *divisors, jpeg_coef *out) {
  for (int i = 0; i < 64; i++) {
    float t = ws[i] * divisors[i];
    // Keep the conversion defined for any table (the products of 8-bit
    // samples are far inside this range).
    if (t < -16384.f) t = -16384.f;
    if (t > 16383.f) t = 16383.f;
    // The offset makes the value positive, so truncation rounds to nearest: -2.7 becomes 16381.8,
    // then 16381, then -3. Ties go upward, so -2.5 gives -2, where quantize_scalar rounds away
    // from zero.
    out[i] = jpeg_coef(int32_t(t + 16384.5f) - 16384);
  }
}

void islow_divisors(const uint16_t *quant, IslowDivisors *out) {
  for (int i = 0; i < 64; i++) {
    // The shift builds in the transform's gain of 8: a quantizer of 16 gives q = 128, which turns
    // the 640 of the flat block into 5, the same as 80 / 16.
    out->q[i] = int32_t(quant[i]) << 3;
    out->recip[i] = 1.0 / double(out->q[i]);
  }
}

// Handles one block and reads only q from the table, not recip.
void islow_quant_scalar(const jpeg_sample *const *rows, uint32_t col, const IslowDivisors *div,
                        jpeg_coef *out) {
  int32_t ws[64];
  fdct_islow_scalar(rows, col, ws);
  quantize_scalar(ws, div->q, out);
}

}  // namespace pictal
