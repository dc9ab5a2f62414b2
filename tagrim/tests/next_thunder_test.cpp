// The NeXT and ThunderScan decoders on hand-coded strips: each code of both
// formats, rows the data does not complete, data that overruns a row, and
// the refusal to write either scheme.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tagrim/tests/builder.h"
#include "tagrim/tests/memfile.h"

using namespace tagrim_test;

namespace {

// A one-strip greyscale file of `bits`-bit pixels coded with `scheme`.
MemFile coded_file(uint16_t scheme, uint16_t bits, uint32_t w, uint32_t l, const std::vector<uint8_t> &strip,
                   std::vector<Entry> extra = {}) {
  Builder b;
  std::vector<uint8_t> data = strip.empty() ? std::vector<uint8_t>{0} : strip;
  uint32_t at = b.add_data(data);
  extra.push_back(short_entry(258, bits));
  extra.push_back(short_entry(259, scheme));
  b.set_first(b.add_dir(grey_dir(w, l, at, (uint32_t)strip.size(), extra)));
  MemFile f;
  f.data = b.out;
  return f;
}

struct Decoded {
  tsize_t result;
  std::vector<uint8_t> bytes;
};

Decoded decode_strip(MemFile &f) {
  TIFF *t = f.open("r");
  EXPECT_NE(t, nullptr);
  if (!t) return {-2, {}};
  tsize_t size = TIFFStripSize(t);
  std::vector<uint8_t> buf((size_t)size + 8, 0xA5);  // guard bytes after the strip
  tsize_t r = TIFFReadEncodedStrip(t, 0, buf.data(), size);
  for (size_t i = (size_t)size; i < buf.size(); ++i) EXPECT_EQ(buf[i], 0xA5) << "write past the strip";
  buf.resize((size_t)size);
  TIFFClose(t);
  return {r, buf};
}

struct Case {
  const char *what;
  uint32_t width, length;
  std::vector<uint8_t> coded;
  std::vector<uint8_t> rows;  // expected strip, empty when decoding must fail
  const char *error = nullptr;
};

void run(uint16_t scheme, uint16_t bits, const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Messages msgs;
    MemFile f = coded_file(scheme, bits, c.width, c.length, c.coded);
    Decoded d = decode_strip(f);
    if (c.error) {
      EXPECT_EQ(d.result, -1);
      EXPECT_TRUE(Messages::any_error_contains(c.error)) << (msgs.errors().empty() ? "" : msgs.errors()[0]);
    } else {
      EXPECT_EQ(d.result, (tsize_t)c.rows.size());
      EXPECT_EQ(d.bytes, c.rows);
    }
  }
}

TEST(NeXT, RowCodes) {
  // 2 bits a pixel: grey g over a byte is g * 0x55.
  run(COMPRESSION_NEXT, 2,
      {
          {"literal row", 8, 1, {0x00, 0x1B, 0xE4}, {0x1B, 0xE4}},
          {"run of 8 whites", 8, 1, {0xC8}, {0xFF, 0xFF}},
          {"runs of several greys", 8, 1, {0x43, 0x82, 0x03}, {0x56, 0x80}},
          // Run bytes 0x43: grey 1 x3, 0x82: grey 2 x2, 0x03: grey 0 x3.
          {"run cut at the row end", 6, 1, {0xBF}, {0xAA, 0xA0}},
          // A 6-pixel row: the run of 63 stops after 6 pixels; the rest of the last byte stays as set.
          {"literal span", 16, 1, {0x40, 0x00, 0x02, 0x00, 0x02, 0x12, 0x34}, {0xFF, 0xFF, 0x12, 0x34}},
          {"rows of each kind", 8, 3, {0x00, 0x11, 0x22, 0xC4, 0x04, 0x40, 0x00, 0x01, 0x00, 0x01, 0x77},
           {0x11, 0x22, 0xFF, 0x00, 0xFF, 0x77}},
          {"literal row cut short", 8, 1, {0x00, 0x1B}, {}, "NeXTDecode: Not enough data for scanline"},
          {"span past the row", 8, 1, {0x40, 0x00, 0x01, 0x00, 0x02, 0x12, 0x34}, {},
           "NeXTDecode: Not enough data for scanline"},
          {"span longer than the data", 16, 1, {0x40, 0x00, 0x00, 0x00, 0x03, 0x12}, {},
           "NeXTDecode: Not enough data for scanline"},
          {"runs ending early", 8, 1, {0xC2, 0x42}, {}, "NeXTDecode: Not enough data for scanline"},
          {"no data for the second row", 8, 2, {0xC8}, {}, "NeXTDecode: Not enough data for scanline"},
      });
}

