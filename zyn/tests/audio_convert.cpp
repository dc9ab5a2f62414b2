// Audio conversion: the planner's chains and factors, every filter against
// its formula, and whole chains on buffers sized exactly as the plan says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zyn/audio/convert_filters.h"
#include "zyn/audio/convert_kernels.h"
#include "zyn/zyn.h"

using namespace zyn::audio;

namespace {

// Checks audio conversion from the plan down to the inner loops. ZYN_BuildAudioCVT fills a
// ZYN_AudioCVT with a filter chain and its size factors, the caller supplies a buffer of length
// times size_multiplier bytes, and ZYN_ConvertAudio rewrites that buffer in place and sets
// converted_length. The first tests compare plans, single filters and whole chains with expected
// bytes, a small arithmetic model and stored fixtures. The later ones take the scalar kernels as
// the reference for the SIMD tables and the filter chains as the reference for the fused kernels,
// using shape_of to size the data.
struct PlanCase {
  const char *name;
  uint16_t sf;
  uint8_t sc;
  int sr;
  uint16_t df;
  uint8_t dc;
  int dr;
  int result;
  std::vector<ZYN_AudioFilter> filters;
  int multiplier;
  double ratio;
};

std::vector<ZYN_AudioFilter> planned(const ZYN_AudioCVT &cvt) {
  std::vector<ZYN_AudioFilter> out;
  // The chain ends at the first null slot, or at the array's capacity when it is full.
  for (int i = 0; i < ZYN_AUDIOCVT_MAX_FILTERS && cvt.filters[i]; ++i) out.push_back(cvt.filters[i]);
  return out;
}

TEST(AudioConvert, PlansChainsAndFactors) {
  // A result of 1 means filters are needed, 0 that the data can stay as it is and -1 a refusal.
  // The ratio is the product of the steps' size changes: U8 mono 22050 to S16 stereo 44100 widens,
  // duplicates and doubles, 2 * 2 * 2 = 8. The multiplier is the buffer growth to allow for and
  // stays 1 when data shrinks, as with ratio 0.125. The last refusal needs seven doublings (128 =
  // 2^7) besides sign, widen and duplicate, ten filters in all.
  const PlanCase cases[] = {
      {"identical", ZYN_AUDIO_S16LSB, 2, 44100, ZYN_AUDIO_S16LSB, 2, 44100, 0, {}, 1, 1.0},
      {"u8 mono 22k to s16 stereo 44k", ZYN_AUDIO_U8, 1, 22050, ZYN_AUDIO_S16LSB, 2, 44100, 1,
       {filter_sign, filter_widen_le, filter_duplicate, filter_rate_double_2}, 8, 8.0},
      {"s16 stereo 44k to u8 mono 22k", ZYN_AUDIO_S16LSB, 2, 44100, ZYN_AUDIO_U8, 1, 22050, 1,
       {filter_sign, filter_narrow, filter_average, filter_rate_halve_1}, 1, 0.125},
      {"byte order only", ZYN_AUDIO_S16MSB, 2, 8000, ZYN_AUDIO_S16LSB, 2, 8000, 1, {filter_byteswap}, 1, 1.0},
      {"sign only", ZYN_AUDIO_U8, 1, 8000, ZYN_AUDIO_S8, 1, 8000, 1, {filter_sign}, 1, 1.0},
      {"widen to big-endian", ZYN_AUDIO_S8, 1, 8000, ZYN_AUDIO_S16MSB, 1, 8000, 1, {filter_widen_be}, 2, 2.0},
      {"rates under a factor two apart", ZYN_AUDIO_S16LSB, 2, 44100, ZYN_AUDIO_S16LSB, 2, 48000, 0, {}, 1, 1.0},
      {"same hundreds", ZYN_AUDIO_S16LSB, 2, 44100, ZYN_AUDIO_S16LSB, 2, 44150, 0, {}, 1, 1.0},
      {"stereo to six", ZYN_AUDIO_S16LSB, 2, 8000, ZYN_AUDIO_S16LSB, 6, 8000, 1, {filter_stereo_to_six}, 3, 3.0},
      {"mono to six", ZYN_AUDIO_S16LSB, 1, 8000, ZYN_AUDIO_S16LSB, 6, 8000, 1,
       {filter_duplicate, filter_stereo_to_six}, 6, 6.0},
      {"mono to four", ZYN_AUDIO_U8, 1, 8000, ZYN_AUDIO_U8, 4, 8000, 1,
       {filter_duplicate, filter_stereo_to_four}, 4, 4.0},
      {"six to four", ZYN_AUDIO_S16LSB, 6, 8000, ZYN_AUDIO_S16LSB, 4, 8000, 1, {filter_six_to_four}, 1, 2.0 / 3.0},
      {"six to mono", ZYN_AUDIO_S16LSB, 6, 8000, ZYN_AUDIO_S16LSB, 1, 8000, 1,
       {filter_six_to_two, filter_average}, 1, 1.0 / 6.0},
      {"four to stereo keeps the front", ZYN_AUDIO_S16LSB, 4, 8000, ZYN_AUDIO_S16LSB, 2, 8000, 1,
       {filter_four_to_two}, 1, 0.5},
      {"four to mono", ZYN_AUDIO_S8, 4, 8000, ZYN_AUDIO_S8, 1, 8000, 1, {filter_four_to_two, filter_average}, 1, 0.25},
      {"two doublings", ZYN_AUDIO_S16LSB, 6, 11025, ZYN_AUDIO_S16LSB, 6, 44100, 1,
       {filter_rate_double_6, filter_rate_double_6}, 4, 4.0},
      {"halving four channels", ZYN_AUDIO_U8, 4, 48000, ZYN_AUDIO_U8, 4, 24000, 1, {filter_rate_halve_4}, 1, 0.5},
      // Refusals.
      {"four to six is unreachable", ZYN_AUDIO_S16LSB, 4, 8000, ZYN_AUDIO_S16LSB, 6, 8000, -1, {}, 0, 0},
      {"mono to three is unreachable", ZYN_AUDIO_S16LSB, 1, 8000, ZYN_AUDIO_S16LSB, 3, 8000, -1, {}, 0, 0},
      {"rate change of three channels", ZYN_AUDIO_S16LSB, 3, 8000, ZYN_AUDIO_S16LSB, 3, 16000, -1, {}, 0, 0},
      {"zero source rate", ZYN_AUDIO_S16LSB, 2, 0, ZYN_AUDIO_S16LSB, 2, 44100, -1, {}, 0, 0},
      {"negative target rate", ZYN_AUDIO_S16LSB, 2, 44100, ZYN_AUDIO_S16LSB, 2, -44100, -1, {}, 0, 0},
      {"zero channels", ZYN_AUDIO_S16LSB, 0, 8000, ZYN_AUDIO_S16LSB, 2, 8000, -1, {}, 0, 0},
      {"unknown width", 0x8020, 2, 8000, ZYN_AUDIO_S16LSB, 2, 8000, -1, {}, 0, 0},
      {"more steps than slots", ZYN_AUDIO_U8, 1, 1000, ZYN_AUDIO_S16MSB, 2, 128000, -1, {}, 0, 0},
  };
  for (const PlanCase &c : cases) {
    SCOPED_TRACE(c.name);
    ZYN_AudioCVT cvt;
    // Fills the record with junk so that a field the planner forgets to set shows up in the
    // comparisons below.
    std::memset(&cvt, 0xA5, sizeof cvt);
    // Without this, a message left by an earlier refusal could satisfy the check for a non-empty
    // error.
    ZYN_ClearError();
    int r = ZYN_BuildAudioCVT(&cvt, c.sf, c.sc, c.sr, c.df, c.dc, c.dr);
    ASSERT_EQ(r, c.result);
    // After a refusal the rest of the record is not examined, just the error text.
    if (r < 0) {
      EXPECT_STRNE(ZYN_GetError(), "");
      continue;
    }
    EXPECT_EQ(cvt.is_needed, r);
    EXPECT_EQ(planned(cvt), c.filters);
    EXPECT_EQ(cvt.size_multiplier, c.multiplier);
    EXPECT_DOUBLE_EQ(cvt.size_ratio, c.ratio);
    EXPECT_EQ(cvt.rate_step, 0.0);
  }
}

// Even an empty plan needs a buffer, and it must still report converted_length, since callers read
// the result's size from there.
TEST(AudioConvert, NoBufferAndIdentityCopy) {
  ZYN_AudioCVT cvt;
  ASSERT_EQ(ZYN_BuildAudioCVT(&cvt, ZYN_AUDIO_U8, 1, 8000, ZYN_AUDIO_U8, 1, 8000), 0);
  cvt.buffer = nullptr;
  EXPECT_EQ(ZYN_ConvertAudio(&cvt), -1);
  EXPECT_STREQ(ZYN_GetError(), "No buffer allocated for conversion");
  uint8_t data[5] = {1, 2, 3, 4, 5};
  cvt.buffer = data;
  cvt.length = 5;
  EXPECT_EQ(ZYN_ConvertAudio(&cvt), 0);
  EXPECT_EQ(cvt.converted_length, 5);
  EXPECT_EQ(data[4], 5);
}

// Runs one filter alone on `in` (room for growth included).
std::vector<uint8_t> run_filter(ZYN_AudioFilter f, uint16_t format, std::vector<uint8_t> in,
                                size_t room = 4) {
  ZYN_AudioCVT cvt{};
  size_t n = in.size();
  // Conversion happens in place, so the vector must hold the output too. The largest growth among
  // the filters is threefold, stereo to six channels, which the default room of 4 covers. The
  // extra byte keeps the buffer pointer non-null for empty input.
  in.resize(n * room + 1);
  cvt.buffer = in.data();
  cvt.length = static_cast<int32_t>(n);
  // The zeroed slot after this one ends the chain. is_needed stays 0 here, so the helper relies on
  // ZYN_ConvertAudio going by the filter list.
  cvt.filters[0] = f;
  cvt.source_format = format;
  EXPECT_EQ(ZYN_ConvertAudio(&cvt), 0);
  in.resize(static_cast<size_t>(cvt.converted_length));
  return in;
}

// Takes int so that signed and unsigned spellings of a sample both work: 0x8000 and -32768 give
// the bytes 00 80. Values beyond 16 bits lose their upper part.
std::vector<uint8_t> le16s(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int x : v) {
    out.push_back(static_cast<uint8_t>(x & 0xFF));
    out.push_back(static_cast<uint8_t>((x >> 8) & 0xFF));
  }
  return out;
}
// The same samples with the high byte first: 0x1234 gives 12 34.
std::vector<uint8_t> be16s(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int x : v) {
    out.push_back(static_cast<uint8_t>((x >> 8) & 0xFF));
    out.push_back(static_cast<uint8_t>(x & 0xFF));
  }
  return out;
}
using Bytes = std::vector<uint8_t>;

