// Reading directories as rasters of packed 8-bit RGBA pixels: the checks that
// decide whether an image can be converted, the lookup tables, the fill
// routines (strips or tiles, samples together or in planes) and the per-pixel
// conversions, plus the exported YCbCr and CIE L*a*b* conversions.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdlib>

#include "tagrim/tiffint.h"

namespace {

// Size the exported calls declare for their message arrays. say has no length argument, so a
// buffer handed to it must hold this many bytes.
constexpr size_t kMessageSize = 1024;

// Text longer than the buffer is cut, and the result still ends in a zero byte.
void say(char *msg, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(msg, kMessageSize, fmt, ap);
  va_end(ap);
}

// Red sits in the lowest byte and alpha in the highest, so pack(255, 0, 0) gives 0xFF0000FF.
// Nothing is masked here: an argument above 255 would spill into the next channel, so callers must
// reduce to 8 bits first.
inline uint32_t pack(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 255) {
  return r | g << 8 | b << 16 | a << 24;
}

// These depths divide 8 or fill whole bytes, so a sample below 8 bits lies within one byte.
// build_byte_map depends on that when it computes 8 / bits.
bool bits_ok(uint16_t b) { return b == 1 || b == 2 || b == 4 || b == 8 || b == 16; }

bool codec_can_decode(TIFF *tif, char *msg) {
  if (!tif->can_decode) {
    say(msg, "Sorry, requested compression method is not configured");
    return false;
  }
  return true;
}

// The contiguous value is set before the lookup, so the result is defined even if the lookup
// stores nothing.
uint16_t planar_of(TIFF *tif) {
  uint16_t p = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &p);
  return p;
}

// Samples of one pixel in the fill buffer: all of them when they are held
// together, one a plane otherwise.
inline uint32_t pixel_samples(const TIFFRGBAImage *img) {
  return img->handle->dir.planar_config == PLANARCONFIG_SEPARATE ? 1u : img->samples_per_pixel;
}

// Bytes of `npix` pixels as the fill buffer holds them (rows start on a byte).
inline uint64_t row_bytes(const TIFFRGBAImage *img, uint64_t npix) {
  // Rounds the bits of the row up to whole bytes: 10 one-sample pixels of 1 bit take (10 + 7) / 8
  // = 2 bytes, of 4 bits (40 + 7) / 8 = 5. The 64-bit arithmetic keeps wide rows from wrapping.
  return (npix * pixel_samples(img) * img->bits_per_sample + 7) / 8;
}

// ---- Conversions -----------------------------------------------------------

using ContigFn = TIFFRGBAContigPut;

// The conversions index from cp without moving it, so at the end of a row cp still points at its
// first pixel. Width plus skip is then the signed distance to the next row, negative when the
// raster is walked upwards.
inline void next_row(uint32_t *&cp, uint32_t w, int32_t dst_skip) { cp += (ptrdiff_t)w + dst_skip; }

// Row by row, pixel(p) for each source pixel p, `step` bytes apart.
template <class Pixel>
void put_pixels(TIFFRGBAImage *img, uint32_t *cp, uint32_t w, uint32_t h, int32_t src_skip, int32_t dst_skip,
                const unsigned char *pp, uint32_t step, Pixel pixel) {
  // The skipped pixels are added before the rounding to bytes, so the stride is the length of the
  // whole stored row. Rounding the two parts separately could count a shared byte twice.
  uint64_t stride = row_bytes(img, (uint64_t)w + (uint32_t)src_skip);
  for (; h > 0; --h) {
    const unsigned char *p = pp;
    for (uint32_t x = 0; x < w; ++x, p += step) cp[x] = pixel(p);
    pp += stride;
    next_row(cp, w, dst_skip);
  }
}

// 1, 2 and 4 bits: each source byte holds several pixels of the map.
void put_packed(TIFFRGBAImage *img, uint32_t *cp, uint32_t, uint32_t, uint32_t w, uint32_t h, int32_t src_skip,
                int32_t dst_skip, unsigned char *pp) {
  uint32_t **map = img->photometric == PHOTOMETRIC_PALETTE ? img->palette_map : img->grey_map;
  // The shift is the base-2 logarithm of the pixels in a byte: 8, 4 or 2 pixels give 3, 2 or 1. At
  // 1 bit, pixel 13 is in byte 13 >> 3 = 1 at entry 13 & 7 = 5. Counting x in pixels works because
  // contig_check refuses several interleaved samples below 8 bits.
  unsigned shift = img->bits_per_sample == 1 ? 3 : img->bits_per_sample == 2 ? 2 : 1;
  unsigned mask = (1u << shift) - 1;
  uint64_t stride = row_bytes(img, (uint64_t)w + (uint32_t)src_skip);
  for (; h > 0; --h) {
    for (uint32_t x = 0; x < w; ++x) cp[x] = map[pp[x >> shift]][x & mask];
    pp += stride;
    next_row(cp, w, dst_skip);
  }
}

// 8 bits through the grey or palette map (first sample of each pixel).
void put_map8(TIFFRGBAImage *img, uint32_t *cp, uint32_t, uint32_t, uint32_t w, uint32_t h, int32_t src_skip,
              int32_t dst_skip, unsigned char *pp) {
  uint32_t **map = img->photometric == PHOTOMETRIC_PALETTE ? img->palette_map : img->grey_map;
  // The step passes over extra samples that lie beside the first one. In a separate plane
  // pixel_samples is 1, so the same routine also serves a grey or palette image stored in planes.
  put_pixels(img, cp, w, h, src_skip, dst_skip, pp, pixel_samples(img),
             [map](const unsigned char *p) { return map[p[0]][0]; });
}

// Reads the sample through memcpy because p need not be aligned for a 16-bit access. The shift
// works on the value, not on byte positions, so it yields the high byte on either byte order;
// 0x12FF becomes 0x12, without rounding.
inline unsigned msb16(const unsigned char *p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v >> 8;
}

// 16-bit grey: the map entry of each sample's most significant byte.
void put_map16(TIFFRGBAImage *img, uint32_t *cp, uint32_t, uint32_t, uint32_t w, uint32_t h, int32_t src_skip,
               int32_t dst_skip, unsigned char *pp) {
  // Indexing by the high byte suffices because build_value_map makes 256 levels, not 65536, for
  // 16-bit samples.
  uint32_t **map = img->grey_map;
  put_pixels(img, cp, w, h, src_skip, dst_skip, pp, pixel_samples(img) * 2,
             [map](const unsigned char *p) { return map[msb16(p)][0]; });
}

// Alpha is fixed at compile time, so the choice costs nothing per pixel. Zero gives opaque pixels,
// associated alpha is copied because its colours are already multiplied, and the remaining case
// multiplies them here: colour 200 with alpha 128 becomes 200 * 128 / 255 = 100. The versions that
// read p[3] need four samples a pixel, which pick_contig checks before it selects them.
template <int Alpha>
void put_rgb8(TIFFRGBAImage *img, uint32_t *cp, uint32_t, uint32_t, uint32_t w, uint32_t h, int32_t src_skip,
              int32_t dst_skip, unsigned char *pp) {
  put_pixels(img, cp, w, h, src_skip, dst_skip, pp, img->samples_per_pixel, [](const unsigned char *p) {
    if (Alpha == 0) return pack(p[0], p[1], p[2]);
    if (Alpha == EXTRASAMPLE_ASSOCALPHA) return pack(p[0], p[1], p[2], p[3]);
    return pack(p[0] * p[3] / 255u, p[1] * p[3] / 255u, p[2] * p[3] / 255u, p[3]);
  });
}

// Samples are two bytes wide, so red, green and blue start at byte offsets 0, 2 and 4, and the
// step is twice the sample count. The pixels come out opaque because pack supplies the alpha.
void put_rgb16(TIFFRGBAImage *img, uint32_t *cp, uint32_t, uint32_t, uint32_t w, uint32_t h, int32_t src_skip,
               int32_t dst_skip, unsigned char *pp) {
  put_pixels(img, cp, w, h, src_skip, dst_skip, pp, img->samples_per_pixel * 2u,
             [](const unsigned char *p) { return pack(msb16(p), msb16(p + 2), msb16(p + 4)); });
}

// Inks take light away, so each is inverted and then scaled by the light that black leaves.
// Magenta 128 with black 55 gives (255 - 128) * (255 - 55) / 255 = 99. The fourth sample is read
// without a test; pick_contig guarantees it.
void put_cmyk8(TIFFRGBAImage *img, uint32_t *cp, uint32_t, uint32_t, uint32_t w, uint32_t h, int32_t src_skip,
               int32_t dst_skip, unsigned char *pp) {
  put_pixels(img, cp, w, h, src_skip, dst_skip, pp, img->samples_per_pixel, [](const unsigned char *p) {
    uint32_t k = 255u - p[3];
    return pack((255u - p[0]) * k / 255u, (255u - p[1]) * k / 255u, (255u - p[2]) * k / 255u);
  });
}

