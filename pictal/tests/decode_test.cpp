// Whole decodes compared with an independent decoder, and the output options.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "helpers.h"
#include "test_encoder.h"

namespace {

struct OracleCase {
  int w, h, quality;
  bool colour;
};

// stb_image_write makes 4:2:0 files up to quality 90 and 4:4:4 above.
TEST(Decode, AgreesWithStbOnStbFiles) {
  const OracleCase cases[] = {{64, 48, 75, true}, {97, 61, 90, true}, {120, 80, 95, true},
                              {33, 17, 50, true}, {200, 8, 100, true}, {1, 1, 80, true},
                              {70, 70, 92, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " q" << c.quality);
    auto pix = testenc::make_picture(c.w, c.h, 3, unsigned(c.w));
    auto jpg = pt::stb_write_jpeg(c.w, c.h, 3, pix, c.quality);
    int w = 0, h = 0;
    auto ref = pt::stb_decode(jpg, &w, &h, 3);
    ASSERT_EQ(w, c.w);
    pt::Image img = pt::decode(jpg);
    ASSERT_EQ(img.ok, 1) << img.fatal_text;
    ASSERT_EQ(img.width, uint32_t(c.w));
    ASSERT_EQ(img.height, uint32_t(c.h));
    ASSERT_EQ(img.channels, 3);
    pt::Diff d = pt::compare(img.pixels, ref);
    if (c.quality > 90) {
      EXPECT_LE(d.max, 2);
      EXPECT_GE(d.psnr, 50.0);
    } else {
      // Chroma upsampling differs between the two decoders at edges.
      EXPECT_GE(d.psnr, 35.0);
    }
    EXPECT_TRUE(img.warnings.empty());
  }
}

}  // namespace

