// Reading directories as packed RGBA rasters: every photometric kind, sample
// width, planar layout and orientation, written with the library and compared
// with pixels worked out here from the samples, plus the refusals, the strip
// and tile readers and damaged data.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tagrim/tests/builder.h"
#include "tagrim/tests/memfile.h"

using namespace tagrim_test;

namespace {

// The usual round trip builds an Image, has write_image store it through the library in a MemFile,
// reads it back with read_top_first and compares each pixel with expected_pixel. Both ends take
// their samples from sample(), so no pixel table is kept. The sizes are uneven on purpose of
// coverage: 19 rows in strips of 4 leave a last strip of 3, and 21 x 19 in tiles of 16 leaves
// partly filled tiles on the right and bottom edges.
constexpr uint32_t kW = 21, kH = 19, kRps = 4, kTile = 16;

// Red sits in the lowest byte and alpha in the highest, so rgba(255, 252, 222) is 0xFFDEFCFF.
// Nothing is masked: an argument above 255 would spill into the next channel.
uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 255) { return r | g << 8 | b << 16 | a << 24; }

// The image as stored: sample s of pixel (x, y).
uint32_t sample(uint32_t x, uint32_t y, uint32_t s, int bits) {
  // Unsigned arithmetic may wrap here without harm, since just the low 16 bits are kept.
  if (bits == 16) return ((x * 1031u + y * 4099u + s * 8191u) * 7u + x * y * 13u) & 0xFFFFu;
  // The x * y term makes the step between columns change from row to row. The modulus keeps the
  // value within the sample width: pixel (1, 2), sample 0 gives 7 + 26 + 2 = 35 at 8 bits and 35 %
  // 16 = 3 at 4 bits.
  return (x * 7u + y * 13u + s * 29u + x * y) % (1u << bits);
}

// An aggregate that the tests fill by position, for example {PAL, 8, 1, -1, PLANARCONFIG_CONTIG,
// false, 1, false}. Moving or inserting a field changes the meaning of those lists.
struct Image {
  uint16_t photometric;
  // spp counts every stored sample, the extra one included, so RGB with alpha has spp 4.
  int bits, spp;
  int extra = -1;  // kind of the one extra sample, -1 for none
  int planar = PLANARCONFIG_CONTIG;
  bool tiled = false;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  // Selects 16-bit colormap entries when true, or entries below 256 when false, which the reader
  // has to recognise as 8-bit.
  bool wide_colormap = true;
  uint32_t w = kW, h = kH;
};

// The writer and expected_pixel both call this, so the colormap in the file and the expected
// colours agree. The multipliers 37, 57 and 77 are odd, so within a channel the 256 indices give
// 256 different values.
uint16_t cmap_entry(int channel, uint32_t k, bool wide) {
  uint32_t v = (k * (37u + 20u * channel) + 11u * channel) % 256u;
  // Multiplying by 257 repeats the byte in both halves: channel 1, index 1 gives 57 + 11 = 68,
  // stored as 0x4444. Taking the high byte then gives back exactly 68.
  return (uint16_t)(wide ? v * 257u : v);
}

// Bit-packs `n` values of `bits` bits, first value in the most significant bits.
void pack_values(std::vector<uint8_t> &out, const std::vector<uint32_t> &vals, int bits) {
  // 16-bit samples go out in the byte order of the host, which is how the library takes them from
  // a caller; any swapping for the file is its own work.
  if (bits == 16) {
    for (uint32_t v : vals) {
      uint16_t s = (uint16_t)v;
      uint8_t b[2];
      std::memcpy(b, &s, 2);
      out.push_back(b[0]), out.push_back(b[1]);
    }
    return;
  }
  uint32_t acc = 0;
  int used = 0;
  for (uint32_t v : vals) {
    // Each value must already fit in `bits` bits, or it would overwrite its neighbours in the
    // accumulator.
    acc = acc << bits | v;
    used += bits;
    // The equality test relies on a width that divides 8 (1, 2, 4 or 8), so that a byte fills up
    // exactly. At 4 bits the values 3 and 10 become 0x3A.
    if (used == 8) out.push_back((uint8_t)acc), acc = 0, used = 0;
  }
  // A last partial byte is padded with zero bits on the right, so each row starts on a byte
  // boundary. A row of 21 one-bit samples takes three bytes, the third holding 5 samples shifted
  // left by 3.
  if (used) out.push_back((uint8_t)(acc << (8 - used)));
}

// Row y of plane `plane` (-1: all samples together), pixels x0 .. x0 + n - 1
// (zero beyond the image).
std::vector<uint8_t> row_data(const Image &im, uint32_t y, int plane, uint32_t x0, uint32_t n) {
  std::vector<uint32_t> vals;
  // Pixels form the outer loop and samples the inner one, which yields interleaved data when all
  // samples are wanted.
  for (uint32_t x = x0; x < x0 + n; ++x)
    for (int s = 0; s < im.spp; ++s) {
      if (plane >= 0 && s != plane) continue;
      // Tiles are written at full size, so an edge tile asks for pixels outside the image. They
      // become zeros instead of pattern values.
      vals.push_back(x < im.w && y < im.h ? sample(x, y, (uint32_t)s, im.bits) : 0);
    }
  std::vector<uint8_t> out;
  pack_values(out, vals, im.bits);
  return out;
}

