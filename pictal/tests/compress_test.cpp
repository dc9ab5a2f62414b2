// Compression: parameters, the forward path, Huffman coding, markers, and
// round trips through pictal's decoder and stb_image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "compress_helpers.h"
#include "helpers.h"
#include "pictal/common/internal.h"
#include "pictal/compress/cinternal.h"

namespace {

using ct::EncOpts;
using ct::Encoded;

// A compressor tied to its own error catcher for the length of a test. A fatal error leaves the
// library by a jump to catcher.jump, so a test calls setjmp on that buffer before library calls of
// its own that may fail.
struct Cmp {
  pt::Catcher catcher;
  jpeg_compressor c;
  Cmp() {
    // The clearing comes first because it would wipe the error manager pointer, and the pointer
    // comes before the create call so that errors raised there already reach the catcher.
    memset(&c, 0, sizeof c);
    c.error_manager = pt::install(&catcher);
    jpeg_create_compress(&c);
  }
  ~Cmp() { jpeg_destroy_compress(&c); }
};

// Passes when stmt raises a fatal error with the given code. setjmp returns 0 on the direct call,
// so stmt runs; the jump out of the library then comes back with a nonzero value and lands in the
// comparison. The macro takes over the catcher's jump buffer, so a test that goes on with calls
// that may fail should call setjmp again afterwards, as the raw data test does.
#define EXPECT_CFATAL(catcher, code, stmt)                                  \
  do {                                                                      \
    if (setjmp((catcher).jump) == 0) {                                      \
      stmt;                                                                 \
      ADD_FAILURE() << "no fatal error";                                    \
    } else {                                                                \
      EXPECT_EQ((catcher).fatal_code, code) << (catcher).fatal_text;        \
    }                                                                       \
  } while (0)

// Walks the marker segments of a stream; returns the marker codes in order
// (entropy-coded data skipped) and the payloads.
struct Seg {
  // Second byte of the marker, without the leading 0xFF: 0xD8 for the start of the image, for
  // example.
  int code;
  // Payload without the two length bytes; empty for markers that carry no length (start, end and
  // restart markers).
  std::vector<uint8_t> data;
};
// Steps through the bytes with one index and relies on JPEG byte stuffing: inside entropy-coded
// data an 0xFF is followed by 0x00 or by a restart code, so another code there ends the scan. The
// stream must hold complete segments, since the length field is followed as it stands.
std::vector<Seg> segments(const std::vector<uint8_t> &f) {
  std::vector<Seg> out;
  size_t i = 0;
  while (i + 1 < f.size()) {
    if (f[i] != 0xFF) {
      i++;
      continue;
    }
    int code = f[i + 1];
    // Neither a stuffed zero nor a restart marker has a length field, so reading one here would
    // jump to a wrong place. Restart markers are still recorded, because the restart test counts
    // them.
    if (code == 0x00 || code == 0xFF || (code >= 0xD0 && code <= 0xD7)) {
      i++;
      if (code >= 0xD0 && code <= 0xD7) out.push_back({code, {}});
      if (code >= 0xD0) i++;
      continue;
    }
    if (code == 0xD8 || code == 0xD9) {
      out.push_back({code, {}});
      i += 2;
      continue;
    }
    // The big-endian length counts its own two bytes but not the marker. A JFIF segment with
    // length 16 thus has 14 payload bytes, from i + 4 up to i + 18, and the next marker is looked
    // for at i + 18.
    size_t len = size_t(f[i + 2]) << 8 | f[i + 3];
    out.push_back({code, std::vector<uint8_t>(f.begin() + long(i) + 4, f.begin() + long(i) + 2 + long(len))});
    // After a start-of-scan header this lands on the first entropy-coded byte, and the loop then
    // moves byte by byte until the next marker.
    i += 2 + len;
  }
  return out;
}
std::vector<int> codes(const std::vector<uint8_t> &f) {
  std::vector<int> v;
  for (auto &s : segments(f)) v.push_back(s.code);
  return v;
}

// ---- Parameters -------------------------------------------------------------------

TEST(CompressParams, QualityScaling) {
  // The expected values fit 5000 / q below 50 and 200 - 2q from 50 on: 10 gives 500, 75 gives 50.
  // Input outside 1 to 100 is clamped first, so 0 and -5 act like 1 (5000) and 150 acts like 100
  // (0).
  EXPECT_EQ(jpeg_quality_scaling(50), 100);
  EXPECT_EQ(jpeg_quality_scaling(75), 50);
  EXPECT_EQ(jpeg_quality_scaling(100), 0);
  EXPECT_EQ(jpeg_quality_scaling(0), 5000);
  EXPECT_EQ(jpeg_quality_scaling(-5), 5000);
  EXPECT_EQ(jpeg_quality_scaling(150), 0);
  EXPECT_EQ(jpeg_quality_scaling(10), 500);
}

TEST(CompressParams, QuantTables) {
  Cmp k;
  k.c.width = k.c.height = 8;
  k.c.input_channels = 3;
  k.c.input_colour_space = JPEG_CS_RGB;
  // Arms the jump buffer for the calls that follow. An unexpected fatal error comes back here with
  // a nonzero value and fails the assertion instead of ending the process.
  ASSERT_EQ(setjmp(k.catcher.jump), 0);
  jpeg_set_defaults(&k.c);
  EXPECT_EQ(k.c.quant_tables[0]->values[0], 8);
  jpeg_set_quality(&k.c, 100, 1);
  // Quality 100 scales by 0 percent, which would make each entry 0; a quantizer of 0 cannot be
  // divided by, so entries are raised to 1.
  for (int i = 0; i < 64; i++) EXPECT_EQ(k.c.quant_tables[0]->values[i], 1);
  jpeg_set_quality(&k.c, 1, 1);
  for (int i = 0; i < 64; i++) EXPECT_LE(k.c.quant_tables[1]->values[i], 255);
  // With the baseline limit on, large entries stop at 255, the most an 8-bit table can hold. The
  // same entry comes out as 4950 below, where the last argument is 0 and the limit is off.
  EXPECT_EQ(k.c.quant_tables[1]->values[63], 255);
  jpeg_set_quality(&k.c, 1, 0);
  EXPECT_EQ(k.c.quant_tables[1]->values[63], 4950);
  // Huge basic values times a large scale clamp instead of wrapping.
  uint32_t big[64];
  // Multiplied by 5000 these values need far more than 32 bits, so the scaling has to be done in a
  // wider type before the clamp to 32767. Subtracting i makes the entries differ, so a wrapped
  // product would not happen to agree everywhere.
  for (int i = 0; i < 64; i++) big[i] = 0x7FFFFFFFu - uint32_t(i);
  jpeg_add_quant_table(&k.c, 2, big, 5000, 0);
  for (int i = 0; i < 64; i++) EXPECT_EQ(k.c.quant_tables[2]->values[i], 32767);
  // Slots 0 to 3 exist, so 4 is the first index that must be refused.
  EXPECT_CFATAL(k.catcher, 33, jpeg_add_quant_table(&k.c, 4, big, 100, 0));
}

TEST(CompressParams, ColourSpacesAndStates) {
  Cmp k;
  k.c.width = k.c.height = 8;
  k.c.input_channels = 3;
  k.c.input_colour_space = JPEG_CS_RGB;
  ASSERT_EQ(setjmp(k.catcher.jump), 0);
  jpeg_set_defaults(&k.c);
  EXPECT_EQ(k.c.file_colour_space, JPEG_CS_YCBCR);
  EXPECT_TRUE(k.c.write_jfif);
  EXPECT_EQ(k.c.components[0].h_factor, 2);
  EXPECT_EQ(k.c.components[1].quant_slot, 1);
  jpeg_set_colorspace(&k.c, JPEG_CS_RGB);
  EXPECT_FALSE(k.c.write_jfif);
  EXPECT_TRUE(k.c.write_adobe);
  // Component ids are the letters of the channels in ASCII: 82 is R, 71 is G, 66 is B.
  EXPECT_EQ(k.c.components[0].id, 82);
  EXPECT_EQ(k.c.components[1].id, 71);
  EXPECT_EQ(k.c.components[2].id, 66);
  k.c.input_channels = 11;
  EXPECT_CFATAL(k.catcher, 28, jpeg_set_colorspace(&k.c, JPEG_CS_UNKNOWN));
  EXPECT_CFATAL(k.catcher, 12, jpeg_set_colorspace(&k.c, 9));
  k.c.input_colour_space = 7;
  EXPECT_CFATAL(k.catcher, 11, jpeg_default_colorspace(&k.c));
  // The state is set by hand to reach the check without running a real compression. It is put back
  // before the destructor destroys the object.
  k.c.state = JPEG_STATE_C_SCANNING;
  EXPECT_CFATAL(k.catcher, 22, jpeg_set_quality(&k.c, 50, 1));
  k.c.state = JPEG_STATE_C_START;
}

// The expected counts follow the number of components n: 2 + 4n scans up to four components (6, 14
// and 18 for 1, 3 and 4), and 6n for five (30), because a JPEG scan holds at most four components
// and the DC scans can no longer be shared. YCbCr has its own shorter script of 10 scans.
TEST(CompressParams, SimpleProgressionCounts) {
  struct Case {
    int channels, space, scans;
  } cases[] = {{1, JPEG_CS_GRAYSCALE, 6}, {3, JPEG_CS_RGB, 14}, {3, JPEG_CS_YCBCR, 10},
               {5, JPEG_CS_UNKNOWN, 30}, {4, JPEG_CS_CMYK, 18}};
  for (const Case &cs : cases) {
    Cmp k;
    k.c.width = k.c.height = 8;
    k.c.input_channels = cs.channels;
    // Pixels for the YCbCr case come in as RGB. The defaults turn RGB input into a YCbCr file, so
    // the plain RGB case needs the explicit jpeg_set_colorspace call below; the script must be
    // built after it, as it depends on the file space.
    k.c.input_colour_space = cs.space == JPEG_CS_YCBCR ? JPEG_CS_RGB : cs.space;
    ASSERT_EQ(setjmp(k.catcher.jump), 0);
    jpeg_set_defaults(&k.c);
    jpeg_set_colorspace(&k.c, cs.space);
    jpeg_simple_progression(&k.c);
    EXPECT_EQ(k.c.scan_count, cs.scans) << cs.channels;
  }
}

// ---- Kernels ------------------------------------------------------------------------

TEST(CompressKernels, ColourTable) {
  int32_t t[8 * 256];
  pictal::rgb_ycc_table(t);
  uint8_t px[6] = {255, 255, 255, 0, 0, 0};
  uint8_t y[2], cb[2], cr[2];
  // White and black check the ends of the luma range, and both must give the neutral chroma value
  // 128, since a grey has no colour difference.
  pictal::rgb_ycc_scalar(px, 3, y, cb, cr, 2, t);
  EXPECT_EQ(y[0], 255);
  EXPECT_EQ(cb[0], 128);
  EXPECT_EQ(cr[0], 128);
  EXPECT_EQ(y[1], 0);
  EXPECT_EQ(cb[1], 128);
  EXPECT_EQ(cr[1], 128);
  // SIMD equals scalar over odd widths and strides.
  // The smooth picture, then every sample value in every channel.
  for (int pic = 0; pic < 2; pic++) {
    std::vector<uint8_t> img = ct::photo(301, 1, 4, 3);
    if (pic == 1) {
      img.resize(4 * 1024);
      // Within 256 bytes, one channel of a four-byte pixel steps by 4 * 97 and meets only the 64
      // values that share one remainder modulo 4. The 13 added per 256 bytes is odd and shifts
      // that remainder, so four such runs, or 1024 bytes, bring every value into every channel.
      for (size_t i = 0; i < img.size(); i++) img[i] = uint8_t(i * 97 + i / 256 * 13);
    }
    // The widest case below reads at most 3n bytes out of the 4(n + 1) in the image. For the
    // 301-pixel picture n is 300, so it reads 900 of 1204 bytes at either stride.
    uint32_t n = uint32_t(img.size() / 4) - 1;
    for (pictal::YccFn simd : {pictal::YccFn(pictal::rgb_ycc_sse2), pictal::rgb_ycc_avx2()}) {
      // The AVX2 getter returns a function pointer that may be null, in which case only SSE2 is
      // compared.
      if (!simd) continue;
      for (int stride : {3, 4}) {
        for (uint32_t w : {1u, 7u, 16u, 33u, 47u, n / uint32_t(stride) * 3u}) {
          std::vector<uint8_t> a(3 * w), b(3 * w);
          pictal::rgb_ycc_scalar(img.data(), stride, a.data(), a.data() + w, a.data() + 2 * w, w, t);
          simd(img.data(), stride, b.data(), b.data() + w, b.data() + 2 * w, w, t);
          EXPECT_EQ(a, b) << w << " " << stride;
        }
      }
    }
  }
}

// Quantization as the text states it.
int ref_quantize(int32_t t, int32_t q) {
  // Rounding works on the magnitude and the sign is put back afterwards, so halves move away from
  // zero on both sides. With q = 8, t = -4 becomes 4 + 4 = 8 and gives -1, while t = -3 becomes 7
  // and gives 0.
  if (t < 0) {
    t = -t + q / 2;
    return t >= q ? -(t / q) : 0;
  }
  t += q / 2;
  return t >= q ? t / q : 0;
}

TEST(CompressKernels, ForwardDctAndQuantize) {
  // A flat block of 136 gives DC 512; with quantizer 8 (divisor 64) that is 8.
  uint8_t flat[8][8];
  memset(flat, 136, sizeof flat);
  const jpeg_sample *rows[8];
  for (int r = 0; r < 8; r++) rows[r] = flat[r];
  int32_t ws[64];
  pictal::fdct_islow_scalar(rows, 0, ws);
  // Samples are shifted down by 128 first, so each of the 64 contributes 8 and the DC term is 64 *
  // 8 = 512. That is eight times the orthonormal value of 64.
  EXPECT_EQ(ws[0], 512);
  for (int i = 1; i < 64; i++) EXPECT_EQ(ws[i], 0);
  int32_t div[64];
  // The divisor takes the factor of 8 back out of the transform: (512 + 32) / 64 gives 8.
  for (int i = 0; i < 64; i++) div[i] = 8 << 3;
  jpeg_coef out[64];
  pictal::quantize_scalar(ws, div, out);
  EXPECT_EQ(out[0], 8);
  // All 128 gives zeros everywhere.
  memset(flat, 128, sizeof flat);
  pictal::IslowDivisors idiv;
  uint16_t quant8[64];
  for (uint16_t &v : quant8) v = 8;
  pictal::islow_divisors(quant8, &idiv);
  // This kernel joins the transform and the quantization. Its divisors come from the plain table
  // values through islow_divisors, not from hand-scaled ones as above.
  pictal::islow_quant_scalar(rows, 0, &idiv, out);
  for (int i = 0; i < 64; i++) EXPECT_EQ(out[i], 0);
  // Quantization equals the reference for values around the halves.
  uint32_t s = 7;
  for (int n = 0; n < 20000; n++) {
    s = s * 1103515245u + 12345u;
    int32_t q = int32_t((s >> 8) % 2000) + 1;
    s = s * 1103515245u + 12345u;
    int32_t t = int32_t((s >> 4) % 70001) - 35000;
    // Every fourth round sits on the rounding threshold, where an error by one would show. For
    // even q, q / 2 gives 1 (8 and 4); for odd q the integer half falls short and gives 0 (5 and
    // 2). Bit 3 of n switches the sign.
    if (n % 4 == 0) t = (n & 8) ? q / 2 : -(q / 2);
    int32_t w[64] = {t};
    int32_t d[64];
    for (int i = 0; i < 64; i++) d[i] = q;
    jpeg_coef o[64];
    pictal::quantize_scalar(w, d, o);
    ASSERT_EQ(o[0], ref_quantize(t, q)) << t << " " << q;
  }
  int32_t w2[64] = {4};
  int32_t d2[64];
  for (int i = 0; i < 64; i++) d2[i] = 8;
  pictal::quantize_scalar(w2, d2, out);
  EXPECT_EQ(out[0], 1);  // exactly half of an even divisor rounds away from zero
  w2[0] = -4;
  pictal::quantize_scalar(w2, d2, out);
  EXPECT_EQ(out[0], -1);
  // SIMD islow + quantize equals the scalar one on photo blocks and on the
  // extremes (flat 0 and 255, checkerboards and stripes of 0/255).
  std::vector<uint8_t> img = ct::photo(64, 8, 1, 5);
  for (int r = 0; r < 8; r++)
    for (int x = 0; x < 40; x++) {
      // The first 40 columns become five synthetic blocks, one per case, and the last 24 columns
      // keep three photo blocks, so one pass over the row covers both kinds.
      uint8_t v = 0;
      switch (x / 8) {
        case 0: v = 0; break;
        case 1: v = 255; break;
        case 2: v = ((x + r) & 1) ? 255 : 0; break;
        case 3: v = (r & 1) ? 0 : 255; break;
        case 4: v = (x & 4) ? 255 : 0; break;
      }
      img[size_t(r) * 64 + size_t(x)] = v;
    }
  for (int r = 0; r < 8; r++) rows[r] = img.data() + r * 64;
  for (int qv : {1, 2, 8, 50, 255, 32767, 65533}) {
    uint16_t quant[64];
    // Adding 0, 1 or 2 gives neighbouring coefficients different divisors, so a kernel that mixes
    // up positions is caught. The largest start, 65533, ends at 65535, the most a 16-bit table
    // entry can hold.
    for (int i = 0; i < 64; i++) quant[i] = uint16_t(qv + i % 3);
    pictal::islow_divisors(quant, &idiv);
    for (uint32_t col = 0; col < 64; col += 8) {
      jpeg_coef a[64], b[64];
      pictal::islow_quant_scalar(rows, col, &idiv, a);
      pictal::islow_quant_sse2(rows, col, &idiv, b);
      ASSERT_EQ(0, memcmp(a, b, sizeof a)) << qv << " " << col;
      // The two-block kernel on this block and the next.
      if (pictal::islow_quant2_avx2() && col + 16 <= 64) {
        // The two-block kernel takes column col and the one eight samples on, hence the limit of
        // col + 16 in the condition. Each output is compared with its own scalar result.
        jpeg_coef c0[64], c1[64], ref1[64];
        pictal::islow_quant_scalar(rows, col + 8, &idiv, ref1);
        pictal::islow_quant2_avx2()(rows, col, &idiv, c0, c1);
        ASSERT_EQ(0, memcmp(a, c0, sizeof a)) << qv << " " << col;
        ASSERT_EQ(0, memcmp(ref1, c1, sizeof a)) << qv << " " << col + 8;
      }
    }
  }
}

// Quantizing by reciprocals gives the divisions' quotients for every
// transform value of 8-bit samples and every quantizer of 16-bit tables,
// whole multiples and halves among them.
TEST(CompressKernels, ReciprocalQuantizationIsExact) {
  pictal::IslowDivisors div;
  uint16_t quant[64];
  // Every quantizer up to 300 is tried, where rounding steps are closest together, then every 37th
  // up to about 5000 and every 1021st to the end of the 16-bit range, which keeps the running time
  // bounded.
  for (uint32_t q0 = 1; q0 <= 65535; q0 += (q0 < 300 ? 1 : q0 < 5000 ? 37 : 1021)) {
    for (int i = 0; i < 64; i++) quant[i] = uint16_t(q0);
    pictal::islow_divisors(quant, &div);
    int32_t d = div.q[0];
    // Values around multiples of the divisor and its halves, and a sweep.
    int32_t ws[64];
    int n = 0;
    // Values are collected in ws until a whole block of 64 is ready, because the kernels work on
    // blocks. A partly filled block is padded with zeros, which must quantize to zero in both
    // versions.
    auto flush = [&]() {
      for (int i = n; i < 64; i++) ws[i] = 0;
      jpeg_coef a[64], b[64];
      pictal::quantize_scalar(ws, div.q, a);
      pictal::quantize_recip_sse2(ws, &div, b);
      for (int i = 0; i < 64; i++) ASSERT_EQ(a[i], b[i]) << ws[i] << " / " << d;
      n = 0;
    };
    // For each multiple m * d the value itself, its half step and their neighbours at distance 1
    // are tried with both signs, since a reciprocal goes wrong first where the quotient changes.
    // The limit of 33000 lies well beyond the flat extreme of 8-bit input: 64 samples of -128 add
    // up to -8192.
    for (int32_t m = 0; m * d <= 33000 && m < 40000; m++)
      for (int32_t off : {-1, 0, 1}) {
        for (int32_t base : {m * d, m * d + d / 2}) {
          for (int32_t sgn : {1, -1}) {
            int32_t t = sgn * (base + off);
            if (t < -33000 || t > 33000) continue;
            ws[n++] = t;
            if (n == 64) flush();
          }
        }
      }
    // A coarse sweep covers values away from the multiples. It matters most for large divisors,
    // where the loop above finds few multiples within the range.
    for (int32_t t = -33000; t <= 33000; t += 61) {
      ws[n++] = t;
      if (n == 64) flush();
    }
    // Compares what is left after the last full block.
    flush();
  }
}

// ---- Optimal Huffman tables -------------------------------------------------------------

// Reference: the procedure as written, with plain lists.
bool ref_optimal(std::vector<uint64_t> freq, uint8_t counts[17], std::vector<int> &symbols) {
  freq.resize(257);
  // An extra symbol 256 takes part with the lowest count. It ends up with a code of the greatest
  // length and reserves the all-ones code, so no real symbol can receive it.
  freq[256] = 1;
  std::vector<int> size(257, 0);
  std::vector<std::vector<int>> chain(257);
  for (int i = 0; i < 257; i++) chain[i] = {i};
  for (;;) {
    int c1 = -1, c2 = -1;
    // The comparison uses <=, so on equal counts the highest symbol wins. The library has to break
    // ties the same way, or the lengths would differ although both trees are optimal.
    for (int i = 0; i < 257; i++)
      if (freq[i] && (c1 < 0 || freq[i] <= freq[c1])) c1 = i;
    for (int i = 0; i < 257; i++)
      if (freq[i] && i != c1 && (c2 < 0 || freq[i] <= freq[c2])) c2 = i;
    // With only one nonzero count left, the tree is complete.
    if (c2 < 0) break;
    freq[c1] += freq[c2];
    freq[c2] = 0;
    // Joining two subtrees puts a new root above them, so each symbol in either one gets a code
    // that is one bit longer.
    for (int s : chain[c1]) size[s]++;
    for (int s : chain[c2]) size[s]++;
    chain[c1].insert(chain[c1].end(), chain[c2].begin(), chain[c2].end());
    chain[c2].clear();
  }
  int bits[33] = {};
  for (int i = 0; i < 257; i++) {
    // Lengths are counted up to 32 bits. Longer ones make the reference fail, and the library is
    // expected to raise fatal error 41 for the same counts.
    if (size[i] > 32) return false;
    if (size[i]) bits[size[i]]++;
  }
  // Shortens codes to the 16 bits that JPEG allows. Two codes of length i leave: one takes their
  // shared prefix at i - 1, the other joins a shorter code of length j, which is split into two of
  // length j + 1. The number of codes and the code space they fill stay the same.
  for (int i = 32; i > 16; i--)
    while (bits[i] > 0) {
      int j = i - 2;
      while (bits[j] == 0) j--;
      bits[i] -= 2;
      bits[i - 1]++;
      bits[j + 1] += 2;
      bits[j]--;
    }
  int i = 16;
  while (bits[i] == 0) i--;
  // Takes the reserved symbol back out of the greatest length still in use, which leaves its
  // all-ones code unassigned.
  bits[i]--;
  counts[0] = 0;
  for (int k = 1; k <= 16; k++) counts[k] = uint8_t(bits[k]);
  symbols.clear();
  // Symbols are listed by their length before the limit, then by value. Shortening changes only
  // how many codes each length has, not the order of the symbols, so the original lengths up to 32
  // still give the right sequence.
  for (int len = 1; len <= 32; len++)
    for (int s = 0; s < 256; s++)
      if (size[s] == len) symbols.push_back(s);
  return true;
}

bool run_optimal(const std::vector<uint64_t> &f, jpeg_huff_table *t, pictal::HuffCodes *hc,
                 int *code) {
  Cmp k;
  // The counts are copied because the library takes them through a pointer it may write to. The
  // copy is made before setjmp, so a fatal jump does not skip its destructor.
  std::vector<uint64_t> f2 = f;
  if (setjmp(k.catcher.jump) != 0) {
    *code = k.catcher.fatal_code;
    return false;
  }
  memset(t, 0, sizeof *t);
  // Set beforehand so that the caller can see that building a new table clears the flag; otherwise
  // the table would count as already sent.
  t->written = 1;
  pictal::huff_optimal_table(&k.c, t, f2.data());
  // huff_make_codes finds the table through a slot of the compressor, so t is lent to AC slot 0.
  // It belongs to the caller and is taken out again before the compressor is destroyed.
  k.c.ac_tables[0] = t;
  pictal::huff_make_codes(&k.c, false, 0, hc);
  k.c.ac_tables[0] = nullptr;
  return true;
}

TEST(CompressHuffman, OptimalTablesMatchReference) {
  uint32_t s = 99;
  for (int n = 0; n < 300; n++) {
    std::vector<uint64_t> f(257, 0);
    // Every seventh round draws only two symbols, the smallest interesting tree. The two draws may
    // hit the same symbol, in which case their counts add up and only one symbol is used.
    int used = n % 7 == 0 ? 2 : int(1 + (s % 256));
    for (int k = 0; k < used; k++) {
      s = s * 1103515245u + 12345u;
      int sym = int((s >> 8) % 256);
      s = s * 1103515245u + 12345u;
      // Skewed (Fibonacci-like) frequencies force long codes and the limit.
      f[size_t(sym)] += n % 3 == 0 ? (uint64_t(1) << (k % 40)) : 1 + ((s >> 4) % 1000);
    }
    // One huge count checks that sums are kept in 64 bits; in 32 bits it would be cut to zero.
    if (n == 5) f[3] = uint64_t(1) << 62;  // counts beyond 32 bits
    uint8_t rc[17];
    std::vector<int> rs;
    bool ref_ok = ref_optimal(f, rc, rs);
    jpeg_huff_table t;
    pictal::HuffCodes hc;
    int code = 0;
    ASSERT_EQ(run_optimal(f, &t, &hc, &code), ref_ok) << n;
    if (!ref_ok) {
      EXPECT_EQ(code, 41);
      continue;
    }
    ASSERT_EQ(0, memcmp(rc, t.counts, 17)) << n;
    for (size_t i = 0; i < rs.size(); i++) ASSERT_EQ(t.symbols[i], rs[i]) << n;
    EXPECT_FALSE(t.written);
    // The codes must form a valid table with no all-ones code.
    for (int sym = 0; sym < 256; sym++)
      if (hc.size[sym]) {
        EXPECT_LE(hc.size[sym], 16);
        EXPECT_NE(hc.code[sym], (1u << hc.size[sym]) - 1) << n;
      }
    if (used == 2 && rs.size() == 2) {
      // Two symbols and the reserved one form a tree with lengths 1, 2 and 2, so neither real
      // symbol may need more than two bits.
      for (int sym : rs) EXPECT_LE(hc.size[sym], 2);
    }
  }
}

// ---- Round trips --------------------------------------------------------------------

struct Layout {
  const char *name;
  // A value of -1 is handed on to EncOpts, where it leaves the default file space or sampling in
  // place.
  int channels, in_space, file_space, h0, v0;
};
const Layout kLayouts[] = {
    {"gray", 1, JPEG_CS_GRAYSCALE, -1, -1, -1},
    {"420", 3, JPEG_CS_RGB, -1, 2, 2},
    {"422", 3, JPEG_CS_RGB, -1, 2, 1},
    {"444", 3, JPEG_CS_RGB, -1, 1, 1},
    {"rgb", 3, JPEG_CS_RGB, JPEG_CS_RGB, -1, -1},
    {"411box", 3, JPEG_CS_RGB, -1, 4, 1},
};

TEST(CompressRoundTrip, DecodesInPictalAndStb) {
  // The sizes cover a single pixel, edges that end inside a block, whole blocks, one column past a
  // block boundary, and a narrow tall picture.
  const uint32_t sizes[][2] = {{1, 1}, {37, 23}, {64, 64}, {129, 67}, {17, 200}};
  for (const Layout &L : kLayouts) {
    for (auto &sz : sizes) {
      uint32_t w = sz[0], h = sz[1];
      std::vector<uint8_t> src = ct::photo(w, h, L.channels, w + h);
      EncOpts o;
      o.file_space = L.file_space;
      o.h0 = L.h0;
      o.v0 = L.v0;
      o.quality = 90;
      // Seven rows per call never match the 8 or 16 rows of an MCU row, so the encoder has to hold
      // incomplete row groups from one call to the next.
      o.rows_per_call = 7;
      Encoded e = ct::encode(w, h, L.channels, L.in_space, src, o);
      ASSERT_TRUE(e.ok) << L.name << " " << w << "x" << h << " fatal " << e.fatal_code;
      pt::Image img = pt::decode(e.data);
      ASSERT_EQ(img.ok, 1) << L.name << " " << img.fatal_text;
      ASSERT_EQ(img.width, w);
      ASSERT_EQ(img.height, h);
      ASSERT_EQ(img.channels, L.channels);
      EXPECT_TRUE(img.warnings.empty()) << L.name;
      int sw = 0, sh = 0;
      std::vector<uint8_t> sp = pt::stb_decode(e.data, &sw, &sh, L.channels);
      ASSERT_EQ(size_t(sw) * size_t(sh) * size_t(L.channels), img.pixels.size()) << L.name;
      double ps = ct::psnr(img.pixels, src);
      if (w * h > 1) {
        EXPECT_GT(ps, 28.0) << L.name << " " << w << "x" << h;
      }
      pt::Diff d = pt::compare(img.pixels, sp);
      // Without horizontal subsampling the two decoders differ only by rounding, so each sample
      // may be off by 3 at most. With it they may also interpolate chroma differently, and only
      // the overall closeness is compared.
      if (L.h0 <= 1 || L.channels == 1) {
        EXPECT_LE(d.max, 3) << L.name << " " << w << "x" << h;
      } else {
        EXPECT_GT(d.psnr, 33.0) << L.name << " " << w << "x" << h;
      }
    }
  }
}

TEST(CompressRoundTrip, PsnrRisesWithQuality) {
  std::vector<uint8_t> src = ct::photo(160, 120, 3, 4);
  double last = 0;
  size_t last_size = 0;
  for (int q : {5, 25, 50, 75, 90, 100}) {
    EncOpts o;
    o.quality = q;
    Encoded e = ct::encode(160, 120, 3, JPEG_CS_RGB, src, o);
    ASSERT_TRUE(e.ok);
    pt::Image img = pt::decode(e.data);
    ASSERT_EQ(img.ok, 1);
    double p = ct::psnr(img.pixels, src);
    // Qualities run upwards, and each step must beat the one before in both closeness and file
    // size. After the loop, last holds the result for quality 100.
    EXPECT_GT(p, last) << q;
    EXPECT_GT(e.data.size(), last_size) << q;
    last = p;
    last_size = e.data.size();
  }
  EXPECT_GT(last, 34.0);
}

TEST(CompressRoundTrip, DctMethodsAndSmoothing) {
  std::vector<uint8_t> src = ct::photo(99, 61, 3, 8);
  for (int dct : {JPEG_DCT_ISLOW, JPEG_DCT_IFAST, JPEG_DCT_FLOAT}) {
    for (int sm : {0, 10}) {
      EncOpts o;
      o.dct = dct;
      o.smoothing = sm;
      o.quality = 90;
      Encoded e = ct::encode(99, 61, 3, JPEG_CS_RGB, src, o);
      ASSERT_TRUE(e.ok) << dct << " " << e.fatal_code;
      pt::Image img = pt::decode(e.data);
      ASSERT_EQ(img.ok, 1);
      // Smoothing blurs the picture before it is coded, so the limit is lower than for the
      // transforms alone.
      EXPECT_GT(ct::psnr(img.pixels, src), sm ? 27.0 : 30.0) << dct << " " << sm;
    }
  }
}

TEST(CompressRoundTrip, OptimizedTablesSmallerSamePixels) {
  std::vector<uint8_t> src = ct::photo(200, 150, 3, 11);
  for (uint32_t restart : {0u, 3u}) {
    EncOpts o;
    o.restart_mcus = restart;
    Encoded plain = ct::encode(200, 150, 3, JPEG_CS_RGB, src, o);
    o.optimize = true;
    Encoded opt = ct::encode(200, 150, 3, JPEG_CS_RGB, src, o);
    ASSERT_TRUE(plain.ok && opt.ok);
    EXPECT_LT(opt.data.size(), plain.data.size());
    pt::Image a = pt::decode(plain.data), b = pt::decode(opt.data);
    ASSERT_EQ(a.ok, 1);
    ASSERT_EQ(b.ok, 1);
    // Optimized tables change only how coefficients are written, not their values, so the pixels
    // must be identical, with and without restart markers.
    EXPECT_EQ(a.pixels, b.pixels);
    int sw, sh;
    EXPECT_EQ(pt::stb_decode(opt.data, &sw, &sh, 3).size(), src.size());
  }
}

TEST(CompressRoundTrip, RestartMarkers) {
  std::vector<uint8_t> src = ct::photo(64, 16, 1, 2);
  EncOpts o;
  Encoded plain = ct::encode(64, 16, 1, JPEG_CS_GRAYSCALE, src, o);
  o.restart_mcus = 2;
  Encoded rs = ct::encode(64, 16, 1, JPEG_CS_GRAYSCALE, src, o);
  ASSERT_TRUE(rs.ok);
  std::vector<int> rst;
  for (int cd : codes(rs.data))
    if (cd >= 0xD0 && cd <= 0xD7) rst.push_back(cd - 0xD0);
  // 16 MCUs, a marker between every second: 7 markers RST0..RST6.
  ASSERT_EQ(rst.size(), 7u);
  for (size_t i = 0; i < rst.size(); i++) EXPECT_EQ(rst[i], int(i % 8));
  pt::Image a = pt::decode(plain.data), b = pt::decode(rs.data);
  ASSERT_EQ(b.ok, 1);
  EXPECT_EQ(a.pixels, b.pixels);
  // restart_rows 2 on a 640-wide 4:2:0 image: 80 MCUs, one DRI before the SOS.
  std::vector<uint8_t> wide = ct::photo(640, 48, 3, 3);
  EncOpts o2;
  // An MCU of this image is 16 samples wide, so a row has 640 / 16 = 40 MCUs and two rows give the
  // interval of 80.
  o2.restart_rows = 2;
  Encoded e2 = ct::encode(640, 48, 3, JPEG_CS_RGB, wide, o2);
  ASSERT_TRUE(e2.ok);
  auto segs = segments(e2.data);
  int dri = 0;
  for (size_t i = 0; i < segs.size(); i++)
    if (segs[i].code == 0xDD) {
      dri++;
      // The interval is a big-endian 16-bit number and the whole payload of the segment.
      EXPECT_EQ((segs[i].data[0] << 8) | segs[i].data[1], 80);
      EXPECT_EQ(segs[i + 1].code, 0xDA);
    }
  EXPECT_EQ(dri, 1);
  pt::Image w = pt::decode(e2.data);
  ASSERT_EQ(w.ok, 1);
  EXPECT_GT(ct::psnr(w.pixels, wide), 28.0);
}

TEST(CompressRoundTrip, SuspendingDestinationGivesSameBytes) {
  std::vector<uint8_t> src = ct::photo(120, 90, 3, 6);
  EncOpts o;
  o.quality = 95;
  Encoded ref = ct::encode(120, 90, 3, JPEG_CS_RGB, src, o);
  ASSERT_TRUE(ref.ok);
  for (size_t chunk : {1u, 7u, 64u, 256u}) {
    for (int every : {2, 3}) {
      EncOpts s = o;
      s.chunk = chunk;
      s.suspend_every = every;
      // The whole picture goes in with one call, so the destination suspends in the middle of a
      // call and the encoder must resume without losing or repeating bytes. Comparing with the
      // unsuspended stream shows both kinds of error.
      s.rows_per_call = 90;
      Encoded e = ct::encode(120, 90, 3, JPEG_CS_RGB, src, s);
      ASSERT_TRUE(e.ok) << chunk << " " << every << " fatal " << e.fatal_code;
      EXPECT_GT(e.suspensions, 0);
      EXPECT_EQ(e.data, ref.data) << chunk << " " << every;
    }
  }
}

// ---- Markers ------------------------------------------------------------------------

TEST(CompressMarkers, Layouts) {
  std::vector<uint8_t> one = {77};
  Encoded g = ct::encode(1, 1, 1, JPEG_CS_GRAYSCALE, one);
  ASSERT_TRUE(g.ok);
  // The order is start, JFIF, quantization table, frame, DC and AC Huffman tables, scan, end. A
  // grey image needs one table of each kind; the colour image below has a second set for chroma,
  // which gives two DQT and four DHT segments.
  std::vector<int> want = {0xD8, 0xE0, 0xDB, 0xC0, 0xC4, 0xC4, 0xDA, 0xD9};
  EXPECT_EQ(codes(g.data), want);
  auto segs = segments(g.data);
  // Identifier with its zero byte, version 1.1, density unit 0, densities 1 and 1 in two bytes
  // each, and a thumbnail of 0 by 0.
  EXPECT_EQ(segs[1].data, (std::vector<uint8_t>{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}));

  std::vector<uint8_t> px = ct::photo(16, 16, 3);
  Encoded y = ct::encode(16, 16, 3, JPEG_CS_RGB, px);
  ASSERT_TRUE(y.ok);
  std::vector<int> want3 = {0xD8, 0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA, 0xD9};
  EXPECT_EQ(codes(y.data), want3);

  // Quality 10 without forced baseline: 16-bit tables, SOF1, trace 77.
  EncOpts o;
  o.quality = 10;
  o.baseline = false;
  Encoded c = ct::encode(16, 16, 3, JPEG_CS_RGB, px, o);
  ASSERT_TRUE(c.ok);
  segs = segments(c.data);
  bool sof1 = false, wide = false;
  for (auto &s : segs) {
    if (s.code == 0xC1) sof1 = true;
    // A 16-bit table takes 2 length bytes, 1 byte for precision and slot, and 64 * 2 values: 131
    // in total. The high half of the first byte is the precision, 1 meaning 16 bits. Baseline
    // frames allow only 8-bit tables, hence SOF1 above.
    if (s.code == 0xDB && s.data.size() + 2 == 131 && (s.data[0] >> 4) == 1) wide = true;
  }
  EXPECT_TRUE(sof1);
  EXPECT_TRUE(wide);
  EXPECT_NE(std::find(c.traces.begin(), c.traces.end(), 77), c.traces.end());
  pt::Image img = pt::decode(c.data);
  EXPECT_EQ(img.ok, 1);

  // RGB file space: Adobe marker with transform 0, ids R G B.
  EncOpts r;
  r.file_space = JPEG_CS_RGB;
  Encoded rg = ct::encode(16, 16, 3, JPEG_CS_RGB, px, r);
  ASSERT_TRUE(rg.ok);
  segs = segments(rg.data);
  EXPECT_EQ(segs[1].code, 0xEE);
  EXPECT_EQ(segs[1].data.size(), 12u);
  // The last byte of the Adobe payload is the colour transform; 0 tells a decoder not to convert
  // the three components.
  EXPECT_EQ(segs[1].data[11], 0);
  pt::Image ri = pt::decode(rg.data);
  ASSERT_EQ(ri.ok, 1);
  EXPECT_GT(ct::psnr(ri.pixels, px), 30.0);
}

// A 16x16 grey compression set up to the point just before jpeg_start_compress, so that a test can
// choose when to write markers, tables and rows. The destination and the output vector are members
// because the compressor writes to them across several calls.
struct MarkerRun {
  pt::Catcher catcher;
  jpeg_compressor c;
  ct::MemDest md;
  std::vector<uint8_t> out;
  std::vector<uint8_t> px = ct::photo(16, 16, 1);
  MarkerRun() {
    memset(&c, 0, sizeof c);
    c.error_manager = pt::install(&catcher);
    jpeg_create_compress(&c);
    ct::mem_dest(&c, &md, &out);
    c.width = c.height = 16;
    c.input_channels = 1;
    c.input_colour_space = JPEG_CS_GRAYSCALE;
    jpeg_set_defaults(&c);
  }
  ~MarkerRun() { jpeg_destroy_compress(&c); }
  // Passes the whole picture in one call. The compressor must have been started, and no further
  // rows are expected afterwards.
  void rows() {
    jpeg_sample_row r[16];
    for (int i = 0; i < 16; i++) r[i] = px.data() + i * 16;
    jpeg_write_scanlines(&c, r, 16);
  }
};

TEST(CompressMarkers, CallerMarkersAndTablesOnly) {
  {
    MarkerRun m;
    ASSERT_EQ(setjmp(m.catcher.jump), 0);
    jpeg_start_compress(&m.c, 1);
    // The 16-bit segment length includes its own two bytes, so 65535 - 2 = 65533 is the longest
    // payload. One byte more is refused below with error 13.
    std::vector<uint8_t> data(65533, 0x41);
    jpeg_write_marker(&m.c, JPEG_COM, data.data(), 65533);
    // The header announces three bytes, and the calls after it must supply exactly that many, or
    // the segment length would not match its contents.
    jpeg_write_m_header(&m.c, JPEG_APP0 + 3, 3);
    jpeg_write_m_byte(&m.c, 1);
    jpeg_write_m_byte(&m.c, 2);
    jpeg_write_m_byte(&m.c, 3);
    EXPECT_CFATAL(m.catcher, 13, jpeg_write_marker(&m.c, JPEG_COM, data.data(), 65534));
  }
  {
    MarkerRun m;
    ASSERT_EQ(setjmp(m.catcher.jump), 0);
    jpeg_start_compress(&m.c, 1);
    std::vector<uint8_t> data(10, 0x41);
    jpeg_write_marker(&m.c, JPEG_COM, data.data(), 10);
    m.rows();
    // Markers belong between the start call and the first row. Once image data has been written,
    // the state check refuses them with error 22.
    EXPECT_CFATAL(m.catcher, 22, jpeg_write_marker(&m.c, JPEG_COM, data.data(), 10));
  }
  {
    // No compression under way: a marker byte has nowhere to go.
    MarkerRun m;
    EXPECT_CFATAL(m.catcher, 22, jpeg_write_m_byte(&m.c, 1));
  }
  {
    // Tables-only stream, then an abbreviated image without tables.
    MarkerRun m;
    ASSERT_EQ(setjmp(m.catcher.jump), 0);
    jpeg_write_tables(&m.c);
    std::vector<int> want = {0xD8, 0xDB, 0xDB, 0xC4, 0xC4, 0xC4, 0xC4, 0xD9};
    EXPECT_EQ(codes(m.out), want);
    EXPECT_EQ(m.c.state, JPEG_STATE_C_START);
    std::vector<uint8_t> tables = m.out;
    // The destination appends to the vector, so it is emptied to keep the tables apart from the
    // image that follows.
    m.out.clear();
    // Marks the tables as already sent. The 0 passed to jpeg_start_compress keeps them marked; the
    // other tests pass 1 to get complete files.
    jpeg_suppress_tables(&m.c, 1);
    jpeg_start_compress(&m.c, 0);
    m.rows();
    jpeg_finish_compress(&m.c);
    std::vector<int> want2 = {0xD8, 0xE0, 0xC0, 0xDA, 0xD9};
    EXPECT_EQ(codes(m.out), want2);
    // Tables followed by the abbreviated image decode as one stream.
    std::vector<uint8_t> joined(tables.begin(), tables.end() - 2);
    // The first stream has lost its two-byte end marker and the second is added without its
    // two-byte start marker, so the result is one image with its tables in front.
    joined.insert(joined.end(), m.out.begin() + 2, m.out.end());
    pt::Image img = pt::decode(joined);
    ASSERT_EQ(img.ok, 1) << img.fatal_text;
    EXPECT_GT(ct::psnr(img.pixels, m.px), 30.0);
  }
}

TEST(CompressMarkers, ErrorsAndChecks) {
  std::vector<uint8_t> px = ct::photo(16, 16, 3);
  struct Case {
    const char *name;
    // Error 40 belongs to a ratio that is not whole (3 to 2), and 20 to a factor above the JPEG
    // limit of 4.
    int code;
    int h0, v0, h1, v1;
  } cases[] = {{"sampling 3 and 2", 40, 3, 1, 2, 1}, {"sampling 5", 20, 5, 1, -1, -1}};
  for (const Case &cs : cases) {
    EncOpts o;
    o.h0 = cs.h0;
    o.v0 = cs.v0;
    o.h1 = cs.h1;
    o.v1 = cs.v1;
    Encoded e = ct::encode(16, 16, 3, JPEG_CS_RGB, px, o);
    EXPECT_FALSE(e.ok) << cs.name;
    EXPECT_EQ(e.fatal_code, cs.code) << cs.name;
  }
  // Sampling 3 and 1 uses the box method.
  EncOpts o;
  o.h0 = 3;
  o.v0 = 1;
  Encoded e = ct::encode(40, 16, 3, JPEG_CS_RGB, ct::photo(40, 16, 3), o);
  ASSERT_TRUE(e.ok);
  EXPECT_EQ(pt::decode(e.data).ok, 1);
  // Too few rows.
  MarkerRun m;
  ASSERT_EQ(setjmp(m.catcher.jump), 0);
  jpeg_start_compress(&m.c, 1);
  // The header promises 16 rows and none were written, so finishing must fail.
  EXPECT_CFATAL(m.catcher, 69, jpeg_finish_compress(&m.c));
}

TEST(CompressStdio, DestinationAndSource) {
  std::vector<uint8_t> px = ct::photo(300, 40, 3, 9);
  Encoded ref = ct::encode(300, 40, 3, JPEG_CS_RGB, px);
  ASSERT_TRUE(ref.ok);
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  {
    pt::Catcher catcher;
    jpeg_compressor c;
    memset(&c, 0, sizeof c);
    c.error_manager = pt::install(&catcher);
    ASSERT_EQ(setjmp(catcher.jump), 0);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.width = 300;
    c.height = 40;
    c.input_channels = 3;
    c.input_colour_space = JPEG_CS_RGB;
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, 1);
    jpeg_sample_row rows[40];
    // Each row takes 300 * 3 = 900 bytes.
    for (int i = 0; i < 40; i++) rows[i] = px.data() + i * 900;
    jpeg_write_scanlines(&c, rows, 40);
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
  }
  fseek(f, 0, SEEK_END);
  long n = ftell(f);
  ASSERT_EQ(size_t(n), ref.data.size());
  // Besides going back to the start, this call is needed by C streams between writing and reading
  // the same file.
  fseek(f, 0, SEEK_SET);
  std::vector<uint8_t> back(static_cast<size_t>(n));
  ASSERT_EQ(fread(back.data(), 1, back.size(), f), back.size());
  EXPECT_EQ(back, ref.data);
  // Read it back through the stdio source.
  fseek(f, 0, SEEK_SET);
  {
    pt::Catcher catcher;
    jpeg_decompressor d;
    memset(&d, 0, sizeof d);
    d.error_manager = pt::install(&catcher);
    std::vector<uint8_t> out(900 * 40);
    ASSERT_EQ(setjmp(catcher.jump), 0);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, 1);
    jpeg_start_decompress(&d);
    // rows_delivered moves on with each row read, so it serves both as the loop condition and as
    // the offset for the next row.
    while (d.rows_delivered < d.scaled_height) {
      jpeg_sample_row r = out.data() + size_t(d.rows_delivered) * 900;
      jpeg_read_scanlines(&d, &r, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    EXPECT_EQ(out, pt::decode(ref.data).pixels);
  }
  fclose(f);
  // An empty stream is fatal (44).
  FILE *e = tmpfile();
  ASSERT_NE(e, nullptr);
  pt::Catcher catcher;
  jpeg_decompressor d;
  memset(&d, 0, sizeof d);
  d.error_manager = pt::install(&catcher);
  jpeg_create_decompress(&d);
  jpeg_stdio_src(&d, e);
  EXPECT_CFATAL(catcher, 44, jpeg_read_header(&d, 1));
  jpeg_destroy_decompress(&d);
  fclose(e);
}

}  // namespace

