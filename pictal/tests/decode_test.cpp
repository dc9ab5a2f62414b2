// Whole decodes compared with an independent decoder, and the output options.
#include <gtest/gtest.h>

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
