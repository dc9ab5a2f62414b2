// Opening, the file header, field access with defaults, and geometry.
#include <gtest/gtest.h>

#include <cmath>

#include "tagrim/tests/builder.h"
#include "tagrim/tests/memfile.h"

using namespace tagrim_test;

// Checks the library's handle-level calls, on MemFile objects and in the last test on a real file:
// opening and header checks, byte swapping, tag values and defaults, the tag dictionary, strip and
// tile arithmetic, and message handlers. Many tests open a handle for writing, set fields and
// query that same handle, so the order of the TIFFSetField calls matters: sizes and defaults
// follow from the fields set before. Handlers, the tag extender and the list of ignored tags
// outlive a handle, so the tests that change them restore or empty them.
TEST(Open, NewFileHeaderBytesInBothOrders) {
  struct {
    const char *mode;
    std::vector<uint8_t> bytes;
    int big;
  } cases[] = {{"w", {0x49, 0x49, 0x2A, 0, 0, 0, 0, 0}, 0}, {"wb", {0x4D, 0x4D, 0, 0x2A, 0, 0, 0, 0}, 1},
               {"wl", {0x49, 0x49, 0x2A, 0, 0, 0, 0, 0}, 0}};
  for (auto &c : cases) {
    MemFile f;
    TIFF *t = f.open(c.mode);
    ASSERT_NE(t, nullptr);
    // The header is in the file as soon as open returns: the byte order mark, 42 in that order,
    // and a zero directory offset because no directory exists yet.
    EXPECT_EQ(f.data, c.bytes) << c.mode;
    EXPECT_EQ(TIFFIsBigEndian(t), c.big);
    // Swapped equals big-endian just on a little-endian host, which the bytes expected for plain
    // "w" assume as well.
    EXPECT_EQ(TIFFIsByteSwapped(t), c.big);
    TIFFClose(t);
    EXPECT_EQ(f.closes, 1);
  }
}

