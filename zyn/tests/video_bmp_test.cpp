// BMP loading and saving: header layouts, palettes, row padding, bit
// fields, hostile headers, and round trips checked by an independent
// decoder (stb_image) where it is available.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "zyn/video/video_internal.h"
#include "zyn/zyn.h"

#if __has_include(<stb/stb_image.h>) && __has_include(<stb/stb_image_write.h>)
#define HAVE_STB 1
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop
#endif

namespace {

// A BMP file built field by field.
struct Bmp {
  std::vector<uint8_t> bytes;
  // Keeps only the low byte. The wider writers rely on this, so they can pass a shifted value
  // without masking it.
  void u8(uint32_t v) { bytes.push_back(static_cast<uint8_t>(v)); }
  // Low byte first, the byte order of BMP files: 0x1234 is written as 34 12.
  void u16(uint32_t v) { u8(v); u8(v >> 8); }
  void u32(uint32_t v) { u16(v); u16(v >> 16); }
  // Overwrites four bytes that are already there and does not grow the vector, so at + 3 must lie
  // inside what has been written.
  void patch32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
};

// The defaults describe a valid file: 3x2, 24 bits, uncompressed, whose 9-byte rows pad to 12 and
// so need 24 bytes of row data. A test changes just the fields it is about.
struct Spec {
  int32_t w = 3, h = 2;
  int bits = 24;
  uint32_t compression = 0;
  uint32_t colors_used = 0;
  int header = 40;             // info header size (12 = core header)
  int palette_entries = 0;     // entries written
  std::vector<uint32_t> masks; // written right after the 40-byte fields
  int32_t offset_delta = 0;    // added to the true data offset
  bool truncate_rows = false;
};

// Writes the file header, info header, masks, palette and rows in file order, then returns the
// bytes. Nothing is checked against the spec, which is what lets tests ask for impossible headers.
// Rows are copied as given, so the caller supplies the padding and the bottom-up order.
std::vector<uint8_t> build(const Spec &s, const std::vector<uint8_t> &rows) {
  Bmp b;
  b.u8('B');
  b.u8('M');
  // Placeholder for the file size at offset 2, which is known only once the rows are in.
  b.u32(0);
  b.u16(0);
  b.u16(0);
  b.u32(0);  // offset, patched below
  // The core header holds width and height in 16 bits and has no compression or colour count, so
  // those Spec fields have no effect here.
  if (s.header == 12) {
    b.u32(12);
    b.u16(static_cast<uint32_t>(s.w));
    b.u16(static_cast<uint32_t>(s.h));
    b.u16(1);
    b.u16(static_cast<uint32_t>(s.bits));
  } else {
    // The size is written as asked, but the 40 bytes of fields follow whatever it says. A spec
    // with header 20 thus gives a file that claims less than it holds.
    b.u32(static_cast<uint32_t>(s.header));
    b.u32(static_cast<uint32_t>(s.w));
    b.u32(static_cast<uint32_t>(s.h));
    b.u16(1);
    b.u16(static_cast<uint32_t>(s.bits));
    b.u32(s.compression);
    b.u32(0);
    b.u32(0);
    b.u32(0);
    b.u32(s.colors_used);
    b.u32(0);
    // The file header takes 14 bytes. With a 40-byte header the masks land after the info header
    // and push the pixel data from 54 to 66. With 108 they fall inside the header, and zeros fill
    // the rest up to offset 122.
    size_t info_end = 14 + static_cast<size_t>(s.header);
    for (uint32_t m : s.masks) b.u32(m);
    while (b.bytes.size() < info_end) b.u8(0);
  }
  // Each channel has its own multiplier, so a swapped channel shows up: entry 5 is blue 15, green
  // 25, red 35. Larger products wrap to a byte.
  for (int i = 0; i < s.palette_entries; ++i) {
    b.u8(i * 3);  // blue
    b.u8(i * 5);  // green
    b.u8(i * 7);  // red
    // Core-header palettes have three-byte entries. The other headers have a fourth byte, set to a
    // non-zero value so a test can see that it is carried into the palette.
    if (s.header != 12) b.u8(0x80);
  }
  // Must run before the rows are appended, since the current size is where they will start. The
  // sum is done in 64 bits because a delta of INT_MAX would overflow a 32-bit int; 54 + 2147483647
  // is stored as 2147483701.
  b.patch32(10, static_cast<uint32_t>(static_cast<int64_t>(b.bytes.size()) + s.offset_delta));
  size_t n = s.truncate_rows ? rows.size() / 2 : rows.size();
  b.bytes.insert(b.bytes.end(), rows.begin(), rows.begin() + static_cast<ptrdiff_t>(n));
  // Patched last, so the size matches the bytes really present, even when the rows were cut in
  // half.
  b.patch32(2, static_cast<uint32_t>(b.bytes.size()));
  return b.bytes;
}

// Loads from memory and optionally reports where the stream was left. The 0 passed to the loader
// keeps the stream open, so its position can be read before it is closed here. The caller frees
// the surface.
ZYN_Surface *load(const std::vector<uint8_t> &file, int32_t *end_pos = nullptr) {
  ZYN_RWops *rw = ZYN_RWFromConstMem(file.data(), static_cast<int>(file.size()));
  ZYN_Surface *s = ZYN_LoadBMP_RW(rw, 0);
  if (end_pos) *end_pos = ZYN_RWseek(rw, 0, 1);
  ZYN_RWclose(rw);
  return s;
}

// Saves into a 1 MiB buffer, which bounds the images a test can use. The save's result goes to rc,
// and the caller should check it before relying on the returned bytes.
std::vector<uint8_t> save(ZYN_Surface *s, int *rc) {
  std::vector<uint8_t> buf(1 << 20);
  ZYN_RWops *rw = ZYN_RWFromMem(buf.data(), static_cast<int>(buf.size()));
  *rc = ZYN_SaveBMP_RW(s, rw, 0);
  // The position after saving serves as the file length, so it has to be read before the stream is
  // closed.
  int32_t n = ZYN_RWseek(rw, 0, 1);
  ZYN_RWclose(rw);
  buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return buf;
}

// The top byte is widened to unsigned before the shift, because a byte of 0x80 or more shifted by
// 24 would not fit in an int. The caller must make sure that at + 3 is inside the vector.
uint32_t le32(const std::vector<uint8_t> &v, size_t at) {
  return v[at] | v[at + 1] << 8 | v[at + 2] << 16 | static_cast<uint32_t>(v[at + 3]) << 24;
}

TEST(VideoBmp, TwentyFourBitRowsAndPitch) {
  Spec s;
  std::vector<uint8_t> rows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0,  // bottom row + 3 padding
                               10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0};
  ZYN_Surface *img = load(build(s, rows));
  ASSERT_NE(img, nullptr) << ZYN_GetError();
  EXPECT_EQ(img->w, 3);
  EXPECT_EQ(img->h, 2);
  // Three pixels of 3 bytes make 9, rounded up to a multiple of 4.
  EXPECT_EQ(img->pitch, 12);
  EXPECT_EQ(img->format->red_mask, 0xFF0000u);
  const uint8_t *p = static_cast<const uint8_t *>(img->pixels);
  EXPECT_EQ(p[0], 10);  // top row comes last in the file
  EXPECT_EQ(p[12], 1);
  uint8_t r, g, b;
  // The first pixel of the lower row is stored as 1, 2, 3 in the order blue, green, red, so red
  // comes out as 3.
  ZYN_GetRGB(zyn_read_pixel(p + 12, 3), img->format, &r, &g, &b);
  EXPECT_EQ(r, 3);
  EXPECT_EQ(g, 2);
  EXPECT_EQ(b, 1);
  ZYN_FreeSurface(img);

