// PixarLog and LogLuv files written by tagrim, checked by an independent
// reader: tifffile parses them and a script decodes their strips and tiles
// by the formats' layouts (tifffile has no decoder of its own for them).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tagrim/tests/memfile.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

using namespace tagrim_test;

namespace {

// Checks what two codecs store by having a Python script read the files back. For every entry of a
// table, the image is written into memory, reopened, and decoded in a form that yields stored
// codes instead of linear values. The file and those codes then go to a temporary directory as a
// .tif and .raw pair, whose name is added to a manifest. The script runs once over the directory,
// so its exit status speaks for the whole table. Where Python or tifffile is absent the test is
// skipped, and on Windows nothing is generated.
struct Kind {
  const char *name;
  uint16_t comp, photometric, spp;
  int write_fmt;
  bool tiled, big;
};

// Writes a smooth image in `write_fmt` and returns the codes tagrim decodes.
[[maybe_unused]] bool make(const Kind &k, MemFile &f, std::vector<uint8_t> &codes) {
  // Neither side is a multiple of the chunk size, so edges are covered: 21 rows make strips of 8,
  // 8 and 5, and 16x16 tiles form a 3 by 2 grid with partly filled borders.
  const uint32_t w = 37, h = 21;
  const bool pl = k.comp == COMPRESSION_PIXARLOG;
  TIFF *t = f.open(k.big ? "wb" : "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, k.spp);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, k.photometric);
  TIFFSetField(t, TIFFTAG_COMPRESSION, k.comp);
  TIFFSetField(t, pl ? TIFFTAG_PIXARLOGDATAFMT : TIFFTAG_VESKALOGDATAFMT, k.write_fmt);
  if (k.tiled) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
  }
  // The sizes are asked for only after the data format is set, because that tag changes the bits
  // per sample and with it the bytes in a strip or tile.
  const tsize_t cs = k.tiled ? TIFFTileSize(t) : TIFFStripSize(t);
  const uint32_t n = k.tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
  std::vector<uint8_t> buf((size_t)cs);
  bool ok = true;
  for (uint32_t c = 0; c < n && ok; ++c) {
    for (size_t i = 0; i < buf.size(); i += 4) {
      float v = 0.05f + 0.9f * (float)((i / 4 + c * 7) % 97) / 97.0f;
      // Spreads the values over about six octaves, from 1.01 up to 64.01 when the exponent reaches
      // 36/6.
      if (k.write_fmt == 0 && !pl) v = 0.01f + std::exp2((float)((i / 4) % 37) / 6.0f);
      // The min keeps the last copy inside a buffer whose size is no multiple of four. Integer
      // PixarLog forms overwrite this float fill below.
      std::memcpy(&buf[i], &v, std::min<size_t>(4, buf.size() - i));
    }
    if (pl && k.write_fmt == PIXARLOGDATAFMT_8BIT)
      for (size_t i = 0; i < buf.size(); ++i) buf[i] = (uint8_t)(i * 3 + c);
    if (pl && k.write_fmt == PIXARLOGDATAFMT_16BIT)
      for (size_t i = 0; i + 1 < buf.size(); i += 2) {
        uint16_t v = (uint16_t)(i * 97 + c * 1000);
        std::memcpy(&buf[i], &v, 2);
      }
    ok = (k.tiled ? TIFFWriteEncodedTile(t, c, buf.data(), cs) : TIFFWriteEncodedStrip(t, c, buf.data(), cs)) == cs;
  }
  // The call stands before ok so that the directory is written even after a failed chunk.
  ok = TIFFWriteDirectory(t) && ok;
  TIFFClose(t);
  if (!ok) return false;
  t = f.open("r");
  // Picks the form that returns codes without converting them to linear light. It must be set
  // before the chunk buffer is sized.
  const int code_fmt = pl ? PIXARLOGDATAFMT_11BITLOG
                          : k.photometric == PHOTOMETRIC_LOGL ? VESKALOGDATAFMT_16BIT : VESKALOGDATAFMT_RAW;
  TIFFSetField(t, pl ? TIFFTAG_PIXARLOGDATAFMT : TIFFTAG_VESKALOGDATAFMT, code_fmt);
  std::vector<uint8_t> chunk((size_t)(k.tiled ? TIFFTileSize(t) : TIFFStripSize(t)));
  for (uint32_t c = 0; c < n && ok; ++c) {
    tsize_t got = k.tiled ? TIFFReadEncodedTile(t, c, chunk.data(), -1) : TIFFReadEncodedStrip(t, c, chunk.data(), -1);
    ok = got > 0;
    if (ok) codes.insert(codes.end(), chunk.begin(), chunk.begin() + got);
  }
  TIFFClose(t);
  return ok;
}

}  // namespace

