// Decoded pixels and encoded bytes pinned by hash over a table of generated
// pictures, file kinds and modes. The entropy coders, transforms and sample
// kernels may get faster; their output may not change by one bit. Every
// decode and encode also runs with the SIMD kernels switched off, giving the
// same output.
//
// When a hash is missing or wrong, the test prints the line to put in the
// table; PICTAL_PIN_PRINT=1 in the environment prints every line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "compress_helpers.h"
#include "helpers.h"
#include "pictal/decompress/idct_kernels.h"
#include "test_encoder.h"

namespace {

// Running 64-bit hash: each byte is xored into h, then h is multiplied, with overflow wrapping.
// Byte order therefore matters, so the same values fed in another order give another hash. The
// start value, the multiplier and the order of the calls in hash_image and hash_bytes are all part
// of the pinned tables; changing one of them invalidates the stored hashes.
struct Hash {
  uint64_t h = 1469598103934665603ull;
  void bytes(const void *p, size_t n) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; i++) {
      h ^= b[i];
      h *= 1099511628211ull;
    }
  }
  // Hashes the eight bytes as they lie in memory, so the pinned values assume one machine byte
  // order. Callers widen to uint64_t first, which keeps the byte count independent of the field's
  // own type.
  void word(uint64_t v) { bytes(&v, sizeof v); }
};

// Covers the outcome as well as the picture: status, fatal code, size, colour map and warnings in
// the order they were raised. A decode that fails, or that gives the same pixels with one more
// warning, is a change too.
uint64_t hash_image(const pt::Image &img) {
  Hash h;
  h.word(uint64_t(img.ok));
  h.word(uint64_t(img.fatal_code));
  h.word(img.width);
  h.word(img.height);
  h.word(uint64_t(img.channels));
  h.bytes(img.pixels.data(), img.pixels.size());
  h.bytes(img.colour_map.data(), img.colour_map.size());
  for (int w : img.warnings) h.word(uint64_t(w));
  return h.h;
}

uint64_t hash_bytes(const ct::Encoded &e) {
  Hash h;
  h.word(e.ok);
  h.word(uint64_t(e.fatal_code));
  h.bytes(e.data.data(), e.data.size());
  return h.h;
}

// A picture with fine texture everywhere (a high bit rate at every quality):
// stripes at several angles and strong per-pixel noise over smooth shading.
std::vector<uint8_t> detailed(uint32_t w, uint32_t h, int channels, uint32_t seed) {
  std::vector<uint8_t> p(size_t(w) * h * size_t(channels));
  uint32_t s = seed * 747796405u + 2891336453u;
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++)
      for (int k = 0; k < channels; k++) {
        // Advances once per sample, including each channel, so the noise depends on the y, x, k
        // nesting.
        s = s * 1664525u + 1013904223u;
        double v = 128 + 50 * std::sin(x * 0.9 + y * 0.4 + k) +
                   30 * std::cos(x * 0.21 - y * 1.3 + 2 * k) + 25 * std::sin((x + 2 * y) * 0.05);
        // The top six bits give 0 to 63, so the noise runs from -32 to 31.
        v += double(s >> 26) - 32;
        // Inverts isolated samples to make sharp spikes. As 7 and 23 share no factor, this hits
        // one x in every 23 along a row, at a different place for each channel.
        if (((x * 7 + y * 3 + uint32_t(k) * 5) % 23) == 0) v = 255 - v;
        // The clamp is needed: the waves add up to 105 either way, so v can reach about 128 + 105
        // + 31 = 264 or 128 - 105 - 32 = -9, and converting such a double to uint8_t is undefined.
        p[(size_t(y) * w + x) * size_t(channels) + size_t(k)] =
            static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
  return p;
}

// Null when the variable is unset. Only its presence is tested, so a value of 0 turns printing on
// as well.
const char *kPrint = std::getenv("PICTAL_PIN_PRINT");

struct Expect {
  const char *name;
  uint64_t hash;
};

// Looks the name up by text, so the order of table rows is free; with a duplicate name the last
// row wins. Both failures are non-fatal, which lets one run print a replacement line for each
// changed hash.
void check(const std::string &name, uint64_t got, const Expect *table, size_t n) {
  const Expect *e = nullptr;
  for (size_t i = 0; i < n; i++)
    if (name == table[i].name) e = &table[i];
  // The fixed text takes 32 characters, leaving room for a name of 127; snprintf would cut a
  // longer one and the printed row would not be usable.
  char line[160];
  snprintf(line, sizeof line, "    {\"%s\", 0x%016llxull},", name.c_str(),
           static_cast<unsigned long long>(got));
  if (kPrint) printf("%s\n", line);
  if (!e)
    ADD_FAILURE() << "no pinned hash for " << name << ":\n" << line;
  else if (e->hash != got)
    ADD_FAILURE() << "output changed for " << name << ":\n" << line;
}

