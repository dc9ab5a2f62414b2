// Vector kernels of the encoder against their scalar references: the same
// bits on random and edge inputs, and the same stream from the whole encoder
// with the vector kernels switched on and off.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <limits>
#include <vector>

#include "encode_util.h"
#include "sonav/encode/enc_kernels.h"
#include "sonav/encode/encode_tables.h"
#include "sonav/encode/encoder_internal.h"
#include "sonav/encode/psy_kernels.h"
#include "sonav/encode/psy_tables.h"

namespace {

using enc_test::next_random;

float random_float(uint32_t &s, float scale) {
  return ((float)(next_random(s) >> 8) / (float)(1 << 24) - 0.5f) * 2.0f * scale;
}

bool same_bits(float a, float b) { return memcmp(&a, &b, sizeof a) == 0; }

struct SimdSwitch {
  int32_t was;
  explicit SimdSwitch(int32_t on) : was(enc_kernels_set_simd(on)) {}
  ~SimdSwitch() { enc_kernels_set_simd(was); }
};

// Keeps the vector kernels to SSE2 while it lives.
struct Avx2Switch {
  int32_t was;
  explicit Avx2Switch(int32_t on) : was(enc_kernels_set_avx2(on)) {}
  ~Avx2Switch() { enc_kernels_set_avx2(was); }
};

// Inputs of one length: random at several scales, then the edges.
std::vector<std::vector<float>> inputs(int32_t n, uint32_t seed) {
  std::vector<std::vector<float>> out;
  uint32_t s = seed;
  for (float scale : {1.0f, 1e-3f, 3e4f, 1e-38f}) {
    std::vector<float> x((size_t)n);
    for (auto &v : x) v = random_float(s, scale);
    out.push_back(x);
  }
  out.push_back(std::vector<float>((size_t)n, 0.0f));
  out.push_back(std::vector<float>((size_t)n, -0.0f));
  std::vector<float> impulse((size_t)n, 0.0f);
  impulse[(size_t)n / 3] = 1.0f;
  out.push_back(impulse);
  std::vector<float> alt((size_t)n);
  for (int32_t i = 0; i < n; i++) alt[(size_t)i] = (i & 1) ? -1.0f : 1.0f;
  out.push_back(alt);
  std::vector<float> big((size_t)n);
  for (int32_t i = 0; i < n; i++) big[(size_t)i] = (i % 5 == 0) ? 3.0e38f : -1.5e38f * (float)(i % 3);
  out.push_back(big);
  return out;
}

}  // namespace

TEST(EncodeKernels, ForwardMdctVectorMatchesScalarBitForBit) {
  for (int32_t n : {16, 32, 64, 128, 256, 512, 2048, 4096, 8192}) {
    SCOPED_TRACE(n);
    vorbis_mdct a{}, b{};
    vorbis_mdct_init(&a, n);
    vorbis_mdct_init(&b, n);
    ASSERT_TRUE(a.scratch && b.scratch);
    int32_t which = 0;
    for (const auto &x : inputs(n, 7u + (uint32_t)n)) {
      SCOPED_TRACE(which++);
      std::vector<float> ref((size_t)n / 2);
      vorbis_mdct_forward(&a, x.data(), ref.data());
      for (int32_t wide = 0; wide < 2; wide++) {
        // SSE2 alone, then AVX2 where the processor has it
        Avx2Switch w(wide);
        std::vector<float> got((size_t)n / 2, 123.0f);
        enc_mdct_forward_simd(&b, x.data(), got.data());
        for (int32_t k = 0; k < n / 2; k++) ASSERT_TRUE(same_bits(ref[(size_t)k], got[(size_t)k])) << k << " " << wide;
      }
    }
    vorbis_mdct_clear(&a);
    vorbis_mdct_clear(&b);
  }
}

// Lengths of every pass shape: radix 4 only, a leading radix 2, passes with
// too few butterflies for the lanes, and a length the passes do not cover.
TEST(EncodeKernels, RealFftVectorMatchesScalarBitForBit) {
  for (int32_t n : {2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 24, 40}) {
    SCOPED_TRACE(n);
    vorbis_rfft f;
    ASSERT_EQ(rfft_init(&f, n), 0);
    int32_t which = 0;
    for (const auto &x : inputs(n, 11u + (uint32_t)n)) {
      SCOPED_TRACE(which++);
      std::vector<float> a = x, b = x;
      rfft_forward_scalar(&f, a.data());
      rfft_forward_simd(&f, b.data());
      for (int32_t k = 0; k < n; k++) ASSERT_TRUE(same_bits(a[(size_t)k], b[(size_t)k])) << k;
    }
    rfft_clear(&f);
  }
}

