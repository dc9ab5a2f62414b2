// JPEG compression in TIFF: files we write read back (every sampling,
// strips and tiles, RGB and raw YCbCr, with and without JPEGTables); each
// strip's stream joined with JPEGTables decodes in stb_image to the pixels
// the codec gives, and in jpeg-js (node); utif and geotiff (node) read the
// files within the usual JPEG tolerance; hostile files fail with a message.
// The node readers are looked up in NODE_PATH (default
// $HOME/.cache/zynstack/npm/node_modules); without node or them, that test
// skips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "tagrim/codecs/jpeg.h"
#include "tagrim/tests/memfile.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#include <stb/stb_image.h>

using namespace tagrim_test;

namespace {

// A picture with smooth gradients, edges and a little noise.
std::vector<uint8_t> picture(uint32_t w, uint32_t h, int channels, uint32_t seed = 1) {
  std::vector<uint8_t> p((size_t)w * h * channels);
  // Unsigned arithmetic wraps, so a given seed yields the same picture on each run and the
  // thresholds in the tests stay repeatable.
  uint32_t rng = seed * 2654435761u;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        rng = rng * 1664525u + 1013904223u;
        // Ramps in each channel, luminance edges, a little noise.
        int ramp = (int)((x * (3 + c) + y * (2 + 2 * c)) * 150 / (w * (3 + c) + h * (2 + 2 * c)));
        // x < w and y < h keep ramp at 149 or less, so the largest value is 30 + 149 + 40 + 3 =
        // 222 and min() below is just a guard. The 32-bit products in ramp limit this to small
        // pictures.
        int v = 30 + ramp + ((x / 9 + y / 7) % 2 ? 40 : 0) + (int)((rng >> 28) & 3);
        p[((size_t)y * w + x) * channels + c] = (uint8_t)std::min(255, v);
      }
  return p;
}

// Result of compare(): the largest absolute byte difference, and the peak signal-to-noise ratio in
// decibels, where higher means closer.
struct Diff {
  int max = 0;
  double psnr = 0;
};
// Both buffers must hold n bytes. If each byte is off by one, the squared error sum equals n and
// psnr is 10 * log10(65025), about 48.1 dB.
Diff compare(const uint8_t *a, const uint8_t *b, size_t n) {
  Diff d;
  double se = 0;
  for (size_t i = 0; i < n; ++i) {
    int e = std::abs((int)a[i] - (int)b[i]);
    d.max = std::max(d.max, e);
    se += (double)e * e;
  }
  // Identical buffers would divide by zero, so they get 99 dB, which is above every threshold used
  // here. An n of 0 takes the same path.
  d.psnr = se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * (double)n / se);
  return d;
}

// One file shape, shared by write_file() and read_pixels(), which must be given the same values.
// The tests fill it by position (photometric, spp, h, v, rgb_input, tiled), so moving or inserting
// a field changes their meaning without a compile error.
struct Layout {
  uint16_t photometric;  // MINISBLACK, RGB or YCBCR
  int spp;
  int h = 1, v = 1;      // YCbCr sampling
  bool rgb_input = true;  // YCbCr: colour mode RGB (else raw clumps are written)
  bool tiled = false;
  uint32_t width = 53, height = 37;
  // For JPEG a strip needs a multiple of 8 * v rows unless it covers the whole image, and a tile
  // needs multiples of 8 * h by 8 * v. The default 16 therefore suits sampling up to 2x2.
  uint32_t block = 16;  // rows per strip or tile side
  // With no bits set the file gets no JPEGTables field and each stream carries its own tables.
  int tables_mode = JPEGTABLESMODE_QUANT | JPEGTABLESMODE_HUFF;
  int quality = 90;
  uint16_t planar = PLANARCONFIG_CONTIG;
};

std::string describe(const Layout &l) {
  char b[200];
  std::snprintf(b, sizeof b, "photometric %d spp %d sampling %dx%d %s %s %ux%u block %u tables %d planar %d",
                l.photometric, l.spp, l.h, l.v, l.rgb_input ? "rgb" : "raw", l.tiled ? "tiles" : "strips", l.width,
                l.height, l.block, l.tables_mode, l.planar);
  return b;
}

// RGB to YCbCr as JPEG defines it, in double precision.
void ycc(const uint8_t *rgb, double out[3]) {
  double r = rgb[0], g = rgb[1], b = rgb[2];
  out[0] = 0.299 * r + 0.587 * g + 0.114 * b;
  // The offset of 128 centres chroma, so grey gives 128 in both. Pure blue gives 0.5 * 255 + 128 =
  // 255.5, just out of byte range, which is why callers pass the results through clamp8().
  out[1] = -0.168735892 * r - 0.331264108 * g + 0.5 * b + 128;
  out[2] = 0.5 * r - 0.418687589 * g - 0.081312411 * b + 128;
}
// The clamp comes before the rounding, so 255.5 becomes 255 instead of rounding to 256 and
// wrapping to 0 in the cast.
uint8_t clamp8(double v) { return (uint8_t)std::lround(std::min(255.0, std::max(0.0, v))); }

// Clumps of a region of an RGB picture (edge pixels repeated).
std::vector<uint8_t> clumps_of(const std::vector<uint8_t> &rgb, uint32_t W, uint32_t H, uint32_t x0, uint32_t y0,
                               uint32_t w, uint32_t h, int hs, int vs) {
  std::vector<uint8_t> out;
  // Each clump is hs * vs luma bytes row by row, then one Cb and one Cr. A partial clump at the
  // edge is still emitted whole: 53 pixels at 2x2 make 27 clumps of 6 bytes, 162 bytes for two
  // pixel rows.
  for (uint32_t cy = 0; cy < h; cy += vs)
    for (uint32_t cx = 0; cx < w; cx += hs) {
      double cb = 0, cr = 0;
      for (int y = 0; y < vs; ++y)
        for (int x = 0; x < hs; ++x) {
          // Clamping to the last column and row repeats the edge pixels wherever a clump or tile
          // hangs over the picture.
          uint32_t px = std::min(W - 1, x0 + cx + x), py = std::min(H - 1, y0 + cy + y);
          double c[3];
          ycc(&rgb[((size_t)py * W + px) * 3], c);
          out.push_back(clamp8(c[0]));
          cb += c[1];
          cr += c[2];
        }
      // Chroma is averaged in double precision and rounded once, so the mean does not pick up a
      // rounding error per pixel.
      out.push_back(clamp8(cb / (hs * vs)));
      out.push_back(clamp8(cr / (hs * vs)));
    }
  return out;
}

