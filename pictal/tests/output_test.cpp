// Output options: raw data, four-component files, buffered-image mode with
// block smoothing, tiny chroma widths, and SIMD against scalar decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "helpers.h"
#include "pictal/decompress/idct_kernels.h"
#include "test_encoder.h"

namespace {

// Equal arguments give equal bytes, because the picture seed is fixed at 21. h0 and v0 are the
// luma sampling factors.
std::vector<uint8_t> colour(int w, int h, int h0, int v0, bool prog = false, int q = 85) {
  return testenc::encode_rgb(w, h, testenc::make_picture(w, h, 3, 21), q, h0, v0, 0, prog);
}

TEST(Output, SimdDecodeEqualsScalarDecode) {
  std::vector<std::vector<uint8_t>> files = {colour(123, 77, 2, 2), colour(64, 33, 1, 1),
                                             colour(50, 40, 2, 1, true)};
  for (size_t i = 0; i < files.size(); i++) {
    pictal::set_simd_allowed(false);
    pt::Image a = pt::decode(files[i]);
    // The switch outlives the decode, so it goes back on before the first assertion can leave the
    // test; otherwise a failure would leave later tests on the scalar path.
    pictal::set_simd_allowed(true);
    pt::Image b = pt::decode(files[i]);
    ASSERT_EQ(a.ok, 1);
    EXPECT_EQ(a.pixels, b.pixels) << "file " << i;
  }
}

// Each form of the refinement decoder the processor runs gives the pixels
// (and the warnings) of the reference form: colour and grey, every
// sampling, sparse to dense blocks, whole and fed a byte at a time, and
// damaged copies (bytes of the scans' data changed at random, which puts
// runs and new coefficients anywhere, past the band too).
TEST(Output, RefinementFormsEqualReference) {
  std::vector<std::vector<uint8_t>> files = {
      colour(123, 77, 2, 2, true, 50), colour(64, 33, 1, 1, true, 98),
      colour(90, 41, 2, 1, true, 85),
      testenc::encode_gray(67, 45, testenc::make_picture(67, 45, 1, 5), 93, 0, true)};
  for (size_t i = 0; i < files.size(); i++) {
    pictal::set_refine_form_cap(0);
    pt::Image ref = pt::decode(files[i]);
    ASSERT_EQ(ref.ok, 1) << ref.fatal_text;
    for (int cap : {1, 2}) {
      pictal::set_refine_form_cap(cap);
      pt::Image img = pt::decode(files[i]);
      pt::Options one;
      one.step = 1;
      pt::Image sus = pt::decode(files[i], one);
      EXPECT_EQ(img.pixels, ref.pixels) << "file " << i << " form " << cap;
      EXPECT_EQ(sus.pixels, ref.pixels) << "file " << i << " form " << cap << " a byte at a time";
    }
  }
  std::mt19937 rng(5);
  for (int iter = 0; iter < 120; iter++) {
    std::vector<uint8_t> f = files[size_t(iter) % files.size()];
    // Mostly past the headers (damaged tables are fine too).
    size_t from = std::min(f.size() / 2, size_t(700));
    for (int n = 0; n < 1 + iter % 4; n++) {
      size_t at = from + rng() % (f.size() - 2 - from);
      if (f[at] != 0xFF && f[at + 1] != 0xFF) f[at] = uint8_t(rng() % 255);
    }
    pictal::set_refine_form_cap(0);
    pt::Image ref = pt::decode(f);
    for (int cap : {1, 2}) {
      pictal::set_refine_form_cap(cap);
      pt::Image img = pt::decode(f);
      ASSERT_EQ(img.ok, ref.ok) << "damaged copy " << iter << " form " << cap;
      EXPECT_EQ(img.pixels, ref.pixels) << "damaged copy " << iter << " form " << cap;
      EXPECT_EQ(img.warnings, ref.warnings) << "damaged copy " << iter << " form " << cap;
    }
  }
  pictal::set_refine_form_cap(2);
}

TEST(Output, TinyChromaWidthsReplicate) {
  // With 2x2 luma sampling the chroma width is (w + 1) / 2, so these widths give 1, 1 and 2 chroma
  // samples.
  for (int w : {1, 2, 3}) {
    auto f = colour(w, 5, 2, 2);
    pt::Image img = pt::decode(f);
    ASSERT_EQ(img.ok, 1) << img.fatal_text;
    EXPECT_EQ(img.width, uint32_t(w));
    int sw, sh;
    auto ref = pt::stb_decode(f, &sw, &sh, 3);
    EXPECT_GE(pt::compare(img.pixels, ref).psnr, 25.0) << w;
  }
}

TEST(Output, RawDataDeliversOneMcuRow) {
  auto f = colour(40, 24, 2, 2);
  pt::Catcher c;
  jpeg_decompressor d;
  memset(&d, 0, sizeof d);
  // The error manager goes in after the memset, which would wipe it, and before the create call,
  // which may already have to report through it.
  d.error_manager = pt::install(&c);
  jpeg_create_decompress(&d);
  ASSERT_EQ(setjmp(c.jump), 0) << c.fatal_text;
  jpeg_mem_src(&d, f.data(), f.size());
  jpeg_read_header(&d, true);
  d.raw_output = 1;
  ASSERT_TRUE(jpeg_start_decompress(&d));
  EXPECT_EQ(d.state, 206);
  // Y: 16 rows of 40 (48 allocated), Cb and Cr: 8 rows of 24.
  static uint8_t y[16][48], cb[8][24], cr[8][24];
  uint8_t *yr[16], *cbr[8], *crr[8];
  for (int i = 0; i < 16; i++) yr[i] = y[i];
  for (int i = 0; i < 8; i++) cbr[i] = cb[i], crr[i] = cr[i];
  uint8_t **planes[3] = {yr, cbr, crr};
  // A buffer smaller than an MCU row is refused.
  if (setjmp(c.jump) == 0) {
    // Luma is sampled twice vertically, so one MCU row is 2 * 8 = 16 lines. Asking for 8 must
    // leave through the jump, and coming back from the call is the failure.
    jpeg_read_raw_data(&d, planes, 8);
    ADD_FAILURE();
  } else {
    EXPECT_EQ(c.fatal_code, 25);
  }
  // The abort drops the half-started image but keeps the object, so the second run needs no new
  // create call. The setjmp after it is needed because the old jump target is the branch above.
  jpeg_abort_decompress(&d);
  ASSERT_EQ(setjmp(c.jump), 0) << c.fatal_text;
  jpeg_mem_src(&d, f.data(), f.size());
  jpeg_read_header(&d, true);
  d.raw_output = 1;
  ASSERT_TRUE(jpeg_start_decompress(&d));
  // The picture has 24 lines but fills two MCU rows, so both reads return a full 16 lines, the
  // last 8 of them padding.
  EXPECT_EQ(jpeg_read_raw_data(&d, planes, 16), 16u);
  EXPECT_EQ(jpeg_read_raw_data(&d, planes, 16), 16u);
  EXPECT_EQ(jpeg_read_raw_data(&d, planes, 16), 0u);  // the end: warning 125
  EXPECT_EQ(c.warnings[c.warning_count - 1], 125);
  EXPECT_TRUE(jpeg_finish_decompress(&d));
  jpeg_destroy_decompress(&d);
}

TEST(Output, FourComponentFiles) {
  for (int transform : {0, 2}) {
    testenc::Options o;
    o.width = 24;
    o.height = 16;
    o.jfif = false;
    o.adobe = true;
    o.adobe_transform = transform;
    const uint8_t vals[4] = {30, 128, 200, 90};
    for (int i = 0; i < 4; i++) {
      testenc::Component k;
      k.id = i + 1;
      // Flat planes leave no AC terms, so an error of more than a level or two comes from the
      // colour handling and not from coding loss.
      k.plane.assign(24 * 16, vals[i]);
      o.comps.push_back(k);
    }
    pt::Image img = pt::decode(testenc::encode(o));
    ASSERT_EQ(img.ok, 1) << img.fatal_text;
    ASSERT_EQ(img.channels, 4);
    const uint8_t *p = &img.pixels[5 * 4];
    if (transform == 0) {
      for (int i = 0; i < 4; i++) EXPECT_NEAR(p[i], vals[i], 1);
    } else {
      // YCCK: Y=30, Cb=128, Cr=200 -> RGB then inverted; K copied.
      int r = 30 + int(1.402 * 72 + 0.5), g = 30 - int(0.71414 * 72 + 0.5);
      // Cr is 72 above neutral, so r is 30 + 101 = 131, which inverts to 124. g is 30 - 51 = -21,
      // which clamps to 0 and inverts to 255. Cb is neutral, so blue stays at Y.
      EXPECT_NEAR(p[0], 255 - std::min(255, r), 2);
      EXPECT_NEAR(p[1], 255 - std::max(0, g), 2);
      EXPECT_NEAR(p[2], 255 - 30, 2);
      EXPECT_NEAR(p[3], 90, 1);
    }
  }
}

// Buffered mode: after the first (DC) scan the output is smoothed rather
// than blocky when block smoothing is on; the last scan gives the full image.
double buffered_first_scan(const std::vector<uint8_t> &f, const pt::Image &full, int smooth) {
  // Returns the PSNR of the first-scan picture against the full decode. The file must be 64x64
  // with several scans, since the buffer size and the checks below assume it.
  double result = 0;
  double *err = &result;
    pt::Catcher c;
    jpeg_decompressor d;
    memset(&d, 0, sizeof d);
    d.error_manager = pt::install(&c);
    jpeg_create_decompress(&d);
    // The function returns a value, so the ASSERT macros, which return void, cannot be used. A
    // fatal error is recorded here and gives 0.
    if (setjmp(c.jump)) {
      ADD_FAILURE() << c.fatal_text;
      jpeg_destroy_decompress(&d);
      return 0;
    }
    jpeg_mem_src(&d, f.data(), f.size());
    jpeg_read_header(&d, true);
    d.buffered_mode = 1;
    d.block_smoothing = static_cast<jpeg_boolean>(smooth);
    EXPECT_TRUE(jpeg_start_decompress(&d));
    EXPECT_EQ(d.state, 207);
    EXPECT_TRUE(jpeg_has_multiple_scans(&d));
    EXPECT_TRUE(jpeg_start_output(&d, 0));  // scan 0 shows scan 1
    EXPECT_EQ(d.out_scan, 1);
    std::vector<uint8_t> px(64 * 64 * 3);
    for (int y = 0; y < 64; y++) {
      uint8_t *row = px.data() + y * 64 * 3;
      jpeg_read_scanlines(&d, &row, 1);
    }
    // A pass must be closed before another can start, even when all its rows have been read.
    EXPECT_TRUE(jpeg_finish_output(&d));
    *err = pt::compare(px, full.pixels).psnr;
    while (!jpeg_input_complete(&d)) jpeg_consume_input(&d);
    EXPECT_TRUE(jpeg_start_output(&d, 99));  // past the end: the last scan
    EXPECT_EQ(d.out_scan, d.in_scan);
    for (int y = 0; y < 64; y++) {
      uint8_t *row = px.data() + y * 64 * 3;
      jpeg_read_scanlines(&d, &row, 1);
    }
    EXPECT_TRUE(jpeg_finish_output(&d));
    // Equality is wanted with smoothing on as well: once the last scan is in, smoothing must no
    // longer change a pixel.
    EXPECT_EQ(px, full.pixels);
    EXPECT_TRUE(jpeg_finish_decompress(&d));
    jpeg_destroy_decompress(&d);
    return result;
}

TEST(Output, BufferedModeSmoothing) {
  auto f = colour(64, 64, 1, 1, true);
  pt::Image full = pt::decode(f);
  double plain = buffered_first_scan(f, full, 0);
  double smoothed = buffered_first_scan(f, full, 1);
  EXPECT_GT(smoothed, plain);  // smoothing brings the DC-only picture closer
}

}  // namespace

