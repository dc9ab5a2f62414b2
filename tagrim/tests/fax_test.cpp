// The fax codecs: the code tables, code sequences checked by hand against
// the standard's tables, round trips of bilevel images through every scheme
// and option set, utif as an independent decoder, damaged strips, the fax
// tags and the fill kernel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <vector>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "tagrim/codecs/fax3.h"
#include "tagrim/tests/memfile.h"

using namespace tagrim_test;

namespace {

// ---- Helpers -----------------------------------------------------------------

// Bytes from a string of '0' and '1' (spaces ignored), padded with zeros.
std::vector<uint8_t> bits(const std::string &s) {
  // The digits go into each byte from the top bit down. "1000 11 01000" holds 11 bits and gives
  // 0x8D 0x00, the last five bits being padding.
  std::vector<uint8_t> out;
  int n = 0;
  for (char ch : s) {
    if (ch == ' ') continue;
    // n counts digits only, so a space in the text does not shift the byte boundaries. A new zero
    // byte is added when a digit needs it, so an empty string gives an empty vector.
    if (n % 8 == 0) out.push_back(0);
    if (ch == '1') out.back() |= (uint8_t)(0x80 >> (n % 8));
    ++n;
  }
  return out;
}

// A packed bilevel image with the leftmost pixel in the top bit of each byte. A 1 bit is black
// throughout these tests, whatever photometric value is written to the file. Neither accessor
// checks its coordinates, so callers keep x below w and y below h.
struct Image {
  uint32_t w, h;
  std::vector<uint8_t> data;  // rows of (w + 7) / 8 bytes, padding bits zero
  size_t rowbytes() const { return (w + 7) / 8; }
  // With w = 16, set(10, 1) reaches byte 1 * 2 + 1 = 3 with mask 0x20. Bits are only ever turned
  // on here, so an image has to start out white.
  void set(uint32_t x, uint32_t y) { data[y * rowbytes() + x / 8] |= (uint8_t)(0x80 >> (x % 8)); }
  bool get(uint32_t x, uint32_t y) const { return (data[y * rowbytes() + x / 8] >> (7 - x % 8)) & 1; }
};

// The order matters twice: pattern_name indexes its array with the value, and the round trip test
// casts w % 7 to a Pattern. A new pattern needs a name in the same position and a new modulus
// there.
enum Pattern { kWhite, kBlack, kChecker, kBlocks, kNoise, kText, kStripes };
const char *pattern_name(Pattern p) {
  static const char *names[] = {"white", "black", "checker", "blocks", "noise", "text", "stripes"};
  return names[p];
}

// The same arguments give the same image on every run, because the generator is seeded from the
// seed, width and pattern alone. Height is left out of the seed, so a taller image starts with the
// rows of a shorter one.
Image make_image(Pattern p, uint32_t w, uint32_t h, uint32_t seed = 1) {
  Image im{w, h, std::vector<uint8_t>((size_t)(w + 7) / 8 * h)};
  std::mt19937 rng(seed * 7919u + w * 31u + (uint32_t)p);
  for (uint32_t y = 0; y < h; ++y) {
    // Text-like rows: a few runs of random length, changing slowly.
    uint32_t x = 0;
    // Each pass moves x on by at least one pixel, as len is 1 to 12, so the loop ends. The gap may
    // be 0, in which case two runs merge into a longer one. A run that passes the right edge is
    // cut by the i < w test.
    while (p == kText && x < w) {
      x += rng() % 40;
      uint32_t len = 1 + rng() % 12;
      for (uint32_t i = x; i < x + len && i < w; ++i) im.set(i, y);
      x += len;
    }
    // Text rows are finished at this point, and this pass leaves them alone, since black stays
    // false for kText.
    for (x = 0; x < w; ++x) {
      bool black = false;
      switch (p) {
        case kWhite: break;
        case kBlack: black = true; break;
        case kChecker: black = ((x + y) & 1) != 0; break;
        // The cells are 5 pixels wide and 3 rows tall, so the changes do not line up with bytes.
        case kBlocks: black = ((x / 5 + y / 3) & 1) != 0; break;
        case kNoise: black = (rng() & 1) != 0; break;
        case kText: break;
        // Row y starts each group of 7 pixels with y % 5 black ones: row 3 has 0 to 2, 7 to 9 and
        // so on, and every fifth row is white. Each change therefore moves by one pixel from row
        // to row, until the pattern wraps.
        case kStripes: black = (x % 7) < (y % 5); break;
      }
      if (black) im.set(x, y);
    }
  }
  return im;
}

// One way of coding the image. write_fax and read_fax both take it, so that the two ends agree on
// the layout of the rows.
struct Scheme {
  const char *name;
  int compression;
  // Written only when compression is COMPRESSION_CCITTFAX3; for the other schemes write_fax
  // ignores it.
  uint32_t options;  // Group3Options
  int faxmode;       // -1: the scheme's default
};
// The round trip tests for whole images and for tiles loop over this table, so an entry added here
// is covered by both.
const Scheme kSchemes[] = {
    {"RLE", COMPRESSION_CCITTRLE, 0, -1},
    {"RLE/W", COMPRESSION_CCITTRLEW, 0, -1},
    {"G3 1-d", COMPRESSION_CCITTFAX3, 0, -1},
    {"G3 1-d EOL padding", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS, -1},
    {"G3 2-d", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, -1},
    {"G3 2-d EOL padding", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, -1},
    {"G3 1-d byte-aligned rows", COMPRESSION_CCITTFAX3, 0, FAXMODE_BYTEALIGN},
    {"G3 2-d with RTC", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, FAXMODE_CLASSIC},
    {"G3 2-d without EOLs", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, FAXMODE_NOEOL | FAXMODE_NORTC},
    {"G4", COMPRESSION_CCITTFAX4, 0, -1},
};

// The choices of how the image is laid out in the file. A tile size takes precedence:
// rows_per_strip and by_scanline are then ignored.
struct WriteOptions {
  int fill_order = FILLORDER_MSB2LSB;
  int photometric = PHOTOMETRIC_MINISWHITE;
  uint32_t rows_per_strip = 0;  // 0: one strip
  // Has to be a multiple of 8, because write_fax takes tile / 8 as the bytes of a tile row.
  uint32_t tile = 0;            // tile side, 0: strips
  float y_resolution = 0;       // 0: not set
  bool by_scanline = false;
};

// Encodes the image into a file in memory and returns the bytes of that file. A failed step is
// reported through EXPECT and the steps that depend on it are skipped, but the directory is still
// written and the handle closed, so the caller gets whatever was produced.
std::vector<uint8_t> write_fax(const Image &im, const Scheme &s, const WriteOptions &o = {}) {
  MemFile f;
  TIFF *t = f.open("w");
  EXPECT_NE(t, nullptr);
  if (!t) return {};
  // The compression comes last in this chain and before the two settings below, because the fax
  // tags are known to the handle only once a fax scheme is chosen. The && stops at the first field
  // that is refused.
  bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, im.w) && TIFFSetField(t, TIFFTAG_IMAGELENGTH, im.h) &&
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1) && TIFFSetField(t, TIFFTAG_PHOTOMETRIC, o.photometric) &&
            TIFFSetField(t, TIFFTAG_FILLORDER, o.fill_order) && TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
  if (ok && s.compression == COMPRESSION_CCITTFAX3) ok = TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, s.options);
  // This has to precede the first row, since it decides whether EOLs, byte alignment and the
  // closing RTC are written.
  if (ok && s.faxmode >= 0) ok = TIFFSetField(t, TIFFTAG_FAXMODE, s.faxmode);
  if (ok && o.y_resolution > 0)
    ok = TIFFSetField(t, TIFFTAG_XRESOLUTION, (double)o.y_resolution) &&
         TIFFSetField(t, TIFFTAG_YRESOLUTION, (double)o.y_resolution);
  EXPECT_TRUE(ok) << "setting the fields";
  const size_t rb = im.rowbytes();
  if (ok && o.tile) {
    ok = TIFFSetField(t, TIFFTAG_TILEWIDTH, o.tile) && TIFFSetField(t, TIFFTAG_TILELENGTH, o.tile);
    const size_t trb = o.tile / 8;
    std::vector<uint8_t> tile(trb * o.tile);
    // Tiles are numbered left to right, then top to bottom. An image of 100 by 70 with tiles of 32
    // has four across and three down, so n runs from 0 to 11.
    uint32_t n = 0;
    for (uint32_t ty = 0; ok && ty < im.h; ty += o.tile)
      for (uint32_t tx = 0; ok && tx < im.w; tx += o.tile, ++n) {
        // The buffer is reused, so without this the part of an edge tile outside the image would
        // keep black pixels of the tile before.
        std::fill(tile.begin(), tile.end(), 0);
        for (uint32_t y = ty; y < ty + o.tile && y < im.h; ++y)
          for (uint32_t x = tx; x < tx + o.tile && x < im.w; ++x)
            if (im.get(x, y)) tile[(y - ty) * trb + (x - tx) / 8] |= (uint8_t)(0x80 >> ((x - tx) % 8));
        ok = TIFFWriteEncodedTile(t, n, tile.data(), (tsize_t)tile.size()) == (tsize_t)tile.size();
      }
  } else if (ok && o.by_scanline) {
    ok = TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, o.rows_per_strip ? o.rows_per_strip : im.h);
    std::vector<uint8_t> row(rb);
    for (uint32_t y = 0; ok && y < im.h; ++y) {
      // The writer gets a copy of the row, so the image that callers compare with later stays out
      // of its reach.
      std::copy(im.data.begin() + y * rb, im.data.begin() + (y + 1) * rb, row.begin());
      ok = TIFFWriteScanline(t, row.data(), y, 0) == 1;
    }
  } else if (ok) {
    const uint32_t rps = o.rows_per_strip ? o.rows_per_strip : im.h;
    ok = TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rps);
    // Inside this loop s is the strip number and hides the scheme parameter. The last strip may be
    // shorter: 12 rows at 5 per strip are written as 5, 5 and 2.
    for (uint32_t y = 0, s = 0; ok && y < im.h; y += rps, ++s) {
      const uint32_t rows = std::min(rps, im.h - y);
      std::vector<uint8_t> strip(im.data.begin() + y * rb, im.data.begin() + (y + rows) * rb);
      ok = TIFFWriteEncodedStrip(t, s, strip.data(), (tsize_t)strip.size()) == (tsize_t)strip.size();
    }
  }
  EXPECT_TRUE(ok) << "writing the image";
  EXPECT_TRUE(TIFFWriteDirectory(t));
  TIFFClose(t);
  // The bytes are taken after TIFFClose, which flushes what the library still holds.
  return f.data;
}

