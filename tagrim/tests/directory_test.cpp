// Directory reading repairs, directory writing layout, chains, SubIFDs,
// rewrites, checkpoints, unlinking, custom and EXIF directories.
#include <gtest/gtest.h>

#include "tagrim/tests/builder.h"
#include "tagrim/tests/memfile.h"

using namespace tagrim_test;

namespace {

// Entry `tag` of the directory at `diroff` in a little- or big-endian file.
std::vector<uint8_t> entry_bytes(const std::vector<uint8_t> &file, uint32_t diroff, uint16_t tag, bool big) {
  // A directory is a 16-bit entry count followed by 12-byte entries: tag at 0, type at 2, value
  // count at 4, and value or offset at 8. The entry is returned undecoded so that tests can check
  // its layout, and the result is empty when the tag is absent.
  auto rd16 = [&](size_t at) {
    return big ? (uint16_t)(file[at] << 8 | file[at + 1]) : (uint16_t)(file[at] | file[at + 1] << 8);
  };
  uint16_t n = rd16(diroff);
  for (uint16_t i = 0; i < n; ++i) {
    size_t at = diroff + 2 + 12 * (size_t)i;
    if (rd16(at) == tag) return std::vector<uint8_t>(file.begin() + at, file.begin() + at + 12);
  }
  return {};
}

uint32_t rd32(const std::vector<uint8_t> &f, size_t at, bool big) {
  // Each byte is widened to 32 bits before the shift, since a byte promoted to int could be
  // shifted into the sign bit. There is no range check, so `at + 3` must be inside `f`.
  return big ? (uint32_t)f[at] << 24 | (uint32_t)f[at + 1] << 16 | (uint32_t)f[at + 2] << 8 | f[at + 3]
             : (uint32_t)f[at] | (uint32_t)f[at + 1] << 8 | (uint32_t)f[at + 2] << 16 | (uint32_t)f[at + 3] << 24;
}

// Writes one small image directory; `extra` sets more fields first.
void write_image(TIFF *t, uint32_t w, uint8_t fill, void (*extra)(TIFF *) = nullptr) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 2u);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  // Runs before the pixels are written, because tags that shape the strip data have to be in place
  // by then. The parameter is a plain function pointer, so lambdas passed for it cannot capture.
  if (extra) extra(t);
  std::vector<uint8_t> px((size_t)w * 2, fill);
  // A failing ASSERT leaves this helper but not the test that called it, so the caller goes on
  // with an incomplete file.
  ASSERT_EQ(TIFFWriteEncodedStrip(t, 0, px.data(), (tsize_t)px.size()), (tsize_t)px.size());
  ASSERT_TRUE(TIFFWriteDirectory(t));
}

uint8_t first_pixel(TIFF *t) {
  std::vector<uint8_t> buf((size_t)TIFFStripSize(t));
  // EXPECT is used because ASSERT returns without a value and does not compile in a function that
  // returns one.
  EXPECT_GT(TIFFReadEncodedStrip(t, 0, buf.data(), -1), 0);
  return buf.empty() ? 0 : buf[0];
}

}  // namespace

TEST(DirWrite, EntryLayoutAndValues) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    MemFile f;
    TIFF *t = f.open(big ? "wb" : "w");
    // The width 70000 does not fit in 16 bits, so it has to be stored as a LONG; the 1000 further
    // down must become a SHORT.
    write_image(t, 70000, 1, [](TIFF *t) {
      TIFFSetField(t, TIFFTAG_XRESOLUTION, 72.0);
      TIFFSetField(t, TIFFTAG_YRESOLUTION, 0.5);
      TIFFSetField(t, TIFFTAG_PAGENUMBER, 1, 3);
    });
    TIFFClose(t);
    uint32_t diroff = rd32(f.data, 4, big);
    auto width = entry_bytes(f.data, diroff, 256, big);
    ASSERT_EQ(width.size(), 12u);
    // The type occupies bytes 2 and 3. Its low byte is the second of them in big-endian order and
    // the first in little-endian order.
    EXPECT_EQ(big ? width[3] : width[2], TIFF_LONG);
    auto comp = entry_bytes(f.data, diroff, 259, big);
    // Tag 259 is 0x0103, the type is 3 and the count 1. The value fills the first two bytes of its
    // field in both byte orders, with zeros after it.
    if (big) EXPECT_EQ(comp, (std::vector<uint8_t>{0x01, 0x03, 0x00, 0x03, 0, 0, 0, 1, 0x00, 0x01, 0, 0}));
    else EXPECT_EQ(comp, (std::vector<uint8_t>{0x03, 0x01, 0x03, 0x00, 1, 0, 0, 0, 0x01, 0x00, 0, 0}));
    auto xres = entry_bytes(f.data, diroff, 282, big);
    // A rational takes 8 bytes and cannot be inline, so the field at 8 holds the offset of the
    // numerator, with the denominator 4 bytes further on.
    uint32_t at = rd32(xres, 8, big);
    // 72 is stored with both parts scaled by 2 to the power 24: 72 x 16777216 = 1207959552.
    EXPECT_EQ(rd32(f.data, at, big), 1207959552u);
    EXPECT_EQ(rd32(f.data, at + 4, big), 16777216u);
    auto page = entry_bytes(f.data, diroff, 297, big);
    EXPECT_EQ(big ? page[9] : page[8], 1);  // two shorts inline
    EXPECT_EQ(big ? page[11] : page[10], 3);
    t = f.open("r");
    ASSERT_NE(t, nullptr);
    float x = 0, y = 0;
    EXPECT_TRUE(TIFFGetField(t, TIFFTAG_XRESOLUTION, &x));
    EXPECT_TRUE(TIFFGetField(t, TIFFTAG_YRESOLUTION, &y));
    // An exact comparison works because 72 and 0.5 are exact in binary.
    EXPECT_EQ(x, 72.0f);
    EXPECT_EQ(y, 0.5f);
    TIFFClose(t);
  }
  MemFile f;
  TIFF *t = f.open("w");
  write_image(t, 1000, 1);
  TIFFClose(t);
  auto width = entry_bytes(f.data, rd32(f.data, 4, false), 256, false);
  EXPECT_EQ(width[2], TIFF_SHORT);
}