// ---- Files to decode ---------------------------------------------------

ct::Encoded ours(uint32_t w, uint32_t h, int channels, int space, const std::vector<uint8_t> &px,
                 ct::EncOpts o) {
  // o is a by-value copy, so the caller's options stay as they were. The encode test calls
  // ct::encode directly and does not get this setting.
  o.chunk = 256;
  return ct::encode(w, h, channels, space, px, o);
}

// A named recipe: the bytes are made only when the decode test calls make, so building the list
// encodes nothing.
struct File {
  const char *name;
  std::function<std::vector<uint8_t>()> make;
};

ct::EncOpts opts(int q, int h0, int v0) {
  ct::EncOpts o;
  o.quality = q;
  o.h0 = h0;
  o.v0 = v0;
  return o;
}

// Each name becomes the first half of a key in the decode table, as in "grey_q90/half". Renaming
// an entry loses its pins for every mode.
std::vector<File> files() {
  auto rgb = [](uint32_t w, uint32_t h, bool det, ct::EncOpts o) {
    // Captures by copy because the inner function runs after the outer call has returned;
    // references to w, h, det and o would dangle.
    return [=]() {
      auto px = det ? detailed(w, h, 3, 3) : ct::photo(w, h, 3, 2);
      return ours(w, h, 3, JPEG_CS_RGB, px, o).data;
    };
  };
  std::vector<File> f;
  f.push_back({"smooth_420_q75", rgb(203, 117, false, opts(75, 2, 2))});
  f.push_back({"smooth_422_q90", rgb(203, 117, false, opts(90, 2, 1))});
  f.push_back({"smooth_444_q98", rgb(203, 117, false, opts(98, 1, 1))});
  f.push_back({"detail_420_q75", rgb(211, 131, true, opts(75, 2, 2))});
  f.push_back({"detail_422_q98", rgb(211, 131, true, opts(98, 2, 1))});
  f.push_back({"detail_411_q90", rgb(211, 131, true, opts(90, 4, 1))});
  {
    ct::EncOpts o = opts(98, 1, 1);
    o.optimize = true;
    f.push_back({"detail_444_q98_optimized", rgb(211, 131, true, o)});
  }
  {
    ct::EncOpts o = opts(85, 2, 2);
    o.progressive = true;
    f.push_back({"smooth_420_progressive", rgb(203, 117, false, o)});
    o = opts(95, 2, 1);
    o.progressive = true;
    f.push_back({"detail_422_progressive_q95", rgb(211, 131, true, o)});
    o = opts(90, 1, 1);
    o.progressive = true;
    o.optimize = true;
    o.restart_rows = 1;
    f.push_back({"detail_444_progressive_optimized_restarts", rgb(150, 90, true, o)});
    // Starting again from opts() drops the progressive, optimize and restart_rows settings of the
    // entry above, so this file is sequential.
    o = opts(75, 2, 2);
    o.restart_mcus = 3;
    f.push_back({"smooth_420_restart3", rgb(203, 117, false, o)});
  }
  f.push_back({"grey_q90", []() {
                 auto px = detailed(190, 97, 1, 4);
                 return ours(190, 97, 1, JPEG_CS_GRAYSCALE, px, opts(90, -1, -1)).data;
               }});
  f.push_back({"grey_progressive_q80", []() {
                 auto px = ct::photo(190, 97, 1, 5);
                 ct::EncOpts o = opts(80, -1, -1);
                 o.progressive = true;
                 return ours(190, 97, 1, JPEG_CS_GRAYSCALE, px, o).data;
               }});
  f.push_back({"cmyk_ycck_q85", []() {
                 auto px = detailed(75, 51, 4, 6);
                 return ours(75, 51, 4, JPEG_CS_CMYK, px, opts(85, -1, -1)).data;
               }});
  // Smaller than a single 8x8 block, so most of what is coded is padding beyond the picture's
  // edge.
  f.push_back({"tiny_3x2_420", []() {
                 auto px = ct::photo(3, 2, 3, 7);
                 return ours(3, 2, 3, JPEG_CS_RGB, px, opts(75, 2, 2)).data;
               }});
  // The independent test writer: end-of-band runs across blocks, restarts.
  f.push_back({"testenc_progressive_eobruns", []() {
                 testenc::Options o;
                 o.width = 181;
                 o.height = 99;
                 auto px = testenc::make_picture(181, 99, 1, 8);
                 testenc::Component c;
                 c.plane = px;
                 o.comps.push_back(c);
                 o.quality = 70;
                 o.progressive = true;
                 o.eob_runs = true;
                 return testenc::encode(o);
               }});
  f.push_back({"testenc_420_restart5", []() {
                 auto px = testenc::make_picture(133, 71, 3, 9);
                 return testenc::encode_rgb(133, 71, px, 88, 2, 2, 5, false);
               }});
  // These two come from the stb writer, so the decoder is also pinned on streams that this
  // project's encoder did not produce.
  f.push_back({"stb_q90", []() { return pt::stb_write_jpeg(160, 96, 3, detailed(160, 96, 3, 10), 90); }});
  f.push_back({"stb_q97", []() { return pt::stb_write_jpeg(160, 96, 3, ct::photo(160, 96, 3, 11), 97); }});
  // Larger, for longer runs through the entropy decoders.
  {
    ct::EncOpts o = opts(92, 2, 1);
    o.progressive = true;
    f.push_back({"big_detail_422_progressive", rgb(640, 360, true, o)});
    f.push_back({"big_detail_420_q90", rgb(640, 360, true, opts(90, 2, 2))});
  }
  return f;
}

