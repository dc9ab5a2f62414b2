// The log-luminance codecs: round trips through every data format checked
// against the codes' definitions (computed here in double precision), files
// built byte by byte from the pixel layouts, the chromaticity cells, the
// bounds of the run-length decoder, tiles, strips without RowsPerStrip, the
// RGBA reader over both kinds and the row kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "tagrim/codecs/logluv.h"
#include "tagrim/tests/builder.h"
#include "tagrim/tests/memfile.h"

using namespace tagrim_test;

namespace {

// Compares what the codec writes and reads with values computed here apart from it. The ref_
// functions and Cells turn a code into luminance, chromaticity and display bytes, and expected32
// and expected24 combine them into the forms a reader may ask for. A test usually builds codes or
// pixels, stores them through write_log into a MemFile, reads them back through read_log in one or
// more data formats and compares; check_formats does this for all four. Tests that need exact
// stored bytes, error messages or a particular order of calls drive the TIFF functions directly.
// Random input comes from fixed seeds, so a failing pixel index can be reproduced.
const double kLn2 = std::log(2.0);

// ---- The definitions, in double precision -----------------------------------------

double ref_l16_to_y(uint32_t p) {
  // Bit 15 is the sign and the low 15 bits the magnitude, so 0x8000 is zero just as 0x0000 is.
  uint32_t m = p & 0x7fff;
  if (m == 0) return 0;
  // This is 2^((m + 0.5) / 256 - 64): 256 codes to each doubling, with the half placing the result
  // at the middle of the code's step. The greatest code, 0x7fff, comes to just under 2^64.
  double y = std::exp(kLn2 / 256 * (m + 0.5) - 64 * kLn2);
  return (p & 0x8000) ? -y : y;
}
// The 10-bit form has no sign and 64 codes to each doubling: 2^((p + 0.5) / 64 - 12). Code 768
// gives 2^(0.5 / 64), about 1.0054, and code 1023 a little under 16.
double ref_l10_to_y(uint32_t p) { return p == 0 ? 0 : std::exp(kLn2 / 64 * (p + 0.5) - 12 * kLn2); }

void ref_xyz(double Y, double u, double v, double out[3]) {
  // Zero and negative luminance both become black, which loses the chromaticity; the tests that
  // encode floats again allow for that.
  if (Y <= 0) {
    out[0] = out[1] = out[2] = 0;
    return;
  }
  double d = 1 / (6 * u - 16 * v + 12), x = 9 * u * d, y = 4 * v * d;
  out[0] = x / y * Y;
  out[1] = Y;
  out[2] = (1 - x - y) / y * Y;
}

// A square-root display curve, truncated: 0.25 gives 128. Values of 1 and more are caught first,
// since 256 would wrap to 0 in a byte.
uint8_t ref_display(double v) { return v <= 0 ? 0 : v >= 1 ? 255 : (uint8_t)(256 * std::sqrt(v)); }

// Each row of the matrix sums to 1, so X = Y = Z = 1 gives three equal channels at full scale. The
// input is float because truncation to a byte can turn on the last bits of the value.
void ref_rgb(const float xyz[3], uint8_t rgb[3]) {
  double X = xyz[0], Y = xyz[1], Z = xyz[2];
  rgb[0] = ref_display(2.690 * X - 1.276 * Y - 0.414 * Z);
  rgb[1] = ref_display(-1.022 * X + 1.978 * Y + 0.044 * Z);
  rgb[2] = ref_display(0.061 * X - 0.224 * Y + 1.163 * Z);
}

// The chromaticity cells as the format lists them: start_u:cells per row.
const char kCellRows[] =
    "0.247663:4 0.243779:6 0.241684:7 0.237874:9 0.235906:10 0.232153:12 0.228352:14 0.226259:15 "
    "0.222371:17 0.220410:18 0.214710:21 0.212714:22 0.210721:23 0.204976:26 0.202986:27 0.199245:29 "
    "0.195525:31 0.193560:32 0.189878:34 0.186216:36 0.186216:36 0.182592:38 0.179003:40 0.175466:42 "
    "0.172001:44 0.172001:44 0.168612:46 0.168612:46 0.163575:49 0.158642:52 0.158642:52 0.158642:52 "
    "0.153815:55 0.153815:55 0.149097:58 0.149097:58 0.142746:62 0.142746:62 0.142746:62 0.138270:65 "
    "0.138270:65 0.138270:65 0.132166:69 0.132166:69 0.126204:73 0.126204:73 0.126204:73 0.120381:77 "
    "0.120381:77 0.120381:77 0.120381:77 0.112962:82 0.112962:82 0.112962:82 0.107450:86 0.107450:86 "
    "0.107450:86 0.107450:86 0.100343:91 0.100343:91 0.100343:91 0.095126:95 0.095126:95 0.095126:95 "
    "0.095126:95 0.088276:100 0.088276:100 0.088276:100 0.088276:100 0.081523:105 0.081523:105 "
    "0.081523:105 0.081523:105 0.074861:110 0.074861:110 0.074861:110 0.074861:110 0.068290:115 "
    "0.068290:115 0.068290:115 0.068290:115 0.063573:119 0.063573:119 0.063573:119 0.063573:119 "
    "0.057219:124 0.057219:124 0.057219:124 0.057219:124 0.050985:129 0.050985:129 0.050985:129 "
    "0.050985:129 0.050985:129 0.044859:134 0.044859:134 0.044859:134 0.044859:134 0.040571:138 "
    "0.040571:138 0.040571:138 0.040571:138 0.036339:142 0.036339:142 0.036339:142 0.036339:142 "
    "0.032139:146 0.032139:146 0.032139:146 0.032139:146 0.027947:150 0.027947:150 0.027947:150 "
    "0.023739:154 0.023739:154 0.023739:154 0.023739:154 0.019504:158 0.019504:158 0.019504:158 "
    "0.016976:161 0.016976:161 0.016976:161 0.016976:161 0.012639:165 0.012639:165 0.012639:165 "
    "0.009991:168 0.009991:168 0.009991:168 0.009016:170 0.009016:170 0.009016:170 0.006217:173 "
    "0.006217:173 0.005097:175 0.005097:175 0.005097:175 0.003909:177 0.003909:177 0.002340:177 "
    "0.002389:170 0.001068:164 0.001653:157 0.000717:150 0.001614:143 0.000270:136 0.000484:129 "
    "0.001103:123 0.001242:115 0.001188:109 0.001011:103 0.000709:97 0.000301:89 0.002416:82 0.003251:76 "
    "0.003246:69 0.004141:62 0.005963:55 0.008839:47 0.010490:40 0.016994:31 0.023659:21 ";

// The parsed cell table. first[r] is the running sum of the earlier rows' counts, that is, the
// index of the row's first cell: row 0 holds 4 cells and row 1 holds 6, so first begins 0, 4, 10.
struct Cells {
  std::vector<double> start;
  std::vector<int> count, first;
  Cells() {
    std::istringstream in(kCellRows);
    std::string item;
    int total = 0;
    while (in >> item) {
      size_t colon = item.find(':');
      start.push_back(std::stod(item.substr(0, colon)));
      count.push_back(std::stoi(item.substr(colon + 1)));
      first.push_back(total);
      total += count.back();
    }
  }
  // Centre of cell c; false (and the neutral point) past the last cell.
  bool centre(int c, double *u, double *v) const {
    // Finds the row by its index range, then steps 0.0035 per cell in u and per row in v. Cell 5
    // is column 1 of row 1: u = 0.243779 + 1.5 * 0.0035 = 0.249029 and v = 0.01694 + 1.5 * 0.0035
    // = 0.02219. The row start passes through float to carry single-precision rounding into
    // results that are compared exactly.
    for (size_t r = 0; r < start.size(); ++r)
      if (c >= first[r] && c < first[r] + count[r]) {
        *u = (double)(float)start[r] + (c - first[r] + 0.5) * 0.0035;
        *v = 0.01694 + (r + 0.5) * 0.0035;
        return true;
      }
    *u = 0.210526316;
    *v = 0.473684211;
    // Callers here ignore the result and use u and v, which are set on both paths.
    return false;
  }
};
// The table is parsed once, on the first call, and shared by the tests after that.
const Cells &cells() {
  static const Cells c;
  return c;
}

// ---- Files -----------------------------------------------------------------------

struct Shape {
  uint16_t photometric = PHOTOMETRIC_LOGLUV;
  uint16_t comp = COMPRESSION_VESKALOG;
  uint32_t w = 16, h = 4;
  uint32_t rps = 2;         // strips of this many rows, unless tiled
  // A nonzero tw is what selects tiles, and th must then be set too because the tile loops step by
  // it.
  uint32_t tw = 0, th = 0;  // tiles when set
};

// The data format constant indexes the table directly, so it must be 0 to 3. A colour pixel is
// three floats, three 16-bit values, one 32-bit code or three bytes; the zero stands for raw LogL,
// which the codec refuses.
size_t pixel_bytes(const Shape &s, int fmt) {
  static const size_t luv[] = {12, 6, 4, 3}, l[] = {4, 2, 0, 1};
  return s.photometric == PHOTOMETRIC_LOGL ? l[fmt] : luv[fmt];
}

// Writes an image held in data format `fmt`, row after row.
bool write_log(MemFile &f, const Shape &s, int fmt, const std::vector<uint8_t> &px, int encode = -1) {
  TIFF *t = f.open("w");
  if (!t) return false;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.h);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.photometric);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.photometric == PHOTOMETRIC_LOGL ? 1 : 3);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, s.comp);
  // The codec's own tags follow the compression tag, which selects the codec they belong to. The
  // result is kept so that a refused format fails the whole write.
  bool ok = TIFFSetField(t, TIFFTAG_VESKALOGDATAFMT, fmt) == 1;
  // A negative value leaves the codec's default in place. Tests that expect exact codes from
  // floats or triples pass 0, which turns dithering off.
  if (encode >= 0) TIFFSetField(t, TIFFTAG_VESKALOGENCODE, encode);
  const size_t pb = pixel_bytes(s, fmt), row = pb * s.w;
  if (s.tw) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, s.tw);
    TIFFSetField(t, TIFFTAG_TILELENGTH, s.th);
    std::vector<uint8_t> tile((size_t)s.tw * s.th * pb);
    for (uint32_t y = 0; y < s.h && ok; y += s.th)
      for (uint32_t x = 0; x < s.w && ok; x += s.tw) {
        // Clearing the buffer keeps the previous tile's pixels out of the padding of a tile that
        // overhangs the image.
        std::fill(tile.begin(), tile.end(), 0);
        // Copies just the part of the tile inside the image, while rows in the buffer stay a full
        // tile width apart. With 37 columns and 16-pixel tiles, the third tile takes 5 pixels per
        // row.
        for (uint32_t r = 0; r < s.th && y + r < s.h; ++r)
          std::memcpy(tile.data() + (size_t)r * s.tw * pb, px.data() + (y + r) * row + x * pb,
                      std::min(s.tw, s.w - x) * pb);
        ok = TIFFWriteTile(t, tile.data(), x, y, 0, 0) > 0;
      }
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, s.rps);
    // y is a multiple of rps, so y / rps is the strip number, and the last strip may be shorter: 9
    // rows at 4 per strip give 4, 4 and 1.
    for (uint32_t y = 0; y < s.h && ok; y += s.rps) {
      uint32_t rows = std::min(s.rps, s.h - y);
      ok = TIFFWriteEncodedStrip(t, y / s.rps, (tdata_t)(px.data() + y * row), (tsize_t)(rows * row)) > 0;
    }
  }
  ok = TIFFWriteDirectory(t) && ok;
  TIFFClose(t);
  return ok;
}

