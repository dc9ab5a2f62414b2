// The inverse DCTs and colour conversion: exact values from their formulas,
// and the SIMD kernels equal to the scalar references.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "pictal/common/internal.h"
#include "pictal/decompress/idct_kernels.h"
#include "pictal/decompress/upsample_kernels.h"

namespace {

// Checks the sample-producing kernels in two ways: scalar inverse DCTs and colour conversion
// against values worked out from the formulas, and SIMD code byte for byte against scalar code on
// the same input. Range supplies the clamping table, through limit() for colour conversion and
// idct() for the DCTs, while Out supplies an 8x8 block with its row pointers. The random
// generators have fixed seeds, so a failing iteration or width can be reproduced.
struct Range {
  std::vector<uint8_t> table = std::vector<uint8_t>(5 * 256 + 128);
  Range() {
    uint8_t *t = table.data() + 256;
    for (int i = 0; i < 256; i++) t[i] = uint8_t(i);
    // Seen from idct(), an index taken modulo 1024 handles overshoot both ways: 172 reads t[300],
    // which is 255; -428 becomes 596 and reads t[724], which is 0; -1 becomes 1023 and reads
    // t[1151], which is 127.
    for (int i = 256; i < 640; i++) t[i] = 255;
    for (int i = 640; i < 1024; i++) t[i] = 0;
    for (int i = 1024; i < 1152; i++) t[i] = uint8_t(i - 1024);
  }
  // The vector starts zeroed, so indexes -256 to -1 from this base read 0, and 256 to 639 read
  // 255.
  const uint8_t *limit() const { return table.data() + 256; }
  const uint8_t *idct() const { return table.data() + 256 + 128; }
};

struct Out {
  uint8_t px[8][8] = {};
  // These point into this object's own px, so a copied Out would still write to the original's
  // block.
  uint8_t *rows[8];
  Out() {
    for (int i = 0; i < 8; i++) rows[i] = px[i];
  }
};

TEST(Idct, DcOnlyAndClamping) {
  Range r;
  jpeg_coef blk[64] = {};
  int32_t mult[64];
  for (int &m : mult) m = 8;
  blk[0] = 10;
  Out o;
  pictal::idct_islow_scalar(blk, mult, o.rows, 0, r.idct());
  for (auto &row : o.px)
    for (uint8_t v : row) EXPECT_EQ(v, 128 + ((10 * 8 * 4 + 16) >> 5));  // 138
  // 300 clamps to 255, -300 to 0 (the 1x1 kernel shows the table directly).
  for (int m : {1}) {
    (void)m;
    mult[0] = 1;
    blk[0] = 300 * 8 - 128 * 8;  // (x + 4) >> 3 = 172 -> 128 + 172 = 300
    pictal::idct_1x1_scalar(blk, mult, o.rows, 0, r.idct());
    EXPECT_EQ(o.px[0][0], 255);
    // Here (-3424 + 4) >> 3 is -428, and 128 - 428 = -300.
    blk[0] = -300 * 8 - 128 * 8;
    pictal::idct_1x1_scalar(blk, mult, o.rows, 0, r.idct());
    EXPECT_EQ(o.px[0][0], 0);
  }
}

// The accurate IDCT stays within rounding of the exact transform.
TEST(Idct, AccurateMatchesTheTransform) {
  Range r;
  std::mt19937 rng(5);
  int32_t mult[64];
  for (int &m : mult) m = 1;
  for (int iter = 0; iter < 200; iter++) {
    jpeg_coef blk[64] = {};
    for (int i = 0; i < 64; i++)
      if (rng() % 3 == 0) blk[i] = jpeg_coef(int(rng() % 101) - 50);
    blk[0] = jpeg_coef(int(rng() % 801) - 400);
    Out o;
    pictal::idct_islow_scalar(blk, mult, o.rows, 0, r.idct());
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++) {
        // Row index u is the vertical frequency, v the horizontal one. A lone DC of 80 gives s =
        // 80 / 2 = 40, then 40 / 4 + 128 = 138.
        double s = 0;
        for (int u = 0; u < 8; u++)
          for (int v = 0; v < 8; v++) {
            double cu = u ? 1 : 1 / std::sqrt(2.0), cv = v ? 1 : 1 / std::sqrt(2.0);
            s += cu * cv * blk[u * 8 + v] * std::cos((2 * y + 1) * u * 3.14159265358979323846 / 16) *
                 std::cos((2 * x + 1) * v * 3.14159265358979323846 / 16);
          }
        double want = std::min(255.0, std::max(0.0, std::round(s / 4 + 128)));
        EXPECT_LE(std::fabs(o.px[y][x] - want), 1.0);
      }
  }
}