// Returns void because the ASSERT macros leave the function with a plain return. A fatal failure
// here ends just this function; the calling test goes on.
void write_image(MemFile &f, const Image &im) {
  TIFF *t = f.open("w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, im.w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, im.h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, im.bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, im.spp);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, im.planar);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, im.photometric);
  TIFFSetField(t, TIFFTAG_ORIENTATION, im.orientation);
  // Tested against 0 and not for truth, because EXTRASAMPLE_UNSPECIFIED is itself 0 and still has
  // to be written.
  if (im.extra >= 0) {
    uint16_t kind = (uint16_t)im.extra;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &kind);
  }
  if (im.photometric == PHOTOMETRIC_PALETTE) {
    // The library reads 1 << bits entries from each of the three tables, so their length has to
    // follow the sample width: 16 entries at 4 bits, 256 at 8.
    uint32_t n = 1u << im.bits;
    std::vector<uint16_t> c[3];
    for (int ch = 0; ch < 3; ++ch)
      for (uint32_t k = 0; k < n; ++k) c[ch].push_back(cmap_entry(ch, k, im.wide_colormap));
    TIFFSetField(t, TIFFTAG_COLORMAP, c[0].data(), c[1].data(), c[2].data());
  }
  // Separate planes are written one after another, each as a complete image of one sample. In
  // contiguous layout a single pass carries the samples together.
  int planes = im.planar == PLANARCONFIG_SEPARATE ? im.spp : 1;
  if (im.tiled) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, kTile);
    TIFFSetField(t, TIFFTAG_TILELENGTH, kTile);
    for (int p = 0; p < planes; ++p)
      for (uint32_t ty = 0; ty < im.h; ty += kTile)
        for (uint32_t tx = 0; tx < im.w; tx += kTile) {
          std::vector<uint8_t> tile;
          // Joins kTile rows of kTile pixels, also past the bottom edge, since TIFFWriteTile takes
          // a whole tile of data. An image of 21 x 19 needs four such tiles per plane.
          for (uint32_t y = ty; y < ty + kTile; ++y) {
            // Plane -1 asks row_data for the interleaved samples. A separate layout with one
            // sample also takes this path, and the bytes are the same.
            std::vector<uint8_t> r = row_data(im, y, planes > 1 ? p : -1, tx, kTile);
            tile.insert(tile.end(), r.begin(), r.end());
          }
          // TIFFWriteTile returns a byte count, or -1 on failure, hence the comparison with 0 and
          // not with 1 as for scanlines.
          ASSERT_GE(TIFFWriteTile(t, tile.data(), tx, ty, 0, (tsample_t)p), 0);
        }
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kRps);
    for (int p = 0; p < planes; ++p)
      for (uint32_t y = 0; y < im.h; ++y) {
        std::vector<uint8_t> r = row_data(im, y, planes > 1 ? p : -1, 0, im.w);
        ASSERT_EQ(TIFFWriteScanline(t, r.data(), y, (tsample_t)p), 1);
      }
  }
  // Closing flushes the last strip and writes the directory, so the file can be read back only
  // after this call.
  TIFFClose(t);
}

// The packed pixel the samples of (x, y) stand for.
uint32_t expected_pixel(const Image &im, uint32_t x, uint32_t y) {
  auto s = [&](uint32_t k) { return sample(x, y, k, im.bits); };
  // Scales the full range of the sample to 0..255, so the largest sample becomes 255: a 4-bit 3
  // gives 3 * 255 / 15 = 51. A 16-bit sample keeps just its high byte.
  auto to8 = [&](uint32_t v) { return im.bits == 16 ? v >> 8 : v * 255u / ((1u << im.bits) - 1u); };
  switch (im.photometric) {
    case PHOTOMETRIC_MINISBLACK: { uint32_t g = to8(s(0)); return rgba(g, g, g); }
    // The inversion comes after the scaling, so a 1-bit sample of 0 gives 255 (white) and 1 gives
    // 0.
    case PHOTOMETRIC_MINISWHITE: { uint32_t g = 255u - to8(s(0)); return rgba(g, g, g); }
    case PHOTOMETRIC_PALETTE: {
      uint32_t k = s(0);
      uint32_t c[3];
      for (int ch = 0; ch < 3; ++ch) {
        uint32_t e = cmap_entry(ch, k, im.wide_colormap);
        // Wide entries give their high byte, while narrow ones are the 8-bit colour already;
        // shifting those would turn every colour black.
        c[ch] = im.wide_colormap ? e >> 8 : e;
      }
      return rgba(c[0], c[1], c[2]);
    }
    case PHOTOMETRIC_RGB: {
      // 16-bit RGB is expected opaque even when a fourth sample is declared as alpha, so this
      // return has to precede the alpha cases.
      if (im.bits == 16) return rgba(s(0) >> 8, s(1) >> 8, s(2) >> 8);
      // Three cases pass the fourth sample through as alpha with the colours untouched: declared
      // associated alpha, four samples with no ExtraSamples tag, and an extra sample of
      // unspecified kind.
      bool assoc = im.extra == EXTRASAMPLE_ASSOCALPHA || (im.extra < 0 && im.spp == 4) ||
                   (im.extra == EXTRASAMPLE_UNSPECIFIED && im.spp > 3);
      if (assoc) return rgba(s(0), s(1), s(2), s(3));
      // Unassociated alpha is multiplied into the colours, because the raster holds premultiplied
      // pixels. The division truncates: colour 200 with alpha 128 gives 25600 / 255 = 100.
      if (im.extra == EXTRASAMPLE_UNASSALPHA)
        return rgba(s(0) * s(3) / 255, s(1) * s(3) / 255, s(2) * s(3) / 255, s(3));
      return rgba(s(0), s(1), s(2));
    }
    case PHOTOMETRIC_SEPARATED: {
      // Ink amounts are turned into light and scaled by what the black ink leaves. Cyan 55 with
      // black 127 gives red 200 * 128 / 255 = 100. A fifth sample plays no part.
      uint32_t k = 255 - s(3);
      return rgba((255 - s(0)) * k / 255, (255 - s(1)) * k / 255, (255 - s(2)) * k / 255);
    }
  }
  // Reached for photometric kinds without a case above, such as YCbCr and CIELab, whose tests work
  // out their pixels themselves.
  return 0;
}