// Reads the whole image in data format `fmt`; empty on failure.
std::vector<uint8_t> read_log(MemFile &f, const Shape &s, int fmt, size_t misalign = 0) {
  TIFF *t = f.open("r");
  if (!t) return {};
  // Set before the sizes are queried, since strip and tile sizes follow the format the data is
  // delivered in.
  TIFFSetField(t, TIFFTAG_VESKALOGDATAFMT, fmt);
  const size_t pb = pixel_bytes(s, fmt), row = pb * s.w;
  // The buffer fits either layout by taking the larger size. The misalign bytes in front move the
  // destination off the natural boundary of floats and 16-bit values when it is 1.
  std::vector<uint8_t> out(row * s.h), buf(misalign + (size_t)std::max(TIFFStripSize(t), TIFFTileSize(t)));
  bool ok = true;
  if (TIFFIsTiled(t)) {
    for (uint32_t y = 0; y < s.h && ok; y += s.th)
      for (uint32_t x = 0; x < s.w && ok; x += s.tw) {
        ok = TIFFReadTile(t, buf.data() + misalign, x, y, 0, 0) > 0;
        for (uint32_t r = 0; r < s.th && y + r < s.h; ++r)
          std::memcpy(out.data() + (y + r) * row + x * pb, buf.data() + misalign + (size_t)r * s.tw * pb,
                      std::min(s.tw, s.w - x) * pb);
      }
  } else {
    for (uint32_t st = 0; st < TIFFNumberOfStrips(t) && ok; ++st) {
      tsize_t n = TIFFReadEncodedStrip(t, st, buf.data() + misalign, -1);
      ok = n > 0;
      // Strips start st * rps rows down, and n is the number of bytes delivered, so a short last
      // strip copies no more than it has.
      if (ok) std::memcpy(out.data() + (size_t)st * s.rps * row, buf.data() + misalign, (size_t)n);
    }
  }
  TIFFClose(t);
  // Partial pixels are never returned; a failed read shows up in the callers as a wrong size or an
  // unequal vector.
  if (!ok) out.clear();
  return out;
}