TEST(Open, BadHeadersAndModes) {
  struct {
    std::vector<uint8_t> bytes;
    const char *mode;
    // A part of the expected error text; an empty string means that only the null handle is
    // checked. The numbers in it are read in the file's order, so bytes 0x12 0x34 give 0x3412, or
    // 13330.
    const char *message;
  } cases[] = {
      {{}, "r", "Cannot read TIFF header"},
      {{0x49, 0x49, 0x2B, 0, 8, 0, 0, 0}, "r", "This is a BigTIFF file.  This format not supported"},
      {{0x49, 0x49, 0x2C, 0, 8, 0, 0, 0}, "r", "Not a TIFF file, bad version number 44 (0x2c)"},
      {{0x4D, 0x4D, 0, 0x2B, 0, 0, 0, 8}, "r", "This is a BigTIFF file"},
      {{0x12, 0x34, 0x2A, 0, 8, 0, 0, 0}, "r", "Not a TIFF or MDI file, bad magic number 13330 (0x3412)"},
      {{0x49, 0x49, 0x2A, 0, 8, 0, 0, 0}, "x", "\"x\": Bad mode"},
      {{0x49, 0x49, 0x2A, 0, 0, 0, 0, 0}, "r", ""},  // no directory at all: open fails quietly
  };
  for (auto &c : cases) {
    Messages msgs;
    MemFile f;
    f.data = c.bytes;
    TIFF *t = f.open(c.mode);
    EXPECT_EQ(t, nullptr) << c.message;
    if (t) TIFFClose(t);
    if (*c.message) {
      EXPECT_TRUE(Messages::any_error_contains(c.message)) << c.message;
    }
  }
  // The recorders in the loop leave their last messages in the shared lists; a new one clears
  // them, so the match below must come from this call.
  Messages msgs;
  EXPECT_EQ(TIFFClientOpen("x", "r", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_TRUE(Messages::any_error_contains("One of the client procedures is NULL pointer."));
}

TEST(Open, HeaderOnlyAndMappingModes) {
  // The file is big-endian, as the check after the first open shows. Its strip holds single bytes,
  // so the data reads the same whatever the byte order.
  Builder b(true);
  uint32_t data = b.add_data(std::vector<uint8_t>(12, 7));
  b.set_first(b.add_dir(grey_dir(4, 3, data, 12)));
  MemFile f;
  f.data = b.out;
  f.allow_map = true;
  TIFF *t = f.open("rh");
  ASSERT_NE(t, nullptr);
  // With "h" the open stops after the header. No directory has been read, and the 16-bit directory
  // number stands at 0xFFFF, one step before 0.
  EXPECT_EQ(TIFFCurrentDirectory(t), (tdir_t)0xFFFF);
  EXPECT_EQ(TIFFIsBigEndian(t), 1);
  TIFFClose(t);
  // In libtiff's mode letters "m" turns mapping off and "M" turns it on. The data read must be the
  // same by either route, since MemFile::map is allowed to hand out its buffer.
  for (const char *mode : {"r", "rm", "rM"}) {
    t = f.open(mode);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(TIFFCurrentDirectory(t), 0);
    uint8_t buf[12];
    // A size of -1 asks for the whole strip, here 12 bytes, which is just what buf holds.
    EXPECT_EQ(TIFFReadEncodedStrip(t, 0, buf, -1), 12);
    EXPECT_EQ(buf[11], 7);
    TIFFClose(t);
  }
}

TEST(Open, ClientInfoAndAccessors) {
  MemFile f;
  TIFF *t = f.open("w");
  int a = 1, b2 = 2;
  EXPECT_EQ(TIFFGetClientInfo(t, "k"), nullptr);
  TIFFSetClientInfo(t, &a, "k");
  TIFFSetClientInfo(t, &b2, "j");
  // Setting a name again replaces its pointer and leaves the other names alone. The pointer itself
  // comes back, so the checks compare addresses.
  TIFFSetClientInfo(t, &b2, "k");
  EXPECT_EQ(TIFFGetClientInfo(t, "k"), &b2);
  EXPECT_EQ(TIFFGetClientInfo(t, "j"), &b2);
  EXPECT_STREQ(TIFFFileName(t), "mem.tif");
  // 2 is O_RDWR: a file opened with "w" is also readable, and the create and truncate flags are
  // not part of the reported mode.
  EXPECT_EQ(TIFFGetMode(t), 2);
  EXPECT_EQ(TIFFIsMSB2LSB(t), 1);
  EXPECT_EQ(TIFFClientdata(t), &f);
  EXPECT_EQ(TIFFGetReadProc(t), &MemFile::read);
  EXPECT_NE(std::string(TIFFGetVersion()).find('\n'), std::string::npos);
  TIFFClose(t);
}

TEST(Swab, UtilitiesAndBitReversal) {
  uint16_t s = 0x1234;
  TIFFSwabShort(&s);
  EXPECT_EQ(s, 0x3412);
  uint32_t l = 0x12345678;
  TIFFSwabLong(&l);
  EXPECT_EQ(l, 0x78563412u);
  uint8_t tri[6] = {1, 2, 3, 4, 5, 6};
  TIFFSwabArrayOfTriples(tri, 2);
  EXPECT_EQ(std::vector<uint8_t>(tri, tri + 6), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
  double d = 1.5, e = 1.5;
  // Two swaps cancel out, so the single-value and the array function are checked against each
  // other. In between, d holds the reversed bytes and must not be used as a number.
  TIFFSwabDouble(&d);
  TIFFSwabArrayOfDouble(&d, 1);
  EXPECT_EQ(d, e);
  // Table 1 mirrors the bits of a byte (00000001 becomes 10000000); table 0 maps a byte to itself.
  EXPECT_EQ(TIFFGetBitRevTable(1)[0x01], 0x80);
  EXPECT_EQ(TIFFGetBitRevTable(1)[0xF0], 0x0F);
  EXPECT_EQ(TIFFGetBitRevTable(0)[0x5A], 0x5A);
  uint8_t bits[2] = {0x01, 0x03};
  TIFFReverseBits(bits, 2);
  EXPECT_EQ(bits[0], 0x80);
  EXPECT_EQ(bits[1], 0xC0);
}

TEST(Fields, SetGetRulesAndMessages) {
  Messages msgs;
  MemFile f;
  TIFF *t = f.open("w");
  EXPECT_FALSE(TIFFSetField(t, TIFFTAG_FILLORDER, 3));
  EXPECT_TRUE(Messages::any_error_contains("Bad value 3 for \"FillOrder\""));
  EXPECT_TRUE(TIFFSetField(t, TIFFTAG_ORIENTATION, 3));
  // A bad orientation is not an error: the call succeeds with a warning and the earlier value 3
  // stays, unlike FillOrder above, which fails.
  EXPECT_TRUE(TIFFSetField(t, TIFFTAG_ORIENTATION, 9));
  EXPECT_TRUE(Messages::any_warning_contains("Bad value 9 for \"Orientation\" tag ignored"));
  uint16_t o = 0;
  EXPECT_TRUE(TIFFGetField(t, TIFFTAG_ORIENTATION, &o));
  EXPECT_EQ(o, 3);
  EXPECT_TRUE(TIFFSetField(t, TIFFTAG_SOFTWARE, "one"));
  EXPECT_TRUE(TIFFSetField(t, TIFFTAG_SOFTWARE, "two"));
  // The second Software value replaced the first, so there is one entry. Orientation was set too
  // but is not counted in this list.
  EXPECT_EQ(TIFFGetTagListCount(t), 1);
  EXPECT_EQ(TIFFGetTagListEntry(t, 0), (uint32_t)TIFFTAG_SOFTWARE);
  // An index past the end gives 0xFFFFFFFF rather than an error.
  EXPECT_EQ(TIFFGetTagListEntry(t, 1), 0xFFFFFFFFu);
  char *sw = nullptr;
  EXPECT_TRUE(TIFFGetField(t, TIFFTAG_SOFTWARE, &sw));
  EXPECT_STREQ(sw, "two");
  uint16_t cw = 0;
  EXPECT_FALSE(TIFFGetField(t, TIFFTAG_CELLWIDTH, &cw));
  EXPECT_FALSE(TIFFSetField(t, TIFFTAG_CELLWIDTH, 4));
  EXPECT_FALSE(TIFFSetField(t, 60000u, 1));
  EXPECT_TRUE(Messages::any_error_contains("Unknown tag 60000"));
  // Tags in a file are 16-bit numbers, so anything above 65535 can only be a pseudo-tag, and the
  // message says so.
  EXPECT_FALSE(TIFFSetField(t, 70000u, 1));
  EXPECT_TRUE(Messages::any_error_contains("Unknown pseudo-tag 70000"));
  EXPECT_FALSE(TIFFSetField(t, TIFFTAG_TILEWIDTH, 17u));  // not a multiple of 16 in a writable file
  EXPECT_FALSE(TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 0u));
  EXPECT_FALSE(TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, 7));
  // Values with two numbers, and arrays with counts.
  EXPECT_TRUE(TIFFSetField(t, TIFFTAG_PAGENUMBER, 2, 5));
  uint16_t p0 = 0, p1 = 0;
  EXPECT_TRUE(TIFFGetField(t, TIFFTAG_PAGENUMBER, &p0, &p1));
  EXPECT_EQ(p0, 2);
  EXPECT_EQ(p1, 5);
  EXPECT_TRUE(TIFFSetField(t, TIFFTAG_DOTRANGE, 3, 200));
  EXPECT_TRUE(TIFFGetField(t, TIFFTAG_DOTRANGE, &p0, &p1));
  EXPECT_EQ(p0, 3);
  EXPECT_EQ(p1, 200);
  float wp[2] = {0.25f, 0.5f};
  EXPECT_TRUE(TIFFSetField(t, TIFFTAG_WHITEPOINT, wp));
  float *wpp = nullptr;
  EXPECT_TRUE(TIFFGetField(t, TIFFTAG_WHITEPOINT, &wpp));
  EXPECT_EQ(wpp[1], 0.5f);
  // Three samples per pixel leave room for one extra sample, and set the number of ink names
  // expected below.
  EXPECT_TRUE(TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3));
  uint16_t kinds[1] = {EXTRASAMPLE_UNASSALPHA};
  EXPECT_TRUE(TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, kinds));
  uint16_t bad_kinds[1] = {5};
  EXPECT_FALSE(TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, bad_kinds));
  // The count covers the terminating NULs, since the names are packed in one string: 4 bytes hold
  // "a" and "b", one name short of the three samples. The 6 bytes further down hold three.
  EXPECT_FALSE(TIFFSetField(t, TIFFTAG_INKNAMES, 4, "a\0b\0"));
  EXPECT_TRUE(Messages::any_error_contains("Invalid InkNames value; expecting 3 names, found 2"));
  EXPECT_TRUE(TIFFSetField(t, TIFFTAG_INKNAMES, 6, "a\0b\0c\0"));
  // Once data is written only changeable tags and ImageLength may change.
  EXPECT_TRUE(TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1));
  // A count of 0 takes back the extra sample, which a one-sample image has no room for.
  EXPECT_TRUE(TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 0, kinds));
  EXPECT_TRUE(TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4u));
  EXPECT_TRUE(TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8));
  uint8_t row[4] = {1, 2, 3, 4};
  // Width 4, one sample and 8 bits make a row of 4 bytes, the size of the array. This first write
  // freezes the layout: a new width would no longer fit the row already stored, while the length
  // may still be set afterwards.
  EXPECT_EQ(TIFFWriteScanline(t, row, 0, 0), 1);
  EXPECT_FALSE(TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 8u));
  EXPECT_TRUE(Messages::any_error_contains("Cannot modify tag \"ImageWidth\" while writing"));
  EXPECT_TRUE(TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1u));
  TIFFClose(t);
}