namespace {

// ---- Progressive and scan scripts -----------------------------------------------------

TEST(CompressProgressive, SameCoefficientsAsSequential) {
  const uint32_t sizes[][2] = {{1, 1}, {45, 29}, {130, 66}};
  for (const Layout &L : kLayouts) {
    for (auto &sz : sizes) {
      uint32_t w = sz[0], h = sz[1];
      std::vector<uint8_t> src = ct::photo(w, h, L.channels, 3 * w + h);
      // An interval of 3 MCUs makes both coders reset their prediction and run state in the middle
      // of scans, which is where the progressive coder could differ from the sequential one.
      for (uint32_t restart : {0u, 3u}) {
        EncOpts o;
        o.file_space = L.file_space;
        o.h0 = L.h0;
        o.v0 = L.v0;
        o.restart_mcus = restart;
        Encoded seq = ct::encode(w, h, L.channels, L.in_space, src, o);
        o.progressive = true;
        Encoded prog = ct::encode(w, h, L.channels, L.in_space, src, o);
        ASSERT_TRUE(seq.ok && prog.ok) << L.name << " fatal " << prog.fatal_code;
        std::vector<int> cds = codes(prog.data);
        EXPECT_NE(std::find(cds.begin(), cds.end(), 0xC2), cds.end());
        ct::Coefs a = ct::read_coefs(seq.data), b = ct::read_coefs(prog.data);
        ASSERT_TRUE(a.ok && b.ok) << L.name << " " << b.fatal_code;
        // Progressive coding only splits the same coefficients over several scans, so they must
        // match exactly and not just look alike.
        EXPECT_EQ(a.comps, b.comps) << L.name << " " << w << "x" << h << " r" << restart;
        pt::Image pi = pt::decode(prog.data);
        ASSERT_EQ(pi.ok, 1) << pi.fatal_text;
        EXPECT_TRUE(pi.warnings.empty()) << L.name;
        EXPECT_EQ(pi.pixels, pt::decode(seq.data).pixels) << L.name;
        int sw, sh;
        EXPECT_EQ(pt::stb_decode(prog.data, &sw, &sh, L.channels).size(), src.size()) << L.name;
      }
    }
  }
}

TEST(CompressProgressive, ScriptValidation) {
  std::vector<uint8_t> src = ct::photo(16, 16, 3);
  struct Case {
    const char *name;
    std::vector<jpeg_scan_entry> script;
    // The expected parameter is the number of the offending scan, counted from 1. A 0 means that
    // it is not checked, as with a component that no single scan can be blamed for.
    int code, param;
  };
  // An entry holds the component count, the component indexes, the first and last coefficient, and
  // the previous and current low bit position. This one sends three components complete in a
  // single scan.
  jpeg_scan_entry all = {3, {0, 1, 2, 0}, 0, 63, 0, 0};
  jpeg_scan_entry y = {1, {0, 0, 0, 0}, 0, 63, 0, 0};
  jpeg_scan_entry cbcr = {2, {1, 2, 0, 0}, 0, 63, 0, 0};
  jpeg_scan_entry cb = {1, {1, 0, 0, 0}, 0, 63, 0, 0};
  jpeg_scan_entry dc = {3, {0, 1, 2, 0}, 0, 0, 0, 1};
  jpeg_scan_entry ac_y = {1, {0, 0, 0, 0}, 1, 63, 0, 2};
  // Claims that earlier scans stopped at bit 3, but ac_y stopped at bit 2. A refinement has to
  // start from the position that the previous scan left, so the third scan is refused.
  jpeg_scan_entry bad_refine = {1, {0, 0, 0, 0}, 1, 63, 3, 1};
  // Sends components 0 and 2 only, so component 1 never gets its DC values.
  jpeg_scan_entry dc2 = {2, {0, 2, 0, 0}, 0, 0, 0, 0};
  jpeg_scan_entry decreasing = {2, {1, 0, 0, 0}, 0, 63, 0, 0};
  std::vector<Case> cases = {
      {"repeat component", {all, y}, 21, 2},
      {"component 2 never sent", {y, cb}, 47, 0},
      {"bad refinement", {dc, ac_y, bad_refine}, 19, 3},
      {"indexes not increasing", {decreasing}, 21, 1},
      {"AC before DC", {ac_y, dc}, 19, 1},
      {"DC of Cr missing", {dc2, ac_y}, 47, 0},
  };
  for (const Case &cs : cases) {
    EncOpts o;
    o.script = cs.script.data();
    o.scan_count = int(cs.script.size());
    Encoded e = ct::encode(16, 16, 3, JPEG_CS_RGB, src, o);
    EXPECT_FALSE(e.ok) << cs.name;
    EXPECT_EQ(e.fatal_code, cs.code) << cs.name;
    if (cs.param) {
      EXPECT_EQ(e.fatal_param, cs.param) << cs.name;
    }
  }
  // A valid multi-scan sequential script: Y, then Cb and Cr together.
  std::vector<jpeg_scan_entry> ok = {y, cbcr};
  EncOpts o;
  o.script = ok.data();
  o.scan_count = 2;
  Encoded e = ct::encode(45, 37, 3, JPEG_CS_RGB, ct::photo(45, 37, 3), o);
  ASSERT_TRUE(e.ok) << e.fatal_code;
  Encoded one = ct::encode(45, 37, 3, JPEG_CS_RGB, ct::photo(45, 37, 3));
  // How components are grouped into scans must not affect their coefficients, so the two-scan file
  // is compared with the usual single-scan one.
  EXPECT_EQ(ct::read_coefs(e.data).comps, ct::read_coefs(one.data).comps);
  EXPECT_EQ(pt::decode(e.data).pixels, pt::decode(one.data).pixels);
}

// ---- Transcoding ----------------------------------------------------------------------

struct TranscodeOut {
  bool ok = false;
  int fatal_code = 0;
  std::vector<uint8_t> data;
};

// edit, when given, changes the coefficients between reading and writing.
TranscodeOut transcode(const std::vector<uint8_t> &in, int mode,
                       void (*edit)(jpeg_decompressor *, jpeg_virtual_block_array *, int) = nullptr,
                       int edit_arg = 0) {
  // Reads the coefficients of a file and writes them to a new one without decoding to pixels. Mode
  // 0 keeps the default coding, 1 writes a progressive file, 2 optimizes the Huffman tables and 3
  // adds a restart marker every 5 MCUs.
  TranscodeOut r;
  pt::Catcher cd, cc;
  jpeg_decompressor d;
  jpeg_compressor c;
  memset(&d, 0, sizeof d);
  memset(&c, 0, sizeof c);
  d.error_manager = pt::install(&cd);
  c.error_manager = pt::install(&cc);
  ct::MemDest md;
  // Each object has its own catcher and jump buffer, so both are armed; a fatal error from either
  // side ends in the else branch. Both structs were cleared beforehand because the destroy calls
  // run in every case.
  if (setjmp(cd.jump) == 0 && setjmp(cc.jump) == 0) {
    jpeg_create_decompress(&d);
    jpeg_create_compress(&c);
    jpeg_mem_src(&d, in.data(), in.size());
    jpeg_read_header(&d, 1);
    jpeg_virtual_block_array *arrays = jpeg_read_coefficients(&d);
    if (edit) edit(&d, arrays, edit_arg);
    // Comes before the mode settings because it sets up the compressor from the source file and
    // could overwrite them.
    jpeg_copy_critical_parameters(&d, &c);
    ct::mem_dest(&c, &md, &r.data);
    if (mode == 1) jpeg_simple_progression(&c);
    if (mode == 2) c.optimize_tables = 1;
    if (mode == 3) c.restart_mcus = 5;
    jpeg_write_coefficients(&c, arrays);
    jpeg_finish_compress(&c);
    // The coefficient arrays belong to the decompressor and are still read while the compressor
    // works, so it is finished only after jpeg_finish_compress.
    jpeg_finish_decompress(&d);
    r.ok = true;
  } else {
    r.fatal_code = cd.fatal_code ? cd.fatal_code : cc.fatal_code;
  }
  jpeg_destroy_compress(&c);
  jpeg_destroy_decompress(&d);
  return r;
}

TEST(CompressTranscode, RoundTripsKeepCoefficients) {
  for (const Layout &L : kLayouts) {
    for (bool prog_src : {false, true}) {
      std::vector<uint8_t> src = ct::photo(77, 51, L.channels, 21);
      EncOpts o;
      o.file_space = L.file_space;
      o.h0 = L.h0;
      o.v0 = L.v0;
      o.progressive = prog_src;
      Encoded e = ct::encode(77, 51, L.channels, L.in_space, src, o);
      ASSERT_TRUE(e.ok);
      ct::Coefs ref = ct::read_coefs(e.data);
      ASSERT_TRUE(ref.ok);
      for (int mode = 0; mode < 4; mode++) {
        TranscodeOut t = transcode(e.data, mode);
        ASSERT_TRUE(t.ok) << L.name << " mode " << mode << " fatal " << t.fatal_code;
        ct::Coefs back = ct::read_coefs(t.data);
        ASSERT_TRUE(back.ok) << L.name << " mode " << mode;
        EXPECT_EQ(back.comps, ref.comps) << L.name << " mode " << mode;
        EXPECT_EQ(pt::decode(t.data).pixels, pt::decode(e.data).pixels);
        // And a second hop from the transcoded file.
        TranscodeOut t2 = transcode(t.data, (mode + 1) % 4);
        ASSERT_TRUE(t2.ok);
        EXPECT_EQ(ct::read_coefs(t2.data).comps, ref.comps) << L.name << " mode " << mode;
      }
    }
  }
}

// Sets three AC coefficients of every block of component 0 to v.
void set_large_ac(jpeg_decompressor *d, jpeg_virtual_block_array *arrays, int v) {
  jpeg_component *p = &d->components[0];
  for (uint32_t row = 0; row < p->height_blocks; row++) {
    // Asks for a window of a single block row with write access, so that the changes are kept when
    // the array is read again for writing.
    jpeg_block_array b = d->memory->window_block_array(reinterpret_cast<jpeg_common *>(d), arrays[0], row, 1, 1);
    for (uint32_t x = 0; x < p->width_blocks; x++)
      for (int k : {1, 8, 16}) b[0][x][k] = static_cast<jpeg_coef>(v);
  }
}

TEST(CompressTranscode, OptimizedTablesKeepEveryValueClass) {
  // When one magnitude class dominates, optimized tables give it a code of a
  // bit or two, so its value bits fit the decoder's look-ahead together with
  // the code: values of eight bits and more must still come back whole.
  Encoded e = ct::encode(64, 48, 1, JPEG_CS_GRAYSCALE, ct::photo(64, 48, 1, 5));
  ASSERT_TRUE(e.ok);
  // The values lie on both sides of the class limits: 127 needs 7 bits, 128 and 255 need 8, 256
  // needs 9 and 1023 needs 10. Negative values are coded differently within a class, so both signs
  // are used.
  for (int v : {1, -1, 100, 127, -127, 128, -128, 200, -200, 255, -255, 256, -256, 700, 1023, -1023}) {
    SCOPED_TRACE(v);
    TranscodeOut plain = transcode(e.data, 0, set_large_ac, v);
    TranscodeOut optimized = transcode(e.data, 2, set_large_ac, v);
    ASSERT_TRUE(plain.ok && optimized.ok);
    ct::Coefs want = ct::read_coefs(plain.data);
    ct::Coefs got = ct::read_coefs(optimized.data);
    ASSERT_TRUE(want.ok && got.ok);
    // Makes sure that the edit reached the file; without it two unedited files would compare equal
    // and prove nothing.
    EXPECT_EQ(want.comps[0][1], v);
    EXPECT_EQ(got.comps, want.comps);
  }
}

TEST(CompressTranscode, StateErrors) {
  pt::Catcher cd;
  jpeg_decompressor d;
  memset(&d, 0, sizeof d);
  d.error_manager = pt::install(&cd);
  jpeg_create_decompress(&d);
  // The object is new and no header has been read, so there are no coefficients to fetch and the
  // state check must refuse the call.
  EXPECT_CFATAL(cd, 22, jpeg_read_coefficients(&d));
  jpeg_destroy_decompress(&d);
}

}  // namespace

