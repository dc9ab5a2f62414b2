// The PixarLog codec: round trips through every data format against the code
// tables as their definition gives them (built here in double precision),
// the rows as stored (inflated here with zlib), damaged streams, tiles,
// strips without RowsPerStrip, the predictor on top and big-endian files.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <random>

#include "tagrim/tests/builder.h"
#include "tagrim/tests/memfile.h"

using namespace tagrim_test;

namespace {

// ---- The tables of the definition ----------------------------------------------------

struct Ref {
  // Width of a code in the linear part: 0.004 * e^-4, about 7.33e-5. 250 such steps make e^-4,
  // exactly where the exponential part starts at code 250, so the two parts meet without a jump.
  double linstep;
  // One entry more than there are codes, so that lin[j + 1] can be read for j = 2047.
  float lin[2049];
  uint16_t l16[2049];
  uint8_t l8[2049];
  // Codes for inputs from 0 to 2 in steps of linstep: 27300 steps reach about 2.00007.
  uint16_t small[27300];
  Ref() {
    linstep = std::exp(-5.0) * 0.004 * std::exp(1.0);
    // Code 1250 is exp(0) = 1.0 and code 2047 is exp(797 / 250), about 24.24. Neighbouring codes
    // above 250 differ by a factor of exp(1 / 250), about 0.4 percent.
    for (int i = 0; i < 2048; ++i) lin[i] = (float)(i < 250 ? i * linstep : std::exp((i - 1250) / 250.0));
    lin[2048] = lin[2047];
    for (int i = 0; i <= 2048; ++i) {
      // Rounds to nearest and clamps, so codes from 1250 up all give 65535 here and 255 in the
      // 8-bit table.
      l16[i] = (uint16_t)std::min(65535.0, std::floor(lin[i] * 65535.0 + 0.5));
      l8[i] = (uint8_t)std::min(255.0, std::floor(lin[i] * 255.0 + 0.5));
    }
    int j = 0;
    for (int i = 0; i < 27300; ++i) {
      // Comparing squares avoids the root of the geometric mean. One increment per entry is enough
      // because neighbouring codes lie at least about linstep apart: entry 1 tests 1 > 0 * 1 and
      // moves to code 1, entry 2 tests 4 > 1 * 2 and moves to code 2.
      if ((i * linstep) * (i * linstep) > (double)lin[j] * lin[j + 1]) ++j;
      small[i] = (uint16_t)j;
    }
  }
  // The smallest code whose upper bound (the geometric mean with the next
  // code's value) is not below x.
  static int smallest(const Ref &r, double x) {
    // Plain linear search from code 0. For 128 / 255 = 0.50196 it passes code 1077, whose upper
    // bound is about 0.50158, and stops at 1078, whose bound is about 0.50359. The search ends at
    // 2047 whatever x is.
    int j = 0;
    while (j < 2047 && x * x > (double)r.lin[j] * r.lin[j + 1]) ++j;
    return j;
  }
  int code8(int v) const { return smallest(*this, v / 255.0); }
  // The low two bits are dropped, so four neighbouring values share a code: 0 to 3 give code 0,
  // and 65535 becomes 16383 / 16383 = 1.0, code 1250.
  int code16(int v) const { return smallest(*this, (v >> 2) / 16383.0); }
  int codef(float v) const {
    // Written as a negation so that NaN, which fails every comparison, gets code 0 along with the
    // negatives.
    if (!(v >= 0)) return 0;
    // 13650 is about 1 / linstep, which turns the value into a table index: 1.0 gives entry 13650
    // and code 1250. The min holds the index to the last entry just below 2.
    if (v < 2) return small[std::min(27299, (int)(v * 13650.0f))];
    if (v > 24.2f) return 2047;
    // Equals 250 * ln(v) + 1250, rounded: 2.0 gives 1423.29 and so code 1423, and 24.2 gives
    // 2046.59 and so 2047, which joins up with the cutoff above.
    return (int)(250 * std::log(v * std::exp(5.0)) + 0.5);
  }
};
const Ref &ref() {
  // Built on first use and shared by all tests, since filling the tables takes thousands of
  // exponentials.
  static const Ref r;
  return r;
}

// ---- Files ---------------------------------------------------------------------------

struct Shape {
  uint32_t w = 23, h = 9, spp = 3;
  // With 9 rows the default strips hold 4, 4 and 1 rows, so a short last strip is part of the
  // ordinary case.
  uint32_t rps = 4;
  // A nonzero tw selects tiles, and rps is then ignored; th must be set along with it.
  uint32_t tw = 0, th = 0;
  int planar = PLANARCONFIG_CONTIG;
  bool big = false;
  int predictor = 0;
};

// The numbers are the PIXARLOGDATAFMT values: 0 and 1 are byte forms, 2 to 4 take 16 bits and 5 is
// float.
int sample_bytes(int fmt) { return fmt == 5 ? 4 : fmt >= 2 ? 2 : 1; }

// Samples of one strip or tile row in the application's buffer.
bool write_pl(MemFile &f, const Shape &s, int fmt, const std::vector<uint8_t> &img) {
  TIFF *t = f.open(s.big ? "wb" : "w");
  if (!t) return false;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.h);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.spp);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, s.planar);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_PIXARLOG);
  // The data format and the predictor are tags the codec brings with it, so they can be set only
  // once the compression is chosen.
  bool ok = TIFFSetField(t, TIFFTAG_PIXARLOGDATAFMT, fmt) == 1;
  if (s.predictor) TIFFSetField(t, TIFFTAG_PREDICTOR, s.predictor);
  const size_t sb = sample_bytes(fmt);
  const size_t pix = s.planar == PLANARCONFIG_CONTIG ? s.spp * sb : sb;  // bytes a pixel in a plane
  // The buffer holds whole planes one after the other. Plane p starts at p * row * h, and
  // contiguous data is the case of a single plane.
  const size_t planes = s.planar == PLANARCONFIG_CONTIG ? 1 : s.spp, row = pix * s.w;
  if (s.tw) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, s.tw);
    TIFFSetField(t, TIFFTAG_TILELENGTH, s.th);
    std::vector<uint8_t> tile((size_t)s.tw * s.th * pix);
    for (size_t p = 0; p < planes; ++p)
      for (uint32_t y = 0; y < s.h && ok; y += s.th)
        for (uint32_t x = 0; x < s.w && ok; x += s.tw) {
          // Clears what the previous tile left, so the part of an edge tile outside the image is
          // zero.
          std::fill(tile.begin(), tile.end(), 0);
          for (uint32_t r = 0; r < s.th && y + r < s.h; ++r)
            std::memcpy(tile.data() + (size_t)r * s.tw * pix, img.data() + p * row * s.h + (y + r) * row + x * pix,
                        std::min(s.tw, s.w - x) * pix);
          ok = TIFFWriteTile(t, tile.data(), x, y, 0, (tsample_t)p) > 0;
        }
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, s.rps);
    for (size_t p = 0; p < planes; ++p)
      for (uint32_t y = 0; y < s.h && ok; y += s.rps) {
        uint32_t rows = std::min(s.rps, s.h - y);
        // The cast drops const because the library takes a writable pointer. With a predictor the
        // samples may be differenced in place, so a caller that needs img afterwards has to pass a
        // copy; the tile branch works on its own buffer.
        ok = TIFFWriteEncodedStrip(t, TIFFComputeStrip(t, y, (tsample_t)p),
                                   (tdata_t)(img.data() + p * row * s.h + y * row), (tsize_t)(rows * row)) > 0;
      }
  }
  ok = TIFFWriteDirectory(t) && ok;
  TIFFClose(t);
  return ok;
}