TEST(Fields, Defaults) {
  MemFile f;
  TIFF *t = f.open("w");
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  float *rbw = nullptr;
  ASSERT_TRUE(TIFFGetFieldDefaulted(t, TIFFTAG_REFERENCEBLACKWHITE, &rbw));
  EXPECT_EQ(std::vector<float>(rbw, rbw + 6), (std::vector<float>{0, 255, 0, 255, 0, 255}));
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
  ASSERT_TRUE(TIFFGetFieldDefaulted(t, TIFFTAG_REFERENCEBLACKWHITE, &rbw));
  // The default follows the photometric value in force at the call: for YCbCr the two chroma pairs
  // start at 128, the middle of the 8-bit range.
  EXPECT_EQ(std::vector<float>(rbw, rbw + 6), (std::vector<float>{0, 255, 128, 255, 128, 255}));
  uint16_t *tf[3] = {nullptr, nullptr, nullptr};
  ASSERT_TRUE(TIFFGetFieldDefaulted(t, TIFFTAG_TRANSFERFUNCTION, &tf[0], &tf[1], &tf[2]));
  EXPECT_EQ(tf[0][0], 0);
  // The default curve has 256 entries for 8-bit samples and a gamma of 2.2: 65535 * (128 /
  // 255)^2.2 rounds to 14386.
  EXPECT_EQ(tf[0][128], 14386);
  EXPECT_EQ(tf[0][255], 65535);
  EXPECT_EQ(tf[2][128], 14386);
  float *wp = nullptr;
  ASSERT_TRUE(TIFFGetFieldDefaulted(t, TIFFTAG_WHITEPOINT, &wp));
  EXPECT_FLOAT_EQ(wp[0], 0.34574193f);
  uint16_t v = 0, v2 = 0;
  EXPECT_TRUE(TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &v));
  EXPECT_EQ(v, RESUNIT_INCH);
  EXPECT_TRUE(TIFFGetFieldDefaulted(t, TIFFTAG_DOTRANGE, &v, &v2));
  // The upper dot limit comes from the sample width: 2^8 - 1 = 255.
  EXPECT_EQ(v2, 255);
  EXPECT_TRUE(TIFFGetFieldDefaulted(t, TIFFTAG_NUMBEROFINKS, &v));
  EXPECT_EQ(v, 4);
  EXPECT_FALSE(TIFFGetFieldDefaulted(t, TIFFTAG_PREDICTOR, &v));  // no predictor in this codec
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  EXPECT_TRUE(TIFFGetFieldDefaulted(t, TIFFTAG_PREDICTOR, &v));
  EXPECT_EQ(v, 1);
  uint32_t rps = 0;
  EXPECT_TRUE(TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rps));
  // The largest 32-bit value stands for no limit, so the whole image is one strip.
  EXPECT_EQ(rps, 0xFFFFFFFFu);
  TIFFClose(t);
}