  // A negative height stores the rows top-down.
  s.h = -2;
  img = load(build(s, rows));
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(static_cast<const uint8_t *>(img->pixels)[0], 1);
  ZYN_FreeSurface(img);
}

TEST(VideoBmp, OneAndFourBitPalettes) {
  Spec s;
  s.w = 9;
  s.h = 2;
  s.bits = 1;
  s.colors_used = 2;
  s.palette_entries = 2;
  // Each row is 2 bytes of bits padded to 4; padding bits set to catch over-reads.
  std::vector<uint8_t> rows = {0xA5, 0xFF, 0xEE, 0xEE, 0x0F, 0x7F, 0xEE, 0xEE};
  ZYN_Surface *img = load(build(s, rows));
  ASSERT_NE(img, nullptr) << ZYN_GetError();
  EXPECT_EQ(img->format->bits_per_pixel, 8);
  EXPECT_EQ(img->format->palette->color_count, 2);
  EXPECT_EQ(img->format->palette->entries[1].red, 7);
  EXPECT_EQ(img->format->palette->entries[1].green, 5);
  EXPECT_EQ(img->format->palette->entries[1].unused, 0x80);
  const uint8_t *p = static_cast<const uint8_t *>(img->pixels);
  // The highest bit is the leftmost pixel. The second file row, 0x0F 0x7F, gives 00001111 and then
  // a single 0 for the ninth pixel; the seven set bits after it are padding. The first file row,
  // 0xA5 0xFF, is the bottom one: 10100101, then 1.
  const uint8_t top[9] = {0, 0, 0, 0, 1, 1, 1, 1, 0};
  const uint8_t bottom[9] = {1, 0, 1, 0, 0, 1, 0, 1, 1};
  for (int x = 0; x < 9; ++x) {
    EXPECT_EQ(p[x], top[x]) << x;
    EXPECT_EQ(p[img->pitch + x], bottom[x]) << x;
  }
  // The file's padding bits and bytes were non-zero, so zeros here show that none of them leaked
  // into the surface's own row padding.
  for (int x = 9; x < img->pitch; ++x) EXPECT_EQ(p[x], 0) << "beyond the width";
  ZYN_FreeSurface(img);

  // Colours used 0: 256 entries are read into the 8-bit surface's palette.
  s.colors_used = 0;
  s.palette_entries = 256;
  img = load(build(s, rows));
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->format->palette->color_count, 256);
  ZYN_FreeSurface(img);

  // Colours used beyond 256 are capped at the palette's size.
  s.colors_used = 0xFFFFFFFFu;
  // The file still carries 256 entries, and its pixel offset still points just past them; only the
  // claimed count is absurd.
  img = load(build(s, rows));
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->format->palette->color_count, 256);
  ZYN_FreeSurface(img);

  Spec f;
  f.w = 3;
  f.h = 1;
  f.bits = 4;
  f.colors_used = 16;
  f.palette_entries = 16;
  // Two pixels a byte, high half first: 0x9A is 9 then 10, and 0xBF is 11 followed by an F beyond
  // the width of 3. That F must not reach the fourth byte of the surface row.
  img = load(build(f, {0x9A, 0xBF, 0, 0}));
  ASSERT_NE(img, nullptr);
  const uint8_t *q = static_cast<const uint8_t *>(img->pixels);
  EXPECT_EQ(q[0], 9);
  EXPECT_EQ(q[1], 10);
  EXPECT_EQ(q[2], 11);
  EXPECT_EQ(q[3], 0);
  ZYN_FreeSurface(img);

  // A core header has no colour count, so all 256 three-byte entries are supplied. With no fourth
  // byte to read, unused is expected to be 0 rather than 0x80.
  Spec core;
  core.header = 12;
  core.w = 2;
  core.h = 1;
  core.bits = 8;
  core.palette_entries = 256;
  img = load(build(core, {5, 6, 0, 0}));
  ASSERT_NE(img, nullptr) << ZYN_GetError();
  EXPECT_EQ(img->format->palette->entries[5].red, 35);
  EXPECT_EQ(img->format->palette->entries[5].unused, 0);
  EXPECT_EQ(static_cast<const uint8_t *>(img->pixels)[1], 6);
  ZYN_FreeSurface(img);
}

