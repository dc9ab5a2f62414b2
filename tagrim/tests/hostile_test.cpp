// Hostile files: clear errors, no reads outside buffers, no allocations
// beyond what the file can hold, no endless walks.
#include <gtest/gtest.h>

#include "tagrim/tests/builder.h"
#include "tagrim/tests/memfile.h"

using namespace tagrim_test;

namespace {

TIFF *open_bytes(MemFile &f, const std::vector<uint8_t> &bytes, bool map = false) {
  f.data = bytes;
  f.allow_map = map;
  return f.open(map ? "rM" : "r");
}

}  // namespace

TEST(Hostile, StripCountsAndByteCountsBeyondTheFile) {
  for (bool map : {false, true}) {
    SCOPED_TRACE(map ? "mapped" : "read");
    {
      // A billion one-row strips in a file of a few hundred bytes.
      Messages msgs;
      Builder b;
      b.set_first(b.add_dir(grey_dir(1, 1000000000u, 8, 1, {long_entry(278, 1)})));
      MemFile f;
      EXPECT_EQ(open_bytes(f, b.out, map), nullptr);
      EXPECT_TRUE(Messages::any_error_contains("cannot handle 1000000000 strips"));
    }
    {
      // A strip whose byte count runs far past the end: refused before any
      // buffer of that size is made.
      Messages msgs;
      Builder b;
      uint32_t d = b.add_data(std::vector<uint8_t>(16, 1));
      b.set_first(b.add_dir(grey_dir(4, 4, d, 0x7FFFFFF0u, {short_entry(259, COMPRESSION_LZW)})));
      MemFile f;
      TIFF *t = open_bytes(f, b.out, map);
      ASSERT_NE(t, nullptr);
      std::vector<uint8_t> out(16);
      EXPECT_EQ(TIFFReadEncodedStrip(t, 0, out.data(), -1), -1);
      EXPECT_TRUE(Messages::any_error_contains("Read error on strip 0"));
      TIFFClose(t);
    }
    {
      // Value arrays whose count cannot fit in the file.
      Messages msgs;
      Builder b;
      uint32_t d = b.add_data(std::vector<uint8_t>(4, 1));
      b.set_first(b.add_dir(grey_dir(2, 2, d, 4, {raw_entry(291, TIFF_SHORT, 0x40000000u, 16),
                                                   raw_entry(305, TIFF_ASCII, 0x7FFFFFFFu, 16)})));
      MemFile f;
      TIFF *t = open_bytes(f, b.out, map);
      ASSERT_NE(t, nullptr);  // the bad tags are lost, the directory is not
      EXPECT_TRUE(Messages::any_error_contains("Error fetching data for field \"Software\""));
      char *s = nullptr;
      EXPECT_FALSE(TIFFGetField(t, TIFFTAG_SOFTWARE, &s));
      TIFFClose(t);
    }
    {
      // Directory offset past the end, and a directory count past the end.
      Messages msgs;
      std::vector<uint8_t> bytes = {'I', 'I', 42, 0, 0xF0, 0xFF, 0, 0};
      MemFile f;
      EXPECT_EQ(open_bytes(f, bytes, map), nullptr);
      bytes = {'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF, 1, 2, 3};
      EXPECT_EQ(open_bytes(f, bytes, map), nullptr);
      EXPECT_TRUE(Messages::any_error_contains("Can not read TIFF directory"));
    }
  }
}

TEST(Hostile, TilesWithZeroByteCountsAndHugeGeometry) {
  Messages msgs;
  Builder b;
  uint32_t d = b.add_data(std::vector<uint8_t>(256, 1));
  auto e = grey_dir(32, 16, d, 256);
  e.erase(std::remove_if(e.begin(), e.end(), [](const Entry &x) { return x.tag == 273 || x.tag == 279 || x.tag == 278; }),
          e.end());
  e.push_back(long_entry(322, 16));
  e.push_back(long_entry(323, 16));
  e.push_back(longs_entry(324, {d, d}));
  e.push_back(longs_entry(325, {0, 256}));
  std::sort(e.begin(), e.end(), [](const Entry &a, const Entry &c) { return a.tag < c.tag; });
  b.set_first(b.add_dir(e));
  MemFile f;
  TIFF *t = open_bytes(f, b.out);
  ASSERT_NE(t, nullptr);
  std::vector<uint8_t> out(256);
  EXPECT_EQ(TIFFReadRawTile(t, 0, out.data(), -1), -1);
  EXPECT_TRUE(Messages::any_error_contains("Invalid tile byte count, tile 0"));
  EXPECT_EQ(TIFFReadEncodedTile(t, 0, out.data(), -1), -1);
  EXPECT_EQ(TIFFReadEncodedTile(t, 1, out.data(), -1), 256);
  EXPECT_EQ(TIFFReadEncodedTile(t, 2, out.data(), -1), -1);
  EXPECT_EQ(TIFFReadScanline(t, out.data(), 0, 0), -1);
  EXPECT_TRUE(Messages::any_error_contains("Can not read scanlines from a tiled image"));
  TIFFClose(t);
  // Tile geometry whose size overflows.
  Builder b2;
  b2.set_first(b2.add_dir({long_entry(256, 0xFFFFFFF0u), long_entry(257, 2), short_entry(258, 32),
                           short_entry(277, 4), long_entry(322, 0xFFFFFFF0u), long_entry(323, 0xFFFFFFF0u),
                           long_entry(324, 8), long_entry(325, 4)}));
  EXPECT_EQ(open_bytes(f, b2.out), nullptr);
  EXPECT_TRUE(Messages::any_error_contains("Integer overflow"));
}

TEST(Hostile, ManyUnknownTagsInOneDirectory) {
  std::vector<Entry> e = grey_dir(2, 2, 8, 4);
  for (uint32_t tag = 60000; tag < 65535; ++tag) e.push_back(short_entry((uint16_t)tag, (uint16_t)tag));
  for (uint32_t tag = 1; tag < 250; ++tag) e.push_back(short_entry((uint16_t)tag, 1));
  std::sort(e.begin(), e.end(), [](const Entry &a, const Entry &c) { return a.tag < c.tag; });
  Builder b;
  uint32_t d = b.add_data(std::vector<uint8_t>(4, 1));
  e[std::find_if(e.begin(), e.end(), [](const Entry &x) { return x.tag == 273; }) - e.begin()] = long_entry(273, d);
  b.set_first(b.add_dir(e));
  Messages msgs;
  MemFile f;
  TIFF *t = open_bytes(f, b.out);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(TIFFGetTagListCount(t), 65535 - 60000 + 249);
  uint32_t n = 0;
  uint16_t *v = nullptr;
  ASSERT_TRUE(TIFFGetField(t, 61234u, &n, &v));
  EXPECT_EQ(v[0], 61234);
  // Printing and writing the values back keep them.
  FILE *sink = std::tmpfile();
  ASSERT_NE(sink, nullptr);
  TIFFPrintDirectory(t, sink, 0);
  EXPECT_GT(std::ftell(sink), 100000);
  std::fclose(sink);
  TIFFClose(t);
}

TEST(Hostile, TablesSizedFromTheFinalBitsPerSample) {
  // ColorMap read while BitsPerSample is 1, then BitsPerSample 8 later in
  // the (unsorted) directory: the short table is refused instead of being
  // read as 256 entries.
  Builder b;
  uint32_t d = b.add_data(std::vector<uint8_t>(4, 1));
  auto e = grey_dir(2, 2, d, 4, {short_entry(262, 3), shorts_entry(320, {1, 2, 3, 4, 5, 6})});
  auto bps = std::find_if(e.begin(), e.end(), [](const Entry &x) { return x.tag == 258; });
  Entry bpse = *bps;
  e.erase(bps);
  e.push_back(bpse);  // BitsPerSample last
  b.set_first(b.add_dir(e));
  Messages msgs;
  MemFile f;
  EXPECT_EQ(open_bytes(f, b.out), nullptr);
  EXPECT_TRUE(Messages::any_error_contains("missing required \"Colormap\" field"));
  // Set by an application: the tables keep their own length even when
  // BitsPerSample changes afterwards.
  MemFile w;
  TIFF *t = w.open("w");
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 2);
  uint16_t r[4] = {1, 2, 3, 4}, g[4] = {5, 6, 7, 8}, bl[4] = {9, 10, 11, 12};
  ASSERT_TRUE(TIFFSetField(t, TIFFTAG_COLORMAP, r, g, bl));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 2u);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1u);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
  FILE *sink = std::tmpfile();
  TIFFPrintDirectory(t, sink, TIFFPRINT_COLORMAP);
  std::fclose(sink);
  uint8_t px[2] = {0, 1};
  ASSERT_EQ(TIFFWriteEncodedStrip(t, 0, px, 2), 2);
  ASSERT_TRUE(TIFFWriteDirectory(t));
  TIFFClose(t);
  // Sixteen-bit tables are the largest kept.
  t = w.open("w");
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 32);
  EXPECT_FALSE(TIFFSetField(t, TIFFTAG_COLORMAP, r, g, bl));
  uint16_t *tf[3];
  EXPECT_FALSE(TIFFGetFieldDefaulted(t, TIFFTAG_TRANSFERFUNCTION, &tf[0], &tf[1], &tf[2]));
  TIFFClose(t);
}

