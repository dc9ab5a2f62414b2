// Byte filters over every pair of byte values, for each kernel set.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <algorithm>
#include <climits>
#include <functional>
#include <vector>

#include "zyndraw/filter_kernels.h"
#include "zyndraw/zyndraw.h"

namespace zyndraw {
// Checks the byte filters against formulas written here in plain int arithmetic, over all byte
// pairs for two sources and all byte values for one. kernel_sets collects the implementations this
// machine offers, and the tests run the same data through each. The scalar set, itself held to the
// formulas, then serves as the reference for buffers of several MiB. The exported functions are
// tested for argument limits, return codes and untouched output, with normalize_byte as the
// per-byte reference for normalization.
uint8_t normalize_byte(int s, int32_t cmin, int32_t cmax, int32_t nmin, int32_t nmax);
}

using namespace zyndraw;

namespace {

// All 65536 pairs: a = i >> 8, b = i & 255, plus a ragged tail of 7 bytes.
const size_t kPairs = 65536 + 7;
std::vector<uint8_t> firsts() {
  // Index 0x1234 gives a = 0x12 here and b = 0x34 in seconds(). The 7 tail bytes wrap to a = 0
  // with b from 0 to 6, and their odd number forces the kernels through their leftover loops.
  std::vector<uint8_t> v(kPairs);
  for (size_t i = 0; i < kPairs; ++i) v[i] = static_cast<uint8_t>((i >> 8) & 0xFF);
  return v;
}
std::vector<uint8_t> seconds() {
  std::vector<uint8_t> v(kPairs);
  for (size_t i = 0; i < kPairs; ++i) v[i] = static_cast<uint8_t>(i & 0xFF);
  return v;
}

std::vector<const FilterKernels *> kernel_sets() {
  std::vector<const FilterKernels *> v{&scalar_filter_kernels()};
  // A null pointer means the set cannot be used on this machine, so it is left out rather than
  // failed.
  if (sse2_filter_kernels()) v.push_back(sse2_filter_kernels());
#if defined(__x86_64__) && defined(__GNUC__)
  // The AVX2 set is built for every x86-64 target, Windows included, and so
  // checked wherever the processor and the OS support it.
  EXPECT_EQ(avx2_filter_kernels() != nullptr, __builtin_cpu_supports("avx2") != 0);
#endif
  if (avx2_filter_kernels()) v.push_back(avx2_filter_kernels());
  // The active set may be one already listed; testing it again checks the choice itself.
  v.push_back(&active_filter_kernels());
  return v;
}

int sat(int v) { return v > 255 ? 255 : v < 0 ? 0 : v; }

TEST(Filters, BinaryOverAllPairs) {
  // Entries stand in the order of the binary operation numbers, because op indexes both this table
  // and the kernels. Halving comes before adding or multiplying: the mean of 255 and 255 is 127 +
  // 127 = 254. Division by zero is defined as 255.
  const std::function<int(int, int)> formula[kBinaryOpCount] = {
      [](int a, int b) { return sat(a + b); },
      [](int a, int b) { return a / 2 + b / 2; },
      [](int a, int b) { return sat(a - b); },
      [](int a, int b) { return a > b ? a - b : b - a; },
      [](int a, int b) { return sat(a * b); },
      [](int a, int b) { return (a * b) & 0xFF; },
      [](int a, int b) { return sat((a / 2) * b); },
      [](int a, int b) { return sat((a / 2) * (b / 2)); },
      [](int a, int b) { return a & b; },
      [](int a, int b) { return a | b; },
      [](int a, int b) { return b ? a / b : 255; },
  };
  auto a = firsts(), b = seconds();
  for (const FilterKernels *k : kernel_sets()) {
    for (int op = 0; op < kBinaryOpCount; ++op) {
      // Prefilled so that a byte the kernel skips shows up as a mismatch, unless 0xA5 is the right
      // answer there.
      std::vector<uint8_t> d(kPairs, 0xA5);
      k->binary[op](a.data(), b.data(), d.data(), kPairs);
      // Stops after five reports per operation, as a broken kernel could otherwise print 65536 of
      // them.
      int bad = 0;
      for (size_t i = 0; i < kPairs && bad < 5; ++i)
        if (d[i] != formula[op](a[i], b[i])) {
          ++bad;
          ADD_FAILURE() << "op " << op << " a " << int(a[i]) << " b " << int(b[i]) << " got "
                        << int(d[i]);
        }
      // In place, destination = first source.
      std::vector<uint8_t> inplace = a;
      // Guards against a kernel that reads its first source again after having written over it.
      k->binary[op](inplace.data(), b.data(), inplace.data(), kPairs);
      EXPECT_EQ(inplace, d) << "op " << op;
    }
  }
}

TEST(Filters, UnaryOverAllInputsAndParameters) {
  // Picks the byte of a 32-bit parameter that applies at position i, low byte first and repeating
  // every four positions.
  auto byte_of = [](uint32_t c, size_t i) { return static_cast<int>((c >> (8 * (i & 3))) & 0xFF); };
  struct Op {
    UnaryOp op;
    int pmin, pmax;  // the parameter p1 runs over pmin..pmax
    std::function<int(int, size_t, uint32_t, uint32_t)> f;
    uint32_t p2;
  };
  // p2 is fixed per row, so operations with two parameters appear twice. The clip rows also cover
  // a lower limit above the upper one, where the lower test comes first: with lo = 200 and hi =
  // 100, 150 becomes 200 but 220 becomes 100.
  const Op ops[] = {
      {kBitNegation, 0, 0, [](int s, size_t, uint32_t, uint32_t) { return ~s & 0xFF; }, 0},
      {kAddByte, 0, 255, [](int s, size_t, uint32_t c, uint32_t) { return sat(s + int(c)); }, 0},
      {kAddByteToHalf, 0, 255, [](int s, size_t, uint32_t c, uint32_t) { return sat(s / 2 + int(c)); }, 0},
      {kSubByte, 0, 255, [](int s, size_t, uint32_t c, uint32_t) { return sat(s - int(c)); }, 0},
      {kShiftRight, 1, 8, [](int s, size_t, uint32_t n, uint32_t) { return s >> n; }, 0},
      {kMultByByte, 0, 255, [](int s, size_t, uint32_t c, uint32_t) { return sat(s * int(c)); }, 0},
      {kShiftRightAndMultByByte, 1, 8, [](int s, size_t, uint32_t n, uint32_t c) { return sat((s >> n) * int(c)); }, 3},
      {kShiftRightAndMultByByte, 1, 8, [](int s, size_t, uint32_t n, uint32_t c) { return sat((s >> n) * int(c)); }, 200},
      {kShiftLeftByte, 1, 8, [](int s, size_t, uint32_t n, uint32_t) { return (s << n) & 0xFF; }, 0},
      {kShiftLeft, 1, 8, [](int s, size_t, uint32_t n, uint32_t) { return sat(s << n); }, 0},
      {kBinarize, 0, 255, [](int s, size_t, uint32_t t, uint32_t) { return s >= int(t) ? 255 : 0; }, 0},
      {kClipToRange, 0, 255, [](int s, size_t, uint32_t lo, uint32_t hi) { return s < int(lo) ? int(lo) : s > int(hi) ? int(hi) : s; }, 100},
      {kClipToRange, 0, 255, [](int s, size_t, uint32_t lo, uint32_t hi) { return s < int(lo) ? int(lo) : s > int(hi) ? int(hi) : s; }, 7},
      {kAddUint, 0, 255, [&](int s, size_t i, uint32_t c, uint32_t) { return sat(s + byte_of(c * 0x01030507u, i)); }, 0},
      {kSubUint, 0, 255, [&](int s, size_t i, uint32_t c, uint32_t) { return sat(s - byte_of(c * 0x01030507u, i)); }, 0},
  };
  std::vector<uint8_t> src(256 + 21);
  // 7 is odd, so the first 256 bytes take every value once; the other 21 leave a tail after the
  // vector blocks.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + 3);
  for (const FilterKernels *k : kernel_sets()) {
    for (const Op &o : ops) {
      for (int p = o.pmin; p <= o.pmax; ++p) {
        uint32_t p1 = static_cast<uint32_t>(p);
        // Spreads p over four different bytes, so a kernel that mixes up their order fails: p = 2
        // gives 0x02060A0E, added as 14, 10, 6, 2. The formulas get plain p and do the same
        // multiplication, so both must use the same constant.
        if (o.op == kAddUint || o.op == kSubUint) p1 *= 0x01030507u;
        std::vector<uint8_t> d(src.size());
        k->unary[o.op](src.data(), d.data(), src.size(), p1, o.p2);
        for (size_t i = 0; i < src.size(); ++i)
          ASSERT_EQ(d[i], o.f(src[i], i, static_cast<uint32_t>(p), o.p2))
              << "op " << o.op << " p " << p << " s " << int(src[i]) << " at " << i;
      }
    }
  }
}

TEST(Filters, LongBuffersMatchTheReference) {
  // Buffers of several MiB take the path that writes around the caches.
  const size_t n = (size_t(5) << 20) + 37;
  std::vector<uint8_t> a(n), b(n), want(n), got(n);
  uint32_t x = 99;
  for (size_t i = 0; i < n; ++i) {
    // A simple generator gives the same data on each run; a and b come from separate bits of x, 24
    // to 31 and 13 to 20.
    x = x * 1664525u + 1013904223u;
    a[i] = static_cast<uint8_t>(x >> 24);
    b[i] = static_cast<uint8_t>(x >> 13);
  }
  const FilterKernels &ref = scalar_filter_kernels(), &act = active_filter_kernels();
  for (int op = 0; op < kBinaryOpCount; ++op) {
    ref.binary[op](a.data(), b.data(), want.data(), n);
    act.binary[op](a.data(), b.data(), got.data(), n);
    ASSERT_EQ(want, got) << "binary op " << op;
  }
  // The division in every set, on aligned and misaligned sources and
  // destinations (an odd length leaves a tail at each).
  for (const FilterKernels *k : kernel_sets()) {
    for (size_t off : {size_t(0), size_t(1), size_t(16), size_t(19)}) {
      const size_t m = n - off;
      // Shortened by the largest offset in use, so no source or destination runs past its vector.
      ref.binary[kDiv](a.data() + off, b.data() + (off & 1), want.data() + (off & 7), m);
      k->binary[kDiv](a.data() + off, b.data() + (off & 1), got.data() + (off & 7), m);
      // Only the m bytes just written are compared; those around them hold older results.
      ASSERT_TRUE(std::equal(want.begin() + (off & 7), want.begin() + (off & 7) + m,
                             got.begin() + (off & 7)))
          << "division at offset " << off;
    }
  }
  for (int op = 0; op < kUnaryOpCount; ++op) {
    // One parameter pair has to suit all operations: 3 is a valid shift count and also a lower
    // limit below 77.
    ref.unary[op](a.data(), want.data(), n, 3, 77);
    act.unary[op](a.data(), got.data(), n, 3, 77);
    ASSERT_EQ(want, got) << "unary op " << op;
  }
  ASSERT_EQ(ZYN_imageFilterNormalizeLinear(a.data(), got.data(), static_cast<uint32_t>(n), 20, 220, 0, 255), 0);
  // The stride is 3 more than a multiple of 32, so the samples move through all positions within a
  // vector block.
  for (size_t i = 0; i < n; i += 4099) ASSERT_EQ(got[i], normalize_byte(a[i], 20, 220, 0, 255));
}

TEST(Filters, WordShifts) {
  // Two full words and two spare bytes. The second word reads as 0x8000FFF0, whose top bit reveals
  // a right shift that copies the sign.
  const uint8_t in[10] = {0x10, 0x20, 0x30, 0x40, 0xF0, 0xFF, 0x00, 0x80, 0x55, 0x66};
  for (const FilterKernels *k : kernel_sets()) {
    for (int n = 1; n <= 32; ++n) {
      uint8_t r[10], l[10];
      std::memset(r, 0xEE, 10);
      std::memset(l, 0xEE, 10);
      k->unary[kShiftRightUint](in, r, 10, n, 0);
      k->unary[kShiftLeftUint](in, l, 10, n, 0);
      for (int w = 0; w < 2; ++w) {
        uint32_t v = in[4 * w] | (in[4 * w + 1] << 8) | (in[4 * w + 2] << 16) |
                     (static_cast<uint32_t>(in[4 * w + 3]) << 24);
        // A count of 32 leaves the word unchanged. C++ does not define a 32-bit shift by 32, hence
        // the remainder.
        uint32_t er = v >> (n % 32), el = v << (n % 32);
        uint32_t gr = r[4 * w] | (r[4 * w + 1] << 8) | (r[4 * w + 2] << 16) |
                      (static_cast<uint32_t>(r[4 * w + 3]) << 24);
        uint32_t gl = l[4 * w] | (l[4 * w + 1] << 8) | (l[4 * w + 2] << 16) |
                      (static_cast<uint32_t>(l[4 * w + 3]) << 24);
        EXPECT_EQ(gr, er) << n;
        EXPECT_EQ(gl, el) << n;
      }
      EXPECT_EQ(r[8], 0xEE);  // the trailing bytes stay as they were
      EXPECT_EQ(l[9], 0xEE);
    }
  }
  // Longer buffers go through the vector loop.
  std::vector<uint8_t> big(100), a(100), b(100);
  for (int i = 0; i < 100; ++i) big[i] = static_cast<uint8_t>(i * 37);
  // 25 words are enough for the vector loop; the scalar result can be the reference because the
  // loop above has checked it.
  scalar_filter_kernels().unary[kShiftLeftUint](big.data(), a.data(), 100, 5, 0);
  active_filter_kernels().unary[kShiftLeftUint](big.data(), b.data(), 100, 5, 0);
  EXPECT_EQ(a, b);
}

TEST(Filters, ExportedEdgeCases) {
  uint8_t a[8] = {200, 100, 255, 0, 1, 2, 3, 4}, b[8] = {100, 200, 255, 0, 1, 2, 3, 4}, d[8];
  ASSERT_EQ(ZYN_imageFilterAdd(a, b, d, 8), 0);
  EXPECT_EQ(d[0], 255);
  ASSERT_EQ(ZYN_imageFilterSub(a, b, d, 8), 0);
  EXPECT_EQ(d[1], 0);
  ASSERT_EQ(ZYN_imageFilterMean(a, b, d, 8), 0);
  EXPECT_EQ(d[2], 254);
  // Byte shifts accept 1 to 8 and word shifts 1 to 32, so 0, 9 and 33 are refused.
  EXPECT_EQ(ZYN_imageFilterShiftRight(a, d, 8, 0), -1);
  EXPECT_EQ(ZYN_imageFilterShiftRight(a, d, 8, 9), -1);
  EXPECT_EQ(ZYN_imageFilterShiftLeftUint(a, d, 8, 33), -1);
  EXPECT_EQ(ZYN_imageFilterAdd(nullptr, b, d, 8), -1);
  uint8_t w[8] = {0x10, 0x20, 0x30, 0x40, 0x01, 0x02, 0x03, 0x04};
  ASSERT_EQ(ZYN_imageFilterShiftRightUint(w, d, 8, 4), 0);
  // Bytes form words low byte first: 0x40302010 >> 4 is 0x04030201, and the second word 0x04030201
  // becomes 0x00403020.
  EXPECT_EQ(d[0], 0x01);
  EXPECT_EQ(d[3], 0x04);
  EXPECT_EQ(d[4], 0x20);
  ASSERT_EQ(ZYN_imageFilterShiftRightUint(w, d, 8, 32), 0);
  EXPECT_EQ(std::memcmp(d, w, 8), 0);
  uint8_t z[6] = {0, 0, 0, 0, 0, 0};
  // The constant is applied low byte first and starts over after four, also when the length is not
  // a multiple of 4.
  ASSERT_EQ(ZYN_imageFilterAddUint(z, d, 6, 0x01020304u), 0);
  const uint8_t expect[6] = {4, 3, 2, 1, 4, 3};
  EXPECT_EQ(std::memcmp(d, expect, 6), 0);

  int16_t kernel[81] = {};
  uint8_t img[100], out[100];
  std::memset(img, 7, sizeof img);
  // The 9s show that calls returning -1 leave the output alone.
  std::memset(out, 9, sizeof out);
  EXPECT_EQ(ZYN_imageFilterConvolveKernel3x3Divide(img, out, 10, 10, kernel, 0), -1);
  EXPECT_EQ(ZYN_imageFilterConvolveKernel3x3Divide(img, out, 10, 10, kernel, 1), -1);
  EXPECT_EQ(ZYN_imageFilterConvolveKernel9x9ShiftRight(img, out, 10, 10, kernel, 1), -1);
  EXPECT_EQ(ZYN_imageFilterSobelX(img, out, 10, 10), -1);
  for (uint8_t v : out) EXPECT_EQ(v, 9);

  ZYN_imageFilterMMXon();
  EXPECT_EQ(ZYN_imageFilterMMXdetect(), 0);
  ZYN_imageFilterMMXoff();
  EXPECT_EQ(ZYN_imageFilterMMXdetect(), 0);
  ZYN_imageFilterMMXon();
}

TEST(Filters, NormalizeLinearLongBuffersMatchTheFormula) {
  // Long buffers take the vector form where the map allows it.
  std::vector<uint8_t> s(65536 + 5), d(s.size());
  // Each block of 256 holds every byte value once, shifted by one from block to block, so values
  // meet different positions in a vector.
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(i * 131 + (i >> 8));
  // Each set is cmin, cmax, nmin, nmax. They include reversed ranges, limits outside a byte and
  // factors large enough to saturate or overflow.
  const int32_t sets[][4] = {{0, 255, 0, 255},  {20, 220, 0, 255},   {0, 100, 0, 200},
                             {10, 20, 0, 10},   {255, 0, 0, 255},    {0, 1, 300, -5000},
                             {1, 0, 0, INT_MIN}, {-7, 900, 13, 17},  {100, 50, 255, 0},
                             {3, 4, -1000, 7},  {0, 3, 250, 1000},   {200, 10, -3, 90}};
  for (const auto &p : sets) {
    ASSERT_EQ(ZYN_imageFilterNormalizeLinear(s.data(), d.data(), static_cast<uint32_t>(s.size()),
                                             p[0], p[1], p[2], p[3]),
              0);
    for (size_t i = 0; i < s.size(); ++i)
      ASSERT_EQ(d[i], normalize_byte(s[i], p[0], p[1], p[2], p[3]))
          << p[0] << " " << p[1] << " " << p[2] << " " << p[3] << " s " << int(s[i]);
  }
}

TEST(Filters, NormalizeLinear) {
  std::vector<uint8_t> s(256), d(256);
  for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(ZYN_imageFilterNormalizeLinear(s.data(), d.data(), 256, 0, 100, 0, 200), 0);
  // The factor is 200 / 100 = 2, so inputs from 128 on reach 256 and saturate.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(d[i], i * 2 > 255 ? 255 : i * 2);
  // Negative results keep their low 8 bits.
  ASSERT_EQ(ZYN_imageFilterNormalizeLinear(s.data(), d.data(), 256, 10, 20, 0, 10), 0);
  // Factor 1 and offset -10: input 0 gives -10, stored as 246, while 15 gives 5.
  EXPECT_EQ(d[0], static_cast<uint8_t>(-10));
  EXPECT_EQ(d[15], 5);
  // Equal input limits write nothing.
  std::vector<uint8_t> keep(256, 0x33);
  // An input range of no width would divide by zero; the call succeeds without touching the
  // output.
  ASSERT_EQ(ZYN_imageFilterNormalizeLinear(s.data(), keep.data(), 256, 5, 5, 0, 10), 0);
  EXPECT_EQ(keep[0], 0x33);
  // The quotient that overflows 32 bits (INT_MIN / -1) and huge products.
  ASSERT_EQ(ZYN_imageFilterNormalizeLinear(s.data(), d.data(), 256, 1, 0, 0, INT_MIN), 0);
  EXPECT_EQ(d[0], 0);    // factor 2^31 times -1: -2^31, low byte 0
  EXPECT_EQ(d[2], 255);  // 2^31 saturates at 255
  // Both ranges are 2^32 - 1 wide, more than an int can hold, yet the factor is 1 and 200 must map
  // to itself.
  EXPECT_EQ(normalize_byte(200, INT_MIN, INT_MAX, INT_MIN, INT_MAX), 200);
  // Here even 64 bits overflow: (2^31 + 254) * (2^32 - 1) is above 2^63, and the result must still
  // saturate at 255.
  EXPECT_EQ(normalize_byte(255, -INT_MAX, -INT_MAX + 1, INT_MIN, INT_MAX), 255);
}

}  // namespace