TEST(Dictionary, TablesAndLookups) {
  MemFile f;
  TIFF *t = f.open("w");
  // TIFF_NOTYPE accepts an entry of any type, so the first one for the tag is returned; a given
  // type must match exactly, or the result is null.
  const TIFFFieldInfo *fi = TIFFFindFieldInfo(t, TIFFTAG_IMAGEWIDTH, TIFF_NOTYPE);
  ASSERT_NE(fi, nullptr);
  EXPECT_EQ(fi->type, TIFF_LONG);  // types descending for one tag
  EXPECT_EQ(TIFFFindFieldInfo(t, TIFFTAG_IMAGEWIDTH, TIFF_SHORT)->type, TIFF_SHORT);
  EXPECT_EQ(TIFFFindFieldInfo(t, TIFFTAG_IMAGEWIDTH, TIFF_ASCII), nullptr);
  EXPECT_STREQ(TIFFFindFieldInfoByName(t, "ICC Profile", TIFF_NOTYPE)->name, "ICC Profile");
  {
    Messages msgs;
    EXPECT_EQ(TIFFFieldWithTag(t, 12345), nullptr);
    EXPECT_TRUE(Messages::any_error_contains("Internal error, unknown tag 0x3039"));
  }
  struct {
    int type, width;
  } widths[] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {4, 4}, {5, 8}, {6, 1}, {7, 1},
                {8, 2}, {9, 4}, {10, 8}, {11, 4}, {12, 8}, {13, 4}, {14, 0}};
  for (auto &w : widths) EXPECT_EQ(TIFFDataWidth(w.type), w.width) << w.type;
  // Static, so the entry stays valid for as long as a handle may refer to it. It takes one LONG
  // passed without a count, which is why 77u alone follows the tag below.
  static const TIFFFieldInfo mine[] = {
      {65000, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, const_cast<char *>("MyTag")},
  };
  TIFFMergeFieldInfo(t, mine, 1);
  EXPECT_TRUE(TIFFSetField(t, 65000u, 77u));
  uint32_t v = 0;
  EXPECT_TRUE(TIFFGetField(t, 65000u, &v));
  EXPECT_EQ(v, 77u);
  TIFFClose(t);
  // This list belongs to no handle, so it is emptied before the checks and again after them.
  EXPECT_EQ(TIFFReassignTagToIgnore(TIS_EMPTY, 0), 1);
  // Tags 1000 to 1125 fill the list. After that a new tag is refused, but storing 1000 again
  // succeeds because it is already there.
  for (int i = 0; i < 126; ++i) EXPECT_EQ(TIFFReassignTagToIgnore(TIS_STORE, 1000 + i), 1);
  EXPECT_EQ(TIFFReassignTagToIgnore(TIS_STORE, 5000), 0);
  EXPECT_EQ(TIFFReassignTagToIgnore(TIS_STORE, 1000), 1);
  EXPECT_EQ(TIFFReassignTagToIgnore(TIS_EXTRACT, 1125), 1);
  EXPECT_EQ(TIFFReassignTagToIgnore(TIS_EXTRACT, 5000), 0);
  EXPECT_EQ(TIFFReassignTagToIgnore(7, 0), 0);
  EXPECT_EQ(TIFFReassignTagToIgnore(TIS_EMPTY, 0), 1);
}