// Writes the picture with the codec; returns the file.
std::vector<uint8_t> write_file(const Layout &l, const std::vector<uint8_t> &pix) {
  // Returns nothing if the file can't be opened. Later failures are recorded as test failures, and
  // whatever was written is still returned.
  MemFile f;
  TIFF *t = f.open("w");
  EXPECT_NE(t, nullptr);
  if (!t) return {};
  // The chain stops at the first refused tag. JPEGQUALITY and JPEGTABLESMODE belong to the codec,
  // so they have to follow COMPRESSION, which brings the codec in.
  bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, l.width) && TIFFSetField(t, TIFFTAG_IMAGELENGTH, l.height) &&
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, l.spp) &&
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, l.planar) &&
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.photometric) &&
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG) &&
            TIFFSetField(t, TIFFTAG_JPEGQUALITY, l.quality) && TIFFSetField(t, TIFFTAG_JPEGTABLESMODE, l.tables_mode);
  if (ok && l.photometric == PHOTOMETRIC_YCBCR) {
    // RGB mode makes the codec convert and sub-sample the pixels itself; raw mode makes it expect
    // the packed clumps that clumps_of() builds.
    ok = TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, l.h, l.v) &&
         TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, l.rgb_input ? JPEGCOLORMODE_RGB : JPEGCOLORMODE_RAW);
  }
  if (ok && l.tiled)
    ok = TIFFSetField(t, TIFFTAG_TILEWIDTH, l.block) && TIFFSetField(t, TIFFTAG_TILELENGTH, l.block);
  else if (ok)
    ok = TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, l.block);
  EXPECT_TRUE(ok);
  const bool raw = l.photometric == PHOTOMETRIC_YCBCR && !l.rgb_input;
  // With separate planes each sample has its own set of strips or tiles holding one byte per
  // pixel. Otherwise there is a single pass with the samples interleaved.
  const int planes = l.planar == PLANARCONFIG_SEPARATE ? l.spp : 1;
  const int per_pixel = l.planar == PLANARCONFIG_SEPARATE ? 1 : l.spp;
  for (int plane = 0; ok && plane < planes; ++plane) {
    uint32_t n = 0;
    const uint32_t bw = l.tiled ? l.block : l.width;
    // For strips the inner loop runs once per row of blocks. For tiles it walks across: 53 x 37
    // with side 16 gives 4 columns and 3 rows, 12 tiles numbered by n.
    for (uint32_t y0 = 0; ok && y0 < l.height; y0 += l.block)
      for (uint32_t x0 = 0; ok && x0 < (l.tiled ? l.width : 1u); x0 += bw, ++n) {
        // Tiles are stored at full size even over the bottom edge, while the last strip holds just
        // the remaining rows: 37 rows in strips of 16 leave 5.
        const uint32_t bh = l.tiled ? l.block : std::min(l.block, l.height - y0);
        std::vector<uint8_t> data;
        if (raw) {
          data = clumps_of(pix, l.width, l.height, x0, y0, bw, bh, l.h, l.v);
        } else {
          data.assign((size_t)bw * bh * per_pixel, 0);
          for (uint32_t y = 0; y < bh; ++y)
            for (uint32_t x = 0; x < bw; ++x)
              for (int c = 0; c < per_pixel; ++c) {
                // Padding repeats the edge pixels rather than staying zero, since a hard step
                // inside an 8x8 block would ring into the visible pixels and lower the measured
                // quality.
                uint32_t px = std::min(l.width - 1, x0 + x), py = std::min(l.height - 1, y0 + y);
                data[((size_t)y * bw + x) * per_pixel + c] = pix[((size_t)py * l.width + px) * l.spp + c + plane];
              }
        }
        // Units of later planes follow those of earlier ones. A planar RGB image of 37 rows in
        // strips of 16 has 9 strips, 3 per plane, so plane 2 starts at strip 6.
        uint32_t unit = n + (uint32_t)plane * (l.tiled ? TIFFNumberOfTiles(t) / planes : TIFFNumberOfStrips(t) / planes);
        tsize_t r = l.tiled ? TIFFWriteEncodedTile(t, unit, data.data(), (tsize_t)data.size())
                            : TIFFWriteEncodedStrip(t, unit, data.data(), (tsize_t)data.size());
        // The write functions return the number of bytes taken, so a short count is a failure as
        // well as -1. Clearing ok also ends the three enclosing loops.
        ok = r == (tsize_t)data.size();
        EXPECT_TRUE(ok) << "unit " << unit;
      }
  }
  EXPECT_TRUE(TIFFWriteDirectory(t));
  // The bytes are taken after the close, so that whatever closing flushes is part of the returned
  // file.
  TIFFClose(t);
  return f.data;
}

// The image read back through the codec, RGB (or grey) as the picture.
std::vector<uint8_t> read_pixels(MemFile &f, const Layout &l, int colour_mode) {
  // The layout must be the one the file was written with, because block size, planes and clump
  // shape are taken from it. A unit that fails to read leaves zeros in its part of the result.
  TIFF *t = f.open("r");
  EXPECT_NE(t, nullptr);
  if (!t) return {};
  if (l.photometric == PHOTOMETRIC_YCBCR) {
    // The sampling first, as a reader of clumps learns their layout (which
    // also settles a sampling the file leaves out).
    uint16_t h = 0, v = 0;
    EXPECT_TRUE(TIFFGetFieldDefaulted(t, TIFFTAG_YCBCRSUBSAMPLING, &h, &v));
    // The colour mode has to be set before the sizes below are asked for, since it decides whether
    // a strip or tile is counted in packed clumps or in full RGB.
    EXPECT_TRUE(TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, colour_mode));
  }
  std::vector<uint8_t> out((size_t)l.width * l.height * l.spp);
  const bool raw = l.photometric == PHOTOMETRIC_YCBCR && colour_mode == JPEGCOLORMODE_RAW;
  const int planes = l.planar == PLANARCONFIG_SEPARATE ? l.spp : 1;
  const int per_pixel = l.planar == PLANARCONFIG_SEPARATE ? 1 : l.spp;
  const uint32_t bw = l.tiled ? l.block : l.width;
  for (int plane = 0; plane < planes; ++plane) {
    uint32_t n = 0;
    for (uint32_t y0 = 0; y0 < l.height; y0 += l.block)
      for (uint32_t x0 = 0; x0 < (l.tiled ? l.width : 1u); x0 += bw, ++n) {
        const uint32_t bh = l.tiled ? l.block : std::min(l.block, l.height - y0);
        uint32_t unit = n + (uint32_t)plane * (l.tiled ? TIFFNumberOfTiles(t) / planes : TIFFNumberOfStrips(t) / planes);
        // The size depends on the rows really present. The last 5 rows of a 53-wide 2x2 image are
        // 3 rows of 27 clumps, 486 bytes raw, against 53 * 5 * 3 = 795 bytes as RGB.
        tsize_t size = l.tiled ? TIFFTileSize(t) : TIFFVStripSize(t, bh);
        std::vector<uint8_t> data((size_t)size);
        tsize_t r = l.tiled ? TIFFReadEncodedTile(t, unit, data.data(), size)
                            : TIFFReadEncodedStrip(t, unit, data.data(), size);
        EXPECT_EQ(r, size) << "unit " << unit;
        if (r != size) continue;
        if (raw) {
          // Clumps back to RGB through the exported conversion.
          const int hs = l.h, vs = l.v;
          size_t k = 0;
          TIFFYCbCrToRGB conv;
          float luma[3] = {0.299f, 0.587f, 0.114f};
          // Full-range black and white points, with chroma centred on 128, match JPEG's YCbCr. The
          // usual video range would stretch the contrast and fail the comparison.
          float rbw[6] = {0, 255, 128, 255, 128, 255};
          TIFFYCbCrToRGBInit(&conv, luma, rbw);
          for (uint32_t cy = 0; cy < bh; cy += vs)
            for (uint32_t cx = 0; cx < bw; cx += hs) {
              const uint8_t *c = &data[k];
              // k moves on before any pixel is dropped, so a clump that hangs over the edge still
              // uses up its bytes and the following clumps stay aligned.
              k += (size_t)hs * vs + 2;
              for (int y = 0; y < vs; ++y)
                for (int x = 0; x < hs; ++x) {
                  uint32_t px = x0 + cx + x, py = y0 + cy + y;
                  // Drops the padding that clumps_of() or the codec added, both past the picture
                  // and past this strip or tile.
                  if (px >= l.width || py >= l.height || cx + x >= bw || cy + y >= bh) continue;
                  uint32_t r8, g8, b8;
                  // Chroma is repeated over the clump: the Cb and Cr bytes follow the hs * vs luma
                  // bytes and serve each pixel of it.
                  TIFFYCbCrtoRGB(&conv, c[y * hs + x], c[hs * vs], c[hs * vs + 1], &r8, &g8, &b8);
                  uint8_t *o = &out[((size_t)py * l.width + px) * 3];
                  o[0] = (uint8_t)r8, o[1] = (uint8_t)g8, o[2] = (uint8_t)b8;
                }
            }
        } else {
          // Tiles reach beyond the picture, so rows and columns outside it are skipped while the
          // tile is still indexed by its full width bw.
          for (uint32_t y = 0; y < bh && y0 + y < l.height; ++y)
            for (uint32_t x = 0; x < bw && x0 + x < l.width; ++x)
              for (int c = 0; c < per_pixel; ++c)
                out[((size_t)(y0 + y) * l.width + x0 + x) * l.spp + c + plane] =
                    data[((size_t)y * bw + x) * per_pixel + c];
        }
      }
  }
  TIFFClose(t);
  return out;
}