std::string describe(const Image &im) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "photometric=%u bits=%d spp=%d extra=%d planar=%d tiled=%d wide=%d",
                im.photometric, im.bits, im.spp, im.extra, im.planar, im.tiled, im.wide_colormap);
  return buf;
}

// Reads the whole image top row first.
std::vector<uint32_t> read_top_first(MemFile &f, uint32_t w, uint32_t h, int req = ORIENTATION_TOPLEFT,
                                     int *ok = nullptr, int stop = 1) {
  // The fill value makes a pixel that the reader skipped recognisable in a failure message.
  std::vector<uint32_t> raster((size_t)w * h, 0xDEADBEEFu);
  TIFF *t = f.open("r");
  EXPECT_NE(t, nullptr);
  // A fatal ASSERT cannot be used in a function that returns a value, so the failure is recorded
  // above and the unread raster is returned at its full size, which keeps the caller's indexing
  // valid.
  if (!t) return raster;
  int r = TIFFReadRGBAImageOriented(t, w, h, raster.data(), req, stop);
  // A caller that passes `ok` judges the result itself, which is how a failing read can be tested.
  // Without it, anything but success counts as a failure.
  if (ok) {
    *ok = r;
  } else {
    EXPECT_EQ(r, 1);
  }
  TIFFClose(t);
  return raster;
}

TEST(RGBAImage, EveryKindMatchesItsSamples) {
  const int S = PLANARCONFIG_SEPARATE;
  const uint16_t MB = PHOTOMETRIC_MINISBLACK, MW = PHOTOMETRIC_MINISWHITE, PAL = PHOTOMETRIC_PALETTE,
                 RGB = PHOTOMETRIC_RGB, CMYK = PHOTOMETRIC_SEPARATED;
  // The lists follow the field order of Image: photometric, bits, spp, extra, planar, tiled,
  // orientation, wide_colormap. Fields left out keep their defaults.
  const std::vector<Image> cases = {
      {MB, 1, 1}, {MB, 2, 1}, {MB, 4, 1}, {MB, 8, 1}, {MB, 16, 1},
      {MW, 1, 1}, {MW, 2, 1}, {MW, 4, 1}, {MW, 8, 1}, {MW, 16, 1},
      {MB, 8, 2, EXTRASAMPLE_UNSPECIFIED},             // grey with an extra sample, together
      {MB, 4, 2, EXTRASAMPLE_ASSOCALPHA, S},           // grey plane of a planar file
      {MB, 16, 2, EXTRASAMPLE_UNASSALPHA, S, true},
      {PAL, 1, 1}, {PAL, 2, 1}, {PAL, 4, 1}, {PAL, 8, 1},
      {PAL, 8, 1, -1, PLANARCONFIG_CONTIG, false, 1, false},  // entries below 256 used as they are
      {PAL, 2, 1, -1, PLANARCONFIG_CONTIG, true},
      {RGB, 8, 3}, {RGB, 8, 3, -1, S}, {RGB, 8, 3, -1, S, true}, {RGB, 8, 3, -1, PLANARCONFIG_CONTIG, true},
      {RGB, 8, 4},  // four samples without ExtraSamples: associated alpha
      {RGB, 8, 4, EXTRASAMPLE_ASSOCALPHA}, {RGB, 8, 4, EXTRASAMPLE_ASSOCALPHA, S},
      {RGB, 8, 4, EXTRASAMPLE_UNASSALPHA}, {RGB, 8, 4, EXTRASAMPLE_UNASSALPHA, S},
      {RGB, 8, 4, EXTRASAMPLE_UNASSALPHA, S, true}, {RGB, 8, 4, EXTRASAMPLE_UNSPECIFIED},
      {RGB, 16, 3}, {RGB, 16, 3, -1, S}, {RGB, 16, 4, EXTRASAMPLE_UNASSALPHA}, {RGB, 16, 3, -1, S, true},
      {CMYK, 8, 4}, {CMYK, 8, 4, -1, PLANARCONFIG_CONTIG, true}, {CMYK, 8, 5, EXTRASAMPLE_UNSPECIFIED},
      {MB, 1, 1, -1, PLANARCONFIG_CONTIG, true}, {MW, 4, 1, -1, PLANARCONFIG_CONTIG, true},
      {MB, 8, 1, -1, PLANARCONFIG_CONTIG, true},
  };
  for (const Image &im : cases) {
    SCOPED_TRACE(describe(im));
    Messages msgs;
    MemFile f;
    write_image(f, im);
    std::vector<uint32_t> got = read_top_first(f, im.w, im.h);
    // Stops after three wrong pixels per case, so that one broken conversion does not print
    // hundreds of failures.
    int bad = 0;
    for (uint32_t y = 0; y < im.h && bad < 3; ++y)
      for (uint32_t x = 0; x < im.w && bad < 3; ++x)
        if (got[(size_t)y * im.w + x] != expected_pixel(im, x, y)) {
          ++bad;
          ADD_FAILURE() << "pixel " << x << "," << y << std::hex << " got " << got[(size_t)y * im.w + x]
                        << " want " << expected_pixel(im, x, y);
        }
    if (im.photometric == PHOTOMETRIC_PALETTE) {
      // Checks both directions: the warning has to appear for narrow colormap entries and must be
      // absent for wide ones.
      EXPECT_EQ(Messages::any_warning_contains("Assuming 8-bit colormap"), !im.wide_colormap);
    }
  }
}