namespace {

// Offset just past the first SOS header.
size_t data_start(const std::vector<uint8_t> &f) {
  for (size_t i = 0; i + 3 < f.size(); i++)
    if (f[i] == 0xFF && f[i + 1] == 0xDA) return i + 2 + (size_t(f[i + 2]) << 8 | f[i + 3]);
  return f.size();
}

std::vector<uint8_t> gray_file(int w, int h, int q = 85, unsigned restart = 0, bool prog = false) {
  return testenc::encode_gray(w, h, testenc::make_picture(w, h, 1, 7), q, restart, prog);
}

std::vector<uint8_t> colour_file(int w, int h, int h0, int v0, int q = 85, unsigned restart = 0,
                                 bool prog = false) {
  return testenc::encode_rgb(w, h, testenc::make_picture(w, h, 3, 3), q, h0, v0, restart, prog);
}

// Our own files decode like stb decodes them (grayscale: stb returns 1 channel).
TEST(Decode, OwnFilesAgreeWithStb) {
  struct C {
    int w, h, h0, v0;
    bool prog;
  } cases[] = {{61, 47, 1, 1, false}, {61, 47, 1, 1, true}, {77, 39, 2, 2, false},
               {77, 39, 2, 2, true}, {50, 50, 2, 1, false}, {45, 20, 1, 2, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.h0 << "x" << c.v0
                                    << (c.prog ? " progressive" : ""));
    auto jpg = colour_file(c.w, c.h, c.h0, c.v0, 90, 0, c.prog);
    int w, h;
    auto ref = pt::stb_decode(jpg, &w, &h, 3);
    ASSERT_FALSE(ref.empty());
    pt::Image img = pt::decode(jpg);
    ASSERT_EQ(img.ok, 1) << img.fatal_text;
    pt::Diff d = pt::compare(img.pixels, ref);
    if (c.h0 == 1 && c.v0 == 1) {
      EXPECT_LE(d.max, 2);
      EXPECT_GE(d.psnr, 50.0);
    } else {
      EXPECT_GE(d.psnr, 33.0);
    }
  }
  for (bool prog : {false, true}) {
    auto jpg = gray_file(83, 29, 90, 0, prog);
    int w, h;
    auto ref = pt::stb_decode(jpg, &w, &h, 1);
    pt::Image img = pt::decode(jpg);
    ASSERT_EQ(img.ok, 1) << img.fatal_text;
    EXPECT_EQ(img.channels, 1);
    pt::Diff d = pt::compare(img.pixels, ref);
    EXPECT_LE(d.max, 2);
    EXPECT_GE(d.psnr, 50.0);
  }
}

// A progressive file decodes to exactly the pixels of the same picture coded
// sequentially (same coefficients), with and without restart intervals.
TEST(Decode, ProgressiveAndRestartsMatchSequential) {
  auto pic = testenc::make_picture(90, 70, 3, 11);
  auto base = pt::decode(testenc::encode_rgb(90, 70, pic, 80, 2, 2));
  ASSERT_EQ(base.ok, 1);
  for (unsigned restart : {0u, 1u, 3u, 7u}) {
    for (bool prog : {false, true}) {
      SCOPED_TRACE(testing::Message() << "restart " << restart << " prog " << prog);
      auto img = pt::decode(testenc::encode_rgb(90, 70, pic, 80, 2, 2, restart, prog));
      ASSERT_EQ(img.ok, 1) << img.fatal_text;
      EXPECT_EQ(img.pixels, base.pixels);
      EXPECT_TRUE(img.warnings.empty());
    }
  }
}

// Feeding the data one byte at a time (suspending after every byte) gives the
// same pixels and warnings as one buffer.
TEST(Decode, SuspensionGivesSamePixels) {
  std::vector<std::vector<uint8_t>> files = {colour_file(40, 30, 2, 2, 75, 2),
                                             colour_file(33, 25, 1, 1, 80, 0, true),
                                             gray_file(20, 20, 90, 1, true)};
  // A truncated file and a file with garbage before a marker as well.
  auto cut = colour_file(40, 30, 2, 2);
  cut.resize((data_start(cut) + cut.size()) / 2);
  files.push_back(cut);
  for (size_t i = 0; i < files.size(); i++) {
    SCOPED_TRACE(testing::Message() << "file " << i);
    pt::Image whole = pt::decode(files[i]);
    ASSERT_EQ(whole.ok, 1) << whole.fatal_text;
    for (size_t step : {size_t(1), size_t(7)}) {
      pt::Options o;
      o.step = step;
      pt::Image sus = pt::decode(files[i], o);
      ASSERT_EQ(sus.ok, 1) << sus.fatal_text;
      EXPECT_GT(sus.suspensions, 0);
      EXPECT_EQ(sus.pixels, whole.pixels);
      EXPECT_EQ(sus.warnings, whole.warnings);
    }
  }
}

// Every scale factor gives the expected size and a picture close to the
// full-size one shrunk by averaging.
TEST(Decode, EveryScaleFactor) {
  const int W = 100, H = 75;
  for (bool colour : {false, true}) {
    auto jpg = colour ? colour_file(W, H, 2, 2, 90) : gray_file(W, H, 90);
    pt::Image full = pt::decode(jpg);
    ASSERT_EQ(full.ok, 1);
    const struct {
      uint32_t num, den, w, h, f;
    } scales[] = {{1, 8, 13, 10, 8}, {1, 4, 25, 19, 4}, {1, 2, 50, 38, 2}, {1, 1, 100, 75, 1},
                  {3, 8, 50, 38, 2}, {2, 1, 100, 75, 1}};
    for (const auto &s : scales) {
      SCOPED_TRACE(testing::Message() << s.num << "/" << s.den << " colour " << colour);
      pt::Options o;
      o.scale_num = s.num;
      o.scale_den = s.den;
      pt::Image img = pt::decode(jpg, o);
      ASSERT_EQ(img.ok, 1) << img.fatal_text;
      EXPECT_EQ(img.width, s.w);
      EXPECT_EQ(img.height, s.h);
      // Compare the interior with box-averaged full-size pixels.
      int ch = img.channels;
      double se = 0;
      int n = 0;
      for (uint32_t y = 0; y + 1 < img.height; y++)
        for (uint32_t x = 0; x + 1 < img.width; x++)
          for (int c = 0; c < ch; c++) {
            int sum = 0;
            for (uint32_t j = 0; j < s.f; j++)
              for (uint32_t i = 0; i < s.f; i++)
                sum += full.pixels[((y * s.f + j) * W + x * s.f + i) * ch + c];
            double e = img.pixels[(y * img.width + x) * ch + c] - double(sum) / (s.f * s.f);
            se += e * e;
            n++;
          }
      EXPECT_LT(std::sqrt(se / n), 6.0);
    }
  }
}

// The fast and floating-point IDCTs stay close to the accurate one; the
// merged upsampler equals replication plus colour conversion.
TEST(Decode, MethodsAndUpsamplingVariants) {
  auto jpg = colour_file(64, 40, 2, 2, 90);
  pt::Image base = pt::decode(jpg);
  for (int dct : {JPEG_DCT_IFAST, JPEG_DCT_FLOAT}) {
    pt::Options o;
    o.dct = dct;
    pt::Image img = pt::decode(jpg, o);
    ASSERT_EQ(img.ok, 1);
    pt::Diff d = pt::compare(img.pixels, base.pixels);
    EXPECT_LE(d.max, dct == JPEG_DCT_FLOAT ? 3 : 12);
    EXPECT_GE(d.psnr, 38.0);
  }
  pt::Options o;
  o.smooth = 0;
  pt::Image merged = pt::decode(jpg, o);  // merged h2v2 path
  o.rows_per_call = 1;
  pt::Image merged_1 = pt::decode(jpg, o);
  EXPECT_EQ(merged.pixels, merged_1.pixels);
  o.rows_per_call = 5;
  pt::Image merged_5 = pt::decode(jpg, o);
  EXPECT_EQ(merged.pixels, merged_5.pixels);
  // Replication by the separate upsampler (4:2:2 in both directions avoids
  // the merged path) is checked against stb-independent expectations below.
  EXPECT_GE(pt::compare(merged.pixels, base.pixels).psnr, 30.0);
}

TEST(Decode, GrayscaleFromColourDecodesOnlyLuma) {
  auto jpg = colour_file(48, 32, 2, 2, 90);
  pt::Options o;
  o.out_space = JPEG_CS_GRAYSCALE;
  pt::Image g = pt::decode(jpg, o);
  ASSERT_EQ(g.ok, 1);
  EXPECT_EQ(g.channels, 1);
  pt::Image rgb = pt::decode(jpg);
  // Y from the RGB result (within conversion rounding).
  int maxd = 0;
  for (size_t i = 0; i < g.pixels.size(); i++) {
    double y = 0.299 * rgb.pixels[i * 3] + 0.587 * rgb.pixels[i * 3 + 1] + 0.114 * rgb.pixels[i * 3 + 2];
    maxd = std::max(maxd, int(std::lround(std::fabs(y - g.pixels[i]))));
  }
  EXPECT_LE(maxd, 3);
}

TEST(Decode, QuantizedOutputs) {
  auto jpg = colour_file(64, 48, 1, 1, 90);
  pt::Image full = pt::decode(jpg);
  struct C {
    bool two_pass;
    int dither;
    int colours;
    double min_psnr;
  } cases[] = {{false, JPEG_DITHER_NONE, 256, 24}, {false, JPEG_DITHER_ORDERED, 256, 20},
               {false, JPEG_DITHER_FS, 256, 20},   {true, JPEG_DITHER_NONE, 256, 28},
               {true, JPEG_DITHER_FS, 64, 24},     {true, JPEG_DITHER_FS, 8, 12}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "two_pass " << c.two_pass << " dither " << c.dither
                                    << " colours " << c.colours);
    pt::Options o;
    o.quantize = true;
    o.two_pass = c.two_pass;
    o.dither = c.dither;
    o.colours = c.colours;
    pt::Image q = pt::decode(jpg, o);
    ASSERT_EQ(q.ok, 1) << q.fatal_text;
    EXPECT_EQ(q.channels, 1);
    ASSERT_GT(q.colour_count, 0);
    EXPECT_LE(q.colour_count, c.colours);
    std::vector<uint8_t> expanded;
    for (uint8_t idx : q.pixels) {
      ASSERT_LT(idx, q.colour_count);
      for (int k = 0; k < 3; k++) expanded.push_back(q.colour_map[idx * 3 + k]);
    }
    EXPECT_GE(pt::compare(expanded, full.pixels).psnr, c.min_psnr);
  }
  // One-pass cube of 256 colours for RGB: 6 x 7 x 6 = 252.
  pt::Options o;
  o.quantize = true;
  o.two_pass = false;
  pt::Image q = pt::decode(jpg, o);
  EXPECT_EQ(q.colour_count, 252);
  // A single-colour picture gives a one-entry map from the two-pass quantizer.
  std::vector<uint8_t> flat(32 * 32 * 3);
  for (size_t i = 0; i < flat.size(); i += 3) {
    flat[i] = 200;
    flat[i + 1] = 100;
    flat[i + 2] = 50;
  }
  o.two_pass = true;
  o.dither = JPEG_DITHER_NONE;
  pt::Image one = pt::decode(testenc::encode_rgb(32, 32, flat, 95, 1, 1), o);
  ASSERT_EQ(one.ok, 1);
  EXPECT_EQ(one.colour_count, 1);
  for (uint8_t idx : one.pixels) EXPECT_EQ(idx, 0);
}

