// The marker reader on hand-made streams: structure errors, table
// definitions, application segments, saved markers and restart recovery.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "helpers.h"
#include "test_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes small_gray() {
  return testenc::encode_gray(16, 16, testenc::make_picture(16, 16, 1, 1), 80);
}

// Offset of the first marker `code`, or npos.
size_t find(const Bytes &f, uint8_t code, size_t from = 0) {
  for (size_t i = from; i + 1 < f.size(); i++)
    if (f[i] == 0xFF && f[i + 1] == code) return i;
  return std::string::npos;
}

Bytes splice(const Bytes &f, size_t at, const Bytes &insert, size_t remove = 0) {
  Bytes out(f.begin(), f.begin() + at);
  out.insert(out.end(), insert.begin(), insert.end());
  out.insert(out.end(), f.begin() + at + remove, f.end());
  return out;
}

TEST(Markers, StructureErrors) {
  Bytes g = small_gray();
  size_t sof = find(g, 0xC0), sos = find(g, 0xDA), dht = find(g, 0xC4);
  ASSERT_NE(sof, std::string::npos);
  Bytes sof_seg(g.begin() + sof, g.begin() + sof + 2 + 11);
  struct C {
    const char *what;
    Bytes file;
    int code;
  } cases[] = {
      {"EOI first", {0xFF, 0xD9, 0xFF, 0xD8}, 55},
      {"two SOI", splice(g, 2, {0xFF, 0xD8}), 63},
      {"SOF length", [&] { Bytes b = g; b[sof + 3] = 12; return b; }(), 13},
      {"two SOF", splice(g, sof, sof_seg), 60},
      {"SOS before SOF", splice(g, sof, {}, 13), 64},
      {"SOF3", [&] { Bytes b = g; b[sof + 1] = 0xC3; return b; }(), 62},
      {"arithmetic", [&] { Bytes b = g; b[sof + 1] = 0xC9; return b; }(), 1},
      {"unknown component", [&] { Bytes b = g; b[sos + 5] = 9; return b; }(), 5},
      {"SOS of 5 components", [&] { Bytes b = g; b[sos + 4] = 5; return b; }(), 13},
      {"DHT index", [&] { Bytes b = g; b[dht + 4] = 0x14; return b; }(), 32},
      {"DHT overfull", [&] {
         Bytes b = g;
         for (int i = 0; i < 16; i++) b[dht + 5 + i] = i == 15 ? 17 : 16;  // 257 codes
         return b;
       }(), 10},
      {"DHT spare bytes", splice(g, dht + 2, {}, 0), 0},
      {"zero height", [&] { Bytes b = g; b[sof + 5] = 0; b[sof + 6] = 0; return b; }(), 34},
      {"16-bit precision", [&] { Bytes b = g; b[sof + 4] = 12; return b; }(), 17},
      {"unsupported marker", splice(g, sof, {0xFF, 0xC8, 0, 2}), 62},
      {"bad DQT index", [&] { Bytes b = g; b[find(g, 0xDB) + 4] = 5; return b; }(), 33},
      {"tables only", Bytes{0xFF, 0xD8, 0xFF, 0xD9}, 53},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.code == 0) continue;
    pt::Image img = pt::decode(c.file);
    EXPECT_EQ(img.ok, 0);
    EXPECT_EQ(img.fatal_code, c.code) << img.fatal_text;
  }
  // Parameters of a few.
  pt::Image img = pt::decode(Bytes{0xFF, 0xD9});
  EXPECT_EQ(img.fatal_text, "Not a JPEG file: starts with 0xff 0xd9");
  Bytes b = g;
  b[sos + 5] = 9;
  EXPECT_EQ(pt::decode(b).fatal_text, "Invalid component ID 9 in SOS");
}

TEST(Markers, DhtLengthMustMatch) {
  Bytes g = small_gray();
  size_t dht = find(g, 0xC4);
  Bytes b = g;
  int len = b[dht + 2] << 8 | b[dht + 3];
  len += 3;  // three bytes of nothing inside the segment
  b[dht + 2] = static_cast<uint8_t>(len >> 8);
  b[dht + 3] = static_cast<uint8_t>(len);
  b = splice(b, dht + 2 + len - 3, {0, 0, 0});
  EXPECT_EQ(pt::decode(b).fatal_code, 13);
}