struct Mode {
  const char *name;
  pt::Options o;
};

// Each mode is applied to each file: 21 files by 11 modes need 231 rows in the decode table.
// Adding one mode therefore calls for 21 new rows.
std::vector<Mode> modes() {
  std::vector<Mode> m;
  m.push_back({"default", {}});
  pt::Options o;
  o.out_space = JPEG_CS_GRAYSCALE;
  m.push_back({"grey", o});
  for (uint32_t den : {2u, 4u, 8u}) {
    // Resetting o before each mode keeps settings from leaking into the next one; without it,
    // "half" would also be grey.
    o = {};
    o.scale_den = den;
    m.push_back({den == 2 ? "half" : den == 4 ? "quarter" : "eighth", o});
  }
  o = {};
  o.dct = JPEG_DCT_IFAST;
  m.push_back({"ifast", o});
  o = {};
  o.dct = JPEG_DCT_FLOAT;
  m.push_back({"float", o});
  o = {};
  o.smooth = 0;
  m.push_back({"nosmooth", o});
  o = {};
  // Feeds the data 61 bytes at a time and asks for three rows per call, so decoding has to stop
  // and resume in mid-stream. The result is checked against its own pinned row, not against the
  // "default" one.
  o.step = 61;
  o.rows_per_call = 3;
  m.push_back({"suspending", o});
  o = {};
  o.buffered_last_scan_only = true;
  o.block_smoothing = 1;
  m.push_back({"buffered", o});
  o = {};
  o.quantize = true;
  o.colours = 64;
  m.push_back({"quantized", o});
  return m;
}

const Expect kDecode[] = {
#include "pinned_decode.inc"
};

// The input files are themselves encoded here, mostly by this project's encoder, so a change in
// encoded bytes can change these hashes with the decoder untouched. When both tests fail, look at
// EncodedBytes first.
TEST(PinnedOutput, DecodedPixels) {
  auto fs = files();
  auto ms = modes();
  for (const File &f : fs) {
    std::vector<uint8_t> jpeg = f.make();
    // Fatal, unlike the failures in check: an empty file ends the test and the files after it are
    // not tried.
    ASSERT_FALSE(jpeg.empty()) << f.name;
    for (const Mode &m : ms) {
      std::string name = std::string(f.name) + "/" + m.name;
      pt::Image a = pt::decode(jpeg, m.o);
      // Nothing asks for a.ok, so a mode that a file refuses is pinned by its fatal code like any
      // other result.
      check(name, hash_image(a), kDecode, sizeof kDecode / sizeof kDecode[0]);
      // The switch is global, so it has to be turned back on before the next mode's first decode
      // and the next file's encode.
      pictal::set_simd_allowed(false);
      pt::Image b = pt::decode(jpeg, m.o);
      pictal::set_simd_allowed(true);
      EXPECT_EQ(hash_image(a), hash_image(b)) << name << ": SIMD and scalar decodes differ";
    }
  }
}

// ---- Encoded bytes ---------------------------------------------------------

struct EncCase {
  std::string name;
  uint32_t w, h;
  int channels, space;
  bool det;
  ct::EncOpts o;
};

