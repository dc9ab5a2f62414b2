// Write-then-read round trips over byte orders, sample layouts, codecs and
// predictors, for strips, tiles and scanlines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tagrim/tests/memfile.h"

using namespace tagrim_test;

namespace {

// The width in bits picks the branch in make_image and the predictors a test may try, so both
// fields travel together.
struct Format {
  int bits;
  int sample_format;  // 1 uint, 2 int, 3 float
};

// A test image: smooth with some noise, so that every codec has work.
std::vector<uint8_t> make_image(size_t bytes, int bits, int sample_format, uint32_t seed) {
  // Bytes start at zero, and the float loops fill whole samples only. The generator's sequence is
  // fixed by the C++ standard, so a seed gives the same image on each run.
  std::vector<uint8_t> v(bytes);
  std::mt19937 rng(seed);
  if (sample_format == 3 && bits == 32) {
    for (size_t i = 0; i + 4 <= bytes; i += 4) {
      // i is a byte offset, so the ramp moves in steps of 4 * 0.25 = 1.0 per sample, starting at
      // -3.0 and wrapping modulo 97. The noise of at most 0.004 disturbs the low mantissa bytes.
      float f = (float)(i % 97) * 0.25f - 3.0f + (float)(rng() % 5) * 0.001f;
      std::memcpy(&v[i], &f, 4);
    }
  } else if (sample_format == 3 && bits == 64) {
    for (size_t i = 0; i + 8 <= bytes; i += 8) {
      double d = (double)(i % 89) * 0.5 - 7.0 + (double)(rng() % 7) * 1e-6;
      std::memcpy(&v[i], &d, 8);
    }
  } else {
    // Each ramp value lasts three bytes, which gives runs to pack, and about one byte in eight
    // gets a random offset that breaks them. Sample width is ignored, since any bit pattern is a
    // valid integer sample.
    for (size_t i = 0; i < bytes; ++i) v[i] = (uint8_t)((i / 3) + ((rng() % 8) == 0 ? rng() : 0));
  }
  return v;
}

// Built by brace initialisation in the tests, so the order of the members matters.
struct Case {
  const char *mode;  // "w" (little-endian) or "wb" (big-endian)
  int compression;
  int predictor;
  Format fmt;
  int spp;
  int planar;
  bool tiled;
};

std::string describe(const Case &c) {
  char buf[200];
  std::snprintf(buf, sizeof buf, "mode=%s comp=%d pred=%d bits=%d fmt=%d spp=%d planar=%d tiled=%d", c.mode,
                c.compression, c.predictor, c.fmt.bits, c.fmt.sample_format, c.spp, c.planar, c.tiled);
  return buf;
}

// Neither strips nor tiles divide the image evenly: 23 rows make four strips of 5 and one of 3,
// and 37x23 needs 3x2 tiles, partly outside the image. At one bit per sample a single-sample row
// also ends in 3 padding bits.
constexpr uint32_t kWidth = 37, kLength = 23, kRows = 5, kTile = 16;

void set_fields(TIFF *t, const Case &c) {
  ASSERT_TRUE(TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth));
  ASSERT_TRUE(TIFFSetField(t, TIFFTAG_IMAGELENGTH, kLength));
  ASSERT_TRUE(TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.fmt.bits));
  ASSERT_TRUE(TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, c.fmt.sample_format));
  ASSERT_TRUE(TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, c.spp));
  ASSERT_TRUE(TIFFSetField(t, TIFFTAG_PLANARCONFIG, c.planar));
  ASSERT_TRUE(TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
  ASSERT_TRUE(TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression));
  // Predictor 1 means no prediction, so codecs that are only run with 1 never receive the tag. It
  // is set after the compression scheme that it modifies.
  if (c.predictor != 1) {
    ASSERT_TRUE(TIFFSetField(t, TIFFTAG_PREDICTOR, c.predictor));
  }
  if (c.tiled) {
    ASSERT_TRUE(TIFFSetField(t, TIFFTAG_TILEWIDTH, kTile));
    ASSERT_TRUE(TIFFSetField(t, TIFFTAG_TILELENGTH, kTile));
  } else {
    ASSERT_TRUE(TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kRows));
  }
}