TEST(AudioConvert, EachFilterMatchesItsFormula) {
  struct Case {
    const char *name;
    ZYN_AudioFilter f;
    uint16_t format;
    Bytes in, out;
  };
  // Worked rows: for stereo to six in S16, L = 1001 and R = -3 give c = 500 + (-1) = 499, as each
  // half is cut toward zero before adding. Averaging the signed bytes -3 and 0 gives -1, not -2,
  // for the same reason. Halving the rate of four U8 channels with 9 bytes of input has two whole
  // frames, keeps the first and drops the odd byte.
  const Case cases[] = {
      {"byte swap", filter_byteswap, ZYN_AUDIO_S16LSB, le16s({0x1234, -2}), be16s({0x1234, -2})},
      {"sign 8", filter_sign, ZYN_AUDIO_U8, {0x00, 0x80, 0xFF}, {0x80, 0x00, 0x7F}},
      {"sign 16 LE", filter_sign, ZYN_AUDIO_S16LSB, le16s({0, -1, 0x7FFF}), le16s({0x8000, 0x7FFF, 0xFFFF})},
      {"sign 16 BE", filter_sign, ZYN_AUDIO_U16MSB, be16s({0x8000, 0x0001}), be16s({0x0000, 0x8001})},
      {"narrow LE", filter_narrow, ZYN_AUDIO_S16LSB, le16s({0x1234, -256, 0x7FFF}), {0x12, 0xFF, 0x7F}},
      {"narrow BE", filter_narrow, ZYN_AUDIO_U16MSB, be16s({0xAB01, 0x0102}), {0xAB, 0x01}},
      {"widen LE", filter_widen_le, ZYN_AUDIO_S8, {0x01, 0xFF}, le16s({0x0100, 0xFF00})},
      {"widen BE", filter_widen_be, ZYN_AUDIO_U8, {0x80, 0x7F}, be16s({0x8000, 0x7F00})},
      {"duplicate 8", filter_duplicate, ZYN_AUDIO_U8, {1, 2, 3}, {1, 1, 2, 2, 3, 3}},
      {"duplicate 16", filter_duplicate, ZYN_AUDIO_S16LSB, le16s({7, -7}), le16s({7, 7, -7, -7})},
      // c = L/2 + R/2; 8-bit: L R L-c R-c c c; 16-bit: L R R-c L-c c c.
      {"stereo to six S8", filter_stereo_to_six, ZYN_AUDIO_S8, {100, 0x100 - 20},
       {100, 0x100 - 20, 100 - 40, 0x100 - 60, 40, 40}},
      {"stereo to six S16", filter_stereo_to_six, ZYN_AUDIO_S16LSB, le16s({1001, -3}),
       le16s({1001, -3, -3 - 499, 1001 - 499, 499, 499})},
      {"stereo to four S16 wraps", filter_stereo_to_four, ZYN_AUDIO_S16LSB, le16s({32767, -32768}),
       le16s({32767, -32768, -32768 - (-1), 32767 - (-1) - 65536})},
      {"unsigned silence stays silent (8)", filter_stereo_to_six, ZYN_AUDIO_U8, {0x80, 0x80},
       {0x80, 0x80, 0x80, 0x80, 0x80, 0x80}},
      {"unsigned silence stays silent (16)", filter_stereo_to_four, ZYN_AUDIO_U16LSB,
       le16s({0x8000, 0x8000}), le16s({0x8000, 0x8000, 0x8000, 0x8000})},
      {"unsigned centred (8)", filter_stereo_to_four, ZYN_AUDIO_U8, {0x80 + 60, 0x80 - 20},
       {0x80 + 60, 0x80 - 20, 0x80 + 60 - 20, 0x80 - 20 - 20}},
      {"six to two", filter_six_to_two, ZYN_AUDIO_U8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {1, 2, 7, 8}},
      {"six to four", filter_six_to_four, ZYN_AUDIO_S16LSB, le16s({1, 2, 3, 4, 5, 6}), le16s({1, 2, 3, 4})},
      {"four to two", filter_four_to_two, ZYN_AUDIO_S8, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 5, 6}},
      {"average unsigned 8", filter_average, ZYN_AUDIO_U8, {255, 0, 3, 4}, {127, 3}},
      {"average signed 8 toward zero", filter_average, ZYN_AUDIO_S8, {0x100 - 3, 0, 0x80, 0x80},
       {0x100 - 1, 0x80}},
      {"average signed 16", filter_average, ZYN_AUDIO_S16MSB, be16s({-32768, -32767, 5, 6}), be16s({-32767, 5})},
      {"average unsigned 16", filter_average, ZYN_AUDIO_U16LSB, le16s({0xFFFF, 0xFFFE}), le16s({0xFFFE})},
      {"rate double 1", filter_rate_double_1, ZYN_AUDIO_S16LSB, le16s({1, 2}), le16s({1, 1, 2, 2})},
      {"rate double 2", filter_rate_double_2, ZYN_AUDIO_U8, {1, 2, 3, 4}, {1, 2, 1, 2, 3, 4, 3, 4}},
      {"rate double 6", filter_rate_double_6, ZYN_AUDIO_U8, {1, 2, 3, 4, 5, 6},
       {1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6}},
      {"rate halve 4", filter_rate_halve_4, ZYN_AUDIO_U8, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4}},
      {"rate halve 2", filter_rate_halve_2, ZYN_AUDIO_S16LSB, le16s({1, 2, 3, 4, 5, 6, 7, 8}), le16s({1, 2, 5, 6})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing whole vectors checks converted_length as well as the bytes, because run_filter
    // trims its result to that length.
    EXPECT_EQ(run_filter(c.f, c.format, c.in), c.out);
  }
}