TEST(EncodeKernels, ToneMaskMatchesThePointByPointReference) {
  struct Case {
    int32_t n, rate, eighth;
  } cases[] = {{128, 44100, 8}, {1024, 44100, 8}, {1024, 8000, 8}, {256, 16000, 4}, {1024, 96000, 16}, {64, 11025, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.n * 1000 + c.rate);
    vorbis_psy_setting s = psy_default_setting;
    vorbis_psy_global_setting g{};
    g.eighth_octave_lines = c.eighth;
    vorbis_psy_work p{};
    ASSERT_EQ(psy_prepare(&p, &s, &g, c.n, c.rate), 0);
    uint32_t r = 99u + (uint32_t)c.n;
    std::vector<float> seed((size_t)p.total_octave_lines), seed2(seed.size());
    std::vector<int32_t> stack((size_t)p.total_octave_lines * 2), stack2(stack.size());
    for (int trial = 0; trial < 8; trial++) {
      std::vector<float> logfft((size_t)c.n);
      float base = trial == 6 ? -764.0f : -20.0f - 10.0f * (float)trial;
      for (auto &v : logfft) v = base + random_float(r, trial == 7 ? 0.0f : 40.0f);
      if (trial == 5)
        for (int32_t i = 0; i < c.n; i += 17) logfft[(size_t)i] = 10.0f;  // isolated peaks
      float global = trial == 6 ? -9999.0f : -5.0f + (float)trial;
      std::vector<float> ref((size_t)c.n), got((size_t)c.n);
      psy_tone_mask_scalar(&p, logfft.data(), ref.data(), global, base + 30.0f, seed.data(), stack.data());
      {
        SimdSwitch on(1);
        psy_tone_mask(&p, logfft.data(), got.data(), global, base + 30.0f, seed2.data(), stack2.data());
      }
      for (int32_t i = 0; i < c.n; i++) ASSERT_TRUE(same_bits(ref[(size_t)i], got[(size_t)i])) << trial << " " << i;
    }
    psy_release(&p);
  }
}

// The vector kernels may change speed only: the stream is the same bytes,
// with every vector kernel, with SSE2 alone, and with none.
TEST(EncodeKernels, StreamIsTheSameWithAndWithoutVectorKernels) {
  struct Case {
    int channels;
    int32_t rate;
    float quality;
  } cases[] = {{2, 44100, 0.5f}, {2, 44100, 0.0f}, {1, 16000, 0.5f}, {2, 48000, 0.9f}, {1, 8000, -0.1f}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rate);
    enc_test::Pcm pcm = enc_test::tones(c.channels, c.rate, c.rate * 2, 5u);
    // a click after silence for short blocks as well
    for (auto &ch : pcm) {
      for (size_t i = ch.size() / 2; i < ch.size() / 2 + 4000; i++) ch[i] = 0.0f;
      ch[ch.size() / 2 + 4000] = 0.9f;
    }
    enc_test::Stream on, sse2, off;
    {
      SimdSwitch s(1);
      on = enc_test::encode_vbr(pcm, c.rate, c.quality);
      Avx2Switch a(0);
      sse2 = enc_test::encode_vbr(pcm, c.rate, c.quality);
    }
    {
      SimdSwitch s(0);
      off = enc_test::encode_vbr(pcm, c.rate, c.quality);
    }
    ASSERT_EQ(on.rc, 0);
    ASSERT_EQ(off.rc, 0);
    ASSERT_EQ(on.packets.size(), off.packets.size());
    for (size_t i = 0; i < on.packets.size(); i++) ASSERT_EQ(on.packets[i].bytes, off.packets[i].bytes) << i;
    ASSERT_EQ(sse2.packets.size(), off.packets.size());
    for (size_t i = 0; i < sse2.packets.size(); i++) ASSERT_EQ(sse2.packets[i].bytes, off.packets[i].bytes) << i;
  }
  // managed: every graded packet goes through the kernels
  enc_test::Pcm pcm = enc_test::tones(2, 44100, 44100 * 2, 6u);
  enc_test::Stream on, sse2, off;
  {
    SimdSwitch s(1);
    on = enc_test::encode_managed(pcm, 44100, -1, 128000, -1);
    Avx2Switch a(0);
    sse2 = enc_test::encode_managed(pcm, 44100, -1, 128000, -1);
  }
  {
    SimdSwitch s(0);
    off = enc_test::encode_managed(pcm, 44100, -1, 128000, -1);
  }
  ASSERT_EQ(on.rc, 0);
  ASSERT_EQ(off.rc, 0);
  ASSERT_EQ(on.packets.size(), off.packets.size());
  for (size_t i = 0; i < on.packets.size(); i++) ASSERT_EQ(on.packets[i].bytes, off.packets[i].bytes) << i;
  ASSERT_EQ(sse2.packets.size(), off.packets.size());
  for (size_t i = 0; i < sse2.packets.size(); i++) ASSERT_EQ(sse2.packets[i].bytes, off.packets[i].bytes) << i;
}