TEST(RGBAImage, OrientationFlipsRowsAndColumns) {
  struct Case {
    uint16_t image, requested;
    bool vflip, hflip;
  };
  // Orientations 5 to 8 are expected to act like 1 to 4 with the same corner, without exchanging
  // rows and columns. Image 6 with request 4 therefore counts as top right to bottom left, which
  // needs both flips.
  const Case cases[] = {
      {1, 1, false, false}, {1, 4, true, false}, {1, 2, false, true}, {1, 3, true, true},
      {2, 1, false, true},  {3, 1, true, true},  {4, 1, true, false}, {4, 4, false, false},
      {5, 1, false, false}, {6, 4, true, true},  {7, 5, true, true},  {8, 2, true, true},
      {1, 9, false, false},  // a requested orientation outside 1-8 leaves the image as stored
  };
  for (bool tiled : {false, true})
    for (const Case &c : cases) {
      SCOPED_TRACE("image " + std::to_string(c.image) + " requested " + std::to_string(c.requested) +
                   (tiled ? " tiles" : " strips"));
      Image im{PHOTOMETRIC_RGB, 8, 3};
      im.orientation = c.image;
      im.tiled = tiled;
      MemFile f;
      write_image(f, im);
      std::vector<uint32_t> got = read_top_first(f, im.w, im.h, c.requested);
      bool same = true;
      for (uint32_t y = 0; y < im.h && same; ++y)
        for (uint32_t x = 0; x < im.w && same; ++x) {
          // Maps a raster position back to the stored pixel. With hflip, column 0 of the raster
          // comes from stored column 20.
          uint32_t sx = c.hflip ? im.w - 1 - x : x, sy = c.vflip ? im.h - 1 - y : y;
          same = got[(size_t)y * im.w + x] == expected_pixel(im, sx, sy);
        }
      EXPECT_TRUE(same);
    }
}

TEST(RGBAImage, RasterTallerThanImageKeepsItsFirstRows) {
  Image im{PHOTOMETRIC_MINISBLACK, 8, 1};
  MemFile f;
  write_image(f, im);
  const uint32_t extra = 3;
  // The raster has 22 rows for an image of 19. The fill value shows whether the three surplus rows
  // were left alone.
  std::vector<uint32_t> raster((size_t)im.w * (im.h + extra), 0x12345678u);
  TIFF *t = f.open("r");
  ASSERT_EQ(TIFFReadRGBAImage(t, im.w, im.h + extra, raster.data(), 1), 1);
  TIFFClose(t);
  // With a bottom-left origin the image fills the end of the raster, so the surplus rows are rows
  // 0 to 2 and the image's row 0 lands in row 21.
  for (size_t i = 0; i < (size_t)im.w * extra; ++i) ASSERT_EQ(raster[i], 0x12345678u);
  // Bottom-left origin: the image's first row is the raster's last.
  for (uint32_t x = 0; x < im.w; ++x) EXPECT_EQ(raster[(size_t)(im.h + extra - 1) * im.w + x], expected_pixel(im, x, 0));
}

TEST(RGBAImage, NarrowerRasterTakesTheLeftColumns) {
  Image im{PHOTOMETRIC_RGB, 8, 3};
  for (bool tiled : {false, true}) {
    im.tiled = tiled;
    MemFile f;
    write_image(f, im);
    // The raster is packed at its own width: row y starts at y * 7, not y * 21. In the tiled case
    // 7 columns also end inside the first tile.
    const uint32_t w = 7;
    std::vector<uint32_t> got = read_top_first(f, w, im.h);
    for (uint32_t y = 0; y < im.h; ++y)
      for (uint32_t x = 0; x < w; ++x) ASSERT_EQ(got[(size_t)y * w + x], expected_pixel(im, x, y)) << tiled;
  }
}