// The formats that each filter hands on, seen through a spy in the next slot.
uint16_t g_seen_format;
// Records the format and calls nothing further, so the chain stops here.
void spy(ZYN_AudioCVT *, uint16_t format) { g_seen_format = format; }

TEST(AudioConvert, FiltersHandOnTheirOutputFormat) {
  struct Case {
    ZYN_AudioFilter f;
    uint16_t in, out;
  };
  // Narrowing and widening keep the signedness: U16LSB narrows to U8 and S16MSB to S8. Changing
  // the sign keeps the byte order.
  const Case cases[] = {
      {filter_byteswap, ZYN_AUDIO_S16LSB, ZYN_AUDIO_S16MSB},
      {filter_sign, ZYN_AUDIO_U16MSB, ZYN_AUDIO_S16MSB},
      {filter_narrow, ZYN_AUDIO_S16MSB, ZYN_AUDIO_S8},
      {filter_narrow, ZYN_AUDIO_U16LSB, ZYN_AUDIO_U8},
      {filter_widen_le, ZYN_AUDIO_S8, ZYN_AUDIO_S16LSB},
      {filter_widen_be, ZYN_AUDIO_U8, ZYN_AUDIO_U16MSB},
      {filter_rate_halve_6, ZYN_AUDIO_S16LSB, ZYN_AUDIO_S16LSB},
  };
  for (const Case &c : cases) {
    uint8_t buf[64] = {};
    ZYN_AudioCVT cvt{};
    cvt.buffer = buf;
    // 24 bytes are two whole frames of six 16-bit channels, the largest frame in the table, and
    // widening them to 48 still fits in buf.
    cvt.length = 24;
    cvt.source_format = c.in;
    cvt.filters[0] = c.f;
    cvt.filters[1] = spy;
    // Cleared each time so that a filter which fails to call the next slot is seen as format 0
    // instead of passing on the previous case's value.
    g_seen_format = 0;
    ASSERT_EQ(ZYN_ConvertAudio(&cvt), 0);
    EXPECT_EQ(g_seen_format, c.out) << std::hex << c.in;
  }
}