TEST(VideoBmp, SixteenBitMasks) {
  // compression, masks and header go into the file; r, g and b are the masks the loaded surface
  // must report.
  struct MaskCase {
    uint32_t compression;
    std::vector<uint32_t> masks;
    int header;
    int32_t gap;
    uint32_t r, g, b;
  };
  // The third case is uncompressed yet has masks after a 40-byte header, so the pixels start at 66
  // instead of 54 and the loader is expected to pick the masks up. The last declares bit fields
  // but leaves them zero, and must end up as 5-5-5 like the first.
  const MaskCase cases[] = {
      {0, {}, 40, 0, 0x7C00, 0x03E0, 0x001F},                     // no gap: 5-5-5
      {3, {0xF800, 0x07E0, 0x001F}, 40, 0, 0xF800, 0x07E0, 0x001F}, // bit fields
      {0, {0xF800, 0x07E0, 0x001F}, 40, 0, 0xF800, 0x07E0, 0x001F}, // masks in a gap (offset != 54)
      {3, {0xF800, 0x07E0, 0x001F, 0}, 108, 0, 0xF800, 0x07E0, 0x001F}, // masks inside a V4 header
      {3, {0, 0, 0}, 40, 0, 0x7C00, 0x03E0, 0x001F},              // all-zero masks
  };
  for (const MaskCase &c : cases) {
    Spec s;
    s.w = 2;
    s.h = 1;
    s.bits = 16;
    s.compression = c.compression;
    s.masks = c.masks;
    s.header = c.header;
    // Two little-endian pixels, 0xFFFF and 0x8000, fill exactly 4 bytes, so the row needs no
    // padding.
    std::vector<uint8_t> file = build(s, {0xFF, 0xFF, 0x00, 0x80});
    if (c.compression == 0 && !c.masks.empty()) {
      // The masks sit between a 40-byte header and the pixel data.
    }
    ZYN_Surface *img = load(file);
    ASSERT_NE(img, nullptr) << ZYN_GetError();
    EXPECT_EQ(img->format->red_mask, c.r);
    EXPECT_EQ(img->format->green_mask, c.g);
    EXPECT_EQ(img->format->blue_mask, c.b);
    // The pixel must be kept as stored. In 5-5-5 its top bit lies outside all three masks, yet it
    // still has to survive.
    EXPECT_EQ(static_cast<const uint16_t *>(img->pixels)[1], 0x8000);
    ZYN_FreeSurface(img);
  }
}

