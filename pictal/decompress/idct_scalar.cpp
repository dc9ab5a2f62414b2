// Scalar inverse-DCT kernels (the reference versions).
#include <math.h>

#include "pictal/decompress/idct_kernels.h"

namespace pictal {
namespace {

using U = uint32_t;

// Apart from the 1x1 case, which only scales the DC term, the kernels dequantize and transform the
// columns of an 8x8 coefficient block into a local workspace, then transform its rows into out,
// starting at col. Integer sums are held in unsigned U so that overflow wraps instead of being
// undefined, and shifts go through int32_t to keep the sign. Results index range after masking
// with 0x3FF, so that table needs 1024 entries, and small negative values land at its upper end:
// -3 becomes 1021. No state survives a call.
inline U deq(jpeg_coef c, int32_t m) { return U(int32_t(c)) * U(m); }
// Adds half the divisor before an arithmetic shift, so it rounds to nearest with ties going up:
// descale(20, 3) is 24 >> 3 = 3 and descale(-20, 3) is -16 >> 3 = -2. n must be at least 1, or the
// rounding term would shift by a negative count.
inline int32_t descale(U x, int n) { return int32_t(x + (U(1) << (n - 1))) >> n; }
inline int32_t shr(U x, int n) { return int32_t(x) >> n; }

// One 8-point accurate butterfly: inputs v[0..7], outputs before descaling.
// `shift_even` is the left shift of the DC/4 terms (13 for this method).
inline void islow_1d(U v0, U v1, U v2, U v3, U v4, U v5, U v6, U v7, U o[8]) {
  // The multipliers are 13-bit fixed point (4433 / 8192 is about 0.541), which is why v0 and v4
  // are shifted left by 13 before they meet these products. Sharing z1 does the v2/v6 rotation
  // with three multiplications instead of four.
  U z1 = (v2 + v6) * U(4433);
  U t2 = z1 + v6 * U(-15137);
  U t3 = z1 + v2 * U(6270);
  U t0 = (v0 + v4) << 13;
  U t1 = (v0 - v4) << 13;
  U a0 = t0 + t3, a3 = t0 - t3, a1 = t1 + t2, a2 = t1 - t2;
  U b0 = v7, b1 = v5, b2 = v3, b3 = v1;
  U y1 = b0 + b3, y2 = b1 + b2, y3 = b0 + b2, y4 = b1 + b3;
  // Must be formed before y3 and y4 are overwritten below, because both take this shared term on
  // top of their own product.
  U z5 = (y3 + y4) * U(9633);
  b0 *= U(2446);
  b1 *= U(16819);
  b2 *= U(25172);
  b3 *= U(12299);
  y1 *= U(-7373);
  y2 *= U(-20995);
  y3 = y3 * U(-16069) + z5;
  y4 = y4 * U(-3196) + z5;
  b0 += y1 + y3;
  b1 += y2 + y4;
  b2 += y2 + y3;
  b3 += y1 + y4;
  o[0] = a0 + b3;
  o[7] = a0 - b3;
  o[1] = a1 + b2;
  o[6] = a1 - b2;
  o[2] = a2 + b1;
  o[5] = a2 - b1;
  o[3] = a3 + b0;
  o[4] = a3 - b0;
}

}  // namespace

void idct_islow_scalar(const jpeg_coef *in, const int32_t *mult, jpeg_sample_array out,
                       uint32_t col, const uint8_t *range) {
  int32_t ws[64];
  for (int c = 0; c < 8; c++) {
    const jpeg_coef *p = in + c;
    const int32_t *m = mult + c;
    if ((p[8] | p[16] | p[24] | p[32] | p[40] | p[48] | p[56]) == 0) {
      // Same value as the full path: dc << 13 descaled by 11 is dc * 4. A dequantized DC of 80
      // fills the column with 320.
      int32_t dc = int32_t(deq(p[0], m[0]) << 2);
      for (int r = 0; r < 8; r++) ws[r * 8 + c] = dc;
      continue;
    }
    U o[8];
    islow_1d(deq(p[0], m[0]), deq(p[8], m[8]), deq(p[16], m[16]), deq(p[24], m[24]),
             deq(p[32], m[32]), deq(p[40], m[40]), deq(p[48], m[48]), deq(p[56], m[56]), o);
    // Removing 11 of the 13 fixed-point bits leaves two fractional bits in the workspace, which
    // keeps rounding error from the first pass small.
    for (int r = 0; r < 8; r++) ws[r * 8 + c] = descale(o[r], 11);
  }
  for (int r = 0; r < 8; r++) {
    const int32_t *w = ws + r * 8;
    uint8_t *o8 = out[r] + col;
    if ((w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) == 0) {
      // Shortcut for a flat row: 5 is the two workspace bits plus 3 for the transform's division
      // by 8. The 320 from a DC of 80 gives (320 + 16) >> 5 = 10.
      uint8_t v = range[descale(U(w[0]), 5) & 0x3FF];
      for (int i = 0; i < 8; i++) o8[i] = v;
      continue;
    }
    U o[8];
    islow_1d(U(w[0]), U(w[1]), U(w[2]), U(w[3]), U(w[4]), U(w[5]), U(w[6]), U(w[7]), o);
    // 18 is 13 multiplier bits, two workspace bits and 3 for the division by 8, so it agrees with
    // the flat-row shift of 5.
    for (int i = 0; i < 8; i++) o8[i] = range[descale(o[i], 18) & 0x3FF];
  }
}

namespace {

// Multiplies by a constant with 8 fractional bits and shifts without rounding, so results go
// toward minus infinity: mul8(10, 362) is 14, but mul8(-10, 362) is -15. Adding rounding here
// would change the samples.
inline U mul8(U v, int32_t c) { return U(shr(v * U(c), 8)); }

inline void ifast_1d(U t0, U t4, U t1, U t5, U t2, U t6, U t3, U t7, U o[8]) {
  // Inputs in natural index order 0..7 were passed as (0,1,2,3,4,5,6,7) =
  // (t0, t4, t1, t5, t2, t6, t3, t7): even part t0..t3, odd part t4..t7.
  U tmp10 = t0 + t2;
  U tmp11 = t0 - t2;
  U tmp13 = t1 + t3;
  U tmp12 = mul8(t1 - t3, 362) - tmp13;
  U e0 = tmp10 + tmp13, e3 = tmp10 - tmp13, e1 = tmp11 + tmp12, e2 = tmp11 - tmp12;
  U z13 = t6 + t5;
  U z10 = t6 - t5;
  U z11 = t4 + t7;
  U z12 = t4 - t7;
  U p7 = z11 + z13;
  U p11 = mul8(z11 - z13, 362);
  U z5 = mul8(z10 + z12, 473);
  U p10 = mul8(z12, 277) - z5;
  U p12 = mul8(z10, -669) + z5;
  // The odd outputs form a chain: p6 needs p7, p5 needs p6 and p4 needs p5, so these steps can't
  // be reordered. Outputs 4 and 3 also take p4 with the opposite sign pattern to the other pairs.
  U p6 = p12 - p7;
  U p5 = p11 - p6;
  U p4 = p10 + p5;
  o[0] = e0 + p7;
  o[7] = e0 - p7;
  o[1] = e1 + p6;
  o[6] = e1 - p6;
  o[2] = e2 + p5;
  o[5] = e2 - p5;
  o[4] = e3 + p4;
  o[3] = e3 - p4;
}

}  // namespace

void idct_ifast_scalar(const jpeg_coef *in, const int32_t *mult, jpeg_sample_array out,
                       uint32_t col, const uint8_t *range) {
  int32_t ws[64];
  for (int c = 0; c < 8; c++) {
    const jpeg_coef *p = in + c;
    const int32_t *m = mult + c;
    if ((p[8] | p[16] | p[24] | p[32] | p[40] | p[48] | p[56]) == 0) {
      // Unlike the accurate kernel, nothing is shifted here, because the column butterfly passes a
      // lone DC term through unscaled and its results are stored as they are.
      int32_t dc = int32_t(deq(p[0], m[0]));
      for (int r = 0; r < 8; r++) ws[r * 8 + c] = dc;
      continue;
    }
    U o[8];
    ifast_1d(deq(p[0], m[0]), deq(p[8], m[8]), deq(p[16], m[16]), deq(p[24], m[24]),
             deq(p[32], m[32]), deq(p[40], m[40]), deq(p[48], m[48]), deq(p[56], m[56]), o);
    for (int r = 0; r < 8; r++) ws[r * 8 + c] = int32_t(o[r]);
  }
  for (int r = 0; r < 8; r++) {
    const int32_t *w = ws + r * 8;
    uint8_t *o8 = out[r] + col;
    if ((w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) == 0) {
      // The shift of 5 exceeds the transform's division by 8 by two bits, so mult must already
      // supply those two fractional bits. It truncates like the full row path; descale here would
      // make flat rows differ from it.
      uint8_t v = range[shr(U(w[0]), 5) & 0x3FF];
      for (int i = 0; i < 8; i++) o8[i] = v;
      continue;
    }
    U o[8];
    ifast_1d(U(w[0]), U(w[1]), U(w[2]), U(w[3]), U(w[4]), U(w[5]), U(w[6]), U(w[7]), o);
    for (int i = 0; i < 8; i++) o8[i] = range[shr(o[i], 5) & 0x3FF];
  }
}

namespace {

// The same butterfly as ifast_1d, including its interleaved parameter order, with real constants
// in place of the 8-bit ones, so a structural change to one normally belongs in both.
inline void float_1d(float t0, float t4, float t1, float t5, float t2, float t6, float t3,
                     float t7, float o[8]) {
  float tmp10 = t0 + t2;
  float tmp11 = t0 - t2;
  float tmp13 = t1 + t3;
  float tmp12 = (t1 - t3) * 1.414213562f - tmp13;
  float e0 = tmp10 + tmp13, e3 = tmp10 - tmp13, e1 = tmp11 + tmp12, e2 = tmp11 - tmp12;
  float z13 = t6 + t5;
  float z10 = t6 - t5;
  float z11 = t4 + t7;
  float z12 = t4 - t7;
  float p7 = z11 + z13;
  float p11 = (z11 - z13) * 1.414213562f;
  float z5 = (z10 + z12) * 1.847759065f;
  float p10 = z12 * 1.082392200f - z5;
  float p12 = z10 * -2.613125930f + z5;
  float p6 = p12 - p7;
  float p5 = p11 - p6;
  float p4 = p10 + p5;
  o[0] = e0 + p7;
  o[7] = e0 - p7;
  o[1] = e1 + p6;
  o[6] = e1 - p6;
  o[2] = e2 + p5;
  o[5] = e2 - p5;
  o[4] = e3 + p4;
  o[3] = e3 - p4;
}

// Truncation toward zero of a value first limited to a safe range.
inline int32_t to_int(float x) {
  // The limits of 2^30 keep the cast within int32_t and leave room for the rounding term that
  // descale adds later.
  if (!(x > -1073741824.0f)) return -1073741824;  // also catches NaN
  if (x > 1073741824.0f) return 1073741824;
  return static_cast<int32_t>(x);
}

}  // namespace

void idct_float_scalar(const jpeg_coef *in, const float *mult, jpeg_sample_array out,
                       uint32_t col, const uint8_t *range) {
  float ws[64];
  for (int c = 0; c < 8; c++) {
    const jpeg_coef *p = in + c;
    const float *m = mult + c;
    if ((p[8] | p[16] | p[24] | p[32] | p[40] | p[48] | p[56]) == 0) {
      float dc = float(p[0]) * m[0];
      for (int r = 0; r < 8; r++) ws[r * 8 + c] = dc;
      continue;
    }
    float o[8];
    float_1d(float(p[0]) * m[0], float(p[8]) * m[8], float(p[16]) * m[16],
             float(p[24]) * m[24], float(p[32]) * m[32], float(p[40]) * m[40],
             float(p[48]) * m[48], float(p[56]) * m[56], o);
    for (int r = 0; r < 8; r++) ws[r * 8 + c] = o[r];
  }
  for (int r = 0; r < 8; r++) {
    const float *w = ws + r * 8;
    uint8_t *o8 = out[r] + col;
    float o[8];
    float_1d(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], o);
    // The fraction is dropped first and the division by 8 rounded afterwards: 12.9 becomes 12,
    // then (12 + 4) >> 3 = 2. There is no flat-row shortcut in this pass.
    for (int i = 0; i < 8; i++) o8[i] = range[descale(U(to_int(o[i])), 3) & 0x3FF];
  }
}