// The SSE2 kernel gives exactly the scalar samples, including hostile blocks
// that take the fall-back path.
TEST(Idct, SimdEqualsScalar) {
  pictal::IslowSimdFn simd = pictal::idct_islow_simd();
  if (!simd) GTEST_SKIP() << "no SIMD kernel in this build";
  Range r;
  std::mt19937 rng(11);
  for (int iter = 0; iter < 20000; iter++) {
    int32_t mult[64];
    int16_t mult16[64];
    int kind = iter % 4;
    // Kind 0 keeps about a quarter of the AC terms, kind 1 fills the block, kind 2 widens
    // coefficients to -1024..1023, and kind 3 spans all 16-bit coefficients with multipliers up to
    // 32767, which still fit mult16.
    for (int i = 0; i < 64; i++) {
      mult[i] = kind == 3 ? int(rng() % 32768) : 1 + int(rng() % 60);
      mult16[i] = int16_t(mult[i]);
    }
    jpeg_coef blk[64] = {};
    for (int i = 0; i < 64; i++) {
      if (kind == 0 && i > 0 && rng() % 4) continue;
      int span = kind == 3 ? 65536 : (kind == 2 ? 2048 : 128);
      blk[i] = jpeg_coef(int(rng() % span) - span / 2);
    }
    Out a, b;
    pictal::idct_islow_scalar(blk, mult, a.rows, 0, r.idct());
    simd(blk, mult, mult16, b.rows, 0, r.idct());
    ASSERT_EQ(memcmp(a.px, b.px, 64), 0) << "iteration " << iter;
  }
}

TEST(Colour, YccFormulaValues) {
  pictal::YccTables t;
  pictal::build_ycc_tables(&t);
  Range r;
  struct C {
    uint8_t y, cb, cr, R, G, B;
  } cases[] = {{128, 128, 128, 128, 128, 128}, {255, 128, 255, 255, 180, 255},
               {0, 255, 0, 0, 48, 225}};
  for (const auto &c : cases) {
    uint8_t o[3];
    pictal::ycc_rgb_row_scalar(&t, r.limit(), &c.y, &c.cb, &c.cr, o, 1);
    // Straight from the JFIF equations, rounded as the fixed-point form rounds.
    int x = c.cr - 128, z = c.cb - 128;
    auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    EXPECT_EQ(o[0], clamp(c.y + int(std::floor(1.40200 * x + 0.5))));
    EXPECT_EQ(o[2], clamp(c.y + int(std::floor(1.77200 * z + 0.5))));
    // Green sums two chroma terms and may be off by one; red and blue must match exactly.
    EXPECT_NEAR(o[1], clamp(c.y - int(std::lround(0.34414 * z + 0.71414 * x))), 1);
    EXPECT_EQ(o[0], c.R);
    EXPECT_EQ(o[2], c.B);
  }
}

TEST(Colour, SimdEqualsScalar) {
  pictal::YccRowFn variants[4];
  int32_t count = pictal::ycc_rgb_row_variants(variants);
  if (count == 0) GTEST_SKIP();
  for (int32_t v = 0; v < count; v++) {
  pictal::YccRowFn simd = variants[v];
  pictal::YccTables t;
  pictal::build_ycc_tables(&t);
  Range r;
  // Every (cb, cr) pair with a sweep of y, in rows of odd length.
  std::vector<uint8_t> y(4099), cb(4099), cr(4099), a(4099 * 3), b(4099 * 3);
  for (int pass = 0; pass < 16 * 17; pass++) {
    for (size_t i = 0; i < y.size(); i++) {
      size_t k = pass * 4099 + i;
      cb[i] = uint8_t(k % 256);
      cr[i] = uint8_t((k / 256) % 256);
      y[i] = uint8_t((k * 7 + pass) % 256);
    }
    pictal::ycc_rgb_row_scalar(&t, r.limit(), y.data(), cb.data(), cr.data(), a.data(), 4099);
    simd(&t, r.limit(), y.data(), cb.data(), cr.data(), b.data(), 4099);
    ASSERT_EQ(a, b) << "pass " << pass;
  }
  }
}

}  // namespace