TEST(JpegTiff, RoundTripsEveryLayout) {
  std::vector<Layout> cases;
  for (bool tiled : {false, true})
    for (int tables : {0, JPEGTABLESMODE_QUANT, JPEGTABLESMODE_HUFF, JPEGTABLESMODE_QUANT | JPEGTABLESMODE_HUFF}) {
      // Grey and RGB run with each choice of shared tables, for strips and tiles, to show that the
      // reader finds its tables in JPEGTables, in the streams, or split between the two.
      Layout grey{PHOTOMETRIC_MINISBLACK, 1};
      grey.tiled = tiled, grey.tables_mode = tables;
      cases.push_back(grey);
      Layout rgb{PHOTOMETRIC_RGB, 3};
      rgb.tiled = tiled, rgb.tables_mode = tables;
      cases.push_back(rgb);
    }
  for (bool tiled : {false, true})
    for (int hv : {11, 21, 22, 41, 42, 12, 14, 24})
      for (bool rgb_input : {true, false}) {
        // The two digits of hv are the horizontal and vertical sampling, so 42 means 4 across and
        // 2 down.
        Layout y{PHOTOMETRIC_YCBCR, 3, hv / 10, hv % 10, rgb_input, tiled};
        y.block = tiled ? 64 : 32;
        // 101 is odd and 70 is not a multiple of 4, so the right edge cuts through clumps at each
        // sub-sampled width and the bottom edge at a vertical sampling of 4.
        y.width = 101, y.height = 70;
        cases.push_back(y);
      }
  Layout planar{PHOTOMETRIC_RGB, 3};
  planar.planar = PLANARCONFIG_SEPARATE;
  cases.push_back(planar);
  Layout one_strip{PHOTOMETRIC_YCBCR, 3, 2, 2, true};
  // 45 rows is no multiple of the 16 that 2x2 sampling calls for, but it is accepted because one
  // strip covers the whole image. SetUpRefusals holds the opposite case, 10 rows in a 32-row
  // image.
  one_strip.block = one_strip.height = 45;
  cases.push_back(one_strip);

  for (const Layout &l : cases) {
    SCOPED_TRACE(describe(l));
    Messages msgs;
    auto pix = picture(l.width, l.height, l.spp);
    MemFile f;
    f.data = write_file(l, pix);
    ASSERT_FALSE(f.data.empty());
    const bool sub = l.h * l.v > 1;
    for (int mode : {JPEGCOLORMODE_RGB, JPEGCOLORMODE_RAW}) {
      // The colour mode matters to YCbCr files alone, so grey and RGB layouts are read once.
      if (mode == JPEGCOLORMODE_RAW && l.photometric != PHOTOMETRIC_YCBCR) continue;
      SCOPED_TRACE(mode == JPEGCOLORMODE_RGB ? "read as RGB" : "read raw");
      auto back = read_pixels(f, l, mode);
      ASSERT_EQ(back.size(), pix.size());
      Diff d = compare(back.data(), pix.data(), pix.size());
      // 36 dB allows a mean squared error of about 16 and 30 dB about 65. Averaging chroma over a
      // clump loses detail at the picture's edges, hence the lower bound for sub-sampled layouts.
      EXPECT_GE(d.psnr, sub ? 30.0 : 36.0) << "max " << d.max;
    }
    // Messages from both writing and reading are gathered, so even a warning on a valid file fails
    // the test.
    for (auto &e : msgs.errors()) ADD_FAILURE() << e;
    for (auto &w : msgs.warnings()) ADD_FAILURE() << w;
  }
}

// ---- Interchange streams ----------------------------------------------------

// JPEGTables and the strips' streams of a file.
struct Streams {
  std::vector<uint8_t> tables;
  std::vector<std::vector<uint8_t>> units;
};
// Pulls the compressed bytes out without decoding them. A file that fails to open gives an empty
// result, so callers check the number of units.
Streams streams_of(MemFile &f) {
  Streams s;
  TIFF *t = f.open("r");
  if (!t) return s;
  uint32_t n = 0;
  void *p = nullptr;
  // The field's memory belongs to the open TIFF, so it is copied out before the close.
  if (TIFFGetField(t, TIFFTAG_JPEGTABLES, &n, &p) && p) s.tables.assign((uint8_t *)p, (uint8_t *)p + n);
  uint32_t count = TIFFIsTiled(t) ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
  for (uint32_t i = 0; i < count; ++i) {
    std::vector<uint8_t> b(1 << 20);
    tsize_t r = TIFFIsTiled(t) ? TIFFReadRawTile(t, i, b.data(), (tsize_t)b.size())
                               : TIFFReadRawStrip(t, i, b.data(), (tsize_t)b.size());
    // A failed read keeps its place as an empty unit, so indexes still match strip numbers.
    b.resize(r > 0 ? (size_t)r : 0);
    s.units.push_back(b);
  }
  TIFFClose(t);
  return s;
}
// The tables (without their end marker) before the stream (without its start).
std::vector<uint8_t> joined(const Streams &s, size_t i) {
  std::vector<uint8_t> out;
  // Four bytes are the least a tables stream can hold, a start and an end marker. The last two are
  // cut off so that a decoder doesn't stop before the image.
  if (s.tables.size() >= 4) out.assign(s.tables.begin(), s.tables.end() - 2);
  else out.assign({0xFF, 0xD8});
  // The stream's own start marker is skipped because out already begins with one. The unit must
  // therefore hold at least two bytes. With no tables the result equals the original stream.
  out.insert(out.end(), s.units[i].begin() + 2, s.units[i].end());
  return out;
}