TEST(PixarLogLogLuvOracle, TifffileAndTheLayoutsAgree) {
#if defined(_WIN32)
  GTEST_SKIP() << "the independent reader runs on Linux";
#else
  namespace fs = std::filesystem;
  const Kind kinds[] = {
      {"pixarlog_rgb", COMPRESSION_PIXARLOG, PHOTOMETRIC_RGB, 3, PIXARLOGDATAFMT_8BIT, false, false},
      {"pixarlog_grey16_be", COMPRESSION_PIXARLOG, PHOTOMETRIC_MINISBLACK, 1, PIXARLOGDATAFMT_16BIT, false, true},
      {"pixarlog_grey_alpha", COMPRESSION_PIXARLOG, PHOTOMETRIC_MINISBLACK, 2, PIXARLOGDATAFMT_8BIT, false, false},
      {"pixarlog_rgba_tiles", COMPRESSION_PIXARLOG, PHOTOMETRIC_RGB, 4, PIXARLOGDATAFMT_FLOAT, true, false},
      {"logl", COMPRESSION_VESKALOG, PHOTOMETRIC_LOGL, 1, VESKALOGDATAFMT_FLOAT, false, false},
      {"logluv32_be", COMPRESSION_VESKALOG, PHOTOMETRIC_LOGLUV, 3, VESKALOGDATAFMT_FLOAT, false, true},
      {"logluv24", COMPRESSION_VESKALOG24, PHOTOMETRIC_LOGLUV, 3, VESKALOGDATAFMT_FLOAT, false, false},
      {"logluv32_tiles", COMPRESSION_VESKALOG, PHOTOMETRIC_LOGLUV, 3, VESKALOGDATAFMT_FLOAT, true, false},
  };
  fs::path dir = fs::temp_directory_path() /
                 ("tagrim_logcodecs_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                  std::to_string((uintptr_t)&dir));
  fs::create_directories(dir);
  std::ofstream manifest(dir / "manifest.txt");
  for (const Kind &k : kinds) {
    SCOPED_TRACE(k.name);
    MemFile f;
    std::vector<uint8_t> codes;
    ASSERT_TRUE(make(k, f, codes));
    std::ofstream(dir / (std::string(k.name) + ".tif"), std::ios::binary)
        .write((const char *)f.data.data(), (std::streamsize)f.data.size());
    std::ofstream(dir / (std::string(k.name) + ".raw"), std::ios::binary)
        .write((const char *)codes.data(), (std::streamsize)codes.size());
    manifest << k.name << "\n";
  }
  // The script reads the manifest while this stream is still in scope, so it has to be flushed and
  // closed first.
  manifest.close();
  std::string cmd =
      "/usr/bin/python3 " + std::string(ZYN_TEST_DATA) + "/pixarlog_logluv_tifffile.py " + dir.string();
  int rc = std::system(cmd.c_str());
  // Removed before the status is examined, since GTEST_SKIP returns from the test.
  fs::remove_all(dir);
  if (rc != 0 && WIFEXITED(rc) && WEXITSTATUS(rc) == 77) GTEST_SKIP() << "python3-tifffile not installed";
  // A shell reports 127 for a command it cannot find; -1 means system() could not start a child.
  if (rc == -1 || (WIFEXITED(rc) && WEXITSTATUS(rc) == 127)) GTEST_SKIP() << "python3 not available";
  EXPECT_EQ(rc, 0) << "the independent reader disagrees";
#endif
}