TEST(Markers, ScanComponentsMustBeOneEach) {
  const auto good = testenc::encode_rgb(16, 16, testenc::make_picture(16, 16, 3, 2), 80, 1, 1);
  const size_t sof = find(good, 0xC0), sos = find(good, 0xDA);
  // A component listed twice in a scan, and an id that the frame gives to
  // two components (the scan then cannot say which one it holds): either
  // way one component would be left without data.
  Bytes twice = good;
  twice[sos + 7] = twice[sos + 5];
  Bytes shared = good;
  shared[sof + 13] = shared[sof + 10];
  shared[sos + 7] = shared[sos + 5];
  for (const Bytes &f : {twice, shared}) {
    pt::Image img = pt::decode(f);
    EXPECT_EQ(img.ok, 0);
    EXPECT_EQ(img.fatal_code, 5) << img.fatal_text;
  }
}

TEST(Markers, FrameLimits) {
  Bytes g = small_gray();
  size_t sof = find(g, 0xC0);
  Bytes b = g;
  b[sof + 7] = 65501 >> 8;
  b[sof + 8] = 65501 & 255;
  pt::Image img = pt::decode(b);
  EXPECT_EQ(img.fatal_code, 43);
  EXPECT_EQ(img.fatal_text, "Maximum supported image dimension is 65500 pixels");
  // 4x3 sampling with two 1x1 components needs 14 blocks per MCU.
  testenc::Options o;
  o.width = o.height = 32;
  for (int i = 0; i < 3; i++) {
    testenc::Component c;
    c.id = i + 1;
    c.plane.assign(32 * 32, 128);
    o.comps.push_back(c);
  }
  o.comps[0].h = 4;
  o.comps[0].v = 3;
  EXPECT_EQ(pt::decode(testenc::encode(o)).fatal_code, 15);
}

TEST(Markers, GarbageBeforeMarkerWarns) {
  Bytes g = small_gray();
  size_t dqt = find(g, 0xDB);
  Bytes b = splice(g, dqt, {0x12, 0x34, 0xFF, 0x00});
  pt::Image img = pt::decode(b);
  ASSERT_EQ(img.ok, 1);
  ASSERT_EQ(img.warnings.size(), 1u);
  EXPECT_EQ(img.warnings[0], 118);
  EXPECT_EQ(img.pixels, pt::decode(g).pixels);
}

TEST(Markers, DefaultColourSpaces) {
  auto pic = testenc::make_picture(16, 16, 3, 5);
  struct C {
    int ids[3];
    bool jfif, adobe;
    int transform;
    int expect;
  } cases[] = {{{1, 2, 3}, false, false, 0, JPEG_CS_YCBCR},
               {{82, 71, 66}, false, false, 0, JPEG_CS_RGB},
               {{82, 71, 66}, true, false, 0, JPEG_CS_YCBCR},
               {{1, 2, 3}, false, true, 0, JPEG_CS_RGB},
               {{9, 8, 7}, false, false, 0, JPEG_CS_YCBCR}};
  for (const auto &c : cases) {
    testenc::Options o;
    o.width = o.height = 16;
    o.jfif = c.jfif;
    o.adobe = c.adobe;
    o.adobe_transform = c.transform;
    for (int i = 0; i < 3; i++) {
      testenc::Component k;
      k.id = c.ids[i];
      k.plane.assign(256, 100);
      o.comps.push_back(k);
    }
    auto f = testenc::encode(o);
    pt::Catcher cat;
    jpeg_decompressor d;
    memset(&d, 0, sizeof d);
    d.error_manager = pt::install(&cat);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, f.data(), f.size());
    ASSERT_EQ(jpeg_read_header(&d, true), 1);
    EXPECT_EQ(d.file_colour_space, c.expect);
    EXPECT_EQ(d.target_colour_space, JPEG_CS_RGB);
    jpeg_destroy_decompress(&d);
  }
  // Four components: Adobe transform 1 warns 116 and means YCCK.
  testenc::Options o;
  o.width = o.height = 8;
  o.jfif = false;
  o.adobe = true;
  o.adobe_transform = 1;
  for (int i = 0; i < 4; i++) {
    testenc::Component k;
    k.id = i + 1;
    k.plane.assign(64, 50);
    o.comps.push_back(k);
  }
  pt::Image img = pt::decode(testenc::encode(o));
  ASSERT_EQ(img.ok, 1);
  EXPECT_EQ(img.channels, 4);
  ASSERT_FALSE(img.warnings.empty());
  EXPECT_EQ(img.warnings[0], 116);
}