// L is an unsigned byte while a and b are signed: the byte 246 means -10, and without the casts it
// would be taken as a strong positive colour. setup_cielab must have filled cielab_state before
// this runs.
void put_cielab(TIFFRGBAImage *img, uint32_t *cp, uint32_t, uint32_t, uint32_t w, uint32_t h, int32_t src_skip,
                int32_t dst_skip, unsigned char *pp) {
  put_pixels(img, cp, w, h, src_skip, dst_skip, pp, img->samples_per_pixel, [img](const unsigned char *p) {
    float X, Y, Z;
    uint32_t r, g, b;
    TIFFCIELabToXYZ(img->cielab_state, p[0], (int8_t)p[1], (int8_t)p[2], &X, &Y, &Z);
    TIFFXYZToRGB(img->cielab_state, X, Y, Z, &r, &g, &b);
    return pack(r, g, b);
  });
}

// Shared by the choice of conversion, the conversion itself and band_of, so that the three agree
// on the shape of a unit.
inline void ycbcr_sampling(TIFFRGBAImage *img, uint32_t *hs, uint32_t *vs) {
  uint16_t h = 2, v = 2;
  TIFFGetFieldDefaulted(img->handle, TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
  *hs = h;
  *vs = v;
}

// Sub-sampled YCbCr: units of hs x vs luma bytes followed by Cb and Cr. The
// source skip is a pixel count; the units it covers are skipped whole.
void put_ycbcr(TIFFRGBAImage *img, uint32_t *cp, uint32_t, uint32_t, uint32_t w, uint32_t h, int32_t src_skip,
               int32_t dst_skip, unsigned char *pp) {
  uint32_t hs, vs;
  ycbcr_sampling(img, &hs, &vs);
  // At 2 x 2 a unit is four luma bytes and two chroma bytes, 6 in total; at 1 x 1 it is 3.
  const uint32_t unit = hs * vs + 2;
  // A unit cut by the right edge is still stored in full, so the count rounds up: 5 pixels at hs =
  // 2 occupy 3 units.
  const uint32_t units = (w + hs - 1) / hs;
  // Taken as the units of the whole stored row less those consumed. With 5 pixels wanted, 3
  // skipped and hs = 2, the row has 4 units, 3 are read and 1 is skipped.
  const uint64_t skip_units = ((uint64_t)w + (uint32_t)src_skip + hs - 1) / hs - units;
  const ptrdiff_t step = (ptrdiff_t)w + dst_skip;
  // One turn of this loop writes up to vs raster rows, since a row of units carries that many rows
  // of luma.
  for (uint32_t ry = 0; ry < h; ry += vs) {
    for (uint32_t rx = 0; rx < w; rx += hs, pp += unit) {
      // The chroma pair follows the luma bytes and is shared by the pixels of the unit.
      int32_t cb = pp[hs * vs], cr = pp[hs * vs + 1];
      // The second condition drops luma rows below the wanted area, as the one on rx + i drops
      // columns to its right. Without them a partial unit would write outside the area, while pp
      // still advances by a full unit.
      for (uint32_t j = 0; j < vs && ry + j < h; ++j) {
        uint32_t *d = cp + (ptrdiff_t)(ry + j) * step + rx;
        for (uint32_t i = 0; i < hs && rx + i < w; ++i) {
          uint32_t r, g, b;
          TIFFYCbCrtoRGB(img->ycbcr_state, pp[j * hs + i], cb, cr, &r, &g, &b);
          d[i] = pack(r, g, b);
        }
      }
    }
    pp += skip_units * unit;
  }
}

// Separate planes, RGB only.
template <int Alpha>
void put_sep_rgb8(TIFFRGBAImage *img, uint32_t *cp, uint32_t, uint32_t, uint32_t w, uint32_t h, int32_t src_skip,
                  int32_t dst_skip, unsigned char *r, unsigned char *g, unsigned char *b, unsigned char *a) {
  // One stride serves the four planes, because pixel_samples counts a single sample when the data
  // is planar.
  uint64_t stride = row_bytes(img, (uint64_t)w + (uint32_t)src_skip);
  for (; h > 0; --h) {
    for (uint32_t x = 0; x < w; ++x) {
      if (Alpha == 0) cp[x] = pack(r[x], g[x], b[x]);
      else if (Alpha == EXTRASAMPLE_ASSOCALPHA) cp[x] = pack(r[x], g[x], b[x], a[x]);
      else cp[x] = pack(r[x] * a[x] / 255u, g[x] * a[x] / 255u, b[x] * a[x] / 255u, a[x]);
    }
    // The alpha pointer moves even when Alpha is 0. That is in order because the fill routines
    // allocate four planes for separate samples, whether or not the image has alpha.
    r += stride, g += stride, b += stride, a += stride;
    next_row(cp, w, dst_skip);
  }
}

// Takes the same four plane pointers as the 8-bit version so that both fit one function type; the
// alpha plane does not enter the pixels, which are opaque.
void put_sep_rgb16(TIFFRGBAImage *img, uint32_t *cp, uint32_t, uint32_t, uint32_t w, uint32_t h, int32_t src_skip,
                   int32_t dst_skip, unsigned char *r, unsigned char *g, unsigned char *b, unsigned char *a) {
  uint64_t stride = row_bytes(img, (uint64_t)w + (uint32_t)src_skip);
  for (; h > 0; --h) {
    for (uint32_t x = 0; x < w; ++x) cp[x] = pack(msb16(r + 2 * x), msb16(g + 2 * x), msb16(b + 2 * x));
    r += stride, g += stride, b += stride, a += stride;
    next_row(cp, w, dst_skip);
  }
}

// ---- Tables ------------------------------------------------------------------

bool build_value_map(TIFFRGBAImage *img) {
  // 16-bit samples are looked up by their high byte, so they share the 256 levels of 8-bit ones.
  uint32_t n = img->bits_per_sample == 16 ? 256 : 1u << img->bits_per_sample;
  uint32_t range = n - 1;
  img->value_map = (unsigned char *)_TIFFmalloc((tsize_t)n);
  if (!img->value_map) {
    TIFFErrorExt(img->handle->client_data, TIFFFileName(img->handle), "No space for photometric conversion table");
    return false;
  }
  // Spreads the sample range over 0 to 255, reversed when zero means white. At 2 bits the range is
  // 3 and the levels are 0, 85, 170, 255, or 255, 170, 85, 0 for min-is-white. The range is at
  // least 1, so the division is defined.
  for (uint32_t i = 0; i < n; ++i)
    img->value_map[i] = (unsigned char)(img->photometric == PHOTOMETRIC_MINISWHITE ? (range - i) * 255 / range
                                                                                   : i * 255 / range);
  return true;
}

// 256 pointers, one a byte value, to the pixels that byte holds.
uint32_t **build_byte_map(TIFFRGBAImage *img, const char *what, uint32_t (*pixel)(TIFFRGBAImage *, uint32_t)) {
  // Deeper samples are treated as 8 bits, which gives one pixel per byte value; at 1 bit there are
  // eight.
  uint32_t bits = img->bits_per_sample >= 8 ? 8 : img->bits_per_sample;
  uint32_t per = 8 / bits;
  // Pointers and pixels share one allocation, so freeing the map releases both. At 1 bit it holds
  // 256 pointers and 256 * 8 = 2048 pixels.
  size_t bytes = 256 * sizeof(uint32_t *) + 256 * per * sizeof(uint32_t);
  uint32_t **map = (uint32_t **)_TIFFmalloc((tsize_t)bytes);
  if (!map) {
    TIFFErrorExt(img->handle->client_data, TIFFFileName(img->handle), "%s", what);
    return nullptr;
  }
  // The pixels start directly after the 256 pointers.
  uint32_t *p = (uint32_t *)(map + 256);
  for (uint32_t v = 0; v < 256; ++v, p += per) {
    map[v] = p;
    // The leftmost pixel is in the highest bits. At 2 bits the byte 0x1B, binary 00 01 10 11,
    // yields the indexes 0, 1, 2, 3 for k = 0 to 3. The final mask removes the pixels to the left.
    for (uint32_t k = 0; k < per; ++k) p[k] = pixel(img, (v >> (8 - bits * (k + 1))) & ((1u << bits) - 1));
  }
  return map;
}

// Reads value_map, so it may run only between build_value_map and the free in build_grey_map.
uint32_t grey_pixel(TIFFRGBAImage *img, uint32_t i) {
  uint32_t g = img->value_map[i];
  return pack(g, g, g);
}
// The masks keep pack's arguments within a byte; build_palette_map has already brought 16-bit
// entries down to 8 bits.
uint32_t palette_pixel(TIFFRGBAImage *img, uint32_t i) {
  return pack(img->red_map[i] & 255u, img->green_map[i] & 255u, img->blue_map[i] & 255u);
}

// The order matters: the level table must exist while the byte map is built from it. Afterwards
// the levels are contained in the finished pixels, so the table is released whether or not the map
// could be allocated.
bool build_grey_map(TIFFRGBAImage *img) {
  if (!build_value_map(img)) return false;
  img->grey_map = build_byte_map(img, "No space for B&W mapping table", grey_pixel);
  _TIFFfree(img->value_map);
  img->value_map = nullptr;
  return img->grey_map != nullptr;
}

// Reduces the colour maps in place. It must therefore work on the copies made by
// TIFFRGBAImageBegin: applied to the directory's own arrays, it would alter them for later users.
bool build_palette_map(TIFFRGBAImage *img) {
  uint32_t n = 1u << img->bits_per_sample;
  bool wide = false;
  // A single entry of 256 or more in one of the maps marks them as 16-bit, and the search stops
  // there.
  for (uint32_t i = 0; i < n && !wide; ++i)
    wide = img->red_map[i] >= 256 || img->green_map[i] >= 256 || img->blue_map[i] >= 256;
  // The high byte is kept, so 65535 becomes 255. Maps whose values are below 256 throughout are
  // left as they are; shifting those would turn every colour black.
  if (wide) {
    for (uint32_t i = 0; i < n; ++i) {
      img->red_map[i] >>= 8;
      img->green_map[i] >>= 8;
      img->blue_map[i] >>= 8;
    }
  } else {
    TIFFWarningExt(img->handle->client_data, TIFFFileName(img->handle), "Assuming 8-bit colormap");
  }
  // No byte map is built for 16-bit indexes. pick_contig has no conversion for them either, so the
  // image is then refused.
  if (img->bits_per_sample > 8) return true;
  img->palette_map = build_byte_map(img, "No space for Palette mapping table", palette_pixel);
  return img->palette_map != nullptr;
}

// False for NaN as well as for infinities, so one test covers both before the values enter
// divisions.
bool finite_all(const float *v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// Allocates the state once and fills it from the image's coefficients. After a failure the state
// stays attached to img, and TIFFRGBAImageEnd releases it.
bool setup_ycbcr(TIFFRGBAImage *img) {
  TIFF *tif = img->handle;
  if (!img->ycbcr_state) {
    img->ycbcr_state = (TIFFYCbCrToRGB *)_TIFFmalloc((tsize_t)sizeof(TIFFYCbCrToRGB));
    if (!img->ycbcr_state) {
      TIFFErrorExt(tif->client_data, TIFFFileName(tif), "No space for YCbCr->RGB conversion state");
      return false;
    }
  }
  // Null beforehand, so that a lookup which supplies nothing is caught by the test below.
  float *luma = nullptr, *rbw = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRCOEFFICIENTS, &luma);
  TIFFGetFieldDefaulted(tif, TIFFTAG_REFERENCEBLACKWHITE, &rbw);
  // Degenerate coefficients would divide by zero; the tables keep every
  // other hostile value in range.
  if (!luma || !rbw || !finite_all(luma, 3) || !finite_all(rbw, 6) || luma[1] == 0.f) return false;
  TIFFYCbCrToRGBInit(img->ycbcr_state, luma, rbw);
  return true;
}

// The matrix rows turn X, Y, Z on a scale of 0 to 100 into linear red, green and blue. For a white
// of 95.05, 100, 108.9 the first row gives 308.06 - 153.74 - 54.30, about 100. The values are
// assigned by position, so their order must match the members of TIFFDisplayModel.
const TIFFDisplayModel kDisplaySRGB = {
    {{3.2410f, -1.5374f, -0.4986f}, {-0.9692f, 1.8760f, 0.0416f}, {0.0556f, -0.2040f, 1.0570f}},
    {100.0f, 100.0f, 100.0f},
    {255, 255, 255},
    {1.0f, 1.0f, 1.0f},
    {2.4f, 2.4f, 2.4f},
};

bool setup_cielab(TIFFRGBAImage *img) {
  TIFF *tif = img->handle;
  if (!img->cielab_state) {
    img->cielab_state = (TIFFCIELabToRGB *)_TIFFmalloc((tsize_t)sizeof(TIFFCIELabToRGB));
    if (!img->cielab_state) {
      TIFFErrorExt(tif->client_data, "initCIELabConversion", "No space for CIE L*a*b*->RGB conversion state.");
      return false;
    }
  }
  float *wp = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_WHITEPOINT, &wp);
  // The second value divides below, so it must be above zero; written as a negated comparison.
  if (!wp || !finite_all(wp, 2) || !(wp[1] > 0.f)) return false;  // no reference white
  // Turns the chromaticity x, y into X, Y, Z with Y fixed at 100. For x = 0.3127 and y = 0.3290
  // this is about 95.05, 100, 108.9.
  float white[3] = {wp[0] / wp[1] * 100.0f, 100.0f, (1.0f - wp[0] - wp[1]) / wp[1] * 100.0f};
  // A very small y can make the quotients overflow even though both inputs were finite.
  if (!finite_all(white, 3)) return false;
  // The init call takes a pointer to a modifiable model, hence a local copy of the constant. It
  // may go out of scope because the state stores the model by value.
  TIFFDisplayModel model = kDisplaySRGB;
  TIFFCIELabToRGBInit(img->cielab_state, &model, white);
  return true;
}