// Copies the object bytes in native order, so T must be trivially copyable. values_of is the
// reverse.
template <class T>
std::vector<uint8_t> bytes_of(const std::vector<T> &v) {
  std::vector<uint8_t> b(v.size() * sizeof(T));
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}
// The copy also gives the values proper alignment, which the byte buffer does not promise. Bytes
// that don't fill a whole T at the end are dropped.
template <class T>
std::vector<T> values_of(const std::vector<uint8_t> &b) {
  std::vector<T> v(b.size() / sizeof(T));
  std::memcpy(v.data(), b.data(), v.size() * sizeof(T));
  return v;
}

// The tolerance is relative to the largest component, because a small X or Z is derived from a
// larger Y and shares its rounding error. The floor of 1e-37 leaves black a tolerance of 2e-43, in
// effect zero. ASSERT_NEAR leaves this helper alone, so the caller's loop carries on after a
// failure.
void expect_xyz_near(const float *got, const double *ref, size_t i) {
  double scale = std::max({std::fabs(ref[0]), std::fabs(ref[1]), std::fabs(ref[2]), 1e-37});
  for (int k = 0; k < 3; ++k)
    ASSERT_NEAR(got[k], ref[k], 2e-6 * scale) << "pixel " << i << " component " << k;
}

// Expected forms of one code.
struct Expected {
  double xyz[3];
  // The luminance code followed by u and v in fixed point, 32768 standing for 1.
  int16_t luv[3];
  uint8_t rgb[3];
};

// Takes a code apart as 16 bits of signed luminance, then 8 bits each of u and v in steps of
// 1/410. For 0x40005ac2 the bins are 90 and 194, so u = 90.5 / 410 and v = 194.5 / 410, which in
// fixed point truncate to 7232 and 15544.
Expected expected32(uint32_t p) {
  Expected e;
  uint32_t ue = (p >> 8) & 0xff, ve = p & 0xff;
  ref_xyz(ref_l16_to_y(p >> 16), (ue + 0.5) / 410, (ve + 0.5) / 410, e.xyz);
  e.luv[0] = (int16_t)(p >> 16);
  e.luv[1] = (int16_t)((ue + 0.5) / 410 * 32768);
  e.luv[2] = (int16_t)((ve + 0.5) / 410 * 32768);
  // Rounded to float before the display conversion, so the bytes are derived from single-precision
  // XYZ.
  float f[3] = {(float)e.xyz[0], (float)e.xyz[1], (float)e.xyz[2]};
  ref_rgb(f, e.rgb);
  return e;
}

// Takes a code apart as 10 bits of luminance above a 14-bit cell index; bits above the 24th are
// ignored.
Expected expected24(uint32_t p) {
  Expected e;
  double u, v;
  cells().centre((int)(p & 0x3fff), &u, &v);
  ref_xyz(ref_l10_to_y((p >> 14) & 0x3ff), u, v, e.xyz);
  // Moves the 10-bit code onto the 16-bit scale. One 10-bit step is four 16-bit steps, and
  // equating the two definitions gives 4 * code + 52 * 256 + 2 - 0.5 = 4 * code + 13313.5, rounded
  // up to 13314. Code 0 therefore gives 13314 here, although its XYZ is black.
  e.luv[0] = (int16_t)(4 * ((p >> 14) & 0x3ff) + 13314);
  e.luv[1] = (int16_t)(u * 32768);
  e.luv[2] = (int16_t)(v * 32768);
  float f[3] = {(float)e.xyz[0], (float)e.xyz[1], (float)e.xyz[2]};
  ref_rgb(f, e.rgb);
  return e;
}

// Every data format of a file written from raw codes.
void check_formats(MemFile &f, const Shape &s, const std::vector<uint32_t> &codes, Expected (*expected)(uint32_t)) {
  // Raw codes must come back exactly. The converted formats are then read twice, the second time
  // into an odd address, because row kernels working on several pixels at once must cope with
  // either.
  EXPECT_EQ(values_of<uint32_t>(read_log(f, s, VESKALOGDATAFMT_RAW)), codes);
  for (size_t misalign : {0, 1}) {
    SCOPED_TRACE(misalign ? "buffer not aligned" : "aligned buffer");
    auto xyz = values_of<float>(read_log(f, s, VESKALOGDATAFMT_FLOAT, misalign));
    auto luv = values_of<int16_t>(read_log(f, s, VESKALOGDATAFMT_16BIT, misalign));
    auto rgb = read_log(f, s, VESKALOGDATAFMT_8BIT, misalign);
    // A failed read returns nothing, so the sizes are checked before the loop indexes the data.
    ASSERT_EQ(xyz.size(), codes.size() * 3);
    ASSERT_EQ(luv.size(), codes.size() * 3);
    ASSERT_EQ(rgb.size(), codes.size() * 3);
    for (size_t i = 0; i < codes.size(); ++i) {
      Expected e = expected(codes[i]);
      expect_xyz_near(&xyz[3 * i], e.xyz, i);
      for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(luv[3 * i + k], e.luv[k]) << "pixel " << i << " code " << std::hex << codes[i];
        ASSERT_EQ(rgb[3 * i + k], e.rgb[k]) << "pixel " << i << " code " << std::hex << codes[i];
      }
    }
  }
}

std::vector<uint32_t> random_codes32(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> c(n);
  for (size_t i = 0; i < n; ++i) c[i] = (uint32_t)rng();
  // The ends of the luminance range, zero and negative luminance.
  const uint32_t edges[] = {0x00000000u, 0x0001ffffu, 0x7fff0000u, 0x80005a5au, 0x40005ac2u, 0xffff1234u};
  for (size_t i = 0; i < std::size(edges) && i < n; ++i) c[i] = edges[i];
  return c;
}

}  // namespace

