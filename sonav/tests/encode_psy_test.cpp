// Psychoacoustic model, real FFT and channel coupling of the encoder.
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "sonav/encode/encoder_internal.h"
#include "sonav/encode/psy_kernels.h"
#include "sonav/encode/psy_tables.h"

namespace {

constexpr double kEncPi = 3.14159265358979323846;

struct PsyFixture {
  vorbis_psy_setting s = psy_default_setting;
  vorbis_psy_global_setting g{};
  vorbis_psy_work p{};
  PsyFixture(int32_t n, int32_t rate) {
    g.eighth_octave_lines = 8;
    for (int k = 0; k < 3; k++)
      for (int b = 0; b < PSY_BANDS; b++) s.noise_offsets[k][b] = (float)(b - 8);
    for (int c = 0; c < PSY_COMPANDER; c++) s.noise_compander[c] = (float)c;
    EXPECT_EQ(psy_prepare(&p, &s, &g, n, rate), 0);
  }
  ~PsyFixture() { psy_release(&p); }
};

}  // namespace

TEST(EncodePsy, RealFftMatchesADirectTransform) {
  for (int32_t n : {1, 2, 4, 8, 32, 256, 2048, 12}) {
    SCOPED_TRACE(n);
    vorbis_rfft f;
    ASSERT_EQ(rfft_init(&f, n), 0);
    std::vector<float> x((size_t)n);
    for (int32_t i = 0; i < n; i++) x[(size_t)i] = (float)(sin(i * 1.3) + 0.25 * cos(i * 0.2) + (i % 7) * 0.1);
    std::vector<float> y = x;
    rfft_forward(&f, y.data());
    std::vector<float> ref((size_t)n);
    for (int32_t k = 0; k <= n / 2; k++) {
      double re = 0, im = 0;
      for (int32_t j = 0; j < n; j++) {
        re += x[(size_t)j] * cos(2 * kEncPi * j * k / n);
        im -= x[(size_t)j] * sin(2 * kEncPi * j * k / n);
      }
      if (k == 0)
        ref[0] = (float)re;
      else if (2 * k == n)
        ref[(size_t)n - 1] = (float)re;
      else {
        ref[(size_t)(2 * k - 1)] = (float)re;
        ref[(size_t)(2 * k)] = (float)im;
      }
    }
    if (n == 1) ref[0] = x[0];
    for (int32_t i = 0; i < n; i++) EXPECT_NEAR(y[(size_t)i], ref[(size_t)i], 2e-3 * sqrt((double)n)) << i;
    rfft_clear(&f);
  }
}

// The noise windows use the integer bin width: 21 Hz at 44100 Hz, n = 1024.
TEST(EncodePsy, NoiseWindowsUseTheIntegerBinWidth) {
  PsyFixture f(1024, 44100);
  // window edges are packed as (lo - 1) * 65536 + (hi - 1); the first lines
  // reach below line 0 and must come back negative, not wrapped
  int32_t lo0 = f.p.bark[0] >> 16;
  EXPECT_LT(lo0, 0);
  for (int32_t i = 0; i < 1024; i++) {
    int32_t lo = f.p.bark[i] >> 16, hi = f.p.bark[i] & 0xFFFF;
    ASSERT_LE(lo, i);
    ASSERT_GE(hi, i);
    ASSERT_LE(hi, 1024);
  }
  // recompute one window edge with w = 21 (not 21.53)
  int32_t i = 300;
  auto bark = [](float fq) { return 13.1f * atanf(0.00074f * fq) + 2.24f * atanf(1.85e-8f * fq * fq) + 1e-4f * fq; };
  int32_t hi = (f.p.bark[i] & 0xFFFF) + 1;
  EXPECT_GE(bark(21.0f * (float)hi), bark(21.0f * (float)i) + f.s.noise_window_hi - 1e-4f);
  EXPECT_LT(bark(21.0f * (float)(hi - 1)), bark(21.0f * (float)i) + f.s.noise_window_hi);
}