// Builds the tables and chooses the conversion of samples held together.
bool pick_contig(TIFFRGBAImage *img) {
  // The first switch prepares tables and the second selects the conversion. Whatever was allocated
  // stays in img if the choice fails, and TIFFRGBAImageBegin then frees it through
  // TIFFRGBAImageEnd.
  const uint16_t bits = img->bits_per_sample;
  img->put.contig = nullptr;
  switch (img->photometric) {
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_SEPARATED:
    case PHOTOMETRIC_YCBCR:
      if (bits != 8 && !build_value_map(img)) return false;
      break;
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      if (!build_grey_map(img)) return false;
      break;
    case PHOTOMETRIC_PALETTE:
      if (!build_palette_map(img)) return false;
      break;
    default: break;
  }
  ContigFn put = nullptr;
  switch (img->photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      put = bits == 16 ? put_map16 : bits == 8 ? put_map8 : put_packed;
      break;
    case PHOTOMETRIC_PALETTE:
      // Palette indexes of 16 bits have no conversion, so put remains null and the image is
      // refused.
      put = bits == 8 ? put_map8 : bits < 8 ? put_packed : nullptr;
      break;
    case PHOTOMETRIC_RGB:
      // The RGB conversions read three samples without testing for them, so fewer must be turned
      // away here.
      if (img->samples_per_pixel < 3) break;
      if (bits == 16) {
        put = put_rgb16;
      } else if (bits == 8) {
        // The alpha versions read a fourth sample. With three samples a pixel they would take the
        // next pixel's red as alpha.
        if (img->alpha != 0 && img->samples_per_pixel < 4) break;
        put = img->alpha == EXTRASAMPLE_ASSOCALPHA   ? put_rgb8<EXTRASAMPLE_ASSOCALPHA>
              : img->alpha == EXTRASAMPLE_UNASSALPHA ? put_rgb8<EXTRASAMPLE_UNASSALPHA>
                                                     : put_rgb8<0>;
      }
      break;
    case PHOTOMETRIC_SEPARATED:
      if (bits == 8 && img->samples_per_pixel >= 4) put = put_cmyk8;
      break;
    case PHOTOMETRIC_YCBCR:
      if (bits == 8) {
        uint32_t hs, vs;
        ycbcr_sampling(img, &hs, &vs);
        // Accepts 4x4, 4x2, 4x1, 2x2, 2x1 and 1x1. Other pairs, such as 1x2, are refused before
        // any state is allocated. The factors are also divisors in put_ycbcr and band_of, so this
        // test keeps zero out of them.
        bool known = (hs == 4 && (vs == 4 || vs == 2 || vs == 1)) || (hs == 2 && (vs == 2 || vs == 1)) ||
                     (hs == 1 && vs == 1);
        if (known && setup_ycbcr(img)) put = put_ycbcr;
      }
      break;
    case PHOTOMETRIC_CIELAB:
      // setup_cielab comes last in the condition, so its state is allocated only for an image
      // whose shape already fits.
      if (bits == 8 && img->samples_per_pixel >= 3 && setup_cielab(img)) put = put_cielab;
      break;
    default: break;
  }
  // Null here means that the image cannot be converted, and the return value says the same.
  img->put.contig = put;
  return put != nullptr;
}

// Needs no tables, since the planar conversions work directly on the samples. Photometrics other
// than RGB, and depths other than 8 and 16 bits, leave the pointer null and are refused.
bool pick_separate(TIFFRGBAImage *img) {
  img->put.separate = nullptr;
  if (img->photometric != PHOTOMETRIC_RGB) return false;
  if (img->bits_per_sample == 8) {
    img->put.separate = img->alpha == EXTRASAMPLE_ASSOCALPHA   ? put_sep_rgb8<EXTRASAMPLE_ASSOCALPHA>
                        : img->alpha == EXTRASAMPLE_UNASSALPHA ? put_sep_rgb8<EXTRASAMPLE_UNASSALPHA>
                                                               : put_sep_rgb8<0>;
  } else if (img->bits_per_sample == 16) {
    img->put.separate = put_sep_rgb16;
  }
  return img->put.separate != nullptr;
}

// ---- Fill routines -----------------------------------------------------------

enum { FLIP_VERTICALLY = 1, FLIP_HORIZONTALLY = 2 };