TEST(DirWrite, RationalConversionClampsAndWarns) {
  Messages msgs;
  MemFile f;
  TIFF *t = f.open("w");
  write_image(t, 4, 1, [](TIFF *t) {
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 1e30);  // past the numerator's range
    TIFFSetField(t, TIFFTAG_YRESOLUTION, -2.0);  // unsigned: written as 0
  });
  TIFFClose(t);
  EXPECT_TRUE(Messages::any_warning_contains("Information lost writing value (-2) as (unsigned) RATIONAL"));
  uint32_t diroff = rd32(f.data, 4, false);
  // The entry holds an offset, so the numerator and denominator have to be fetched in a second
  // step.
  uint32_t at = rd32(entry_bytes(f.data, diroff, 282, false), 8, false);
  // 1e30 is far above 4294967295, so the largest numerator over 1 is the closest value that can be
  // stored.
  EXPECT_EQ(rd32(f.data, at, false), 0xFFFFFFFFu);
  EXPECT_EQ(rd32(f.data, at + 4, false), 1u);
  at = rd32(entry_bytes(f.data, diroff, 283, false), 8, false);
  EXPECT_EQ(rd32(f.data, at, false), 0u);
}

TEST(DirWrite, ChainOfDirectoriesAndNavigation) {
  MemFile f;
  TIFF *t = f.open("w");
  // Width and fill differ per directory, so a pixel is enough to tell which one was read.
  for (uint8_t i = 0; i < 5; ++i) write_image(t, 8 + i, (uint8_t)(10 + i));
  TIFFClose(t);
  t = f.open("r");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(TIFFNumberOfDirectories(t), 5);
  // The order jumps both forwards and backwards, so the test covers more than following links in
  // sequence.
  for (int i : {3, 0, 4, 1}) {
    ASSERT_TRUE(TIFFSetDirectory(t, (tdir_t)i));
    EXPECT_EQ(TIFFCurrentDirectory(t), i);
    EXPECT_EQ(first_pixel(t), 10 + i);
    EXPECT_EQ(TIFFLastDirectory(t), i == 4 ? 1 : 0);
  }
  ASSERT_TRUE(TIFFSetDirectory(t, 0));
  // Counting starts at 1 because directory 0 is already current and TIFFReadDirectory moves to the
  // next one.
  int n = 1;
  while (TIFFReadDirectory(t)) ++n;
  EXPECT_EQ(n, 5);
  EXPECT_FALSE(TIFFSetDirectory(t, 5));
  TIFFClose(t);
}

TEST(DirWrite, SubIFDsFillTheirSlotsThenTheChainResumes) {
  // One offset fits into the entry itself, two take 8 bytes and lie elsewhere in the file. The
  // writer has to patch the slots in different places for the two counts.
  for (int count : {1, 2}) {
    MemFile f;
    TIFF *t = f.open("w");
    // The zeros are placeholders. Their number tells the writer how many of the following
    // directories belong in the slots and not in the main chain.
    write_image(t, 8, 1, count == 1 ? [](TIFF *t) {
      uint32_t offs[1] = {0};
      TIFFSetField(t, TIFFTAG_SUBIFD, 1, offs);
    } : [](TIFF *t) {
      uint32_t offs[2] = {0, 0};
      TIFFSetField(t, TIFFTAG_SUBIFD, 2, offs);
    });
    for (int i = 0; i < count; ++i) write_image(t, 4, (uint8_t)(20 + i));
    // With the slots filled, this directory must be linked to the first image again and become
    // index 1.
    write_image(t, 8, 3);
    TIFFClose(t);
    t = f.open("r");
    ASSERT_NE(t, nullptr);
    // Sub-directories are not part of the main chain, so the count is 2 for both cases.
    EXPECT_EQ(TIFFNumberOfDirectories(t), 2);
    uint16_t n = 0;
    uint32_t *offs = nullptr;
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_SUBIFD, &n, &offs));
    ASSERT_EQ(n, count);
    // The offsets are copied because the returned pointer refers to memory of the current
    // directory, which is replaced by the TIFFSetSubDirectory calls below.
    std::vector<uint32_t> sub(offs, offs + n);
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(TIFFSetSubDirectory(t, sub[i]));
      EXPECT_EQ(first_pixel(t), 20 + i);
    }
    // Selecting by index has to start from the main chain again, although a sub-directory is
    // current at this point.
    ASSERT_TRUE(TIFFSetDirectory(t, 1));
    EXPECT_EQ(first_pixel(t), 3);
    TIFFClose(t);
  }
}