namespace {

// Builds the dither matrix by recursion, with i as the row. The position inside the smallest 2x2
// cell weighs most: d16(0, 1) is 3 * 4 * 4 * 4 = 192, while d16(0, 8) differs only at the top
// level and is 3.
int d16(int i, int j, int m = 16) {
  if (m == 1) return 0;
  static const int q[2][2] = {{0, 3}, {2, 1}};
  int h = m / 2;
  return 4 * d16(i % h, j % h, h) + q[i / h][j / h];
}

// A flat grey of 128 through an 8-colour cube with ordered dither: index 7
// where the dither matrix value is at most 126, else index 0.
TEST(Quantize, OrderedDitherOnFlatGrey) {
  const int first_row[16] = {0, 192, 48, 240, 12, 204, 60, 252, 3, 195, 51, 243, 15, 207, 63, 255};
  for (int j = 0; j < 16; j++) EXPECT_EQ(d16(0, j), first_row[j]);
  // Grey 128 turns into 128 in all three planes, which is zero after the level shift, so the
  // decoder gets the value back exactly and the dither pattern can be predicted.
  std::vector<uint8_t> grey(32 * 32 * 3, 128);
  auto f = testenc::encode_rgb(32, 32, grey, 90, 1, 1);
  pt::Options o;
  o.quantize = true;
  o.two_pass = false;
  o.dither = JPEG_DITHER_ORDERED;
  o.colours = 8;
  pt::Image img = pt::decode(f, o);
  ASSERT_EQ(img.ok, 1) << img.fatal_text;
  ASSERT_EQ(img.colour_count, 8);
  // The matrix repeats every 16 pixels, so the picture holds four tiles. A fatal assertion stops
  // at the first bad pixel instead of reporting up to 1024.
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 32; x++)
      ASSERT_EQ(img.pixels[y * 32 + x], d16(y % 16, x % 16) <= 126 ? 7 : 0) << y << "," << x;
  // Levels 0 and 255 in the map.
  EXPECT_EQ(img.colour_map[7 * 3], 255);
  EXPECT_EQ(img.colour_map[0], 0);
}