// Reads the image (planes one after the other) in data format `fmt`;
// `out_pix` bytes a pixel of a plane.
std::vector<uint8_t> read_pl(MemFile &f, const Shape &s, int fmt, size_t out_pix) {
  // The caller gives out_pix instead of having it derived from the sample count, because the ABGR
  // form can take four bytes a pixel. The strip and tile layout must be that of the file, while
  // the predictor and byte order in the Shape are not looked at.
  TIFF *t = f.open("r");
  if (!t) return {};
  TIFFSetField(t, TIFFTAG_PIXARLOGDATAFMT, fmt);
  const size_t planes = s.planar == PLANARCONFIG_CONTIG ? 1 : s.spp, row = out_pix * s.w;
  std::vector<uint8_t> out(row * s.h * planes);
  bool ok = true;
  if (s.tw) {
    std::vector<uint8_t> tile((size_t)s.tw * s.th * out_pix);
    for (size_t p = 0; p < planes; ++p)
      for (uint32_t y = 0; y < s.h && ok; y += s.th)
        for (uint32_t x = 0; x < s.w && ok; x += s.tw) {
          ok = TIFFReadEncodedTile(t, TIFFComputeTile(t, x, y, 0, (tsample_t)p), tile.data(), (tsize_t)tile.size()) > 0;
          // Copies only the part of the tile inside the image. For a 20-pixel row in 16-pixel
          // tiles, the second tile supplies 4 pixels a row.
          for (uint32_t r = 0; r < s.th && y + r < s.h; ++r)
            std::memcpy(out.data() + p * row * s.h + (y + r) * row + x * out_pix, tile.data() + (size_t)r * s.tw * out_pix,
                        std::min(s.tw, s.w - x) * out_pix);
        }
  } else {
    for (size_t p = 0; p < planes; ++p)
      for (uint32_t y = 0; y < s.h && ok; y += s.rps) {
        uint32_t rows = std::min(s.rps, s.h - y);
        // A strip must deliver exactly the bytes of its rows; a partial count fails the whole
        // read.
        ok = TIFFReadEncodedStrip(t, TIFFComputeStrip(t, y, (tsample_t)p), out.data() + p * row * s.h + y * row,
                                  (tsize_t)(rows * row)) == (tsize_t)(rows * row);
      }
  }
  TIFFClose(t);
  // An empty vector stands for any failure, so callers can tell it by the size.
  if (!ok) out.clear();
  return out;
}