// Compares the corner where the stored image begins with the corner where the raster should begin.
// Stored 1 (top-left) and requested 4 (bottom-left) differ in bottom but not in right, which gives
// a vertical flip alone. Values 5 to 8 count by their corner; rows and columns are not exchanged.
int flip_of(const TIFFRGBAImage *img) {
  int o = img->orientation, r = img->requested_orientation;
  // An orientation outside 1 to 8 means no flip, so the raster keeps the stored order.
  if (o < 1 || o > 8 || r < 1 || r > 8) return 0;
  // Corners 1-4 (and 5-8): top-left, top-right, bottom-right, bottom-left.
  auto bottom = [](int c) { c = (c - 1) % 4; return c == 2 || c == 3; };
  auto right = [](int c) { c = (c - 1) % 4; return c == 1 || c == 2; };
  return (bottom(o) != bottom(r) ? FLIP_VERTICALLY : 0) | (right(o) != right(r) ? FLIP_HORIZONTALLY : 0);
}

// The part of the image a fill covers, and how the raster is walked.
struct Area {
  uint32_t rows, cols;  // image rows and columns filled
  int flip;
  uint32_t y;           // raster row of the first band
  ptrdiff_t step;       // raster pixels from one row to the next
};

// Fails when the start lies outside the image or the raster is empty; otherwise clips the request
// to what the image holds. Both fill routines call it before they allocate anything, so they can
// return at once.
bool fill_area(TIFFRGBAImage *img, uint32_t w, uint32_t h, Area *a) {
  TIFF *tif = img->handle;
  // The signs are tested before the casts, because a negative start would turn into a huge
  // unsigned number. An image of zero width or height also fails here, as 0 >= 0.
  if (img->start_row < 0 || img->start_col < 0 || (uint32_t)img->start_row >= img->height ||
      (uint32_t)img->start_col >= img->width || w == 0 || h == 0) {
    TIFFErrorExt(tif->client_data, TIFFFileName(tif), "Fill area lies outside the image");
    return false;
  }
  // With 100 image rows, a start at 90 and h = 20, ten rows are filled.
  a->rows = std::min(h, img->height - (uint32_t)img->start_row);
  a->cols = std::min(w, img->width - (uint32_t)img->start_col);
  a->flip = flip_of(img);
  // An upward walk starts at the last row of the raster, not at the last filled row. When fewer
  // than h rows are available, the untouched rows are therefore the first ones.
  a->y = (a->flip & FLIP_VERTICALLY) ? h - 1 : 0;
  a->step = (a->flip & FLIP_VERTICALLY) ? -(ptrdiff_t)w : (ptrdiff_t)w;
  return true;
}

// Mirrors in place once the raster is complete, so the conversions need to deal with the vertical
// direction only. It reverses the filled columns of a row and leaves pixels to their right alone.
void flip_rows(const Area &a, uint32_t *raster, uint32_t w, uint32_t h) {
  if (!(a.flip & FLIP_HORIZONTALLY)) return;
  // Matches the walk in fill_area: going up from row h - 1, the filled rows are h - rows to h - 1.
  uint32_t first = (a.flip & FLIP_VERTICALLY) ? h - a.rows : 0;
  for (uint32_t r = first; r < first + a.rows; ++r) std::reverse(raster + (size_t)r * w, raster + (size_t)r * w + a.cols);
}

// Where a band of rows starting `offset` rows into a strip or tile lies in
// its buffer, and how many bytes its conversion reads from there.
struct Band {
  // Both are counted from the start of the buffer, need being the end of the band. It can thus be
  // compared directly with the strip or tile size.
  uint64_t pos, need;
  bool ok;
};

// The fill routines call this before converting, because the conversions do no bounds checks of
// their own. row_pixels is the stored width, the whole image for strips and the tile width for
// tiles, not the part that is wanted.
Band band_of(TIFFRGBAImage *img, uint32_t offset, uint32_t n, uint32_t row_pixels, uint64_t row_size) {
  Band b{0, 0, true};
  if (img->contiguous && img->photometric == PHOTOMETRIC_YCBCR && img->put.contig == put_ycbcr) {
    uint32_t hs, vs;
    ycbcr_sampling(img, &hs, &vs);
    // Bytes in one row of units: 10 pixels at 2 x 2 make 5 units of 6 bytes, 30 in total. Such a
    // row covers vs image rows.
    uint64_t unit_row = ((uint64_t)row_pixels + hs - 1) / hs * (hs * vs + 2);
    // A band beginning inside a unit has no byte position of its own: at vs = 2 an offset of 3 is
    // refused, while 4 is the start of unit row 2.
    b.ok = offset % vs == 0;  // a band must start on a row of units
    b.pos = offset / vs * unit_row;
    // A last row of units that is only partly used is read whole, so 3 image rows at vs = 2 need 2
    // unit rows.
    b.need = b.pos + ((uint64_t)n + vs - 1) / vs * unit_row;
  } else {
    b.pos = (uint64_t)offset * row_size;
    b.need = b.pos + (uint64_t)n * row_bytes(img, row_pixels);
  }
  return b;
}

// Returns a buffer the caller must free, or null after reporting. Planes lie one behind another,
// each size bytes long.
unsigned char *fill_buffer(TIFFRGBAImage *img, tsize_t size, int planes, const char *what) {
  TIFF *tif = img->handle;
  if (size <= 0) {
    TIFFErrorExt(tif->client_data, TIFFFileName(tif), "%s", what);
    return nullptr;
  }
  size_t total = (size_t)size * (size_t)planes;
  // The text must begin with those nine characters: "No space for strip buffer" is passed on as
  // "for strip buffer".
  unsigned char *buf = (unsigned char *)_TIFFCheckMalloc(tif, total, 1, what + 9);  // after "No space "
  if (!buf) return nullptr;
  // Bytes that a read leaves unwritten are then zero rather than leftovers of the heap; they can
  // reach the raster when errors are tolerated.
  std::memset(buf, 0, total);
  // Without an alpha sample the fourth plane is not read from the file, so it is made opaque here.
  if (planes == 4 && img->alpha == 0) std::memset(buf + 3 * (size_t)size, 255, (size_t)size);
  return buf;
}

// Walks the wanted rows in bands that end at strip boundaries: locate the band, check that it
// fits, read the strip or its planes, convert. It returns 1 on success; after a failure the raster
// may already hold the earlier bands.
int fill_strips(TIFFRGBAImage *img, uint32_t *raster, uint32_t w, uint32_t h) {
  TIFF *tif = img->handle;
  Area a;
  if (!fill_area(img, w, h, &a)) return 0;
  const int planes = img->contiguous ? 1 : 4;
  // The number of planes actually read. It can be smaller than the number allocated, since the
  // alpha plane is filled in advance when the image has none.
  const int reads = img->contiguous ? 1 : img->alpha ? 4 : 3;
  tsize_t strip_size = TIFFStripSize(tif);
  unsigned char *buf = fill_buffer(img, strip_size, planes, "No space for strip buffer");
  if (!buf) return 0;
  uint32_t rps = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
  // A strip may be declared taller than the image. Limiting it to the image height gives one band
  // for the image and keeps the remainder below well defined.
  if (rps == 0 || rps > img->height) rps = img->height;
  const uint64_t line = (uint64_t)(TIFFScanlineSize(tif) > 0 ? TIFFScanlineSize(tif) : 0);
  // Strip rows are as wide as the image, so the columns not wanted are passed over at the end of
  // each row.
  const int32_t src_skip = (int32_t)(img->width - a.cols);
  int ret = 1;
  uint32_t y = a.y;
  for (uint32_t done = 0, n; done < a.rows; done += n) {
    uint32_t r = done + (uint32_t)img->start_row;
    // The first band can begin inside a strip. With 8 rows a strip, a start at row 5 and 10 rows
    // to fill, the bands are 3 rows at offset 5 and then 7 rows at offset 0.
    uint32_t offset = r % rps;
    n = std::min(rps - offset, a.rows - done);
    Band b = band_of(img, offset, n, img->width, line);
    // Tested before the read and the conversion, so that neither a short strip size nor a
    // misaligned band lets the conversion run past the buffer.
    if (!b.ok || b.need > (uint64_t)strip_size) {
      TIFFErrorExt(tif->client_data, TIFFFileName(tif), "Strip data does not cover rows %lu to %lu",
                   (unsigned long)r, (unsigned long)(r + n - 1));
      ret = 0;
      break;
    }
    // Asks for the strip's data up to the last row of the band and no further. Sub-sampled rows
    // share chroma, so their size comes from TIFFVStripSize rather than from a multiple of the
    // line; both results are capped at the buffer.
    tsize_t want = img->photometric == PHOTOMETRIC_YCBCR && img->contiguous
                       ? std::min(TIFFVStripSize(tif, offset + n), strip_size)
                       : (tsize_t)std::min<uint64_t>(line * (offset + n), (uint64_t)strip_size);
    bool failed = false;
    for (int s = 0; s < reads; ++s) {
      tstrip_t strip = TIFFComputeStrip(tif, r, (tsample_t)s);
      // A failed plane does not stop the loop, so the remaining planes are still read before the
      // error is judged.
      if (TIFFReadEncodedStrip(tif, strip, buf + (size_t)s * (size_t)strip_size, want) < 0) failed = true;
    }
    // When errors are tolerated, the band is converted from whatever the buffer holds.
    if (failed && img->stop_on_error) {
      ret = 0;
      break;
    }
    uint32_t *dst = raster + (ptrdiff_t)y * w;
    // The skip starts from the end of the written pixels. For a raster 100 wide and 80 columns
    // filled it is 20 when walking down and -180 when walking up, since 80 - 180 = -100 is one row
    // back.
    int32_t dst_skip = (int32_t)(a.step - (ptrdiff_t)a.cols);
    if (img->contiguous) {
      img->put.contig(img, dst, 0, y, a.cols, n, src_skip, dst_skip, buf + b.pos);
    } else {
      // The band starts at the same offset in each plane, so four pointers one strip size apart
      // are enough.
      unsigned char *p = buf + b.pos;
      size_t ps = (size_t)strip_size;
      img->put.separate(img, dst, 0, y, a.cols, n, src_skip, dst_skip, p, p + ps, p + 2 * ps, p + 3 * ps);
    }
    // After the last upward band this can wrap below zero; y is then not used again.
    y = (a.flip & FLIP_VERTICALLY) ? y - n : y + n;
  }
  if (ret) flip_rows(a, raster, w, h);
  _TIFFfree(buf);
  return ret;
}