// Windows from the model's own set-up and made-up ones: all below line 0,
// reaching past the top, empty, and fixed widths from none to wider than n.
TEST(EncodeKernels, LineFitVectorMatchesScalarBitForBit) {
  struct Case {
    int32_t n, rate;
  } cases[] = {{1024, 44100}, {128, 44100}, {256, 8000}, {1024, 96000}, {64, 16000}};
  uint32_t r = 4242u;
  auto check = [&](int32_t n, const std::vector<int32_t> &bark) {
    for (int trial = 0; trial < 6; trial++) {
      std::vector<float> f((size_t)n);
      for (auto &v : f) v = trial == 4 ? -200.0f : -100.0f + random_float(r, trial == 5 ? 1e-6f : 60.0f) + 10.0f * trial;
      if (trial == 3)
        for (int32_t i = 0; i < n; i += 7) f[(size_t)i] = 500.0f;
      for (float offset : {140.0f, 0.0f}) {
        for (int32_t fixed : {-1, 0, 1, 2, 7, 16, n, 3 * n}) {
          std::vector<float> ref((size_t)n), got((size_t)n), s1((size_t)n * 5), s2((size_t)n * 5);
          psy_line_fit_scalar(n, bark.data(), f.data(), ref.data(), offset, fixed, s1.data());
          psy_line_fit_sse2(n, bark.data(), f.data(), got.data(), offset, fixed, s2.data());
          for (int32_t i = 0; i < n; i++)
            ASSERT_TRUE(same_bits(ref[(size_t)i], got[(size_t)i]))
                << "n " << n << " trial " << trial << " fixed " << fixed << " line " << i << ": " << ref[(size_t)i]
                << " vs " << got[(size_t)i];
        }
      }
    }
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.n * 1000 + c.rate);
    vorbis_psy_setting s = psy_default_setting;
    vorbis_psy_global_setting g{};
    g.eighth_octave_lines = 8;
    vorbis_psy_work p{};
    ASSERT_EQ(psy_prepare(&p, &s, &g, c.n, c.rate), 0);
    check(c.n, std::vector<int32_t>(p.bark, p.bark + c.n));
    psy_release(&p);
  }
  for (int32_t n : {1, 2, 3, 5, 9, 40}) {
    SCOPED_TRACE(n);
    auto pack = [](int32_t lo, int32_t hi) { return (int32_t)((uint32_t)lo << 16) + hi; };
    std::vector<int32_t> below((size_t)n), past((size_t)n), single((size_t)n), mixed((size_t)n);
    for (int32_t i = 0; i < n; i++) {
      below[(size_t)i] = pack(-1 - i, i);
      past[(size_t)i] = pack(i / 2, i + n / 2 + 1);
      single[(size_t)i] = pack(i, i);
      mixed[(size_t)i] = pack(i - 3, i + (i % 4));
    }
    check(n, below);
    check(n, past);
    check(n, single);
    check(n, mixed);
  }
}

// The mapping's log spectra, the residue clamp, partition maxima and the
// interleave of two channels, vector against scalar:
// the power spectrum in place (outputs over the inputs they came from) with
// its peak, on every input kind and odd and short lengths.
TEST(EncodeKernels, MappingPassesMatchScalarBitForBit) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int32_t n : {2, 8, 10, 16, 17, 18, 64, 256, 2048}) {
    int32_t which = 0;
    for (const auto &x : inputs(n, 3u + (uint32_t)n)) {
      SCOPED_TRACE(n * 100 + which++);
      std::vector<float> a = x, b = x;
      float pa = enc_log_power_scalar(a.data(), n, -3.25f);
      float pb = enc_log_power_sse2(b.data(), n, -3.25f);
      ASSERT_TRUE(same_bits(pa, pb));
      for (int32_t j = 0; j < n; j++) ASSERT_TRUE(same_bits(a[(size_t)j], b[(size_t)j])) << j;
      std::vector<float> la((size_t)n + 1, 5.0f), lb((size_t)n + 1, 5.0f);
      enc_log_magnitude_scalar(x.data(), la.data(), n);
      enc_log_magnitude_sse2(x.data(), lb.data(), n);
      for (int32_t j = 0; j <= n; j++) ASSERT_TRUE(same_bits(la[(size_t)j], lb[(size_t)j])) << j;
      std::vector<float> qa = x, qb = x;
      for (size_t j = 0; j < qa.size(); j += 5) qa[j] = qb[j] = nan;
      enc_clamp_scalar(qa.data(), n, 0.5f);
      enc_clamp_sse2(qb.data(), n, 0.5f);
      for (int32_t j = 0; j < n; j++) ASSERT_TRUE(same_bits(qa[(size_t)j], qb[(size_t)j])) << j;
      // the residue's partition maxima (the clamped values hold some that are
      // not numbers) and the interleave of two channels
      for (int32_t len : {0, 1, 3, 4, 7, n}) {
        if (len > n) continue;
        ASSERT_TRUE(same_bits(enc_abs_max_scalar(x.data(), len), enc_abs_max_sse2(x.data(), len))) << len;
        ASSERT_TRUE(same_bits(enc_abs_max_scalar(qb.data(), len), enc_abs_max_sse2(qb.data(), len))) << len;
      }
      std::vector<float> ia((size_t)n * 2, 1.0f), ib((size_t)n * 2, 2.0f);
      enc_interleave2_scalar(x.data(), la.data(), ia.data(), n);
      enc_interleave2_sse2(x.data(), la.data(), ib.data(), n);
      for (int32_t j = 0; j < 2 * n; j++) ASSERT_TRUE(same_bits(ia[(size_t)j], ib[(size_t)j])) << j;
    }
  }
}