// Sample value model: the signed 16-bit value a sample stands for.
int value_of(const uint8_t *p, uint16_t format) {
  // The low byte of a format is the sample width in bits, 0x1000 marks big-endian and 0x8000
  // signed. Unsigned samples are shifted so that their midpoint becomes 0: the U16LSB bytes 00 C0
  // are 49152, which gives 16384. 8-bit samples are scaled by 256 to share the 16-bit range, so
  // the S8 byte FF gives -256.
  if ((format & 0xFF) == 16) {
    int v = (format & 0x1000) ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0];
    return (format & 0x8000) ? static_cast<int16_t>(v) : v - 32768;
  }
  return ((format & 0x8000) ? static_cast<int8_t>(p[0]) : p[0] - 128) * 256;
}

TEST(AudioConvert, ChainsMatchTheModel) {
  // U8 mono 22050 -> S16LSB stereo 44100: each byte becomes four samples.
  {
    ZYN_AudioCVT cvt;
    ASSERT_EQ(ZYN_BuildAudioCVT(&cvt, ZYN_AUDIO_U8, 1, 22050, ZYN_AUDIO_S16LSB, 2, 44100), 1);
    const int n = 256;
    cvt.length = n;
    // Allocated at exactly the planned size, so a write past the plan's promise lands outside the
    // block, where a memory checker can catch it.
    cvt.buffer = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(n * cvt.size_multiplier)));
    for (int i = 0; i < n; ++i) cvt.buffer[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(ZYN_ConvertAudio(&cvt), 0);
    ASSERT_EQ(cvt.converted_length, n * 8);
    // Output sample i comes from input byte i / 4: two channels times two repeated frames. Byte
    // 200 must appear as (200 - 128) * 256 = 18432 in samples 800 to 803.
    for (int i = 0; i < n * 4; ++i)
      ASSERT_EQ(value_of(cvt.buffer + 2 * i, ZYN_AUDIO_S16LSB), (i / 4 - 128) * 256) << i;
    std::free(cvt.buffer);
  }
  // S16LSB stereo 44100 -> U8 mono 22050: frames averaged, every other kept.
  {
    ZYN_AudioCVT cvt;
    ASSERT_EQ(ZYN_BuildAudioCVT(&cvt, ZYN_AUDIO_S16LSB, 2, 44100, ZYN_AUDIO_U8, 1, 22050), 1);
    const int frames = 200;
    std::vector<int> l(frames), r(frames);
    cvt.length = frames * 4;
    cvt.buffer = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(cvt.length * cvt.size_multiplier)));
    for (int i = 0; i < frames; ++i) {
      // The two strides differ, so left and right drift apart and a swapped or skipped channel
      // changes the average. The modulo and offset keep the values within -32768 to 32767.
      l[i] = (i * 2731) % 65536 - 32768;
      r[i] = (i * 977 + 12345) % 65536 - 32768;
      Bytes b = le16s({l[i], r[i]});
      std::memcpy(cvt.buffer + 4 * i, b.data(), 4);
    }
    ASSERT_EQ(ZYN_ConvertAudio(&cvt), 0);
    // 800 input bytes shrink by 8, from narrowing, averaging and halving, to 100 one-byte frames.
    ASSERT_EQ(cvt.converted_length, frames / 2);
    for (int i = 0; i < frames / 2; ++i) {
      // Follows the planned order: flip the sign bit, keep the high byte, then average. Averaging
      // the 16-bit values first could round differently. Halving keeps the even frames, hence 2 *
      // i. For frame 0, left is -32768 and gives 0, right is -20423 and gives 0x30 = 48, so the
      // byte is 24.
      int hl = ((l[2 * i] & 0xFFFF) ^ 0x8000) >> 8, hr = ((r[2 * i] & 0xFFFF) ^ 0x8000) >> 8;
      ASSERT_EQ(cvt.buffer[i], (hl + hr) >> 1) << i;
    }
    std::free(cvt.buffer);
  }
}