TEST(Quantize, Limits) {
  auto f = colour(16, 16, 1, 1);
  pt::Options o;
  o.quantize = true;
  o.two_pass = false;
  o.colours = 3;  // no cube of 2 levels in 3 colours
  pt::Image img = pt::decode(f, o);
  EXPECT_EQ(img.fatal_code, 58);
  EXPECT_EQ(img.fatal_text, "Cannot quantize to fewer than 8 colors");
  // The two-pass path must refuse 7 colours with the same error, and 300 because a one-byte index
  // reaches no more than 256 entries.
  o.two_pass = true;
  o.colours = 7;
  EXPECT_EQ(pt::decode(f, o).fatal_code, 58);
  o.colours = 300;
  EXPECT_EQ(pt::decode(f, o).fatal_code, 59);
}

}  // namespace

namespace {

// Every upsampling method (triangle, replication, merged, integer ratios)
// reproduces the picture; smooth and plain upsampling stay close.
TEST(Output, SamplingVariants) {
  // Both sizes are odd and not a multiple of any MCU size below, so each case has partly filled
  // MCUs at the right and bottom edges.
  const int W = 53, H = 37;
  auto pic = testenc::make_picture(W, H, 3, 30);
  const struct {
    int h0, v0;
  } cases[] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}, {4, 1}, {1, 4}, {4, 2}, {3, 1}};
  for (const auto &c : cases) {
    auto f = testenc::encode_rgb(W, H, pic, 95, c.h0, c.v0);
    for (int smooth : {0, 1}) {
      for (uint32_t den : {1u, 2u}) {
        SCOPED_TRACE(testing::Message() << c.h0 << "x" << c.v0 << " smooth " << smooth << " 1/" << den);
        pt::Options o;
        o.smooth = smooth;
        o.scale_den = den;
        pt::Image img = pt::decode(f, o);
        ASSERT_EQ(img.ok, 1) << img.fatal_text;
        // The reduced picture has other dimensions than the source, so there only a successful
        // decode is checked.
        if (den != 1) continue;
        EXPECT_GE(pt::compare(img.pixels, pic).psnr, 22.0);
      }
    }
  }
}

}  // namespace