// Levels of the floor fit: masks above and far below the spectrum, values
// on both ends of the quantiser's range and beyond, and not numbers.
TEST(EncodeKernels, FloorLevelsMatchScalar) {
  uint32_t r = 808u;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float edges[] = {-139.93f, -139.92f, -139.0f, -138.99f, 0.0f, -0.0f, 50.0f, nan, inf, -inf, -1e30f, 1e30f};
  for (int32_t n : {0, 1, 3, 4, 5, 64, 1023}) {
    for (int trial = 0; trial < 4; trial++) {
      std::vector<float> mask((size_t)n), mdct((size_t)n);
      for (int32_t i = 0; i < n; i++) {
        mdct[(size_t)i] = -80.0f + random_float(r, 70.0f);
        mask[(size_t)i] = mdct[(size_t)i] + random_float(r, trial == 1 ? 100.0f : 20.0f);
        if (trial == 2) mask[(size_t)i] = edges[next_random(r) % 12];
        if (trial == 3) mdct[(size_t)i] = edges[next_random(r) % 12];
      }
      std::vector<int32_t> la((size_t)n + 1, -3), lb((size_t)n + 1, -3);
      std::vector<uint8_t> aa((size_t)n + 1, 9), ab((size_t)n + 1, 9);
      floor1_line_levels_scalar(mask.data(), mdct.data(), n, 40.0f, -139.0f, -12.5f, la.data(), aa.data());
      floor1_line_levels_sse2(mask.data(), mdct.data(), n, 40.0f, -139.0f, -12.5f, lb.data(), ab.data());
      ASSERT_EQ(la, lb) << "n " << n << " trial " << trial;
      ASSERT_EQ(aa, ab) << "n " << n << " trial " << trial;
    }
  }
}

// The input's sanitising four values at a time: values that are not
// numbers, infinities, signed zeros, both bounds and either side of them,
// counts with a tail.
TEST(EncodeKernels, SanitiseMatchesScalarBitForBit) {
  uint32_t r = 2323u;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float edges[] = {nan, -nan, inf, -inf, 0.0f, -0.0f, 1e4f, -1e4f, 10000.001f, -10000.001f, 3e38f, -3e38f,
                         std::numeric_limits<float>::denorm_min()};
  for (int32_t n : {0, 1, 3, 4, 7, 64, 1001}) {
    for (int trial = 0; trial < 2; trial++) {
      std::vector<float> a((size_t)n);
      for (auto &x : a) x = trial == 0 ? -2e4f + random_float(r, 4e4f) : edges[next_random(r) % 13];
      std::vector<float> b = a;
      enc_sanitise_scalar(a.data(), n);
      enc_sanitise_sse2(b.data(), n);
      for (int32_t i = 0; i < n; i++)
        ASSERT_TRUE(same_bits(a[(size_t)i], b[(size_t)i])) << "n " << n << " trial " << trial << " value " << i;
    }
  }
}

// The mask mix four lines at a time: lines on both sides of the scaling's
// knee and of its limits, noise above the suppression cap, edge values, with
// and without the scaling, for every rate factor, and counts with a tail.
TEST(EncodeKernels, MaskMixMatchesScalarBitForBit) {
  uint32_t r = 1717u;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float edges[] = {nan, inf, -inf, 0.0f, -0.0f, -17.2f, 1e30f, -1e30f};
  for (int32_t n : {0, 3, 4, 7, 64, 1023}) {
    for (int trial = 0; trial < 3; trial++) {
      std::vector<float> noise((size_t)n), off((size_t)n), tone((size_t)n), logmdct((size_t)n), mdct((size_t)n);
      for (int32_t i = 0; i < n; i++) {
        noise[(size_t)i] = -110.0f + random_float(r, 100.0f);
        off[(size_t)i] = -10.0f + random_float(r, 20.0f);
        tone[(size_t)i] = -110.0f + random_float(r, 100.0f);
        // d = v - logmdct spread over both branches and far past 1 / 0 of the factor
        logmdct[(size_t)i] = noise[(size_t)i] + off[(size_t)i] - 400.0f + random_float(r, 800.0f);
        mdct[(size_t)i] = -1.0f + random_float(r, 2.0f);
        if (trial == 1) {
          noise[(size_t)i] = edges[next_random(r) % 8];
          logmdct[(size_t)i] = edges[next_random(r) % 8];
        }
        if (trial == 2) tone[(size_t)i] = edges[next_random(r) % 8];
      }
      for (float cx : {0.0f, 0.94f, 1.275f})
        for (int32_t attenuate : {0, 1}) {
          const psy_mix_setting m = {-5.5f, -40.0f, cx, attenuate};
          std::vector<float> ka((size_t)n, 7.0f), kb((size_t)n, 7.0f), ma = mdct, mb = mdct;
          psy_mix_lines_scalar(&m, noise.data(), off.data(), tone.data(), ka.data(), ma.data(), logmdct.data(), n);
          psy_mix_lines_sse2(&m, noise.data(), off.data(), tone.data(), kb.data(), mb.data(), logmdct.data(), n);
          for (int32_t i = 0; i < n; i++) {
            ASSERT_TRUE(same_bits(ka[(size_t)i], kb[(size_t)i])) << "mask n " << n << " trial " << trial << " line " << i;
            ASSERT_TRUE(same_bits(ma[(size_t)i], mb[(size_t)i])) << "mdct n " << n << " trial " << trial << " line " << i;
          }
        }
    }
  }
}