namespace {
int g_extended = 0;
TIFFExtendProc g_prev = nullptr;
// Adds the tag and then calls the extender that was installed before, so that one's tags are
// registered too.
void extender(TIFF *t) {
  static const TIFFFieldInfo ext[] = {
      {65100, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0, const_cast<char *>("ExtTag")},
  };
  ++g_extended;
  TIFFMergeFieldInfo(t, ext, 1);
  if (g_prev) g_prev(t);
}
}  // namespace

TEST(Dictionary, ExtenderRunsForEveryFreshDirectoryAndTagsRoundTrip) {
  g_prev = TIFFSetTagExtender(extender);
  MemFile f;
  TIFF *t = f.open("w");
  EXPECT_GE(g_extended, 1);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 2u);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1u);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  EXPECT_TRUE(TIFFSetField(t, 65100u, 9));
  uint8_t px[2] = {1, 2};
  TIFFWriteEncodedStrip(t, 0, px, 2);
  TIFFClose(t);
  // TIFFClose has written the directory, and open rewinds the same MemFile. The extender runs for
  // this handle as well, so ExtTag is defined again when its value is fetched.
  t = f.open("r");
  ASSERT_NE(t, nullptr);
  uint16_t v = 0;
  EXPECT_TRUE(TIFFGetField(t, 65100u, &v));
  EXPECT_EQ(v, 9);
  TIFFClose(t);
  TIFFSetTagExtender(g_prev);
}