TEST(JpegTiff, StreamsJoinedWithTablesDecodeInStb) {
  struct C {
    uint16_t photometric;
    int spp, h, v, tables;
  } cases[] = {{PHOTOMETRIC_MINISBLACK, 1, 1, 1, 3}, {PHOTOMETRIC_MINISBLACK, 1, 1, 1, 1},
               {PHOTOMETRIC_YCBCR, 3, 1, 1, 3}, {PHOTOMETRIC_YCBCR, 3, 2, 2, 3},
               {PHOTOMETRIC_YCBCR, 3, 2, 1, 2}, {PHOTOMETRIC_YCBCR, 3, 2, 2, 0}};
  for (const C &c : cases) {
    Layout l{c.photometric, c.spp, c.h, c.v, true};
    l.tables_mode = c.tables;
    // 50 rows in strips of 16 make strips of 16, 16, 16 and 2 rows, which is the count of 4
    // asserted below and covers a last strip shorter than one block.
    l.width = 77, l.height = 50;
    SCOPED_TRACE(describe(l));
    auto pix = picture(l.width, l.height, l.spp, 5);
    MemFile f;
    f.data = write_file(l, pix);
    Streams s = streams_of(f);
    ASSERT_EQ(s.units.size(), 4u);
    EXPECT_EQ(s.tables.empty(), c.tables == 0);
    // The codec's own pixels, as RGB.
    auto ours = read_pixels(f, l, JPEGCOLORMODE_RGB);
    for (size_t i = 0; i < s.units.size(); ++i) {
      auto jpg = joined(s, i);
      int w = 0, h = 0, n = 0;
      // Asking for l.spp channels makes stb convert YCbCr to RGB, so its output has the same
      // layout as the codec's pixels.
      unsigned char *ref = stbi_load_from_memory(jpg.data(), (int)jpg.size(), &w, &h, &n, l.spp);
      ASSERT_NE(ref, nullptr) << "strip " << i << ": " << stbi_failure_reason();
      uint32_t rows = std::min<uint32_t>(l.block, l.height - (uint32_t)i * l.block);
      ASSERT_EQ((uint32_t)w, l.width);
      ASSERT_EQ((uint32_t)h, rows);
      // Compared with the codec's own output and not with the source picture, so the loss from
      // compression cancels out and just the differences between the two decoders remain.
      Diff d = compare(ref, &ours[(size_t)i * l.block * l.width * l.spp], (size_t)w * h * l.spp);
      stbi_image_free(ref);
      // Without sub-sampling the decoders differ by rounding alone, so the bounds are tight: 50 dB
      // is a mean squared error of 0.65. With it, each may interpolate chroma in its own way.
      if (c.h * c.v == 1) {
        EXPECT_LE(d.max, 2) << "strip " << i;
        EXPECT_GE(d.psnr, 50.0) << "strip " << i;
      } else {
        EXPECT_GE(d.psnr, 33.0) << "strip " << i;
      }
    }
  }
}

// ---- Behaviour of the tags and the set-up ---------------------------------------

TEST(JpegTiff, RawYCbCrReadAsRgbIsUpSampled) {
  Layout l{PHOTOMETRIC_YCBCR, 3, 2, 2, false};
  auto pix = picture(l.width, l.height, 3);
  MemFile f;
  f.data = write_file(l, pix);
  TIFF *t = f.open("r");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(TIFFIsUpSampled(t), 0);
  // Taken before the mode changes, this is the clump size: 27 clumps * 8 rows * 6 bytes = 1296,
  // against 53 * 16 * 3 = 2544 once RGB is asked for.
  const tsize_t packed = TIFFStripSize(t);
  ASSERT_TRUE(TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB));
  EXPECT_EQ(TIFFIsUpSampled(t), 1);
  EXPECT_EQ(TIFFStripSize(t), (tsize_t)(l.width * l.block * 3));
  EXPECT_LT(packed, TIFFStripSize(t));
  uint16_t h = 0, v = 0;
  // The field still reports the sampling stored in the file, although strips are now delivered at
  // full resolution.
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_YCBCRSUBSAMPLING, &h, &v));
  EXPECT_EQ(h, 2);
  EXPECT_EQ(v, 2);
  int mode = -1, q = -1, tm = -1;
  EXPECT_TRUE(TIFFGetField(t, TIFFTAG_JPEGCOLORMODE, &mode) && TIFFGetField(t, TIFFTAG_JPEGQUALITY, &q) &&
              TIFFGetField(t, TIFFTAG_JPEGTABLESMODE, &tm));
  EXPECT_EQ(mode, JPEGCOLORMODE_RGB);
  // The file was written at quality 90, but that setting isn't stored in it, so a reader sees the
  // default of 75.
  EXPECT_EQ(q, 75);
  EXPECT_EQ(tm, 3);
  TIFFClose(t);
}

TEST(JpegTiff, TagsPrintingAndScanlines) {
  EXPECT_EQ(TIFFIsCODECConfigured(COMPRESSION_JPEG), 1);
  Layout l{PHOTOMETRIC_MINISBLACK, 1};
  auto pix = picture(l.width, l.height, 1);
  MemFile f;
  {
    TIFF *t = f.open("w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, l.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, l.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    TIFFSetField(t, TIFFTAG_JPEGQUALITY, 90);
    // The data pointer is valid here, so the refusal can come from the zero count alone.
    EXPECT_EQ(TIFFSetField(t, TIFFTAG_JPEGTABLES, (uint32_t)0, pix.data()), 0) << "a count of 0";
    // The tag functions take variable arguments and read a 32-bit value for this tag, so the cast
    // fixes the type that is passed.
    EXPECT_TRUE(TIFFSetField(t, TIFFTAG_FAXRECVPARAMS, (uint32_t)0x1234abcd));
    EXPECT_TRUE(TIFFSetField(t, TIFFTAG_FAXSUBADDRESS, "12#34"));
    EXPECT_TRUE(TIFFSetField(t, TIFFTAG_FAXRECVTIME, (uint32_t)77));
    EXPECT_TRUE(TIFFSetField(t, TIFFTAG_FAXDCS, "dcs text"));
    for (uint32_t y = 0; y < l.height; ++y) ASSERT_EQ(TIFFWriteScanline(t, &pix[(size_t)y * l.width], y, 0), 1);
    ASSERT_TRUE(TIFFWriteDirectory(t));
    TIFFClose(t);
  }
  TIFF *t = f.open("r");
  ASSERT_NE(t, nullptr);
  uint32_t params = 0, when = 0;
  char *sub = nullptr, *dcs = nullptr;
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_FAXRECVPARAMS, &params) && TIFFGetField(t, TIFFTAG_FAXSUBADDRESS, &sub) &&
              TIFFGetField(t, TIFFTAG_FAXRECVTIME, &when) && TIFFGetField(t, TIFFTAG_FAXDCS, &dcs));
  EXPECT_EQ(params, 0x1234abcdu);
  EXPECT_STREQ(sub, "12#34");
  EXPECT_EQ(when, 77u);
  EXPECT_STREQ(dcs, "dcs text");
  uint32_t n = 0;
  void *tables = nullptr;
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_JPEGTABLES, &n, &tables));
  FILE *out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  TIFFPrintDirectory(t, out, 0);
  // The stream switches from writing to reading, which needs a reposition in between.
  std::rewind(out);
  std::string text;
  char buf[512];
  while (std::fgets(buf, sizeof buf, out)) text += buf;
  std::fclose(out);
  // The expected line is built from the count the field returned, so it holds whatever size the
  // encoder gives its tables.
  EXPECT_NE(text.find("  JPEG Tables: (" + std::to_string(n) + " bytes)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  Fax Receive Parameters: 1234abcd\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  Fax DCS: dcs text\n"), std::string::npos) << text;
  // Scanlines in order, as written.
  std::vector<uint8_t> back(pix.size());
  for (uint32_t y = 0; y < l.height; ++y) ASSERT_EQ(TIFFReadScanline(t, &back[(size_t)y * l.width], y, 0), 1);
  EXPECT_GE(compare(back.data(), pix.data(), pix.size()).psnr, 36.0);
  TIFFClose(t);
}