void check_saved_markers(const Bytes &f, size_t step) {
    pt::Catcher c;
    pt::StepSource src;
    jpeg_decompressor d;
    memset(&d, 0, sizeof d);
    d.error_manager = pt::install(&c);
    if (setjmp(c.jump)) {
      ADD_FAILURE() << c.fatal_text;
      jpeg_destroy_decompress(&d);
      return;
    }
    jpeg_create_decompress(&d);
    d.error_manager->verbosity = 1;
    jpeg_save_markers(&d, 0xE0, 5);
    jpeg_save_markers(&d, 0xFE, 100);
    pt::step_source(&d, &src, f, step);
    int r;
    while ((r = jpeg_read_header(&d, true)) == 0) ASSERT_TRUE(pt::step_more(&d, &src));
    EXPECT_TRUE(d.has_jfif);
    EXPECT_EQ(d.jfif_major, 2);
    EXPECT_EQ(d.density_kind, 1);
    EXPECT_EQ(d.density_x, 72);
    ASSERT_GE(c.warning_count, 1);
    EXPECT_EQ(c.warnings[0], 121);
    bool saw90 = false;
    for (int i = 0; i < c.trace_count; i++) saw90 |= c.traces[i] == 90;
    EXPECT_TRUE(saw90);
    // APP0 kept with its limit raised to 14, then COM in file order.
    jpeg_saved_marker *m = d.saved_markers;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->code, 0xE0);
    EXPECT_EQ(m->file_length, 16u);
    EXPECT_EQ(m->kept_length, 14u);
    EXPECT_EQ(memcmp(m->bytes, "JFIF", 4), 0);
    m = m->following;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->code, 0xFE);
    EXPECT_EQ(m->kept_length, 5u);
    EXPECT_EQ(memcmp(m->bytes, "hello", 5), 0);
    EXPECT_EQ(m->following, nullptr);
    jpeg_destroy_decompress(&d);
  }

TEST(Markers, JfifTablesAndSavedMarkers) {
  Bytes g = small_gray();
  // A JFIF segment of 16 data bytes (two spare) with a major version of 2,
  // a COM segment and an unknown APP3 segment.
  size_t app0 = find(g, 0xE0);
  Bytes jfif = {0xFF, 0xE0, 0, 18, 'J', 'F', 'I', 'F', 0, 2, 1, 1, 0, 72, 0, 72, 0, 0, 0xAA, 0xBB};
  Bytes com = {0xFF, 0xFE, 0, 7, 'h', 'e', 'l', 'l', 'o'};
  Bytes app3 = {0xFF, 0xE3, 0, 4, 1, 2};
  Bytes f = splice(g, app0, jfif, 18);
  f = splice(f, app0 + jfif.size(), com);
  f = splice(f, app0 + jfif.size(), app3);
  check_saved_markers(f, 0);
  check_saved_markers(f, 1);
  pt::Catcher c;
  jpeg_decompressor d;
  memset(&d, 0, sizeof d);
  d.error_manager = pt::install(&c);
  jpeg_create_decompress(&d);
  if (setjmp(c.jump) == 0) {
    jpeg_save_markers(&d, 0xD8, 0);
    ADD_FAILURE();
  } else {
    EXPECT_EQ(c.fatal_code, 70);
  }
  jpeg_destroy_decompress(&d);
}

TEST(Markers, TablesOnlyThenAbbreviatedImage) {
  Bytes g = small_gray();
  size_t sof = find(g, 0xC0);
  // Tables: SOI + everything before the frame (JFIF, DQT) + DHT + EOI.
  size_t dht = find(g, 0xC4), sos = find(g, 0xDA);
  Bytes tables(g.begin(), g.begin() + sof);
  tables.insert(tables.end(), g.begin() + dht, g.begin() + sos);
  tables.insert(tables.end(), {0xFF, 0xD9});
  Bytes image = {0xFF, 0xD8};
  image.insert(image.end(), g.begin() + sof, g.begin() + dht);
  image.insert(image.end(), g.begin() + sos, g.end());
  pt::Catcher c;
  jpeg_decompressor d;
  memset(&d, 0, sizeof d);
  d.error_manager = pt::install(&c);
  jpeg_create_decompress(&d);
  ASSERT_EQ(setjmp(c.jump), 0) << c.fatal_text;
  jpeg_mem_src(&d, tables.data(), tables.size());
  EXPECT_EQ(jpeg_read_header(&d, false), JPEG_HEADER_TABLES_ONLY);
  EXPECT_EQ(d.state, 200);
  EXPECT_NE(d.quant_tables[0], nullptr);
  jpeg_mem_src(&d, image.data(), image.size());
  EXPECT_EQ(jpeg_read_header(&d, true), JPEG_HEADER_OK);
  EXPECT_TRUE(jpeg_start_decompress(&d));
  std::vector<uint8_t> px(16 * 16);
  for (int y = 0; y < 16; y++) {
    uint8_t *row = px.data() + y * 16;
    jpeg_read_scanlines(&d, &row, 1);
  }
  EXPECT_TRUE(jpeg_finish_decompress(&d));
  EXPECT_EQ(px, pt::decode(g).pixels);
  jpeg_destroy_decompress(&d);
}