// The 37 x 9 image fits neither layout evenly: the strips have 4, 4 and 1 rows, and the 16 x 16
// tiles overhang on the right and at the bottom.
TEST(LogLuv, ThirtyTwoBitCodesThroughEveryDataFormat) {
  for (bool tiled : {false, true}) {
    SCOPED_TRACE(tiled ? "tiles" : "strips");
    Shape s;
    s.w = 37, s.h = 9, s.rps = 4;
    if (tiled) s.tw = 16, s.th = 16;
    auto codes = random_codes32((size_t)s.w * s.h, 7);
    MemFile f;
    ASSERT_TRUE(write_log(f, s, VESKALOGDATAFMT_RAW, bytes_of(codes)));
    check_formats(f, s, codes, expected32);
    // The floats and the triples read back encode to the codes again (no
    // luminance: zero with the neutral chromaticity).
    std::vector<uint32_t> want = codes;
    // The neutral point falls in bins 86 and 194, since 0.210526 * 410 = 86.3 and 0.473684 * 410 =
    // 194.2. Negative luminance loses its code here too, because it decodes to black XYZ.
    for (uint32_t &c : want)
      if ((c & 0x7fff0000u) == 0 || (c & 0x80000000u)) c = 86u << 8 | 194u;
    for (int fmt : {VESKALOGDATAFMT_FLOAT, VESKALOGDATAFMT_16BIT}) {
      SCOPED_TRACE(fmt);
      MemFile g;
      ASSERT_TRUE(write_log(g, s, fmt, read_log(f, s, fmt), 0));
      auto back = values_of<uint32_t>(read_log(g, s, VESKALOGDATAFMT_RAW));
      // The 16-bit triples hold the luminance code itself, and u and v stay within their bins,
      // which are about 80 fixed-point units wide. So every code survives, even a negative or zero
      // one that floats would reduce to neutral black.
      EXPECT_EQ(back, fmt == VESKALOGDATAFMT_FLOAT ? want : codes);
    }
  }
}

TEST(LogLuv, TwentyFourBitCodesThroughEveryDataFormat) {
  Shape s;
  s.comp = COMPRESSION_VESKALOG24;
  s.w = 61, s.h = 7, s.rps = 3;
  std::mt19937 rng(3);
  std::vector<uint32_t> codes((size_t)s.w * s.h);
  for (uint32_t &c : codes) c = (rng() % 1024) << 14 | (rng() % 16384);  // cells past the last among them
  // Fixed cases at the start: the neutral cell at code 768, all zero, the last cell at the
  // greatest luminance, and the greatest index, which lies past the last cell.
  codes[0] = 768u << 14 | 12266, codes[1] = 0, codes[2] = 1023u << 14 | 16288, codes[3] = 5u << 14 | 16383;
  MemFile f;
  ASSERT_TRUE(write_log(f, s, VESKALOGDATAFMT_RAW, bytes_of(codes)));
  check_formats(f, s, codes, expected24);
  // Floats read back encode to the same luminance and cell; without
  // luminance or past the last cell, to the cell of the neutral point.
  std::vector<uint32_t> want = codes;
  for (uint32_t &c : want) {
    if ((c >> 14) == 0) c = 12266;
    else if ((c & 0x3fff) > 16288) c = (c & ~0x3fffu) | 12266;
  }
  MemFile g;
  ASSERT_TRUE(write_log(g, s, VESKALOGDATAFMT_FLOAT, read_log(f, s, VESKALOGDATAFMT_FLOAT), 0));
  EXPECT_EQ(values_of<uint32_t>(read_log(g, s, VESKALOGDATAFMT_RAW)), want);
}

TEST(LogLuv, EveryCellDecodesToItsCentreAndEncodesBack) {
  const Cells &c = cells();
  // These two counts guard the table above. With 163 rows and 16289 cells the indices match the
  // codec's, and a slip in one entry would otherwise surface as many unrelated cell failures.
  ASSERT_EQ(c.start.size(), 163u);
  ASSERT_EQ(c.first.back() + c.count.back(), 16289);
  Shape s;
  s.comp = COMPRESSION_VESKALOG24;
  // 16289 + 95 = 16384, so the single row covers the whole 14-bit index range.
  s.w = 16289 + 95, s.h = 1, s.rps = 1;  // and the indices past the last cell
  std::vector<uint32_t> codes(s.w);
  // The luminance is held at a nonzero code, as black could lose its cell when it is encoded
  // again.
  for (uint32_t i = 0; i < s.w; ++i) codes[i] = 768u << 14 | i;
  MemFile f;
  ASSERT_TRUE(write_log(f, s, VESKALOGDATAFMT_RAW, bytes_of(codes)));
  auto luv = values_of<int16_t>(read_log(f, s, VESKALOGDATAFMT_16BIT));
  ASSERT_EQ(luv.size(), 3u * s.w);
  for (uint32_t i = 0; i < s.w; ++i) {
    double u, v;
    c.centre((int)i, &u, &v);
    ASSERT_EQ(luv[3 * i], 4 * 768 + 13314);
    ASSERT_EQ(luv[3 * i + 1], (int16_t)(u * 32768)) << "cell " << i;
    ASSERT_EQ(luv[3 * i + 2], (int16_t)(v * 32768)) << "cell " << i;
  }
  // The neutral point's own cell: row 130, column 57.
  EXPECT_EQ(c.first[130] + 57, 12266);
  // Truncation to fixed point can lose up to 1/32768, about 3.1e-5, so the tolerance is slightly
  // wider than that.
  EXPECT_NEAR(luv[3 * 12266 + 1] / 32768.0, 0.210266, 4e-5);
  EXPECT_NEAR(luv[3 * 12266 + 2] / 32768.0, 0.473690, 4e-5);
  // Written back from the triples, every cell keeps its index; the indices
  // past the last cell come back as the neutral point's.
  MemFile g;
  ASSERT_TRUE(write_log(g, s, VESKALOGDATAFMT_16BIT, bytes_of(luv), 0));
  auto back = values_of<uint32_t>(read_log(g, s, VESKALOGDATAFMT_RAW));
  ASSERT_EQ(back.size(), codes.size());
  for (uint32_t i = 0; i < s.w; ++i) ASSERT_EQ(back[i], 768u << 14 | (i < 16289 ? i : 12266)) << "cell " << i;
}