// Reference YCbCr conversion with the default coefficients and range.
uint32_t ycbcr_reference(int y, int cb, int cr) {
  // Rounds to the nearest integer before limiting to 0..255.
  auto clamp = [](double v) { return (uint32_t)std::min(255.0, std::max(0.0, std::floor(v + 0.5))); };
  double r = y + 1.402 * (cr - 128);
  // The factors follow from the weights 0.299, 0.587 and 0.114, with 1.402 = 2 * (1 - 0.299) and
  // 1.772 = 2 * (1 - 0.114). For y 100, cb 128, cr 228, red is 240.2, rounded to 240, and green is
  // 28.6, rounded to 29.
  double g = y - 0.114 * 1.772 / 0.587 * (cb - 128) - 0.299 * 1.402 / 0.587 * (cr - 128);
  double b = y + 1.772 * (cb - 128);
  return rgba(clamp(r), clamp(g), clamp(b));
}

TEST(RGBAImage, YCbCrSubsamplingUnits) {
  struct Case {
    uint16_t h, v;
    uint32_t rps;
  };
  // Wherever there is more than one strip, the rows per strip are a multiple of the vertical
  // subsampling, so no unit is split between strips. The value 100 exceeds the image height and
  // gives a single strip.
  const Case cases[] = {{1, 1, 3}, {2, 1, 3}, {2, 2, 4}, {4, 1, 5}, {4, 2, 2}, {4, 4, 8}, {2, 2, 100}};
  const uint32_t W = 11, H = 9;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.h) + "x" + std::to_string(c.v) + " rps " + std::to_string(c.rps));
    // Rounded up, because a partly covered unit is still stored whole: 11 columns at 4 per unit
    // need 3 units, and 9 rows at 4 per unit need 3 unit rows.
    uint32_t units = (W + c.h - 1) / c.h, unit_rows = (H + c.v - 1) / c.v;
    auto luma = [](uint32_t x, uint32_t y) { return (int)((x * 23 + y * 17) % 256); };
    auto cb = [](uint32_t u, uint32_t r) { return (int)(90 + (u * 11 + r * 7) % 80); };
    auto cr = [](uint32_t u, uint32_t r) { return (int)(100 + (u * 5 + r * 13) % 60); };
    MemFile f;
    TIFF *t = f.open("w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, W);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, H);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, c.h, c.v);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, c.rps);
    // Limited to the image height so that the strip arithmetic below describes the strips that
    // really exist.
    uint32_t rps = std::min(c.rps, H);
    for (uint32_t s = 0; s * rps < H; ++s) {
      std::vector<uint8_t> d;
      // Walks the unit rows that begin inside strip s. For 4x4 with 8 rows per strip, strip 1
      // starts at unit row 2 and holds only that one, since there are 3 in total.
      for (uint32_t ur = s * rps / c.v; ur < unit_rows && ur * c.v < (s + 1) * rps; ++ur)
        for (uint32_t u = 0; u < units; ++u) {
          // A unit stores its luma values row by row and then one Cb and one Cr, so a 4x2 unit
          // takes 10 bytes. Luma positions beyond the image are filled too, but no raster pixel is
          // compared with them.
          for (uint32_t j = 0; j < c.v; ++j)
            for (uint32_t i = 0; i < c.h; ++i) d.push_back((uint8_t)luma(u * c.h + i, ur * c.v + j));
          d.push_back((uint8_t)cb(u, ur));
          d.push_back((uint8_t)cr(u, ur));
        }
      ASSERT_EQ(TIFFWriteEncodedStrip(t, s, d.data(), (tsize_t)d.size()), (tsize_t)d.size());
    }
    TIFFClose(t);
    std::vector<uint32_t> got = read_top_first(f, W, H);
    int bad = 0;
    for (uint32_t y = 0; y < H; ++y)
      for (uint32_t x = 0; x < W; ++x) {
        // Every pixel of a unit uses the chroma of that unit; no interpolation between units is
        // expected.
        uint32_t want = ycbcr_reference(luma(x, y), cb(x / c.h, y / c.v), cr(x / c.h, y / c.v));
        uint32_t g = got[(size_t)y * W + x];
        // Compares the four bytes one at a time and allows a difference of 1, which leaves room
        // for different rounding in the library and in the reference.
        for (int k = 0; k < 32; k += 8)
          if (std::abs((int)((g >> k) & 255) - (int)((want >> k) & 255)) > 1) ++bad;
      }
    EXPECT_EQ(bad, 0);
  }
}

TEST(RGBAImage, YCbCrConversionEnds) {
  TIFFYCbCrToRGB s;
  // The range holds a black and white pair for each component. Chroma has 128 as its neutral
  // value, so the two conversions below must give pure white and pure black.
  float luma[3] = {0.299f, 0.587f, 0.114f}, rbw[6] = {0, 255, 128, 255, 128, 255};
  TIFFYCbCrToRGBInit(&s, luma, rbw);
  uint32_t r, g, b;
  TIFFYCbCrtoRGB(&s, 255, 128, 128, &r, &g, &b);
  EXPECT_EQ(rgba(r, g, b), rgba(255, 255, 255));
  TIFFYCbCrtoRGB(&s, 0, 128, 128, &r, &g, &b);
  EXPECT_EQ(rgba(r, g, b), rgba(0, 0, 0));
  // Out-of-range inputs and a hostile reference range stay inside the tables.
  float wild[6] = {-1e9f, 1e9f, 300, 300, -5e8f, 7e8f};
  TIFFYCbCrToRGBInit(&s, luma, wild);
  TIFFYCbCrtoRGB(&s, 9999, -70, 4000, &r, &g, &b);
  // The bitwise OR stays within 255 only if each of the three values does, because any higher bit
  // would survive in it.
  EXPECT_LE(r | g | b, 255u);
}

