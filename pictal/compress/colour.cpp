// Input colour conversion: interleaved caller pixels to separate component
// planes in the file's colour space.
#include "pictal/compress/cinternal.h"

namespace pictal {
namespace {

// Splits rows of interleaved pixels into one plane per component, using a row converter chosen
// once from the input and file colour spaces. ccolour_create checks the channel counts and
// installs the converter; conversions that need arithmetic also get a begin_pass that builds a
// product table, so begin_pass must run before convert. The arithmetic is 16-bit fixed point:
// table entries are weight times sample, and an output is three lookups added and shifted down.
// The record is reached by casting the public pointer, so pub must stay its first member.
struct ColourConv {
  pictal_ccolour pub;
  int32_t *table;  // 8 x 256, built at begin_pass
  YccFn ycc;
};

ColourConv *conv(jpeg_compressor *c) { return reinterpret_cast<ColourConv *>(c->colour_converter); }

void begin_table(jpeg_compressor *c) {
  ColourConv *k = conv(c);
  // Later passes over the same image reuse the table, which lives in the same pool as the record.
  if (!k->table) {
    k->table = alloc_small<int32_t>(c, JPEG_POOL_IMAGE, 8 * 256);
    rgb_ycc_table(k->table);
  }
}
void begin_nothing(jpeg_compressor *) {}

void rgb_ycc(jpeg_compressor *c, jpeg_sample_array in, jpeg_sample_image out, uint32_t out_row,
             int32_t rows) {
  ColourConv *k = conv(c);
  for (int32_t r = 0; r < rows; r++)
    k->ycc(in[r], c->input_channels, out[0][out_row + uint32_t(r)], out[1][out_row + uint32_t(r)],
           out[2][out_row + uint32_t(r)], c->width, k->table);
}

void rgb_gray(jpeg_compressor *c, jpeg_sample_array in, jpeg_sample_image out, uint32_t out_row,
              int32_t rows) {
  const int32_t *t = conv(c)->table;
  int32_t stride = c->input_channels;
  for (int32_t r = 0; r < rows; r++) {
    const jpeg_sample *p = in[r];
    jpeg_sample *y = out[0][out_row + uint32_t(r)];
    // The first three blocks of 256 entries hold the red, green and blue shares of luma; the blue
    // one also carries the rounding.
    for (uint32_t x = 0; x < c->width; x++, p += stride)
      y[x] = jpeg_sample((t[p[0]] + t[256 + p[1]] + t[512 + p[2]]) >> 16);
  }
}

void cmyk_ycck(jpeg_compressor *c, jpeg_sample_array in, jpeg_sample_image out, uint32_t out_row,
               int32_t rows) {
  const int32_t *t = conv(c)->table;
  for (int32_t r = 0; r < rows; r++) {
    const jpeg_sample *p = in[r];
    uint32_t o = out_row + uint32_t(r);
    jpeg_sample *y = out[0][o], *cb = out[1][o], *cr = out[2][o], *kk = out[3][o];
    for (uint32_t x = 0; x < c->width; x++, p += 4) {
      // Complementing the inks gives RGB, and the fourth channel is copied unchanged. With no ink
      // in the first three, R, G and B are 255, giving 255, 128 and 128.
      int32_t R = 255 - p[0], G = 255 - p[1], B = 255 - p[2];
      y[x] = jpeg_sample((t[R] + t[256 + G] + t[512 + B]) >> 16);
      cb[x] = jpeg_sample((t[768 + R] + t[1024 + G] + t[1280 + B]) >> 16);
      cr[x] = jpeg_sample((t[1280 + R] + t[1536 + G] + t[1792 + B]) >> 16);
      kk[x] = p[3];
    }
  }
}

void gray_copy(jpeg_compressor *c, jpeg_sample_array in, jpeg_sample_image out, uint32_t out_row,
               int32_t rows) {
  int32_t stride = c->input_channels;
  for (int32_t r = 0; r < rows; r++) {
    const jpeg_sample *p = in[r];
    jpeg_sample *y = out[0][out_row + uint32_t(r)];
    // YCbCr input comes here too, with a stride of 3: its first channel is already luma and the
    // other two are skipped.
    if (stride == 1) {
      memcpy(y, p, c->width);
    } else {
      for (uint32_t x = 0; x < c->width; x++, p += stride) y[x] = p[0];
    }
  }
}

void separate(jpeg_compressor *c, jpeg_sample_array in, jpeg_sample_image out, uint32_t out_row,
              int32_t rows) {
  int32_t n = c->component_count;
  int32_t stride = c->input_channels;
  for (int32_t r = 0; r < rows; r++) {
    for (int32_t ci = 0; ci < n; ci++) {
      // Starts at channel ci and steps a whole pixel at a time. The pairs that ccolour_create
      // accepts for this converter have equal component and channel counts, so ci stays within the
      // pixel.
      const jpeg_sample *p = in[r] + ci;
      jpeg_sample *o = out[ci][out_row + uint32_t(r)];
      for (uint32_t x = 0; x < c->width; x++, p += stride) o[x] = *p;
    }
  }
}

// A result of 0 means the space has no fixed count, and the caller then just asks for at least one
// channel.
int32_t channels_of(jpeg_colour_space s) {
  switch (s) {
    case JPEG_CS_GRAYSCALE: return 1;
    case JPEG_CS_RGB:
    case JPEG_CS_YCBCR: return 3;
    case JPEG_CS_CMYK:
    case JPEG_CS_YCCK: return 4;
    default: return 0;
  }
}

}  // namespace

void rgb_ycc_table(int32_t *t) {
  for (int32_t x = 0; x < 256; x++) {
    t[x] = 19595 * x;
    t[256 + x] = 38470 * x;
    // Half a unit is added in this block alone, so each luma sum is rounded once. The three
    // weights total 65536, which keeps white at exactly 255.
    t[512 + x] = 7471 * x + 32768;
    t[768 + x] = -11059 * x;
    t[1024 + x] = -21709 * x;
    // Serves blue in Cb and red in Cr, as both weigh one half. The offset is 128 plus just under a
    // half: at x = 255 with the other two samples 0, the sum is 16777215, which shifts to 255; one
    // more would give 256 and wrap to 0.
    t[1280 + x] = 32768 * x + 8421375;
    t[1536 + x] = -27439 * x;
    t[1792 + x] = -5329 * x;
  }
}

void rgb_ycc_scalar(const jpeg_sample *p, int32_t stride, jpeg_sample *y, jpeg_sample *cb,
                    jpeg_sample *cr, uint32_t width, const int32_t *t) {
  for (uint32_t x = 0; x < width; x++, p += stride) {
    int32_t R = p[0], G = p[1], B = p[2];
    // Pure red, 255, 0, 0, gives 76, 85 and 255.
    y[x] = jpeg_sample((t[R] + t[256 + G] + t[512 + B]) >> 16);
    cb[x] = jpeg_sample((t[768 + R] + t[1024 + G] + t[1280 + B]) >> 16);
    cr[x] = jpeg_sample((t[1280 + R] + t[1536 + G] + t[1792 + B]) >> 16);
  }
}

void ccolour_create(jpeg_compressor *c) {
  ColourConv *k = alloc_small<ColourConv>(c, JPEG_POOL_IMAGE);
  // The zeroed table pointer is what tells begin_table that nothing has been built yet.
  memset(k, 0, sizeof *k);
  c->colour_converter = &k->pub;
  k->pub.begin_pass = begin_nothing;
  k->ycc = !simd_allowed() ? rgb_ycc_scalar
           : rgb_ycc_avx2() ? rgb_ycc_avx2()
           : have_sse2()    ? rgb_ycc_sse2
                            : rgb_ycc_scalar;

  jpeg_colour_space in = c->input_colour_space;
  int32_t need = channels_of(in);
  // fail does not return, so the converters below can rely on these counts.
  if (need ? c->input_channels != need : c->input_channels < 1) fail(c, M_BAD_IN_COLOURSPACE);
  jpeg_colour_space fs = c->file_colour_space;
  int32_t fneed = channels_of(fs);
  if (fneed ? c->component_count != fneed : c->component_count < 1) fail(c, M_BAD_J_COLOURSPACE);

  auto conv_fn = decltype(k->pub.convert)(nullptr);
  bool table = false;
  if (fs == JPEG_CS_GRAYSCALE) {
    if (in == JPEG_CS_GRAYSCALE || in == JPEG_CS_YCBCR) {
      conv_fn = gray_copy;
    } else if (in == JPEG_CS_RGB) {
      conv_fn = rgb_gray;
      table = true;
    }
  } else if (fs == JPEG_CS_RGB) {
    if (in == JPEG_CS_RGB) conv_fn = separate;
  } else if (fs == JPEG_CS_YCBCR) {
    if (in == JPEG_CS_RGB) {
      conv_fn = rgb_ycc;
      table = true;
    } else if (in == JPEG_CS_YCBCR) {
      conv_fn = separate;
    }
  } else if (fs == JPEG_CS_CMYK) {
    if (in == JPEG_CS_CMYK) conv_fn = separate;
  } else if (fs == JPEG_CS_YCCK) {
    if (in == JPEG_CS_CMYK) {
      conv_fn = cmyk_ycck;
      table = true;
    } else if (in == JPEG_CS_YCCK) {
      conv_fn = separate;
    }
  } else if (in == fs && c->component_count == c->input_channels) {
    // Reached for file spaces not named above, where samples can merely be copied, so the spaces
    // and counts must agree.
    conv_fn = separate;
  }
  if (!conv_fn) fail(c, M_CONVERSION_UNSUPPORTED);
  k->pub.convert = conv_fn;
  // A converter that reads the table must set this flag, or its table pointer would still be null
  // when rows arrive.
  if (table) k->pub.begin_pass = begin_table;
}

}  // namespace pictal