// Reads the image back by strips (or tiles), or by scanlines.
Image read_fax(const std::vector<uint8_t> &file, const Scheme &s, bool by_scanline, bool *ok) {
  *ok = false;
  MemFile f;
  // *ok is already false here and turns true only at the end, so a file that does not open leaves
  // the caller with an empty image and a failure.
  f.data = file;
  TIFF *t = f.open("r");
  if (!t) return {};
  // The fax mode is a pseudo-tag that is not stored in the file, so the reader has to be told
  // again, and before the first row is decoded. Without it a strip written without EOLs would be
  // read under the default rules.
  if (s.faxmode >= 0) TIFFSetField(t, TIFFTAG_FAXMODE, s.faxmode);
  uint32_t w = 0, h = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  // The image starts out white, which the tile branch relies on: it only sets black pixels.
  Image im{w, h, std::vector<uint8_t>((size_t)(w + 7) / 8 * h)};
  const size_t rb = im.rowbytes();
  bool good = true;
  if (TIFFIsTiled(t)) {
    uint32_t tw = 0;
    // The tile width serves as the height too, since write_fax makes only square tiles.
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
    std::vector<uint8_t> tile((size_t)TIFFTileSize(t));
    const size_t trb = tw / 8;
    uint32_t n = 0;
    for (uint32_t ty = 0; good && ty < h; ty += tw)
      for (uint32_t tx = 0; good && tx < w; tx += tw, ++n) {
        good = TIFFReadEncodedTile(t, n, tile.data(), -1) == (tsize_t)tile.size();
        for (uint32_t y = ty; y < ty + tw && y < h; ++y)
          for (uint32_t x = tx; x < tx + tw && x < w; ++x)
            if ((tile[(y - ty) * trb + (x - tx) / 8] >> (7 - (x - tx) % 8)) & 1) im.set(x, y);
      }
  } else if (by_scanline) {
    // Each row is decoded straight into its place in the image, and the loop stops at the first
    // row that fails.
    for (uint32_t y = 0; good && y < h; ++y) good = TIFFReadScanline(t, im.data.data() + y * rb, y, 0) == 1;
  } else {
    const uint32_t strips = TIFFNumberOfStrips(t);
    size_t off = 0;
    // As in write_fax, s is the strip number here and hides the scheme. Each strip is decoded
    // right behind the last one, with the space that is left as the limit.
    for (uint32_t s = 0; good && s < strips; ++s) {
      tsize_t n = TIFFReadEncodedStrip(t, s, im.data.data() + off, (tsize_t)(im.data.size() - off));
      good = n > 0;
      off += good ? (size_t)n : 0;
    }
    // Strips that each succeed but return too few bytes would leave the end of the image white, so
    // the total has to match as well.
    good = good && off == im.data.size();
  }
  TIFFClose(t);
  *ok = good;
  return im;
}

// First differing pixel, as text, or "".
std::string first_difference(const Image &a, const Image &b) {
  // The sizes are compared first because the loops below use the dimensions of a to index both
  // images. Padding bits after the last pixel of a row are not compared.
  if (a.w != b.w || a.h != b.h) return "size differs";
  for (uint32_t y = 0; y < a.h; ++y)
    for (uint32_t x = 0; x < a.w; ++x)
      if (a.get(x, y) != b.get(x, y))
        return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") written " +
               std::to_string(a.get(x, y)) + ", read " + std::to_string(b.get(x, y));
  return "";
}

// A one-strip bilevel file whose strip holds `raw` as stored.
std::vector<uint8_t> raw_fax(uint32_t w, uint32_t h, int comp, const std::vector<uint8_t> &raw,
                             uint32_t options = 0, int fill_order = FILLORDER_MSB2LSB) {
  // Builds the file around bytes that are already encoded, which is how the tests plant damaged
  // strips. With FILLORDER_LSB2MSB the caller has to supply the bytes already reversed, because a
  // raw write stores them as they are.
  MemFile f;
  TIFF *t = f.open("w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_FILLORDER, fill_order);
  TIFFSetField(t, TIFFTAG_COMPRESSION, comp);
  if (comp == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, options);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
  EXPECT_EQ(TIFFWriteRawStrip(t, 0, (tdata_t)raw.data(), (tsize_t)raw.size()), (tsize_t)raw.size());
  TIFFWriteDirectory(t);
  TIFFClose(t);
  return f.data;
}

// Decodes strip 0; returns TIFFReadEncodedStrip's result.
tsize_t decode_raw(const std::vector<uint8_t> &file, std::vector<uint8_t> &out) {
  MemFile f;
  f.data = file;
  TIFF *t = f.open("r");
  // A file that does not open gives -2, to keep it apart from the -1 of a failed read that the
  // damage tests expect.
  if (!t) return -2;
  // The 0xEE filling lets a test tell bytes the decoder wrote from bytes it left alone.
  // StripCutAnywhere depends on this value.
  out.assign((size_t)TIFFStripSize(t), 0xEE);
  tsize_t n = TIFFReadEncodedStrip(t, 0, out.data(), -1);
  TIFFClose(t);
  return n;
}

// The encoded strip 0 of a file.
std::vector<uint8_t> raw_strip(const std::vector<uint8_t> &file) {
  MemFile f;
  f.data = file;
  TIFF *t = f.open("r");
  // Strips of up to 65536 bytes fit. A test with a larger encoded strip would need a larger buffer
  // here.
  std::vector<uint8_t> raw(1 << 16);
  tsize_t n = TIFFReadRawStrip(t, 0, raw.data(), (tsize_t)raw.size());
  TIFFClose(t);
  // A failed read becomes an empty vector, since a negative count cast to size_t would ask for an
  // enormous one.
  raw.resize(n > 0 ? (size_t)n : 0);
  return raw;
}

}  // namespace

// ---- Code tables ---------------------------------------------------------------