void idct_4x4_scalar(const jpeg_coef *in, const int32_t *mult, jpeg_sample_array out,
                     uint32_t col, const uint8_t *range) {
  int32_t ws[8 * 4];
  for (int c = 0; c < 8; c++) {
    if (c == 4) continue;  // column 4 does not contribute to a 4-point output
    const jpeg_coef *p = in + c;
    const int32_t *m = mult + c;
    // p[32] is left out of the test because the full path doesn't read it either, so a nonzero
    // value there can't change the result.
    if ((p[8] | p[16] | p[24] | p[40] | p[48] | p[56]) == 0) {
      int32_t dc = int32_t(deq(p[0], m[0]) << 2);
      for (int r = 0; r < 4; r++) ws[r * 8 + c] = dc;
      continue;
    }
    U t0 = deq(p[0], m[0]) << 14;
    U t2 = deq(p[16], m[16]) * U(15137) + deq(p[48], m[48]) * U(-6270);
    U t10 = t0 + t2, t12 = t0 - t2;
    U z1 = deq(p[56], m[56]), z2 = deq(p[40], m[40]), z3 = deq(p[24], m[24]),
      z4 = deq(p[8], m[8]);
    U u0 = z1 * U(-1730) + z2 * U(11893) + z3 * U(-17799) + z4 * U(8697);
    U u2 = z1 * U(-4176) + z2 * U(-4926) + z3 * U(7373) + z4 * U(20995);
    // DC enters with 14 bits here, so a shift of 12 again leaves two, matching the dc << 2
    // shortcut.
    ws[0 * 8 + c] = descale(t10 + u2, 12);
    ws[3 * 8 + c] = descale(t10 - u2, 12);
    ws[1 * 8 + c] = descale(t12 + u0, 12);
    ws[2 * 8 + c] = descale(t12 - u0, 12);
  }
  for (int r = 0; r < 4; r++) {
    const int32_t *w = ws + r * 8;
    uint8_t *o8 = out[r] + col;
    // w[4] must stay out of this test: the column pass skips column 4, so that workspace entry is
    // never written.
    if ((w[1] | w[2] | w[3] | w[5] | w[6] | w[7]) == 0) {
      uint8_t v = range[descale(U(w[0]), 5) & 0x3FF];
      for (int i = 0; i < 4; i++) o8[i] = v;
      continue;
    }
    U t0 = U(w[0]) << 14;
    U t2 = U(w[2]) * U(15137) + U(w[6]) * U(-6270);
    U t10 = t0 + t2, t12 = t0 - t2;
    U z1 = U(w[7]), z2 = U(w[5]), z3 = U(w[3]), z4 = U(w[1]);
    U u0 = z1 * U(-1730) + z2 * U(11893) + z3 * U(-17799) + z4 * U(8697);
    U u2 = z1 * U(-4176) + z2 * U(-4926) + z3 * U(7373) + z4 * U(20995);
    o8[0] = range[descale(t10 + u2, 19) & 0x3FF];
    o8[3] = range[descale(t10 - u2, 19) & 0x3FF];
    o8[1] = range[descale(t12 + u0, 19) & 0x3FF];
    o8[2] = range[descale(t12 - u0, 19) & 0x3FF];
  }
}