TEST(Geometry, SizesFromTheFormat) {
  MemFile f;
  TIFF *t = f.open("w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 100u);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 100u);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  EXPECT_EQ(TIFFScanlineSize(t), 300);
  EXPECT_EQ(TIFFRasterScanlineSize(t), 300);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
  EXPECT_EQ(TIFFScanlineSize(t), 100);
  EXPECT_EQ(TIFFNumberOfStrips(t), 3u);  // infinite rows per strip: one per plane
  ASSERT_TRUE(TIFFSetupStrips(t));
  // Strips are numbered plane after plane. With one strip per plane, row 50 of sample 2 is 0 + 2 *
  // 1 = 2.
  EXPECT_EQ(TIFFComputeStrip(t, 50, 2), 2u);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16u);
  EXPECT_EQ(TIFFNumberOfStrips(t), 21u);
  // The layout has changed, so it is set up again before strips are computed. 100 rows in strips
  // of 16 make 7 per plane and 21 in all; row 50 of plane 1 is 50 / 16 + 7 = 10.
  ASSERT_TRUE(TIFFSetupStrips(t));
  EXPECT_EQ(TIFFComputeStrip(t, 50, 1), 10u);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 10u);
  // 10 pixels of one bit are rounded up to 2 whole bytes.
  EXPECT_EQ(TIFFScanlineSize(t), 2);
  // Sub-sampled YCbCr.
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 101u);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
  TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
  // The width is rounded up to 102 to fit 2-pixel blocks: 102 luma bytes plus 2 * 51 for chroma.
  EXPECT_EQ(TIFFScanlineSize(t), 204);
  // 3 rows are rounded up to 4: 4 * 102 = 408 luma bytes, plus a quarter of that for each chroma
  // channel, 2 * 102, gives 612.
  EXPECT_EQ(TIFFVStripSize(t, 3), 612);
  EXPECT_EQ(TIFFDefaultStripSize(t, 0), 8192u / 204u);
  EXPECT_EQ(TIFFDefaultStripSize(t, 7), 7u);
  uint32_t tw = 0, tl = 100;
  // A zero side gets the default of 256, and a given one is rounded up to a multiple of 16, so 100
  // becomes 112.
  TIFFDefaultTileSize(t, &tw, &tl);
  EXPECT_EQ(tw, 256u);
  EXPECT_EQ(tl, 112u);
  // Tiles.
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_TILEWIDTH, 32u);
  TIFFSetField(t, TIFFTAG_TILELENGTH, 16u);
  // Partial tiles count as whole ones: 101 / 32 rounds up to 4 across and 100 / 16 to 7 down.
  EXPECT_EQ(TIFFNumberOfTiles(t), 4u * 7u);
  EXPECT_EQ(TIFFTileRowSize(t), 96);
  EXPECT_EQ(TIFFTileSize(t), 96 * 16);
  // Column 40 / 32 = 1 and row 20 / 16 = 1, so the index is 1 * 4 + 1 = 5.
  EXPECT_EQ(TIFFComputeTile(t, 40, 20, 0, 0), 5u);
  {
    Messages msgs;
    EXPECT_EQ(TIFFCheckTile(t, 101, 0, 0, 0), 0);
    EXPECT_TRUE(Messages::any_error_contains("101: Col out of range, max 100"));
    EXPECT_EQ(TIFFCheckTile(t, 0, 100, 0, 0), 0);
    EXPECT_TRUE(Messages::any_error_contains("100: Row out of range, max 99"));
  }
  // Overflow is reported and yields 0.
  {
    Messages msgs;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 0x7FFFFFFFu);
    // 0x7FFFFFFF pixels of 3 samples with 32 bits each need far more than 32 bits to count.
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 32);
    EXPECT_EQ(TIFFScanlineSize(t), 0);
    EXPECT_TRUE(Messages::any_error_contains("Integer overflow in TIFFScanlineSize"));
  }
  TIFFClose(t);
}

namespace {
std::vector<std::pair<void *, std::string>> g_ext;
void ext_handler(thandle_t client, const char *module, const char *fmt, va_list ap) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  g_ext.emplace_back(client, std::string(module ? module : "") + "|" + buf);
}
}  // namespace