// The loops give 3 qualities x (3 samplings x 2 pictures + 1 grey) = 21 cases, and 17 single ones
// follow. Each name must be unique, being the whole key in the encode table.
std::vector<EncCase> enc_cases() {
  std::vector<EncCase> v;
  for (int q : {75, 90, 98}) {
    for (int s = 0; s < 3; s++) {
      static const char *sn[] = {"420", "422", "444"};
      // Parallel to sn: row s holds the factors for the sampling that sn[s] puts in the name, so
      // both must be reordered together.
      static const int hv[3][2] = {{2, 2}, {2, 1}, {1, 1}};
      for (bool det : {false, true}) {
        std::string name =
            std::string(det ? "detail_" : "smooth_") + sn[s] + "_q" + std::to_string(q);
        v.push_back({name, 203, 117, 3, JPEG_CS_RGB, det, opts(q, hv[s][0], hv[s][1])});
      }
    }
    v.push_back({"grey_q" + std::to_string(q), 190, 97, 1, JPEG_CS_GRAYSCALE, true, opts(q, -1, -1)});
  }
  ct::EncOpts o = opts(85, 2, 2);
  o.progressive = true;
  v.push_back({"smooth_420_progressive", 203, 117, 3, JPEG_CS_RGB, false, o});
  o = opts(95, 2, 1);
  o.progressive = true;
  v.push_back({"detail_422_progressive", 211, 131, 3, JPEG_CS_RGB, true, o});
  // Deliberately keeps o from the case above, so this one differs from it only in optimize. The
  // float case below builds on the ifast one in the same way.
  o.optimize = true;
  v.push_back({"detail_422_progressive_optimized", 211, 131, 3, JPEG_CS_RGB, true, o});
  o = opts(80, -1, -1);
  o.progressive = true;
  v.push_back({"grey_progressive", 190, 97, 1, JPEG_CS_GRAYSCALE, true, o});
  o = opts(98, 1, 1);
  o.optimize = true;
  v.push_back({"detail_444_optimized", 211, 131, 3, JPEG_CS_RGB, true, o});
  o = opts(75, 2, 2);
  o.restart_mcus = 3;
  v.push_back({"smooth_420_restart3", 203, 117, 3, JPEG_CS_RGB, false, o});
  o = opts(90, 2, 2);
  o.restart_rows = 1;
  o.progressive = true;
  v.push_back({"detail_420_progressive_restart_rows", 150, 90, 3, JPEG_CS_RGB, true, o});
  o = opts(90, 2, 2);
  o.dct = JPEG_DCT_IFAST;
  v.push_back({"detail_420_ifast", 211, 131, 3, JPEG_CS_RGB, true, o});
  o.dct = JPEG_DCT_FLOAT;
  v.push_back({"detail_420_float", 211, 131, 3, JPEG_CS_RGB, true, o});
  o = opts(90, 2, 2);
  o.smoothing = 10;
  v.push_back({"detail_420_smoothing10", 211, 131, 3, JPEG_CS_RGB, true, o});
  o = opts(90, 4, 1);
  v.push_back({"detail_411", 211, 131, 3, JPEG_CS_RGB, true, o});
  o = opts(85, -1, -1);
  v.push_back({"cmyk_ycck", 75, 51, 4, JPEG_CS_CMYK, true, o});
  o = opts(85, 2, 2);
  o.suspend_every = 3;
  v.push_back({"detail_420_suspending", 211, 131, 3, JPEG_CS_RGB, true, o});
  o = opts(75, 2, 2);
  v.push_back({"tiny_1x1", 1, 1, 3, JPEG_CS_RGB, false, o});
  v.push_back({"tiny_7x5", 7, 5, 3, JPEG_CS_RGB, true, o});
  o = opts(90, 2, 2);
  v.push_back({"big_detail_420", 640, 360, 3, JPEG_CS_RGB, true, o});
  o = opts(97, 1, 1);
  v.push_back({"big_detail_444", 640, 360, 3, JPEG_CS_RGB, true, o});
  return v;
}

const Expect kEncode[] = {
#include "pinned_encode.inc"
};

TEST(PinnedOutput, EncodedBytes) {
  for (const EncCase &c : enc_cases()) {
    auto px = c.det ? detailed(c.w, c.h, c.channels, 12) : ct::photo(c.w, c.h, c.channels, 13);
    ct::Encoded e = ct::encode(c.w, c.h, c.channels, c.space, px, c.o);
    // Non-fatal, so a failed encode is still hashed, with its fatal code, and the remaining cases
    // run.
    EXPECT_TRUE(e.ok) << c.name;
    check(c.name, hash_bytes(e), kEncode, sizeof kEncode / sizeof kEncode[0]);
    pictal::set_simd_allowed(false);
    ct::Encoded plain = ct::encode(c.w, c.h, c.channels, c.space, px, c.o);
    pictal::set_simd_allowed(true);
    // Compares the two encodes with each other instead of with the table, which tells a SIMD
    // mismatch apart from a change common to both paths.
    EXPECT_EQ(hash_bytes(e), hash_bytes(plain)) << c.name << ": SIMD and plain encodes differ";
  }
}

}  // namespace