TEST(DirWrite, RewriteMovesTheDirectoryToTheEndAndKeepsItReachable) {
  MemFile f;
  TIFF *t = f.open("w");
  write_image(t, 8, 1);
  write_image(t, 8, 2);
  TIFFClose(t);
  t = f.open("r+");
  ASSERT_NE(t, nullptr);
  // The second directory is chosen so that the link to be changed lies in another directory and
  // not in the header.
  ASSERT_TRUE(TIFFSetDirectory(t, 1));
  uint32_t old = TIFFCurrentDirOffset(t);
  TIFFSetField(t, TIFFTAG_SOFTWARE, "rewritten");
  ASSERT_TRUE(TIFFRewriteDirectory(t));
  TIFFClose(t);
  t = f.open("r");
  // The count stays 2, so the link now leads to the new copy and the old one is no longer in the
  // chain.
  ASSERT_EQ(TIFFNumberOfDirectories(t), 2);
  ASSERT_TRUE(TIFFSetDirectory(t, 1));
  EXPECT_GT(TIFFCurrentDirOffset(t), old);
  char *sw = nullptr;
  EXPECT_TRUE(TIFFGetField(t, TIFFTAG_SOFTWARE, &sw));
  EXPECT_STREQ(sw, "rewritten");
  // The strip itself was not rewritten; the moved directory must still carry its offset.
  EXPECT_EQ(first_pixel(t), 2);
  TIFFClose(t);
}