// Works like fill_strips with an inner loop over the tiles of a band. The start row may lie inside
// a tile, but the start column may not.
int fill_tiles(TIFFRGBAImage *img, uint32_t *raster, uint32_t w, uint32_t h) {
  TIFF *tif = img->handle;
  Area a;
  if (!fill_area(img, w, h, &a)) return 0;
  uint32_t tw = 0, th = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_TILEWIDTH, &tw);
  TIFFGetFieldDefaulted(tif, TIFFTAG_TILELENGTH, &th);
  // Each tile is converted from its left edge, and no column offset is applied to the buffer. The
  // zero tests come first because both sizes are used as divisors.
  if (tw == 0 || th == 0 || (uint32_t)img->start_col % tw != 0) {
    TIFFErrorExt(tif->client_data, TIFFFileName(tif), "Fill must start at a tile column");
    return 0;
  }
  const int planes = img->contiguous ? 1 : 4;
  const int reads = img->contiguous ? 1 : img->alpha ? 4 : 3;
  tsize_t tile_size = TIFFTileSize(tif);
  unsigned char *buf = fill_buffer(img, tile_size, planes, "No space for tile buffer");
  if (!buf) return 0;
  const uint64_t tile_row = (uint64_t)(TIFFTileRowSize(tif) > 0 ? TIFFTileRowSize(tif) : 0);
  int ret = 1;
  uint32_t y = a.y;
  // ret is part of the condition because a break in the inner loop leaves only that loop.
  for (uint32_t done = 0, n; done < a.rows && ret; done += n) {
    uint32_t r = done + (uint32_t)img->start_row;
    uint32_t offset = r % th;
    n = std::min(th - offset, a.rows - done);
    for (uint32_t c = 0; c < a.cols; c += tw) {
      // With 100 columns and tiles 64 wide, the first tile gives 64 pixels and the second 36, of
      // which src_skip passes over the other 28.
      uint32_t count = std::min(tw, a.cols - c);
      Band b = band_of(img, offset, n, tw, tile_row);
      if (!b.ok || b.need > (uint64_t)tile_size) {
        TIFFErrorExt(tif->client_data, TIFFFileName(tif), "Tile data does not cover rows %lu to %lu",
                     (unsigned long)r, (unsigned long)(r + n - 1));
        ret = 0;
        break;
      }
      bool failed = false;
      // TIFFReadTile takes pixel coordinates and finds the tile holding them, so r may be any row
      // of the band.
      for (int s = 0; s < reads; ++s)
        if (TIFFReadTile(tif, buf + (size_t)s * (size_t)tile_size, c + (uint32_t)img->start_col, r, 0,
                         (tsample_t)s) < 0)
          failed = true;
      if (failed && img->stop_on_error) {
        ret = 0;
        break;
      }
      uint32_t *dst = raster + (ptrdiff_t)y * w + c;
      int32_t src_skip = (int32_t)(tw - count);
      // Measured from the end of this tile's part, not of the raster row, so the next row begins
      // under the same column c.
      int32_t dst_skip = (int32_t)(a.step - (ptrdiff_t)count);
      if (img->contiguous) {
        img->put.contig(img, dst, c, y, count, n, src_skip, dst_skip, buf + b.pos);
      } else {
        unsigned char *p = buf + b.pos;
        size_t ps = (size_t)tile_size;
        img->put.separate(img, dst, c, y, count, n, src_skip, dst_skip, p, p + ps, p + 2 * ps, p + 3 * ps);
      }
      if (tw >= a.cols - c) break;  // also ends the walk when c + tw would wrap
    }
    y = (a.flip & FLIP_VERTICALLY) ? y - n : y + n;
  }
  if (ret) flip_rows(a, raster, w, h);
  _TIFFfree(buf);
  return ret;
}

// The four entry points lead to two fill routines, which look at img->contiguous themselves. They
// must agree with that field, and TIFFRGBAImageBegin sets both together.
int get_strip_contig(TIFFRGBAImage *img, uint32_t *raster, uint32_t w, uint32_t h) {
  return fill_strips(img, raster, w, h);
}
int get_strip_separate(TIFFRGBAImage *img, uint32_t *raster, uint32_t w, uint32_t h) {
  return fill_strips(img, raster, w, h);
}
int get_tile_contig(TIFFRGBAImage *img, uint32_t *raster, uint32_t w, uint32_t h) {
  return fill_tiles(img, raster, w, h);
}
int get_tile_separate(TIFFRGBAImage *img, uint32_t *raster, uint32_t w, uint32_t h) {
  return fill_tiles(img, raster, w, h);
}

// ---- Checks ---------------------------------------------------------------------

int extra_count(TIFF *tif, uint16_t **kinds) {
  // The count and the pointer have values before the lookup. A caller must still test the pointer
  // before reading a kind through it.
  uint16_t n = 0;
  *kinds = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &n, kinds);
  return n;
}

// put_packed treats every packed sample as a pixel, so two interleaved 4-bit samples would come
// out as two pixels. Separate planes hold one sample a pixel and pass.
bool contig_check(char *msg, uint16_t photometric, uint16_t planar, uint16_t spp, uint16_t bits) {
  if (planar == PLANARCONFIG_CONTIG && spp != 1 && bits < 8) {
    say(msg, "Sorry, can not handle contiguous data with %s=%d, and %s=%d and Bits/Sample=%d",
        "PhotometricInterpretation", photometric, "Samples/pixel", spp, bits);
    return false;
  }
  return true;
}

// The checks by photometric shared by the OK test and begin (palette aside).
bool photometric_check(TIFF *tif, char *msg, uint16_t photometric, int colorchannels, uint16_t planar,
                       uint16_t spp, uint16_t bits) {
  uint16_t compress = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compress);
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_PALETTE:
      return contig_check(msg, photometric, planar, spp, bits);
    case PHOTOMETRIC_RGB:
      // Extra samples are not colours: four samples of which two are extra leave 2 channels and
      // are refused.
      if (colorchannels < 3) {
        say(msg, "Sorry, can not handle RGB image with %s=%d", "Color channels", colorchannels);
        return false;
      }
      return true;
    case PHOTOMETRIC_SEPARATED: {
      uint16_t inkset = INKSET_CMYK;
      TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
      if (inkset != INKSET_CMYK) {
        say(msg, "Sorry, can not handle separated image with %s=%d", "InkSet", inkset);
        return false;
      }
      // The CMYK conversion needs a fourth sample for black.
      if (spp <= 3) {
        say(msg, "Sorry, can not handle separated image with %s=%d", "Samples/pixel", spp);
        return false;
      }
      return true;
    }
    case PHOTOMETRIC_YCBCR:
      // put_ycbcr expects luma and chroma in one unit, which planar data does not provide.
      if (planar != PLANARCONFIG_CONTIG) {
        say(msg, "Sorry, can not handle YCbCr images with %s=%d", "Planarconfiguration", planar);
        return false;
      }
      return true;
    // Passing here is not the final word: pick_contig still demands 8 bits, three samples and a
    // usable white point.
    case PHOTOMETRIC_CIELAB: return true;
    case PHOTOMETRIC_LOGL:
      // The display bytes that TIFFRGBAImageBegin requests come from this codec, so other
      // compressions cannot deliver them.
      if (compress != COMPRESSION_VESKALOG) {
        say(msg, "Sorry, LogL data must have %s=%d", "Compression", COMPRESSION_VESKALOG);
        return false;
      }
      return true;
    case PHOTOMETRIC_LOGLUV:
      if (compress != COMPRESSION_VESKALOG && compress != COMPRESSION_VESKALOG24) {
        say(msg, "Sorry, LogLuv data must have %s=%d or %d", "Compression", COMPRESSION_VESKALOG,
            COMPRESSION_VESKALOG24);
        return false;
      }
      if (planar != PLANARCONFIG_CONTIG) {
        say(msg, "Sorry, can not handle LogLuv images with %s=%d", "Planarconfiguration", planar);
        return false;
      }
      return true;
    default:
      say(msg, "Sorry, can not handle image with %s=%d", "PhotometricInterpretation", photometric);
      return false;
  }
}

// Shapes the conversions cannot use: more samples than a photometric's
// channels and a few extra samples (the buffers are sized by the samples),
// log-luminance images whose codec would not deliver one or three display
// bytes, and tiles far larger than the image.
constexpr uint32_t kMaxExtraSamples = 4;
// A tile side up to this length is accepted however small the image is.
constexpr uint32_t kMaxSpareTile = 1024;