// Without YCbCrSubsampling in the file, the first strip's sampling is taken.
TEST(JpegTiff, MissingSubsamplingComesFromTheStream) {
  // None of these is 2x2, the TIFF default for a missing field, so falling back to the default
  // can't pass for reading the stream.
  for (int hv : {11, 21, 42}) {
    SCOPED_TRACE(hv);
    Layout l{PHOTOMETRIC_YCBCR, 3, hv / 10, hv % 10, false};
    l.block = 32;
    auto pix = picture(l.width, l.height, 3);
    std::vector<uint8_t> file = write_file(l, pix);
    // The entry becomes one of a tag the reader skips (a wrong type).
    uint32_t ifd = file[4] | file[5] << 8 | file[6] << 16 | (uint32_t)file[7] << 24;
    // In a little-endian file bytes 4 to 7 hold the directory's offset. The directory is a 2-byte
    // count followed by 12-byte entries: tag, type, count, then value or offset.
    uint16_t n = (uint16_t)(file[ifd] | file[ifd + 1] << 8);
    bool found = false;
    for (uint16_t i = 0; i < n; ++i) {
      uint8_t *e = &file[ifd + 2 + 12 * i];
      // The two tags, 530 and 529, share their high byte, so changing the low byte is enough. The
      // entry keeps its SHORT type, which does not fit the new tag.
      if ((e[0] | e[1] << 8) == TIFFTAG_YCBCRSUBSAMPLING) e[0] = (uint8_t)TIFFTAG_YCBCRCOEFFICIENTS, found = true;
    }
    ASSERT_TRUE(found);
    Messages msgs;
    MemFile f;
    f.data = file;
    TIFF *t = f.open("r");
    ASSERT_NE(t, nullptr);
    uint16_t h = 0, v = 0;
    ASSERT_TRUE(TIFFGetFieldDefaulted(t, TIFFTAG_YCBCRSUBSAMPLING, &h, &v));
    EXPECT_EQ(h, l.h);
    EXPECT_EQ(v, l.v);
    TIFFClose(t);
    auto back = read_pixels(f, l, JPEGCOLORMODE_RAW);
    EXPECT_GE(compare(back.data(), pix.data(), pix.size()).psnr, 30.0);
    // This warning would mean the stream had been checked against the assumed default instead of
    // supplying the sampling.
    EXPECT_FALSE(Messages::any_warning_contains("Improper JPEG sampling"));
  }
}

TEST(JpegTiff, RgbaReaderDeliversYCbCrAsRgb) {
  for (bool tiled : {false, true}) {
    Layout l{PHOTOMETRIC_YCBCR, 3, 2, 2, true, tiled};
    SCOPED_TRACE(tiled ? "tiles" : "strips");
    auto pix = picture(l.width, l.height, 3);
    MemFile f;
    f.data = write_file(l, pix);
    TIFF *t = f.open("r");
    ASSERT_NE(t, nullptr);
    std::vector<uint32_t> raster((size_t)l.width * l.height);
    // Top-left orientation puts the first picture row first in the raster, so the pixels can be
    // compared in order. The plain TIFFReadRGBAImage starts from the bottom row.
    ASSERT_EQ(TIFFReadRGBAImageOriented(t, l.width, l.height, raster.data(), ORIENTATION_TOPLEFT, 1), 1);
    std::vector<uint8_t> rgb(pix.size());
    for (size_t i = 0; i < raster.size(); ++i) {
      rgb[i * 3] = (uint8_t)TIFFGetR(raster[i]);
      rgb[i * 3 + 1] = (uint8_t)TIFFGetG(raster[i]);
      rgb[i * 3 + 2] = (uint8_t)TIFFGetB(raster[i]);
    }
    EXPECT_GE(compare(rgb.data(), pix.data(), pix.size()).psnr, 28.0);
    TIFFClose(t);
  }
}

TEST(JpegTiff, SetUpRefusals) {
  // The size limits come from the smallest coded unit, 8 * h by 8 * v pixels: 2x2 needs 16 rows,
  // 2x4 needs 32 rows and 4x1 needs 32 columns. Each row breaks one rule, and message is matched
  // as a substring.
  struct C {
    const char *name;
    uint16_t photometric;
    int bits, h, v;
    bool tiled;
    uint32_t block;
    const char *message;
  } cases[] = {
      {"rows per strip 10 at 2x2", PHOTOMETRIC_YCBCR, 8, 2, 2, false, 10, "RowsPerStrip must be multiple of 16 for JPEG"},
      {"tile height 16 at 2x4", PHOTOMETRIC_YCBCR, 8, 2, 4, true, 16, "JPEG tile height must be multiple of 32"},
      {"tile width 16 at 4x1", PHOTOMETRIC_YCBCR, 8, 4, 1, true, 16, "JPEG tile width must be multiple of 32"},
      {"palette", PHOTOMETRIC_PALETTE, 8, 1, 1, false, 16, "PhotometricInterpretation 3 not allowed for JPEG"},
      {"12 bits", PHOTOMETRIC_MINISBLACK, 12, 1, 1, false, 16, "BitsPerSample 12 not allowed for JPEG"},
      {"sampling 3x1", PHOTOMETRIC_YCBCR, 8, 3, 1, false, 16, "YCbCrSubsampling 3,1 not allowed for JPEG"},
  };
  for (const C &c : cases) {
    SCOPED_TRACE(c.name);
    Messages msgs;
    MemFile f;
    TIFF *t = f.open("w");
    ASSERT_NE(t, nullptr);
    int spp = c.photometric == PHOTOMETRIC_YCBCR ? 3 : 1;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 32);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 32);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    if (c.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, c.h, c.v);
    if (c.tiled) {
      // The width stays at 16, which is valid for 2x4 and too narrow for 4x1, so each tiled case
      // breaks a single rule.
      TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
      TIFFSetField(t, TIFFTAG_TILELENGTH, c.block);
    } else {
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, c.block);
    }
    std::vector<uint8_t> data(32 * 32 * 3 * 2);
    // Setting the tags isn't where the refusal is expected: the first write sets the codec up and
    // must return -1 with the message.
    tsize_t r = c.tiled ? TIFFWriteEncodedTile(t, 0, data.data(), -1)
                        : TIFFWriteEncodedStrip(t, 0, data.data(), (tsize_t)data.size());
    EXPECT_EQ(r, -1);
    EXPECT_TRUE(Messages::any_error_contains(c.message)) << (msgs.errors().empty() ? "" : msgs.errors()[0]);
    TIFFClose(t);
  }
}