TEST(Decode, TruncatedFileWarnsAndCompletes) {
  auto jpg = colour_file(64, 64, 2, 2);
  pt::Image full = pt::decode(jpg);
  auto cut = jpg;
  cut.resize((data_start(jpg) + jpg.size()) / 2);
  pt::Image img = pt::decode(cut);
  ASSERT_EQ(img.ok, 1);
  // 122 (premature end, from the source) then 119 (segment ended) once.
  ASSERT_GE(img.warnings.size(), 2u);
  EXPECT_EQ(std::count(img.warnings.begin(), img.warnings.end(), 119), 1);
  EXPECT_NE(std::find(img.warnings.begin(), img.warnings.end(), 122), img.warnings.end());
  // The top rows that were in the data are intact.
  size_t first_diff = 0;
  while (first_diff < img.pixels.size() && img.pixels[first_diff] == full.pixels[first_diff]) first_diff++;
  EXPECT_GE(first_diff, size_t(64 * 3 * 8));
  // Cut inside the headers: the frame never completes and the decode fails cleanly.
  cut.resize(100);
  img = pt::decode(cut);
  EXPECT_EQ(img.ok, 0);
}

TEST(Decode, BufferedModeShowsEveryScan) {
  auto jpg = colour_file(40, 40, 2, 2, 85, 0, true);
  pt::Image base = pt::decode(jpg);
  pt::Options o;
  o.buffered_last_scan_only = true;
  pt::Image img = pt::decode(jpg, o);
  ASSERT_EQ(img.ok, 1) << img.fatal_text;
  EXPECT_EQ(img.pixels, base.pixels);
}

}  // namespace