// The run-length codes of each colour (with EOL and the 12-zero fill) are
// prefix-free and, with the strings of eight zeros followed by a 1 within
// three bits that are no code, cover every 13-bit string; every code looks
// up as itself in the decoding tables. The mode codes with the EOL prefix
// 0000000 cover every 7-bit string.
TEST(FaxTables, PrefixFreeCompleteAndDecodable) {
  const FaxDecodeTables &t = _TIFFFaxDecodeTables();
  for (int black = 0; black < 2; ++black) {
    SCOPED_TRACE(black ? "black" : "white");
    // Each code is kept with the kind its table entry should have. There are 64 + 27 + 13 + 2 =
    // 106 per colour, and the position in this list is the number shown when a check fails.
    std::vector<std::pair<FaxCode, uint8_t>> codes;
    const FaxCode *term = black ? kFaxBlackTerm : kFaxWhiteTerm;
    const FaxCode *makeup = black ? kFaxBlackMakeup : kFaxWhiteMakeup;
    for (int i = 0; i < 64; ++i) codes.push_back({term[i], kFaxTerm});
    for (int i = 0; i < 27; ++i) codes.push_back({makeup[i], kFaxMakeup});
    for (int i = 0; i < 13; ++i) codes.push_back({kFaxExtMakeup[i], kFaxMakeup});
    codes.push_back({FaxCode{1, 12, 0}, kFaxEOLCode});
    codes.push_back({FaxCode{0, 12, 0}, kFaxZeros});
    uint32_t covered = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
      const FaxCode &c = codes[i].first;
      // A code of length n is the start of 2^(13 - n) of the 13-bit strings: white 3, with its
      // four bits 1000, accounts for 512. As no code is the prefix of another, no string is
      // counted twice, and the total can be compared with 8192.
      covered += 1u << (kFaxRunBits - c.length);
      for (size_t j = 0; j < codes.size(); ++j) {
        const FaxCode &d = codes[j].first;
        // Including equal lengths makes two codes with the same bits fail too.
        if (i != j && d.length >= c.length)
        {
          EXPECT_NE(d.bits >> (d.length - c.length), c.bits) << "code " << i << " is a prefix of code " << j;
        }
      }
      // The code is put at the top of the index with zeros below, which is the first of the
      // entries it fills: white 3 is looked up at 8 << 9 = 4096.
      const FaxEntry &e = (black ? t.black : t.white)[(uint32_t)c.bits << (kFaxRunBits - c.length)];
      EXPECT_EQ(e.kind, codes[i].second) << "code " << i;
      EXPECT_EQ(e.length, c.length) << "code " << i;
      // The EOL and zero-fill codes carry no run length, so their value is not checked.
      if (e.kind == kFaxTerm || e.kind == kFaxMakeup) {
        EXPECT_EQ(e.value, c.value) << "code " << i;
      }
    }
    // The three added numbers are the strings that are no code: eight zeros and a 1 leave four
    // free bits, so 16 strings; nine zeros and a 1 leave 8, and ten zeros and a 1 leave 4. With
    // eleven zeros the string is an EOL, which is in the list already.
    EXPECT_EQ(covered + 16 + 8 + 4, 1u << kFaxRunBits);
    // Values: terminating 0..63, make-up 64..2560 in steps of 64.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(term[i].value, i);
    for (int i = 0; i < 27; ++i) EXPECT_EQ(makeup[i].value, 64 * (i + 1));
    for (int i = 0; i < 13; ++i) EXPECT_EQ(kFaxExtMakeup[i].value, 1792 + 64 * i);
  }
  uint32_t covered = 1;  // 0000000
  for (const FaxCode &c : kFaxModeCodes) {
    // The same count over 128 strings: V0 is a single bit and covers 64 of them. The sum starts at
    // 1 for the all-zero string, which belongs to the EOL prefix and not to a mode.
    covered += 1u << (kFaxModeBits - c.length);
    const FaxEntry &e = t.mode[(uint32_t)c.bits << (kFaxModeBits - c.length)];
    EXPECT_EQ(e.kind, kFaxMode);
    EXPECT_EQ(e.value, c.value);
  }
  EXPECT_EQ(covered, 1u << kFaxModeBits);
  EXPECT_EQ(t.mode[0].kind, kFaxEOLPrefix);
}

// ---- Code sequences checked by hand ---------------------------------------------