TEST(VideoBmp, BadFilesFailAndRewind) {
  // message is compared with the whole error text, so rewording an error in the loader means
  // changing it here too.
  struct Bad {
    const char *what;
    Spec spec;
    const char *message;
  };
  std::vector<Bad> cases;
  // The spec is copied into the list, so s can be reset and reused for the next case.
  auto add = [&](const char *what, Spec s, const char *msg) { cases.push_back({what, s, msg}); };
  Spec s;
  s.compression = 1;
  add("run-length compressed", s, "Compressed BMP files not supported");
  s = Spec();
  s.compression = 4;
  add("embedded JPEG", s, "Compressed BMP files not supported");
  s = Spec();
  s.bits = 7;
  add("odd bit count", s, "7 bpp BMP files not supported");
  s = Spec();
  s.bits = 0;
  add("zero bit count", s, "0 bpp BMP files not supported");
  s = Spec();
  s.header = 20;
  add("header size 20", s, "File is not a Windows BMP file");
  s = Spec();
  s.w = 0;
  add("zero width", s, "File is not a Windows BMP file");
  s = Spec();
  s.w = -3;
  add("negative width", s, "File is not a Windows BMP file");
  s = Spec();
  // A negative height means top-down rows, but INT_MIN has no positive counterpart in 32 bits and
  // cannot be turned into a row count as -2 can.
  s.h = INT_MIN;
  add("height INT_MIN", s, "Width or height is too large");
  s = Spec();
  s.w = 16384;
  add("too wide", s, "Width or height is too large");
  s = Spec();
  // Both sides pass the limit that 16384 fails, so the expected error is a read error: 48000 bytes
  // a row for 60000 rows, against 24 bytes of data.
  s.w = 16000;
  s.h = 60000;
  add("4 GiB from a tiny file", s, "Error reading from datastream");
  s = Spec();
  // This offset still fits a signed 32-bit position, so the failure is expected at the read. The
  // next case goes past INT_MAX and is expected to fail at the seek.
  s.offset_delta = 1 << 30;
  add("pixel offset past the end", s, "Error reading from datastream");
  s = Spec();
  s.offset_delta = INT_MAX;
  add("pixel offset beyond 2 GiB", s, "Error seeking in datastream");
  s = Spec();
  s.truncate_rows = true;
  add("truncated rows", s, "Error reading from datastream");
  std::vector<uint8_t> rows(24, 0x33);
  for (const Bad &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> file = build(c.spec, rows);
    // Starts at -1 so that a 0 afterwards can only have come from the stream: a failed load must
    // put it back where it began.
    int32_t pos = -1;
    ZYN_Surface *img = load(file, &pos);
    EXPECT_EQ(img, nullptr);
    ZYN_FreeSurface(img);
    EXPECT_EQ(std::string(ZYN_GetError()), c.message);
    EXPECT_EQ(pos, 0);
  }
  std::vector<uint8_t> not_bmp = {'B', 'A', 0, 0};
  EXPECT_EQ(load(not_bmp), nullptr);
  EXPECT_EQ(std::string(ZYN_GetError()), "File is not a Windows BMP file");
  // The signature is right but the header ends after one more byte, so this must be a read error
  // and not a wrong file type.
  EXPECT_EQ(load({'B', 'M', 1}), nullptr);
  EXPECT_EQ(std::string(ZYN_GetError()), "Error reading from datastream");
  EXPECT_EQ(ZYN_LoadBMP_RW(nullptr, 1), nullptr);

  // Truncated 1-bit rows report the BMP read error.
  Spec one;
  // A row of 40 one-bit pixels is 5 bytes padded to 8, so four rows need 32. Only 16 are built and
  // 10 of those are cut off, leaving 6.
  one.bits = 1;
  one.w = 40;
  one.h = 4;
  one.palette_entries = 2;
  one.colors_used = 2;
  std::vector<uint8_t> file = build(one, std::vector<uint8_t>(16, 0));
  file.resize(file.size() - 10);
  // Pretend the stream has no known end so that the row reads fail.
  ZYN_RWops *rw = ZYN_RWFromConstMem(file.data(), static_cast<int>(file.size()));
  auto real_seek = rw->seek;
  // The replacement is stored in a plain function pointer, so the lambda cannot capture anything.
  // The real seek is kept in a static instead, and must be saved before the pointer is
  // overwritten.
  static int32_t (*saved)(ZYN_RWops *, int32_t, int32_t) = nullptr;
  saved = real_seek;
  // Only seeks relative to the end (whence 2) fail; the others go through to the real function, so
  // the headers can still be read and the loader gets as far as the rows.
  rw->seek = [](ZYN_RWops *c, int32_t off, int32_t whence) -> int32_t {
    return whence == 2 ? -1 : saved(c, off, whence);
  };
  // The 1 hands the stream over to be closed, so there is no close call here.
  EXPECT_EQ(ZYN_LoadBMP_RW(rw, 1), nullptr);
  EXPECT_EQ(std::string(ZYN_GetError()), "Error reading from BMP");
}

