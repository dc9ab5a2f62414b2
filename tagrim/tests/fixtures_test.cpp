// Files written by an independent writer read back in tagrim, and files
// written by tagrim checked by an independent reader when one is installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tagrim/tests/memfile.h"

using namespace tagrim_test;

namespace {

// One manifest line describing a test image. planar is 1 for interleaved samples, any other value
// is treated as separate planes; bps_bytes is bytes, not bits, per sample.
struct Fixture {
  std::string name;
  uint32_t width, length;
  int spp, planar, bps_bytes, tiled;
};

// Fields are split on whitespace in the order the struct declares them, so a name cannot contain
// spaces. A manifest that fails to open gives an empty list, which the caller's minimum count
// turns into a failure.
std::vector<Fixture> load_manifest(const std::string &path) {
  std::vector<Fixture> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream is(line);
    Fixture f;
    is >> f.name >> f.width >> f.length >> f.spp >> f.planar >> f.bps_bytes >> f.tiled;
    out.push_back(f);
  }
  return out;
}

std::vector<uint8_t> read_all(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads the whole image: rows of all samples (contiguous) or planes one
// after the other (separate), assembling tiles where needed.
std::vector<uint8_t> read_image(TIFF *t, const Fixture &f) {
  // Bytes from one pixel to the next within a plane: three 16-bit samples give 6 when interleaved,
  // 2 when separate.
  size_t pixel = (size_t)f.bps_bytes * (f.planar == 1 ? f.spp : 1);
  size_t planes = f.planar == 1 ? 1 : (size_t)f.spp;
  std::vector<uint8_t> img(pixel * f.width * f.length * planes);
  if (!f.tiled) {
    size_t off = 0;
    for (uint32_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
      // Strips are numbered through one plane before the next, so appending them in order yields
      // the plane layout. The limit is the space left, which keeps an oversized strip inside img.
      tsize_t n = TIFFReadEncodedStrip(t, s, img.data() + off, (tsize_t)(img.size() - off));
      EXPECT_GT(n, 0) << "strip " << s;
      // Stop here, since adding a negative result cast to size_t would wrap the offset.
      if (n <= 0) break;
      off += (size_t)n;
    }
    EXPECT_EQ(off, img.size());
    return img;
  }
  uint32_t tw = 0, tl = 0;
  TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
  TIFFGetField(t, TIFFTAG_TILELENGTH, &tl);
  // Edge tiles also decode to the full tile size, so the buffer holds a whole tile and the copy
  // below drops the padding.
  std::vector<uint8_t> tile((size_t)TIFFTileSize(t));
  for (size_t p = 0; p < planes; ++p)
    for (uint32_t y = 0; y < f.length; y += tl)
      for (uint32_t x = 0; x < f.width; x += tw) {
        EXPECT_EQ(TIFFReadTile(t, tile.data(), x, y, 0, (tsample_t)p), (tsize_t)tile.size());
        for (uint32_t r = 0; r < tl && y + r < f.length; ++r) {
          // For a width of 150 and tiles 16 wide, the column at x = 144 keeps 6 pixels.
          uint32_t cols = std::min(tw, f.width - x);
          // The target offset is plane start, then row, then column. Source rows advance by the
          // full tile width even when fewer columns are copied.
          std::memcpy(img.data() + p * pixel * f.width * f.length + ((size_t)(y + r) * f.width + x) * pixel,
                      tile.data() + (size_t)r * tw * pixel, cols * pixel);
        }
      }
  return img;
}

}  // namespace

TEST(Fixtures, IndependentWriterFilesDecode) {
  const std::string dir = ZYN_TEST_DATA;
  auto fixtures = load_manifest(dir + "/fixtures.txt");
  ASSERT_GE(fixtures.size(), 8u);
  for (const Fixture &fx : fixtures) {
    SCOPED_TRACE(fx.name);
    Messages msgs;
    // The m flag asks for reading without memory mapping, while plain r leaves the default, and
    // both must decode to the same bytes.
    for (const char *mode : {"r", "rm"}) {
      TIFF *t = TIFFOpen((dir + "/" + fx.name + ".tif").c_str(), mode);
      ASSERT_NE(t, nullptr);
      // The be_ name prefix states the file's byte order; rfind at position 0 matches only a
      // prefix.
      EXPECT_EQ(TIFFIsBigEndian(t), fx.name.rfind("be_", 0) == 0 ? 1 : 0);
      std::vector<uint8_t> img = read_image(t, fx);
      // A missing .raw file reads as empty and so fails the comparison.
      std::vector<uint8_t> want = read_all(dir + "/" + fx.name + ".raw");
      EXPECT_EQ(img, want);
      TIFFClose(t);
    }
    for (auto &e : msgs.errors()) ADD_FAILURE() << e;
  }
}