namespace {

TEST(CompressRoundTrip, CmykAndYcck) {
  std::vector<uint8_t> src = ct::photo(50, 34, 4, 13);
  for (int space : {JPEG_CS_CMYK, JPEG_CS_YCCK}) {
    EncOpts o;
    o.file_space = space;
    o.quality = 92;
    Encoded e = ct::encode(50, 34, 4, JPEG_CS_CMYK, src, o);
    ASSERT_TRUE(e.ok) << space << " fatal " << e.fatal_code;
    auto segs = segments(e.data);
    ASSERT_EQ(segs[1].code, 0xEE);
    // The transform byte of the Adobe marker is what tells the two four-component spaces apart: 2
    // for YCCK, 0 for plain CMYK.
    EXPECT_EQ(segs[1].data[11], space == JPEG_CS_YCCK ? 2 : 0);
    pt::Image img = pt::decode(e.data);
    ASSERT_EQ(img.ok, 1) << img.fatal_text;
    ASSERT_EQ(img.channels, 4);
    EXPECT_GT(ct::psnr(img.pixels, src), 30.0) << space;
  }
}

// Raw (already downsampled) input gives the same stream as pixel rows for a
// grey picture whose rows are completed on the right like the downsampler does.
TEST(CompressRoundTrip, RawDataMatchesScanlines) {
  const uint32_t w = 37, h = 21;
  std::vector<uint8_t> src = ct::photo(w, h, 1, 17);
  Encoded ref = ct::encode(w, h, 1, JPEG_CS_GRAYSCALE, src);
  ASSERT_TRUE(ref.ok);
  pt::Catcher catcher;
  jpeg_compressor c;
  memset(&c, 0, sizeof c);
  c.error_manager = pt::install(&catcher);
  ct::MemDest md;
  std::vector<uint8_t> out;
  // 37 columns become 5 blocks and 21 rows become 3. The extra samples repeat the last column and
  // row, because any other filling would change the edge blocks and so the stream.
  const uint32_t pw = 40, ph = 24;  // padded to whole blocks
  std::vector<uint8_t> plane(size_t(pw) * ph);
  for (uint32_t y = 0; y < ph; y++)
    for (uint32_t x = 0; x < pw; x++)
      plane[y * pw + x] = src[std::min(y, h - 1) * w + std::min(x, w - 1)];
  std::vector<jpeg_sample_row> rows(ph);
  for (uint32_t y = 0; y < ph; y++) rows[y] = plane.data() + y * pw;
  ASSERT_EQ(setjmp(catcher.jump), 0) << catcher.fatal_text;
  jpeg_create_compress(&c);
  ct::mem_dest(&c, &md, &out);
  c.width = w;
  c.height = h;
  c.input_channels = 1;
  c.input_colour_space = JPEG_CS_GRAYSCALE;
  jpeg_set_defaults(&c);
  c.raw_input = 1;
  jpeg_start_compress(&c, 1);
  EXPECT_EQ(c.state, JPEG_STATE_C_RAW_OK);
  jpeg_sample_array comp[1];
  // One MCU row of this grey image is 8 rows high, so 7 are too few for raw input. The parentheses
  // keep the comma expression together as one macro argument.
  EXPECT_CFATAL(catcher, 25, (comp[0] = rows.data(), jpeg_write_raw_data(&c, comp, 7)));
  // The macro above replaced the jump buffer, so it is armed again for the calls that follow.
  ASSERT_EQ(setjmp(catcher.jump), 0) << catcher.fatal_text;
  for (uint32_t y = 0; y < ph; y += 8) {
    comp[0] = rows.data() + y;
    EXPECT_EQ(jpeg_write_raw_data(&c, comp, 8), 8u);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  EXPECT_EQ(out, ref.data);
}

}  // namespace

namespace {

TEST(CompressTranscode, JfifVersionAndDensity) {
  std::vector<uint8_t> px = ct::photo(24, 16, 3);
  Encoded e = ct::encode(24, 16, 3, JPEG_CS_RGB, px);
  ASSERT_TRUE(e.ok);
  // APP0 follows SOI: FF E0 len(2) "JFIF\0" major minor unit xd(2) yd(2).
  std::vector<uint8_t> f = e.data;
  ASSERT_EQ(f[3], 0xE0);
  // Offset 11 comes from 2 bytes start marker, 2 bytes APP0, 2 bytes length and 5 bytes
  // identifier. Densities take two bytes each, at 14 and 16; only their low bytes are changed
  // here.
  f[11] = 2;   // major version 2
  f[12] = 0;
  f[13] = 1;   // dots per inch
  f[15] = 72;  // x density 72
  f[17] = 96;  // y density 96
  TranscodeOut t = transcode(f, 0);
  ASSERT_TRUE(t.ok) << t.fatal_code;
  // Major version 2 is not taken over, and the output says 1.1. Density and its unit describe the
  // picture and must survive the transcoding.
  EXPECT_EQ(t.data[11], 1);
  EXPECT_EQ(t.data[12], 1);
  EXPECT_EQ(t.data[13], 1);
  EXPECT_EQ(t.data[15], 72);
  EXPECT_EQ(t.data[17], 96);
}

// Decodes through a temporary file, so that the stdio source and its refills are used. Returns the
// pixels and reports the warning count and the fatal code, 0 if there was none. If no temporary
// file can be made, the result is empty and both outputs stay as they were.
std::vector<uint8_t> decode_stdio(const std::vector<uint8_t> &file, int *warnings, int *fatal) {
  FILE *f = tmpfile();
  if (!f) return {};
  fwrite(file.data(), 1, file.size(), f);
  fseek(f, 0, SEEK_SET);
  pt::Catcher catcher;
  jpeg_decompressor d;
  memset(&d, 0, sizeof d);
  d.error_manager = pt::install(&catcher);
  std::vector<uint8_t> out;
  *fatal = 0;
  if (setjmp(catcher.jump) == 0) {
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, 1);
    jpeg_start_decompress(&d);
    // The output size is known only after the start call, so the buffer is sized here and not
    // before the header is read.
    out.resize(size_t(d.scaled_width) * d.scaled_height * size_t(d.pixel_channels));
    while (d.rows_delivered < d.scaled_height) {
      jpeg_sample_row r = out.data() + size_t(d.rows_delivered) * d.scaled_width * size_t(d.pixel_channels);
      jpeg_read_scanlines(&d, &r, 1);
    }
    jpeg_finish_decompress(&d);
  } else {
    *fatal = catcher.fatal_code;
  }
  *warnings = catcher.warning_count;
  jpeg_destroy_decompress(&d);
  fclose(f);
  return out;
}

TEST(CompressStdio, SkipsLongMarkersAndEndsTruncatedFiles) {
  std::vector<uint8_t> px = ct::photo(40, 24, 3, 5);
  Encoded e = ct::encode(40, 24, 3, JPEG_CS_RGB, px);
  ASSERT_TRUE(e.ok);
  // A 30000-byte APP9 after SOI: the source skips it across several refills.
  std::vector<uint8_t> f(e.data.begin(), e.data.begin() + 2);
  f.push_back(0xFF);
  f.push_back(0xE9);
  // The length field counts itself, so 30000 payload bytes are written as 30002, in two bytes: 117
  // and 50.
  f.push_back(uint8_t(30002 >> 8));
  f.push_back(uint8_t(30002 & 0xFF));
  for (int i = 0; i < 30000; i++) f.push_back(uint8_t(i * 7));
  f.insert(f.end(), e.data.begin() + 2, e.data.end());
  int warnings = 0, fatal = 0;
  std::vector<uint8_t> out = decode_stdio(f, &warnings, &fatal);
  EXPECT_EQ(fatal, 0);
  EXPECT_EQ(warnings, 0);
  EXPECT_EQ(out, pt::decode(e.data).pixels);
  // A progressive file cut after its first scan: warning 122, the picture
  // from the scans that were read.
  EncOpts o;
  o.progressive = true;
  Encoded p = ct::encode(40, 24, 3, JPEG_CS_RGB, px, o);
  ASSERT_TRUE(p.ok);
  size_t second_sos = 0;
  // Counts start-of-scan markers to find the second one. Entropy-coded data cannot be mistaken for
  // one, as an 0xFF there is followed by a stuffed zero.
  int sos = 0;
  for (size_t i = 0; i + 1 < p.data.size(); i++)
    if (p.data[i] == 0xFF && p.data[i + 1] == 0xDA && ++sos == 2) {
      second_sos = i;
      break;
    }
  ASSERT_GT(second_sos, 0u);
  // Cut just before the next marker after the first scan.
  size_t cut = second_sos;
  while (cut > 0 && !(p.data[cut] == 0xFF && p.data[cut + 1] != 0 && p.data[cut + 1] != 0xDA)) cut--;
  // The part ends where the segment after the first scan would begin, so that scan is complete and
  // the file has no end marker.
  std::vector<uint8_t> part(p.data.begin(), p.data.begin() + long(cut));
  out = decode_stdio(part, &warnings, &fatal);
  EXPECT_EQ(fatal, 0);
  EXPECT_GE(warnings, 1);
  ASSERT_EQ(out.size(), px.size());
  // Only one scan of several has arrived, so the picture is coarse and the limit low. The size
  // check above shows that all rows were still delivered.
  EXPECT_GT(ct::psnr(out, px), 15.0);
}

}  // namespace