// The reach check's loudest line: the vector form and the reference agree
// (zeros of either sign equal) on short and long runs, with values that are
// not numbers, infinities and signed zeros among them, and when nothing
// beats the start.
TEST(EncodeKernels, FloorPeakMatchesScalar) {
  uint32_t r = 909u;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float edges[] = {nan, inf, -inf, 0.0f, -0.0f, -1e30f, 1e30f, -140.0f};
  for (int32_t n : {0, 1, 3, 7, 8, 9, 15, 64, 1023}) {
    for (int trial = 0; trial < 4; trial++) {
      std::vector<float> v((size_t)n);
      for (auto &x : v) x = trial == 0 ? -120.0f + random_float(r, 100.0f) : edges[next_random(r) % 8];
      if (trial == 3)
        for (auto &x : v) x = next_random(r) % 2 ? nan : -2e30f;
      for (float start : {-1e30f, 0.0f, -0.0f, 1e31f}) {
        float a = floor1_peak_scalar(v.data(), n, start), b = floor1_peak_sse2(v.data(), n, start);
        ASSERT_TRUE(a == b) << "n " << n << " trial " << trial << " start " << start << ": " << a << " vs " << b;
      }
    }
  }
}

// The floor fit's line check four points at a time: lines rising, falling
// and flat, short and longer than the vector form takes, levels along the
// line (so the misfit decides) and away from it (so the bounds do).
TEST(EncodeKernels, FloorLineCheckMatchesScalar) {
  uint32_t r = 1234u;
  const int32_t n = 3000;
  std::vector<int32_t> level((size_t)n);
  std::vector<uint8_t> above((size_t)n);
  int32_t ones = 0;
  for (int trial = 0; trial < 3000; trial++) {
    int32_t x0 = (int32_t)(next_random(r) % 200);
    int32_t len = trial % 50 == 0 ? 2000 + (int32_t)(next_random(r) % 700) : (int32_t)(next_random(r) % 300);
    int32_t x1 = x0 + len;
    int32_t y0 = (int32_t)(next_random(r) % 1024), y1 = (int32_t)(next_random(r) % 1024);
    if (trial % 5 == 0) y1 = y0;
    float noise = (float)(trial % 4) * 3.0f;
    for (int32_t x = 0; x < n; x++) {
      float line = len > 0 ? (float)y0 + (float)(y1 - y0) * (float)(x - x0) / (float)len : (float)y0;
      int32_t v = (int32_t)(line + random_float(r, noise + 0.5f));
      level[(size_t)x] = v < 0 ? 0 : (v > 1023 ? 1023 : v);
      if (next_random(r) % 17 == 0) level[(size_t)x] = 0;
      above[(size_t)x] = (trial % 3 == 0) ? 0 : (uint8_t)(next_random(r) % 2);
    }
    floor1_line_bounds b = {(float)(trial % 7) * 2.0f + 1.0f, (float)(trial % 5) * 3.0f + 2.0f,
                            (float)(trial % 11) * 4.0f + 0.5f};
    int32_t ref = floor1_line_misfit_scalar(&b, x0, x1, y0, y1, level.data(), above.data());
    int32_t got = floor1_line_misfit_sse2(&b, x0, x1, y0, y1, level.data(), above.data());
    ASSERT_EQ(ref, got) << "trial " << trial << " x0 " << x0 << " x1 " << x1 << " y " << y0 << " " << y1;
    ones += ref;
  }
  EXPECT_GT(ones, 300);
  EXPECT_LT(ones, 2700);
}