// Codes typed from the standard's tables: white 1728 make-up 010011011, white
// 0 terminating 00110101, white 3 1000, black 2 11, white 11 01000, EOL
// 000000000001; modes V0 1, horizontal 001.
TEST(FaxCodes, WrittenSequences) {
  struct Case {
    const char *what;
    Scheme scheme;
    Image image;
    std::string expected;
  };
  // Pixels 3 and 4 are black, so the row is 3 white, 2 black and 11 white, coded 1000 11 01000.
  Image row16 = make_image(kWhite, 16, 1);
  row16.set(3, 0), row16.set(4, 0);
  // Two equal rows, so in a two-dimensional scheme the second consists of V0 codes only: one for
  // the change at 3, one at 5 and one for the end of the row.
  Image two16 = make_image(kWhite, 16, 2);
  for (uint32_t y = 0; y < 2; ++y) two16.set(3, y), two16.set(4, y);
  // The loose zeros in the expected strings are padding. An RLE row here takes 11 bits and five
  // zeros complete its second byte. With EOL padding, four zeros before the 12-bit EOL make it end
  // at bit 16, and a tag bit then opens the next byte. In the RTC case the data ends at bit 23, so
  // one zero precedes the six EOLs.
  const Case cases[] = {
      {"G3 1-d, 1728 white: EOL, make-up 1728, terminating 0, no black code",
       {"G3", COMPRESSION_CCITTFAX3, 0, -1}, make_image(kWhite, 1728, 1),
       "000000000001 010011011 00110101"},
      {"RLE, 1728 white", {"RLE", COMPRESSION_CCITTRLE, 0, -1}, make_image(kWhite, 1728, 1),
       "010011011 00110101"},
      {"RLE, two rows, each starting on a byte", {"RLE", COMPRESSION_CCITTRLE, 0, -1}, two16,
       "1000 11 01000 00000 1000 11 01000"},
      {"RLE/W, two rows of 8 white, each starting on 16 bits", {"RLE/W", COMPRESSION_CCITTRLEW, 0, -1},
       make_image(kWhite, 8, 2), "10011 000 00000000 10011 000 00000000"},
      {"G3 1-d with EOL padding: the EOL ends on a byte", {"G3", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS, -1},
       row16, "0000 000000000001 1000 11 01000"},
      {"G3 2-d with EOL padding: EOL, tag 1 (one-dimensional), then the row",
       {"G3", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, -1}, row16,
       "0000 000000000001 1 1000 11 01000"},
      {"G3 2-d, second row two-dimensional: EOL, tag 0, three V0",
       {"G3", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, -1}, two16,
       "000000000001 1 1000 11 01000 000000000001 0 111"},
      {"G4, 1728 white: V0, then the end of block, no RTC", {"G4", COMPRESSION_CCITTFAX4, 0, -1},
       make_image(kWhite, 1728, 1), "1 000000000001 000000000001"},
      {"G4, two rows: horizontal 3 white 2 black and V0, then three V0",
       {"G4", COMPRESSION_CCITTFAX4, 0, -1}, two16, "001 1000 11 1 111 000000000001 000000000001"},
      {"G3 1-d with RTC: six EOLs after the data", {"G3", COMPRESSION_CCITTFAX3, 0, FAXMODE_CLASSIC}, row16,
       "000000000001 1000 11 01000 0 000000000001 000000000001 000000000001 000000000001 "
       "000000000001 000000000001"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Messages msgs;
    // The comparison covers the whole strip, so extra trailing bytes or set padding bits fail as
    // well as a wrong code.
    EXPECT_EQ(raw_strip(write_fax(c.image, c.scheme)), bits(c.expected));
    bool ok = false;
    Image back = read_fax(write_fax(c.image, c.scheme), c.scheme, false, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(first_difference(c.image, back), "");
    // A decoder that recovers from a misread code reports it, so the absence of messages is
    // checked besides the pixels.
    EXPECT_TRUE(msgs.errors().empty() && msgs.warnings().empty());
  }
}

// ---- Round trips ---------------------------------------------------------------------

TEST(FaxRoundTrip, EverySchemeAndOptionSet) {
  Messages msgs;
  struct Shape {
    Pattern pattern;
    uint32_t w, h;
  };
  std::vector<Shape> shapes;
  // These widths cover every remainder modulo 8 and pass the boundaries at 8, 16, 32 and 64
  // pixels. Width 10, for example, gets pattern 3, kBlocks, and 1 + 10 % 9 = 2 rows.
  for (uint32_t w = 1; w <= 70; ++w) shapes.push_back({(Pattern)(w % 7), w, 1 + w % 9});
  for (Pattern p : {kWhite, kBlack, kChecker, kBlocks, kNoise, kText, kStripes}) {
    shapes.push_back({p, 1728, 12});
    shapes.push_back({p, 61, 17});
  }
  // A white run of 5000 takes two make-up codes, such as 2560 and 2432, and the terminating code
  // for 8.
  shapes.push_back({kWhite, 5000, 3});  // runs past the largest make-up code
  shapes.push_back({kText, 2600, 4});
  int checked = 0;
  for (const Scheme &s : kSchemes)
    for (size_t i = 0; i < shapes.size(); ++i) {
      const Shape &sh = shapes[i];
      // The options follow from the shape's index. Index 7 gives fill order 2, min-is-black, 3
      // rows per strip, 98 lines per inch and writing by scanline. They depend on i modulo 4, 3
      // and 5, which repeat together after 60 steps, and there are 86 shapes, so each scheme meets
      // every combination. Removing many shapes would lose some of them.
      WriteOptions o;
      o.fill_order = (i & 1) ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB;
      o.photometric = (i & 2) ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE;
      o.rows_per_strip = (i % 3 == 0) ? 0 : 1 + (uint32_t)i % 5;
      o.y_resolution = (i % 4 == 1) ? 196.0f : 98.0f;  // K = 4 or 2
      o.by_scanline = i % 5 == 2;
      SCOPED_TRACE(std::string(s.name) + ", " + pattern_name(sh.pattern) + " " + std::to_string(sh.w) + "x" +
                   std::to_string(sh.h) + (o.fill_order == FILLORDER_LSB2MSB ? ", fill order 2" : "") +
                   (o.by_scanline ? ", written by scanline" : "") + ", rows per strip " +
                   std::to_string(o.rows_per_strip));
      const Image im = make_image(sh.pattern, sh.w, sh.h, (uint32_t)i);
      const std::vector<uint8_t> file = write_fax(im, s, o);
      // The same file is read both ways, whichever way it was written, so the way of writing and
      // the way of reading cross.
      for (bool by_scanline : {false, true}) {
        bool ok = false;
        Image back = read_fax(file, s, by_scanline, &ok);
        EXPECT_TRUE(ok) << (by_scanline ? "by scanline" : "by strip");
        EXPECT_EQ(first_difference(im, back), "") << (by_scanline ? "by scanline" : "by strip");
        ++checked;
      }
    }
  // The text after << is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(msgs.errors().empty()) << msgs.errors().front();
  EXPECT_TRUE(msgs.warnings().empty()) << msgs.warnings().front();
}

// Neither side of the 100 by 70 image is a multiple of 32: the last column of tiles holds 4 image
// pixels across and the last row of tiles holds 6 rows. This exercises the partly filled edge
// tiles.
TEST(FaxRoundTrip, Tiles) {
  Messages msgs;
  for (const Scheme &s : kSchemes) {
    SCOPED_TRACE(s.name);
    const Image im = make_image(kText, 100, 70);
    WriteOptions o;
    o.tile = 32;
    bool ok = false;
    Image back = read_fax(write_fax(im, s, o), s, false, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(first_difference(im, back), "");
  }
  EXPECT_TRUE(msgs.errors().empty() && msgs.warnings().empty());
}

// Scanlines read out of order: skipping forward decodes the rows between,
// going back starts the strip again.
TEST(FaxRoundTrip, ScanlinesOutOfOrder) {
  const Scheme g4{"G4", COMPRESSION_CCITTFAX4, 0, -1};
  const Image im = make_image(kText, 300, 20);
  MemFile f;
  f.data = write_fax(im, g4);
  TIFF *t = f.open("r");
  ASSERT_NE(t, nullptr);
  std::vector<uint8_t> row(im.rowbytes());
  // Row 7 is reached by skipping from the start and 15 by skipping on. Row 2 forces a restart, and
  // 19 is the last row, reached again from near the top. In G4 each row is coded against the one
  // above, so a wrongly skipped row would spoil the rows after it.
  for (uint32_t y : {7u, 15u, 2u, 19u}) {
    ASSERT_EQ(TIFFReadScanline(t, row.data(), y, 0), 1) << "row " << y;
    EXPECT_TRUE(std::equal(row.begin(), row.end(), im.data.begin() + y * im.rowbytes())) << "row " << y;
  }
  TIFFClose(t);
}

// ---- utif, an independent decoder ---------------------------------------------------

#ifndef _WIN32
TEST(FaxOracle, UtifDecodesWhatWeWrite) {
  const char *home = std::getenv("HOME");
  const char *np = std::getenv("NODE_PATH");
  // A NODE_PATH that is unset or empty falls back to the module folder below HOME.
  const std::string modules = np && *np ? np : std::string(home ? home : "") + "/.cache/zynstack/npm/node_modules";
  const std::string env = "NODE_PATH='" + modules + "' ";
  // A machine without node or the module skips the test and does not fail it; the output of both
  // probes is discarded.
  if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  if (std::system((env + "node -e \"require.resolve('utif')\" >/dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "utif is not installed in " << modules;
  struct Case {
    Scheme scheme;
    Pattern pattern;
    uint32_t w, h;
    int fill_order;
  };
  // Four schemes, six patterns and three widths give 72 files of 9 rows. Width 13 ends inside a
  // byte and width 64 on a byte.
  std::vector<Case> cases;
  const Scheme g3{"G3 1-d", COMPRESSION_CCITTFAX3, 0, -1}, g3p{"G3 1-d", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS, -1},
      g32{"G3 2-d", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, -1}, g4{"G4", COMPRESSION_CCITTFAX4, 0, -1};
  for (const Scheme &s : {g3, g3p, g32, g4})
    for (Pattern p : {kWhite, kBlack, kChecker, kNoise, kText, kStripes})
      for (uint32_t w : {13u, 64u, 1728u}) cases.push_back({s, p, w, 9, FILLORDER_MSB2LSB});
  // One directory per process: other runs of the suite may be at work too.
  const std::string dir = testing::TempDir() + "/tagrim_fax_utif_" + std::to_string(getpid());
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  // The folder is removed by a destructor because a failing ASSERT returns from the test at once,
  // and a clean-up at the end would then be passed over.
  struct RemoveDir {
    std::string path;
    // The ! counts as a use of the result, which silences the unused-result warning that a cast to
    // void alone does not silence in GCC.
    ~RemoveDir() { (void)!std::system(("rm -rf '" + path + "'").c_str()); }
  } remove_dir{dir};
  // One line per file, the input path and the output path separated by a tab. A single node
  // process then handles them all, without one start-up per image.
  std::string list;
  std::vector<Image> images;
  for (size_t i = 0; i < cases.size(); ++i) {
    // The images are kept, in the order of cases, because the decoded output is compared with them
    // in a later loop.
    images.push_back(make_image(cases[i].pattern, cases[i].w, cases[i].h, (uint32_t)i));
    // utif guesses whether a Group 3 file carries the one-/two-dimensional
    // tag bit from the bit after the first EOL, so the one-dimensional files
    // start with a black pixel: a white run of 0, whose code begins with 0.
    if (cases[i].scheme.compression == COMPRESSION_CCITTFAX3 && !(cases[i].scheme.options & GROUP3OPT_2DENCODING))
      images.back().set(0, 0);
    const std::vector<uint8_t> file = write_fax(images.back(), cases[i].scheme);
    const std::string base = dir + "/fax" + std::to_string(i);
    FILE *out = std::fopen((base + ".tif").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(file.data(), 1, file.size(), out);
    std::fclose(out);
    // Any output of that name is removed beforehand, so a file the decoder did not produce cannot
    // be taken for its result.
    std::remove((base + ".out").c_str());
    list += base + ".tif\t" + base + ".out\n";
  }
  {
    FILE *out = std::fopen((dir + "/list.txt").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(list.data(), 1, list.size(), out);
    std::fclose(out);
  }
  const std::string cmd = env + "node '" + ZYN_TEST_DATA + "/js_utif.js' '" + dir + "/list.txt' >'" + dir +
                          "/node.log' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "node failed; see " << dir << "/node.log";
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(std::string(c.scheme.name) + ", " + pattern_name(c.pattern) + ", width " + std::to_string(c.w) +
                 ", file " + dir + "/fax" + std::to_string(i) + ".tif");
    std::vector<uint8_t> out;
    // An output file that is missing leaves the vector empty, and the size check below then fails
    // for this case.
    if (FILE *in = std::fopen((dir + "/fax" + std::to_string(i) + ".out").c_str(), "rb")) {
      uint8_t buf[4096];
      size_t k;
      while ((k = std::fread(buf, 1, sizeof buf, in)) > 0) out.insert(out.end(), buf, buf + k);
      std::fclose(in);
    }
    // The pixels start at offset 20. This check has to come first, because the iterators begin() +
    // 4 and begin() + 20 are valid only when that many bytes exist.
    ASSERT_GE(out.size(), 20u) << std::string(out.begin(), out.end());
    ASSERT_EQ(std::string(out.begin(), out.begin() + 4), "JSRD") << std::string(out.begin(), out.end());
    // utif delivers the decoded rows as packed bits, 1 for black.
    const Image &im = images[i];
    // The sizes have to agree before an Image is built from the bytes, since get() would otherwise
    // read past the end.
    ASSERT_EQ(out.size() - 20, im.data.size());
    Image got{im.w, im.h, std::vector<uint8_t>(out.begin() + 20, out.end())};
    EXPECT_EQ(first_difference(im, got), "");
  }
}
#endif

// ---- Damaged strips ------------------------------------------------------------------

TEST(FaxDamage, ShortRowIsCompletedWithWhite) {
  // Row 0: white 1700 (make-up 1664 011000, terminating 36 00010101), then EOL;
  // row 1: white 1728.
  Messages msgs;
  std::vector<uint8_t> out;
  const auto file = raw_fax(1728, 2, COMPRESSION_CCITTFAX3,
                            bits("000000000001 011000 00010101 000000000001 010011011 00110101"));
  // A row of 1728 pixels is 216 bytes. The short row is worth a warning only: 1664 + 36 = 1700
  // pixels arrive, 28 are missing, and the read still returns both rows.
  ASSERT_EQ(decode_raw(file, out), 2 * 216);
  EXPECT_TRUE(msgs.any_warning_contains("Premature EOL at line 0 of strip 0 (got 1700, expected 1728)"))
      << (msgs.warnings().empty() ? "" : msgs.warnings()[0]);
  EXPECT_EQ(out, std::vector<uint8_t>(2 * 216, 0));  // completed with white
}

TEST(FaxDamage, RunsPastTheRowAreClipped) {
  // MH: white 12 (001000) then black 10 (0000100) in an 16-pixel row; row 1
  // starts at the next byte: white 16 (101010).
  Messages msgs;
  std::vector<uint8_t> out;
  const auto file = raw_fax(16, 2, COMPRESSION_CCITTRLE, bits("001000 0000100 000 101010"));
  ASSERT_EQ(decode_raw(file, out), 4);
  EXPECT_TRUE(msgs.any_warning_contains("Line length mismatch at line 0 of strip 0 (got 22, expected 16)"));
  // The runs add up to 12 + 10 = 22, six more than the row holds. The black run is cut to pixels
  // 12 to 15, hence 0x0F in the second byte. Row 1 is white, which shows that decoding went on
  // from the next byte.
  EXPECT_EQ(out, (std::vector<uint8_t>{0x00, 0x0F, 0x00, 0x00}));
}

TEST(FaxDamage, FillOrderTwoReadsReversedBits) {
  const std::vector<uint8_t> raw = bits("000000000001 1000 11 01000 000000000001 1011 11 1011 010 1100");
  std::vector<uint8_t> reversed = raw, a, b;
  // The table mirrors the bits within each byte, so 0x8D becomes 0xB1. The order of the bytes
  // stays the same.
  for (uint8_t &v : reversed) v = TIFFGetBitRevTable(1)[v];
  ASSERT_EQ(decode_raw(raw_fax(16, 2, COMPRESSION_CCITTFAX3, raw), a), 4);
  ASSERT_EQ(decode_raw(raw_fax(16, 2, COMPRESSION_CCITTFAX3, reversed, 0, FILLORDER_LSB2MSB), b), 4);
  EXPECT_EQ(a, b);
  // Row 0 has pixels 3 and 4 black, which gives 0x18. Row 1 is 4 white, 2 black, 4 white, 1 black
  // and 5 white: pixels 4 and 5 give 0x0C and pixel 10 gives 0x20.
  EXPECT_EQ(a, (std::vector<uint8_t>{0x18, 0x00, 0x0C, 0x20}));
}

// Hostile strips: whatever the bytes, decoding reports and keeps to the row.
TEST(FaxDamage, HostileStrips) {
  struct Case {
    const char *what;
    int comp;
    uint32_t options;
    uint32_t w, h;
    std::vector<uint8_t> raw;
    const char *message;  // expected in an error or warning
    int fails;            // 1: the read fails, 0: it succeeds, -1: either
  };
  // Valid strips are made first and then damaged, so the decoder is well into the data when it
  // meets the fault.
  std::vector<uint8_t> g4 = raw_strip(write_fax(make_image(kText, 200, 30), {"G4", COMPRESSION_CCITTFAX4, 0, -1}));
  std::vector<uint8_t> g32 =
      raw_strip(write_fax(make_image(kText, 200, 30), {"G3", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, -1}));
  std::vector<uint8_t> g4cut(g4.begin(), g4.begin() + (long)g4.size() / 2);
  std::vector<uint8_t> g32bad = g32;
  // Six bytes a third of the way in become 0xFF. The row tagging and EOLs after them are intact,
  // so the decoder may find its place again, and this case accepts either result.
  for (size_t i = g32.size() / 3; i < g32.size() / 3 + 6; ++i) g32bad[i] = 0xFF;
  std::vector<uint8_t> noise(300);
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(5);
  for (uint8_t &v : noise) v = (uint8_t)rng();
  // In the V-right case the reference row is white, so its change lies at 16, and 16 + 3 = 19 is
  // past the end. In the V-left case row 0 is 1 white and 15 black, so row 1 refers to the change
  // at 1, and 1 - 3 falls before the start.
  const Case cases[] = {
      {"truncated G4", COMPRESSION_CCITTFAX4, 0, 200, 30, g4cut, "Premature EOF at line", 1},
      {"G4: V-right 3 past the row end", COMPRESSION_CCITTFAX4, 0, 16, 2, bits("0000011"), "Bad code word at line 0",
       true},
      {"G4: V-left 3 before the row start", COMPRESSION_CCITTFAX4, 0, 16, 2,
       bits("001 000111 000011000 0000010"), "Bad code word at line 1", 1},
      {"G4: end of block before the rows", COMPRESSION_CCITTFAX4, 0, 16, 4, bits("1 000000000001 000000000001"),
       "Premature EOF at line 1", 1},
      {"G4: uncompressed mode", COMPRESSION_CCITTFAX4, 0, 16, 2, bits("0000001111"), "Uncompressed data", 1},
      {"G3 2-d with damaged bytes", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, 200, 30, g32bad, "at line", -1},
      {"G3 1-d: bad code then EOL resumes", COMPRESSION_CCITTFAX3, 0, 16, 2,
       bits("000000000001 00000000111 000000000001 101010"), "Bad code word at line 0", 0},
      {"G3 1-d: an EOL after 60 fill bits", COMPRESSION_CCITTFAX3, 0, 16, 1,
       bits(std::string(60, '0') + "1 1000 11 01000"), "", 0},
      {"RLE: a bad code word ends the strip", COMPRESSION_CCITTRLE, 0, 16, 2, bits("00000000111 0000 101010"),
       "Bad code word at line 0", 1},
      {"G4 noise", COMPRESSION_CCITTFAX4, 0, 1728, 20, noise, "", 1},
      {"G3 2-d noise", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, 1728, 20, noise, "", 1},
      {"RLE/W noise", COMPRESSION_CCITTRLEW, 0, 33, 40, noise, "", 1},
      {"G3 zeros only", COMPRESSION_CCITTFAX3, 0, 64, 3, std::vector<uint8_t>(100, 0), "Premature EOF", 1},
      {"G3 endless make-up codes", COMPRESSION_CCITTFAX3, 0, 64, 1,
       bits("000000000001" + std::string(200, ' ') + [] {
         std::string s;
         // Each repeat is the make-up code for 2560, and no terminating code follows. The run
         // grows to 256000 in a row of 64 pixels, so the length has to be held in check until the
         // data runs out. The 200 spaces before it add no bits.
         for (int i = 0; i < 100; ++i) s += "000000011111";
         return s;
       }()),
       "Premature EOF", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Messages msgs;
    std::vector<uint8_t> out;
    const tsize_t n = decode_raw(raw_fax(c.w, c.h, c.comp, c.raw, c.options), out);
    // With fails at -1 neither branch runs, and the case only requires the message and the row
    // limit checked below.
    if (c.fails == 1) {
      EXPECT_EQ(n, -1);
    } else if (c.fails == 0) {
      EXPECT_EQ(n, (tsize_t)out.size());
    }
    // An empty message means that the text is not checked for this case.
    if (*c.message) {
      EXPECT_TRUE(msgs.any_error_contains(c.message) || msgs.any_warning_contains(c.message));
    }
    // Decoding by scanline keeps going row by row and stays inside the row.
    MemFile f;
    f.data = raw_fax(c.w, c.h, c.comp, c.raw, c.options);
    TIFF *t = f.open("r");
    ASSERT_NE(t, nullptr);
    // The buffer is one byte longer than a row. That last byte has to keep 0xA5, which shows that
    // the decoder did not write just past the row.
    std::vector<uint8_t> row((size_t)TIFFScanlineSize(t) + 1, 0xA5);
    for (uint32_t y = 0; y < c.h; ++y)
      if (TIFFReadScanline(t, row.data(), y, 0) != 1) break;
    EXPECT_EQ(row.back(), 0xA5);
    TIFFClose(t);
  }
}

// An output buffer that ends inside a row gets the start of that row.
TEST(FaxDamage, OutputEndingInsideARow) {
  const Image im = make_image(kNoise, 40, 3);
  MemFile f;
  f.data = write_fax(im, {"G4", COMPRESSION_CCITTFAX4, 0, -1});
  TIFF *t = f.open("r");
  // A row of 40 pixels takes 5 bytes, so a limit of 8 covers row 0 and three bytes of row 1. The
  // ninth byte is there to show a write past the limit.
  std::vector<uint8_t> out(9, 0xEE);
  EXPECT_EQ(TIFFReadEncodedStrip(t, 0, out.data(), 8), 8);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 8, im.data.begin()));
  EXPECT_EQ(out[8], 0xEE);
  TIFFClose(t);
}

// ---- Tags, options and set-up ------------------------------------------------------

TEST(FaxTags, StoredWrittenReadAndPrinted) {
  Messages msgs;
  MemFile f;
  TIFF *t = f.open("w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 16u);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1u);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
  // TIFFGetField writes through the pointer it is given, so each variable needs the type of its
  // tag: an int for the fax mode, 16 bits for the clean-data tag and 32 bits for the counts
  // further down.
  int mode = -1;
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_FAXMODE, &mode));
  // Choosing the compression sets this default. WriteOptions and the schemes with a faxmode of -1
  // depend on it.
  EXPECT_EQ(mode, FAXMODE_NORTC);
  ASSERT_TRUE(TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, (uint32_t)(GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS)));
  ASSERT_TRUE(TIFFSetField(t, TIFFTAG_BADFAXLINES, 7u));
  ASSERT_TRUE(TIFFSetField(t, TIFFTAG_CLEANFAXDATA, CLEANFAXDATA_REGENERATED));
  ASSERT_TRUE(TIFFSetField(t, TIFFTAG_CONSECUTIVEBADFAXLINES, 3u));
  ASSERT_TRUE(TIFFSetField(t, TIFFTAG_FAXRECVPARAMS, 0xABCDu));
  ASSERT_TRUE(TIFFSetField(t, TIFFTAG_FAXSUBADDRESS, "1234"));
  ASSERT_TRUE(TIFFSetField(t, TIFFTAG_FAXRECVTIME, 42u));
  ASSERT_TRUE(TIFFSetField(t, TIFFTAG_FAXDCS, "dcs"));
  std::vector<uint8_t> row(2, 0);
  ASSERT_EQ(TIFFWriteEncodedStrip(t, 0, row.data(), 2), 2);
  ASSERT_TRUE(TIFFWriteDirectory(t));
  TIFFClose(t);
  EXPECT_TRUE(msgs.errors().empty());

  t = f.open("r");
  ASSERT_NE(t, nullptr);
  uint32_t opts = 0, bad = 0, run = 0, params = 0, when = 0;
  uint16_t clean = 9;
  // The library hands out pointers to strings it owns, so they are compared before the handle is
  // closed and are not freed here.
  char *sub = nullptr, *dcs = nullptr;
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_GROUP3OPTIONS, &opts));
  EXPECT_EQ(opts, (uint32_t)(GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS));
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_BADFAXLINES, &bad));
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_CLEANFAXDATA, &clean));
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_CONSECUTIVEBADFAXLINES, &run));
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_FAXRECVPARAMS, &params));
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_FAXSUBADDRESS, &sub));
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_FAXRECVTIME, &when));
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_FAXDCS, &dcs));
  EXPECT_EQ(bad, 7u);
  EXPECT_EQ(clean, CLEANFAXDATA_REGENERATED);
  EXPECT_EQ(run, 3u);
  EXPECT_EQ(params, 0xABCDu);
  EXPECT_STREQ(sub, "1234");
  EXPECT_EQ(when, 42u);
  EXPECT_STREQ(dcs, "dcs");
  // The output starts as 0xEE and the written row is white, so a match shows that the decoder
  // stored the zeros.
  std::vector<uint8_t> out(2, 0xEE);
  EXPECT_EQ(TIFFReadEncodedStrip(t, 0, out.data(), -1), 2);
  EXPECT_EQ(out, row);

  // tmpfile removes the file when it is closed, so nothing is left behind. The rewind is needed
  // before the text can be read back from the same stream.
  std::FILE *fp = std::tmpfile();
  ASSERT_NE(fp, nullptr);
  TIFFPrintDirectory(t, fp, 0);
  std::rewind(fp);
  std::string text;
  char buf[512];
  while (std::fgets(buf, sizeof buf, fp)) text += buf;
  std::fclose(fp);
  TIFFClose(t);
  // The leading spaces and the line end are part of each string, so a line has to match in full,
  // while other lines in the listing do not matter.
  for (const char *line : {"  Group 3 Options: 2-d encoding+EOL padding (5 = 0x5)\n",
                           "  Fax Data: receiver regenerated (1 = 0x1)\n", "  Bad Fax Lines: 7\n",
                           "  Consecutive Bad Fax Lines: 3\n", "  Fax Receive Parameters: 0000abcd\n",
                           "  Fax SubAddress: 1234\n", "  Fax Receive Time: 42 secs\n", "  Fax DCS: dcs\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "in\n" << text;
}

TEST(FaxTags, GroupOptionsBelongToTheirScheme) {
  Messages msgs;
  MemFile f;
  TIFF *t = f.open("w");
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
  // Changing the scheme drops the tags of the old one, so the Group 3 options can neither be set
  // nor read from here on, while the Group 4 options become available.
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  EXPECT_FALSE(TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, (uint32_t)GROUP3OPT_2DENCODING));
  uint32_t opts = 99;
  EXPECT_FALSE(TIFFGetField(t, TIFFTAG_GROUP3OPTIONS, &opts));
  EXPECT_TRUE(TIFFSetField(t, TIFFTAG_GROUP4OPTIONS, 0u));
  EXPECT_TRUE(TIFFGetField(t, TIFFTAG_GROUP4OPTIONS, &opts));
  EXPECT_EQ(opts, 0u);
  TIFFClose(t);
}

