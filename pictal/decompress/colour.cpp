// The colour converter: from the file's colour space to the output's, and
// interleaving of the components into pixels.
#include "pictal/decompress/dinternal.h"
#include "pictal/decompress/idct_kernels.h"
#include "pictal/decompress/upsample_kernels.h"

namespace pictal {
namespace {

// The pub record has to stay the first member, because conv() casts the pictal_dcolour pointer
// held in the decompressor straight back to this type.
struct ColourConverter {
  pictal_dcolour pub;
  // Null unless the conversion starts from YCbCr or YCCK and changes the colour space; only those
  // two branches build the tables.
  YccTables *tables;
  // Set for YCbCr to RGB alone. The YCCK path reads the tables itself and leaves this null.
  YccRowFn ycc_row;
};

ColourConverter *conv(jpeg_decompressor *d) {
  return reinterpret_cast<ColourConverter *>(d->colour_converter);
}

// Nothing needs resetting between passes, since the conversion is fixed at creation and carries no
// state from row to row.
void begin_pass(jpeg_decompressor *) {}

void ycc_rgb(jpeg_decompressor *d, jpeg_sample_image in, uint32_t row, jpeg_sample_array out,
             int32_t rows) {
  ColourConverter *c = conv(d);
  // Input rows count from `row` while output rows count from zero: with row 5 and rows 2, input
  // rows 5 and 6 go to out[0] and out[1].
  for (int32_t i = 0; i < rows; i++, row++)
    c->ycc_row(c->tables, d->range_limit, in[0][row], in[1][row], in[2][row], out[i],
               d->scaled_width);
}

void ycck_cmyk(jpeg_decompressor *d, jpeg_sample_image in, uint32_t row, jpeg_sample_array out,
               int32_t rows) {
  const YccTables *t = conv(d)->tables;
  const uint8_t *range = d->range_limit;
  for (int32_t i = 0; i < rows; i++, row++) {
    const uint8_t *y = in[0][row], *cb = in[1][row], *cr = in[2][row], *k = in[3][row];
    uint8_t *o = out[i];
    for (uint32_t x = 0; x < d->scaled_width; x++, o += 4) {
      int32_t yy = y[x], b = cb[x], r = cr[x];
      // CMY is the complement of RGB, hence the subtraction from 255. The index may leave 0..255
      // at either end: a luma of 200 with a red offset of 100 gives -45, so the range table must
      // be readable on both sides.
      o[0] = range[255 - (yy + t->cr_r[r])];
      // The two green terms are fixed point with 16 fraction bits and are added before the shift,
      // so the fraction is dropped once, not twice. The red and blue entries are already whole
      // sample steps.
      o[1] = range[255 - (yy + ((t->cb_g[b] + t->cr_g[r]) >> 16))];
      o[2] = range[255 - (yy + t->cb_b[b])];
      // Black passes through as stored, without the inversion the other three channels get.
      o[3] = k[x];
    }
  }
}

void grayscale(jpeg_decompressor *d, jpeg_sample_image in, uint32_t row, jpeg_sample_array out,
               int32_t rows) {
  // Plane 0 alone is read, which serves YCbCr as well because its first component is the luma.
  for (int32_t i = 0; i < rows; i++, row++) memcpy(out[i], in[0][row], d->scaled_width);
}

void gray_rgb(jpeg_decompressor *d, jpeg_sample_image in, uint32_t row, jpeg_sample_array out,
              int32_t rows) {
  for (int32_t i = 0; i < rows; i++, row++) {
    const uint8_t *g = in[0][row];
    uint8_t *o = out[i];
    for (uint32_t x = 0; x < d->scaled_width; x++, o += 3) o[0] = o[1] = o[2] = g[x];
  }
}

// Fills the output one component at a time, stepping n bytes: with n = 3, component 1 writes bytes
// 1, 4, 7 and so on. The stride is the component count, so this suits only conversions with as
// many channels out as components in.
void interleave(jpeg_decompressor *d, jpeg_sample_image in, uint32_t row, jpeg_sample_array out,
                int32_t rows) {
  int32_t n = d->component_count;
  for (int32_t i = 0; i < rows; i++, row++) {
    for (int32_t ci = 0; ci < n; ci++) {
      const uint8_t *s = in[ci][row];
      uint8_t *o = out[i] + ci;
      for (uint32_t x = 0; x < d->scaled_width; x++, o += n) *o = s[x];
    }
  }
}

}  // namespace

void colour_converter_create(jpeg_decompressor *d) {
  ColourConverter *c = alloc_small<ColourConverter>(d, JPEG_POOL_IMAGE);
  memset(c, 0, sizeof *c);
  d->colour_converter = &c->pub;
  c->pub.begin_pass = begin_pass;
  int32_t n = d->component_count;
  // The converters index fixed planes, so the component count is checked against the colour space
  // before one is chosen. A YCCK file with three components would otherwise have in[3] read.
  switch (d->file_colour_space) {
    case JPEG_CS_GRAYSCALE:
      if (n != 1) fail(d, M_BAD_J_COLOURSPACE);
      break;
    case JPEG_CS_RGB:
    case JPEG_CS_YCBCR:
      if (n != 3) fail(d, M_BAD_J_COLOURSPACE);
      break;
    case JPEG_CS_CMYK:
    case JPEG_CS_YCCK:
      if (n != 4) fail(d, M_BAD_J_COLOURSPACE);
      break;
    default:
      if (n < 1) fail(d, M_BAD_J_COLOURSPACE);
      break;
  }
  // Allocated on demand, so conversions that do no YCC arithmetic spend no memory or time on
  // tables.
  auto tables = [&]() {
    c->tables = alloc_small<YccTables>(d, JPEG_POOL_IMAGE);
    build_ycc_tables(c->tables);
  };
  switch (d->target_colour_space) {
    case JPEG_CS_GRAYSCALE:
      d->target_channels = 1;
      if (d->file_colour_space == JPEG_CS_GRAYSCALE || d->file_colour_space == JPEG_CS_YCBCR) {
        c->pub.convert_rows = grayscale;
        // The chroma is not read, so it is marked as unneeded. The entropy decoder then drops its
        // coefficients and the IDCT module builds no multipliers for it; both look at the flag in
        // their begin_pass, so this must come first.
        for (int32_t ci = 1; ci < n; ci++) d->components[ci].needed = 0;
      } else {
        fail(d, M_CONVERSION_UNSUPPORTED);
      }
      break;
    case JPEG_CS_RGB:
      d->target_channels = 3;
      if (d->file_colour_space == JPEG_CS_YCBCR) {
        tables();
        // The getter may return null even when SIMD is allowed, and the scalar row function then
        // takes over.
        c->ycc_row = simd_allowed() && ycc_rgb_row_simd() ? ycc_rgb_row_simd() : ycc_rgb_row_scalar;
        c->pub.convert_rows = ycc_rgb;
      } else if (d->file_colour_space == JPEG_CS_GRAYSCALE) {
        c->pub.convert_rows = gray_rgb;
      } else if (d->file_colour_space == JPEG_CS_RGB) {
        c->pub.convert_rows = interleave;
      } else {
        fail(d, M_CONVERSION_UNSUPPORTED);
      }
      break;
    case JPEG_CS_CMYK:
      d->target_channels = 4;
      if (d->file_colour_space == JPEG_CS_YCCK) {
        tables();
        c->pub.convert_rows = ycck_cmyk;
      } else if (d->file_colour_space == JPEG_CS_CMYK) {
        c->pub.convert_rows = interleave;
      } else {
        fail(d, M_CONVERSION_UNSUPPORTED);
      }
      break;
    default:
      // Other colour spaces can only be passed through unchanged, with one output channel for each
      // component.
      if (d->target_colour_space == d->file_colour_space) {
        d->target_channels = n;
        c->pub.convert_rows = interleave;
      } else {
        fail(d, M_CONVERSION_UNSUPPORTED);
      }
      break;
  }
  // A quantized pixel is a single colour map index, so RGB output has target_channels 3 but
  // pixel_channels 1.
  d->pixel_channels = d->quantize ? 1 : d->target_channels;
}

}  // namespace pictal
