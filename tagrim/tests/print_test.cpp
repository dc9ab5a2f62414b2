// Directory printing: the exact lines.
#include <gtest/gtest.h>

#include <string>

#include "tagrim/tests/memfile.h"

using namespace tagrim_test;

namespace {

// Sets tags on an in-memory TIFF and compares the text that TIFFPrintDirectory produces with exact
// expected lines. The helper lets the library print to a temporary stdio file, then rewinds and
// reads the bytes back into a string. The first test writes the directory and reopens it, so the
// printed values have been through the file. The second prints a handle still open for writing,
// once without and once with the table flags.
std::string print(TIFF *t, long flags) {
  FILE *fp = std::tmpfile();
  TIFFPrintDirectory(t, fp, flags);
  std::string s;
  std::rewind(fp);
  // An int rather than a char, so that a byte of 255 stays distinct from EOF and does not end the
  // loop.
  int c;
  while ((c = std::fgetc(fp)) != EOF) s.push_back((char)c);
  std::fclose(fp);
  return s;
}

}  // namespace

TEST(Print, LinesOfAWrittenAndReadDirectory) {
  MemFile f;
  TIFF *t = f.open("w");
  TIFFSetField(t, TIFFTAG_SUBFILETYPE, 3u);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4u);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 2u);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, 7);
  uint16_t kinds[3] = {1, 2, 0};
  TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 3, kinds);
  TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, 150.0);
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE);
  TIFFSetField(t, TIFFTAG_PREDICTOR, 2);
  // Four names, each ended by a NUL. The count of 12 is the 11 bytes spelled out plus the
  // literal's own terminator; the tab and the byte 1 must come out as visible escapes.
  TIFFSetField(t, TIFFTAG_INKNAMES, 12, "c\ty\001\0m\0k\0x\0");
  TIFFSetField(t, TIFFTAG_SOFTWARE, "tagrim");
  TIFFSetField(t, TIFFTAG_DOTRANGE, 0, 255);
  TIFFSetField(t, TIFFTAG_STONITS, 0.5);
  float wp[2] = {0.25f, 0.5f};
  TIFFSetField(t, TIFFTAG_WHITEPOINT, wp);
  // One strip of 4 pixels x 2 rows x 4 samples = 32 bytes.
  std::vector<uint8_t> px(32, 1);
  ASSERT_EQ(TIFFWriteEncodedStrip(t, 0, px.data(), 32), 32);
  ASSERT_TRUE(TIFFWriteDirectory(t));
  TIFFClose(t);
  t = f.open("r");
  ASSERT_NE(t, nullptr);
  std::string s = print(t, TIFFPRINT_STRIPS);
  const char *lines[] = {
      "TIFF Directory at offset 0x",
      "  Subfile Type: reduced-resolution image/multi-page document (3 = 0x3)\n",
      "  Image Width: 4 Image Length: 2\n",
      "  Resolution: 300, 150 pixels/cm\n",
      "  Bits/Sample: 8\n",
      "  Compression Scheme: Deflate\n",
      "  Photometric Interpretation: 7 (0x7)\n",
      "  Extra Samples: 3<assoc-alpha, unassoc-alpha, unspecified>\n",
      "  Ink Names: c\\ty\\001, m, k, x\n",
      "  Samples/Pixel: 4\n",
      "  Planar Configuration: single image plane\n",
      "  Software: tagrim\n",
      "  White Point: 0.25-0.5\n",
      "  Dot Range: 0-255\n",
      "  Sample to Nits conversion factor: 5.0000e-01\n",
      "  Predictor: horizontal differencing 2 (0x2)\n",
      "  1 Strips:\n",
      "      0: [",
  };
  // The search resumes at the start of the last match, which enforces the order. A missing line
  // leaves the position alone, so the later ones are still checked.
  size_t pos = 0;
  for (const char *l : lines) {
    size_t at = s.find(l, pos);
    EXPECT_NE(at, std::string::npos) << "missing or out of order: " << l << "\nin:\n" << s;
    if (at != std::string::npos) pos = at;
  }
  EXPECT_EQ(s.find("Rows/Strip"), std::string::npos);  // not set, not printed
  TIFFClose(t);
}

TEST(Print, NamedValuesAndTables) {
  MemFile f;
  TIFF *t = f.open("w");
  // Two bits give 1 << 2 = 4 entries, the length of the arrays below. This is set before the
  // tables because their entry count derives from it.
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 2);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 0xFFFFFFFFu);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, 9);
  TIFFSetField(t, TIFFTAG_ORIENTATION, 4);
  uint16_t r[4] = {0, 1, 2, 3}, g[4] = {4, 5, 6, 7}, b[4] = {8, 9, 10, 11};
  TIFFSetField(t, TIFFTAG_COLORMAP, r, g, b);
  TIFFSetField(t, TIFFTAG_TRANSFERFUNCTION, r);
  std::string s = print(t, 0);
  EXPECT_NE(s.find("  Rows/Strip: (infinite)\n"), std::string::npos) << s;
  EXPECT_NE(s.find("  Photometric Interpretation: 9 (0x9)\n"), std::string::npos) << s;
  EXPECT_NE(s.find("  Orientation: row 0 bottom, col 0 lhs\n"), std::string::npos) << s;
  EXPECT_NE(s.find("  Color Map: (present)\n"), std::string::npos) << s;
  EXPECT_NE(s.find("  Transfer Function: (present)\n"), std::string::npos) << s;
  // These flags replace the "(present)" note with the entries, one row per index: row 3 shows
  // r[3], g[3], b[3] = 3, 7, 11.
  s = print(t, TIFFPRINT_COLORMAP | TIFFPRINT_CURVES);
  EXPECT_NE(s.find("  Color Map: \n       0:     0     4     8\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\n       3:     3     7    11\n"), std::string::npos) << s;
  EXPECT_NE(s.find("  Transfer Function: \n     0:     0\n     1:     1\n"), std::string::npos) << s;
  TIFFClose(t);
}