namespace {
// The fill function is a plain function pointer without a context argument, so the count has to be
// global. Tests set it to 0 before they use it.
int g_fill_calls = 0;
// Counts the call and passes it on to the default operation, so the decoded pixels stay right
// while the calls are observed.
void counting_fill(unsigned char *row, uint32_t *runs, uint32_t *erun, uint32_t width) {
  ++g_fill_calls;
  _TIFFFaxFillRuns(row, runs, erun, width);
}
}  // namespace

TEST(FaxTags, FillFunctionAndBitsPerSample) {
  Messages msgs;
  const Image im = make_image(kText, 50, 6);
  MemFile f;
  f.data = write_fax(im, {"G4", COMPRESSION_CCITTFAX4, 0, -1});
  TIFF *t = f.open("r");
  TIFFFaxFillFunc fill = nullptr;
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_FAXFILLFUNC, &fill));
  EXPECT_EQ(fill, &_TIFFFaxFillRuns);
  ASSERT_TRUE(TIFFSetField(t, TIFFTAG_FAXFILLFUNC, &counting_fill));
  g_fill_calls = 0;
  std::vector<uint8_t> out(im.data.size());
  EXPECT_EQ(TIFFReadEncodedStrip(t, 0, out.data(), -1), (tsize_t)out.size());
  // One call for each of the six rows.
  EXPECT_EQ(g_fill_calls, 6);
  EXPECT_EQ(out, im.data);
  TIFFClose(t);

  MemFile g;
  t = g.open("w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 8u);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1u);
  // The value is accepted when it is set. The codec refuses it only when the first strip is
  // encoded, so the failure is looked for there.
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  uint8_t px[8] = {0};
  EXPECT_EQ(TIFFWriteEncodedStrip(t, 0, px, 8), -1);
  EXPECT_TRUE(msgs.any_error_contains("Bits/sample must be 1 for Group 3/4 encoding/decoding"));
  TIFFClose(t);
  EXPECT_TRUE(TIFFIsCODECConfigured(COMPRESSION_CCITTFAX3) && TIFFIsCODECConfigured(COMPRESSION_CCITTFAX4) &&
              TIFFIsCODECConfigured(COMPRESSION_CCITTRLE) && TIFFIsCODECConfigured(COMPRESSION_CCITTRLEW));
}