TEST(DirWrite, CheckpointsDoNotOverwriteDataAppendedSince) {
  MemFile f;
  TIFF *t = f.open("w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 64u);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 8u);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2u);
  std::vector<uint8_t> strip(128);
  // Four strips of 2 rows by 64 pixels are written, with a checkpoint after each. Every new strip
  // therefore lands behind the directory of the previous round.
  for (uint32_t s = 0; s < 4; ++s) {
    std::fill(strip.begin(), strip.end(), (uint8_t)(s + 1));
    ASSERT_EQ(TIFFWriteEncodedStrip(t, s, strip.data(), 128), 128);
    // The string has 20, 60, 100 and 140 characters. Writing the larger directory over its
    // predecessor would run into the strip appended after it.
    TIFFSetField(t, TIFFTAG_SOFTWARE, std::string(20 + 40 * s, 'x').c_str());  // the directory grows
    ASSERT_TRUE(TIFFCheckpointDirectory(t));
  }
  ASSERT_TRUE(TIFFWriteDirectory(t));
  TIFFClose(t);
  t = f.open("r");
  ASSERT_NE(t, nullptr);
  // The checkpoints and the final write describe the same image, so they must not add up to
  // several directories.
  EXPECT_EQ(TIFFNumberOfDirectories(t), 1);
  for (uint32_t s = 0; s < 4; ++s) {
    ASSERT_EQ(TIFFReadEncodedStrip(t, s, strip.data(), -1), 128);
    // The first and the last byte are checked to catch damage at either end of a strip.
    EXPECT_EQ(strip[0], s + 1);
    EXPECT_EQ(strip[127], s + 1);
  }
  TIFFClose(t);
}

TEST(DirWrite, FlushWithOnlyTagsWritesNothing) {
  MemFile f;
  TIFF *t = f.open("w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4u);
  EXPECT_EQ(TIFFFlush(t), 0);
  // The 8 bytes are the header: byte order mark, version number and the offset of the first
  // directory.
  EXPECT_EQ(f.data.size(), 8u);
  TIFFClose(t);
}

TEST(DirWrite, RewritingAStripThatGrewMovesItToTheEnd) {
  MemFile f;
  TIFF *t = f.open("w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 16u);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 4u);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2u);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
  // The flat strip packs into a few bytes. In the noisy one neighbouring bytes differ, so PackBits
  // has no runs to use and needs more than the 32 bytes of input.
  std::vector<uint8_t> flat(32, 5), noisy(32);
  for (int i = 0; i < 32; ++i) noisy[i] = (uint8_t)(i * 37);
  std::vector<uint8_t> c = flat;
  ASSERT_GT(TIFFWriteEncodedStrip(t, 0, c.data(), 32), 0);
  c = flat;
  ASSERT_GT(TIFFWriteEncodedStrip(t, 1, c.data(), 32), 0);
  uint32_t *offs = nullptr;
  TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offs);
  // The numbers are copied out, since writing the strip again changes the table that `offs` points
  // into.
  uint32_t off0 = offs[0], off1 = offs[1];
  // Strip 1 directly limits the room behind strip 0, so the longer data cannot go where the old
  // data was.
  c = noisy;
  ASSERT_GT(TIFFWriteEncodedStrip(t, 0, c.data(), 32), 0);
  TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offs);
  // An offset beyond that of strip 1 shows that the strip was appended.
  EXPECT_GT(offs[0], off1);
  EXPECT_NE(offs[0], off0);
  ASSERT_TRUE(TIFFWriteDirectory(t));
  TIFFClose(t);
  t = f.open("r");
  ASSERT_EQ(TIFFReadEncodedStrip(t, 0, c.data(), 32), 32);
  EXPECT_EQ(c, noisy);
  // Strip 1 is read as well, to show that the rewrite did not spill into it.
  ASSERT_EQ(TIFFReadEncodedStrip(t, 1, c.data(), 32), 32);
  EXPECT_EQ(c, flat);
  TIFFClose(t);
}

TEST(DirWrite, StripsWrittenPastTheEndGrowTheArrays) {
  Messages msgs;  // the strips left empty trip the unequal-counts repair
  MemFile f;
  TIFF *t = f.open("w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4u);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 2u);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2u);
  uint8_t px[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // With 2 rows in the image and 2 rows per strip, this is the one strip the image has so far.
  ASSERT_EQ(TIFFWriteEncodedStrip(t, 0, px, 8), 8);
  // Strip 6 is written while strips 1 to 5 do not exist, so the arrays must grow by six entries,
  // five of them empty.
  ASSERT_EQ(TIFFWriteRawStrip(t, 6, px, 8), 8);  // several strips past the end at once
  // The length is raised to match the strips: 14 rows at 2 per strip make 7.
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 14u);
  ASSERT_TRUE(TIFFWriteDirectory(t));
  TIFFClose(t);
  t = f.open("r");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(TIFFNumberOfStrips(t), 7u);
  uint8_t back[8];
  EXPECT_EQ(TIFFReadRawStrip(t, 6, back, 8), 8);
  EXPECT_EQ(back[7], 8);
  TIFFClose(t);
}

TEST(DirWrite, UnlinkRemovesADirectoryFromTheChain) {
  MemFile f;
  TIFF *t = f.open("w");
  for (uint8_t i = 0; i < 3; ++i) write_image(t, 8, (uint8_t)(i + 1));
  TIFFClose(t);
  t = f.open("r");
  {
    Messages msgs;
    EXPECT_FALSE(TIFFUnlinkDirectory(t, 1));
    EXPECT_TRUE(Messages::any_error_contains("Can not unlink directory in read-only file"));
  }
  TIFFClose(t);
  t = f.open("r+");
  {
    Messages msgs;
    // The file has three directories and this function counts from 1, so 4 is the first number
    // without one.
    EXPECT_FALSE(TIFFUnlinkDirectory(t, 4));
    EXPECT_TRUE(Messages::any_error_contains("Directory 4 does not exist"));
  }
  // The second directory is removed before the first. That exercises a link in another directory
  // and then the link in the header, and leaves the image filled with 3.
  EXPECT_TRUE(TIFFUnlinkDirectory(t, 2));
  EXPECT_TRUE(TIFFUnlinkDirectory(t, 1));
  TIFFClose(t);
  t = f.open("r");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(TIFFNumberOfDirectories(t), 1);
  EXPECT_EQ(first_pixel(t), 3);
  TIFFClose(t);
}

TEST(DirWrite, AppendModeAddsDirectories) {
  MemFile f;
  TIFF *t = f.open("w");
  write_image(t, 8, 1);
  TIFFClose(t);
  // Mode "a" has to find the end of the existing chain and link the new directory there.
  t = f.open("a");
  ASSERT_NE(t, nullptr);
  write_image(t, 8, 2);
  TIFFClose(t);
  t = f.open("r");
  EXPECT_EQ(TIFFNumberOfDirectories(t), 2);
  TIFFClose(t);
}

TEST(CustomTags, ValuesOfEveryKindSurviveAFile) {
  MemFile f;
  // The big-endian file makes values of each size pass through byte swapping on a little-endian
  // host.
  TIFF *t = f.open("wb");
  write_image(t, 4, 1, [](TIFF *t) {
    // The fields differ in how they are passed: strings, a fixed array of floats, a count with a
    // pointer, a double, a pair of shorts and a signed number.
    TIFFSetField(t, TIFFTAG_SOFTWARE, "tagrim test");
    TIFFSetField(t, TIFFTAG_DATETIME, "2026:12:21 08:00:00");
    float chroma[6] = {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f};
    TIFFSetField(t, TIFFTAG_PRIMARYCHROMATICITIES, chroma);
    uint8_t icc[5] = {1, 2, 3, 4, 5};
    TIFFSetField(t, TIFFTAG_ICCPROFILE, 5u, icc);
    TIFFSetField(t, TIFFTAG_STONITS, 3.25);
    TIFFSetField(t, TIFFTAG_DOTRANGE, 1, 254);
    TIFFSetField(t, 344, -5);  // XClipPathUnits, SLONG
  });
  TIFFClose(t);
  t = f.open("r");
  ASSERT_NE(t, nullptr);
  char *s = nullptr;
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_SOFTWARE, &s));
  EXPECT_STREQ(s, "tagrim test");
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_DATETIME, &s));
  EXPECT_STREQ(s, "2026:12:21 08:00:00");
  float *c = nullptr;
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_PRIMARYCHROMATICITIES, &c));
  // Chromaticities are stored as rationals and 0.06 has no exact binary form, so a small tolerance
  // is allowed.
  EXPECT_NEAR(c[5], 0.06f, 1e-6);
  uint32_t n = 0;
  uint8_t *icc = nullptr;
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_ICCPROFILE, &n, &icc));
  ASSERT_EQ(n, 5u);
  EXPECT_EQ(icc[4], 5);
  double d = 0;
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_STONITS, &d));
  // This field is a double in the file as well, so the value must come back exactly.
  EXPECT_EQ(d, 3.25);
  uint16_t a = 0, b = 0;
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_DOTRANGE, &a, &b));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 254);
  // The variable is signed so that a lost sign would show up as a large positive number.
  int32_t clip = 0;
  ASSERT_TRUE(TIFFGetField(t, 344, &clip));
  EXPECT_EQ(clip, -5);
  TIFFClose(t);
}