TEST(EncodePsy, NoiseOffsetsOfTheTopBandUseItsOwnValue) {
  // at 96 kHz the top lines lie above the last half-octave band
  PsyFixture f(1024, 96000);
  EXPECT_FLOAT_EQ(f.p.noise_offset[1][1023], f.s.noise_offsets[1][PSY_BANDS - 1]);
  for (int32_t i = 0; i < 1024; i++) ASSERT_TRUE(std::isfinite(f.p.noise_offset[0][i]));
  // and the threshold of hearing is defined up to the top line
  for (int32_t i = 0; i < 1024; i++) ASSERT_TRUE(std::isfinite(f.p.ath[i]));
}

TEST(EncodePsy, SilenceGivesFlooredNoiseAndAMaskAtTheThresholdOfHearing) {
  const int32_t n = 256;
  PsyFixture f(n, 44100);
  std::vector<float> logmdct((size_t)n, enc_fast_db(0.0f)), noise((size_t)n), tone((size_t)n), mask((size_t)n);
  std::vector<float> work((size_t)n * 7), seed((size_t)f.p.total_octave_lines);
  std::vector<int32_t> stack((size_t)f.p.total_octave_lines * 2);
  psy_noise_mask(&f.p, logmdct.data(), noise.data(), work.data());
  // the fit works on values raised to 1 above -140 dB; the second fit (of
  // the differences, raised to 1 as well) picks compander entry 1
  for (int32_t i = 0; i < n; i++) EXPECT_NEAR(noise[(size_t)i], 1.0f - 140.0f + f.s.noise_compander[1], 1e-3) << i;
  std::vector<float> logfft((size_t)n, -764.0f);
  psy_tone_mask(&f.p, logfft.data(), tone.data(), -9999.0f, -764.0f, seed.data(), stack.data());
  float att = std::max(-764.0f + f.s.ath_adjust, f.s.ath_max_atten);
  for (int32_t i = 0; i < n; i++) EXPECT_FLOAT_EQ(tone[(size_t)i], f.p.ath[i] + att) << i;
}

TEST(EncodePsy, LineFitOfAStraightLineIsExact) {
  const int32_t n = 200;
  PsyFixture f(n, 44100);
  std::vector<float> y((size_t)n), out((size_t)n), sums((size_t)n * 5);
  for (int32_t i = 0; i < n; i++) y[(size_t)i] = -60.0f + 0.1f * (float)i;
  psy_line_fit_scalar(n, f.p.bark, y.data(), out.data(), 140.0f, 16, sums.data());
  // line 0 carries half weight and counts as x = 1 in the sums: a little off
  for (int32_t i = 0; i < n; i++) EXPECT_NEAR(out[(size_t)i], y[(size_t)i], i ? 0.05f : 0.1f) << i;
}

TEST(EncodePsy, NormalisationRoundsOrSpendsTheEnergyBudget) {
  const int32_t n = 64;
  PsyFixture f(n, 44100);
  std::vector<float> in((size_t)n), out((size_t)n);
  for (int32_t i = 0; i < n; i++) in[(size_t)i] = 0.45f * sinf((float)i) + (i % 9 == 0 ? 2.6f : 0.0f);
  // without the channel flag every value is rounded
  f.s.normal_channel_p = 0;
  psy_normalise(&f.p, in.data(), out.data(), nullptr);
  for (int32_t i = 0; i < n; i++) EXPECT_EQ(out[(size_t)i], floorf(in[(size_t)i] + 0.5f));
  // with it, small values in a partition with energy become +-1 in order of size
  f.s.normal_channel_p = 1;
  f.s.normal_start = 8;
  f.s.normal_partition = 8;
  f.s.normal_thresh = 0.2f;
  std::vector<int32_t> order((size_t)n);
  psy_normalise_sort(&f.p, in.data(), order.data());
  psy_normalise(&f.p, in.data(), out.data(), order.data());
  for (int32_t i = 0; i < 8; i++) EXPECT_EQ(out[(size_t)i], floorf(in[(size_t)i] + 0.5f));
  int32_t unit = 0;
  for (int32_t i = 8; i < n; i++) {
    float v = out[(size_t)i];
    EXPECT_TRUE(v == floorf(in[(size_t)i] + 0.5f) || fabsf(v) == 1.0f) << i;
    if (fabsf(in[(size_t)i]) < 0.5f && fabsf(v) == 1.0f) {
      EXPECT_EQ(v > 0, in[(size_t)i] > 0);
      unit++;
    }
  }
  EXPECT_GT(unit, 0);
}