// Our own files, written with every codec the independent reader knows
// (no LZW and no floating-point predictor in its basic form), in both byte
// orders and both layouts.
TEST(Fixtures, IndependentReaderAcceptsOurFiles) {
#if defined(_WIN32)
  GTEST_SKIP() << "no independent reader on this platform";
#else
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("tagrim_oracle_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" + std::to_string((uintptr_t)&dir));
  fs::create_directories(dir);
  std::ofstream manifest(dir / "fixtures.txt");
  // pred is 1 for none and 2 for horizontal differencing; fmt is 1 unsigned, 2 signed, 3 floating
  // point. Mode wb forces big-endian output, whereas w uses the host's order.
  struct W {
    const char *name, *mode;
    int comp, pred, bits, fmt, spp, planar;
    bool tiled;
  } cases[] = {
      {"le_u8_none", "w", COMPRESSION_NONE, 1, 8, 1, 1, 1, false},
      {"be_u16_rgb_none", "wb", COMPRESSION_NONE, 1, 16, 1, 3, 1, false},
      {"le_u8_packbits", "w", COMPRESSION_PACKBITS, 1, 8, 1, 1, 1, false},
      {"be_u8_packbits_tiled", "wb", COMPRESSION_PACKBITS, 1, 8, 1, 1, 1, true},
      {"le_u16_deflate_pred", "w", COMPRESSION_DEFLATE, 2, 16, 1, 3, 1, false},
      {"be_u16_deflate_pred", "wb", COMPRESSION_ADOBE_DEFLATE, 2, 16, 1, 1, 1, false},
      {"be_i32_deflate_pred_tiled", "wb", COMPRESSION_DEFLATE, 2, 32, 2, 1, 1, true},
      {"le_f32_deflate_planar", "w", COMPRESSION_DEFLATE, 1, 32, 3, 3, 2, false},
      {"be_f64_none_tiled", "wb", COMPRESSION_NONE, 1, 64, 3, 1, 1, true},
      {"le_u8_lzw", "w", COMPRESSION_LZW, 1, 8, 1, 1, 1, false},
      {"le_u8_rgb_lzw", "w", COMPRESSION_LZW, 1, 8, 1, 3, 1, false},
  };
  // Neither side divides evenly, so partial blocks occur: 150 leaves 6 columns after nine 16-wide
  // tiles, 149 leaves 21 rows after four 32-high tiles and 5 after eighteen 8-row strips.
  const uint32_t w = 150, l = 149;
  for (const W &c : cases) {
    SCOPED_TRACE(c.name);
    int bytes = c.bits / 8;
    size_t n = (size_t)w * l * c.spp * bytes;
    std::vector<uint8_t> img(n);
    std::mt19937 rng(5);
    // A steady ramp with noise added to about one byte in nine; the fixed seed repeats the same
    // data every run.
    for (size_t i = 0; i < n; ++i) img[i] = (uint8_t)(i * 7 / 5 + (rng() % 9 == 0 ? rng() : 0));
    // Float cases replace the pattern with exact finite steps, because arbitrary bytes could form
    // NaNs, which never compare equal by value.
    if (c.fmt == 3) {
      for (size_t i = 0; i < n / bytes; ++i) {
        if (bytes == 4) {
          float v = (float)i * 0.125f - 40.f;
          std::memcpy(&img[i * 4], &v, 4);
        } else {
          double v = (double)i * 0.0625 - 11.0;
          std::memcpy(&img[i * 8], &v, 8);
        }
      }
    }
    TIFF *t = TIFFOpen((dir / (std::string(c.name) + ".tif")).string().c_str(), c.mode);
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, l);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bits);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, c.fmt);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, c.spp);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, c.planar);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, c.comp);
    // Predictor is a tag of the codec, so it must follow the compression setting.
    if (c.pred != 1) TIFFSetField(t, TIFFTAG_PREDICTOR, c.pred);
    size_t pixel = (size_t)bytes * (c.planar == 1 ? c.spp : 1);
    size_t planes = c.planar == 1 ? 1 : (size_t)c.spp;
    // The expected bytes follow the file's own sample order: planes one after
    // the other for separate planes.
    std::vector<uint8_t> planar_img(n);
    // Sample p of pixel i moves from slot i * spp + p to p * w * l + i; with three samples, p = 1
    // and i = 2 goes from 7 to 22352.
    if (c.planar == 2) {
      for (size_t p = 0; p < planes; ++p)
        for (size_t i = 0; i < (size_t)w * l; ++i)
          std::memcpy(&planar_img[(p * w * l + i) * bytes], &img[(i * c.spp + p) * bytes], bytes);
    } else {
      planar_img = img;
    }
    if (c.tiled) {
      TIFFSetField(t, TIFFTAG_TILEWIDTH, 16u);
      TIFFSetField(t, TIFFTAG_TILELENGTH, 32u);
      std::vector<uint8_t> tile((size_t)TIFFTileSize(t));
      for (size_t p = 0; p < planes; ++p)
        for (uint32_t y = 0; y < l; y += 32)
          for (uint32_t x = 0; x < w; x += 16) {
            // Clearing keeps the previous tile's pixels out of the padding of edge tiles.
            std::fill(tile.begin(), tile.end(), 0);
            for (uint32_t r = 0; r < 32 && y + r < l; ++r)
              std::memcpy(tile.data() + (size_t)r * 16 * pixel,
                          planar_img.data() + p * pixel * w * l + ((size_t)(y + r) * w + x) * pixel,
                          std::min<uint32_t>(16, w - x) * pixel);
            ASSERT_GT(TIFFWriteTile(t, tile.data(), x, y, 0, (tsample_t)p), 0);
          }
    } else {
      // Big LZW strips run through every code width and table reset.
      const uint32_t rps = c.comp == COMPRESSION_LZW ? 100 : 8;
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rps);
      size_t row = pixel * w;
      for (size_t p = 0; p < planes; ++p)
        for (uint32_t y = 0; y < l; y += rps) {
          uint32_t rows = std::min<uint32_t>(rps, l - y);
          // The strip is a copy, so a writer that swaps bytes in place cannot alter planar_img,
          // which is saved later as the expected data.
          std::vector<uint8_t> strip(planar_img.begin() + p * row * l + y * row,
                                     planar_img.begin() + p * row * l + (y + rows) * row);
          // With 19 strips per plane, row 8 of plane 1 is strip 20.
          ASSERT_GT(TIFFWriteEncodedStrip(t, TIFFComputeStrip(t, y, (tsample_t)p), strip.data(),
                                          (tsize_t)strip.size()), 0);
        }
    }
    // Closing writes out the directory, so the file is complete before the script runs.
    TIFFClose(t);
    // tifffile returns separate planes as (samples, length, width).
    std::ofstream(dir / (std::string(c.name) + ".raw"), std::ios::binary)
        .write((const char *)planar_img.data(), (std::streamsize)n);
    manifest << c.name << "\n";
  }
  // Flushes the list of names, which the script would otherwise find incomplete.
  manifest.close();
  std::string cmd = "/usr/bin/python3 " + std::string(ZYN_TEST_DATA) + "/verify_with_tifffile.py " + dir.string();
  int rc = std::system(cmd.c_str());
  // Must precede the skips, which return from the test.
  fs::remove_all(dir);
  // rc is a wait status, so the exit code has to be unpacked; 77 means the module is missing.
  if (rc != 0 && WIFEXITED(rc) && WEXITSTATUS(rc) == 77) GTEST_SKIP() << "python3-tifffile not installed";
  // The shell exits with 127 when it cannot find the command, and -1 means no child was started.
  if (rc == -1 || (WIFEXITED(rc) && WEXITSTATUS(rc) == 127)) GTEST_SKIP() << "python3 not available";
  EXPECT_EQ(rc, 0) << "the independent reader disagrees";
#endif
}