// The coupling memo four lines at a time: every quadrant, equal magnitudes
// of either sign, zeros, infinities and values that are not numbers, with the
// dipole limit anywhere from below the first line to past the last.
TEST(EncodeKernels, CouplingMemoMatchesScalarBitForBit) {
  uint32_t r = 515u;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float edges[] = {0.0f, -0.0f, 1.0f, -1.0f, inf, -inf, nan, 1e-40f, 3e38f, -3e38f};
  for (int32_t n : {0, 1, 3, 4, 7, 64, 1023}) {
    for (int trial = 0; trial < 4; trial++) {
      std::vector<float> a((size_t)n), b((size_t)n);
      for (int32_t j = 0; j < n; j++) {
        a[(size_t)j] = random_float(r, 100.0f);
        switch (trial) {
          case 0: b[(size_t)j] = random_float(r, 100.0f); break;
          case 1: b[(size_t)j] = (next_random(r) & 1) ? a[(size_t)j] : -a[(size_t)j]; break;  // |a| = |b|
          case 2:
            a[(size_t)j] = edges[next_random(r) % 10];
            b[(size_t)j] = edges[next_random(r) % 10];
            break;
          default: b[(size_t)j] = random_float(r, 1e-3f); break;
        }
      }
      for (int32_t limit : {-5, 0, 1, 3, n / 2, n - 1, n, n + 10}) {
        std::vector<float> ref((size_t)n + 1, 7.0f), got((size_t)n + 1, 7.0f);
        psy_couple_hypot_scalar(a.data(), b.data(), ref.data(), limit, n);
        psy_couple_hypot_sse2(a.data(), b.data(), got.data(), limit, n);
        for (int32_t j = 0; j <= n; j++)
          ASSERT_TRUE(same_bits(ref[(size_t)j], got[(size_t)j]))
              << "n " << n << " trial " << trial << " limit " << limit << " line " << j;
      }
    }
  }
}

// Coupling of a partition four lines at a time: residues around both point
// thresholds, quantised pairs of equal and unequal size and either sign,
// floors far apart, memos that scale past the clamp or are not numbers, with
// the lowpass and the point limit falling inside a group of four.
TEST(EncodeKernels, CouplingLinesMatchScalarBitForBit) {
  uint32_t r = 4711u;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const int32_t n = 64;
  for (int trial = 0; trial < 40; trial++) {
    std::vector<float> rM(n), rA(n), memo(n), qM(n), qA(n);
    std::vector<int32_t> fM(n), fA(n);
    for (int32_t l = 0; l < n; l++) {
      float scale = (trial % 4 == 0) ? 0.5f : (trial % 4 == 1) ? 4.0f : 40.0f;
      rM[l] = random_float(r, scale);
      rA[l] = (next_random(r) % 5 == 0) ? rM[l] : random_float(r, scale);
      qM[l] = floorf(rM[l] + 0.5f);
      qA[l] = (next_random(r) % 4 == 0) ? -qM[l] : floorf(rA[l] + 0.5f);
      fM[l] = (int32_t)(next_random(r) % 256) | ((next_random(r) & 1) ? 0x8000 : 0);
      fA[l] = (next_random(r) % 3 == 0) ? fM[l] : (int32_t)(next_random(r) % 256);
      memo[l] = random_float(r, trial >= 30 ? 1e12f : 3.0f);
      if (trial % 7 == 6 && l % 5 == 0) memo[l] = nan;
      if (trial % 9 == 8 && l % 6 == 0) rM[l] = nan;
    }
    psy_couple_points pts = {(int32_t)(next_random(r) % 70), (int32_t)(next_random(r) % 70), 1.0f + (float)(trial % 3),
                             4.0f + (float)(trial % 5), psy_inverse_floor_table(), psy_couple_factor};
    for (int32_t from : {0, 16, 3}) {
      for (int32_t count : {16, 13, 48}) {
        if (from + count > n) continue;
        std::vector<float> aM = qM, aA = qA, bM = qM, bA = qA;
        float ea = psy_couple_lines_scalar(&pts, rM.data(), rA.data(), fM.data(), fA.data(), memo.data(), aM.data(),
                                           aA.data(), from, count, 0.0f);
        float eb = psy_couple_lines_sse2(&pts, rM.data(), rA.data(), fM.data(), fA.data(), memo.data(), bM.data(),
                                         bA.data(), from, count);
        ASSERT_TRUE(same_bits(ea, eb)) << trial << " " << from << " " << count;
        for (int32_t l = 0; l < n; l++) {
          ASSERT_TRUE(same_bits(aM[l], bM[l])) << "trial " << trial << " line " << l;
          ASSERT_TRUE(same_bits(aA[l], bA[l])) << "trial " << trial << " line " << l;
        }
      }
    }
  }
}

// Floor removal four lines at a time: spectra and floors that overflow the
// bound either way, not-a-number values, and limits inside a group of four
// and past the end.
TEST(EncodeKernels, FloorRemovalMatchesScalarBitForBit) {
  uint32_t r = 31u;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float edges[] = {0.0f, -0.0f, nan, inf, -inf, 3e38f, -3e38f, 1e6f, -1e6f, 1e-40f};
  for (int32_t n : {0, 3, 64, 1023}) {
    for (int trial = 0; trial < 4; trial++) {
      std::vector<float> mdct((size_t)n);
      std::vector<int32_t> floor((size_t)n);
      for (int32_t j = 0; j < n; j++) {
        mdct[(size_t)j] = trial == 2 ? edges[next_random(r) % 10] : random_float(r, trial == 1 ? 1e3f : 1e-2f);
        floor[(size_t)j] = (int32_t)(next_random(r) % 256) | (trial == 3 ? 0x8000 : 0);
      }
      for (int32_t limit : {0, 1, 5, n / 2 + 1, n}) {
        if (limit > n) continue;
        std::vector<float> a((size_t)n + 1, 3.0f), b((size_t)n + 1, 3.0f);
        psy_remove_floor_lines_scalar(mdct.data(), floor.data(), psy_inverse_floor_table(), a.data(), limit, n);
        psy_remove_floor_lines_sse2(mdct.data(), floor.data(), psy_inverse_floor_table(), b.data(), limit, n);
        for (int32_t j = 0; j <= n; j++)
          ASSERT_TRUE(same_bits(a[(size_t)j], b[(size_t)j])) << "n " << n << " limit " << limit << " line " << j;
      }
    }
  }
}