// ---- Fill kernel -----------------------------------------------------------------------

// The fill operation against a pixel-by-pixel reference, with runs that
// overrun the row, odd run counts and zero-length runs.
TEST(FaxFill, MatchesPixelReference) {
  std::mt19937 rng(3);
  for (int iter = 0; iter < 3000; ++iter) {
    const uint32_t width = 1 + rng() % 300;
    std::vector<uint32_t> runs(rng() % 40);
    // About a quarter of the runs are empty. Every third iteration draws runs of up to 79 pixels,
    // which often pass the width, and the others up to 11, which often stop short of it.
    for (uint32_t &r : runs) r = rng() % 4 == 0 ? 0 : rng() % (iter % 3 == 0 ? 80 : 12);
    // The output starts as 0xAA so that white has to be written too, not assumed. The last byte
    // lies past the row and has to keep that value in both vectors.
    std::vector<uint8_t> got((width + 7) / 8 + 1, 0xAA), want((width + 7) / 8 + 1, 0);
    want.back() = 0xAA;
    uint32_t x = 0;
    // Runs alternate from white, so the odd ones are black. When they stop short of the width the
    // rest of the reference stays white, and the fill operation has to do the same.
    for (size_t i = 0; i < runs.size(); ++i)
      for (uint32_t k = 0; k < runs[i] && x < width; ++k, ++x)
        if (i & 1) want[x / 8] |= (uint8_t)(0x80 >> (x % 8));
    _TIFFFaxFillRuns(got.data(), runs.data(), runs.data() + runs.size(), width);
    ASSERT_EQ(got, want) << "iteration " << iter << ", width " << width;
  }
}