TEST(DirRead, UnknownTagsBecomeCustomValuesAndAreWrittenBack) {
  Builder b;
  uint32_t data = b.add_data(std::vector<uint8_t>(4, 9));
  // Three shorts take 6 bytes and are stored out of line, while the single long is inline, so both
  // ways of storing an unknown tag are read.
  b.set_first(b.add_dir(grey_dir(2, 2, data, 4, {shorts_entry(40000, {7, 8, 9}), long_entry(50000, 42)})));
  MemFile f;
  f.data = b.out;
  Messages msgs;
  TIFF *t = f.open("r");
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(Messages::any_warning_contains("unknown field with tag 40000 (0x9c40) encountered"));
  // A tag unknown to the library is fetched with a 32-bit count and a pointer, even if its type is
  // a plain SHORT.
  uint32_t n = 0;
  uint16_t *v = nullptr;
  ASSERT_TRUE(TIFFGetField(t, 40000u, &n, &v));
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(v[2], 9);
  // The library has no name for the tag, so it makes one from the number.
  EXPECT_STREQ(TIFFFieldWithTag(t, 40000)->name, "Tag 40000");
  TIFFClose(t);
}

TEST(DirRead, ChecksAndRepairs) {
  // `opens` says whether the damage is repaired or the open fails. Each builder function returns a
  // whole file with one defect.
  struct Case {
    const char *what;
    std::function<std::vector<uint8_t>()> build;
    bool opens;
    const char *message;  // error or warning text expected
  };
  std::vector<Case> cases = {
      {"out of order tags warn once",
       [] {
         Builder b;
         uint32_t d = b.add_data(std::vector<uint8_t>(4, 1));
         auto e = grey_dir(2, 2, d, 4);
         // Bits per sample (258) and rows per strip (278) change places. The order then drops
         // twice, from 278 to 259 and from 273 to 258, which is what makes the check for a single
         // warning meaningful.
         std::swap(e[2], e[6]);
         b.set_first(b.add_dir(e));
         return b.out;
       },
       true, "tags are not sorted in ascending order"},
      {"different per-sample bits",
       [] {
         Builder b;
         uint32_t d = b.add_data(std::vector<uint8_t>(12, 1));
         // Three samples with 8, 8 and 16 bits have no common value that the single BitsPerSample
         // field could hold.
         b.set_first(b.add_dir(grey_dir(2, 2, d, 12, {short_entry(277, 3), shorts_entry(258, {8, 8, 16})})));
         return b.out;
       },
       false, "Cannot handle different per-sample values for field \"BitsPerSample\""},
      {"short colour map is ignored and the palette image fails",
       [] {
         Builder b;
         uint32_t d = b.add_data(std::vector<uint8_t>(4, 1));
         // An 8-bit palette needs 3 x 256 = 768 values. With 700 the map is dropped, and the image
         // then lacks a required field.
         b.set_first(b.add_dir(grey_dir(2, 2, d, 4, {short_entry(262, 3), shorts_entry(320, std::vector<uint16_t>(700, 1))})));
         return b.out;
       },
       false, "missing required \"Colormap\" field"},
      {"no image length",
       [] {
         Builder b;
         auto e = grey_dir(2, 2, 8, 4);
         // The entries are sorted by tag, so the first two are width and length.
         e.erase(e.begin(), e.begin() + 2);
         b.set_first(b.add_dir(e));
         return b.out;
       },
       false, "missing required \"ImageLength\" field"},
      {"width without length",
       [] {
         Builder b;
         auto e = grey_dir(2, 2, 8, 4);
         // Only the length, at index 1, goes. Having a width but no length leads to a different
         // message from the case above.
         e.erase(e.begin() + 1);
         b.set_first(b.add_dir(e));
         return b.out;
       },
       false, "cannot handle zero number of strips"},
      {"no strip offsets",
       [] {
         Builder b;
         auto e = grey_dir(2, 2, 8, 4);
         e.erase(std::remove_if(e.begin(), e.end(), [](const Entry &x) { return x.tag == 273; }), e.end());
         b.set_first(b.add_dir(e));
         return b.out;
       },
       false, "missing required \"StripOffsets\" field"},
      {"wrong type is skipped",
       [] {
         Builder b;
         uint32_t d = b.add_data(std::vector<uint8_t>(4, 1));
         // Orientation is a SHORT, but here it is given as text of type 2.
         b.set_first(b.add_dir(grey_dir(2, 2, d, 4, {bytes_entry(274, 2, {'x', 0})})));
         return b.out;
       },
       true, "wrong data type 2 for \"Orientation\"; tag ignored"},
      {"too many values are trimmed",
       [] {
         Builder b;
         uint32_t d = b.add_data(std::vector<uint8_t>(4, 1));
         // The field takes two values, so the third one must be cut off without losing the tag.
         b.set_first(b.add_dir(grey_dir(2, 2, d, 4, {shorts_entry(297, {1, 2, 3})})));
         return b.out;
       },
       true, "incorrect count for field \"PageNumber\" (3, expecting 2); tag trimmed"},
      {"zero rational denominator",
       [] {
         Builder b;
         uint32_t d = b.add_data(std::vector<uint8_t>(4, 1));
         b.set_first(b.add_dir(grey_dir(2, 2, d, 4, {rational_entry(282, 7, 0)})));
         return b.out;
       },
       true, "Rational with zero denominator (num = 7)"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    Messages msgs;
    MemFile f;
    f.data = c.build();
    TIFF *t = f.open("r");
    EXPECT_EQ(t != nullptr, c.opens);
    if (t) TIFFClose(t);
    // Repairs report warnings and failures report errors, so either list may hold the text.
    EXPECT_TRUE(Messages::any_error_contains(c.message) || Messages::any_warning_contains(c.message));
    if (std::string(c.what) == "out of order tags warn once") {
      int n = 0;
      // The comparison yields 0 or 1, so the sum is the number of matching warnings.
      for (auto &w : Messages::warnings()) n += w.find("not sorted") != std::string::npos;
      EXPECT_EQ(n, 1);
    }
  }
}

TEST(DirRead, ByteCountsEstimatedAndSingleStripSplit) {
  {
    // Compressed single strip without byte counts: the count runs to the end.
    // The directory comes first, the strip data after it, as older writers did.
    Builder b;
    // The strip offset is 0 for now, because the data is appended after the directory and its
    // place is not known yet.
    auto e = grey_dir(10, 4, 0, 0, {short_entry(259, COMPRESSION_PACKBITS)});
    e.erase(std::remove_if(e.begin(), e.end(), [](const Entry &x) { return x.tag == 279; }), e.end());
    uint32_t dir = b.add_dir(e);
    b.set_first(dir);
    size_t idx = 0;
    while (e[idx].tag != 273) ++idx;
    uint32_t d = b.add_data(std::vector<uint8_t>(40, 1));
    // Skips the 16-bit entry count, the entries before this one and the 8 bytes of tag, type and
    // count. With the directory at 8 and tag 273 at index 5, that is 8 + 2 + 60 + 8 = 78.
    b.set32(dir + 2 + 12 * idx + 8, d);
    Messages msgs;
    MemFile f;
    f.data = b.out;
    TIFF *t = f.open("r");
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(Messages::any_warning_contains("missing required \"StripByteCounts\" field, calculating"));
    uint32_t *bc = nullptr, *so = nullptr;
    TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &bc);
    TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &so);
    // No length is recorded for compressed data, so the estimate must reach exactly to the end of
    // the file.
    EXPECT_EQ(so[0] + bc[0], f.data.size());
    TIFFClose(t);
  }
  {
    // One uncompressed strip of 1000 x 100: split into 8-row strips.
    Builder b;
    uint32_t d = b.add_data(std::vector<uint8_t>(100000, 3));
    b.set_first(b.add_dir(grey_dir(1000, 100, d, 100000)));
    MemFile f;
    f.data = b.out;
    TIFF *t = f.open("r");
    ASSERT_NE(t, nullptr);
    // 100 rows in groups of 8 give 12 full strips and one of 4 rows, so 13 strips: the first holds
    // 8000 bytes and the last 4000.
    EXPECT_EQ(TIFFNumberOfStrips(t), 13u);
    uint32_t rps = 0;
    TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rps);
    EXPECT_EQ(rps, 8u);
    uint32_t *bc = nullptr;
    TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &bc);
    EXPECT_EQ(bc[0], 8000u);
    EXPECT_EQ(bc[12], 4000u);
    std::vector<uint8_t> buf(8000);
    // Reading the last strip shows that the computed offsets are usable and that the short strip
    // is not padded to 8 rows.
    EXPECT_EQ(TIFFReadEncodedStrip(t, 12, buf.data(), -1), 4000);
    TIFFClose(t);
    t = f.open("rc");  // no splitting
    EXPECT_EQ(TIFFNumberOfStrips(t), 1u);
    TIFFClose(t);
  }
  {
    // A bogus single byte count of an uncompressed image is replaced.
    Builder b;
    uint32_t d = b.add_data(std::vector<uint8_t>(64, 3));
    // The claimed 1000000 bytes are far more than the file holds, while 8 x 8 pixels of one byte
    // need 64.
    b.set_first(b.add_dir(grey_dir(8, 8, d, 1000000)));
    Messages msgs;
    MemFile f;
    f.data = b.out;
    // Splitting is turned off so that the byte count seen below comes from the repair and not from
    // new strips.
    TIFF *t = f.open("rc");
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(Messages::any_warning_contains("Bogus \"StripByteCounts\" field"));
    uint32_t *bc = nullptr;
    TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &bc);
    EXPECT_EQ(bc[0], 64u);
    TIFFClose(t);
  }
}