// Checks the header bytes directly before loading the file back, so a mistake shared by the saver
// and the loader would still show up.
TEST(VideoBmp, Saving) {
  ZYN_Surface *s32 = ZYN_CreateRGBSurface(0, 5, 3, 32, 0, 0, 0, 0);
  ASSERT_NE(s32, nullptr);
  // Rows of 5 four-byte pixels have no padding, so one index runs over the whole surface. The
  // largest factor, 15, gives 0x0F1E2D, so no channel carries into the next. Pixel 10 starts the
  // bottom row, and its low byte, 3 * 11 = 33, is the first pixel byte in the file.
  for (int i = 0; i < 15; ++i) static_cast<uint32_t *>(s32->pixels)[i] = 0x010203u * static_cast<uint32_t>(i + 1);
  int rc;
  std::vector<uint8_t> file = save(s32, &rc);
  ASSERT_EQ(rc, 0) << ZYN_GetError();
  // The 32-bit surface is saved as 24-bit: 5 pixels take 15 bytes, padded to 16, and three such
  // rows after 54 header bytes make 102.
  ASSERT_EQ(file.size(), 54u + 3 * 16);
  EXPECT_EQ(le32(file, 2), file.size());
  EXPECT_EQ(le32(file, 10), 54u);
  EXPECT_EQ(le32(file, 14), 40u);
  EXPECT_EQ(file[28], 24);
  EXPECT_EQ(le32(file, 34), 3u * 16);  // height x pitch
  // Bottom row first; the row's 15 bytes are padded with one zero.
  EXPECT_EQ(file[54], 0x03 * 11 & 0xFF);
  EXPECT_EQ(file[54 + 15], 0);
  ZYN_Surface *back = load(file);
  ASSERT_NE(back, nullptr);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      uint8_t r, g, b;
      ZYN_GetRGB(zyn_read_pixel(static_cast<uint8_t *>(back->pixels) + y * back->pitch + 3 * x, 3), back->format,
                 &r, &g, &b);
      uint32_t v = 0x010203u * static_cast<uint32_t>(y * 5 + x + 1);
      EXPECT_EQ(r, (v >> 16) & 0xFF);
      EXPECT_EQ(b, v & 0xFF);
    }
  ZYN_FreeSurface(back);
  ZYN_FreeSurface(s32);

  ZYN_Surface *s4 = ZYN_CreateRGBSurface(0, 4, 4, 4, 0, 0, 0, 0);
  file = save(s4, &rc);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(std::string(ZYN_GetError()), "4 bpp BMP files not supported");
  ZYN_FreeSurface(s4);

  ZYN_Surface *p8 = ZYN_CreateRGBSurface(0, 3, 2, 8, 0, 0, 0, 0);
  // Shortening the palette makes the saved colour count differ from 256. Four entries of 4 bytes
  // then put the pixels at 54 + 16 = 70.
  p8->format->palette->color_count = 4;
  p8->format->palette->entries[2] = {9, 8, 7, 0};
  static_cast<uint8_t *>(p8->pixels)[1] = 2;
  file = save(p8, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(le32(file, 46), 4u);       // colours used
  EXPECT_EQ(le32(file, 10), 54u + 16);  // the palette comes first
  back = load(file);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->format->palette->color_count, 4);
  EXPECT_EQ(back->format->palette->entries[2].red, 9);
  EXPECT_EQ(static_cast<uint8_t *>(back->pixels)[1], 2);
  ZYN_FreeSurface(back);
  ZYN_FreeSurface(p8);

  // A short write reports the stream's write error.
  ZYN_Surface *big = ZYN_CreateRGBSurface(0, 64, 64, 24, 0, 0, 0, 0);
  // 100 bytes hold the 54 bytes of headers but not a single 192-byte row, so the write fails among
  // the pixels.
  std::vector<uint8_t> tiny(100);
  ZYN_RWops *rw = ZYN_RWFromMem(tiny.data(), 100);
  EXPECT_EQ(ZYN_SaveBMP_RW(big, rw, 1), -1);
  EXPECT_EQ(std::string(ZYN_GetError()), "Error writing to datastream");
  ZYN_FreeSurface(big);
}

#ifdef HAVE_STB

// Output callback for stb's writer, which may deliver a file in several pieces; each is appended,
// so the vector passed as ctx must start empty.
void to_vector(void *ctx, void *data, int size) {
  auto *v = static_cast<std::vector<uint8_t> *>(ctx);
  v->insert(v->end(), static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + size);
}