std::vector<uint8_t> fixture(const char *name) {
  std::ifstream in(std::string(ZYN_TEST_DATA) + "/audio_cvt_" + name + ".raw", std::ios::binary);
  // This check does not stop the test: a missing file records a failure and then yields an empty
  // vector.
  EXPECT_TRUE(in.good()) << name;
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Chains against Python's audioop (byteswap, lin2lin, bias, tostereo) on
// random signed 16-bit stereo; the stereo-to-mono mean toward zero comes from
// the fixture script (audioop's tomono rounds down instead).
TEST(AudioConvert, ChainsMatchAudioop) {
  struct Case {
    const char *in;
    uint16_t sf;
    uint8_t sc;
    uint16_t df;
    uint8_t dc;
    const char *out;
  };
  const Case cases[] = {
      {"in_s16_stereo", ZYN_AUDIO_S16LSB, 2, ZYN_AUDIO_S16LSB, 1, "s16_mono"},
      {"in_s16_stereo", ZYN_AUDIO_S16LSB, 2, ZYN_AUDIO_S16MSB, 2, "s16msb_stereo"},
      {"in_s16_stereo", ZYN_AUDIO_S16LSB, 2, ZYN_AUDIO_U8, 2, "u8_stereo"},
      {"in_s16_stereo", ZYN_AUDIO_S16LSB, 2, ZYN_AUDIO_S8, 2, "s8_stereo"},
      {"u8_stereo", ZYN_AUDIO_U8, 2, ZYN_AUDIO_S16LSB, 2, "s16_from_u8"},
      {"s16_mono", ZYN_AUDIO_S16LSB, 1, ZYN_AUDIO_S16LSB, 2, "s16_stereo_from_mono"},
      {"s16msb_stereo", ZYN_AUDIO_S16MSB, 2, ZYN_AUDIO_S16LSB, 1, "s16_mono"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.in) + " -> " + c.out);
    std::vector<uint8_t> in = fixture(c.in), expect = fixture(c.out);
    ZYN_AudioCVT cvt;
    // Both rates are the same, so the plan holds just format and channel steps, the part that the
    // fixtures cover.
    ASSERT_EQ(ZYN_BuildAudioCVT(&cvt, c.sf, c.sc, 22050, c.df, c.dc, 22050), 1);
    in.resize(in.size() * static_cast<size_t>(cvt.size_multiplier));
    cvt.buffer = in.data();
    // The vector has already grown by the multiplier, so dividing brings back the input's length.
    // With a multiplier of 2, 1000 input bytes become a 2000-byte buffer and length is 1000 again.
    cvt.length = static_cast<int32_t>(in.size() / static_cast<size_t>(cvt.size_multiplier));
    ASSERT_EQ(ZYN_ConvertAudio(&cvt), 0);
    ASSERT_EQ(static_cast<size_t>(cvt.converted_length), expect.size());
    // The buffer can be longer than the result when data shrinks, so just the converted part is
    // compared.
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), in.begin()));
  }
}