// The default handlers' line format, and the extended handlers receiving
// the handle's client data.
TEST(Messages, DefaultFormatAndExtendedHandlers) {
  // Setting a handler returns the one it replaces, so this pair of calls fetches the defaults,
  // which are put back at once.
  TIFFErrorHandler def_error = TIFFSetErrorHandler(nullptr);
  TIFFErrorHandler def_warning = TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(def_error);
  TIFFSetWarningHandler(def_warning);
#if !defined(_WIN32)  // stderr is not assignable with every C run-time
  FILE *saved = stderr;
  FILE *tmp = std::tmpfile();
  ASSERT_NE(tmp, nullptr);
  // A handler takes a va_list, which only a variadic function can build, so this wrapper makes one
  // from ordinary arguments.
  auto call = [](TIFFErrorHandler h, const char *module, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    h(module, fmt, ap);
    va_end(ap);
  };
  // The handlers write to the C stream stderr; point it at a file meanwhile.
  stderr = tmp;
  call(def_error, "mod", "bad %d", 7);
  call(def_error, nullptr, "plain");
  call(def_warning, "mod", "odd %s", "thing");
  stderr = saved;
  std::rewind(tmp);
  char text[256] = {0};
  size_t n = std::fread(text, 1, sizeof text - 1, tmp);
  std::fclose(tmp);
  EXPECT_EQ(std::string(text, n), "mod: bad 7.\nplain.\nmod: Warning, odd thing.\n");
#endif

  // The plain handlers are switched off so that messages reach ext_handler alone and nothing is
  // printed.
  TIFFErrorHandler old = TIFFSetErrorHandler(nullptr);
  TIFFErrorHandler oldwarn = TIFFSetWarningHandler(nullptr);
  TIFFErrorHandlerExt olde = TIFFSetErrorHandlerExt(ext_handler);
  TIFFErrorHandlerExt oldw = TIFFSetWarningHandlerExt(ext_handler);
  g_ext.clear();
  MemFile f;
  f.data = {'I', 'I', 0x2C, 0, 8, 0, 0, 0};
  EXPECT_EQ(f.open("r"), nullptr);
  ASSERT_EQ(g_ext.size(), 1u);
  // The client data is passed on even though the open fails and no handle is ever returned.
  EXPECT_EQ(g_ext[0].first, &f);
  EXPECT_EQ(g_ext[0].second, "mem.tif|Not a TIFF file, bad version number 44 (0x2c)");
  TIFFError("m", "x%d", 1);
  TIFFWarningExt((thandle_t)&g_ext, "w", "y");
  ASSERT_EQ(g_ext.size(), 3u);
  // TIFFError takes no client data, so the extended handler gets null; TIFFWarningExt passes on
  // whatever pointer it is given.
  EXPECT_EQ(g_ext[1].first, nullptr);
  EXPECT_EQ(g_ext[2].first, (void *)&g_ext);
  EXPECT_EQ(g_ext[2].second, "w|y");
  TIFFSetErrorHandlerExt(olde);
  TIFFSetWarningHandlerExt(oldw);
  TIFFSetErrorHandler(old);
  TIFFSetWarningHandler(oldwarn);
}

TEST(Open, ByNameAndDescriptorIncludingWideNames) {
  std::string dir = ::testing::TempDir();
  std::string path = dir + "tagrim_open_test.tif";
  {
    Messages msgs;
    EXPECT_EQ(TIFFOpen((dir + "no/such/dir/x.tif").c_str(), "r"), nullptr);
    EXPECT_TRUE(Messages::any_error_contains(": Cannot open"));
    EXPECT_EQ(TIFFOpen(path.c_str(), "q"), nullptr);
    EXPECT_TRUE(Messages::any_error_contains("\"q\": Bad mode"));
  }
  TIFF *t = TIFFOpen(path.c_str(), "wb");
  ASSERT_NE(t, nullptr);
  EXPECT_GE(TIFFFileno(t), 0);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 3u);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1u);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  uint8_t px[3] = {4, 5, 6};
  ASSERT_EQ(TIFFWriteEncodedStrip(t, 0, px, 3), 3);
  TIFFClose(t);
  // Widening char by char is right for plain ASCII paths only; the name read back below must equal
  // the narrow one.
  std::wstring wpath(path.begin(), path.end());
  t = TIFFOpenW(wpath.c_str(), "r");
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(TIFFFileName(t), path.c_str());
  uint8_t back[3] = {0, 0, 0};
  EXPECT_EQ(TIFFReadEncodedStrip(t, 0, back, 3), 3);
  EXPECT_EQ(back[2], 6);
  TIFFClose(t);
  std::remove(path.c_str());
}