namespace {

// The vector h2v1 filter gives the scalar samples for every width.
TEST(Upsample, SmoothH2V1SimdEqualsScalar) {
  std::mt19937 rng(4);
  for (uint32_t w = 2; w < 240; w++) {
    std::vector<uint8_t> row(256), outa(512, 0), outb(512, 0);
    for (auto &v : row) v = uint8_t(rng());
    uint8_t *in[1] = {row.data()};
    uint8_t *oa[1] = {outa.data()};
    uint8_t *ob[1] = {outb.data()};
    pictal::set_simd_allowed(false);
    pictal::up_h2v1_smooth(in, oa, 1, w);
    pictal::set_simd_allowed(true);
    pictal::up_h2v1_smooth(in, ob, 1, w);
    ASSERT_EQ(outa, outb) << "width " << w;
  }
}

// The vector h2v2 filter gives the scalar samples for every width.
TEST(Upsample, SmoothH2V2SimdEqualsScalar) {
  std::mt19937 rng(3);
  for (uint32_t w = 3; w < 240; w++) {
    std::vector<uint8_t> rows(3 * 256), outa(2 * 512, 0), outb(2 * 512, 0);
    for (auto &v : rows) v = uint8_t(rng());
    uint8_t *in[3] = {rows.data(), rows.data() + 256, rows.data() + 512};
    uint8_t *oa[2] = {outa.data(), outa.data() + 512};
    uint8_t *ob[2] = {outb.data(), outb.data() + 512};
    pictal::set_simd_allowed(false);
    pictal::up_h2v2_smooth(in + 1, oa, 2, w);
    pictal::set_simd_allowed(true);
    pictal::up_h2v2_smooth(in + 1, ob, 2, w);
    ASSERT_EQ(outa, outb) << "width " << w;
  }
}

}  // namespace

#include "pictal/common/coef_kernels.h"

namespace {

void multi_block_equals_scalar(pictal::IslowSimdFn multi, int blocks);

// The two- and four-block IDCTs equal the scalar kernel on each block:
// sparse and dense blocks, DC-only ones alone and together, and values that
// leave the 16-bit range (which go block by block).
TEST(Idct, PairAndQuadEqualScalar) {
  const struct {
    pictal::IslowSimdFn fn;
    int blocks;
  } kernels[] = {{pictal::idct_islow_pair_simd(), 2}, {pictal::idct_islow_quad_simd(), 4}};
  int run = 0;
  for (const auto &kernel : kernels) {
    if (!kernel.fn) continue;
    run++;
    SCOPED_TRACE(testing::Message() << kernel.blocks << " blocks");
    multi_block_equals_scalar(kernel.fn, kernel.blocks);
  }
  if (!run) GTEST_SKIP();
}

void multi_block_equals_scalar(pictal::IslowSimdFn multi, int blocks) {
  Range r;
  std::mt19937 rng(17);
  for (int iter = 0; iter < 4000; iter++) {
    alignas(16) jpeg_coef blk[256] = {};
    int32_t mult[64];
    int16_t mult16[64];
    int qmax = iter % 3 == 0 ? 255 : iter % 3 == 1 ? 16 : 2000;
    for (int i = 0; i < 64; i++) {
      mult[i] = 1 + int(rng() % qmax);
      mult16[i] = int16_t(mult[i]);
    }
    // Now and then every block DC-only, the rest at random.
    bool all_dc = iter % 11 == 0;
    for (int b = 0; b < blocks; b++) {
      int kind = all_dc ? 0 : int(rng() % 4);  // 0 DC only, 1 sparse, 2 dense, 3 large
      blk[64 * b] = jpeg_coef(int(rng() % 2001) - 1000);
      if (kind == 0) continue;
      int n = kind == 1 ? 3 : 64;
      for (int j = 0; j < n; j++) {
        int pos = kind == 1 ? int(rng() % 20) : j;
        int span = kind == 3 ? 20001 : 61;
        blk[64 * b + pos] = jpeg_coef(int(rng() % span) - span / 2);
      }
    }
    uint8_t a[8][32] = {}, c[8][32] = {};
    uint8_t *ra[8], *rc[8];
    for (int i = 0; i < 8; i++) ra[i] = a[i], rc[i] = c[i];
    for (int b = 0; b < blocks; b++)
      pictal::idct_islow_scalar(blk + 64 * b, mult, ra, uint32_t(8 * b), r.idct());
    multi(blk, mult, mult16, rc, 0, r.idct());
    ASSERT_EQ(0, memcmp(a, c, sizeof a)) << "iteration " << iter;
  }
}

}  // namespace