bool shape_check(TIFF *tif, char *msg, uint16_t photometric, uint16_t spp) {
  uint32_t channels = 1;
  switch (photometric) {
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_YCBCR:
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_LOGLUV: channels = 3; break;
    case PHOTOMETRIC_SEPARATED: channels = 4; break;
    default: break;
  }
  bool log = photometric == PHOTOMETRIC_LOGL || photometric == PHOTOMETRIC_LOGLUV;
  // RGB with four extra samples, 7 in total, passes and 8 is refused. Log data must match its
  // channel count exactly, because it is later treated as plain grey or RGB bytes.
  if (spp > channels + kMaxExtraSamples || (log && spp != channels)) {
    say(msg, "Sorry, can not handle image with %s=%d and %s=%d", "PhotometricInterpretation", photometric,
        "Samples/pixel", spp);
    return false;
  }
  if (TIFFIsTiled(tif)) {
    uint32_t w = 0, h = 0, tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetFieldDefaulted(tif, TIFFTAG_TILELENGTH, &th);
    // The image side is rounded up to a multiple of 16, in 64 bits so that it cannot wrap. A side
    // of 1030 allows tiles up to 1040, and a side of 100 allows up to 1024.
    auto fits = [](uint32_t tile, uint32_t image) {
      uint64_t rounded = ((uint64_t)image + 15) / 16 * 16;
      return tile <= std::max<uint64_t>(rounded, kMaxSpareTile);
    };
    if (!fits(tw, w) || !fits(th, h)) {
      say(msg, "Sorry, can not handle tiles of %lux%lu pixels in an image of %lux%lu pixels", (unsigned long)tw,
          (unsigned long)th, (unsigned long)w, (unsigned long)h);
      return false;
    }
  }
  return true;
}

// The text goes through "%s", so a percent sign in it is not taken as a format.
void report(TIFF *tif, const char *msg) { TIFFErrorExt(tif->client_data, TIFFFileName(tif), "%s", msg); }

// Guards the two indirect calls, the fill routine and the conversion it will use, so a missing one
// becomes a reported error instead of a jump through null.
bool routines_ready(TIFFRGBAImage *img) {
  TIFF *tif = img->handle;
  if (!img->get) {
    TIFFErrorExt(tif->client_data, TIFFFileName(tif), "No \"get\" routine setup");
    return false;
  }
  if (!img->put.any) {
    TIFFErrorExt(tif->client_data, TIFFFileName(tif),
                 "No \"put\" routine setupl; probably can not handle image format");
    return false;
  }
  return true;
}

}  // namespace

// A quick answer from the tags alone, without allocating anything. A yes is not a promise:
// TIFFRGBAImageBegin can still refuse, for example a palette image without a colour map.
extern "C" int TIFFRGBAImageOK(TIFF *tif, char message[1024]) {
  message[0] = '\0';
  if (!codec_can_decode(tif, message)) return 0;
  uint16_t bits = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  if (!bits_ok(bits)) {
    say(message, "Sorry, can not handle images with %d-bit samples", bits);
    return 0;
  }
  uint16_t spp = 1, planar = planar_of(tif);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  uint16_t *kinds;
  int colorchannels = spp - extra_count(tif, &kinds);
  uint16_t photometric;
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) {
    // Without the tag, one colour channel is taken as grey and three as RGB; other counts are
    // ambiguous and fail.
    if (colorchannels == 1) photometric = PHOTOMETRIC_MINISBLACK;
    else if (colorchannels == 3) photometric = PHOTOMETRIC_RGB;
    else {
      say(message, "Missing needed %s tag", "PhotometricInterpretation");
      return 0;
    }
  }
  return photometric_check(tif, message, photometric, colorchannels, planar, spp, bits) &&
                 shape_check(tif, message, photometric, spp)
             ? 1
             : 0;
}

// Releases the tables and colour map copies but leaves the TIFF handle open. It may run on a
// half-built image because TIFFRGBAImageBegin clears these pointers before anything can fail, and
// they are cleared again here so that none is left dangling.
extern "C" void TIFFRGBAImageEnd(TIFFRGBAImage *img) {
  _TIFFfree(img->value_map);
  _TIFFfree(img->grey_map);
  _TIFFfree(img->palette_map);
  _TIFFfree(img->ycbcr_state);
  _TIFFfree(img->cielab_state);
  _TIFFfree(img->red_map);
  _TIFFfree(img->green_map);
  _TIFFfree(img->blue_map);
  img->value_map = nullptr;
  img->grey_map = img->palette_map = nullptr;
  img->ycbcr_state = nullptr;
  img->cielab_state = nullptr;
  img->red_map = img->green_map = img->blue_map = nullptr;
}

// On success the caller must finish with TIFFRGBAImageEnd. On failure it returns 0 with a text in
// message and holds no memory: the early returns come before the first allocation, and later ones
// release what was built.
extern "C" int TIFFRGBAImageBegin(TIFFRGBAImage *img, TIFF *tif, int stop, char message[1024]) {
  message[0] = '\0';
  img->handle = tif;
  img->stop_on_error = stop;
  img->start_row = img->start_col = 0;
  img->red_map = img->green_map = img->blue_map = nullptr;
  img->value_map = nullptr;
  img->grey_map = img->palette_map = nullptr;
  img->ycbcr_state = nullptr;
  img->cielab_state = nullptr;
  img->get = nullptr;
  img->put.any = nullptr;
  // The default puts the bottom row of the image first in the raster. A caller may change it after
  // this call, before the fill.
  img->requested_orientation = ORIENTATION_BOTLEFT;
  if (!codec_can_decode(tif, message)) return 0;
  uint16_t bits = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  if (!bits_ok(bits)) {
    say(message, "Sorry, can not handle images with %d-bit samples", bits);
    return 0;
  }
  img->bits_per_sample = bits;
  img->alpha = 0;
  uint16_t spp = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  uint16_t *kinds;
  int extra = extra_count(tif, &kinds);
  if (extra >= 1 && kinds) {
    // Only the first extra sample can serve as alpha. One of unspecified kind counts as associated
    // alpha when there are more than three samples, which leaves a grey image with such an extra
    // opaque.
    if (kinds[0] == EXTRASAMPLE_ASSOCALPHA || kinds[0] == EXTRASAMPLE_UNASSALPHA) img->alpha = kinds[0];
    else if (kinds[0] == EXTRASAMPLE_UNSPECIFIED && spp > 3) img->alpha = EXTRASAMPLE_ASSOCALPHA;
  }
  uint16_t photometric;
  bool has_photometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 0;
  // RGB with a fourth sample that no tag explains: it is taken as alpha and counted as extra, so
  // three colour channels remain for the checks.
  if (extra == 0 && spp == 4 && has_photometric && photometric == PHOTOMETRIC_RGB) {
    img->alpha = EXTRASAMPLE_ASSOCALPHA;
    extra = 1;
  }
  img->samples_per_pixel = spp;
  int colorchannels = spp - extra;
  uint16_t compress = COMPRESSION_NONE, planar = planar_of(tif);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compress);
  if (!has_photometric) {
    if (colorchannels == 1) {
      // Fax-compressed pages without the tag are read as white for zero, other single-channel
      // images as black for zero.
      photometric = (compress == COMPRESSION_CCITTRLE || compress == COMPRESSION_CCITTFAX3 ||
                     compress == COMPRESSION_CCITTFAX4 || compress == COMPRESSION_CCITTRLEW)
                        ? PHOTOMETRIC_MINISWHITE
                        : PHOTOMETRIC_MINISBLACK;
    } else if (colorchannels == 3) {
      photometric = PHOTOMETRIC_RGB;
    } else {
      say(message, "Missing needed %s tag", "PhotometricInterpretation");
      return 0;
    }
  }
  if (photometric == PHOTOMETRIC_PALETTE) {
    uint16_t *r, *g, *b;
    uint32_t n = 1u << bits;
    // The table must hold an entry for every index the samples can take.
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b || tif->dir.colormap_length < n) {
      say(message, "Missing required \"Colormap\" tag");
      return 0;
    }
    // Private copies, because build_palette_map may shift the entries down to 8 bits.
    img->red_map = (uint16_t *)_TIFFmalloc((tsize_t)(n * sizeof(uint16_t)));
    img->green_map = (uint16_t *)_TIFFmalloc((tsize_t)(n * sizeof(uint16_t)));
    img->blue_map = (uint16_t *)_TIFFmalloc((tsize_t)(n * sizeof(uint16_t)));
    if (!img->red_map || !img->green_map || !img->blue_map) {
      say(message, "Out of memory for colormap copy");
      // Some of the three allocations may have succeeded; this frees those.
      TIFFRGBAImageEnd(img);
      return 0;
    }
    std::memcpy(img->red_map, r, n * sizeof(uint16_t));
    std::memcpy(img->green_map, g, n * sizeof(uint16_t));
    std::memcpy(img->blue_map, b, n * sizeof(uint16_t));
  }
  // The checks must see the photometric as stored. Further down, JPEG and log images are renamed
  // to what their codec delivers, and the rules for planes and compression would no longer apply.
  if (!photometric_check(tif, message, photometric, colorchannels, planar, spp, bits) ||
      !shape_check(tif, message, photometric, spp)) {
    TIFFRGBAImageEnd(img);
    return 0;
  }
  if (photometric == PHOTOMETRIC_YCBCR && (compress == COMPRESSION_JPEG || compress == COMPRESSION_OJPEG)) {
    // The JPEG codec converts to RGB itself.
    if (!TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) {
      say(message, "Sorry, can not handle image");
      TIFFRGBAImageEnd(img);
      return 0;
    }
    // From here on the samples are ordinary RGB, so an RGB conversion is chosen and no YCbCr
    // tables are built.
    photometric = PHOTOMETRIC_RGB;
  }
  if (photometric == PHOTOMETRIC_LOGL || photometric == PHOTOMETRIC_LOGLUV) {
    // The codec delivers display bytes: grey for LogL, R, G, B for LogLuv.
    if (!TIFFSetField(tif, TIFFTAG_VESKALOGDATAFMT, VESKALOGDATAFMT_8BIT)) {
      say(message, "Sorry, can not handle image");
      TIFFRGBAImageEnd(img);
      return 0;
    }
    photometric = photometric == PHOTOMETRIC_LOGL ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
    // Replaces the stored depth, because the codec now hands over one byte a sample. It has to
    // happen before the conversion is picked.
    img->bits_per_sample = 8;
  }
  img->photometric = photometric;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  // If a size tag is missing, the zero remains and fill_area later rejects the image.
  img->width = img->height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &img->width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &img->height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  img->orientation = orientation;
  // An image with one colour channel counts as contiguous even when stored in planes: its first
  // plane is all that is read, and pixel_samples steps through it one sample at a time.
  img->contiguous = !(planar == PLANARCONFIG_SEPARATE && colorchannels > 1);
  if (img->contiguous) {
    img->get = TIFFIsTiled(tif) ? get_tile_contig : get_strip_contig;
    if (!pick_contig(img)) {
      say(message, "Sorry, can not handle image");
      TIFFRGBAImageEnd(img);
      return 0;
    }
  } else {
    img->get = TIFFIsTiled(tif) ? get_tile_separate : get_strip_separate;
    if (!pick_separate(img)) {
      say(message, "Sorry, can not handle image");
      TIFFRGBAImageEnd(img);
      return 0;
    }
  }
  return 1;
}

