// The forward-DCT module: divisor tables per quantization table and the
// per-block transform and quantization.
#include <math.h>

#include "pictal/compress/cinternal.h"

namespace pictal {
namespace {

// Turns sample rows into quantized coefficient blocks by one of three DCT methods. fdct_create
// picks the forward function once from fdct_method. begin_pass must run before forward, because it
// builds the divisor table that forward finds through the component's quant_slot. Tables are kept
// by quantization slot, so components naming the same slot share one. begin_pass fills only the
// kind of table that the current fdct_method needs, so the method must not change after
// fdct_create.
struct Fdct {
  pictal_fdct pub;
  int32_t *divisors[JPEG_NUM_QUANT_TBLS];
  IslowDivisors *islow_divisors[JPEG_NUM_QUANT_TBLS];
  float *float_divisors[JPEG_NUM_QUANT_TBLS];
  IslowQuantFn islow;
  IslowQuant2Fn islow2;  // two blocks at once, or null
};

// The cast relies on pub being the first member of Fdct, since c->fdct points at pub.
Fdct *module(jpeg_compressor *c) { return reinterpret_cast<Fdct *>(c->fdct); }

// Scale that one ifast pass leaves in output k. For k = 4 it is sqrt(2) * cos(pi / 4) = 1, the
// same as for k = 0.
double aan_factor(int k) {
  return k == 0 ? 1.0 : sqrt(2.0) * cos(k * 3.14159265358979323846 / 16.0);
}

// The aan_factor values to nine decimals; the float transform leaves the same scales.
const double kFloatFactors[8] = {1.0,         1.387039845, 1.306562965, 1.175875602,
                                 1.0,         0.785694958, 0.541196100, 0.275899379};

void begin_pass(jpeg_compressor *c) {
  Fdct *m = module(c);
  for (int32_t ci = 0; ci < c->component_count; ci++) {
    int32_t n = c->components[ci].quant_slot;
    // The range is tested first, so a bad slot number never indexes quant_tables.
    if (n < 0 || n >= JPEG_NUM_QUANT_TBLS || !c->quant_tables[n]) fail(c, M_NO_QUANT_TABLE, n);
    const uint16_t *q = c->quant_tables[n]->values;
    switch (c->fdct_method) {
      case JPEG_DCT_ISLOW:
        if (!m->islow_divisors[n])
          m->islow_divisors[n] = alloc_small<IslowDivisors>(c, JPEG_POOL_IMAGE);
        // Refilled on every pass even if the table exists, so that changed quantization values
        // take effect.
        islow_divisors(q, m->islow_divisors[n]);
        break;
      case JPEG_DCT_IFAST:
        if (!m->divisors[n]) m->divisors[n] = alloc_small<int32_t>(c, JPEG_POOL_IMAGE, 64);
        for (int i = 0; i < 64; i++) {
          // s has 14 fraction bits and the shift drops 11, which leaves the transform's factor of
          // 8: q = 16 at i = 0 gives (16 * 16384 + 1024) >> 11 = 128.
          int64_t s = llround(16384.0 * aan_factor(i / 8) * aan_factor(i % 8));
          m->divisors[n][i] = int32_t((int64_t(q[i]) * s + 1024) >> 11);
        }
        break;
      case JPEG_DCT_FLOAT:
        if (!m->float_divisors[n])
          m->float_divisors[n] = alloc_small<float>(c, JPEG_POOL_IMAGE, 64);
        // Stored as reciprocals because quantize_float multiplies: q = 16 at i = 0 gives 1 / 128.
        for (int i = 0; i < 64; i++)
          m->float_divisors[n][i] =
              float(1.0 / (double(q[i]) * kFloatFactors[i / 8] * kFloatFactors[i % 8] * 8.0));
        break;
      default:
        fail(c, M_NOT_COMPILED);
    }
  }
}

void forward_islow(jpeg_compressor *c, jpeg_component *p, jpeg_sample_array in, jpeg_block *out,
                   uint32_t first_row, uint32_t first_col, uint32_t count) {
  Fdct *m = module(c);
  const IslowDivisors *div = m->islow_divisors[p->quant_slot];
  const jpeg_sample *const *rows = in + first_row;
  uint32_t b = 0;
  // With count = 5 the pairs start at blocks 0 and 2, and the loop below takes block 4. Without
  // islow2 it takes them all.
  if (m->islow2)
    for (; b + 2 <= count; b += 2) m->islow2(rows, first_col + b * 8, div, out[b], out[b + 1]);
  for (; b < count; b++) m->islow(rows, first_col + b * 8, div, out[b]);
}

void forward_ifast(jpeg_compressor *c, jpeg_component *p, jpeg_sample_array in, jpeg_block *out,
                   uint32_t first_row, uint32_t first_col, uint32_t count) {
  const int32_t *div = module(c)->divisors[p->quant_slot];
  const jpeg_sample *const *rows = in + first_row;
  int32_t ws[64];
  for (uint32_t b = 0; b < count; b++) {
    fdct_ifast_scalar(rows, first_col + b * 8, ws);
    quantize_scalar(ws, div, out[b]);
  }
}

void forward_float(jpeg_compressor *c, jpeg_component *p, jpeg_sample_array in, jpeg_block *out,
                   uint32_t first_row, uint32_t first_col, uint32_t count) {
  const float *div = module(c)->float_divisors[p->quant_slot];
  const jpeg_sample *const *rows = in + first_row;
  float ws[64];
  for (uint32_t b = 0; b < count; b++) {
    fdct_float_scalar(rows, first_col + b * 8, ws);
    quantize_float(ws, div, out[b]);
  }
}

}  // namespace

void fdct_create(jpeg_compressor *c) {
  Fdct *m = alloc_small<Fdct>(c, JPEG_POOL_IMAGE);
  // The null table pointers tell begin_pass that nothing is allocated yet.
  memset(m, 0, sizeof *m);
  c->fdct = &m->pub;
  m->pub.begin_pass = begin_pass;
  m->islow = simd_allowed() && have_sse2() ? islow_quant_sse2 : islow_quant_scalar;
  m->islow2 = simd_allowed() ? islow_quant2_avx2() : nullptr;
  switch (c->fdct_method) {
    case JPEG_DCT_ISLOW: m->pub.forward = forward_islow; break;
    case JPEG_DCT_IFAST: m->pub.forward = forward_ifast; break;
    case JPEG_DCT_FLOAT: m->pub.forward = forward_float; break;
    default: fail(c, M_NOT_COMPILED);
  }
}

}  // namespace pictal