TEST(LogLuv, LuminanceCodesOfTheDefinition) {
  // Y = 1 is the 16-bit code 0x4000 (decoding to 2^(0.5/256)) and the 10-bit
  // code 768; the ends of the 16-bit range saturate, values too small are 0.
  Shape s;
  s.photometric = PHOTOMETRIC_LOGL;
  s.w = 6, s.h = 1, s.rps = 1;
  // 1e-30 lies below the smallest step, near 2^-64, and becomes 0; 1e30 lies above 2^64 and
  // saturates at 0x7FFF. Negative values take the same magnitudes with bit 15 set, so -1 is 0xC000
  // and -1e30 is 0xFFFF.
  std::vector<float> y = {1.0f, 0.0f, -1.0f, 1e-30f, 1e30f, -1e30f};
  MemFile f;
  ASSERT_TRUE(write_log(f, s, VESKALOGDATAFMT_FLOAT, bytes_of(y), 0));
  auto l16 = values_of<uint16_t>(read_log(f, s, VESKALOGDATAFMT_16BIT));
  EXPECT_EQ(l16, (std::vector<uint16_t>{0x4000, 0, 0xC000, 0, 0x7FFF, 0xFFFF}));
  auto back = values_of<float>(read_log(f, s, VESKALOGDATAFMT_FLOAT));
  ASSERT_EQ(back.size(), 6u);
  EXPECT_FLOAT_EQ(back[0], (float)std::pow(2.0, 0.5 / 256));
  EXPECT_NEAR(back[0], 1.00135, 1e-5);
  EXPECT_EQ(back[1], 0.0f);
  EXPECT_FLOAT_EQ(back[2], -back[0]);
  auto grey = read_log(f, s, VESKALOGDATAFMT_8BIT);
  // The first value decodes to about 1.00135 and so clips to 255, while zero, the value too small
  // and both negatives show as 0.
  EXPECT_EQ(grey, (std::vector<uint8_t>{255, 0, 0, 0, 255, 0}));

  Shape s24;
  s24.comp = COMPRESSION_VESKALOG24;
  s24.w = 2, s24.h = 1, s24.rps = 1;
  // White of luminance 1 (the neutral chromaticity), and black.
  double u = 0.210526316, v = 0.473684211, xyz[3];
  ref_xyz(1.0, u, v, xyz);
  // At the neutral chromaticity X and Z equal Y. Luminance 1 gives code 64 * (0 + 12) = 768, and
  // the black pixel is stored as luminance 0 with the neutral cell.
  std::vector<float> px = {(float)xyz[0], 1.0f, (float)xyz[2], 0, 0, 0};
  MemFile g;
  ASSERT_TRUE(write_log(g, s24, VESKALOGDATAFMT_FLOAT, bytes_of(px), 0));
  EXPECT_EQ(values_of<uint32_t>(read_log(g, s24, VESKALOGDATAFMT_RAW)),
            (std::vector<uint32_t>{768u << 14 | 12266, 12266}));
}

