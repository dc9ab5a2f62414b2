// Upsampling and colour-conversion kernels (hot paths). The scalar versions
// are the reference; SIMD versions produce identical samples.
#pragma once

#include "pictal/pictal.h"

namespace pictal {

// Each upsampler writes `rows_out` output rows of `out_width` samples (the
// output buffer is padded to a multiple of the expansion).
void up_h2v1_replicate(jpeg_sample_array in, jpeg_sample_array out, int32_t rows_out,
                       uint32_t out_width);
void up_h2v2_replicate(jpeg_sample_array in, jpeg_sample_array out, int32_t rows_out,
                       uint32_t out_width);
void up_integer(jpeg_sample_array in, jpeg_sample_array out, int32_t rows_out,
                uint32_t out_width, int32_t h_expand, int32_t v_expand);
// Triangle filters over `in_width` input samples per row (in_width >= 2).
void up_h2v1_smooth(jpeg_sample_array in, jpeg_sample_array out, int32_t rows_out,
                    uint32_t in_width);
// in[-1] and in[rows_out / 2] are the context rows above and below.
void up_h2v2_smooth(jpeg_sample_array in, jpeg_sample_array out, int32_t rows_out,
                    uint32_t in_width);

// YCbCr to RGB tables (JFIF full-range equations, 16-bit fixed point).
struct YccTables {
  int32_t cr_r[256];
  int32_t cb_b[256];
  int32_t cr_g[256];
  int32_t cb_g[256];
};
void build_ycc_tables(YccTables *t);

// Converts `width` pixels: y, cb, cr rows to interleaved RGB.
void ycc_rgb_row_scalar(const YccTables *t, const uint8_t *range, const uint8_t *y,
                        const uint8_t *cb, const uint8_t *cr, uint8_t *out, uint32_t width);
using YccRowFn = void (*)(const YccTables *t, const uint8_t *range, const uint8_t *y,
                          const uint8_t *cb, const uint8_t *cr, uint8_t *out, uint32_t width);
// The SIMD version, or null when the build or processor lacks it.
YccRowFn ycc_rgb_row_simd();
// The SSE2-only version (for tests on machines that have more).
YccRowFn ycc_rgb_row_sse2_only();
// Every SIMD version the processor runs (at most 4), for tests; the count.
int32_t ycc_rgb_row_variants(YccRowFn *out);

}  // namespace pictal