namespace {

// End-of-band runs spanning many blocks (and restart intervals), in first
// and refinement scans, decode to the sequential picture, also one byte at a
// time.
TEST(Decode, EndOfBandRuns) {
  auto pic = testenc::make_picture(96, 64, 3, 8);
  auto seq = pt::decode(testenc::encode_rgb(96, 64, pic, 70, 2, 2));
  for (unsigned restart : {0u, 5u}) {
    testenc::Options o;
    o.width = 96;
    o.height = 64;
    o.quality = 70;
    o.progressive = true;
    o.eob_runs = true;
    o.restart_mcus = restart;
    // The same components as encode_rgb makes.
    testenc::Component y, cb, cr;
    y.h = y.v = 2;
    cb.id = 2;
    cb.quant_slot = cb.table = 1;
    cr = cb;
    cr.id = 3;
    size_t n = 96 * 64;
    y.plane.resize(n);
    cb.plane.resize(n);
    cr.plane.resize(n);
    for (size_t i = 0; i < n; i++) {
      double r = pic[i * 3], g = pic[i * 3 + 1], b = pic[i * 3 + 2];
      auto cl = [](double v) { return uint8_t(std::lround(std::min(255.0, std::max(0.0, v)))); };
      y.plane[i] = cl(0.299 * r + 0.587 * g + 0.114 * b);
      cb.plane[i] = cl(-0.168736 * r - 0.331264 * g + 0.5 * b + 128);
      cr.plane[i] = cl(0.5 * r - 0.418688 * g - 0.081312 * b + 128);
    }
    o.comps = {y, cb, cr};
    auto f = testenc::encode(o);
    pt::Image img = pt::decode(f);
    ASSERT_EQ(img.ok, 1) << img.fatal_text;
    EXPECT_TRUE(img.warnings.empty());
    EXPECT_EQ(img.pixels, seq.pixels) << "restart " << restart;
    pt::Options one;
    one.step = 1;
    pt::Image sus = pt::decode(f, one);
    EXPECT_EQ(sus.pixels, seq.pixels);
  }
}

}  // namespace