TEST(LogLuv, HandBuiltRowsFromThePixelLayouts) {
  // In the run-coded layouts each row is stored as byte planes, highest byte first. A count byte
  // of 128 or more is a run of count - 126 copies of the next byte, and a smaller one is followed
  // by that many literal bytes. So 130, 0 is four zero high bytes, and 4, 1, 2, 3, 4 gives the low
  // bytes. The 24-bit layout is plain three-byte pixels, high byte first.
  struct Case {
    const char *what;
    uint16_t photometric, comp;
    uint32_t w;
    std::vector<uint8_t> raw;       // the strip as stored
    std::vector<uint32_t> values;   // 16-bit log luminance or the raw codes
    bool encoded_so;                // the encoder writes exactly `raw`
  };
  // 226 - 126 = 100, so this is a hundred high bytes of 0x12 followed by a hundred low bytes of
  // 0x34.
  const std::vector<uint8_t> hundred = {226, 0x12, 226, 0x34};
  const Case cases[] = {
      {"LogL 1, 2, 3, 4", PHOTOMETRIC_LOGL, COMPRESSION_VESKALOG, 4, {130, 0, 4, 1, 2, 3, 4}, {1, 2, 3, 4}, true},
      {"LogL 100 equal", PHOTOMETRIC_LOGL, COMPRESSION_VESKALOG, 100, hundred,
       std::vector<uint32_t>(100, 0x1234), true},
      {"LogL short runs", PHOTOMETRIC_LOGL, COMPRESSION_VESKALOG, 6, {132, 0, 128, 5, 130, 9},
       {5, 5, 9, 9, 9, 9}, true},
      {"LogL run cut at the row's end", PHOTOMETRIC_LOGL, COMPRESSION_VESKALOG, 3, {255, 0, 255, 7},
       {7, 7, 7}, false},
      {"LogLuv32", PHOTOMETRIC_LOGLUV, COMPRESSION_VESKALOG, 2,
       {2, 0x40, 0x00, 2, 0x00, 0x01, 2, 90, 91, 2, 190, 191},
       {0x40005abeu, 0x00015bbfu}, true},
      {"LogLuv24", PHOTOMETRIC_LOGLUV, COMPRESSION_VESKALOG24, 2, {0xC0, 0x2F, 0xEA, 0x00, 0x00, 0x01},
       {0xC02FEAu, 0x000001u}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const bool l16 = c.photometric == PHOTOMETRIC_LOGL;
    const int fmt = l16 ? VESKALOGDATAFMT_16BIT : VESKALOGDATAFMT_RAW;
    MemFile f;
    TIFF *t = f.open("w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, c.w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.photometric);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, l16 ? 1 : 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, c.comp);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
    // The raw write stores the bytes as they are, past the encoder, so the decoder is tested on
    // its own first.
    ASSERT_GT(TIFFWriteRawStrip(t, 0, (tdata_t)c.raw.data(), (tsize_t)c.raw.size()), 0);
    ASSERT_TRUE(TIFFWriteDirectory(t));
    TIFFClose(t);
    t = f.open("r");
    TIFFSetField(t, TIFFTAG_VESKALOGDATAFMT, fmt);
    std::vector<uint8_t> out((size_t)TIFFStripSize(t));
    ASSERT_EQ(TIFFReadEncodedStrip(t, 0, out.data(), -1), (tsize_t)out.size());
    TIFFClose(t);
    std::vector<uint32_t> got;
    if (l16) {
      for (uint16_t v : values_of<uint16_t>(out)) got.push_back(v);
    } else {
      got = values_of<uint32_t>(out);
    }
    EXPECT_EQ(got, c.values);
    // The second half sends the decoded pixels through the encoder and compares the stored bytes.
    // It is skipped for the row whose runs of 129 are cut to 3 pixels, since the encoder would not
    // write such counts.
    if (!c.encoded_so) continue;
    Shape s;
    s.photometric = c.photometric, s.comp = c.comp, s.w = c.w, s.h = 1, s.rps = 1;
    MemFile g;
    ASSERT_TRUE(write_log(g, s, fmt, out));
    t = g.open("r");
    // The 16 spare bytes let an encoding that is too long show up as a larger count instead of
    // being cut to the expected size.
    std::vector<uint8_t> raw(c.raw.size() + 16);
    EXPECT_EQ(TIFFReadRawStrip(t, 0, raw.data(), (tsize_t)raw.size()), (tsize_t)c.raw.size());
    raw.resize(c.raw.size());
    EXPECT_EQ(raw, c.raw);
    TIFFClose(t);
  }
}

TEST(LogLuv, RunLengthDecodingStopsAtTheDataItHas) {
  // The count in each message is the number of pixels still unfilled in the plane being decoded,
  // or in the row for 24-bit data. Seven bytes at three per pixel fill two of four pixels, leaving
  // 2 short. In the case that decodes, each 228 is a run of 102 cut to the two pixels of the row,
  // and decoding of the low plane starts at the next count byte.
  struct Case {
    const char *what;
    uint16_t photometric, comp;
    uint32_t w, h;
    std::vector<uint8_t> raw;
    const char *error;  // null: decodes
    std::vector<uint32_t> values;
  };
  const Case cases[] = {
      {"literal longer than the data", PHOTOMETRIC_LOGL, COMPRESSION_VESKALOG, 4, 1, {100, 1, 2, 3},
       "LogL16Decode: Not enough data at row 0 (short 1 pixels)", {}},
      {"run without its value", PHOTOMETRIC_LOGL, COMPRESSION_VESKALOG, 4, 1, {200},
       "LogL16Decode: Not enough data at row 0 (short 4 pixels)", {}},
      {"low plane missing", PHOTOMETRIC_LOGL, COMPRESSION_VESKALOG, 4, 1, {130, 0},
       "LogL16Decode: Not enough data at row 0 (short 4 pixels)", {}},
      {"second row short", PHOTOMETRIC_LOGL, COMPRESSION_VESKALOG, 2, 2, {129, 1, 129, 2, 129, 3},
       "LogL16Decode: Not enough data at row 1 (short 2 pixels)", {}},
      {"32-bit pixels, a plane missing", PHOTOMETRIC_LOGLUV, COMPRESSION_VESKALOG, 2, 1,
       {128, 0x40, 128, 0, 128, 90}, "LogLuvDecode32: Not enough data at row 0 (short 2 pixels)", {}},
      {"24-bit pixels short", PHOTOMETRIC_LOGLUV, COMPRESSION_VESKALOG24, 4, 1, {1, 2, 3, 4, 5, 6, 7},
       "LogLuvDecode24: Not enough data at row 0 (short 2 pixels)", {}},
      {"runs past the row dropped", PHOTOMETRIC_LOGL, COMPRESSION_VESKALOG, 2, 1, {228, 5, 228, 6}, nullptr,
       {0x0506, 0x0506}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const bool l16 = c.photometric == PHOTOMETRIC_LOGL;
    MemFile f;
    TIFF *t = f.open("w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, c.w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, c.h);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.photometric);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, l16 ? 1 : 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, c.comp);
    // All rows share one strip, so the two-row case runs out of data in the middle of a strip.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, c.h);
    ASSERT_GT(TIFFWriteRawStrip(t, 0, (tdata_t)c.raw.data(), (tsize_t)c.raw.size()), 0);
    ASSERT_TRUE(TIFFWriteDirectory(t));
    TIFFClose(t);
    Messages msgs;
    t = f.open("r");
    TIFFSetField(t, TIFFTAG_VESKALOGDATAFMT, l16 ? VESKALOGDATAFMT_16BIT : VESKALOGDATAFMT_RAW);
    std::vector<uint8_t> out((size_t)TIFFStripSize(t));
    tsize_t n = TIFFReadEncodedStrip(t, 0, out.data(), -1);
    TIFFClose(t);
    if (c.error) {
      // A row that runs short fails the whole read, even when earlier rows were complete.
      EXPECT_EQ(n, -1);
      EXPECT_TRUE(Messages::any_error_contains(c.error)) << (msgs.errors().empty() ? "" : msgs.errors()[0]);
    } else {
      ASSERT_EQ(n, (tsize_t)out.size());
      std::vector<uint32_t> got;
      for (uint16_t v : values_of<uint16_t>(out)) got.push_back(v);
      EXPECT_EQ(got, c.values);
    }
  }
}

TEST(LogLuv, StripsWithoutRowsPerStrip) {
  // A hand-built LogL file with no RowsPerStrip: one strip of three rows.
  Builder b;
  std::vector<uint8_t> strip;
  // 133 - 126 = 7: seven zero high bytes, then seven low bytes of 10 + r, so each row has its own
  // value.
  for (int r = 0; r < 3; ++r) strip.insert(strip.end(), {133, 0, 133, (uint8_t)(10 + r)});
  uint32_t d = b.add_data(strip);
  // The strip is added first because the directory needs its offset. Tag 278, RowsPerStrip, is the
  // one left out, so the reader has to take the image height, 3, as the strip's rows.
  b.set_first(b.add_dir({long_entry(256, 7), long_entry(257, 3), short_entry(258, 16), short_entry(259, 34676),
                         short_entry(262, 32844), long_entry(273, d), short_entry(277, 1),
                         long_entry(279, (uint32_t)strip.size()), short_entry(339, 2)}));
  MemFile f;
  f.data = b.out;
  TIFF *t = f.open("r");
  ASSERT_NE(t, nullptr);
  std::vector<uint8_t> out((size_t)TIFFStripSize(t));
  // No data format is set on this reader, so the size also shows that 16-bit values are the
  // default for this file.
  ASSERT_EQ(out.size(), 2u * 7 * 3);
  ASSERT_EQ(TIFFReadEncodedStrip(t, 0, out.data(), -1), (tsize_t)out.size());
  auto v = values_of<uint16_t>(out);
  for (int r = 0; r < 3; ++r)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(v[r * 7 + x], 10 + r);
  TIFFClose(t);
  // Scanline by scanline as well.
  t = f.open("r");
  for (uint32_t r = 0; r < 3; ++r) {
    ASSERT_EQ(TIFFReadScanline(t, out.data(), r, 0), 1);
    // Element 6 is the last pixel of the 14-byte row, so the run must have reached the row's end.
    EXPECT_EQ(values_of<uint16_t>(std::vector<uint8_t>(out.begin(), out.begin() + 14))[6], 10 + r);
  }
  TIFFClose(t);
}

TEST(LogLuv, SetUpAndFieldErrors) {
  // Each case is a combination the encoder must refuse. The 8-bit display format can be read but
  // not written, and raw codes have no LogL form.
  struct Case {
    const char *what;
    uint16_t photometric, comp, planar;
    int fmt;
    const char *error;
  };
  const Case cases[] = {
      {"8-bit LogLuv written", PHOTOMETRIC_LOGLUV, COMPRESSION_VESKALOG, 1, VESKALOGDATAFMT_8BIT,
       "VeskaLog compression supported only for XYZ, Luv, or raw data"},
      {"8-bit LogL written", PHOTOMETRIC_LOGL, COMPRESSION_VESKALOG, 1, VESKALOGDATAFMT_8BIT,
       "VeskaLog compression supported only for Y, L, or raw data"},
      {"raw LogL", PHOTOMETRIC_LOGL, COMPRESSION_VESKALOG, 1, VESKALOGDATAFMT_RAW,
       "No support for converting user data format to LogL"},
      {"RGB", PHOTOMETRIC_RGB, COMPRESSION_VESKALOG, 1, VESKALOGDATAFMT_16BIT,
       "Inappropriate photometric interpretation 2 for VeskaLog compression; must be either LogLUV or LogL"},
      {"separate planes", PHOTOMETRIC_LOGLUV, COMPRESSION_VESKALOG24, 2, VESKALOGDATAFMT_16BIT,
       "VeskaLog compression cannot handle non-contiguous data"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Messages msgs;
    MemFile f;
    TIFF *t = f.open("w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.photometric);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, c.photometric == PHOTOMETRIC_LOGL ? 1 : 3);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, c.planar);
    TIFFSetField(t, TIFFTAG_COMPRESSION, c.comp);
    TIFFSetField(t, TIFFTAG_VESKALOGDATAFMT, c.fmt);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
    // Four pixels at 12 bytes, the widest pixel format, so one buffer serves every case.
    std::vector<uint8_t> row(4 * 12);
    // The fields are set without checking; the refusal has to show here, when the first strip is
    // written.
    EXPECT_EQ(TIFFWriteEncodedStrip(t, 0, row.data(), (tsize_t)TIFFStripSize(t)), -1);
    EXPECT_TRUE(Messages::any_error_contains(c.error));
    TIFFClose(t);
  }
  Messages msgs;
  MemFile f;
  TIFF *t = f.open("w");
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_VESKALOG);
  EXPECT_EQ(TIFFSetField(t, TIFFTAG_VESKALOGDATAFMT, 7), 0);
  EXPECT_TRUE(Messages::any_error_contains("Unknown data format 7 for LogLuv compression"));
  EXPECT_EQ(TIFFSetField(t, TIFFTAG_VESKALOGENCODE, 2), 0);
  EXPECT_TRUE(Messages::any_error_contains("Unknown encoding 2 for LogLuv compression"));
  // The data format sets the sample description.
  int fmt = -5;
  EXPECT_EQ(TIFFGetField(t, TIFFTAG_VESKALOGDATAFMT, &fmt), 1);
  EXPECT_EQ(fmt, -1);
  ASSERT_EQ(TIFFSetField(t, TIFFTAG_VESKALOGDATAFMT, VESKALOGDATAFMT_FLOAT), 1);
  uint16_t bits = 0, sf = 0;
  TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetField(t, TIFFTAG_SAMPLEFORMAT, &sf);
  EXPECT_EQ(bits, 32);
  EXPECT_EQ(sf, SAMPLEFORMAT_IEEEFP);
  TIFFClose(t);
}

TEST(LogLuv, WrittenFilesDescribeSixteenBitSignedSamples) {
  for (uint16_t ph : {PHOTOMETRIC_LOGL, PHOTOMETRIC_LOGLUV}) {
    Shape s;
    s.photometric = ph;
    s.w = 3, s.h = 2;
    MemFile f;
    // Format 0 is the float format, so this is six black pixels, the whole 3 x 2 image in one
    // strip.
    ASSERT_TRUE(write_log(f, s, VESKALOGDATAFMT_FLOAT, std::vector<uint8_t>(pixel_bytes(s, 0) * 6, 0)));
    // The reader sets no data format, so the fields describe the stored file: 16 bits, although
    // floats were handed to the writer.
    TIFF *t = f.open("r");
    uint16_t spp = 0, bits = 0, sf = 0;
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(t, TIFFTAG_SAMPLEFORMAT, &sf);
    EXPECT_EQ(spp, ph == PHOTOMETRIC_LOGL ? 1 : 3);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(sf, SAMPLEFORMAT_INT);
    TIFFClose(t);
  }
}

TEST(LogLuv, FormatChangedAfterReadingBegan) {
  Shape s;
  s.w = 9, s.h = 2, s.rps = 2;
  auto codes = random_codes32(18, 11);
  MemFile f;
  ASSERT_TRUE(write_log(f, s, VESKALOGDATAFMT_RAW, bytes_of(codes)));
  TIFF *t = f.open("r");
  // Sized for floats, the larger of the two formats read into it.
  std::vector<uint8_t> buf(18 * 12);
  TIFFSetField(t, TIFFTAG_VESKALOGDATAFMT, VESKALOGDATAFMT_8BIT);
  ASSERT_EQ(TIFFReadEncodedStrip(t, 0, buf.data(), -1), 18 * 3);
  // The same strip is read again in another format, so the decoder must switch its conversion and
  // sizes: 54 bytes the first time, 216 the second. Settings kept from the first read would give
  // the wrong count.
  TIFFSetField(t, TIFFTAG_VESKALOGDATAFMT, VESKALOGDATAFMT_FLOAT);
  ASSERT_EQ(TIFFReadEncodedStrip(t, 0, buf.data(), -1), 18 * 12);
  TIFFClose(t);
  auto xyz = values_of<float>(buf);
  for (size_t i = 0; i < 18; ++i) expect_xyz_near(&xyz[3 * i], expected32(codes[i]).xyz, i);
}

TEST(LogLuv, RGBAReaderShowsDisplayBytes) {
  struct Case {
    const char *what;
    uint16_t photometric, comp;
    bool tiled;
  };
  const Case cases[] = {
      {"LogLuv 32-bit strips", PHOTOMETRIC_LOGLUV, COMPRESSION_VESKALOG, false},
      {"LogLuv 24-bit tiles", PHOTOMETRIC_LOGLUV, COMPRESSION_VESKALOG24, true},
      {"LogL strips", PHOTOMETRIC_LOGL, COMPRESSION_VESKALOG, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Shape s;
    s.photometric = c.photometric, s.comp = c.comp, s.w = 21, s.h = 18, s.rps = 5;
    if (c.tiled) s.tw = 16, s.th = 16;
    const bool l16 = c.photometric == PHOTOMETRIC_LOGL;
    std::mt19937 rng(5);
    std::vector<uint32_t> codes((size_t)s.w * s.h);
    // The luminance is kept where display bytes vary. The 16-bit codes 0x3000 to 0x43ff span 2^-16
    // to nearly 16, and the 10-bit codes 600 to 799 about 0.16 to 1.4, so dark and clipped pixels
    // both occur. The 24-bit cells stay inside the table.
    for (uint32_t &x : codes)
      x = l16 ? 0x3000 + rng() % 0x1400 : c.comp == COMPRESSION_VESKALOG24 ? (600 + rng() % 200) << 14 | rng() % 16289
                                                                         : (0x3000 + rng() % 0x1400) << 16 |
                                                                               (rng() & 0xffff);
    std::vector<uint8_t> px;
    if (l16) {
      std::vector<uint16_t> v(codes.begin(), codes.end());
      px = bytes_of(v);
    } else {
      px = bytes_of(codes);
    }
    MemFile f;
    ASSERT_TRUE(write_log(f, s, l16 ? VESKALOGDATAFMT_16BIT : VESKALOGDATAFMT_RAW, px));
    TIFF *t = f.open("r");
    std::vector<uint32_t> raster((size_t)s.w * s.h);
    // The top-left orientation makes the raster index equal the file's pixel index, which the loop
    // below relies on.
    ASSERT_EQ(TIFFReadRGBAImageOriented(t, s.w, s.h, raster.data(), ORIENTATION_TOPLEFT, 1), 1);
    for (size_t i = 0; i < codes.size(); ++i) {
      uint8_t rgb[3];
      if (l16) {
        rgb[0] = rgb[1] = rgb[2] = ref_display(ref_l16_to_y(codes[i]));
      } else {
        Expected e = c.comp == COMPRESSION_VESKALOG24 ? expected24(codes[i]) : expected32(codes[i]);
        std::memcpy(rgb, e.rgb, 3);
      }
      // Red is in the lowest byte, then green and blue, with opaque alpha on top.
      ASSERT_EQ(raster[i], rgb[0] | rgb[1] << 8 | rgb[2] << 16 | 0xff000000u) << "pixel " << i;
    }
    if (c.tiled) {
      // The tile at the bottom right corner, 5 x 2 pixels of it inside.
      std::vector<uint32_t> tile(256);
      // The tile raster runs from the bottom up, so image row 16 is at tile row 15 and row 17 at
      // tile row 14. The two pixels checked are opposite corners of the part inside the image,
      // (16, 16) and (20, 17).
      ASSERT_EQ(TIFFReadRGBATile(t, 16, 16, tile.data()), 1);
      EXPECT_EQ(tile[15 * 16], raster[16 * s.w + 16]);
      EXPECT_EQ(tile[14 * 16 + 4], raster[17 * s.w + 20]);
    }
    TIFFClose(t);
  }
}

TEST(LogLuv, KernelsAgreeWithTheScalarReference) {
  using namespace tagrim_logluv;
  const Kernels *fast = avx2_kernels();
  if (!fast) GTEST_SKIP() << "no AVX2";
  const Kernels *ref = scalar_kernels();
  // 1007 is 125 * 8 + 7, so a kernel taking eight values at a time is left with a tail to finish.
  const size_t n = 1000 + 7;
  std::mt19937 rng(9);
  std::vector<uint32_t> codes(n);
  std::vector<uint16_t> l(n);
  std::vector<uint8_t> planes(4 * n);
  for (size_t i = 0; i < n; ++i) codes[i] = (uint32_t)rng(), l[i] = (uint16_t)rng();
  for (uint8_t &p : planes) p = (uint8_t)rng();
  // Zero, a set sign with zero magnitude, and all bits set: the codes where a vector version would
  // most easily part from the scalar one.
  codes[0] = 0, codes[1] = 0x80001234u, codes[2] = 0xffffffffu;
  std::vector<float> a(3 * n), b(3 * n);
  ref->luv32_to_xyz(codes.data(), a.data(), n);
  fast->luv32_to_xyz(codes.data(), b.data(), n);
  // Compared bit for bit rather than within a tolerance, so the choice of kernel cannot change the
  // output, not even the sign of a zero.
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * 4), 0);
  ref->l16_to_y(l.data(), a.data(), n);
  fast->l16_to_y(l.data(), b.data(), n);
  // One float per pixel here, so just the first n values are compared; the rest still hold the
  // earlier XYZ results.
  EXPECT_EQ(std::memcmp(a.data(), b.data(), n * 4), 0);
  std::vector<uint32_t> j1(n), j2(n);
  ref->join32(planes.data(), n, j1.data(), n);
  fast->join32(planes.data(), n, j2.data(), n);
  EXPECT_EQ(j1, j2);
  // The planes lie n bytes apart with the highest first, so pixel 5 takes bytes 5, n + 5, 2n + 5
  // and 3n + 5.
  EXPECT_EQ(j1[5], (uint32_t)planes[5] << 24 | (uint32_t)planes[n + 5] << 16 | (uint32_t)planes[2 * n + 5] << 8 |
                       planes[3 * n + 5]);
  std::vector<uint16_t> k1(n), k2(n);
  ref->join16(planes.data(), n, k1.data(), n);
  fast->join16(planes.data(), n, k2.data(), n);
  EXPECT_EQ(k1, k2);
  // The scalar conversion is the definition's, to single precision.
  for (size_t i = 0; i < n; ++i) {
    float x[3];
    ref->luv32_to_xyz(&codes[i], x, 1);
    expect_xyz_near(x, expected32(codes[i]).xyz, i);
  }
}

TEST(LogLuv, DitheringRoundsUpByTheFraction) {
  // Y three quarters of the way from code 16384 to 16385: truncation gives
  // 16384 always, dithering 16385 about a quarter of the time.
  Shape s;
  s.photometric = PHOTOMETRIC_LOGL;
  s.w = 1000, s.h = 1, s.rps = 1;
  // With the 64 cancelled by 16384 / 256, the value is 2^(0.75 / 256), about 1.002.
  std::vector<float> y(s.w, (float)std::exp2((16384 + 0.75) / 256 - 64));
  for (int em : {0, 1}) {
    SCOPED_TRACE(em);
    MemFile f;
    ASSERT_TRUE(write_log(f, s, VESKALOGDATAFMT_FLOAT, bytes_of(y), em));
    auto l16 = values_of<uint16_t>(read_log(f, s, VESKALOGDATAFMT_16BIT));
    ASSERT_EQ(l16.size(), s.w);
    size_t up = 0;
    for (uint16_t v : l16) {
      // Dithering may move a value to the neighbouring code but no further.
      ASSERT_TRUE(v == 16384 || v == 16385) << v;
      up += v == 16385;
    }
    if (em == 0) {
      EXPECT_EQ(up, 0u);
    } else {
      // About 250 of the 1000 pixels are expected, with a standard deviation near 14, so these
      // bounds leave roughly seven deviations on either side and chance alone won't fail the test.
      EXPECT_GT(up, 150u);
      EXPECT_LT(up, 350u);
    }
  }
}