// The word kernels of the decoders against the fill operation, for ends
// that include empty runs, an odd count and a last run short of the width,
// on rows of one to several 64-word pieces.
TEST(FaxFill, WordKernelsMatchTheFillOperation) {
  std::mt19937 rng(11);
  // The widths sit on and around the boundaries of a byte (8), a word (64) and 64 words (4096),
  // where a kernel changes from whole units to a remainder.
  const uint32_t widths[] = {1, 7, 8, 9, 63, 64, 65, 127, 128, 300, 1728, 4095, 4096, 4097, 5000, 9000};
  for (uint32_t width : widths)
    for (int iter = 0; iter < 200; ++iter) {
      const uint32_t spacing = iter % 4 == 0 ? 200 : iter % 4 == 1 ? 3 : 12;
      std::vector<uint32_t> ends;
      // The ends do not decrease, and two equal ones stand for an empty run. Passing the width
      // stops the loop; every third iteration stops at half the width, which leaves a long white
      // tail.
      for (uint32_t x = 0; ends.size() < 4000;) {
        x += rng() % 5 == 0 ? 0 : rng() % spacing;  // empty runs too
        if (x > width || (iter % 3 == 0 && x > width / 2)) break;
        ends.push_back(x);
      }
      if (iter % 2 && !ends.empty()) ends.pop_back();  // odd counts, last runs short of the width
      std::vector<uint32_t> runs(ends.size());
      // The fill operation takes lengths and the kernels take ends, so the differences are formed:
      // ends 3, 5, 5, 9 become runs 3, 2, 0, 4.
      for (size_t i = 0; i < ends.size(); ++i) runs[i] = ends[i] - (i ? ends[i - 1] : 0);
      const size_t nbytes = (width + 7) / 8;
      // Each variant gets its own buffer with the same filling and one byte past the row, so an
      // overrun shows up as a difference.
      std::vector<uint8_t> want(nbytes + 1, 0xAA), scalar(nbytes + 1, 0xAA), words(nbytes + 1, 0xAA);
      _TIFFFaxFillRuns(want.data(), runs.data(), runs.data() + runs.size(), width);
      _TIFFFaxFillEndsScalar(scalar.data(), ends.data(), (uint32_t)ends.size(), width);
      // There is one word more than a width that is a multiple of 64 fills, as an end equal to the
      // width then falls in the next word. The alternating bits show up any word the kernel leaves
      // unset.
      std::vector<uint64_t> w(width / 64 + 1, 0x5555555555555555ull);
      _TIFFFaxEndsToWords(w.data(), ends.data(), (uint32_t)ends.size(), width);
      _TIFFFaxStoreWords(words.data(), w.data(), width);
      ASSERT_EQ(scalar, want) << "width " << width << ", iteration " << iter;
      ASSERT_EQ(words, want) << "width " << width << ", iteration " << iter;
    }
}

// A row from the one before it and the marks of the changes the two do
// not share equals the row from its own ends, with every variant.
TEST(FaxFill, RowFromThePreviousAndTheChanges) {
  std::mt19937 rng(12);
  // The ends increase strictly and finish with the width. A first end of 0 makes a row that starts
  // with black.
  auto random_ends = [&](uint32_t width) {
    std::vector<uint32_t> e;
    for (uint32_t x = rng() % 3 == 0 ? 0 : 1 + rng() % 20; x < width; x += 1 + rng() % 40) e.push_back(x);
    e.push_back(width);
    return e;
  };
  for (uint32_t width : {1u, 7u, 8u, 63u, 64u, 65u, 120u, 200u, 1728u, 5000u})
    for (int iter = 0; iter < 100; ++iter) {
      const std::vector<uint32_t> a = random_ends(width);
      std::vector<uint32_t> b = iter % 2 ? random_ends(width) : std::vector<uint32_t>(a);
      // On even iterations one end moves by a pixel, 20 becoming 21 for example, and may meet its
      // neighbour to form an empty run. The last end is left out, so it stays at the width.
      if (iter % 2 == 0 && b.size() > 2) b[rng() % (b.size() - 1)] ^= 1;  // one change moved
      std::sort(b.begin(), b.end());
      const uint32_t nwords = width / 64 + 1;
      std::vector<uint64_t> prev(nwords), want(nwords), marks(nwords, 0);
      _TIFFFaxEndsToWords(prev.data(), a.data(), (uint32_t)a.size(), width);
      _TIFFFaxEndsToWords(want.data(), b.data(), (uint32_t)b.size(), width);
      // A pixel is black when an odd number of ends lie at or before it. Exclusive or therefore
      // cancels the ends both rows share, and what remains marks where the difference between the
      // rows switches on or off. End 70 is bit 57 of word 1, counting from the lowest.
      for (const std::vector<uint32_t> *e : {&a, (const std::vector<uint32_t> *)&b})
        for (uint32_t x : *e) marks[x >> 6] ^= (uint64_t)1 << (63 - (x & 63));
      std::vector<uint8_t> expect((width + 7) / 8 + 1, 0xAA);
      _TIFFFaxStoreWords(expect.data(), want.data(), width);
      for (FaxApplyChangesFunc apply :
           {_TIFFFaxApplyChangesScalar, _TIFFFaxApplyChangesClmul(), (FaxApplyChangesFunc)_TIFFFaxApplyChanges}) {
        if (!apply) continue;  // the processor lacks it
        // Each variant starts from fresh copies, because the call changes the words into the new
        // row and clears the marks.
        std::vector<uint64_t> words = prev, changes = marks;
        apply(words.data(), changes.data(), nwords);
        std::vector<uint8_t> got((width + 7) / 8 + 1, 0xAA);
        _TIFFFaxStoreWords(got.data(), words.data(), width);
        ASSERT_EQ(got, expect) << "width " << width << ", iteration " << iter;
        EXPECT_EQ(changes, std::vector<uint64_t>(nwords, 0));  // cleared for the next row
      }
    }
}