// Reads sample i, counted in samples and not in bytes. The copy avoids an unaligned access into
// the byte vector.
template <class T>
T at(const std::vector<uint8_t> &b, size_t i) {
  T v;
  std::memcpy(&v, b.data() + i * sizeof(T), sizeof(T));
  return v;
}

// Samples in `fmt` (0, 4 or 5) with their codes by the definition.
std::vector<uint8_t> samples(int fmt, size_t n, uint32_t seed, std::vector<int> &codes) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> b(n * sample_bytes(fmt));
  // These values touch both sides of the branches in codef: 1.999 uses the table and 2.0 the
  // logarithm, 24.2 is still computed and 24.3 is cut off, and -1 and NaN go to code 0.
  const float edges[] = {1.0f, 0.0f, -1.0f, 1.999f, 2.0f, 24.2f, 24.3f, 100.0f, 0.0001f, std::nanf("")};
  codes.resize(n);
  for (size_t i = 0; i < n; ++i) {
    if (fmt == 0) {
      // Runs through all 256 byte values first when n allows it, then continues at random.
      b[i] = (uint8_t)(i < 256 ? i : rng());
      codes[i] = ref().code8(b[i]);
    } else if (fmt == 4) {
      uint16_t v = (uint16_t)(i == 0 ? 65535 : rng());
      std::memcpy(&b[2 * i], &v, 2);
      codes[i] = ref().code16(v);
    } else {
      // A fraction below 1 scaled by 2^-4 to 2^3, so the random values stay below 8 and exercise
      // the table as well as the logarithm. Larger values come from the edge list.
      float v = i < std::size(edges) ? edges[i] : std::ldexp((float)(rng() % 100000) / 100000.0f, (int)(rng() % 8) - 4);
      std::memcpy(&b[4 * i], &v, 4);
      codes[i] = ref().codef(v);
    }
  }
  return b;
}

}  // namespace