namespace {

// Reads one pass of indexed output, one byte per pixel. The row address follows rows_delivered, so
// a call that delivers nothing is simply repeated; the counter must be back at zero when a pass
// starts.
void read_pass(jpeg_decompressor *d, std::vector<uint8_t> *px) {
  px->assign(size_t(d->scaled_width) * d->scaled_height, 0);
  while (d->rows_delivered < d->scaled_height) {
    uint8_t *row = px->data() + size_t(d->rows_delivered) * d->scaled_width;
    jpeg_read_scanlines(d, &row, 1);
  }
}

// A caller-supplied colour map, then a new one between buffered passes.
TEST(Quantize, ExternalMapAndNewColormap) {
  std::vector<uint8_t> pic(32 * 32 * 3);
  for (int i = 0; i < 32 * 32; i++) {
    // The edge at column 16 is also a block edge, so each block is flat. Pixel 0 is then dark and
    // pixel 20 bright, without ringing near either.
    uint8_t v = (i % 32) < 16 ? 20 : 230;
    pic[i * 3] = pic[i * 3 + 1] = pic[i * 3 + 2] = v;
  }
  auto f = testenc::encode_rgb(32, 32, pic, 95, 1, 1);
  static uint8_t r0[2] = {0, 255}, g0[2] = {0, 255}, b0[2] = {0, 255};
  static uint8_t *map0[3] = {r0, g0, b0};
  static uint8_t r1[2] = {255, 0}, g1[2] = {255, 0}, b1[2] = {255, 0};
  static uint8_t *map1[3] = {r1, g1, b1};
  pt::Catcher c;
  jpeg_decompressor d;
  memset(&d, 0, sizeof d);
  d.error_manager = pt::install(&c);
  jpeg_create_decompress(&d);
  ASSERT_EQ(setjmp(c.jump), 0) << c.fatal_text;
  jpeg_mem_src(&d, f.data(), f.size());
  jpeg_read_header(&d, true);
  d.buffered_mode = 1;
  d.quantize = 1;
  d.dither = JPEG_DITHER_NONE;
  // The map is held by planes, map0[component][index], and has to be in place before the start
  // call so that it is used for the first pass.
  d.colour_map = map0;
  d.colour_count = 2;
  ASSERT_TRUE(jpeg_start_decompress(&d));
  ASSERT_TRUE(jpeg_start_output(&d, 1));
  std::vector<uint8_t> px;
  read_pass(&d, &px);
  EXPECT_EQ(px[0], 0);
  EXPECT_EQ(px[20], 1);
  ASSERT_TRUE(jpeg_finish_output(&d));
  // The new map swaps black and white, so the same pixels must now give the opposite indexes. The
  // change is made between passes and announced before the next one starts.
  d.colour_map = map1;
  jpeg_new_colormap(&d);
  ASSERT_TRUE(jpeg_start_output(&d, 1));
  read_pass(&d, &px);
  EXPECT_EQ(px[0], 1);
  EXPECT_EQ(px[20], 0);
  ASSERT_TRUE(jpeg_finish_output(&d));
  EXPECT_TRUE(jpeg_finish_decompress(&d));
  jpeg_destroy_decompress(&d);
}

}  // namespace