TEST(DirRead, BigEndianInlineValues) {
  Builder b(true);
  uint32_t d = b.add_data(std::vector<uint8_t>(4, 1));
  // The pair of shorts fills the inline field as 00 04 00 09. Swapping the field as one 32-bit
  // number would return the two pages in reverse order.
  b.set_first(b.add_dir(grey_dir(2, 2, d, 4, {short_entry(259, 5), shorts_entry(297, {4, 9})})));
  MemFile f;
  f.data = b.out;
  TIFF *t = f.open("r");
  ASSERT_NE(t, nullptr);
  uint16_t c = 0, p0 = 0, p1 = 0;
  TIFFGetField(t, TIFFTAG_COMPRESSION, &c);
  EXPECT_EQ(c, 5);
  TIFFGetField(t, TIFFTAG_PAGENUMBER, &p0, &p1);
  EXPECT_EQ(p0, 4);
  EXPECT_EQ(p1, 9);
  TIFFClose(t);
}

TEST(DirRead, LoopsInTheChainEnd) {
  Builder b;
  uint32_t d = b.add_data(std::vector<uint8_t>(4, 1));
  // These receive the positions of the two links, which can be patched once both directories have
  // offsets.
  size_t link1 = 0, link2 = 0;
  uint32_t d1 = b.add_dir(grey_dir(2, 2, d, 4), &link1);
  uint32_t d2 = b.add_dir(grey_dir(2, 2, d, 4), &link2);
  b.set_first(d1);
  b.set32(link1, d2);
  b.set32(link2, d1);  // back to the first
  MemFile f;
  f.data = b.out;
  TIFF *t = f.open("r");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(TIFFReadDirectory(t), 1);
  // The second link leads to a directory that was already visited, so reading must stop here
  // instead of going round for ever.
  EXPECT_EQ(TIFFReadDirectory(t), 0);
  EXPECT_EQ(TIFFNumberOfDirectories(t), 2);
  TIFFClose(t);
  // Appending to such a file ends the chain walk with an error.
  Messages msgs;
  t = f.open("a");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 2u);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1u);
  uint8_t px[2] = {0, 0};
  TIFFWriteEncodedStrip(t, 0, px, 2);
  // The new directory has to be linked after the last one, and a chain that loops has no last one.
  EXPECT_FALSE(TIFFWriteDirectory(t));
  TIFFClose(t);
}

