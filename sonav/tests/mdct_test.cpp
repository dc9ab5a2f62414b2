// The transform against a direct double-precision sum, the vector variants
// against the scalar one and each other, and the window tables.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "sonav/decode/codec_internal.h"

namespace {

const double kPi = 3.14159265358979323846;

// The reference: n / 2 coefficients give n unscaled samples by summing cosines in double. That
// costs n * n / 2 terms, about 33.5 million at 8192, so it runs once per size.
std::vector<double> direct_inverse(const std::vector<float> &X, int n) {
  std::vector<double> y((size_t)n);
  for (int i = 0; i < n; i++) {
    double s = 0;
    for (int k = 0; k < n / 2; k++) s += X[(size_t)k] * cos(2 * kPi / n * (i + n / 4.0 + 0.5) * (k + 0.5));
    y[(size_t)i] = s;
  }
  return y;
}

TEST(Mdct, InverseMatchesTheDirectSumAtEverySize) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (int n = 64; n <= 8192; n *= 2) {
    SCOPED_TRACE(n);
    vorbis_mdct m;
    vorbis_mdct_init(&m, n);
    std::vector<float> X((size_t)n / 2);
    for (auto &x : X) x = dist(rng);
    auto want = direct_inverse(X, n);
    double peak = 0;
    for (double v : want) peak = std::max(peak, fabs(v));
    std::vector<float> a((size_t)n), b((size_t)n);
    vorbis_mdct_backward_scalar(&m, X.data(), a.data());
    vorbis_mdct_backward_simd(&m, X.data(), b.data());
    // in place, as the decoder runs it
    std::vector<float> c((size_t)n);
    std::copy(X.begin(), X.end(), c.begin());
    vorbis_mdct_backward(&m, c.data(), c.data());
    // Rounding error grows with the signal and with the number of transform stages, so the
    // allowance follows both: 1.2e-5 of the peak at 64, 2.6e-5 at 8192.
    double tol = peak * 2e-6 * log2(n);
    for (int i = 0; i < n; i++) {
      ASSERT_NEAR(a[(size_t)i], want[(size_t)i], tol) << i;
      ASSERT_NEAR(b[(size_t)i], a[(size_t)i], tol) << i;
      ASSERT_NEAR(c[(size_t)i], a[(size_t)i], tol) << i;
    }
    vorbis_mdct_clear(&m);
  }
}

TEST(Mdct, Avx2FormEqualsTheSse2FormBitForBit) {
  // Without AVX2 the comparison holds trivially, so the printout tells a reader of the log that
  // the AVX2 code was not exercised.
  if (!vorbis_mdct_avx2_available()) printf("no AVX2 here: its form runs the SSE2 one\n");
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> dist(-1000.0f, 1000.0f);
  for (int n = 64; n <= 8192; n *= 2) {
    SCOPED_TRACE(n);
    vorbis_mdct m;
    vorbis_mdct_init(&m, n);
    for (int trial = 0; trial < 4; trial++) {
      std::vector<float> X((size_t)n / 2);
      // The last trial uses just -1, 0 and 1, which brings many exact zeros. The conversion to
      // float comes before the subtraction, so an unsigned 0 becomes -1 and does not wrap.
      for (auto &x : X) x = trial == 3 ? (float)(rng() % 3) - 1.0f : dist(rng);
      std::vector<float> a((size_t)n), b((size_t)n), c((size_t)n);
      vorbis_mdct_backward_simd(&m, X.data(), a.data());
      vorbis_mdct_backward_avx2(&m, X.data(), b.data());
      std::copy(X.begin(), X.end(), c.begin());
      vorbis_mdct_backward(&m, c.data(), c.data());  // in place, as the decoder runs it
      // Compared as bytes, which is stricter than ==: 0.0 and -0.0 count as different here though
      // they are equal as numbers.
      ASSERT_EQ(memcmp(a.data(), b.data(), sizeof(float) * (size_t)n), 0);
      ASSERT_EQ(memcmp(a.data(), c.data(), sizeof(float) * (size_t)n), 0);
    }
    vorbis_mdct_clear(&m);
  }
}

TEST(Mdct, SingleCoefficientGivesOneCosine) {
  for (int n : {64, 256, 2048}) {
    vorbis_mdct m;
    vorbis_mdct_init(&m, n);
    // Both ends of the spectrum and its middle are tried. With a single input of 1 the output has
    // amplitude 1, so a fixed allowance is enough.
    for (int k : {0, 1, n / 4, n / 2 - 1}) {
      std::vector<float> X((size_t)n / 2, 0.0f), y((size_t)n);
      X[(size_t)k] = 1.0f;
      vorbis_mdct_backward(&m, X.data(), y.data());
      for (int i = 0; i < n; i++)
        ASSERT_NEAR(y[(size_t)i], cos(2 * kPi / n * (i + n / 4.0 + 0.5) * (k + 0.5)), 2e-5) << n << " " << k;
    }
    vorbis_mdct_clear(&m);
  }
}