// Fills from start_row and start_col of img, which are zero unless changed after
// TIFFRGBAImageBegin. The raster must have room for w * h pixels, w being also its row length.
extern "C" int TIFFRGBAImageGet(TIFFRGBAImage *img, uint32_t *raster, uint32_t w, uint32_t h) {
  if (!routines_ready(img)) return 0;
  return img->get(img, raster, w, h);
}

extern "C" int TIFFReadRGBAImageOriented(TIFF *tif, uint32_t w, uint32_t h, uint32_t *raster, int orientation,
                                         int stop) {
  char msg[kMessageSize] = "";
  TIFFRGBAImage img;
  // The second call runs only if the first succeeds. No cleanup is needed on this path, since a
  // failed TIFFRGBAImageBegin has released its own memory.
  if (!TIFFRGBAImageOK(tif, msg) || !TIFFRGBAImageBegin(&img, tif, stop, msg)) {
    report(tif, msg);
    return 0;
  }
  int ok = 0;
  // Must follow TIFFRGBAImageBegin, which resets the field to bottom-left.
  img.requested_orientation = (uint16_t)orientation;
  if (h < img.height) {
    TIFFErrorExt(tif->client_data, TIFFFileName(tif), "Raster of %lu rows is shorter than the image (%lu rows)",
                 (unsigned long)h, (unsigned long)img.height);
  } else if (routines_ready(&img)) {
    // The image occupies the last rows of a taller raster: with h = 120 and an image of 100 rows,
    // the first 20 raster rows are left untouched.
    ok = img.get(&img, raster + (size_t)w * (h - img.height), w, img.height);
  }
  TIFFRGBAImageEnd(&img);
  return ok;
}

extern "C" int TIFFReadRGBAImage(TIFF *tif, uint32_t w, uint32_t h, uint32_t *raster, int stop) {
  return TIFFReadRGBAImageOriented(tif, w, h, raster, ORIENTATION_BOTLEFT, stop);
}

// The strip and tile readers stop at a failed read and report it: a raster of
// a damaged strip or tile is not passed off as read.
extern "C" int TIFFReadRGBAStrip(TIFF *tif, uint32_t row, uint32_t *raster) {
  char msg[kMessageSize] = "";
  if (TIFFIsTiled(tif)) {
    TIFFErrorExt(tif->client_data, TIFFFileName(tif), "Can't use TIFFReadRGBAStrip() with tiled file.");
    return 0;
  }
  uint32_t rps = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
  // The zero test guards the remainder.
  if (rps == 0 || row % rps != 0) {
    TIFFErrorExt(tif->client_data, TIFFFileName(tif), "Row passed to TIFFReadRGBAStrip() must be first in a strip.");
    return 0;
  }
  TIFFRGBAImage img;
  // The 1 asks the fill routines to give up at the first failed read.
  if (!TIFFRGBAImageOK(tif, msg) || !TIFFRGBAImageBegin(&img, tif, 1, msg)) {
    report(tif, msg);
    return 0;
  }
  int ok = 0;
  if (row >= img.height) {
    TIFFErrorExt(tif->client_data, TIFFFileName(tif), "Row %lu lies outside the image", (unsigned long)row);
  } else if (routines_ready(&img)) {
    // Set after TIFFRGBAImageBegin because it zeroes both starts.
    img.start_row = (int)row;
    img.start_col = 0;
    // The last strip may be short: for 100 rows in strips of 32, the strip at row 96 yields 4
    // rows. They are written from the start of the raster, with the image width as the row length.
    uint32_t rows = std::min(rps, img.height - row);
    ok = img.get(&img, raster, img.width, rows);
  }
  TIFFRGBAImageEnd(&img);
  return ok;
}

extern "C" int TIFFReadRGBATile(TIFF *tif, uint32_t col, uint32_t row, uint32_t *raster) {
  char msg[kMessageSize] = "";
  if (!TIFFIsTiled(tif)) {
    TIFFErrorExt(tif->client_data, TIFFFileName(tif), "Can't use TIFFReadRGBATile() with stripped file.");
    return 0;
  }
  uint32_t tw = 0, th = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_TILEWIDTH, &tw);
  TIFFGetFieldDefaulted(tif, TIFFTAG_TILELENGTH, &th);
  // The fill would accept a row inside a tile, but this call returns whole tiles, so both
  // coordinates must be multiples of the tile size.
  if (tw == 0 || th == 0 || col % tw != 0 || row % th != 0) {
    TIFFErrorExt(tif->client_data, TIFFFileName(tif),
                 "Row/col passed to TIFFReadRGBATile() must be topleft corner of a tile.");
    return 0;
  }
  TIFFRGBAImage img;
  if (!TIFFRGBAImageOK(tif, msg) || !TIFFRGBAImageBegin(&img, tif, 1, msg)) {
    report(tif, msg);
    return 0;
  }
  int ok = 0;
  if (row >= img.height || col >= img.width) {
    TIFFErrorExt(tif->client_data, TIFFFileName(tif), "Tile at %lu,%lu lies outside the image", (unsigned long)col,
                 (unsigned long)row);
  } else if (routines_ready(&img)) {
    // Tiles at the right and lower edges reach beyond the image; only the part inside is
    // converted.
    uint32_t rows = std::min(th, img.height - row), cols = std::min(tw, img.width - col);
    img.start_col = (int)col;
    img.start_row = (int)row;
    // The rows are written cols pixels apart at the start of the raster. For an edge tile they are
    // then spread to the full tile width, so the raster must have room for tw * th pixels.
    ok = img.get(&img, raster, cols, rows);
    if (ok && (rows < th || cols < tw)) {
      // Spread the rows over the whole tile, the image at the bottom left.
      for (uint32_t j = 0; j < rows; ++j) {
        // The last row moves first, because each row goes to an equal or higher position and would
        // otherwise overwrite rows still waiting. For a 4 x 4 tile with 3 columns and 2 rows,
        // pixel 3 moves to 12 and then pixel 0 to 8.
        size_t from = (size_t)(rows - 1 - j) * cols, to = (size_t)(th - 1 - j) * tw;
        // Old and new places may overlap, hence memmove.
        std::memmove(raster + to, raster + from, cols * sizeof(uint32_t));
        std::memset(raster + to + cols, 0, (size_t)(tw - cols) * sizeof(uint32_t));
      }
      // Clears the rows before the moved ones, 2 * 4 = 8 pixels in that example. They still
      // contain the packed copy from the fill.
      std::memset(raster, 0, (size_t)(th - rows) * tw * sizeof(uint32_t));
    }
  }
  TIFFRGBAImageEnd(&img);
  return ok;
}

// ---- Exported conversions ---------------------------------------------------------