// Normalisation with its partitions four at a time and the rounding four
// lines at a time: values around the half step and the rounding edges,
// large and not-a-number values, thresholds that stop early or never, and
// the whole block rounded when there is no order.
TEST(EncodeKernels, NormalisationMatchesScalarBitForBit) {
  uint32_t r = 99u;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float edges[] = {0.5f, -0.5f, 0.49999997f, -0.49999997f, 1.5f, -1.5f, 8388607.5f, -8388609.0f, 3e9f, nan};
  for (int32_t n : {0, 5, 64, 256, 1024}) {
    for (int32_t partition : {16, 8, 6}) {
      for (int trial = 0; trial < 6; trial++) {
        std::vector<float> in((size_t)n);
        for (auto &v : in) {
          v = random_float(r, trial < 2 ? 1.0f : 6.0f);
          if (trial == 4 && next_random(r) % 4 == 0) v = edges[next_random(r) % 10];
        }
        int32_t start = n < 16 ? n : 16;
        std::vector<int32_t> order((size_t)n + 1, 0);
        psy_sort_partitions_scalar(in.data(), order.data(), start, n, partition);
        float thresh = trial % 3 == 0 ? 0.0f : trial % 3 == 1 ? 2.5f : 1e9f;
        for (int with_order = 0; with_order < 2; with_order++) {
          std::vector<float> a((size_t)n + 1, 9.0f), b((size_t)n + 1, 9.0f);
          const int32_t *o = with_order ? order.data() : nullptr;
          psy_normalise_lines_scalar(in.data(), a.data(), o, n, start, partition, thresh);
          psy_normalise_lines_sse2(in.data(), b.data(), o, n, start, partition, thresh);
          for (int32_t j = 0; j <= n; j++)
            ASSERT_TRUE(same_bits(a[(size_t)j], b[(size_t)j]))
                << "n " << n << " partition " << partition << " trial " << trial << " line " << j;
        }
      }
    }
  }
}

// Ranking partitions four values at a time gives the reference's order:
// ties kept in line order, zeros of both signs equal, a partial last
// partition, and values that are not numbers.
TEST(EncodeKernels, PartitionOrderMatchesTheInsertionSort) {
  uint32_t r = 31337u;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (int32_t partition : {8, 16, 0, 5, 64, 100}) {
    for (int32_t n : {0, 7, 8, 16, 64, 100, 1024}) {
      for (int32_t start : {0, 3, 16}) {
        if (start > n) continue;
        for (int trial = 0; trial < 7; trial++) {
          std::vector<float> mag((size_t)n);
          for (auto &v : mag) {
            switch (trial) {
              case 0: v = random_float(r, 10.0f); break;
              case 1: v = (float)((int32_t)(next_random(r) >> 29) - 4); break;  // many ties, both signs
              case 2: v = (next_random(r) & 1) ? 0.0f : -0.0f; break;
              case 3: v = (next_random(r) & 3) ? random_float(r, 1.0f) : ((next_random(r) & 1) ? inf : -inf); break;
              case 4: v = (next_random(r) % 9 == 0) ? nan : random_float(r, 1.0f); break;
              case 5: v = random_float(r, 1e-40f); break;  // subnormal
              default: v = 1.0f; break;
            }
          }
          std::vector<int32_t> ref((size_t)(n - start) + 1, -7), got((size_t)(n - start) + 1, -7);
          psy_sort_partitions_scalar(mag.data(), ref.data(), start, n, partition);
          psy_sort_partitions_sse2(mag.data(), got.data(), start, n, partition);
          ASSERT_EQ(ref, got) << "partition " << partition << " n " << n << " start " << start << " trial " << trial;
          if (enc_have_avx2()) {
            std::vector<int32_t> wide((size_t)(n - start) + 1, -7);
            psy_sort_partitions_avx2(mag.data(), wide.data(), start, n, partition);
            ASSERT_EQ(ref, wide) << "AVX2: partition " << partition << " n " << n << " start " << start;
          }
          if (enc_have_avx2() && enc_have_avx512()) {
            std::vector<int32_t> wide((size_t)(n - start) + 1, -7);
            psy_sort_partitions_avx512(mag.data(), wide.data(), start, n, partition);
            ASSERT_EQ(ref, wide) << "AVX-512: partition " << partition << " n " << n << " start " << start;
          }
        }
      }
    }
  }
}

