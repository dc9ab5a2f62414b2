/*
 * Writes a small 8-bit image by scanlines into a memory file, reopens the same file and checks the
 * width and each pixel, with any logged error failing the test.
 */
#include <gtest/gtest.h>

#include "tagrim/tests/memfile.h"

using namespace tagrim_test;

TEST(Smoke, WriteReadNone) {
  Messages msgs;
  MemFile f;
  TIFF *t = f.open("w");
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 10u));
  ASSERT_TRUE(TIFFSetField(t, TIFFTAG_IMAGELENGTH, 4u));
  ASSERT_TRUE(TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8));
  ASSERT_TRUE(TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2u));
  ASSERT_TRUE(TIFFSetField(t, TIFFTAG_PHOTOMETRIC, 1));
  uint8_t row[10];
  for (uint32_t r = 0; r < 4; ++r) {
    for (int i = 0; i < 10; ++i) row[i] = (uint8_t)(r * 10 + i);
    ASSERT_EQ(TIFFWriteScanline(t, row, r, 0), 1);
  }
  // The directory isn't written explicitly, so closing has to do it for the reopen to find the
  // image.
  TIFFClose(t);
  for (auto &e : msgs.errors()) ADD_FAILURE() << e;
  t = f.open("r");
  ASSERT_NE(t, nullptr);
  uint32_t w = 0;
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w));
  EXPECT_EQ(w, 10u);
  for (uint32_t r = 0; r < 4; ++r) {
    ASSERT_EQ(TIFFReadScanline(t, row, r, 0), 1);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(row[i], r * 10 + i);
  }
  TIFFClose(t);
  for (auto &e : msgs.errors()) ADD_FAILURE() << e;
}
