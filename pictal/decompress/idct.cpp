// The inverse-DCT module: chooses each component's kernel and builds its
// dequantization multiplier table.
#include <math.h>

#include "pictal/decompress/dinternal.h"
#include "pictal/decompress/idct_kernels.h"

namespace pictal {
namespace {

// A component's multipliers: the table the kernel uses (integers or floats),
// then a 16-bit copy for the SIMD kernel.
struct Multipliers {
  // Only one member is live at a time. begin_pass records in built_method which method filled it
  // and refills it when the method changes.
  union {
    int32_t i[64];
    float f[64];
  } table;
  int16_t i16[64];
  // Zero when some quantizer value exceeds 32767. i16 then holds masked values that must not be
  // used, and begin_pass keeps the component on the scalar kernel.
  jpeg_boolean fits16;
};

// pub must stay the first member, because module() casts the d->idct pointer straight back to this
// type.
struct IdctModule {
  pictal_idct pub;
  int32_t built_method[JPEG_MAX_COMPONENTS];  // -1 = none yet
  IslowSimdFn islow_simd;
  IslowSimdFn islow_pair;
  IslowSimdFn islow_quad;
};

IdctModule *module(jpeg_decompressor *d) { return reinterpret_cast<IdctModule *>(d->idct); }

inline const uint8_t *range_of(jpeg_decompressor *d) { return d->range_limit + 128; }
inline Multipliers *mult(jpeg_component *c) {
  return static_cast<Multipliers *>(c->idct_multipliers);
}

// The run_ functions give the kernels the common IdctFn signature by supplying the component's
// multipliers and the range table. Each must be paired with the table form its kernel reads, which
// begin_pass ensures by choosing both together.
void run_islow(jpeg_decompressor *d, jpeg_component *c, const jpeg_coef *b,
               jpeg_sample_array out, uint32_t col) {
  idct_islow_scalar(b, mult(c)->table.i, out, col, range_of(d));
}
void run_islow_simd(jpeg_decompressor *d, jpeg_component *c, const jpeg_coef *b,
                    jpeg_sample_array out, uint32_t col) {
  Multipliers *m = mult(c);
  module(d)->islow_simd(b, m->table.i, m->i16, out, col, range_of(d));
}
void run_islow_pair(jpeg_decompressor *d, jpeg_component *c, const jpeg_coef *b,
                    jpeg_sample_array out, uint32_t col) {
  Multipliers *m = mult(c);
  module(d)->islow_pair(b, m->table.i, m->i16, out, col, range_of(d));
}
void run_islow_quad(jpeg_decompressor *d, jpeg_component *c, const jpeg_coef *b,
                    jpeg_sample_array out, uint32_t col) {
  Multipliers *m = mult(c);
  module(d)->islow_quad(b, m->table.i, m->i16, out, col, range_of(d));
}
void run_ifast(jpeg_decompressor *d, jpeg_component *c, const jpeg_coef *b,
               jpeg_sample_array out, uint32_t col) {
  idct_ifast_scalar(b, mult(c)->table.i, out, col, range_of(d));
}
void run_float(jpeg_decompressor *d, jpeg_component *c, const jpeg_coef *b,
               jpeg_sample_array out, uint32_t col) {
  idct_float_scalar(b, mult(c)->table.f, out, col, range_of(d));
}
void run_4x4(jpeg_decompressor *d, jpeg_component *c, const jpeg_coef *b,
             jpeg_sample_array out, uint32_t col) {
  idct_4x4_scalar(b, mult(c)->table.i, out, col, range_of(d));
}
void run_2x2(jpeg_decompressor *d, jpeg_component *c, const jpeg_coef *b,
             jpeg_sample_array out, uint32_t col) {
  idct_2x2_scalar(b, mult(c)->table.i, out, col, range_of(d));
}
void run_1x1(jpeg_decompressor *d, jpeg_component *c, const jpeg_coef *b,
             jpeg_sample_array out, uint32_t col) {
  idct_1x1_scalar(b, mult(c)->table.i, out, col, range_of(d));
}

// Scale of row or column k, applied once for each direction: k = 1 gives 1.387039845 and k = 4
// gives 1.
double aan_factor(int k) {
  return k == 0 ? 1.0 : sqrt(2.0) * cos(k * 3.14159265358979323846 / 16.0);
}

// The same factors as aan_factor(0) to aan_factor(7), written out as decimals.
const double kFloatFactors[8] = {1.0,         1.387039845, 1.306562965, 1.175875602,
                                 1.0,         0.785694958, 0.5411961,   0.275899379};

void begin_pass(jpeg_decompressor *d) {
  IdctModule *m = module(d);
  for (int32_t ci = 0; ci < d->component_count; ci++) {
    jpeg_component *c = &d->components[ci];
    int32_t method = 0;
    IdctFn fn = nullptr;
    switch (c->block_size) {
      // The reduced sizes read the same plain integer table as islow, so a component going from
      // size 8 to 4 under islow needs no rebuild.
      case 1: fn = run_1x1; method = JPEG_DCT_ISLOW; break;
      case 2: fn = run_2x2; method = JPEG_DCT_ISLOW; break;
      case 4: fn = run_4x4; method = JPEG_DCT_ISLOW; break;
      case 8:
        switch (d->idct_method) {
          case JPEG_DCT_ISLOW: fn = run_islow; method = JPEG_DCT_ISLOW; break;
          case JPEG_DCT_IFAST: fn = run_ifast; method = JPEG_DCT_IFAST; break;
          case JPEG_DCT_FLOAT: fn = run_float; method = JPEG_DCT_FLOAT; break;
          default: fail(d, M_NOT_COMPILED);
        }
        break;
      default: fail(d, M_BAD_IDCT_SIZE, c->block_size);
    }
    m->pub.routine[ci] = fn;
    Multipliers *t = mult(c);
    // A table is kept across passes while the method stays the same. A component that is not
    // needed or has no quantizer yet is skipped with built_method unchanged, so a later pass can
    // still build it.
    if (c->needed && c->quant && m->built_method[ci] != method) {
      m->built_method[ci] = method;
      const uint16_t *q = c->quant->values;
      t->fits16 = 1;
      switch (method) {
        case JPEG_DCT_ISLOW:
          for (int i = 0; i < 64; i++) {
            t->table.i[i] = q[i];
            if (q[i] > 32767) t->fits16 = 0;
            t->i16[i] = static_cast<int16_t>(q[i] & 0x7FFF);
          }
          break;
        case JPEG_DCT_IFAST:
          for (int i = 0; i < 64; i++) {
            // The factor has 14 fraction bits and the shift by 12 leaves two in the multiplier,
            // rounded. For i = 1 and q = 16, s is 22725 and the entry is (363600 + 2048) >> 12 =
            // 89, about 4 x 22.19.
            int64_t s = llround(16384.0 * aan_factor(i / 8) * aan_factor(i % 8));
            t->table.i[i] = static_cast<int32_t>((int64_t(q[i]) * s + 2048) >> 12);
          }
          break;
        default:
          for (int i = 0; i < 64; i++)
            t->table.f[i] =
                static_cast<float>(double(q[i]) * kFloatFactors[i / 8] * kFloatFactors[i % 8]);
          break;
      }
    }
    // Cleared on every pass, so a change of size or method leaves no wide kernel from an earlier
    // pass.
    m->pub.pair_routine[ci] = nullptr;
    m->pub.quad_routine[ci] = nullptr;
    // The built_method test matters when the build above was skipped: the table may be unfilled or
    // still hold another method's values, with i16 not matching.
    if (fn == run_islow && m->islow_simd && t->fits16 && m->built_method[ci] == JPEG_DCT_ISLOW) {
      m->pub.routine[ci] = run_islow_simd;
      if (m->islow_pair) {
        m->pub.pair_routine[ci] = run_islow_pair;
        if (m->islow_quad) m->pub.quad_routine[ci] = run_islow_quad;
      }
    }
  }
}

}  // namespace

void idct_create(jpeg_decompressor *d) {
  IdctModule *m = alloc_small<IdctModule>(d, JPEG_POOL_IMAGE);
  memset(m, 0, sizeof *m);
  m->pub.begin_pass = begin_pass;
  // A null kernel here makes begin_pass stay with the scalar routine or leave out the wider form.
  m->islow_simd = simd_allowed() ? idct_islow_simd() : nullptr;
  m->islow_pair = simd_allowed() ? idct_islow_pair_simd() : nullptr;
  m->islow_quad = simd_allowed() ? idct_islow_quad_simd() : nullptr;
  d->idct = &m->pub;
  for (int32_t ci = 0; ci < d->component_count; ci++) {
    jpeg_component *c = &d->components[ci];
    Multipliers *t = alloc_small<Multipliers>(d, JPEG_POOL_IMAGE);
    memset(t, 0, sizeof *t);
    t->fits16 = 1;
    c->idct_multipliers = t;
    // The zero left by memset could pass for a real method and suppress the first build.
    m->built_method[ci] = -1;
  }
}

}  // namespace pictal