TEST(JpegTiff, DefaultStripAndTileSizesFollowTheSampling) {
  MemFile f;
  TIFF *t = f.open("w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 1000);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1000);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
  TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 4, 2);
  // A request of 3 rows goes up to 8 * 2 = 16.
  EXPECT_EQ(TIFFDefaultStripSize(t, 3), 16u);
  // 5000 is no multiple of 16, but it exceeds the 1000 image rows, so one strip covers the image
  // and the request is kept.
  EXPECT_EQ(TIFFDefaultStripSize(t, 5000), 5000u);
  uint32_t tw = 40, th = 20;
  TIFFDefaultTileSize(t, &tw, &th);
  // At 4x2 the width must be a multiple of 32 and the height of 16, so 40 grows to 64 and 20 to
  // 32.
  EXPECT_EQ(tw, 64u);
  EXPECT_EQ(th, 32u);
  TIFFClose(t);
}

// ---- Hostile files -------------------------------------------------------------

// Replaces the value of a one-value SHORT or LONG entry, or of the two
// SHORTs of YCbCrSubsampling, in a little-endian file of one directory.
void patch_entry(std::vector<uint8_t> &file, uint16_t tag, uint32_t value, uint32_t second = 0) {
  // The top byte is cast before its shift, as 128 or more shifted by 24 would overflow a signed
  // int. The file is edited in place, so no other offset moves.
  uint32_t ifd = file[4] | file[5] << 8 | file[6] << 16 | (uint32_t)file[7] << 24;
  uint16_t n = (uint16_t)(file[ifd] | file[ifd + 1] << 8);
  for (uint16_t i = 0; i < n; ++i) {
    uint8_t *e = &file[ifd + 2 + 12 * i];
    if ((e[0] | e[1] << 8) != tag) continue;
    uint16_t type = (uint16_t)(e[2] | e[3] << 8);
    // SHORT values sit at the start of the 4-byte value field, the second one right after the
    // first. For a one-value entry the default second of 0 clears the unused half.
    if (type == TIFF_SHORT) {
      e[8] = (uint8_t)value, e[9] = (uint8_t)(value >> 8);
      e[10] = (uint8_t)second, e[11] = (uint8_t)(second >> 8);
    } else {
      // Other types get all four bytes. For an entry whose data lies elsewhere this replaces the
      // offset, which is how the tables are redirected in HostileFilesFailCleanly.
      for (int k = 0; k < 4; ++k) e[8 + k] = (uint8_t)(value >> (8 * k));
    }
    return;
  }
  // A missing tag fails the test; otherwise an unpatched, valid file would go on as if it were
  // damaged.
  ADD_FAILURE() << "no entry for tag " << tag;
}

// Offset and count of an out-of-line entry's data.
std::pair<uint32_t, uint32_t> entry_data(const std::vector<uint8_t> &file, uint16_t tag) {
  uint32_t ifd = file[4] | file[5] << 8 | file[6] << 16 | (uint32_t)file[7] << 24;
  uint16_t n = (uint16_t)(file[ifd] | file[ifd + 1] << 8);
  for (uint16_t i = 0; i < n; ++i) {
    const uint8_t *e = &file[ifd + 2 + 12 * i];
    if ((e[0] | e[1] << 8) != tag) continue;
    // The count is in values, not bytes. Data of four bytes or less is stored in the entry itself,
    // so the returned offset has a meaning just for larger data.
    uint32_t count = e[4] | e[5] << 8 | e[6] << 16 | (uint32_t)e[7] << 24;
    uint32_t off = e[8] | e[9] << 8 | e[10] << 16 | (uint32_t)e[11] << 24;
    return {off, count};
  }
  return {0, 0};
}

// Reads every strip of a file as the directory describes it; returns the
// number of strips that failed.
int read_all(std::vector<uint8_t> file, int colour_mode) {
  MemFile f;
  f.data = std::move(file);
  TIFF *t = f.open("r");
  // -1 marks a file that would not open, which callers can tell from a count of failed strips.
  if (!t) return -1;
  uint16_t photometric = 0;
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
  if (photometric == PHOTOMETRIC_YCBCR) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, colour_mode);
  int failed = 0;
  tsize_t size = TIFFStripSize(t);
  // One byte beyond the strip size is set to a known value and checked after each read, so a
  // decoder that writes past the size it was given is noticed.
  std::vector<uint8_t> buf((size_t)size + 1, 0xA5);
  for (uint32_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
    if (TIFFReadEncodedStrip(t, s, buf.data(), size) < 0) ++failed;
    EXPECT_EQ(buf[(size_t)size], 0xA5) << "written past the caller's count";
  }
  std::vector<uint32_t> raster(64 * 64);
  uint32_t w = 0, h = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  // The RGBA path is run for its handling of damaged data, and its result is ignored. The product
  // is taken in 64 bits so that large dimensions can't wrap round to a small number and pass the
  // test.
  if ((uint64_t)w * h <= raster.size()) TIFFReadRGBAImage(t, w, h, raster.data(), 0);
  TIFFClose(t);
  return failed;
}

