// Waveform generators and the built-in greeting.
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "support.h"

namespace {

using namespace aulix_test;

using AulixWaveform = FakeAlTest;


void make(ALenum shape, float frequency, float phase, float duration, Loaded &out) {
  // Expects a fresh Loaded, since an earlier pointer would be overwritten without being freed.
  out.data = alutLoadMemoryWaveform(shape, frequency, phase, duration, &out.format, &out.size,
                                    &out.rate);
}

// The count is floor(periods * 44100 / frequency), with periods rounded half up. For 441 Hz and
// 0.5 s, 220.5 periods become 221, and at 100 samples each that makes 22100.
TEST_F(AulixWaveform, DurationIsRoundedToWholePeriods) {
  struct Case {
    float frequency, duration;
    ALsizei samples;
  } cases[] = {
      {440, 1, 44100},    // 440 periods
      {441, 0.5f, 22100},  // 220.5 periods round to 221
      {1000, 0.1f, 4410},
      {11025, 0.001f, 44},  // 11.025 periods round to 11
      {3, 0.5f, 29400},     // 1.5 round to 2
      // 100 samples a period: whole periods must not come out a sample short.
      {441, 9 / 441.0f, 900},
      {441, 18 / 441.0f, 1800},
      {441, 29 / 441.0f, 2900},
  };
  for (const Case &c : cases) {
    Loaded s;
    make(AULIX_WAVEFORM_SINE, c.frequency, 0, c.duration, s);
    ASSERT_NE(s.data, nullptr) << c.frequency;
    EXPECT_EQ(s.format, AL_FORMAT_MONO16);
    EXPECT_EQ(s.rate, 44100.0f);
    // The size is in bytes, two for each mono sample.
    EXPECT_EQ(s.size, 2 * c.samples) << c.frequency << " Hz, " << c.duration << " s";
  }
  EXPECT_EQ(alutGetError(), AULIX_ERROR_NO_ERROR);
}

// At 11025 Hz a period is four samples, at positions 0, 0.25, 0.5 and 0.75. Scaling truncates
// toward zero, so the sawtooth's -0.5 becomes -16383, not -16384.
TEST_F(AulixWaveform, ShapesAtAQuarterOfTheRate) {
  struct Case {
    ALenum shape;
    // Divided by 180 to give periods, so 45 starts at position 0.25. An impulse fires when the
    // position wraps: with phase 45 that is the fourth sample, while with phase 0 the sample
    // before the first sits at 0.75 and the first one fires.
    float phase;
    std::vector<int16_t> first;
  } cases[] = {
      {AULIX_WAVEFORM_SINE, 0, {0, 32767, 0, -32767, 0, 32767, 0, -32767}},
      {AULIX_WAVEFORM_SINE, 45, {32767, 0, -32767, 0}},  // 180 is a whole period
      {AULIX_WAVEFORM_SQUARE, 0, {32767, 32767, -32767, -32767, 32767, 32767, -32767, -32767}},
      {AULIX_WAVEFORM_SQUARE, 90, {-32767, -32767, 32767, 32767}},
      {AULIX_WAVEFORM_SQUARE, 180, {32767, 32767, -32767, -32767}},
      {AULIX_WAVEFORM_SAWTOOTH, 0, {-32767, -16383, 0, 16383, -32767}},
      {AULIX_WAVEFORM_IMPULSE, 0, {32767, 0, 0, 0, 32767, 0, 0, 0, 32767}},
      {AULIX_WAVEFORM_IMPULSE, 45, {0, 0, 0, 32767, 0}},
  };
  for (const Case &c : cases) {
    Loaded s;
    make(c.shape, 11025, c.phase, 1, s);
    ASSERT_NE(s.data, nullptr);
    ASSERT_EQ(s.size, 2 * 44100);
    std::vector<int16_t> v = s.samples();
    EXPECT_EQ(std::vector<int16_t>(v.begin(), v.begin() + static_cast<long>(c.first.size())),
              c.first)
        << "shape " << c.shape << " phase " << c.phase;
    // The pattern repeats through the whole sound.
    for (size_t i = 4; i < v.size(); ++i) ASSERT_EQ(v[i], v[i - 4]) << i;
  }
}

TEST_F(AulixWaveform, WhiteNoiseCoversTheWholeRange) {
  Loaded s;
  make(AULIX_WAVEFORM_WHITENOISE, 1000, 0, 0.1f, s);
  ASSERT_NE(s.data, nullptr);
  std::vector<int16_t> v = s.samples();
  ASSERT_EQ(v.size(), 4410u);
  std::set<int16_t> distinct(v.begin(), v.end());
  double mean = 0;
  for (int16_t x : v) mean += x;
  mean /= static_cast<double>(v.size());
  EXPECT_LT(*std::min_element(v.begin(), v.end()), -30000);
  EXPECT_GT(*std::max_element(v.begin(), v.end()), 30000);
  // 4410 even draws from 65535 possible values should give about 4260 distinct ones, so the limit
  // leaves room for ordinary repeats.
  EXPECT_GT(distinct.size(), 4000u);  // a 15-bit generator would give a near-constant -32767
  // The mean of this many even draws strays by about 285, so 2000 is a loose bound that still
  // catches a lopsided generator.
  EXPECT_LT(std::fabs(mean), 2000.0);
  // The generator yields the full 32 bits.
  uint32_t ored = 0, anded = ~0u;
  // One accumulator collects the bits seen set, the other those not yet seen clear; a bit stuck at
  // either value shows in one of them. These draws also advance the process-wide state.
  for (int i = 0; i < 64; ++i) {
    uint32_t r = aulix::noise_next();
    ored |= r;
    anded &= r;
  }
  EXPECT_EQ(ored, ~0u);
  EXPECT_EQ(anded, 0u);
}

TEST_F(AulixWaveform, ZeroPeriodsGiveAnEmptySound) {
  // Each pair rounds to zero periods: 1 Hz for 0.4 s gives floor(0.9), which is 0.
  for (auto [f, d] : {std::pair<float, float>{440, 0}, {1, 0.4f}, {1e-30f, 1}}) {
    Loaded s;
    make(AULIX_WAVEFORM_SQUARE, f, 0, d, s);
    // An empty sound still has a non-null pointer, as null is kept for failure.
    ASSERT_NE(s.data, nullptr) << f << " " << d;
    EXPECT_EQ(s.size, 0);
    EXPECT_EQ(s.format, AL_FORMAT_MONO16);
    EXPECT_EQ(s.rate, 44100.0f);
  }
  ALuint b = alutCreateBufferWaveform(AULIX_WAVEFORM_SINE, 1, 0, 0.4f);
  ASSERT_NE(b, 0u);
  EXPECT_TRUE(fake_al::state().buffers.at(b).data.empty());
  EXPECT_EQ(alutGetError(), AULIX_ERROR_NO_ERROR);
}

TEST_F(AulixWaveform, BadArguments) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // In the last row 24351 periods of 44100 samples take 2147758200 bytes, a little above 2^31 =
  // 2147483648. The row with 3e38 twice has a product too large for a float, so it must be refused
  // without relying on float arithmetic.
  struct Case {
    ALenum shape;
    float frequency, phase, duration;
    ALenum error;
  } cases[] = {
      {0x105, 440, 0, 1, AULIX_ERROR_INVALID_ENUM},
      {0x0FF, 440, 0, 1, AULIX_ERROR_INVALID_ENUM},
      {AULIX_WAVEFORM_SINE, 0, 0, 1, AULIX_ERROR_INVALID_VALUE},
      {AULIX_WAVEFORM_SINE, -440, 0, 1, AULIX_ERROR_INVALID_VALUE},
      {AULIX_WAVEFORM_SINE, 440, 0, -1, AULIX_ERROR_INVALID_VALUE},
      {AULIX_WAVEFORM_SINE, nan, 0, 1, AULIX_ERROR_INVALID_VALUE},
      {AULIX_WAVEFORM_SINE, inf, 0, 1, AULIX_ERROR_INVALID_VALUE},
      {AULIX_WAVEFORM_SINE, 440, 0, nan, AULIX_ERROR_INVALID_VALUE},
      {AULIX_WAVEFORM_SINE, 440, 0, inf, AULIX_ERROR_INVALID_VALUE},
      {AULIX_WAVEFORM_SINE, 440, nan, 1, AULIX_ERROR_INVALID_VALUE},
      {AULIX_WAVEFORM_SINE, 440, -inf, 1, AULIX_ERROR_INVALID_VALUE},
      // More samples than a sound can hold (sizes are 31-bit).
      {AULIX_WAVEFORM_SINE, 1, 0, 1e9f, AULIX_ERROR_INVALID_VALUE},
      {AULIX_WAVEFORM_SINE, 3e38f, 0, 3e38f, AULIX_ERROR_INVALID_VALUE},
      {AULIX_WAVEFORM_SINE, 1, 0, 24351.0f, AULIX_ERROR_INVALID_VALUE},  // just over 2^31 bytes
  };
  for (const Case &c : cases) {
    Loaded s;
    make(c.shape, c.frequency, c.phase, c.duration, s);
    EXPECT_EQ(s.data, nullptr) << c.frequency << " " << c.phase << " " << c.duration;
    EXPECT_EQ(alutGetError(), c.error) << c.frequency << " " << c.phase << " " << c.duration;
    // The buffer call must refuse the same arguments with the same error, and the check after the
    // loop shows that it left no name behind.
    EXPECT_EQ(alutCreateBufferWaveform(c.shape, c.frequency, c.phase, c.duration), 0u);
    EXPECT_EQ(alutGetError(), c.error);
  }
  EXPECT_TRUE(fake_al::state().buffers.empty());
}

