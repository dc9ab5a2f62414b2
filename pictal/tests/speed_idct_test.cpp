// The SSE2 accurate IDCT at the edges of its exact range: blocks whose
// samples sit just inside and just outside the span the range-limit table
// takes without wrapping must still match the scalar kernel.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pictal/decompress/idct_kernels.h"

namespace {

struct Limits {
  std::vector<uint8_t> table = std::vector<uint8_t>(5 * 256 + 128);
  Limits() {
    uint8_t *t = table.data() + 256;
    for (int i = 0; i < 256; i++) t[i] = uint8_t(i);
    for (int i = 256; i < 640; i++) t[i] = 255;
    for (int i = 640; i < 1024; i++) t[i] = 0;
    for (int i = 1024; i < 1152; i++) t[i] = uint8_t(i - 1024);
  }
  const uint8_t *idct() const { return table.data() + 256 + 128; }
};

struct Block {
  uint8_t px[8][8] = {};
  uint8_t *rows[8];
  Block() {
    for (int i = 0; i < 8; i++) rows[i] = px[i];
  }
};

TEST(IdctEdges, SimdEqualsScalarAcrossTheWrapPoint) {
  pictal::IslowSimdFn simd = pictal::idct_islow_simd();
  if (!simd) GTEST_SKIP() << "no SIMD kernel in this build";
  Limits lim;
  int32_t mult[64];
  int16_t mult16[64];
  for (int i = 0; i < 64; i++) {
    mult[i] = 1;
    mult16[i] = 1;
  }
  // A sweep of DC values with a small first AC term puts the samples of
  // successive blocks on every value around -512 and 511 (the DC alone
  // scales by 1/8), and the larger multiplier reaches the 16-bit limit of
  // the row pass.
  for (int m : {1, 4, 9}) {
    for (int i = 0; i < 64; i++) mult[i] = mult16[i] = int16_t(m);
    for (int dc = -4400 / m; dc <= 4400 / m; dc++) {
      for (int ac : {-3, 1, 2}) {
        for (int pos : {1, 8, 9}) {
          jpeg_coef blk[64] = {};
          blk[0] = jpeg_coef(dc);
          blk[pos] = jpeg_coef(ac);
          Block a, b;
          pictal::idct_islow_scalar(blk, mult, a.rows, 0, lim.idct());
          simd(blk, mult, mult16, b.rows, 0, lim.idct());
          ASSERT_EQ(memcmp(a.px, b.px, 64), 0) << "m " << m << " dc " << dc << " ac " << ac
                                                << " at " << pos;
        }
      }
    }
  }
  // Large opposing terms: row-pass values near +-32768 that cancel later.
  for (int v = 7000; v <= 9000; v += 7) {
    for (int i = 0; i < 64; i++) mult[i] = mult16[i] = 1;
    jpeg_coef blk[64] = {};
    blk[0] = jpeg_coef(v);
    blk[1] = jpeg_coef(-v);
    blk[8] = jpeg_coef(v / 2);
    Block a, b;
    pictal::idct_islow_scalar(blk, mult, a.rows, 0, lim.idct());
    simd(blk, mult, mult16, b.rows, 0, lim.idct());
    ASSERT_EQ(memcmp(a.px, b.px, 64), 0) << "v " << v;
  }
}

}  // namespace

namespace {

// The kernel chosen at run time (AVX2 where the processor has it) and the
// SSE2 one agree with each other on random blocks of every kind, including
// those that leave the exact range.
TEST(IdctEdges, ChosenKernelEqualsSse2) {
  pictal::IslowSimdFn chosen = pictal::idct_islow_simd();
  pictal::IslowSimdFn sse2 = pictal::idct_islow_sse2_only();
  if (!chosen || !sse2) GTEST_SKIP() << "no SIMD kernel in this build";
#if defined(__x86_64__) && defined(__GNUC__)
  // The AVX2 kernel is built for every x86-64 target, Windows included, and
  // chosen wherever the processor and the OS support it.
  EXPECT_EQ(chosen != sse2, __builtin_cpu_supports("avx2") != 0);
#endif
  Limits lim;
  uint32_t s = 99;
  auto next = [&] { return s = s * 1664525u + 1013904223u, s >> 8; };
  for (int iter = 0; iter < 20000; iter++) {
    int32_t mult[64];
    int16_t mult16[64];
    int kind = iter % 4;
    for (int i = 0; i < 64; i++) {
      mult[i] = kind == 3 ? int(next() % 32768) : 1 + int(next() % 60);
      mult16[i] = int16_t(mult[i]);
    }
    jpeg_coef blk[64] = {};
    for (int i = 0; i < 64; i++) {
      if (kind == 0 && i > 0 && next() % 4) continue;
      int span = kind == 3 ? 65536 : (kind == 2 ? 2048 : 128);
      blk[i] = jpeg_coef(int(next() % uint32_t(span)) - span / 2);
    }
    Block a, b, c;
    pictal::idct_islow_scalar(blk, mult, a.rows, 0, lim.idct());
    sse2(blk, mult, mult16, b.rows, 0, lim.idct());
    chosen(blk, mult, mult16, c.rows, 0, lim.idct());
    ASSERT_EQ(memcmp(a.px, b.px, 64), 0) << "iteration " << iter;
    ASSERT_EQ(memcmp(a.px, c.px, 64), 0) << "iteration " << iter;
  }
}

}  // namespace