TEST(DirRead, ExifDirectory) {
  Builder b;
  uint32_t d = b.add_data(std::vector<uint8_t>(4, 1));
  // The EXIF directory is built first, since the image directory has to contain its offset. Its
  // own link stays 0 and no other link leads to it.
  uint32_t exif = b.add_dir({rational_entry(33434, 1, 125),
                             bytes_entry(36864, 7, {'0', '2', '3', '0'}), short_entry(37385, 16),
                             shorts_entry(34855, {100, 200})});
  b.set_first(b.add_dir(grey_dir(2, 2, d, 4, {long_entry(34665, exif)})));
  MemFile f;
  f.data = b.out;
  TIFF *t = f.open("r");
  ASSERT_NE(t, nullptr);
  uint32_t off = 0;
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_EXIFIFD, &off));
  EXPECT_EQ(off, exif);
  // This makes the EXIF directory current, so the following reads take their values from it and
  // not from the image.
  ASSERT_TRUE(TIFFReadEXIFDirectory(t, off));
  float et = 0;
  ASSERT_TRUE(TIFFGetField(t, EXIFTAG_EXPOSURETIME, &et));
  EXPECT_FLOAT_EQ(et, 1.f / 125.f);
  uint8_t *ver = nullptr;
  ASSERT_TRUE(TIFFGetField(t, EXIFTAG_EXIFVERSION, &ver));
  // The version is four characters without a terminating zero, so the length is given explicitly.
  EXPECT_EQ(std::string((char *)ver, 4), "0230");
  uint16_t flash = 0;
  ASSERT_TRUE(TIFFGetField(t, EXIFTAG_FLASH, &flash));
  EXPECT_EQ(flash, 16);
  uint16_t n = 0;
  uint16_t *iso = nullptr;
  ASSERT_TRUE(TIFFGetField(t, EXIFTAG_ISOSPEEDRATINGS, &n, &iso));
  ASSERT_EQ(n, 2);
  EXPECT_EQ(iso[1], 200);
  // Back to the image directory.
  ASSERT_TRUE(TIFFSetDirectory(t, 0));
  // The pixel can be read again only if the image's strip tables were restored after the EXIF
  // directory.
  EXPECT_EQ(first_pixel(t), 1);
  TIFFClose(t);
}