namespace {

// The three transforms against a double-precision DCT (eight times the
// orthonormal transform; the scaled ones also carry their row and column
// factors, which their divisors remove).
TEST(CompressKernels, TransformsAgainstReference) {
  std::vector<uint8_t> img = ct::photo(64, 8, 1, 23);
  const double pi = 3.14159265358979323846;
  // Scale factor of row or column k in the two fast methods: 1 for k = 0, and also for k = 4,
  // where the square root of 2 and the cosine cancel.
  auto aan = [&](int k) { return k == 0 ? 1.0 : std::sqrt(2.0) * std::cos(k * pi / 16.0); };
  for (uint32_t col = 0; col < 64; col += 8) {
    const jpeg_sample *rows[8];
    for (int r = 0; r < 8; r++) rows[r] = img.data() + r * 64;
    int32_t wi[64], wf[64];
    float ff[64];
    pictal::fdct_islow_scalar(rows, col, wi);
    pictal::fdct_ifast_scalar(rows, col, wf);
    pictal::fdct_float_scalar(rows, col, ff);
    for (int u = 0; u < 8; u++)
      for (int v = 0; v < 8; v++) {
        double s = 0;
        for (int y = 0; y < 8; y++)
          for (int x = 0; x < 8; x++)
            s += (double(rows[y][col + uint32_t(x)]) - 128) * std::cos((2 * y + 1) * u * pi / 16) *
                 std::cos((2 * x + 1) * v * pi / 16);
        // The usual DCT normalization times 8. For a flat block of 136, s is 512 and the result is
        // 0.25 * 0.5 * 512 * 8 = 512, as in the kernel test above.
        double F = 0.25 * (u ? 1 : std::sqrt(0.5)) * (v ? 1 : std::sqrt(0.5)) * s * 8;
        double scaled = F * aan(u) * aan(v);
        EXPECT_NEAR(wi[u * 8 + v], F, 2.0) << u << v;
        EXPECT_NEAR(ff[u * 8 + v], scaled, 0.05 + std::fabs(scaled) * 1e-5) << u << v;
        // The fast method truncates its products, and a row pass error adds up
        // over the eight rows of a column: a few units at the 8x scale.
        EXPECT_NEAR(wf[u * 8 + v], scaled, 16.0 + std::fabs(scaled) * 0.02) << u << v;
      }
  }
}

}  // namespace