// The counted slot search against the reference's walk on every built-in
// lattice book: values around and beyond the lattice, exactly on the cut
// points, and not numbers; then the same books with some entries unused, so
// that the full search has to take over.
TEST(EncodeKernels, NearestEntryMatchesTheReferenceSearch) {
  uint32_t r = 2024u;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  int32_t lattice_books = 0;
  for (int32_t id = 0; id < enc_book_count(); id++) {
    const vorbis_book_desc *base = enc_book(id);
    ASSERT_NE(base, nullptr);
    if (!base->threshold_tree) continue;
    lattice_books++;
    for (int sparse = 0; sparse < 2; sparse++) {
      SCOPED_TRACE(id * 10 + sparse);
      vorbis_book_desc d = *base;
      std::vector<int32_t> lengths(base->code_lengths, base->code_lengths + base->entry_total);
      if (sparse)
        for (size_t e = 0; e < lengths.size(); e += 3) lengths[e] = 0;
      d.code_lengths = lengths.data();
      vorbis_codebook book{};
      if (vorbis_book_init_encode(&book, &d) != 0) {
        vorbis_book_clear(&book);
        continue;
      }
      const vorbis_threshold_search *tt = d.threshold_tree;
      int32_t dim = book.dimensions, cuts = tt->threshold_values - 1;
      float top = cuts > 0 ? fabsf(tt->thresholds[cuts - 1]) * 1.5f + 1.0f : 4.0f;
      for (int trial = 0; trial < 400; trial++) {
        std::vector<float> a((size_t)dim), b((size_t)dim);
        for (int32_t k = 0; k < dim; k++) {
          uint32_t pick = next_random(r) % 16;
          float v = random_float(r, top);
          if (pick == 0 && cuts > 0) v = tt->thresholds[next_random(r) % (uint32_t)cuts];
          if (pick == 1) v = nan;
          if (pick == 2) v = (next_random(r) & 1) ? inf : -inf;
          if (pick == 3) v = -0.0f;
          if (pick == 4) v = random_float(r, 1e6f);
          a[(size_t)k] = b[(size_t)k] = v;
        }
        int32_t ref = enc_book_nearest_scalar(&book, a.data());
        int32_t got = enc_book_nearest_simd(&book, b.data());
        ASSERT_EQ(ref, got) << "trial " << trial;
        for (int32_t k = 0; k < dim; k++) ASSERT_TRUE(same_bits(a[(size_t)k], b[(size_t)k])) << trial << " " << k;
      }
      vorbis_book_clear(&book);
    }
  }
  EXPECT_GT(lattice_books, 0);
}

// A run of vectors quantised at once: the entries and the remainders of the
// reference's vector-by-vector search, for runs from one vector to the most.
TEST(EncodeKernels, QuantisedRunMatchesVectorByVector) {
  uint32_t r = 77u;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int32_t id = 0; id < enc_book_count(); id++) {
    const vorbis_book_desc *base = enc_book(id);
    if (!base->threshold_tree) continue;
    for (int sparse = 0; sparse < 2; sparse++) {
      SCOPED_TRACE(id * 10 + sparse);
      vorbis_book_desc d = *base;
      std::vector<int32_t> lengths(base->code_lengths, base->code_lengths + base->entry_total);
      if (sparse)
        for (size_t e = 1; e < lengths.size(); e += 4) lengths[e] = 0;
      d.code_lengths = lengths.data();
      vorbis_codebook book{};
      if (vorbis_book_init_encode(&book, &d) != 0) {
        vorbis_book_clear(&book);
        continue;
      }
      int32_t dim = book.dimensions, cuts = d.threshold_tree->threshold_values - 1;
      float top = cuts > 0 ? fabsf(d.threshold_tree->thresholds[cuts - 1]) * 1.5f + 1.0f : 4.0f;
      for (int32_t count : {1, 2, 3, 5, 8, 31, ENC_RUN_MAX}) {
        std::vector<float> a((size_t)(count * dim));
        for (auto &v : a) v = (next_random(r) % 23 == 0) ? nan : random_float(r, top);
        const std::vector<float> a0 = a;
        std::vector<int32_t> ea((size_t)count, -5);
        enc_quantise_run_scalar(&book, a.data(), count, ea.data());
        for (int32_t wide = 0; wide < 2; wide++) {
          // SSE2 alone, then AVX2 where the processor has it
          Avx2Switch w(wide);
          std::vector<float> b = a0;
          std::vector<int32_t> eb((size_t)count, -5);
          enc_quantise_run_simd(&book, b.data(), count, eb.data());
          ASSERT_EQ(ea, eb) << count << " wide " << wide;
          for (size_t k = 0; k < a.size(); k++) ASSERT_TRUE(same_bits(a[k], b[k])) << count << " " << k;
        }
      }
      vorbis_book_clear(&book);
    }
  }
}