TEST(Markers, SixteenBitQuantTable) {
  Bytes g = small_gray();
  size_t dqt = find(g, 0xDB);
  // Replace table 0 by a 16-bit table of 2 x (k + 1) in zigzag order.
  Bytes seg = {0xFF, 0xDB, 0, 2 + 129, 0x10};
  for (int k = 0; k < 64; k++) {
    seg.push_back(0);
    seg.push_back(static_cast<uint8_t>(2 * (k + 1)));
  }
  Bytes f = splice(g, dqt, seg, 2 + 67);
  pt::Catcher c;
  jpeg_decompressor d;
  memset(&d, 0, sizeof d);
  d.error_manager = pt::install(&c);
  jpeg_create_decompress(&d);
  ASSERT_EQ(setjmp(c.jump), 0) << c.fatal_text;
  jpeg_mem_src(&d, f.data(), f.size());
  ASSERT_EQ(jpeg_read_header(&d, true), 1);
  const uint16_t *v = d.quant_tables[0]->values;
  EXPECT_EQ(v[0], 2);
  EXPECT_EQ(v[1], 4);   // zigzag 1 is natural 1
  EXPECT_EQ(v[8], 6);   // zigzag 2 is natural 8
  EXPECT_EQ(v[63], 128);
  jpeg_destroy_decompress(&d);
}

// jpeg_resync_to_restart's choice for each pending marker.
TEST(Markers, ResyncActions) {
  Bytes tail = {0x00, 0x00, 0xFF, 0xD3};  // what the search would find next
  struct C {
    int pending, wanted;
    int after;  // pending marker afterwards
  } cases[] = {{0xD3, 2, 0xD3}, {0xD6, 2, 0}, {0xD1, 2, 0xD3}, {0xD9, 2, 0xD9}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pending);
    pt::Catcher cat;
    jpeg_decompressor d;
    memset(&d, 0, sizeof d);
    d.error_manager = pt::install(&cat);
    jpeg_create_decompress(&d);
    ASSERT_EQ(setjmp(cat.jump), 0);
    jpeg_mem_src(&d, tail.data(), tail.size());
    d.pending_marker = c.pending;
    EXPECT_TRUE(jpeg_resync_to_restart(&d, c.wanted));
    EXPECT_EQ(d.pending_marker, c.after);
    EXPECT_EQ(cat.warnings[0], 123);
    jpeg_destroy_decompress(&d);
  }
}

// A damaged restart marker costs one restart interval, not the image.
TEST(Markers, WrongRestartMarkerRecovers) {
  auto pic = testenc::make_picture(64, 64, 1, 9);
  Bytes f = testenc::encode_gray(64, 64, pic, 85, 4);
  pt::Image good = pt::decode(f);
  size_t data = find(f, 0xDA);
  size_t rst = find(f, 0xD1, data);  // second restart marker
  ASSERT_NE(rst, std::string::npos);
  // RST5 where RST1 belongs is taken as RST1: nothing is lost.
  f[rst + 1] = 0xD5;
  pt::Image img = pt::decode(f);
  ASSERT_EQ(img.ok, 1);
  ASSERT_FALSE(img.warnings.empty());
  EXPECT_EQ(img.warnings[0], 123);
  EXPECT_EQ(img.pixels, good.pixels);
  // RST2 there (one interval missing) leaves the next interval's blocks flat.
  f[rst + 1] = 0xD2;
  img = pt::decode(f);
  ASSERT_EQ(img.ok, 1);
  EXPECT_EQ(img.warnings[0], 123);
  EXPECT_TRUE(std::equal(good.pixels.begin(), good.pixels.begin() + 64 * 8, img.pixels.begin()));
  EXPECT_GT(pt::compare(img.pixels, good.pixels).max, 0);
}