namespace {

inline int32_t clamp32(int64_t v) {
  return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
}
// Fixed point with 16 fraction bits: 1.402 becomes 91881. The inner clamp comes before the
// conversion because a double outside the 64-bit range has no defined integer value.
inline int32_t fix16(double v) { return clamp32((int64_t)std::clamp(v * 65536.0 + 0.5, -1e15, 1e15)); }
// Sample code scaled from [black, white] to [0, top]; kept in a range where
// the fixed-point products stay exact.
inline int32_t code(float c, float black, float white, float top) {
  // The black level is limited before its cast to an integer, which would otherwise be undefined
  // for huge values.
  float ib = std::isfinite(black) ? std::clamp(black, -1e6f, 1e6f) : 0.f;
  float d = white - black;
  // Equal black and white levels would divide by zero, so the divisor falls back to 1.
  if (d == 0.f || !std::isfinite(d)) d = 1.f;
  // With black 16, white 235 and top 255, code 235 gives 219 * 255 / 219 = 255 and code 16 gives
  // 0.
  float v = (c - (float)(int32_t)ib) * top / d;
  if (!std::isfinite(v)) v = 0.f;
  return (int32_t)std::clamp(v, -65536.f, 65536.f);
}

}  // namespace

// Fills the tables that TIFFYCbCrtoRGB reads, so it must come first. The state then holds pointers
// into its own storage: a bytewise copy would still refer to the original and needs its own init.
extern "C" int TIFFYCbCrToRGBInit(TIFFYCbCrToRGB *s, float *luma, float *rbw) {
  // The table pointer is set 256 bytes in, so negative sums can index it. Entries -256 to -1 are
  // 0, 0 to 255 are themselves, and 256 to 767 are 255.
  s->clamp_table = s->clamp_storage + 256;
  std::memset(s->clamp_storage, 0, 256);
  for (int i = 0; i < 256; ++i) s->clamp_storage[256 + i] = (unsigned char)i;
  std::memset(s->clamp_storage + 512, 255, 512);
  // Five tables of 256 entries lie one behind another in table_storage, 1280 entries in all.
  s->red_from_cr = s->table_storage;
  s->blue_from_cb = s->red_from_cr + 256;
  s->green_from_cr = s->blue_from_cb + 256;
  s->green_from_cb = s->green_from_cr + 256;
  s->luma_values = s->green_from_cb + 256;
  const double lr = luma[0], lg = luma[1] != 0.f ? luma[1] : 1.0, lb = luma[2];
  // Factors in fixed point. With 0.299 for red and 0.587 for green, d1 stands for 1.402 and d2 for
  // -0.714. The green ones are negated in 64 bits, after rounding the positive value.
  const int64_t d1 = fix16(2 - 2 * lr), d2 = -(int64_t)fix16(lr * (2 - 2 * lr) / lg);
  const int64_t d3 = fix16(2 - 2 * lb), d4 = -(int64_t)fix16(lb * (2 - 2 * lb) / lg);
  for (int i = 0; i < 256; ++i) {
    // Chroma is stored around 128, so the code and its reference levels are shifted by that
    // amount.
    float x = (float)(i - 128);
    int64_t cr = code(x, rbw[4] - 128.f, rbw[5] - 128.f, 127.f);
    int64_t cb = code(x, rbw[2] - 128.f, rbw[3] - 128.f, 127.f);
    // 32768 is one half in this format, so the shift rounds to the nearest integer: for Cr 255 at
    // full range, 91881 * 127 gives 178.
    s->red_from_cr[i] = clamp32((d1 * cr + 32768) >> 16);
    s->blue_from_cb[i] = clamp32((d3 * cb + 32768) >> 16);
    // The green parts keep their fraction and are shifted after they have been added, so rounding
    // happens once. The half for it is in the Cb table only; adding it here too would count it
    // twice.
    s->green_from_cr[i] = clamp32(d2 * cr);
    s->green_from_cb[i] = clamp32(d4 * cb + 32768);
    s->luma_values[i] = code((float)i, rbw[0], rbw[1], 255.f);
  }
  return 0;
}

extern "C" void TIFFYCbCrtoRGB(TIFFYCbCrToRGB *s, uint32_t Y, int32_t Cb, int32_t Cr, uint32_t *r, uint32_t *g,
                               uint32_t *b) {
  // The three codes are table indexes, so they are first brought into 0 to 255.
  Y = std::min<uint32_t>(Y, 255);
  Cb = std::clamp(Cb, 0, 255);
  Cr = std::clamp(Cr, 0, 255);
  const int64_t l = s->luma_values[Y];
  // The sum can exceed what clamp_table covers when the reference levels are unusual, so the index
  // is limited to the table's ends, where the values are 0 and 255 anyway.
  auto clamp = [s](int64_t v) { return (uint32_t)s->clamp_table[std::clamp<int64_t>(v, -256, 767)]; };
  *r = clamp(l + s->red_from_cr[Cr]);
  *g = clamp(l + (((int64_t)s->green_from_cb[Cb] + s->green_from_cr[Cr]) >> 16));
  *b = clamp(l + s->blue_from_cb[Cb]);
}

// Prepares one brightness step and one gamma table per channel. The model is copied into the
// state, so the caller's need not outlive this call.
extern "C" int TIFFCIELabToRGBInit(TIFFCIELabToRGB *s, TIFFDisplayModel *model, float *white) {
  s->steps = CIELABTORGB_TABLE_RANGE;
  s->display_model = *model;
  float *steps[3] = {&s->red_step, &s->green_step, &s->blue_step};
  float *tables[3] = {s->red_table, s->green_table, s->blue_table};
  for (int c = 0; c < 3; ++c) {
    *steps[c] = (model->max_luminance[c] - model->min_luminance[c]) / (float)s->steps;
    // The bound is inclusive: there are steps + 1 entries, so full brightness has its own and
    // gives the white code. With gamma 2.4 and white 255, the middle entry is 255 * 0.5^(1 / 2.4),
    // about 191.
    for (int i = 0; i <= s->steps; ++i)
      tables[c][i] = (float)((double)model->white_code[c] * std::pow((double)i / s->steps, 1.0 / model->gamma[c]));
  }
  s->white_x = white[0];
  s->white_y = white[1];
  s->white_z = white[2];
  return 0;
}

extern "C" void TIFFCIELabToXYZ(TIFFCIELabToRGB *s, uint32_t L, int32_t a, int32_t b, float *X, float *Y,
                                float *Z) {
  // Scales the L byte to 0 to 100, so 255 means full lightness.
  float l = (float)L * 100.0f / 255.0f;
  float y, fy;
  // Dark colours follow a straight line and lighter ones a cube. For L = 255, l is 100, fy is 116
  // / 116 = 1 and y equals white_y.
  if (l < 8.856f) {
    y = l * s->white_y / 903.292f;
    fy = 7.787f * y / s->white_y + 0.13793103f;
  } else {
    fy = (l + 16.0f) / 116.0f;
    y = s->white_y * fy * fy * fy;
  }
  // a moves X and b moves Z away from the grey value fy. With both zero the three factors are
  // equal and the result is a scaled reference white.
  float fx = (float)a / 500.0f + fy;
  // The same split between line and cube, decided on the factor this time: 0.2069 is about where
  // the two curves meet.
  float x = fx < 0.2069f ? (fx - 0.13793f) * s->white_x / 7.787f : s->white_x * fx * fx * fx;
  float fz = fy - (float)b / 200.0f;
  float z = fz < 0.2069f ? (fz - 0.13793f) * s->white_z / 7.787f : s->white_z * fz * fz * fz;
  *X = x;
  *Y = y;
  *Z = z;
}

// Runs the matrix, limits the light to what the display can show and looks up the code. It needs
// the steps and tables from TIFFCIELabToRGBInit.
extern "C" void TIFFXYZToRGB(TIFFCIELabToRGB *s, float X, float Y, float Z, uint32_t *r, uint32_t *g,
                             uint32_t *b) {
  const TIFFDisplayModel &m = s->display_model;
  const float steps[3] = {s->red_step, s->green_step, s->blue_step};
  const float *tables[3] = {s->red_table, s->green_table, s->blue_table};
  uint32_t *out[3] = {r, g, b};
  for (int c = 0; c < 3; ++c) {
    float v = m.matrix[c][0] * X + m.matrix[c][1] * Y + m.matrix[c][2] * Z;
    if (!(v >= m.min_luminance[c])) v = m.min_luminance[c];  // also catches NaN
    if (v > m.max_luminance[c]) v = m.max_luminance[c];
    // A channel whose brightest and darkest levels coincide has a step of zero and uses the first
    // entry.
    float q = steps[c] > 0.f ? (v - m.min_luminance[c]) / steps[c] : 0.f;
    // Limits the index to 0 to steps. The top is tested on the float, before the cast, and a NaN
    // falls to entry 0.
    int idx = q >= (float)s->steps || !(q >= 0.f) ? (q >= (float)s->steps ? s->steps : 0) : (int)q;
    float t = tables[c][idx];
    // Rounds to the nearest code. Negative and non-finite entries become 0 before the conversion,
    // and the line below keeps the result at or under the white code.
    uint32_t o = std::isfinite(t) && t > 0.f ? (uint32_t)std::min<long long>(std::llround(t), UINT32_MAX) : 0;
    *out[c] = std::min(o, m.white_code[c]);
  }
}