TEST(RGBAImage, CIELabKnownPixels) {
  MemFile f;
  TIFF *t = f.open("w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 2);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CIELAB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // Two pixels of L, a, b: full lightness with both colour components zero, then zero lightness.
  // The first expected value is a fixed result, not computed by a helper here.
  uint8_t px[6] = {255, 0, 0, 0, 0, 0};
  ASSERT_EQ(TIFFWriteScanline(t, px, 0, 0), 1);
  TIFFClose(t);
  std::vector<uint32_t> got = read_top_first(f, 2, 1);
  EXPECT_EQ(got[0], rgba(255, 252, 222));
  EXPECT_EQ(got[1], rgba(0, 0, 0));
}

TEST(RGBAImage, RefusalsGiveTheirReason) {
  // A null ok_message means that TIFFRGBAImageOK accepts the directory and only begin refuses it.
  // A null begin_message means that begin must give the same text as the OK test.
  struct Case {
    const char *what;
    std::function<void(TIFF *)> set;
    const char *ok_message;     // from the OK test
    const char *begin_message;  // from begin, when it differs
  };
  auto base = [](TIFF *t, int photometric, int bits, int spp) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 4);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // A negative photometric leaves the tag unset, which is how the missing tag is produced. Cases
    // that need another planar layout set it again after this helper.
    if (photometric >= 0) TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
  };
  const Case cases[] = {
      {"3-bit", [&](TIFF *t) { base(t, 1, 3, 1); }, "Sorry, can not handle images with 3-bit samples", nullptr},
      {"no photometric, 2 channels", [&](TIFF *t) { base(t, -1, 8, 2); },
       "Missing needed PhotometricInterpretation tag", nullptr},
      {"contiguous 4-bit pairs", [&](TIFF *t) { base(t, 1, 4, 2); },
       "Sorry, can not handle contiguous data with PhotometricInterpretation=1, and Samples/pixel=2 and "
       "Bits/Sample=4",
       nullptr},
      {"RGB with 2 channels",
       [&](TIFF *t) {
         // Three samples with one declared extra leave 3 - 1 = 2 colour channels, the number named
         // in the message.
         base(t, 2, 8, 3);
         uint16_t k = 0;
         TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &k);
       },
       "Sorry, can not handle RGB image with Color channels=2", nullptr},
      {"ink set", [&](TIFF *t) { base(t, 5, 8, 4), TIFFSetField(t, TIFFTAG_INKSET, 2); },
       "Sorry, can not handle separated image with InkSet=2", nullptr},
      {"separated 3 samples", [&](TIFF *t) { base(t, 5, 8, 3); },
       "Sorry, can not handle separated image with Samples/pixel=3", nullptr},
      {"YCbCr planes",
       [&](TIFF *t) { base(t, 6, 8, 3), TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE); },
       "Sorry, can not handle YCbCr images with Planarconfiguration=2", nullptr},
      {"YCbCr 1x2",
       [&](TIFF *t) { base(t, 6, 8, 3), TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 1, 2); }, nullptr,
       "Sorry, can not handle image"},
      {"YCbCr in old-style JPEG",
       [&](TIFF *t) { base(t, 6, 8, 3), TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_OJPEG); },
       "Sorry, requested compression method is not configured", nullptr},
      {"LogL uncompressed", [&](TIFF *t) { base(t, PHOTOMETRIC_LOGL, 16, 1); },
       "Sorry, LogL data must have Compression=34676", nullptr},
      {"LogL of three samples",
       [&](TIFF *t) { base(t, PHOTOMETRIC_LOGL, 16, 3), TIFFSetField(t, TIFFTAG_COMPRESSION, 34676); },
       "Sorry, can not handle image with PhotometricInterpretation=32844 and Samples/pixel=3", nullptr},
      {"LogLuv uncompressed", [&](TIFF *t) { base(t, PHOTOMETRIC_LOGLUV, 16, 3); },
       "Sorry, LogLuv data must have Compression=34676 or 34677", nullptr},
      {"mask", [&](TIFF *t) { base(t, PHOTOMETRIC_MASK, 1, 1); },
       "Sorry, can not handle image with PhotometricInterpretation=4", nullptr},
      {"palette without colormap", [&](TIFF *t) { base(t, 3, 8, 1); }, nullptr,
       "Missing required \"Colormap\" tag"},
      {"RGB 4-bit", [&](TIFF *t) { base(t, 2, 4, 3), TIFFSetField(t, TIFFTAG_PLANARCONFIG, 2); }, nullptr,
       "Sorry, can not handle image"},
      {"CMYK planes", [&](TIFF *t) { base(t, 5, 8, 4), TIFFSetField(t, TIFFTAG_PLANARCONFIG, 2); }, nullptr,
       "Sorry, can not handle image"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Messages msgs;
    MemFile f;
    // No pixel data is written. Both checks look at the tags, so a handle still open for writing
    // is enough.
    TIFF *t = f.open("w");
    c.set(t);
    // The message functions get no length, and 1024 bytes is the size the library's interface asks
    // for.
    char msg[1024] = "";
    EXPECT_EQ(TIFFRGBAImageOK(t, msg), c.ok_message ? 0 : 1);
    if (c.ok_message) {
      EXPECT_STREQ(msg, c.ok_message);
    }
    TIFFRGBAImage img;
    EXPECT_EQ(TIFFRGBAImageBegin(&img, t, 0, msg), 0);
    EXPECT_STREQ(msg, c.begin_message ? c.begin_message : c.ok_message);
    TIFFClose(t);
  }
}