TEST(PixarLog, EdgeValuesOfTheTables) {
  // 255 (8-bit), 65535 (16-bit) and 1.0 encode to 1250, 128 to 1078, 0 to 0,
  // anything above 24.2 to 2047.
  struct Case {
    int fmt;
    std::vector<double> in;
    std::vector<int> codes;
  };
  const Case cases[] = {
      {0, {255, 128, 0}, {1250, 1078, 0}},
      {4, {65535, 0, 65535}, {1250, 0, 1250}},
      {5, {1.0, 0.0, 30.0}, {1250, 0, 2047}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fmt);
    Shape s;
    s.w = 3, s.h = 1, s.spp = 1, s.rps = 1;
    std::vector<uint8_t> img(3 * sample_bytes(c.fmt));
    for (size_t i = 0; i < 3; ++i) {
      if (c.fmt == 0) img[i] = (uint8_t)c.in[i];
      if (c.fmt == 4) {
        uint16_t v = (uint16_t)c.in[i];
        std::memcpy(&img[2 * i], &v, 2);
      }
      if (c.fmt == 5) {
        float v = (float)c.in[i];
        std::memcpy(&img[4 * i], &v, 4);
      }
    }
    MemFile f;
    ASSERT_TRUE(write_pl(f, s, c.fmt, img));
    // Format 2 returns the codes themselves as 16-bit numbers, which shows the encoder's choice
    // before any table turns it back into a sample.
    auto codes = read_pl(f, s, 2, 2);
    ASSERT_EQ(codes.size(), 6u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(at<uint16_t>(codes, i), c.codes[i]) << i;
    if (c.fmt == 5) {
      // Code 2047 is 65535 and 255; code 1250 is 255 and 2048 in 12 bits.
      auto v16 = read_pl(f, s, 4, 2), v8 = read_pl(f, s, 0, 1), v12 = read_pl(f, s, 3, 2);
      EXPECT_EQ(at<uint16_t>(v16, 2), 65535);
      EXPECT_EQ(v8[2], 255);
      EXPECT_EQ(v8[0], 255);
      // Code 1250 is 1.0 and scales to 2048. Code 2047 would scale to about 49600 and is held at
      // 3071.
      EXPECT_EQ(at<int16_t>(v12, 0), 2048);
      EXPECT_EQ(at<int16_t>(v12, 2), 3071);
    }
  }
}

TEST(PixarLog, RoundTripsThroughEveryDataFormat) {
  struct Case {
    const char *what;
    uint32_t spp;
    int planar;
    uint32_t tw;  // tiles of tw x tw when set
    bool big;
  };
  const Case cases[] = {
      {"RGB", 3, PLANARCONFIG_CONTIG, 0, false},   {"RGBA", 4, PLANARCONFIG_CONTIG, 0, false},
      {"grey", 1, PLANARCONFIG_CONTIG, 0, false},  {"grey and alpha", 2, PLANARCONFIG_CONTIG, 0, false},
      {"RGB planes", 3, PLANARCONFIG_SEPARATE, 0, false}, {"RGB tiles", 3, PLANARCONFIG_CONTIG, 16, false},
      {"RGBA big-endian", 4, PLANARCONFIG_CONTIG, 0, true}, {"grey tiles big-endian", 1, PLANARCONFIG_CONTIG, 16, true},
  };
  for (const Case &c : cases) {
    // Only these three forms can be written, while all six are read back below.
    for (int wfmt : {0, 4, 5}) {
      SCOPED_TRACE(std::string(c.what) + " written in format " + std::to_string(wfmt));
      Shape s;
      s.spp = c.spp, s.planar = c.planar, s.big = c.big;
      // The commas make one statement, so the size changes only for tiled cases. 20x19 in 16x16
      // tiles gives four tiles, three of them partly outside the image.
      if (c.tw) s.tw = s.th = c.tw, s.w = 20, s.h = 19;
      const size_t n = (size_t)s.w * s.h * s.spp;
      std::vector<int> codes;
      auto img = samples(wfmt, n, 17 + wfmt, codes);
      MemFile f;
      ASSERT_TRUE(write_pl(f, s, wfmt, img));
      const bool contig = c.planar == PLANARCONFIG_CONTIG;
      const size_t per = contig ? s.spp : 1;
      for (int fmt = 0; fmt <= 5; ++fmt) {
        SCOPED_TRACE("read in format " + std::to_string(fmt));
        // Format 1 reorders samples only for contiguous pixels of three or four samples; otherwise
        // it reads like format 0, which is why the two share a case below.
        const bool abgr = fmt == 1 && contig && (s.spp == 3 || s.spp == 4);
        // With three samples this form needs four output bytes for three stored ones, so the strip
        // byte count no longer covers the image. A separate test handles it.
        if (abgr && s.spp == 3) continue;  // below
        const size_t out_pix = abgr ? 4 : per * sample_bytes(fmt);
        auto out = read_pl(f, s, fmt, out_pix);
        ASSERT_EQ(out.size(), out_pix * s.w * s.h * (contig ? 1 : s.spp));
        for (size_t i = 0; i < n; ++i) {
          const int code = codes[i];
          if (abgr) {
            size_t px = i / s.spp, k = i % s.spp;
            // The samples come out in reverse: sample 0 lands in byte 3 of the pixel and sample 3,
            // the alpha, in byte 0.
            ASSERT_EQ(out[px * 4 + 3 - k], ref().l8[code]) << "sample " << i;
            if (s.spp == 3) {
              ASSERT_EQ(out[px * 4], 0) << "pixel " << px;
            }
            continue;
          }
          switch (fmt) {
            case 0:
            case 1: ASSERT_EQ(out[i], ref().l8[code]) << "sample " << i; break;
            case 2: ASSERT_EQ(at<uint16_t>(out, i), code) << "sample " << i; break;
            // Scales by 2048, truncates and clips at 3071, that is just under 1.5.
            case 3: ASSERT_EQ(at<int16_t>(out, i), std::min(3071, (int)(ref().lin[code] * 2048.0f))) << i; break;
            case 4: ASSERT_EQ(at<uint16_t>(out, i), ref().l16[code]) << "sample " << i; break;
            // Exact equality is intended: the decoder has to give the same float as the table
            // built here, not merely a close one.
            default: ASSERT_EQ(at<float>(out, i), ref().lin[code]) << "sample " << i; break;
          }
        }
      }
    }
  }
}

TEST(PixarLog, RowsAsStored) {
  // An RGB row of equal pixels stores the first pixel's codes, then zeros;
  // with other sample counts the first two pixels hold codes. The codes are
  // in the file's byte order.
  struct Case {
    uint32_t spp;
    bool big;
    std::vector<uint16_t> want;  // codes of a row of 4 pixels of value 255
  };
  const Case cases[] = {
      {3, false, {1250, 1250, 1250, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {1, false, {1250, 1250, 0, 0}},
      {3, true, {1250, 1250, 1250, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    Shape s;
    s.w = 4, s.h = 1, s.rps = 1, s.spp = c.spp, s.big = c.big;
    MemFile f;
    ASSERT_TRUE(write_pl(f, s, 0, std::vector<uint8_t>(4 * c.spp, 255)));
    TIFF *t = f.open("r");
    std::vector<uint8_t> raw(4096);
    // Fetches the compressed bytes without passing them through the codec, so the check does not
    // depend on its decoder.
    tsize_t n = TIFFReadRawStrip(t, 0, raw.data(), (tsize_t)raw.size());
    TIFFClose(t);
    ASSERT_GT(n, 0);
    // The 16 spare bytes let a row that is too long inflate fully and fail the length check below,
    // instead of stopping on a full buffer.
    std::vector<uint8_t> codes(c.want.size() * 2 + 16);
    uLongf len = (uLongf)codes.size();
    ASSERT_EQ(uncompress(codes.data(), &len, raw.data(), (uLong)n), Z_OK);
    ASSERT_EQ(len, c.want.size() * 2);
    for (size_t i = 0; i < c.want.size(); ++i) {
      // Puts the code together from the file's byte order, so the result does not depend on the
      // host.
      uint16_t v = c.big ? (uint16_t)(codes[2 * i] << 8 | codes[2 * i + 1]) : (uint16_t)(codes[2 * i + 1] << 8 | codes[2 * i]);
      EXPECT_EQ(v, c.want[i]) << "code " << i;
    }
  }
}

namespace {

// A one-strip 16-bit grey PixarLog file whose strip is `raw`.
std::vector<uint8_t> pixarlog_file(uint32_t w, uint32_t l, const std::vector<uint8_t> &raw, bool rows_per_strip,
                                   uint16_t bits = 16) {
  Builder b;
  uint32_t d = b.add_data(raw);
  std::vector<Entry> e = {long_entry(256, w),       long_entry(257, l),   short_entry(258, bits),
                          short_entry(259, 32909),  short_entry(262, 1),  long_entry(273, d),
                          short_entry(277, 1),      long_entry(279, (uint32_t)raw.size())};
  if (rows_per_strip) e.push_back(long_entry(278, l));
  // TIFF wants directory entries in ascending tag order, and tag 278 was appended after 279.
  std::sort(e.begin(), e.end(), [](const Entry &a, const Entry &b) { return a.tag < b.tag; });
  b.set_first(b.add_dir(e));
  return b.out;
}

std::vector<uint8_t> deflate_codes(const std::vector<uint16_t> &codes) {
  // compressBound gives the worst-case size, so the output always fits; it is cut to the real
  // length afterwards. The codes go in with the host's byte order.
  std::vector<uint8_t> in(codes.size() * 2), out(compressBound((uLong)in.size()));
  std::memcpy(in.data(), codes.data(), in.size());
  uLongf len = (uLongf)out.size();
  compress(out.data(), &len, in.data(), (uLong)in.size());
  out.resize(len);
  return out;
}

}  // namespace

TEST(PixarLog, HandBuiltStrips) {
  struct Case {
    const char *what;
    std::vector<uint8_t> raw;
    bool rows_per_strip;
    uint16_t bits;
    const char *error;  // null: decodes to `values` (16-bit)
    std::vector<uint16_t> values;
  };
  // Codes 1250, +0, +(2047 - 1250), then a row starting at 0: two rows of 3.
  const std::vector<uint16_t> codes = {1250, 1250, 797, 0, 0, 1250};
  std::vector<uint8_t> damaged = deflate_codes(codes);
  // Byte 4 lies behind the two-byte zlib header, so the stream still looks valid at its start and
  // fails only while being inflated.
  damaged[4] ^= 0xff;
  // A row is 3 codes or 6 bytes. The short case holds 4 codes or 8 bytes, so scanline 0 is
  // complete and scanline 1 has 2 of its 6 bytes, hence the 4 in the message. In the whole case
  // the third code is 1250 + 797 = 2047, which reads as 65535.
  const Case cases[] = {
      {"whole", deflate_codes(codes), true, 16, nullptr, {65535, 65535, 65535, 0, 0, 65535}},
      {"no RowsPerStrip", deflate_codes(codes), false, 16, nullptr, {65535, 65535, 65535, 0, 0, 65535}},
      {"short", deflate_codes({1250, 1250, 797, 0}), true, 16,
       "mem.tif: Not enough data at scanline 1 (short 4 bytes)", {}},
      {"damaged", damaged, true, 16, "Decoding error at scanline 0", {}},
      {"not a zlib stream", {1, 2, 3, 4, 5, 6}, true, 16, "mem.tif: ", {}},
      {"7-bit samples", deflate_codes(codes), true, 7,
       "PixarLog compression can't handle bits depth/data format combination (depth: 7)", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Messages msgs;
    MemFile f;
    f.data = pixarlog_file(3, 2, c.raw, c.rows_per_strip, c.bits);
    TIFF *t = f.open("r");
    ASSERT_NE(t, nullptr);
    std::vector<uint8_t> out(12);
    // No data format is set, so the file's 16 bits a sample select the output form: 6 samples of 2
    // bytes make 12.
    tsize_t n = TIFFReadEncodedStrip(t, 0, out.data(), 12);
    TIFFClose(t);
    if (c.error) {
      EXPECT_EQ(n, -1);
      EXPECT_TRUE(Messages::any_error_contains(c.error)) << (msgs.errors().empty() ? "no error" : msgs.errors()[0]);
    } else {
      ASSERT_EQ(n, 12);
      for (size_t i = 0; i < 6; ++i) EXPECT_EQ(at<uint16_t>(out, i), c.values[i]) << i;
    }
  }
}

TEST(PixarLog, PredictorOnTop) {
  // 8-bit samples survive the codes exactly, so differencing them first
  // changes nothing; the lossy 16-bit and float forms read the same from
  // big- and little-endian files.
  for (int fmt : {0, 4, 5}) {
    SCOPED_TRACE("format " + std::to_string(fmt));
    Shape s;
    std::vector<int> codes;
    auto img = samples(fmt, (size_t)s.w * s.h * s.spp, 3, codes);
    const size_t pix = 3 * sample_bytes(fmt);
    MemFile plain, little, big;
    ASSERT_TRUE(write_pl(plain, s, fmt, img));
    // Set only after the plain file is written, so that file stays a reference without
    // differencing.
    s.predictor = PREDICTOR_HORIZONTAL;
    auto copy = img;  // differencing works in the caller's buffer
    ASSERT_TRUE(write_pl(little, s, fmt, copy));
    copy = img;
    s.big = true;
    ASSERT_TRUE(write_pl(big, s, fmt, copy));
    auto a = read_pl(little, s, fmt, pix), b = read_pl(big, s, fmt, pix);
    EXPECT_EQ(a.size(), img.size());
    EXPECT_EQ(a, b);
    // Only 8-bit samples come back exact, because differences modulo 256 pass through the codes
    // unchanged. In the other forms each difference is rounded to a code and the errors add up
    // along the row, so there the two byte orders are compared only with each other.
    if (fmt == 0) {
      EXPECT_EQ(a, read_pl(plain, s, fmt, pix));
      EXPECT_EQ(a, img);
    }
  }
}

TEST(PixarLog, FormatsAndTheDirectory) {
  // One collector covers both refusals at the end. Their texts differ, so the first message cannot
  // satisfy the second check.
  Messages msgs;
  MemFile f;
  TIFF *t = f.open("w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_PIXARLOG);
  int fmt = 0, quality = 0;
  EXPECT_EQ(TIFFGetField(t, TIFFTAG_PIXARLOGDATAFMT, &fmt), 1);
  // Before a caller chooses, both settings read as -1.
  EXPECT_EQ(fmt, -1);
  EXPECT_EQ(TIFFGetField(t, TIFFTAG_PIXARLOGQUALITY, &quality), 1);
  EXPECT_EQ(quality, -1);
  ASSERT_EQ(TIFFSetField(t, TIFFTAG_PIXARLOGQUALITY, 9), 1);
  // Format 5 describes 32-bit floats until the file is closed.
  ASSERT_EQ(TIFFSetField(t, TIFFTAG_PIXARLOGDATAFMT, 5), 1);
  uint16_t bits = 0, sf = 0;
  TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetField(t, TIFFTAG_SAMPLEFORMAT, &sf);
  EXPECT_EQ(bits, 32);
  EXPECT_EQ(sf, SAMPLEFORMAT_IEEEFP);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
  float row[4] = {0.5f, 1.0f, 2.0f, 4.0f};
  ASSERT_EQ(TIFFWriteEncodedStrip(t, 0, row, 16), 16);
  ASSERT_TRUE(TIFFWriteDirectory(t));
  TIFFClose(t);
  t = f.open("r");
  TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetField(t, TIFFTAG_SAMPLEFORMAT, &sf);
  // The directory on disk describes 8-bit unsigned samples although floats were written; the float
  // description belonged to the open handle.
  EXPECT_EQ(bits, 8);
  EXPECT_EQ(sf, SAMPLEFORMAT_UINT);
  uint8_t out[4];
  ASSERT_EQ(TIFFReadEncodedStrip(t, 0, out, 4), 4);
  // Sample 1 was 1.0, stored as code 1250 and read as 255 in the default 8-bit form.
  EXPECT_EQ(out[1], 255);
  TIFFClose(t);
  // Only the 8-bit, 16-bit and float forms can be written.
  MemFile g;
  t = g.open("w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_PIXARLOG);
  TIFFSetField(t, TIFFTAG_PIXARLOGDATAFMT, 2);
  uint8_t codes[8] = {};
  // Setting a read-only form goes unchecked here; the refusal is expected at the first write.
  EXPECT_EQ(TIFFWriteEncodedStrip(t, 0, codes, 8), -1);
  EXPECT_TRUE(Messages::any_error_contains("16 bit input not supported in PixarLog"));
  TIFFClose(t);
  MemFile h;
  t = h.open("w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
  // No data format is set this time, so the codec has to judge by the sample depth alone.
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 12);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_PIXARLOG);
  EXPECT_EQ(TIFFWriteEncodedStrip(t, 0, codes, 8), -1);
  EXPECT_TRUE(Messages::any_error_contains("PixarLog compression can't handle 12 bit linear encodings"));
  TIFFClose(t);
}

TEST(PixarLog, ABGRFormOfThreeSamplesStaysInTheCallersCount) {
  // Four bytes a pixel (alpha 0) for as many pixels as the count holds.
  Shape s;
  s.w = 8, s.h = 2, s.rps = 2;
  std::vector<int> codes;
  auto img = samples(0, 48, 23, codes);
  MemFile f;
  ASSERT_TRUE(write_pl(f, s, 0, img));
  TIFF *t = f.open("r");
  TIFFSetField(t, TIFFTAG_PIXARLOGDATAFMT, PIXARLOGDATAFMT_8BITABGR);
  std::vector<uint8_t> out(64, 0xAA);
  // 48 bytes are the strip's 16 pixels at three samples each, but at four bytes a pixel they hold
  // only 12. The buffer has room for all 16, so the 16 bytes left at 0xAA show that the decoder
  // stopped at the count.
  ASSERT_EQ(TIFFReadEncodedStrip(t, 0, out.data(), 48), 48);
  TIFFClose(t);
  for (size_t px = 0; px < 12; ++px) {
    EXPECT_EQ(out[4 * px], 0);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(out[4 * px + 3 - k], ref().l8[codes[3 * px + k]]) << px;
  }
  for (size_t i = 48; i < 64; ++i) EXPECT_EQ(out[i], 0xAA) << i;
}

TEST(PixarLog, RGBAReaderReadsTheEightBitForm) {
  for (uint32_t tw : {0u, 16u}) {
    SCOPED_TRACE(tw ? "tiles" : "strips");
    Shape s;
    if (tw) s.tw = s.th = tw, s.w = 20, s.h = 19;
    std::vector<int> codes;
    auto img = samples(5, (size_t)s.w * s.h * 3, 41, codes);
    MemFile f;
    ASSERT_TRUE(write_pl(f, s, 5, img));
    TIFF *t = f.open("r");
    std::vector<uint32_t> raster((size_t)s.w * s.h);
    // Top-left orientation puts the first image row first in the raster, so pixel p lines up with
    // samples 3p to 3p + 2. The final 1 makes the reader stop on an error.
    ASSERT_EQ(TIFFReadRGBAImageOriented(t, s.w, s.h, raster.data(), ORIENTATION_TOPLEFT, 1), 1);
    TIFFClose(t);
    for (size_t p = 0; p < raster.size(); ++p) {
      // Raster words hold red in the low byte, then green and blue, with alpha at 255 because the
      // image has no alpha sample.
      uint32_t want = ref().l8[codes[3 * p]] | ref().l8[codes[3 * p + 1]] << 8 | ref().l8[codes[3 * p + 2]] << 16 |
                      0xff000000u;
      ASSERT_EQ(raster[p], want) << "pixel " << p;
    }
  }
}
