// Buffers of the RGBA reader, the strip and tile readers and the codecs are
// bounded by what the image and the file can hold: small files whose
// headers ask for hundreds of megabytes are refused or read without such
// allocations. Under AddressSanitizer the largest allocation is measured.
#include <gtest/gtest.h>

#include <atomic>

#include "tagrim/tests/alloc_bounds_test.h"
#include "tagrim/tests/memfile.h"

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer run time (its header does not come with every compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                                         void (*)(const volatile void *));
#define TAGRIM_MEASURE_ALLOCATIONS 1
#endif

using namespace tagrim_test;

namespace {

#if TAGRIM_MEASURE_ALLOCATIONS
std::atomic<size_t> g_largest{0};
void on_malloc(const volatile void *, size_t n) {
  size_t cur = g_largest.load();
  while (n > cur && !g_largest.compare_exchange_weak(cur, n)) {
  }
}
void on_free(const volatile void *) {}
#endif

// The largest single allocation since the last reset (0 where it cannot be
// measured).
struct Largest {
  Largest() {
#if TAGRIM_MEASURE_ALLOCATIONS
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
    (void)installed;
    g_largest = 0;
#endif
  }
  size_t get() const {
#if TAGRIM_MEASURE_ALLOCATIONS
    return g_largest.load();
#else
    return 0;
#endif
  }
};

constexpr size_t kLimit = 16u << 20;

}  // namespace

TEST(AllocationBounds, HeadersAskingForHugeBuffers) {
  for (const BoundFile &b : bound_files()) {
    for (bool map : {false, true}) {
      SCOPED_TRACE(std::string(b.name) + (map ? ", mapped" : ""));
      Messages msgs;
      MemFile f;
      f.data = b.bytes;
      f.allow_map = map;
      TIFF *t = f.open(map ? "rM" : "rm");
      ASSERT_NE(t, nullptr);
      uint32_t w = 0, h = 0;
      TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
      TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
      Largest largest;
      char msg[1024] = "";
      if (b.rgba_error) {
        EXPECT_EQ(TIFFRGBAImageOK(t, msg), 0);
        EXPECT_STREQ(msg, b.rgba_error);
        std::vector<uint32_t> raster((size_t)w * h);
        EXPECT_EQ(TIFFReadRGBAImage(t, w, h, raster.data(), 0), 0);
        EXPECT_TRUE(Messages::any_error_contains(b.rgba_error));
      } else if ((uint64_t)w * h <= (1u << 20)) {
        std::vector<uint32_t> raster((size_t)w * h);
        EXPECT_EQ(TIFFRGBAImageOK(t, msg), 1) << msg;
        TIFFReadRGBAImage(t, w, h, raster.data(), 0);
      }
      // The strip and tile readers with a caller's buffer of 16 kB.
      std::vector<uint8_t> buf(16384);
      tsize_t n = TIFFIsTiled(t) ? TIFFReadEncodedTile(t, 0, buf.data(), (tsize_t)buf.size())
                                 : TIFFReadEncodedStrip(t, 0, buf.data(), (tsize_t)buf.size());
      TIFFClose(t);
      EXPECT_LT(largest.get(), kLimit);
      const std::string name = b.name;
      if (name == "rgba_tile_256") {
        EXPECT_EQ(n, 16384);
      } else if (name == "strip_2g_bit_reversed") {
        EXPECT_EQ(n, -1);
        EXPECT_TRUE(Messages::any_error_contains("Read error on strip 0"));
      } else if (name == "logluv_268M_wide") {
        EXPECT_EQ(n, -1);
        EXPECT_TRUE(Messages::any_error_contains("LogLuvDecode32: Not enough data at row 0 (short 268435444 pixels)"));
      } else if (name == "pixarlog_64M_wide") {
        EXPECT_EQ(n, -1);
        EXPECT_TRUE(Messages::any_error_contains("Not enough data at scanline 0 (short 32768 bytes)"));
      }
    }
  }
}

TEST(AllocationBounds, RGBAReaderKeepsUsualShapes) {
  // Grey with an alpha sample, RGB with two extra samples, CMYK, and tiles
  // of up to 1024 pixels on a small image stay readable.
  struct Case {
    const char *what;
    uint16_t photometric, spp;
    std::vector<uint16_t> extra;
    uint32_t tile;
    const char *refusal;
  };
  const Case cases[] = {
      {"grey and alpha", PHOTOMETRIC_MINISBLACK, 2, {2}, 0, nullptr},
      {"RGB and two extras", PHOTOMETRIC_RGB, 5, {2, 0}, 0, nullptr},
      {"CMYK", PHOTOMETRIC_SEPARATED, 4, {}, 0, nullptr},
      {"1024 tiles", PHOTOMETRIC_MINISBLACK, 1, {}, 1024, nullptr},
      {"2048 tiles", PHOTOMETRIC_MINISBLACK, 1, {}, 2048,
       "Sorry, can not handle tiles of 2048x2048 pixels in an image of 20x10 pixels"},
      {"grey and five extras", PHOTOMETRIC_MINISBLACK, 6, {0, 0, 0, 0, 0}, 0,
       "Sorry, can not handle image with PhotometricInterpretation=1 and Samples/pixel=6"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    MemFile f;
    TIFF *t = f.open("w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 20);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 10);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, c.spp);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (!c.extra.empty()) TIFFSetField(t, TIFFTAG_EXTRASAMPLES, (int)c.extra.size(), c.extra.data());
    if (c.tile) {
      TIFFSetField(t, TIFFTAG_TILEWIDTH, c.tile);
      TIFFSetField(t, TIFFTAG_TILELENGTH, c.tile);
      std::vector<uint8_t> tile((size_t)TIFFTileSize(t), 77);
      ASSERT_GT(TIFFWriteTile(t, tile.data(), 0, 0, 0, 0), 0);
    } else {
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 10);
      std::vector<uint8_t> strip((size_t)TIFFStripSize(t), 77);
      ASSERT_GT(TIFFWriteEncodedStrip(t, 0, strip.data(), (tsize_t)strip.size()), 0);
    }
    ASSERT_TRUE(TIFFWriteDirectory(t));
    TIFFClose(t);
    Messages msgs;
    t = f.open("r");
    std::vector<uint32_t> raster(200);
    EXPECT_EQ(TIFFReadRGBAImage(t, 20, 10, raster.data(), 1), c.refusal ? 0 : 1);
    if (c.refusal) {
      EXPECT_TRUE(Messages::any_error_contains(c.refusal));
    } else if (c.photometric == PHOTOMETRIC_MINISBLACK) {
      EXPECT_EQ(raster[0], 77u | 77u << 8 | 77u << 16 | 0xff000000u);
    }
    TIFFClose(t);
  }
}