TEST(Huffman, TableChecks) {
  Bytes g = small_gray();
  size_t dht = find(g, 0xC4);  // the DC luminance table comes first
  // A DC symbol of 16 is refused when the table is built.
  Bytes b = g;
  b[dht + 5 + 16] = 16;
  EXPECT_EQ(pt::decode(b).fatal_code, 10);
  // Two codes of length 1 use the all-ones code of that length: accepted.
  auto dc_table = [](int n1) {
    Bytes seg = {0xFF, 0xC4, 0, 0, 0x00};
    for (int l = 1; l <= 16; l++) seg.push_back(l == 1 ? static_cast<uint8_t>(n1) : 0);
    for (int i = 0; i < n1; i++) seg.push_back(static_cast<uint8_t>(i));
    seg[3] = static_cast<uint8_t>(seg.size() - 2);
    return seg;
  };
  // (Replacing the file's DC table: the picture's DC values are then misread,
  // which is fine; the point is the table check.)
  Bytes f = splice(g, find(g, 0xDA), dc_table(2));
  pt::Image img = pt::decode(f);
  EXPECT_EQ(img.ok, 1) << img.fatal_text;
  // Three codes of length 1 do not fit.
  EXPECT_EQ(pt::decode(splice(g, find(g, 0xDA), dc_table(3))).fatal_code, 10);
}

TEST(Progressive, BadParametersAndSecondScans) {
  auto pic = testenc::make_picture(16, 16, 1, 4);
  testenc::Options o;
  o.width = o.height = 16;
  o.progressive = true;
  testenc::Component c;
  c.plane = pic;
  o.comps.push_back(c);
  o.scans = {{{0}, 0, 5, 0, 0}};
  pt::Image img = pt::decode(testenc::encode(o));
  EXPECT_EQ(img.fatal_code, 18);
  EXPECT_EQ(img.fatal_text, "Invalid progressive parameters Ss=0 Se=5 Ah=0 Al=0");
  // An AC scan before any DC scan warns 117 and goes on.
  o.scans = {{{0}, 1, 63, 0, 0}, {{0}, 0, 0, 0, 0}};
  img = pt::decode(testenc::encode(o));
  ASSERT_EQ(img.ok, 1);
  ASSERT_FALSE(img.warnings.empty());
  EXPECT_EQ(img.warnings[0], 117);
  // A second scan in a sequential file whose first scan held everything.
  Bytes g = small_gray();
  size_t sos = find(g, 0xDA);
  Bytes twice(g.begin(), g.end() - 2);
  twice.insert(twice.end(), g.begin() + sos, g.end());
  EXPECT_EQ(pt::decode(twice).fatal_code, 37);
}

}  // namespace

namespace {

// Data cut short inside two restart intervals: warning 119 once per
// interval, and the other intervals decode intact.
TEST(Markers, ShortIntervalsWarnOncePerSegment) {
  auto pic = testenc::make_picture(64, 64, 1, 12);
  Bytes f = testenc::encode_gray(64, 64, pic, 85, 8);
  pt::Image good = pt::decode(f);
  size_t sos = find(f, 0xDA);
  size_t r0 = find(f, 0xD0, sos), r2 = find(f, 0xD2, sos);
  size_t r1 = find(f, 0xD1, sos), r3 = find(f, 0xD3, sos);
  ASSERT_NE(r3, std::string::npos);
  // Keep the first few bytes of intervals 2 and 4 only.
  Bytes cut(f.begin(), f.begin() + r1 + 2 + 3);
  cut.insert(cut.end(), f.begin() + r2, f.begin() + r3 + 2 + 3);
  size_t r4 = find(f, 0xD4, sos);
  cut.insert(cut.end(), f.begin() + r4, f.end());
  pt::Image img = pt::decode(cut);
  ASSERT_EQ(img.ok, 1) << img.fatal_text;
  EXPECT_EQ(std::count(img.warnings.begin(), img.warnings.end(), 119), 2);
  // Interval 1 (the first block row) is untouched.
  (void)r0;
  EXPECT_TRUE(std::equal(good.pixels.begin(), good.pixels.begin() + 64 * 8, img.pixels.begin()));
}

}  // namespace