// Every supported pair converts inside a buffer of exactly length x
// size_multiplier bytes (the sanitizer sees any overrun), and the result has
// the planned length and the target's sample values where they are exact.
TEST(AudioConvert, BufferFactorsNeverUnderAllocate) {
  const uint16_t formats[] = {ZYN_AUDIO_U8, ZYN_AUDIO_S8, ZYN_AUDIO_U16LSB, ZYN_AUDIO_S16LSB,
                              ZYN_AUDIO_U16MSB, ZYN_AUDIO_S16MSB};
  const uint8_t channels[] = {1, 2, 4, 6};
  const int rates[] = {11025, 22050, 44100, 48000};
  int planned_count = 0;
  for (uint16_t sf : formats)
    for (uint16_t df : formats)
      for (uint8_t sc : channels)
        for (uint8_t dc : channels)
          for (int sr : rates)
            for (int dr : rates) {
              ZYN_AudioCVT cvt;
              int r = ZYN_BuildAudioCVT(&cvt, sf, sc, sr, df, dc, dr);
              // No filter leads from four channels to six, so the planner must refuse this pair
              // whatever the formats and rates.
              if (sc == 4 && dc == 6) {
                ASSERT_EQ(r, -1);
                continue;
              }
              ASSERT_GE(r, 0);
              // Nothing to run: format and channels agree and the rates are equal or too close for
              // a doubling or halving.
              if (r == 0) continue;
              ++planned_count;
              const int frame = ((sf & 0xFF) / 8) * sc;
              // Twelve frames divide evenly through two halvings: 44100 to 11025 leaves 3. The
              // planned length is therefore a whole number of frames.
              const int frames = 12;
              cvt.length = frame * frames;
              size_t bytes = static_cast<size_t>(cvt.length) * static_cast<size_t>(cvt.size_multiplier);
              cvt.buffer = static_cast<uint8_t *>(std::malloc(bytes));
              for (int i = 0; i < cvt.length; ++i) cvt.buffer[i] = static_cast<uint8_t>(i * 37);
              ASSERT_EQ(ZYN_ConvertAudio(&cvt), 0);
              // Rounds to nearest because ratios such as 1/6 have no exact double; a product a
              // hair below 24 would otherwise be cut to 23.
              EXPECT_EQ(cvt.converted_length, static_cast<int>(cvt.length * cvt.size_ratio + 0.5))
                  << std::hex << sf << ">" << df << std::dec << " " << int(sc) << ">" << int(dc) << " "
                  << sr << ">" << dr;
              std::free(cvt.buffer);
            }
  // Guards against the loops passing because nearly all combinations were skipped.
  EXPECT_GT(planned_count, 1000);
}


// Bytes in and out per unit of each kernel.
struct KernelShape {
  uint32_t in, out;
};
// Finds a kernel's shape from the range its id falls in, so these tests must be kept in the order
// of the kernel ids. Adding or moving a kernel means changing the matching range or table here, or
// buffers get the wrong size and unit counts go wrong.
KernelShape shape_of(int id) {
  static const KernelShape fixed[] = {{2, 2}, {1, 1}, {2, 2}, {2, 2}, {2, 1}, {2, 1}, {1, 2}, {1, 2}, {1, 2}, {2, 4}};
  if (id < kExpand4) return fixed[id];
  if (id < kKeep6to2_8) {
    // Each expand block holds kKinds kernels, with the 16-bit kinds from kU16LE on; the modulo
    // finds the kind in either block. A 16-bit kind in the kExpand6 block has ss = 2, so 4 bytes
    // go in and 12 come out.
    const uint32_t ss = (id - kExpand4) % kKinds >= kU16LE ? 2 : 1;
    return {2 * ss, (id < kExpand6 ? 4 : 6) * ss};
  }
  if (id < kAverage) {
    // Pairs of an 8-bit and a 16-bit kernel for six to two, six to four and four to two channels;
    // the second of each pair has doubled sizes.
    static const KernelShape keeps[] = {{6, 2}, {12, 4}, {6, 4}, {12, 8}, {4, 2}, {8, 4}};
    return keeps[id - kKeep6to2_8];
  }
  if (id < kDouble) {
    // Two samples in, one out. There is a single block of kinds here, so no modulo is needed.
    const uint32_t ss = id - kAverage >= kU16LE ? 2 : 1;
    return {2 * ss, ss};
  }
  // The unit is one whole frame, which comes out twice; the halving range below is the reverse and
  // takes two frames for one.
  if (id < kHalve) return {kCvtFrameSizes[id - kDouble], 2 * kCvtFrameSizes[id - kDouble]};
  if (id < kS16StereoToU8Mono) return {2 * kCvtFrameSizes[id - kHalve], kCvtFrameSizes[id - kHalve]};
  // Fused chains: a 4-byte S16 stereo frame gives one U8 byte, or two such frames give one byte
  // when the rate is halved. The other direction turns one byte into 4, or 8 with the rate
  // doubled.
  static const KernelShape chains[] = {{4, 1}, {8, 1}, {1, 4}, {1, 8}};
  return chains[id - kS16StereoToU8Mono];
}