namespace {

// Nonzero masks in zigzag order, the n-th set bit and the hand-out of
// correction bits, fast forms against the scalar ones, over blocks and masks
// from empty to full.
TEST(CoefKernels, FastFormsEqualScalar) {
  std::mt19937_64 rng(11);
  const pictal::ZigzagNonzeroFn nz_forms[] = {pictal::zigzag_nonzero_simd(),
                                              pictal::zigzag_nonzero_sse2_form(),
                                              pictal::zigzag_nonzero_avx512_form()};
  pictal::NthBitFn nth = pictal::nth_bit_fast();
  for (int iter = 0; iter < 3000; iter++) {
    jpeg_coef blk[64];
    int density = iter % 66;  // in 64ths
    for (jpeg_coef &c : blk)
      c = int(rng() % 64) < density ? jpeg_coef(int(rng() % 65535) - 32767) : 0;
    if (iter % 7 == 0) blk[rng() % 64] = -32768;
    uint64_t ref = pictal::zigzag_nonzero_scalar(blk);
    for (int k = 0; k < 64; k++)
      ASSERT_EQ((ref >> k) & 1, uint64_t(blk[pictal::natural_order[k]] != 0));
    for (size_t f = 0; f < std::size(nz_forms); f++)
      if (nz_forms[f]) {
        ASSERT_EQ(nz_forms[f](blk), ref) << "form " << f << " iteration " << iter;
      }
    uint64_t m = rng() & rng();
    if (iter % 5 == 0) m = iter % 2 ? ~uint64_t(0) : 0;
    // The correction bits: the i-th set bit of m (from the lowest) takes
    // bit n - 1 - i of the bits.
    {
      int32_t count = __builtin_popcountll(m);
      int32_t n = iter % 3 == 0 || count == 64 ? count : int32_t(rng() % uint64_t(count + 1));
      uint64_t bits = rng() & (n ? ~uint64_t(0) >> (64 - n) : 0);
      uint64_t want = 0, rest = m;
      for (int32_t i = 0; i < n; i++) {
        uint64_t low = rest & (~rest + 1);
        if ((bits >> (n - 1 - i)) & 1) want |= low;
        rest &= rest - 1;
      }
      ASSERT_EQ(pictal::correction_mask_scalar(m, bits, n), want) << "iteration " << iter;
#if defined(PICTAL_HAVE_DEPOSIT)
      if (nth && count < 64) {
        ASSERT_EQ(pictal::correction_mask_deposit(m, bits, n), want) << "iteration " << iter;
      }
#endif
      ASSERT_EQ(pictal::reverse_bits(pictal::reverse_bits(bits ^ m)), bits ^ m);
      ASSERT_EQ(pictal::reverse_bits(uint64_t(1) << (iter % 64)), uint64_t(1) << (63 - iter % 64));
    }
    for (int32_t n = 0; n < 64; n++) {
      int32_t want = pictal::nth_bit_scalar(m, n);
      if (n < __builtin_popcountll(m)) {
        ASSERT_TRUE((m >> want) & 1);
        ASSERT_EQ(__builtin_popcountll(m & ((uint64_t(1) << want) - 1)), n);
      } else {
        ASSERT_EQ(want, 64);
      }
      if (nth) {
        ASSERT_EQ(nth(m, n), want) << "mask " << m << " n " << n;
      }
    }
  }
}

// Corrections of refinement scans: the SIMD form against the scalar one for
// every bit position of a scan, over blocks of small and extreme values
// (the wrap at -32768 included) and selections from none to all nonzero
// coefficients.
TEST(CoefKernels, CorrectionsEqualScalar) {
  pictal::ApplyCorrectionsFn fast = pictal::apply_corrections_simd();
  if (!fast) GTEST_SKIP() << "no SIMD form on this processor";
  std::mt19937_64 rng(23);
  for (int iter = 0; iter < 4000; iter++) {
    int32_t al = iter % 14;
    jpeg_coef blk[64];
    for (jpeg_coef &c : blk) {
      uint64_t r = rng();
      c = r % 3 == 0 ? jpeg_coef(0)
          : r % 5 == 0 ? jpeg_coef(int(rng() % 65536) - 32768)
                       : jpeg_coef((int(rng() % 9) - 4) * (1 << al) * 2 + int(rng() % 2) * (1 << al));
      if (c == 0 && r % 7 == 1) c = -32768;
    }
    uint64_t nz = pictal::zigzag_nonzero_scalar(blk);
    uint64_t sel = iter % 9 == 0 ? nz : nz & rng();
    jpeg_coef want[64], got[64];
    memcpy(want, blk, sizeof blk);
    memcpy(got, blk, sizeof blk);
    pictal::apply_corrections_scalar(want, sel, 1 << al);
    fast(got, sel, 1 << al);
    ASSERT_EQ(0, memcmp(want, got, sizeof want)) << "iteration " << iter;
    if (sel == 0) {
      ASSERT_EQ(0, memcmp(want, blk, sizeof want));
    }
  }
}

}  // namespace