TEST(Mdct, ForwardMatchesTheDirectSum) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (int n = 64; n <= 8192; n *= 4) {
    vorbis_mdct m;
    vorbis_mdct_init(&m, n);
    std::vector<float> x((size_t)n), X((size_t)n / 2);
    for (auto &v : x) v = dist(rng);
    vorbis_mdct_forward(&m, x.data(), X.data());
    // The step of n / 64 checks 32 coefficients at each size, which limits the cost of the direct
    // sum up to 4096, the largest size the loop reaches.
    for (int k = 0; k < n / 2; k += (n / 64)) {
      double s = 0;
      for (int i = 0; i < n; i++) s += x[(size_t)i] * cos(2 * kPi / n * (i + n / 4.0 + 0.5) * (k + 0.5));
      ASSERT_NEAR(X[(size_t)k], 4.0 / n * s, 1e-4) << n << " " << k;
    }
    vorbis_mdct_clear(&m);
  }
}

TEST(Mdct, WindowedOverlapReconstructsTheInput) {
  // forward and inverse of overlapping blocks, windowed twice, add back to the input
  const int n = 256, half = n / 2;
  const float *w = vorbis_window_table(2);
  vorbis_mdct m;
  vorbis_mdct_init(&m, n);
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  // Six halves of 128 hold five blocks, starting at 0 to 512. The first and the last half are
  // covered by one block only, so their aliasing is not cancelled and the final comparison leaves
  // them out.
  std::vector<float> x(half * 6), y(half * 6, 0.0f);
  for (auto &v : x) v = dist(rng);
  for (int b = 0; b + n <= (int)x.size(); b += half) {
    std::vector<float> blk(x.begin() + b, x.begin() + b + n), X(half), out(n);
    for (int i = 0; i < half; i++) {
      // The table holds the rising half; the falling half is its mirror image. Applied before the
      // forward and after the inverse transform, the window counts squared, and the squares of
      // overlapping halves add to 1.
      blk[(size_t)i] *= w[i];
      blk[(size_t)(n - 1 - i)] *= w[i];
    }
    vorbis_mdct_forward(&m, blk.data(), X.data());
    vorbis_mdct_backward(&m, X.data(), out.data());
    for (int i = 0; i < half; i++) {
      out[(size_t)i] *= w[i];
      out[(size_t)(n - 1 - i)] *= w[i];
    }
    for (int i = 0; i < n; i++) y[(size_t)(b + i)] += out[(size_t)i];
  }
  // the forward scale (4/n) and the unscaled inverse give back the input
  for (int i = half; i < (int)x.size() - half; i++) ASSERT_NEAR(y[(size_t)i], x[(size_t)i], 1e-5) << i;
  vorbis_mdct_clear(&m);
}

TEST(Window, TablesHoldTheRisingHalf) {
  for (int t = 0; t < 8; t++) {
    int size = 64 << t;
    const float *w = vorbis_window_table(t);
    ASSERT_NE(w, nullptr);
    for (int i = 0; i < size / 2; i++) {
      double s = sin((i + 0.5) / size * kPi);
      ASSERT_FLOAT_EQ(w[i], (float)sin(kPi / 2 * s * s));
      ASSERT_NEAR(w[i] * w[i] + w[size / 2 - 1 - i] * w[size / 2 - 1 - i], 1.0, 1e-6);
    }
  }
  EXPECT_NEAR(vorbis_window_table(2)[0], 5.9139e-05, 1e-8);
  EXPECT_EQ(vorbis_window_table(2)[127], 1.0f);
  EXPECT_EQ(vorbis_window_table(8), nullptr);
}

TEST(Window, ShapingAnAnalysisBlock) {
  const int32_t sizes[2] = {256, 2048};
  const int32_t index[2] = {2, 5};
  // a long block between a short and a long neighbour
  std::vector<float> d(2048, 1.0f);
  // The last three arguments stand for the previous, current and next block: short, long, long.
  // The short rise is centred on the quarter point of the long block, 2048 / 4 = 512, so it starts
  // at 512 - 64 = 448 and ends at 576, with zeros before it and ones after it up to the middle.
  vorbis_window_apply(d.data(), index, sizes, 0, 1, 1);
  const float *ws = vorbis_window_table(2), *wl = vorbis_window_table(5);
  int leftbegin = 2048 / 4 - 256 / 4;
  for (int i = 0; i < leftbegin; i++) ASSERT_EQ(d[(size_t)i], 0.0f);
  for (int i = 0; i < 128; i++) ASSERT_EQ(d[(size_t)(leftbegin + i)], ws[i]);
  for (int i = leftbegin + 128; i < 1024; i++) ASSERT_EQ(d[(size_t)i], 1.0f);
  for (int i = 0; i < 1024; i++) ASSERT_EQ(d[(size_t)(1024 + i)], wl[1023 - i]);
}

}  // namespace