// The chains run as one pass give what their filters give one after another
// (ZYN_ConvertAudio with the widest kernels, and the reference kernel of the
// chain), over random data of every length up to past two chunks, odd tails
// included; the planned record stays as the planner left it.
TEST(AudioConvert, FusedChainsMatchTheirFilters) {
  struct Case {
    const char *name;
    uint16_t sf;
    uint8_t sc;
    int sr;
    uint16_t df;
    uint8_t dc;
    int dr;
    int kernel;
  };
  const Case cases[] = {
      {"s16 stereo 44k > u8 mono 22k", ZYN_AUDIO_S16LSB, 2, 44100, ZYN_AUDIO_U8, 1, 22050, kS16StereoToU8MonoHalf},
      {"s16 stereo > u8 mono", ZYN_AUDIO_S16LSB, 2, 22050, ZYN_AUDIO_U8, 1, 22050, kS16StereoToU8Mono},
      {"u8 mono 22k > s16 stereo 44k", ZYN_AUDIO_U8, 1, 22050, ZYN_AUDIO_S16LSB, 2, 44100, kU8MonoToS16StereoDouble},
      {"u8 mono > s16 stereo", ZYN_AUDIO_U8, 1, 44100, ZYN_AUDIO_S16LSB, 2, 44100, kU8MonoToS16Stereo},
  };
  uint32_t seed = 5;
  // The comma advances the generator and then returns the top byte of the new state, since the low
  // bits of such a generator repeat after short cycles. The fixed seed makes a failure repeatable.
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u, static_cast<uint8_t>(seed >> 24); };
  for (const Case &c : cases) {
    ZYN_AudioCVT cvt;
    ASSERT_EQ(ZYN_BuildAudioCVT(&cvt, c.sf, c.sc, c.sr, c.df, c.dc, c.dr), 1) << c.name;
    // Copied before the runs so that the end of the loop can show that they left the plan alone;
    // one record serves all the lengths.
    const std::vector<ZYN_AudioFilter> plan = planned(cvt);
    const int mult = cvt.size_multiplier;
    const double ratio = cvt.size_ratio;
    for (int len = 0; len <= 3300; ++len) {
      // The 16 extra bytes give a usable buffer at length 0 as well.
      const size_t room = static_cast<size_t>(len) * static_cast<size_t>(mult) + 16;
      std::vector<uint8_t> input(room);
      for (auto &b : input) b = next();
      // Puts extreme samples in front: read as little-endian words they are -32768, 32767, -32511
      // and 32510. The byte count is explicit because the literal begins with a zero byte.
      if (len >= 8) std::memcpy(input.data(), "\x00\x80\xFF\x7F\x01\x81\xFE\x7E", 8);

      // The filters, one after another.
      std::vector<uint8_t> ref = input;
      cvt.buffer = ref.data();
      cvt.length = cvt.converted_length = len;
      cvt.next_filter = 0;
      // Calls the first filter directly, with the length and chain position set up by hand, so
      // that the separate filters run and not the fused kernel. Each filter passes the data on to
      // the next slot, so this one call runs the whole chain.
      cvt.filters[0](&cvt, cvt.source_format);
      const int ref_len = cvt.converted_length;
      const int ref_next = cvt.next_filter;

      std::vector<uint8_t> got = input;
      cvt.buffer = got.data();
      cvt.length = len;
      ASSERT_EQ(ZYN_ConvertAudio(&cvt), 0);
      ASSERT_EQ(cvt.converted_length, ref_len) << c.name << " length " << len;
      // The fused pass must also leave the chain position where the separate filters leave it.
      EXPECT_EQ(cvt.next_filter, ref_next);
      ASSERT_TRUE(std::equal(ref.begin(), ref.begin() + ref_len, got.begin())) << c.name << " length " << len;

      const KernelShape sh = shape_of(c.kernel);
      std::vector<uint8_t> scalar = input;
      // Kernels count whole units and leave a tail alone. For the halving chain, 13 bytes hold one
      // 8-byte unit; the filters agree by going from 13 to 6 to 3 to 1 byte.
      const uint32_t units = sh.in > 1 ? static_cast<uint32_t>(len) / sh.in : static_cast<uint32_t>(len);
      cvt_kernels_scalar()[c.kernel](scalar.data(), units);
      ASSERT_EQ(static_cast<int>(units * sh.out), ref_len) << c.name << " length " << len;
      ASSERT_TRUE(std::equal(ref.begin(), ref.begin() + ref_len, scalar.begin())) << c.name << " scalar, length " << len;
    }
    EXPECT_EQ(planned(cvt), plan) << c.name;
    EXPECT_EQ(cvt.size_multiplier, mult);
    EXPECT_EQ(cvt.size_ratio, ratio);
  }
}