TEST(VideoBmp, SavedFilesDecodeTheSameWithStb) {
  // The fixed seed gives the same pixels on every run, so a failure can be repeated.
  std::mt19937 rng(11);
  struct Src {
    int depth;
    uint32_t r, g, b, a;
  };
  // Zero masks ask for the depth's default layout. The fifth source has red in the low byte, the
  // reverse of the file's order, so saving it right means moving the channels.
  const Src sources[] = {{8, 0, 0, 0, 0},  {16, 0, 0, 0, 0}, {15, 0, 0, 0, 0},
                         {24, 0, 0, 0, 0}, {24, 0xFF, 0xFF00, 0xFF0000, 0}, {32, 0, 0, 0, 0}};
  // As 24-bit rows these widths need 1, 3, 1 and 0 bytes of padding.
  const int sizes[][2] = {{1, 1}, {3, 2}, {17, 5}, {64, 3}};
  for (const Src &src : sources)
    for (const auto &sz : sizes) {
      SCOPED_TRACE(testing::Message() << src.depth << " bits " << sz[0] << "x" << sz[1]);
      ZYN_Surface *s = ZYN_CreateRGBSurface(0, sz[0], sz[1], src.depth, src.r, src.g, src.b, src.a);
      ASSERT_NE(s, nullptr);
      if (s->format->palette)
        for (int i = 0; i < 256; ++i)
          s->format->palette->entries[i] = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                                            static_cast<uint8_t>(rng()), 0};
      // Random values are written whole, including bits that no mask covers. The expected colours
      // are therefore read back from the surface below rather than taken from the generator.
      for (int y = 0; y < s->h; ++y)
        for (int x = 0; x < s->w; ++x)
          zyn_write_pixel(static_cast<uint8_t *>(s->pixels) + y * s->pitch + x * s->format->bytes_per_pixel,
                          s->format->bytes_per_pixel, rng());
      int rc;
      std::vector<uint8_t> file = save(s, &rc);
      ASSERT_EQ(rc, 0);
      int w, h, n;
      // The final 3 asks for RGB output whatever the file holds. The result is packed with no row
      // padding, top row first, which the index 3 * (y * w + x) relies on.
      unsigned char *px = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &n, 3);
      ASSERT_NE(px, nullptr) << stbi_failure_reason();
      ASSERT_EQ(w, s->w);
      ASSERT_EQ(h, s->h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          uint32_t p = zyn_read_pixel(static_cast<uint8_t *>(s->pixels) + y * s->pitch + x * s->format->bytes_per_pixel,
                                      s->format->bytes_per_pixel);
          // What the 24-bit conversion keeps: the generic channel expansion.
          const ZYN_PixelFormat *f = s->format;
          uint8_t r, g, b;
          if (f->palette) {
            ZYN_GetRGB(p, f, &r, &g, &b);
          } else {
            // The field is moved to the top of the byte and the low bits stay zero: a full 5-bit
            // field of 31 with a loss of 3 becomes 248, not 255.
            r = static_cast<uint8_t>(((p & f->red_mask) >> f->red_shift) << f->red_loss);
            g = static_cast<uint8_t>(((p & f->green_mask) >> f->green_shift) << f->green_loss);
            b = static_cast<uint8_t>(((p & f->blue_mask) >> f->blue_shift) << f->blue_loss);
          }
          const unsigned char *q = px + 3 * (y * w + x);
          ASSERT_EQ(q[0], r) << x << "," << y;
          ASSERT_EQ(q[1], g) << x << "," << y;
          ASSERT_EQ(q[2], b) << x << "," << y;
        }
      stbi_image_free(px);
      ZYN_FreeSurface(s);
    }
}

TEST(VideoBmp, LoadsFilesWrittenByStb) {
  std::mt19937 rng(5);
  for (int comp : {3, 4})
    for (int w : {1, 2, 5, 33}) {
      SCOPED_TRACE(testing::Message() << comp << " channels, width " << w);
      int h = 3;
      std::vector<uint8_t> img(static_cast<size_t>(w) * h * comp);
      for (uint8_t &v : img) v = static_cast<uint8_t>(rng());
      std::vector<uint8_t> file;
      // A return of 0 means that stb failed to write.
      ASSERT_NE(stbi_write_bmp_to_func(to_vector, &file, w, h, comp, img.data()), 0);
      ZYN_Surface *s = load(file);
      ASSERT_NE(s, nullptr) << ZYN_GetError();
      ASSERT_EQ(s->w, w);
      ASSERT_EQ(s->h, h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          uint8_t r, g, b;
          ZYN_GetRGB(zyn_read_pixel(static_cast<uint8_t *>(s->pixels) + y * s->pitch + x * s->format->bytes_per_pixel,
                                    s->format->bytes_per_pixel),
                     s->format, &r, &g, &b);
          // The source pixels are comp bytes apart, but only the first three are compared; with
          // four channels the alpha is left out.
          const uint8_t *q = img.data() + comp * (y * w + x);
          ASSERT_EQ(r, q[0]);
          ASSERT_EQ(g, q[1]);
          ASSERT_EQ(b, q[2]);
        }
      ZYN_FreeSurface(s);
    }
}