TEST(DirWrite, CreateDirectoryDropsTheCurrentOne) {
  MemFile f;
  TIFF *t = f.open("w");
  // Compression, a tag of the codec and an ordinary text tag are set, so that each kind of state
  // has to be reset.
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE);
  TIFFSetField(t, TIFFTAG_PREDICTOR, 2);
  TIFFSetField(t, TIFFTAG_SOFTWARE, "dropped");
  EXPECT_EQ(TIFFCreateDirectory(t), 0);
  uint16_t c = 0;
  EXPECT_TRUE(TIFFGetField(t, TIFFTAG_COMPRESSION, &c));
  EXPECT_EQ(c, COMPRESSION_NONE);
  // The software string was the tag in this list, so an empty list shows that it was freed with
  // the directory.
  EXPECT_EQ(TIFFGetTagListCount(t), 0);
  // Writing a normal image afterwards checks that nothing of the deflate codec or its predictor is
  // left in the handle.
  write_image(t, 4, 9);
  TIFFClose(t);
  t = f.open("r");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(first_pixel(t), 9);
  TIFFClose(t);
}

// A sub-sampled YCbCr strip holds fewer bytes than scanline size x rows;
// its exact byte count is not taken for a bogus one.
TEST(DirRead, SubsampledYCbCrStripCountIsNotBogus) {
  Builder b;
  // With 2 x 2 subsampling a block has 4 luma and 2 chroma bytes. 101 x 4 pixels need 51 x 2 = 102
  // blocks, the last column being padded, and 102 x 6 = 612.
  uint32_t d = b.add_data(std::vector<uint8_t>(612, 128));
  b.set_first(b.add_dir(grey_dir(101, 4, d, 612,
                                 {short_entry(262, PHOTOMETRIC_YCBCR), short_entry(277, 3),
                                  shorts_entry(258, {8, 8, 8}), short_entry(284, 1), shorts_entry(530, {2, 2})})));
  Messages msgs;
  MemFile f;
  f.data = b.out;
  // Mode "c" keeps the strip whole, so the count that is read back is the one from the file.
  TIFF *t = f.open("rc");
  ASSERT_NE(t, nullptr);
  EXPECT_FALSE(Messages::any_warning_contains("Bogus"));
  EXPECT_EQ(TIFFStripSize(t), 612);
  uint32_t *bc = nullptr;
  TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &bc);
  EXPECT_EQ(bc[0], 612u);
  TIFFClose(t);
}

TEST(Buffers, CallerSuppliedReadAndWriteBuffers) {
  MemFile f;
  TIFF *t = f.open("w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 100u);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 10u);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 5u);
  // The buffer is used by the handle from here on, so it must live until the writes are finished.
  std::vector<uint8_t> wbuf(64);  // smaller than a strip: flushed as it fills
  ASSERT_TRUE(TIFFWriteBufferSetup(t, wbuf.data(), (tsize_t)wbuf.size()));
  std::vector<uint8_t> img(1000);
  // The pattern is shifted between the two strips of 500 bytes, so mixing them up would be
  // noticed.
  for (size_t i = 0; i < img.size(); ++i) img[i] = (uint8_t)(i * 3);
  for (uint32_t s = 0; s < 2; ++s) {
    std::vector<uint8_t> strip(img.begin() + s * 500, img.begin() + (s + 1) * 500);
    ASSERT_EQ(TIFFWriteEncodedStrip(t, s, strip.data(), 500), 500);
  }
  ASSERT_TRUE(TIFFWriteDirectory(t));
  TIFFClose(t);
  // The "m" turns memory mapping off, so that strips must pass through the read buffer; "c" keeps
  // the strips as stored.
  t = f.open("rmc");
  ASSERT_NE(t, nullptr);
  // A strip has 500 bytes, and the library must refuse a caller's buffer of 100 instead of
  // overrunning or replacing it.
  std::vector<uint8_t> rbuf(100);
  ASSERT_TRUE(TIFFReadBufferSetup(t, rbuf.data(), (tsize_t)rbuf.size()));
  std::vector<uint8_t> out(500);
  {
    Messages msgs;
    EXPECT_EQ(TIFFReadEncodedStrip(t, 0, out.data(), -1), -1);
    EXPECT_TRUE(Messages::any_error_contains("Data buffer too small to hold strip 0"));
  }
  // With a null pointer the library allocates the buffer itself, and 600 bytes are enough for a
  // strip.
  ASSERT_TRUE(TIFFReadBufferSetup(t, nullptr, 600));
  ASSERT_EQ(TIFFReadEncodedStrip(t, 1, out.data(), -1), 500);
  EXPECT_EQ(0, std::memcmp(out.data(), img.data() + 500, 500));
  TIFFClose(t);
}

// Long chains: written by linking each directory after the last one this
// handle wrote, counted and visited by index without walking from the start.
TEST(DirWrite, LongChainsAreCountedAndIndexed) {
  MemFile f;
  TIFF *t = f.open("w");
  // The fill value wraps at 256, so it does not identify every directory, but the four visited
  // below have different ones: 183, 220, 0 and 182.
  for (int i = 0; i < 3000; ++i) write_image(t, 1, (uint8_t)i);
  TIFFClose(t);
  t = f.open("r");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(TIFFNumberOfDirectories(t), 3000);
  // Starting with the last directory and jumping back and forth tests access by index over the
  // whole length of the chain.
  for (int i : {2999, 1500, 0, 2998}) {
    ASSERT_TRUE(TIFFSetDirectory(t, (tdir_t)i));
    EXPECT_EQ(TIFFCurrentDirectory(t), i);
    EXPECT_EQ(first_pixel(t), (uint8_t)i);
  }
  TIFFClose(t);
}