// Writes every strip or tile with its own pseudo-random content, reads the
// file back and compares.
void run_case(const Case &c) {
  // Hundreds of combinations share one test, so each failure needs the case attached to it.
  SCOPED_TRACE(describe(c));
  Messages msgs;
  MemFile f;
  TIFF *t = f.open(c.mode);
  ASSERT_NE(t, nullptr);
  set_fields(t, c);
  // The count covers all planes: with three separate planes there are 15 strips or 18 tiles.
  uint32_t n = c.tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
  std::vector<std::vector<uint8_t>> chunks(n);
  for (uint32_t s = 0; s < n; ++s) {
    const uint32_t per_plane = (kLength + kRows - 1) / kRows;
    // Separate planes number their strips one plane after another, hence the modulo. Here
    // per_plane is (23 + 4) / 5 = 5, so strips 4, 9 and 14 hold 23 - 20 = 3 rows. Tiles ignore
    // this value because edge tiles are stored at full size.
    const uint32_t rows = (s % per_plane) == per_plane - 1 ? kLength - kRows * (per_plane - 1) : kRows;
    tsize_t size = c.tiled ? TIFFTileSize(t) : TIFFVStripSize(t, rows);
    ASSERT_GT(size, 0);
    // A different seed per chunk makes a mix-up of chunks show as a content mismatch.
    chunks[s] = make_image((size_t)size, c.fmt.bits, c.fmt.sample_format, s * 7919u + 1);
    std::vector<uint8_t> copy = chunks[s];  // writing changes the buffer in place
    tsize_t r = c.tiled ? TIFFWriteEncodedTile(t, s, copy.data(), size)
                        : TIFFWriteEncodedStrip(t, s, copy.data(), size);
    ASSERT_EQ(r, size) << "chunk " << s;
  }
  ASSERT_TRUE(TIFFWriteDirectory(t));
  TIFFClose(t);
  // A logged error fails the case even when the calls reported success.
  for (auto &e : msgs.errors()) ADD_FAILURE() << e;
  if (const char *seeds = std::getenv("TAGRIM_SEED_DIR")) {
    // Seeds for the fuzzer: every file this test writes.
    static int count = 0;
    // The counter is shared by all cases in the process, so names don't collide within a run.
    std::string path = std::string(seeds) + "/rt_" + std::to_string(count++) + ".tif";
    if (FILE *out = std::fopen(path.c_str(), "wb")) {
      std::fwrite(f.data.data(), 1, f.data.size(), out);
      std::fclose(out);
    }
  }

  // The same bytes are read twice, first with mapping disallowed and then allowed. The flag has to
  // be set before the open.
  for (int mapped = 0; mapped < 2; ++mapped) {
    f.allow_map = mapped != 0;
    t = f.open("r");
    ASSERT_NE(t, nullptr);
    // The expected value is that of a little-endian host, where only the "wb" file needs swapping.
    EXPECT_EQ(TIFFIsByteSwapped(t), std::strcmp(c.mode, "wb") == 0 ? 1 : 0);
    EXPECT_EQ(TIFFIsTiled(t), c.tiled ? 1 : 0);
    ASSERT_EQ(c.tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t), n);
    for (uint32_t s = 0; s < n; ++s) {
      // Sixteen guard bytes follow the requested size; the first must still be 0xEE after the
      // read.
      std::vector<uint8_t> back(chunks[s].size() + 16, 0xEE);
      tsize_t r = c.tiled ? TIFFReadEncodedTile(t, s, back.data(), (tsize_t)chunks[s].size())
                          : TIFFReadEncodedStrip(t, s, back.data(), (tsize_t)chunks[s].size());
      ASSERT_EQ(r, (tsize_t)chunks[s].size()) << "chunk " << s;
      ASSERT_EQ(0, std::memcmp(back.data(), chunks[s].data(), chunks[s].size())) << "chunk " << s;
      EXPECT_EQ(back[chunks[s].size()], 0xEE) << "wrote past the requested size";
    }
    TIFFClose(t);
  }
  for (auto &e : msgs.errors()) ADD_FAILURE() << e;
}

const int kCompressions[] = {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_PACKBITS, COMPRESSION_DEFLATE,
                             COMPRESSION_ADOBE_DEFLATE};

}  // namespace

TEST(RoundTrip, IntegerSamplesEveryCodecAndLayout) {
  const Format formats[] = {{1, 1}, {2, 1}, {4, 1}, {8, 1}, {16, 1}, {16, 2}, {32, 1}};
  for (const char *mode : {"w", "wb"})
    for (int comp : kCompressions)
      for (const Format &fmt : formats)
        for (int spp : {1, 3})
          for (int planar : {1, 2})
            for (bool tiled : {false, true}) {
              // With one sample per pixel there is only one plane, so the second layout adds
              // nothing.
              if (spp == 1 && planar == 2) continue;
              std::vector<int> preds = {1};
              bool pred_ok = comp == COMPRESSION_LZW || comp == COMPRESSION_DEFLATE ||
                             comp == COMPRESSION_ADOBE_DEFLATE;
              // Predictor 2 takes differences between whole samples and is tried here at 8, 16 and
              // 32 bits only. All loops together give 564 cases.
              if (pred_ok && (fmt.bits == 8 || fmt.bits == 16 || fmt.bits == 32)) preds.push_back(2);
              for (int pred : preds) run_case({mode, comp, pred, fmt, spp, planar, tiled});
            }
}