// Lossless coupling undoes exactly through the decoder's decoupling, for
// every sign and size combination; point-stereo lines code the angle as 0.
TEST(EncodePsy, CouplingDecodesToTheRightChannels) {
  const int32_t n = 64;
  PsyFixture f(n, 44100);
  vorbis_psy_global_setting g{};
  vorbis_mapping0_setting m{};
  m.coupling_steps = 1;
  m.coupling_magnitude[0] = 0;
  m.coupling_angle[0] = 1;
  f.s.normal_point_p = 0;
  std::vector<float> ql((size_t)n), qr((size_t)n), rl((size_t)n), rr((size_t)n), memo((size_t)n, 0.0f);
  std::vector<int32_t> fl((size_t)n, 100), fr((size_t)n, 100);
  const float vals[] = {-7, -3, -1, 0, 1, 2, 5, 9};
  int32_t k = 0;
  for (float a : vals)
    for (float b : vals) {
      if (k >= n) break;
      rl[(size_t)k] = ql[(size_t)k] = a;
      rr[(size_t)k] = qr[(size_t)k] = b;
      k++;
    }
  for (int32_t i = 0; i < 64; i++) g.coupling_pointlimit[0][i % 15] = n;  // no point stereo
  g.coupling_prepoint[7] = 0;
  g.coupling_postpoint[7] = 0;
  float *mdct[2] = {rl.data(), rr.data()};
  float *res[2] = {rl.data(), rr.data()};
  float *q[2] = {ql.data(), qr.data()};
  int32_t *fl_[2] = {fl.data(), fr.data()};
  int32_t nonzero[2] = {1, 0};
  float *memos[1] = {memo.data()};
  psy_couple_input in = {mdct, res, q, fl_, nonzero, memos, nullptr};
  psy_couple(&f.p, &g, &m, &in, 7, n);
  EXPECT_EQ(nonzero[1], 1);
  std::vector<float> dm = ql, da = qr;
  vorbis_decouple_scalar(dm.data(), da.data(), n);
  for (int32_t i = 0; i < k; i++) {
    EXPECT_EQ(dm[(size_t)i], rl[(size_t)i]) << i;
    EXPECT_EQ(da[(size_t)i], rr[(size_t)i]) << i;
  }

  // every line point stereo: the angle is 0 and the magnitude follows the memo
  for (int32_t i = 0; i < n; i++) {
    rl[(size_t)i] = 0.2f;
    rr[(size_t)i] = -0.1f;
    memo[(size_t)i] = 3.0f;
  }
  g.coupling_prepoint[7] = 8;
  psy_couple(&f.p, &g, &m, &in, 7, n);
  for (int32_t i = 0; i < n; i++) {
    EXPECT_EQ(qr[(size_t)i], 0.0f);
    EXPECT_GT(ql[(size_t)i], 0.0f);
  }
}

// A single loud tone masks most near itself, below its own level, and much
// less an octave or more away (more so below it than above).
TEST(EncodePsy, ToneMaskPeaksAtTheToneAndFallsAway) {
  const int32_t n = 1024, rate = 44100;
  PsyFixture f(n, rate);
  std::vector<float> logfft((size_t)n, -140.0f), mask((size_t)n), seed((size_t)f.p.total_octave_lines);
  std::vector<int32_t> stack((size_t)f.p.total_octave_lines * 2);
  const int32_t line = 93;  // about 2 kHz
  logfft[line] = -10.0f;
  psy_tone_mask(&f.p, logfft.data(), mask.data(), -10.0f, -10.0f, seed.data(), stack.data());
  float peak = mask[line];
  EXPECT_LT(peak, -10.0f);
  EXPECT_GT(peak, -60.0f);
  for (int32_t i = 0; i < n; i++) ASSERT_LE(mask[(size_t)i], peak + 0.01f) << i;
  EXPECT_LT(mask[line / 2], peak - 20.0f);      // an octave below
  EXPECT_LT(mask[line * 4], peak - 20.0f);      // two octaves above
  EXPECT_GT(mask[line + 8], mask[line - 8] - 0.01f);  // spreads upwards more than down
}