// Our loader and stb agree on the hand-built layouts as well.
TEST(VideoBmp, LoaderAgreesWithStb) {
  std::mt19937 rng(9);
  struct Layout {
    int bits;
    uint32_t compression;
    std::vector<uint32_t> masks;
  };
  // The last layout puts red in the low byte of a 32-bit pixel, so a loader that ignored the masks
  // would swap red and blue.
  const Layout layouts[] = {{1, 0, {}}, {4, 0, {}}, {8, 0, {}}, {16, 0, {}}, {16, 3, {0xF800, 0x07E0, 0x1F}},
                            {24, 0, {}}, {32, 0, {}}, {32, 3, {0xFF, 0xFF00, 0xFF0000}}};
  for (const Layout &l : layouts)
    for (int w : {1, 7, 13}) {
      SCOPED_TRACE(testing::Message() << l.bits << " bits, width " << w);
      Spec s;
      s.w = w;
      s.h = 4;
      s.bits = l.bits;
      s.compression = l.compression;
      s.masks = l.masks;
      if (l.bits <= 8) {
        // A full palette (2, 16 or 256 entries) gives every index that the random row bytes can
        // form an entry of its own.
        s.palette_entries = 1 << l.bits;
        s.colors_used = static_cast<uint32_t>(s.palette_entries);
      }
      // Rounds the row's bits up to whole 32-bit words: 13 pixels of 4 bits are 52 bits, (52 + 31)
      // / 32 = 2 words, so 8 bytes.
      size_t row = (static_cast<size_t>(w) * l.bits + 31) / 32 * 4;
      std::vector<uint8_t> rows(row * 4);
      for (uint8_t &v : rows) v = static_cast<uint8_t>(rng());
      std::vector<uint8_t> file = build(s, rows);
      ZYN_Surface *img = load(file);
      ASSERT_NE(img, nullptr) << ZYN_GetError();
      int sw, sh, n;
      unsigned char *px = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &sw, &sh, &n, 3);
      ASSERT_NE(px, nullptr) << stbi_failure_reason();
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < w; ++x) {
          uint32_t p = zyn_read_pixel(static_cast<uint8_t *>(img->pixels) + y * img->pitch + x * img->format->bytes_per_pixel,
                                      img->format->bytes_per_pixel);
          uint8_t r, g, b;
          ZYN_GetRGB(p, img->format, &r, &g, &b);
          const unsigned char *q = px + 3 * (y * w + x);
          if (l.bits == 16) {
            // stb widens 5- and 6-bit fields its own way; compare the fields.
            int rl = img->format->red_loss, gl = img->format->green_loss;
            // Dropping the low bits leaves the stored field whichever way it was widened: 248 >> 3
            // and 255 >> 3 are both 31.
            ASSERT_EQ(r >> rl, q[0] >> rl) << x << "," << y;
            ASSERT_EQ(g >> gl, q[1] >> gl) << x << "," << y;
            // Blue can share the red shift because both 16-bit layouts here give red and blue five
            // bits each.
            ASSERT_EQ(b >> rl, q[2] >> rl) << x << "," << y;
          } else {
            ASSERT_EQ(r, q[0]) << x << "," << y;
            ASSERT_EQ(g, q[1]) << x << "," << y;
            ASSERT_EQ(b, q[2]) << x << "," << y;
          }
        }
      stbi_image_free(px);
      ZYN_FreeSurface(img);
    }
}

#endif

#if !defined(_WIN32)

// A second independent reader and writer: bmp-js under node, when both are
// installed (ZYN_BMPJS_DIR may name the node_modules directory holding it).
class VideoBmpJs : public ::testing::Test {
 protected:
  // Runs before each test and builds the command prefix first, since the probe and node() both use
  // it. If node cannot load bmp-js, the skip keeps the test body from running.
  void SetUp() override {
    const char *dir = std::getenv("ZYN_BMPJS_DIR");
    // The variable is set for the one shell command only, and the quotes keep a directory with
    // spaces in one piece.
    env_ = dir ? std::string("NODE_PATH='") + dir + "' " : std::string();
    if (std::system((env_ + "node -e \"require('bmp-js')\" >/dev/null 2>&1").c_str()) != 0)
      GTEST_SKIP() << "node with bmp-js not available";
    // Each test has its own folder: ctest runs the two at once, and a shared
    // check.js was overwritten by the other test's script.
    tmp_ = testing::TempDir() + "zyn_bmpjs_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
           "_" + std::to_string(getpid());
    ASSERT_EQ(std::system(("mkdir -p '" + tmp_ + "'").c_str()), 0);
  }
  // Runs a script and returns the shell status, 0 when the script exits with 0. The temporary
  // stream is closed at the end of its statement, so the script is on disk before node starts.
  // Every call overwrites the same check.js.
  int node(const std::string &script) {
    std::string path = tmp_ + "/check.js";
    std::ofstream(path) << script;
    return std::system((env_ + "node '" + path + "'").c_str());
  }
  // Binary mode keeps the bytes exactly as given, and the temporary stream is flushed and closed
  // before the function returns.
  static void write(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  }
  // Both are filled in by SetUp: the environment prefix for node commands, empty when no directory
  // was named, and this test's own folder.
  std::string env_, tmp_;
};