namespace {

// The downsamplers against the formulas, driven directly on one row group.
void check_downsampling(int sf) {
  {
    // Starts from the grey setup and turns it into a 13x16 RGB image. The defaults are set again
    // because they depend on the input space, and compression is started only so that the
    // downsampler exists.
    MarkerRun m;
    ASSERT_EQ(setjmp(m.catcher.jump), 0) << m.catcher.fatal_text;
    jpeg_compressor &c = m.c;
    c.width = 13;
    c.height = 16;
    c.input_channels = 3;
    c.input_colour_space = JPEG_CS_RGB;
    jpeg_set_defaults(&c);
    c.smoothing = sf;
    jpeg_start_compress(&c, 1);
    ASSERT_EQ(c.components[1].width_blocks, 1u);  // Y 2x2: Cb is h2v2, Y full size
    const uint32_t W = 13;
    // Colour rows with a context row above and below, wide enough for 2 x ow.
    std::vector<std::vector<uint8_t>> store(3, std::vector<uint8_t>(4 * 32));
    uint32_t s = 77;
    std::vector<uint8_t *> rowptr[3];
    for (int ci = 0; ci < 3; ci++) {
      for (int r = 0; r < 4; r++) {
        uint8_t *p = store[ci].data() + r * 32;
        for (uint32_t x = 0; x < 32; x++) {
          s = s * 1103515245u + 12345u;
          // The filler differs from edge repetition, so a stage that fails to extend the rows
          // itself gives wrong values in the last columns.
          p[x] = x < W ? uint8_t(s >> 24) : 0xEE;  // beyond the width: filled by the stage
        }
        rowptr[ci].push_back(p);
      }
    }
    // Each pointer starts at the second of four rows, so row indexes -1 and 2 are valid and give
    // the smoothing filters their context.
    jpeg_sample_array in[3] = {rowptr[0].data() + 1, rowptr[1].data() + 1, rowptr[2].data() + 1};
    std::vector<uint8_t> o0(2 * 16), o1(8), o2(8);
    jpeg_sample_row r0[2] = {o0.data(), o0.data() + 16}, r1[1] = {o1.data()}, r2[1] = {o2.data()};
    jpeg_sample_array out[3] = {r0, r1, r2};
    // Reference copies (the stage completes rows in place).
    auto at = [&](int ci, int r, int x) -> int {
      // Columns are clamped to the 13 real ones and rows run from -1 to 2. Because of the clamp,
      // the filler is never read, whether or not the stage has already completed the rows.
      if (x < 0) x = 0;
      if (x >= int(W)) x = int(W) - 1;
      return rowptr[ci][size_t(r + 1)][x];
    };
    std::vector<int> want0, want1;
    for (int r = 0; r < 2; r++)
      for (int x = 0; x < 16; x++) {
        int x2 = std::min(x, int(W) - 1);
        if (!sf) {
          want0.push_back(at(0, r, x2));
        } else {
          int64_t n = 0;
          for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++) {
              if (!dy && !dx) continue;
              int xx = std::min(std::max(x + dx, 0), 15);  // row ends repeat
              n += at(0, r + dy, std::min(xx, int(W) - 1));
            }
          // Weights are in units of 1/65536 and add up to one: at sf = 100 the sample itself has
          // 14336 and each of its eight neighbours 6400. Adding 32768 rounds to nearest.
          want0.push_back(int((int64_t(at(0, r, x2)) * (65536 - 512 * sf) + n * 64 * sf + 32768) >> 16));
        }
      }
    for (int x = 0; x < 8; x++) {
      int a = 2 * x, b = 2 * x + 1;
      if (!sf) {
        // The rounding term alternates between 1 and 2 along the row, so that halves do not always
        // go the same way: a sum of 6 gives 1 in even columns and 2 in odd ones.
        want1.push_back((at(1, 0, a) + at(1, 0, b) + at(1, 1, a) + at(1, 1, b) + 1 + (x & 1)) >> 2);
      } else {
        int l = std::max(a - 1, 0), rr = std::min(b + 1, 15);
        int64_t mem = at(1, 0, a) + at(1, 0, b) + at(1, 1, a) + at(1, 1, b);
        int64_t edge = at(1, -1, a) + at(1, -1, b) + at(1, 2, a) + at(1, 2, b) + at(1, 0, l) +
                       at(1, 0, rr) + at(1, 1, l) + at(1, 1, rr);
        int64_t corner = at(1, -1, l) + at(1, -1, rr) + at(1, 2, l) + at(1, 2, rr);
        // The four covered samples weigh 16384 - 80 * sf each, the eight edge neighbours 32 * sf
        // and the four corners 16 * sf. The terms in sf cancel (-320 + 256 + 64), so a flat area
        // keeps its value.
        want1.push_back(int((mem * (16384 - 80 * sf) + (2 * edge + corner) * 16 * sf + 32768) >> 16));
      }
    }
    c.downsampler->downsample(&c, in, 0, out, 0);
    for (size_t i = 0; i < want0.size(); i++) ASSERT_EQ(o0[i], want0[i]) << sf << " Y " << i;
    for (size_t i = 0; i < want1.size(); i++) ASSERT_EQ(o1[i], want1[i]) << sf << " Cb " << i;
  }
}

TEST(CompressKernels, DownsamplersMatchFormulas) {
  // 0 selects the plain copy and box average; the other two run the smoothing filters with a light
  // and a heavy weight on the neighbours.
  for (int sf : {0, 10, 100}) check_downsampling(sf);
}

}  // namespace