// The short run tables give the full tables' entry for every code they
// hold, and send the rest on.
TEST(FaxTables, ShortTablesAgreeWithTheFullOnes) {
  // Every 13-bit string is tried, not only the codes themselves, so the bits that follow a code
  // are shown to have no effect.
  const FaxDecodeTables &t = _TIFFFaxDecodeTables();
  for (bool black : {false, true}) {
    const FaxEntry *full = black ? t.black : t.white;
    const FaxEntry *shrt = black ? t.black_short : t.white_short;
    int long_entries = 0;
    for (uint32_t i = 0; i < (1u << kFaxRunBits); ++i) {
      // The short table is indexed by the leading kFaxShortBits bits of the same string.
      const FaxEntry &s = shrt[i >> (kFaxRunBits - kFaxShortBits)];
      if (s.kind == kFaxLong) {
        ++long_entries;
        continue;
      }
      ASSERT_TRUE(s.kind == full[i].kind && s.length == full[i].length && s.value == full[i].value)
          << (black ? "black " : "white ") << i;
      // A longer code could not have been told apart by the bits the short table looks at.
      EXPECT_LE(s.length, kFaxShortBits);
    }
    EXPECT_GT(long_entries, 0);
    // Fewer than 2048 of the 8192 strings, a quarter, may need the full table.
    EXPECT_LT(long_entries, 1 << (kFaxRunBits - 2));  // short codes, the common ones, answer at once
  }
}

namespace {

// Columns of marks that keep their place from row to row, a few of them
// changing width or moving now and then: long runs of vertical-0 codes,
// some past 64 in a row and some reaching the end of the row.
Image columns_image(uint32_t w, uint32_t h, uint32_t seed, uint32_t gap) {
  // gap has to be at least 1, as it is a divisor. At 1 the marks start out with exactly one white
  // pixel between them.
  Image im{w, h, std::vector<uint8_t>((size_t)(w + 7) / 8 * h)};
  std::mt19937 rng(seed);
  std::vector<std::pair<uint32_t, uint32_t>> marks;
  for (uint32_t x = rng() % 2; x < w; x += 1 + rng() % gap) {
    const uint32_t len = 1 + rng() % 3;
    marks.push_back({x, len});
    x += len;
  }
  for (uint32_t y = 0; y < h; ++y) {
    for (auto &m : marks) {
      // Rows 0, 9, 18 and so on change no mark. In the others a mark changes width with a chance
      // of 1 in 50 and moves right with a chance of 1 in 70. Marks may run into each other, which
      // removes changes from the row.
      if (y % 9 > 0 && rng() % 50 == 0) m.second = 1 + rng() % 3;
      if (y % 9 > 0 && rng() % 70 == 0) m.first += 1;
      for (uint32_t x = m.first; x < m.first + m.second && x < w; ++x) im.set(x, y);
    }
  }
  // A row of its own now and then, and marks running to the end of some rows.
  for (uint32_t y = 3; y < h; y += 7)
    for (uint32_t x = w - std::min(w, 5u); x < w; ++x) im.set(x, y);
  return im;
}

}  // namespace

TEST(FaxRoundTrip, RowsSharingMostChanges) {
  Messages msgs;
  const Scheme schemes[] = {
      {"G4", COMPRESSION_CCITTFAX4, 0, -1},
      {"G3 2-d", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, -1},
      {"G3 2-d without EOLs", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, FAXMODE_NOEOL | FAXMODE_NORTC},
  };
  struct Shape {
    uint32_t w, h, gap;
  };
  // The widths again include 64 and 4097, and the small gaps give hundreds of changes in a row,
  // enough for long series of V0 codes.
  const Shape shapes[] = {{5000, 40, 2}, {1728, 60, 6}, {130, 50, 1}, {64, 30, 2}, {4097, 20, 3}, {9, 30, 1}};
  for (const Scheme &s : schemes)
    for (size_t i = 0; i < std::size(shapes); ++i)
      for (int fill_order : {FILLORDER_MSB2LSB, FILLORDER_LSB2MSB}) {
        const Shape &sh = shapes[i];
        SCOPED_TRACE(std::string(s.name) + ", " + std::to_string(sh.w) + "x" + std::to_string(sh.h) +
                     (fill_order == FILLORDER_LSB2MSB ? ", fill order 2" : ""));
        const Image im = columns_image(sh.w, sh.h, (uint32_t)i + 1, sh.gap);
        WriteOptions o;
        o.fill_order = fill_order;
        // Odd shapes are cut into strips of 7 rows, the 60 rows becoming eight strips of 7 and one
        // of 4. Each strip starts without a row before it, so the state kept from row to row has
        // to be reset.
        o.rows_per_strip = i % 2 ? 7 : 0;
        const std::vector<uint8_t> file = write_fax(im, s, o);
        for (bool by_scanline : {false, true}) {
          bool ok = false;
          const Image back = read_fax(file, s, by_scanline, &ok);
          EXPECT_TRUE(ok);
          EXPECT_EQ(first_difference(im, back), "") << (by_scanline ? "by scanline" : "by strip");
        }
      }
  EXPECT_TRUE(msgs.errors().empty() && msgs.warnings().empty());
}

// A fill operation of the caller's for some rows, then the default again:
// every row comes out right.
TEST(FaxTags, FillFunctionChangedWithinAStrip) {
  // In G4 every row is decoded from the one above. Both changes of function fall between such
  // rows, so the reference has to stay right even when another operation has filled the pixels.
  const Image im = columns_image(300, 30, 4, 3);
  MemFile f;
  f.data = write_fax(im, {"G4", COMPRESSION_CCITTFAX4, 0, -1});
  TIFF *t = f.open("r");
  ASSERT_NE(t, nullptr);
  std::vector<uint8_t> row(im.rowbytes());
  g_fill_calls = 0;
  for (uint32_t y = 0; y < im.h; ++y) {
    // Rows 10, 11 and 12 go through the counting function, which accounts for the 3 calls expected
    // at the end.
    if (y == 10) {
      ASSERT_TRUE(TIFFSetField(t, TIFFTAG_FAXFILLFUNC, &counting_fill));
    }
    if (y == 13) {
      // Null brings back the default operation. The cast gives the null the pointer type that the
      // variable argument list is read with.
      ASSERT_TRUE(TIFFSetField(t, TIFFTAG_FAXFILLFUNC, (TIFFFaxFillFunc) nullptr));
    }
    ASSERT_EQ(TIFFReadScanline(t, row.data(), y, 0), 1);
    EXPECT_TRUE(std::equal(row.begin(), row.end(), im.data.begin() + y * im.rowbytes())) << "row " << y;
  }
  EXPECT_EQ(g_fill_calls, 3);
  TIFFClose(t);
}

// A strip cut anywhere: the rows before the damage come out as written,
// the row it falls in is completed, and decoding stops there (the rows
// after it are left as they were).
TEST(FaxDamage, StripCutAnywhere) {
  const Scheme schemes[] = {
      {"G4", COMPRESSION_CCITTFAX4, 0, -1},
      {"G3 2-d", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, -1},
  };
  for (const Scheme &s : schemes)
    for (int fill_order : {FILLORDER_MSB2LSB, FILLORDER_LSB2MSB}) {
      SCOPED_TRACE(std::string(s.name) + (fill_order == FILLORDER_LSB2MSB ? ", fill order 2" : ""));
      const Image im = columns_image(700, 12, 9, 2);
      WriteOptions o;
      o.fill_order = fill_order;
      const std::vector<uint8_t> raw = raw_strip(write_fax(im, s, o));
      // An empty strip would give the loop below nothing to do and let the test pass without a
      // single cut.
      ASSERT_FALSE(raw.empty());
      for (size_t cut = 1; cut < raw.size(); ++cut) {
        Messages msgs;
        std::vector<uint8_t> out;
        const std::vector<uint8_t> part(raw.begin(), raw.begin() + (long)cut);
        // The bytes come from the file as stored, already in the chosen fill order, so they go
        // back with the same order and options.
        const tsize_t n = decode_raw(raw_fax(im.w, im.h, s.compression, part, s.options, fill_order), out);
        // Such a cut takes away only bits after the last row's codes, so the whole image still has
        // to come out.
        if (n == (tsize_t)out.size()) {  // cut in what follows the last row
          ASSERT_EQ(out, im.data) << "cut at " << cut;
          continue;
        }
        ASSERT_EQ(n, -1) << "cut at " << cut;
        ASSERT_TRUE(msgs.any_warning_contains("Premature EOF at line")) << "cut at " << cut;
        const size_t rb = im.rowbytes();
        // y counts the leading rows that match, so it stops at the row the cut falls in. The
        // contents of that row are not compared; only the rows after it are, and these have to
        // hold the 0xEE that decode_raw put there.
        uint32_t y = 0;
        while (y < im.h && std::equal(out.begin() + y * rb, out.begin() + (y + 1) * rb, im.data.begin() + y * rb)) ++y;
        for (uint32_t r = y + 1; r < im.h; ++r)
          ASSERT_TRUE(std::all_of(out.begin() + r * rb, out.begin() + (r + 1) * rb, [](uint8_t v) { return v == 0xEE; }))
              << "cut at " << cut << ", row " << r;
      }
    }
}