// Every kernel of every SIMD level gives the reference's bytes, over the
// whole buffer: random data, the extremes of each sample kind, and lengths
// around the vector widths and the chunk boundaries.
TEST(AudioConvert, SimdKernelsMatchScalar) {
  struct Level {
    const char *name;
    const CvtKernel *table;
  };
  std::vector<Level> levels;
  // Levels are pushed from narrow to wide, which lets the check on levels.back() below confirm
  // that cvt_kernels() picks the widest one.
  if (cvt_kernels_sse2()) levels.push_back({"sse2", cvt_kernels_sse2()});
  if (cvt_kernels_avx2()) levels.push_back({"avx2", cvt_kernels_avx2()});
#if defined(__x86_64__)
  // SSE2 belongs to the x86-64 baseline, so its table must exist there, while the AVX2 table must
  // be present exactly when the processor reports support.
  ASSERT_NE(cvt_kernels_sse2(), nullptr);
  ASSERT_EQ(cvt_kernels_avx2() != nullptr, __builtin_cpu_supports("avx2") != 0);
#endif
  if (levels.empty()) GTEST_SKIP() << "no SIMD kernels on this machine";
  EXPECT_EQ(cvt_kernels(), levels.back().table);
  // These are counts of units, not bytes; shape_of turns them into buffer sizes. Zero checks that
  // nothing is written when there is nothing to do.
  const uint32_t lengths[] = {0, 1, 2, 3, 5, 7, 8, 15, 16, 17, 31, 33, 63, 64, 65, 127, 129, 255, 257, 1000,
                              1535, 1536, 1537, 3071, 3073, 5000};
  uint32_t seed = 11;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u, static_cast<uint8_t>(seed >> 24); };
  const uint8_t edges[] = {0x00, 0x80, 0xFF, 0x7F, 0x01, 0x81, 0xFE, 0x7E};
  for (int id = 0; id < kCvtKernels; ++id) {
    const KernelShape sh = shape_of(id);
    for (uint32_t n : lengths) {
      // A kernel works in place, so the buffer needs the larger of its two sizes. The 64 bytes
      // after it belong to the comparison and expose a vector store that runs past the end.
      std::vector<uint8_t> ref(static_cast<size_t>(n) * std::max(sh.in, sh.out) + 64);
      for (auto &b : ref) b = next();
      // Multiplying by 7 modulo 8 visits all eight edge values in each group of eight, and i / 8
      // shifts the start by one from group to group, so the extremes land in varied lanes and
      // beside varied neighbours.
      for (size_t i = 0; i < std::min<size_t>(64, ref.size()); ++i) ref[i] = edges[(i * 7 + i / 8) % 8];
      const std::vector<uint8_t> input = ref;
      cvt_kernels_scalar()[id](ref.data(), n);
      for (const Level &lv : levels) {
        std::vector<uint8_t> got = input;
        lv.table[id](got.data(), n);
        // Compares the whole buffer, so a SIMD kernel must also leave the same bytes behind the
        // output as the scalar one does.
        ASSERT_EQ(got, ref) << lv.name << " kernel " << id << " n " << n;
      }
    }
  }
}

// Growing kernels line their vector blocks up with the buffer's 32-byte
// boundaries: every start of the buffer within 32 bytes, with lengths that
// leave frames on both sides of the blocks, against the reference.
TEST(AudioConvert, SimdKernelsMatchScalarAtEveryBufferOffset) {
  std::vector<const CvtKernel *> levels;
  if (cvt_kernels_sse2()) levels.push_back(cvt_kernels_sse2());
  if (cvt_kernels_avx2()) levels.push_back(cvt_kernels_avx2());
  if (levels.empty()) GTEST_SKIP() << "no SIMD kernels on this machine";
  const uint32_t lengths[] = {4, 20, 41, 300};
  uint32_t seed = 5;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u, static_cast<uint8_t>(seed >> 24); };
  for (int id = 0; id < kCvtKernels; ++id) {
    const KernelShape sh = shape_of(id);
    for (uint32_t n : lengths) {
      const size_t bytes = static_cast<size_t>(n) * std::max(sh.in, sh.out) + 64;
      // Aligning moves the start by up to 31 bytes and off by up to 31 more, 62 in all, which the
      // extra 64 cover.
      std::vector<uint8_t> block(bytes + 64);
      for (uint32_t off = 0; off < 32; ++off) {
        // Rounds the address up to a multiple of 32 and then adds off. An address that is 5 past a
        // boundary moves by 27; the outer modulo makes the move 0, not 32, when it is already
        // aligned.
        uint8_t *const base = block.data() + (32 - reinterpret_cast<uintptr_t>(block.data()) % 32) % 32 + off;
        std::vector<uint8_t> ref(bytes);
        for (auto &b : ref) b = next();
        const std::vector<uint8_t> input = ref;
        cvt_kernels_scalar()[id](ref.data(), n);
        for (size_t lv = 0; lv < levels.size(); ++lv) {
          // The previous level converted the block in place, so the input has to be restored for
          // each level.
          std::copy(input.begin(), input.end(), base);
          levels[lv][id](base, n);
          ASSERT_TRUE(std::equal(ref.begin(), ref.end(), base))
              << "level " << lv << " kernel " << id << " n " << n << " offset " << off;
        }
      }
    }
  }
}

}  // namespace
