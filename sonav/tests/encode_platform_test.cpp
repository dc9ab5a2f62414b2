// The encoder writes the same bytes on every platform: its set-up tables come
// from functions built on plain arithmetic (checked here against the C
// library), and the whole output of a few short encodes is pinned by hash.
// The Windows build runs this same file under Wine, so both check one table.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include "encode_util.h"
#include "sonav/encode/enc_math.h"

using namespace enc_test;

namespace {

// Relative error in units of the double's last place (1 ulp at 1.0 = 2^-52).
double ulps(double got, double want) {
  if (got == want) return 0.0;
  double scale = fabs(want) > 1e-300 ? fabs(want) : 1e-300;
  return fabs(got - want) / scale / 2.220446049250313e-16;
}

TEST(EncodeMath, AgreesWithTheCLibrary) {
  double worst_sin = 0, worst_cos = 0, worst_exp = 0, worst_log = 0, worst_atan = 0;
  for (int i = -4000; i <= 4000; i++) {
    double x = i / 997.0;  // about -4..4
    // sine and cosine: absolute error (the library's own pi x is rounded too)
    double u = i / 3989.0;  // about -1..1
    worst_sin = std::max(worst_sin, fabs(enc_sinpi(u) - sin(kEncPi * u)) / 2.220446049250313e-16);
    worst_cos = std::max(worst_cos, fabs(enc_cospi(u) - cos(kEncPi * u)) / 2.220446049250313e-16);
    worst_exp = std::max(worst_exp, ulps(enc_exp(x * 40.0), exp(x * 40.0)));
    double y = exp(x * 30.0);
    if (fabs(y - 1.0) > 1e-3) worst_log = std::max(worst_log, ulps(enc_log(y), log(y)));
    worst_atan = std::max(worst_atan, ulps(enc_atan(x * x * x * 10.0), atan(x * x * x * 10.0)));
  }
  printf("worst ulps: sinpi %.1f cospi %.1f exp %.1f log %.1f atan %.1f\n", worst_sin, worst_cos, worst_exp,
         worst_log, worst_atan);
  EXPECT_LT(worst_sin, 4.0);
  EXPECT_LT(worst_cos, 4.0);
  EXPECT_LT(worst_exp, 4.0);
  EXPECT_LT(worst_log, 4.0);
  EXPECT_LT(worst_atan, 4.0);

  // exact values where the tables need them
  EXPECT_EQ(enc_sinpi(0.0), 0.0);
  EXPECT_EQ(enc_sinpi(1.0), 0.0);
  EXPECT_EQ(enc_sinpi(-2.0), 0.0);
  EXPECT_EQ(enc_cospi(0.5), 0.0);
  EXPECT_EQ(enc_cospi(-1.5), 0.0);
  EXPECT_EQ(enc_sinpi(0.5), 1.0);
  EXPECT_EQ(enc_cospi(1.0), -1.0);
  EXPECT_EQ(enc_exp(0.0), 1.0);
  EXPECT_EQ(enc_log(1.0), 0.0);
  EXPECT_EQ(enc_atan(0.0), 0.0);
  EXPECT_EQ(enc_powi(0.5, 10), 1.0 / 1024.0);
  EXPECT_EQ(enc_powi(3.0, 0), 1.0);
  // edges: no traps, the usual values
  EXPECT_TRUE(isnan(enc_log(-1.0)));
  EXPECT_EQ(enc_log(0.0), -HUGE_VAL);
  EXPECT_EQ(enc_exp(1000.0), HUGE_VAL);
  EXPECT_EQ(enc_exp(-1000.0), 0.0);
  EXPECT_TRUE(isnan(enc_sinpi(NAN)));
  EXPECT_NEAR(enc_atan(1e300), kEncPi / 2, 1e-15);
  EXPECT_NEAR(enc_atan(-1e300), -kEncPi / 2, 1e-15);
}

TEST(EncodeMath, OwnTransformTablesMatchTheShared) {
  for (int32_t n : {64, 128, 256, 2048, 8192}) {
    vorbis_mdct shared, own;
    vorbis_mdct_init(&shared, n);
    vorbis_mdct_init(&own, n);
    ASSERT_EQ(enc_mdct_own_tables(&own), 0);
    ASSERT_EQ(own.owns_tables, 1);
    for (int32_t i = 0; i < n / 2; i++) {
      ASSERT_NEAR(own.rotations[i], shared.rotations[i], 1e-7) << n << " " << i;
      ASSERT_NEAR(own.fft_twiddle[i], shared.fft_twiddle[i], 1e-7) << n << " " << i;
      ASSERT_NEAR(own.fft_twiddle3[i], shared.fft_twiddle3[i], 1e-7) << n << " " << i;
    }
    for (int32_t i = 0; i < n / 4; i++) ASSERT_EQ(own.bit_reverse[i], shared.bit_reverse[i]);
    // and the transform itself agrees
    std::vector<float> in((size_t)n), a((size_t)n / 2), b((size_t)n / 2);
    uint32_t s = 5;
    for (auto &v : in) v = (float)((double)(next_random(s) >> 8) / (1 << 24) - 0.5);
    vorbis_mdct_forward(&shared, in.data(), a.data());
    vorbis_mdct_forward(&own, in.data(), b.data());
    for (int32_t i = 0; i < n / 2; i++) ASSERT_NEAR(a[(size_t)i], b[(size_t)i], 1e-5) << n << " " << i;
    vorbis_mdct_clear(&own);
    vorbis_mdct_clear(&shared);
  }
}

// Inputs made with plain arithmetic and the encoder's own sine: the same
// samples on every platform.
Pcm pinned_input(int kind, int channels, int32_t rate, int64_t n) {
  Pcm p((size_t)channels, std::vector<float>((size_t)n, 0.0f));
  for (int c = 0; c < channels; c++) {
    uint32_t s = 11u + 7u * (uint32_t)c;
    for (int64_t i = 0; i < n; i++) {
      double t = (double)i / rate, v = 0.0;
      double noise = (double)(next_random(s) >> 8) / (1 << 24) - 0.5;
      switch (kind) {
        case 0:  // chord with a little noise
          v = 0.3 * enc_sinpi(2.0 * 261.63 * t) + 0.2 * enc_sinpi(2.0 * 329.63 * t + 0.3 * c) +
              0.15 * enc_sinpi(2.0 * 392.0 * t) + 0.01 * noise;
          break;
        case 1:  // clicks after silence
          v = (i % (rate / 4) >= rate / 8 && i % (rate / 4) < rate / 8 + 40) ? 0.8 * enc_sinpi(i * 0.1) : 0.0;
          break;
        case 2:  // a noise bed under a rising tone
          v = 0.2 * noise + 0.4 * enc_sinpi(2.0 * (300.0 + 2000.0 * t) * t);
          break;
        default:  // a full-scale square
          v = ((i / 37) & 1) ? 0.99 : -0.99;
          break;
      }
      p[(size_t)c][(size_t)i] = (float)v;
    }
  }
  return p;
}

uint64_t stream_hash(const Stream &st) {
  uint64_t h = 1469598103934665603ull;
  auto eat = [&h](const uint8_t *d, size_t n) {
    for (size_t i = 0; i < n; i++) {
      h ^= d[i];
      h *= 1099511628211ull;
    }
  };
  for (const DemuxedPacket &p : st.packets) {
    uint8_t g[8];
    for (int i = 0; i < 8; i++) g[i] = (uint8_t)((uint64_t)p.granule >> (8 * i));
    eat(g, 8);
    eat(p.bytes.data(), p.bytes.size());
  }
  return h;
}

struct PinnedCase {
  const char *name;
  int kind, channels;
  int32_t rate;
  int64_t samples;
  float quality;    // VBR when average is 0
  int32_t average;  // managed: average bitrate
  uint64_t hash;
};

// Renew after a deliberate change of the encoder's output (tuning, books):
// the failure message prints each case's new hash.
const PinnedCase kPinned[] = {
    {"chord stereo 44.1 kHz q0.5", 0, 2, 44100, 30000, 0.5f, 0, 0x934c4cd5d721536ull},
    {"clicks mono 22.05 kHz q0.1", 1, 1, 22050, 16000, 0.1f, 0, 0x8b0e93f0d96b8845ull},
    {"noise and sweep stereo 48 kHz q1.0", 2, 2, 48000, 24000, 1.0f, 0, 0x37aeb7945528eb18ull},
    {"square mono 8 kHz q-0.1", 3, 1, 8000, 9000, -0.1f, 0, 0x181d6f6c0f9ef06cull},
    {"chord six channels 16 kHz q0.3", 0, 6, 16000, 12000, 0.3f, 0, 0xb7b68faa19322137ull},
    {"noise and sweep stereo 44.1 kHz managed 128k", 2, 2, 44100, 30000, 0.0f, 128000, 0xe9c74b6593f50332ull},
};

TEST(EncodePlatform, OutputBytesArePinned) {
  for (const PinnedCase &c : kPinned) {
    Pcm pcm = pinned_input(c.kind, c.channels, c.rate, c.samples);
    Stream st = c.average ? encode_managed(pcm, c.rate, -1, c.average, -1) : encode_vbr(pcm, c.rate, c.quality);
    ASSERT_EQ(st.rc, 0) << c.name;
    size_t bytes = 0;
    for (const DemuxedPacket &p : st.packets) bytes += p.bytes.size();
    uint64_t h = stream_hash(st);
    printf("%-46s %7zu bytes  0x%016llxull\n", c.name, bytes, (unsigned long long)h);
    EXPECT_EQ(h, c.hash) << c.name << ": now 0x" << std::hex << h;
  }
}

}  // namespace