TEST(Hostile, TruncatedFilesAtEveryLength) {
  // Every prefix of a valid multi-codec file either opens or fails cleanly.
  MemFile f;
  TIFF *t = f.open("w");
  for (int comp : {COMPRESSION_LZW, COMPRESSION_DEFLATE, COMPRESSION_PACKBITS}) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 20u);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 6u);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 3u);
    TIFFSetField(t, TIFFTAG_COMPRESSION, comp);
    TIFFSetField(t, TIFFTAG_SOFTWARE, "truncation test");
    std::vector<uint8_t> px(60);
    for (int i = 0; i < 60; ++i) px[i] = (uint8_t)(i * 5);
    TIFFWriteEncodedStrip(t, 0, px.data(), 60);
    TIFFWriteEncodedStrip(t, 1, px.data(), 60);
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
  std::vector<uint8_t> full = f.data;
  Messages msgs;
  for (size_t n = 0; n <= full.size(); ++n) {
    for (bool map : {false, true}) {
      MemFile g;
      TIFF *r = open_bytes(g, std::vector<uint8_t>(full.begin(), full.begin() + n), map);
      if (!r) continue;
      std::vector<uint8_t> out(60);
      do {
        for (uint32_t s = 0; s < TIFFNumberOfStrips(r); ++s) TIFFReadEncodedStrip(r, s, out.data(), -1);
      } while (TIFFReadDirectory(r));
      TIFFClose(r);
    }
  }
}