TEST(JpegTiff, HostileFilesFailCleanly) {
  Layout l{PHOTOMETRIC_YCBCR, 3, 2, 2, true};
  // 32 rows in strips of 16 make two strips, so a result of 2 below means that both failed.
  l.width = 48, l.height = 32, l.block = 16;
  auto pix = picture(l.width, l.height, 3);
  const std::vector<uint8_t> good = write_file(l, pix);
  {
    SCOPED_TRACE("intact");
    Messages msgs;
    EXPECT_EQ(read_all(good, JPEGCOLORMODE_RGB), 0);
    EXPECT_EQ(read_all(good, JPEGCOLORMODE_RAW), 0);
  }
  {
    SCOPED_TRACE("streams wider than the image");
    Messages msgs;
    auto f = good;
    // The streams still code 48 columns. Accepting them would put twice the expected pixels into
    // each row.
    patch_entry(f, TIFFTAG_IMAGEWIDTH, 24);
    EXPECT_EQ(read_all(f, JPEGCOLORMODE_RGB), 2);
    EXPECT_EQ(read_all(f, JPEGCOLORMODE_RAW), 2);
    EXPECT_TRUE(Messages::any_error_contains("Improper JPEG strip/tile size, expected 24x16, got 48x16"));
  }
  {
    SCOPED_TRACE("streams taller than the strips");
    Messages msgs;
    auto f = good;
    // Halving both the strip and the image height keeps the count at two strips, in step with the
    // stored offsets, so the stream height of 16 against 8 is the one mismatch.
    patch_entry(f, TIFFTAG_ROWSPERSTRIP, 8);
    patch_entry(f, TIFFTAG_IMAGELENGTH, 16);
    EXPECT_EQ(read_all(f, JPEGCOLORMODE_RGB), 2);
  }
  {
    SCOPED_TRACE("sub-sampling that differs from the streams");
    for (uint16_t hv : {11, 44, 12}) {
      Messages msgs;
      auto f = good;
      // A wrong sampling in the directory costs a warning but no strip, in either colour mode.
      patch_entry(f, TIFFTAG_YCBCRSUBSAMPLING, hv / 10, hv % 10);
      EXPECT_EQ(read_all(f, JPEGCOLORMODE_RAW), 0);
      EXPECT_EQ(read_all(f, JPEGCOLORMODE_RGB), 0);
      EXPECT_TRUE(Messages::any_warning_contains("Improper JPEG sampling factors 2,2"));
    }
  }
  {
    SCOPED_TRACE("grey directory over colour streams");
    Messages msgs;
    auto f = good;
    patch_entry(f, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    // The directory now promises one sample per pixel while each stream holds three components, so
    // decoding would overfill the strip.
    patch_entry(f, TIFFTAG_SAMPLESPERPIXEL, 1);
    EXPECT_EQ(read_all(f, JPEGCOLORMODE_RGB), 2);
    EXPECT_TRUE(Messages::any_error_contains("Improper JPEG component count"));
  }
  auto tables = entry_data(good, TIFFTAG_JPEGTABLES);
  // Above 100 bytes, half the count is more than 50, so the four cut points below stay in rising
  // order.
  ASSERT_GT(tables.second, 100u);
  {
    SCOPED_TRACE("truncated tables");
    for (uint32_t keep : {2u, 30u, tables.second / 2, tables.second - 3}) {
      Messages msgs;
      auto f = good;
      patch_entry(f, TIFFTAG_JPEGTABLES, tables.first);  // the offset stays
      // The count lives in bytes 4..7 of the entry.
      uint32_t ifd = f[4] | f[5] << 8 | f[6] << 16 | (uint32_t)f[7] << 24;
      // patch_entry() reaches bytes 8 to 11 alone, so the count is rewritten here by hand.
      uint16_t n = (uint16_t)(f[ifd] | f[ifd + 1] << 8);
      for (uint16_t i = 0; i < n; ++i) {
        uint8_t *e = &f[ifd + 2 + 12 * i];
        if ((e[0] | e[1] << 8) == TIFFTAG_JPEGTABLES)
          for (int k = 0; k < 4; ++k) e[4 + k] = (uint8_t)(keep >> (8 * k));
      }
      // Cut inside the last table, the rest may still decode: only
      // sooner cuts must fail.
      int failed = read_all(f, JPEGCOLORMODE_RGB);
      if (keep <= tables.second / 2) {
        EXPECT_EQ(failed, 2) << "kept " << keep;
        EXPECT_FALSE(msgs.errors().empty());
      } else {
        // Failed strips are allowed here, but -1 is not: the file itself must still open.
        EXPECT_GE(failed, 0);
      }
    }
  }
  {
    SCOPED_TRACE("tables holding a whole image");
    Messages msgs;
    auto f = good;
    auto strip0 = entry_data(f, TIFFTAG_STRIPOFFSETS);  // one strip offset per strip: an array
    uint32_t off0 = f[strip0.first] | f[strip0.first + 1] << 8 | f[strip0.first + 2] << 16 |
                    (uint32_t)f[strip0.first + 3] << 24;
    // The count stays as it was, so the field now covers the opening bytes of strip 0, a stream
    // with an image in it where just tables belong.
    patch_entry(f, TIFFTAG_JPEGTABLES, off0);
    EXPECT_EQ(read_all(f, JPEGCOLORMODE_RGB), 2);
    EXPECT_TRUE(Messages::any_error_contains("Bogus JPEGTables field"));
  }
  {
    SCOPED_TRACE("truncated strip");
    Messages msgs;
    auto f = good;
    auto counts = entry_data(f, TIFFTAG_STRIPBYTECOUNTS);
    uint32_t c0 = f[counts.first] | f[counts.first + 1] << 8;
    // Two bytes are enough because a strip of 48 x 16 pixels is 2304 bytes even as plain RGB. The
    // upper half of the stored count is left alone.
    f[counts.first] = (uint8_t)(c0 / 2), f[counts.first + 1] = (uint8_t)((c0 / 2) >> 8);
    // A stream cut short counts as read, with a warning in place of an error, so no strip fails.
    EXPECT_EQ(read_all(f, JPEGCOLORMODE_RGB), 0);
    EXPECT_TRUE(Messages::any_warning_contains("Premature end of JPEG file"));
  }
  {
    SCOPED_TRACE("12-bit directory");
    Messages msgs;
    auto f = good;
    auto bits = entry_data(f, TIFFTAG_BITSPERSAMPLE);
    // Three SHORTs take 6 bytes and so lie outside the entry. Writing the low byte of each turns 8
    // into 12.
    for (int i = 0; i < 3; ++i) f[bits.first + 2 * i] = 12;
    EXPECT_EQ(read_all(f, JPEGCOLORMODE_RGB), 2);
    EXPECT_TRUE(Messages::any_error_contains("12-bit JPEG data is not supported"));
  }
}

// ---- Independent readers under node ------------------------------------------------

#ifndef _WIN32

std::string node_modules() {
  // The variable is used whole as one directory, and an empty value counts as unset.
  if (const char *p = std::getenv("NODE_PATH"); p && *p) return p;
  const char *home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.cache/zynstack/npm/node_modules";
}

bool save(const std::string &path, const std::vector<uint8_t> &d) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(d.data(), 1, d.size(), f) == d.size();
  // fclose() stands first so that it runs even after a short write. It also reports errors that
  // show up when buffered data is flushed.
  return std::fclose(f) == 0 && ok;
}

std::vector<uint8_t> load(const std::string &path) {
  std::vector<uint8_t> v;
  // A file that can't be opened gives an empty vector, which reader_rgb() then reports as
  // unexpected output.
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    uint8_t b[65536];
    size_t k;
    while ((k = std::fread(b, 1, sizeof b, f)) > 0) v.insert(v.end(), b, b + k);
    std::fclose(f);
  }
  return v;
}

// The RGB pixels of a reader's output, checked against width and height.
std::vector<uint8_t> reader_rgb(const std::vector<uint8_t> &out, uint32_t w, uint32_t h) {
  if (out.size() >= 4 && std::memcmp(out.data(), "ERR:", 4) == 0) {
    ADD_FAILURE() << "the reader failed: " << std::string(out.begin() + 4, out.end()).substr(0, 400);
    return {};
  }
  // A good result is a header of three little-endian 32-bit numbers (width, height, 3) followed by
  // the RGB bytes. A failed one is "ERR:" and a message.
  auto u32 = [&](size_t i) { return out[i] | out[i + 1] << 8 | out[i + 2] << 16 | (uint32_t)out[i + 3] << 24; };
  // The length is tested first, so the header is not read from a shorter buffer. The total must
  // match exactly, with nothing after the pixels.
  if (out.size() < 12 || u32(0) != w || u32(4) != h || u32(8) != 3 || out.size() != 12 + (size_t)w * h * 3) {
    ADD_FAILURE() << "unexpected output of " << out.size() << " bytes";
    return {};
  }
  return std::vector<uint8_t>(out.begin() + 12, out.end());
}

std::vector<uint8_t> as_rgb(const std::vector<uint8_t> &pix, int spp) {
  if (spp == 3) return pix;
  // The node readers' results are checked as three channels, so grey pixels are tripled to make
  // the two comparable.
  std::vector<uint8_t> out(pix.size() * 3);
  for (size_t i = 0; i < pix.size(); ++i) out[i * 3] = out[i * 3 + 1] = out[i * 3 + 2] = pix[i];
  return out;
}