void idct_2x2_scalar(const jpeg_coef *in, const int32_t *mult, jpeg_sample_array out,
                     uint32_t col, const uint8_t *range) {
  int32_t ws[8 * 2];
  for (int c = 0; c < 8; c++) {
    // These columns stay unwritten in ws, and the row pass reads only entries 0, 1, 3, 5 and 7.
    if (c == 2 || c == 4 || c == 6) continue;
    const jpeg_coef *p = in + c;
    const int32_t *m = mult + c;
    if ((p[8] | p[24] | p[40] | p[56]) == 0) {
      int32_t dc = int32_t(deq(p[0], m[0]) << 2);
      ws[c] = dc;
      ws[8 + c] = dc;
      continue;
    }
    U t10 = deq(p[0], m[0]) << 15;
    U t0 = deq(p[56], m[56]) * U(-5906) + deq(p[40], m[40]) * U(6967) +
           deq(p[24], m[24]) * U(-10426) + deq(p[8], m[8]) * U(29692);
    // With a dequantized DC of 16 and p[8] term of 8, t10 is 524288 and t0 is 237536, giving 93
    // above and 35 below, around the flat value 16 << 2 = 64.
    ws[c] = descale(t10 + t0, 13);
    ws[8 + c] = descale(t10 - t0, 13);
  }
  for (int r = 0; r < 2; r++) {
    const int32_t *w = ws + r * 8;
    uint8_t *o8 = out[r] + col;
    if ((w[1] | w[3] | w[5] | w[7]) == 0) {
      uint8_t v = range[descale(U(w[0]), 5) & 0x3FF];
      o8[0] = v;
      o8[1] = v;
      continue;
    }
    U t10 = U(w[0]) << 15;
    U t0 = U(w[7]) * U(-5906) + U(w[5]) * U(6967) + U(w[3]) * U(-10426) + U(w[1]) * U(29692);
    // 20 is the 15 bits of the DC shift, two workspace bits and 3 for the division by 8.
    o8[0] = range[descale(t10 + t0, 20) & 0x3FF];
    o8[1] = range[descale(t10 - t0, 20) & 0x3FF];
  }
}

void idct_1x1_scalar(const jpeg_coef *in, const int32_t *mult, jpeg_sample_array out,
                     uint32_t col, const uint8_t *range) {
  out[0][col] = range[descale(deq(in[0], mult[0]), 3) & 0x3FF];
}

}  // namespace pictal