TEST(RGBAImage, BeginThenGetAtAnOffset) {
  Image im{PHOTOMETRIC_MINISWHITE, 1, 1};
  MemFile f;
  write_image(f, im);
  TIFF *t = f.open("r");
  char msg[1024];
  TIFFRGBAImage img;
  ASSERT_EQ(TIFFRGBAImageBegin(&img, t, 1, msg), 1) << msg;
  // These fields are set between begin and get: begin fills the structure in, so earlier values
  // would be lost, and get acts on what it finds there. With a top-left request, raster row 0 is
  // image row 5.
  img.requested_orientation = ORIENTATION_TOPLEFT;
  // Row 5 is the second row of the strip holding rows 4 to 7, so reading has to start inside a
  // strip and not at its first row.
  img.start_row = 5;
  std::vector<uint32_t> raster((size_t)im.w * 3);
  ASSERT_EQ(TIFFRGBAImageGet(&img, raster.data(), im.w, 3), 1);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < im.w; ++x) ASSERT_EQ(raster[(size_t)y * im.w + x], expected_pixel(im, x, y + 5));
  // 1-bit MinIsWhite: bit 0 is white, bit 1 black.
  EXPECT_EQ(img.grey_map[0x80][0], rgba(0, 0, 0));
  // grey_map is indexed by a whole packed byte and yields one entry per pixel in it. In 0x80 the
  // first pixel has bit 1 and the second has bit 0.
  EXPECT_EQ(img.grey_map[0x80][1], rgba(255, 255, 255));
  // Valid rows are 0 to 18, so 19 is the first one that must be refused.
  img.start_row = (int)im.h;  // outside the image
  EXPECT_EQ(TIFFRGBAImageGet(&img, raster.data(), im.w, 1), 0);
  TIFFRGBAImageEnd(&img);
  EXPECT_EQ(img.grey_map, nullptr);
  TIFFClose(t);
}

TEST(RGBAImage, StripReader) {
  Image im{PHOTOMETRIC_RGB, 8, 3};
  MemFile f;
  write_image(f, im);
  Messages msgs;
  TIFF *t = f.open("r");
  std::vector<uint32_t> raster((size_t)im.w * kRps);
  // Strips begin at multiples of 4, so row 1 lies inside the first strip and is refused.
  EXPECT_EQ(TIFFReadRGBAStrip(t, 1, raster.data()), 0);
  EXPECT_TRUE(Messages::any_error_contains("Row passed to TIFFReadRGBAStrip() must be first in a strip."));
  EXPECT_EQ(TIFFReadRGBATile(t, 0, 0, raster.data()), 0);
  EXPECT_TRUE(Messages::any_error_contains("Can't use TIFFReadRGBATile() with stripped file."));
  // The last strip holds 19 - 16 = 3 rows, bottom row first.
  ASSERT_EQ(TIFFReadRGBAStrip(t, 16, raster.data()), 1);
  for (uint32_t j = 0; j < 3; ++j)
    for (uint32_t x = 0; x < im.w; ++x) ASSERT_EQ(raster[(size_t)j * im.w + x], expected_pixel(im, x, 18 - j));
  // Row 20 is a multiple of 4 and passes the rule on strip starts, but the image ends at row 18,
  // so the refusal has to come from the range.
  EXPECT_EQ(TIFFReadRGBAStrip(t, 20, raster.data()), 0);
  TIFFClose(t);
}

TEST(RGBAImage, TileReaderSpreadsAnEdgeTile) {
  Image im{PHOTOMETRIC_RGB, 8, 3};
  im.tiled = true;
  im.w = 26;  // the tile at (16, 16) holds 10 x 6 image pixels
  im.h = 22;
  MemFile f;
  write_image(f, im);
  Messages msgs;
  TIFF *t = f.open("r");
  // The nonzero fill proves that the reader itself writes the zeros expected outside the image
  // part of the tile.
  std::vector<uint32_t> raster((size_t)kTile * kTile, 0xAAAAAAAAu);
  EXPECT_EQ(TIFFReadRGBATile(t, 3, 0, raster.data()), 0);
  EXPECT_TRUE(Messages::any_error_contains("Row/col passed to TIFFReadRGBATile() must be topleft corner of a tile."));
  EXPECT_EQ(TIFFReadRGBAStrip(t, 0, raster.data()), 0);
  EXPECT_TRUE(Messages::any_error_contains("Can't use TIFFReadRGBAStrip() with tiled file."));
  ASSERT_EQ(TIFFReadRGBATile(t, 16, 16, raster.data()), 1);
  for (uint32_t r = 0; r < kTile; ++r)
    for (uint32_t c = 0; c < kTile; ++c) {
      // The tile comes bottom row first, so its 6 image rows land in raster rows 10 to 15: r 15 is
      // image row 16 and r 10 is image row 21. Rows 0 to 9 and columns from 10 on must be zero.
      uint32_t want = r >= 10 && c < 10 ? expected_pixel(im, 16 + c, 16 + (15 - r)) : 0;
      ASSERT_EQ(raster[(size_t)r * kTile + c], want) << r << "," << c;
    }
  TIFFClose(t);
}