TEST(RoundTrip, FloatSamplesWithFloatingPointPredictor) {
  const Format formats[] = {{32, 3}, {64, 3}};
  for (const char *mode : {"w", "wb"})
    for (int comp : {COMPRESSION_LZW, COMPRESSION_DEFLATE})
      for (const Format &fmt : formats)
        for (int spp : {1, 3})
          for (bool tiled : {false, true})
            for (int pred : {1, 2, 3}) {
              if (pred == 2 && fmt.bits == 64) continue;
              run_case({mode, comp, pred, fmt, spp, 1, tiled});
            }
}

// Scanline writing with an image that grows row by row, then scanline
// reading in order, backwards (restarting strips) and by strip.
TEST(RoundTrip, ScanlinesGrowTheImage) {
  for (int comp : kCompressions)
    for (const char *mode : {"w", "wb"}) {
      SCOPED_TRACE(std::string("comp ") + std::to_string(comp) + " mode " + mode);
      Messages msgs;
      MemFile f;
      TIFF *t = f.open(mode);
      ASSERT_TRUE(TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 50u));
      ASSERT_TRUE(TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16));
      ASSERT_TRUE(TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4u));
      ASSERT_TRUE(TIFFSetField(t, TIFFTAG_COMPRESSION, comp));
      if (comp == COMPRESSION_LZW || comp == COMPRESSION_DEFLATE) {
        ASSERT_TRUE(TIFFSetField(t, TIFFTAG_PREDICTOR, 2));
      }
      std::vector<std::vector<uint16_t>> rows(10, std::vector<uint16_t>(50));
      for (uint32_t r = 0; r < 10; ++r) {
        // The largest value is 9 * 1000 + 49 * 37 = 10813, so nothing wraps and every row differs.
        for (int i = 0; i < 50; ++i) rows[r][i] = (uint16_t)(r * 1000 + i * 37);
        std::vector<uint16_t> copy = rows[r];
        ASSERT_EQ(TIFFWriteScanline(t, copy.data(), r, 0), 1);
      }
      // The length was never set; it must have followed the rows written.
      uint32_t len = 0;
      ASSERT_TRUE(TIFFGetField(t, TIFFTAG_IMAGELENGTH, &len));
      EXPECT_EQ(len, 10u);
      ASSERT_TRUE(TIFFWriteDirectory(t));
      TIFFClose(t);
      t = f.open("r");
      ASSERT_NE(t, nullptr);
      // Ten rows at four per strip make strips of 4, 4 and 2 rows.
      EXPECT_EQ(TIFFNumberOfStrips(t), 3u);
      std::vector<uint16_t> back(50);
      // Only uncompressed strips can skip rows; the others restart a strip
      // from its first row.
      std::vector<uint32_t> order = comp == COMPRESSION_NONE
                                        ? std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 2, 3, 9}
                                        : std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 0, 1, 2, 8, 9};
      // Going from row 5 to 2 returns to strip 0 in mid-strip, which the compressed order avoids
      // by reading 0 and 1 first. Row 8 is the first row of strip 2, so either kind may jump to
      // it.
      for (uint32_t r : order) {
        ASSERT_EQ(TIFFReadScanline(t, back.data(), r, 0), 1) << "row " << r;
        EXPECT_EQ(back, rows[r]) << "row " << r;
      }
      if (comp != COMPRESSION_NONE) {
        EXPECT_EQ(TIFFReadScanline(t, back.data(), 0, 0), 1);  // restart of strip 0
        // After row 0 the next row in sequence is 1, so asking for 2 would skip a compressed row.
        EXPECT_EQ(TIFFReadScanline(t, back.data(), 2, 0), -1);
        EXPECT_TRUE(Messages::any_error_contains("Compression algorithm does not support random access"));
        // The expected error must be removed, or the check after the close would report it as a
        // failure.
        Messages::errors().clear();
      }
      TIFFClose(t);
      for (auto &e : msgs.errors()) ADD_FAILURE() << e;
    }
}