TEST(JpegTiff, NodeReadersDecodeOurFiles) {
  const std::string modules = node_modules();
  if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  for (const char *pkg : {"utif", "geotiff", "jpeg-js"})
    if (std::system(("test -d '" + modules + "/" + pkg + "'").c_str()) != 0)
      GTEST_SKIP() << "the npm package " << pkg << " is not installed in " << modules;
  std::vector<Layout> cases;
  {
    Layout grey{PHOTOMETRIC_MINISBLACK, 1};
    cases.push_back(grey);
    grey.tiled = true;
    cases.push_back(grey);
    Layout y22{PHOTOMETRIC_YCBCR, 3, 2, 2, true};
    y22.width = 101, y22.height = 70, y22.block = 32;
    cases.push_back(y22);
    Layout y11{PHOTOMETRIC_YCBCR, 3, 1, 1, true, true};
    cases.push_back(y11);
    Layout y21{PHOTOMETRIC_YCBCR, 3, 2, 1, false};
    // No shared tables here, so each stream must decode by itself.
    y21.tables_mode = 0;
    cases.push_back(y21);
    Layout raw22{PHOTOMETRIC_YCBCR, 3, 2, 2, false, true};
    raw22.block = 32;
    cases.push_back(raw22);
  }
  // The process id keeps test runs going on at the same time out of each other's files.
  const std::string dir = testing::TempDir() + "/tagrim_jpeg_js_" + std::to_string(getpid());
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  // An ASSERT returns from the test early, so the directory is removed by a destructor, set up as
  // soon as the directory exists.
  struct RemoveDir {
    std::string path;
    ~RemoveDir() { (void)!std::system(("rm -rf '" + path + "'").c_str()); }
  } remove_dir{dir};
  std::string list;
  std::vector<std::vector<uint8_t>> ours(cases.size());
  std::vector<Streams> streams(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Layout &l = cases[i];
    MemFile f;
    f.data = write_file(l, picture(l.width, l.height, l.spp, (uint32_t)i + 3));
    ours[i] = as_rgb(read_pixels(f, l, JPEGCOLORMODE_RGB), l.spp);
    const std::string base = dir + "/case" + std::to_string(i);
    ASSERT_TRUE(save(base + ".tif", f.data));
    // Each line gives the kind, the input and the output, parted by tabs. For a TIFF the output is
    // a base name, and the results are later loaded from it with .utif and .geotiff added.
    list += "tiff\t" + base + ".tif\t" + base + "\n";
    streams[i] = streams_of(f);
    // Strips are also saved as separate JPEG files for jpeg-js. Tiled cases are left out here and
    // again when the results are checked.
    if (!l.tiled)
      for (size_t k = 0; k < streams[i].units.size(); ++k) {
        const std::string j = base + "_" + std::to_string(k);
        ASSERT_TRUE(save(j + ".jpg", joined(streams[i], k)));
        list += "jpeg\t" + j + ".jpg\t" + j + ".jsraw\n";
      }
  }
  ASSERT_TRUE(save(dir + "/list.txt", std::vector<uint8_t>(list.begin(), list.end())));
  const std::string cmd = "node '" + std::string(ZYN_TEST_DATA) + "/jpeg_js_readers.mjs' '" + modules + "' '" + dir +
                          "/list.txt' >'" + dir + "/node.log' 2>&1";
  // The log is raw bytes without a terminator, so the string is built with an explicit length.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << std::string((const char *)load(dir + "/node.log").data(),
                                                         load(dir + "/node.log").size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Layout &l = cases[i];
    SCOPED_TRACE(describe(l));
    const std::string base = dir + "/case" + std::to_string(i);
    const bool sub = l.h * l.v > 1;
    for (const char *reader : {"utif", "geotiff"}) {
      SCOPED_TRACE(reader);
      auto rgb = reader_rgb(load(base + "." + reader), l.width, l.height);
      // reader_rgb() has already recorded the failure, so the loop goes on to the next reader.
      if (rgb.empty()) continue;
      // The reference is what the codec itself decoded, not the source picture, so compression
      // loss doesn't count against the reader.
      Diff d = compare(rgb.data(), ours[i].data(), rgb.size());
      // The readers' own JPEG decoders: IDCT rounding, and chroma
      // up-sampling of their own for sub-sampled data.
      EXPECT_GE(d.psnr, sub ? 28.0 : 40.0) << "max " << d.max;
    }
    if (l.tiled) continue;
    for (size_t k = 0; k < streams[i].units.size(); ++k) {
      SCOPED_TRACE("jpeg-js, strip " + std::to_string(k));
      uint32_t rows = std::min<uint32_t>(l.block, l.height - (uint32_t)k * l.block);
      auto rgb = reader_rgb(load(base + "_" + std::to_string(k) + ".jsraw"), l.width, rows);
      if (rgb.empty()) continue;
      // The offset uses 3 bytes per pixel for grey cases too, as ours[i] went through as_rgb().
      Diff d = compare(rgb.data(), &ours[i][(size_t)k * l.block * l.width * 3], rgb.size());
      if (sub) {
        EXPECT_GE(d.psnr, 30.0);
      } else {
        EXPECT_LE(d.max, 3);
        EXPECT_GE(d.psnr, 45.0);
      }
    }
  }
}

#endif  // _WIN32

// ---- Kernels -----------------------------------------------------------------------

TEST(JpegTiff, ClumpKernelsMatchTheReference) {
  // A horizontal sampling of 3 is refused by the codec, but the kernels take it, which exercises a
  // width that is no power of two.
  for (int h : {1, 2, 4, 3})
    for (int v : {1, 2, 4})
      for (uint32_t clumps : {1u, 7u, 8u, 9u, 64u, 101u}) {
        SCOPED_TRACE(testing::Message() << h << "x" << v << " clumps " << clumps);
        // Buffers are sized exactly, with no slack at the end. Counts of 7, 8 and 9 make a kernel
        // that works in groups of eight meet a short, an exact and a left-over run.
        std::vector<uint8_t> in(clumps * (size_t)(h * v + 2));
        // 37 is odd, so the bytes run through all 256 values before repeating, and a swapped or
        // shifted byte shows up as a difference.
        for (size_t i = 0; i < in.size(); ++i) in[i] = (uint8_t)(i * 37 + 11);
        std::vector<std::vector<uint8_t>> a(v, std::vector<uint8_t>(clumps * h)), b = a;
        std::vector<uint8_t> cba(clumps), cra(clumps), cbb(clumps), crb(clumps);
        // Four row pointers cover the largest v. Entries from v upwards stay unset, so the kernels
        // must not use them.
        uint8_t *pa[4], *pb[4];
        for (int y = 0; y < v; ++y) pa[y] = a[y].data(), pb[y] = b[y].data();
        tagrim_jpeg::planes_from_clumps(in.data(), pa, cba.data(), cra.data(), clumps, h, v);
        tagrim_jpeg::planes_from_clumps_ref(in.data(), pb, cbb.data(), crb.data(), clumps, h, v);
        EXPECT_EQ(a, b);
        EXPECT_EQ(cba, cbb);
        EXPECT_EQ(cra, crb);
        std::vector<uint8_t> out(in.size()), ref(in.size());
        const uint8_t *ca[4];
        for (int y = 0; y < v; ++y) ca[y] = a[y].data();
        tagrim_jpeg::clumps_from_planes(out.data(), ca, cba.data(), cra.data(), clumps, h, v);
        tagrim_jpeg::clumps_from_planes_ref(ref.data(), ca, cba.data(), cra.data(), clumps, h, v);
        EXPECT_EQ(out, ref);
        // Splitting and packing just move bytes, so the round trip must give back the input
        // exactly. This also catches a mistake that a kernel shares with its reference.
        EXPECT_EQ(out, in);
      }
}

}  // namespace