TEST(RGBAImage, DamagedStripFollowsStopOnError) {
  // Two strips of an 8-bit grey image; the second lies past the end of the file.
  Image im{PHOTOMETRIC_MINISBLACK, 8, 1};
  im.w = 6;
  im.h = 4;
  std::vector<uint8_t> strip;
  for (uint32_t y = 0; y < 2; ++y) {
    std::vector<uint8_t> r = row_data(im, y, -1, 0, im.w);
    strip.insert(strip.end(), r.begin(), r.end());
  }
  Builder b;
  // The data goes in first because the directory has to name its offset.
  uint32_t at = b.add_data(strip);
  uint32_t n = (uint32_t)strip.size();
  b.set_first(b.add_dir(grey_dir(im.w, im.h, at, n,
                                 {longs_entry(273, {at, 0x7FFFFF00u}), long_entry(278, 2), longs_entry(279, {n, n})})));
  MemFile f;
  f.data = b.out;
  Messages msgs;
  // Starts at a value that is neither success nor failure, so a result that was not stored would
  // be noticed.
  int ok = -1;
  read_top_first(f, im.w, im.h, ORIENTATION_TOPLEFT, &ok, 1);
  EXPECT_EQ(ok, 0);
  // With stop off, the same file counts as read although its second strip is lost. Only the two
  // rows of the first strip are then compared.
  std::vector<uint32_t> got = read_top_first(f, im.w, im.h, ORIENTATION_TOPLEFT, &ok, 0);
  EXPECT_EQ(ok, 1);
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < im.w; ++x) EXPECT_EQ(got[y * im.w + x], expected_pixel(im, x, y));  // first strip intact
  TIFF *r = f.open("r");
  ASSERT_NE(r, nullptr);
  std::vector<uint32_t> raster((size_t)im.w * 2);
  EXPECT_EQ(TIFFReadRGBAStrip(r, 2, raster.data()), 0);  // a lost strip is not reported as read
  // The same handle must still read the good strip after the failed one.
  EXPECT_EQ(TIFFReadRGBAStrip(r, 0, raster.data()), 1);
  TIFFClose(r);
}

// Files of an independent writer (tests/data, see make_fixtures.py): their
// samples, kept beside them, give the pixels.
TEST(RGBAImage, IndependentWritersFiles) {
  struct Fixture {
    const char *name;
    uint32_t w, h;
    // planar is 1 for interleaved samples and 2 for separate planes; bytes is the size of one
    // sample in the .raw file.
    int spp, planar, bytes;
  };
  const Fixture fixtures[] = {{"le_u8_none", 31, 17, 1, 1, 1},
                              {"be_u16_rgb_none", 21, 13, 3, 1, 2},
                              {"le_u8_rgb_deflate_pred", 23, 19, 3, 1, 1},
                              {"le_u16_tiled_deflate", 47, 33, 1, 1, 2},
                              {"le_u8_planar", 9, 11, 3, 2, 1}};
  for (const Fixture &fx : fixtures) {
    SCOPED_TRACE(fx.name);
    std::string base = std::string(ZYN_TEST_DATA) + "/" + fx.name;
    std::ifstream raw_in(base + ".raw", std::ios::binary), tif_in(base + ".tif", std::ios::binary);
    ASSERT_TRUE(raw_in && tif_in);
    std::vector<uint8_t> raw((std::istreambuf_iterator<char>(raw_in)), {});
    MemFile f;
    f.data.assign(std::istreambuf_iterator<char>(tif_in), {});
    std::vector<uint32_t> got = read_top_first(f, fx.w, fx.h);
    auto value = [&](uint32_t x, uint32_t y, int s) -> uint32_t {
      // In planar files a whole plane precedes the next: for the 9 x 11 file, sample 1 of pixel
      // (0, 0) is at index 99. Otherwise the samples of a pixel are adjacent. The index counts
      // samples, not bytes.
      size_t index = fx.planar == 2 ? ((size_t)s * fx.h + y) * fx.w + x : ((size_t)y * fx.w + x) * fx.spp + s;
      return fx.bytes == 2 ? raw[2 * index + 1] : raw[index];  // little-endian: the high byte second
    };
    bool same = true;
    for (uint32_t y = 0; y < fx.h && same; ++y)
      for (uint32_t x = 0; x < fx.w && same; ++x) {
        uint32_t want = fx.spp == 1 ? rgba(value(x, y, 0), value(x, y, 0), value(x, y, 0))
                                    : rgba(value(x, y, 0), value(x, y, 1), value(x, y, 2));
        // Ends both loops at the first wrong pixel, so each file reports at most one mismatch.
        same = got[(size_t)y * fx.w + x] == want;
        EXPECT_EQ(got[(size_t)y * fx.w + x], want) << x << "," << y;
      }
  }
}

}  // namespace