TEST_F(VideoBmpJs, SavedFilesDecodeTheSame) {
  std::mt19937 rng(21);
  const int depths[] = {8, 16, 24, 32};
  // Numbers the file pairs. The script later loops up to this count, so it must go up once for
  // each pair written.
  int n = 0;
  for (int depth : depths)
    for (int w : {1, 3, 6, 31}) {
      ZYN_Surface *s = ZYN_CreateRGBSurface(0, w, 4, depth, 0, 0, 0, 0);
      ASSERT_NE(s, nullptr);
      if (s->format->palette)
        for (int i = 0; i < 256; ++i)
          s->format->palette->entries[i] = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                                            static_cast<uint8_t>(rng()), 0};
      // Expected colours, three bytes a pixel with no row padding, top row first, which is the
      // order in which the script walks the decoded image.
      std::vector<uint8_t> rgb;
      for (int y = 0; y < s->h; ++y)
        for (int x = 0; x < s->w; ++x) {
          uint8_t *p = static_cast<uint8_t *>(s->pixels) + y * s->pitch + x * s->format->bytes_per_pixel;
          zyn_write_pixel(p, s->format->bytes_per_pixel, rng());
          // Read back because the random value is cut to the pixel's size when written.
          uint32_t v = zyn_read_pixel(p, s->format->bytes_per_pixel);
          const ZYN_PixelFormat *f = s->format;
          uint8_t r, g, b;
          if (f->palette) {
            ZYN_GetRGB(v, f, &r, &g, &b);
          } else {
            r = static_cast<uint8_t>(((v & f->red_mask) >> f->red_shift) << f->red_loss);
            g = static_cast<uint8_t>(((v & f->green_mask) >> f->green_shift) << f->green_loss);
            b = static_cast<uint8_t>(((v & f->blue_mask) >> f->blue_shift) << f->blue_loss);
          }
          rgb.insert(rgb.end(), {r, g, b});
        }
      int rc;
      std::vector<uint8_t> file = save(s, &rc);
      ASSERT_EQ(rc, 0);
      write(tmp_ + "/f" + std::to_string(n) + ".bmp", file);
      write(tmp_ + "/f" + std::to_string(n) + ".rgb", rgb);
      ++n;
      ZYN_FreeSurface(s);
    }
  // One node run checks every pair. Decoded pixels are four bytes with blue, green and red at 1, 2
  // and 3, hence the reversed indices. Only the first five mismatches are printed, but a single
  // one is enough for exit code 1.
  std::string script =
      "const bmp = require('bmp-js'); const fs = require('fs'); let bad = 0;\n"
      "for (let i = 0; i < " + std::to_string(n) + "; ++i) {\n"
      "  const img = bmp.decode(fs.readFileSync('" + tmp_ + "/f' + i + '.bmp'));\n"
      "  const want = fs.readFileSync('" + tmp_ + "/f' + i + '.rgb');\n"
      "  for (let p = 0; p < img.width * img.height; ++p) {\n"
      "    const got = [img.data[4 * p + 3], img.data[4 * p + 2], img.data[4 * p + 1]];\n"
      "    for (let c = 0; c < 3; ++c) if (got[c] !== want[3 * p + c]) {\n"
      "      if (bad++ < 5) console.error('file ' + i + ' pixel ' + p + ' channel ' + c + ': ' + got[c] + ' != ' + want[3 * p + c]);\n"
      "    }\n"
      "  }\n"
      "}\n"
      "process.exit(bad ? 1 : 0);\n";
  EXPECT_EQ(node(script), 0);
}

TEST_F(VideoBmpJs, LoadsFilesWrittenByBmpJs) {
  for (int w : {1, 2, 5, 17}) {
    const int h = 3;
    std::string stem = tmp_ + "/e" + std::to_string(w);
    // The script writes both the BMP and the plain RGB bytes it was made from. The formulas keep
    // the channels apart, so a swap is noticed: pixel 0 is 11, 7, 0 and pixel 1 is 48, 98, 53.
    std::string script =
        "const bmp = require('bmp-js'); const fs = require('fs');\n"
        "const w = " + std::to_string(w) + ", h = " + std::to_string(h) + ";\n"
        "const data = Buffer.alloc(w * h * 4); const rgb = Buffer.alloc(w * h * 3);\n"
        "for (let p = 0; p < w * h; ++p) { const r = (p * 37 + 11) & 255, g = (p * 91 + 7) & 255, b = (p * 53) & 255;\n"
        "  data[4 * p] = 0; data[4 * p + 1] = b; data[4 * p + 2] = g; data[4 * p + 3] = r;\n"
        "  rgb[3 * p] = r; rgb[3 * p + 1] = g; rgb[3 * p + 2] = b; }\n"
        "fs.writeFileSync('" + stem + ".bmp', bmp.encode({data: data, width: w, height: h}).data);\n"
        "fs.writeFileSync('" + stem + ".rgb', rgb);\n";
    // Stops the test on failure, since the files read next would be missing or incomplete.
    ASSERT_EQ(node(script), 0);
    std::ifstream in(stem + ".bmp", std::ios::binary), ref(stem + ".rgb", std::ios::binary);
    // The extra parentheses around the first argument are needed: without them the line would
    // declare a function instead of a vector.
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> want((std::istreambuf_iterator<char>(ref)), std::istreambuf_iterator<char>());
    ZYN_Surface *s = load(file);
    ASSERT_NE(s, nullptr) << ZYN_GetError();
    ASSERT_EQ(s->w, w);
    ASSERT_EQ(s->h, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t r, g, b;
        ZYN_GetRGB(zyn_read_pixel(static_cast<uint8_t *>(s->pixels) + y * s->pitch + x * s->format->bytes_per_pixel,
                                  s->format->bytes_per_pixel),
                   s->format, &r, &g, &b);
        // The reference has no row padding, so its index comes from the width alone, while the
        // surface is addressed through its pitch.
        size_t p = static_cast<size_t>(y * w + x);
        ASSERT_EQ(r, want[3 * p]) << w << ": " << x << "," << y;
        ASSERT_EQ(g, want[3 * p + 1]);
        ASSERT_EQ(b, want[3 * p + 2]);
      }
    ZYN_FreeSurface(s);
  }
}

#endif

}  // namespace