TEST_F(AulixWaveform, HelloWorld) {
  // A 24-byte AU header and 8178 bytes of sound.
  ASSERT_EQ(aulix::kHelloImageSize, 8202u);
  const unsigned char *h = aulix::kHelloImage;
  auto be32 = [&](int at) {
    // Each byte is widened to unsigned before the shift; as a plain int, a byte of 0x80 or more
    // shifted by 24 would reach the sign bit.
    return (uint32_t(h[at]) << 24) | (uint32_t(h[at + 1]) << 16) | (uint32_t(h[at + 2]) << 8) |
           h[at + 3];
  };
  EXPECT_EQ(std::memcmp(h, ".snd", 4), 0);
  EXPECT_EQ(be32(4), 24u);
  EXPECT_EQ(be32(8), 8178u);
  EXPECT_EQ(be32(12), 1u);
  EXPECT_EQ(be32(16), 11025u);
  EXPECT_EQ(be32(20), 1u);

  Loaded s;
  s.data = alutLoadMemoryHelloWorld(&s.format, &s.size, &s.rate);
  ASSERT_NE(s.data, nullptr);
  EXPECT_EQ(s.format, AL_FORMAT_MONO16);
  // Each mu-law byte expands to one 16-bit sample, so the size doubles.
  EXPECT_EQ(s.size, 2 * 8178);
  EXPECT_EQ(s.rate, 11025.0f);
  std::vector<int16_t> v = s.samples();
  for (size_t i = 0; i < v.size(); ++i) ASSERT_EQ(v[i], aulix::mulaw_to_linear(h[24 + i])) << i;
  // Not silence: a voice at a sensible level.
  double energy = 0;
  // Summed as double, since the squares of 8178 samples can exceed the range of an int.
  for (int16_t x : v) energy += double(x) * x;
  EXPECT_GT(std::sqrt(energy / static_cast<double>(v.size())), 1000.0);

  ALuint b = alutCreateBufferHelloWorld();
  ASSERT_NE(b, 0u);
  EXPECT_EQ(fake_al::state().buffers.at(b).frequency, 11025);
  EXPECT_EQ(fake_al::state().buffers.at(b).data.size(), 2u * 8178);
}

}  // namespace