TEST(ThunderScan, RowCodes) {
  // 4 bits a pixel, first pixel in the high nibble.
  run(COMPRESSION_THUNDERSCAN, 4,
      {
          {"raw then two-bit deltas", 3, 1, {0xC5, 0x56}, {0x56, 0x70}},
          // 0x56: fields 01 (+1), 01 (+1), 10 (none).
          {"three-bit deltas", 4, 1, {0xC8, 0xBB, 0x8C}, {0x87, 0xAB}},
          // 0xBB: fields 111 (-1), 011 (+3); 0x8C: 001 (+1), 100 (none): 8, 7, 10, 11.
          {"run from an even position", 4, 1, {0xC9, 0xC9, 0x02}, {0x99, 0x99}},
          {"run from an odd position", 5, 1, {0xC3, 0x04}, {0x33, 0x33, 0x30}},
          {"deltas wrap modulo 16", 3, 1, {0xCF, 0x52}, {0xF0, 0x00}},
          // 0x52: fields 01 (+1, wraps to 0), 00 (+0), 10 (none).
          {"each row starts from 0", 2, 2, {0x46, 0x46}, {0x01, 0x01}},
          // 0x46: fields 00 (+0), 01 (+1), 10 (none): 0, 1 in each row.
          {"run longer than the row", 4, 1, {0x06}, {}, "Too much"},
          {"deltas past the row", 2, 1, {0xC1, 0x55}, {}, "Too much"},
          {"row cut short", 4, 1, {0xC1, 0xC2}, {}, "Not enough"},
      });
}

TEST(NeXTThunderScan, WritingIsRefused) {
  for (int scheme : {COMPRESSION_NEXT, COMPRESSION_THUNDERSCAN}) {
    SCOPED_TRACE(scheme);
    EXPECT_TRUE(TIFFIsCODECConfigured((uint16_t)scheme));
    Messages msgs;
    MemFile f;
    TIFF *t = f.open("w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 8);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, scheme == COMPRESSION_NEXT ? 2 : 4);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    ASSERT_TRUE(TIFFSetField(t, TIFFTAG_COMPRESSION, scheme));
    uint8_t row[4] = {};
    EXPECT_EQ(TIFFWriteEncodedStrip(t, 0, row, scheme == COMPRESSION_NEXT ? 2 : 4), -1);
    EXPECT_TRUE(Messages::any_error_contains("is not implemented"));
    TIFFClose(t);
  }
}

TEST(NeXTThunderScan, OtherSampleWidthsAreRefused) {
  struct Case {
    uint16_t scheme, bits;
    const char *error;
  };
  const Case cases[] = {{COMPRESSION_NEXT, 8, "NeXTDecode"}, {COMPRESSION_THUNDERSCAN, 8, "ThunderDecode"},
                        {COMPRESSION_NEXT, 4, "NeXTDecode"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.error + std::to_string(c.bits));
    Messages msgs;
    MemFile f = coded_file(c.scheme, c.bits, 8, 2, std::vector<uint8_t>(16, 0x00));
    EXPECT_EQ(decode_strip(f).result, -1);
    EXPECT_TRUE(Messages::any_error_contains(c.error));
  }
}

// Both decoders on a short read buffer: only the bytes asked for are written.
TEST(NeXTThunderScan, ShortBufferIsNotOverrun) {
  struct Case {
    uint16_t scheme, bits;
    std::vector<uint8_t> coded;
  };
  const Case cases[] = {{COMPRESSION_NEXT, 2, {0x00, 1, 2, 3, 4, 5, 6, 7, 8}},
                        {COMPRESSION_THUNDERSCAN, 4, {0x10, 0x00}}};
  for (const Case &c : cases) {
    Messages msgs;
    MemFile f = coded_file(c.scheme, c.bits, 32, 1, c.coded);
    TIFF *t = f.open("r");
    ASSERT_NE(t, nullptr);
    std::vector<uint8_t> buf(8, 0xA5);
    TIFFReadEncodedStrip(t, 0, buf.data(), 3);
    for (size_t i = 3; i < buf.size(); ++i) EXPECT_EQ(buf[i], 0xA5) << c.scheme;
    TIFFClose(t);
  }
}

}  // namespace
