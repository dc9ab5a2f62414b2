// Mixing: the clipping rules per format, volumes, and the SIMD kernels
// against the scalar reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "zyn/audio/mix_kernels.h"
#include "zyn/zyn.h"

using namespace zyn::audio;

namespace {

// Puts the sample together from its bytes, so the result does not depend on the byte order of the
// host.
int16_t s16(const uint8_t *p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

// The source is scaled by volume / 128, rounded toward zero, added to the destination and clipped.
// Sixteen-bit rows run twice, little-endian through the public call and big-endian through the
// scalar kernel.
TEST(AudioMix, ClipsPerFormat) {
  struct Case {
    const char *name;
    int format;  // 8-bit kernels take one byte, 16-bit ones a little-endian pair
    int dst, src, volume, expect;
  };
  // For unsigned samples the sum is taken around 128: 228 at volume 64 gives 100 / 2 = 50, so 178,
  // and 27 gives -50.5, cut to -50, so 78. Rounding down would give 77. Volumes above 128 amplify:
  // 100 at 256 becomes 200 and clips to 127 instead of wrapping to a negative value.
  const Case cases[] = {
      {"u8 full scale", ZYN_AUDIO_U8, 255, 255, 128, 254},
      {"u8 bottom", ZYN_AUDIO_U8, 0, 0, 128, 0},
      {"u8 silence plus silence", ZYN_AUDIO_U8, 128, 128, 128, 128},
      {"u8 half volume", ZYN_AUDIO_U8, 128, 228, 64, 178},
      {"u8 half volume toward zero", ZYN_AUDIO_U8, 128, 27, 64, 78},
      {"u8 loud does not wrap", ZYN_AUDIO_U8, 128, 255, 512, 254},
      {"u8 loud low does not wrap", ZYN_AUDIO_U8, 128, 0, 512, 0},
      {"s8 bottom", ZYN_AUDIO_S8, -100, -100, 128, -128},
      {"s8 top", ZYN_AUDIO_S8, 100, 100, 128, 127},
      {"s8 half", ZYN_AUDIO_S8, 10, -51, 64, -15},
      {"s8 loud keeps its sign", ZYN_AUDIO_S8, 0, 100, 256, 127},
      {"s16 top", ZYN_AUDIO_S16LSB, 30000, 30000, 128, 32767},
      {"s16 bottom", ZYN_AUDIO_S16LSB, -30000, -30000, 128, -32768},
      {"s16 half", ZYN_AUDIO_S16LSB, 100, 1001, 64, 600},
      {"s16 half negative toward zero", ZYN_AUDIO_S16LSB, 0, -1001, 64, -500},
      {"s16 loud keeps its sign", ZYN_AUDIO_S16LSB, 0, 20000, 256, 32767},
      {"s16 loud negative", ZYN_AUDIO_S16LSB, 0, -20000, 1000, -32768},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.format == ZYN_AUDIO_S16LSB) {
      uint8_t d[2] = {static_cast<uint8_t>(c.dst), static_cast<uint8_t>(c.dst >> 8)};
      uint8_t s[2] = {static_cast<uint8_t>(c.src), static_cast<uint8_t>(c.src >> 8)};
      ZYN_MixAudio(d, s, 2, c.volume);  // no device: signed 16-bit little-endian
      EXPECT_EQ(s16(d), c.expect);
      uint8_t db[2] = {static_cast<uint8_t>(c.dst >> 8), static_cast<uint8_t>(c.dst)};
      uint8_t sb[2] = {static_cast<uint8_t>(c.src >> 8), static_cast<uint8_t>(c.src)};
      mix_s16_scalar(db, sb, 2, c.volume, true);
      EXPECT_EQ(static_cast<int16_t>((db[0] << 8) | db[1]), c.expect);
    } else {
      // The 8-bit rows call the kernels directly, because ZYN_MixAudio without a device would
      // treat the bytes as 16-bit samples.
      uint8_t d = static_cast<uint8_t>(c.dst), s = static_cast<uint8_t>(c.src);
      if (c.format == ZYN_AUDIO_U8) {
        mix_u8_scalar(&d, &s, 1, c.volume);
        EXPECT_EQ(d, c.expect);
      } else {
        mix_s8_scalar(&d, &s, 1, c.volume);
        EXPECT_EQ(static_cast<int8_t>(d), c.expect);
      }
    }
  }
}

TEST(AudioMix, VolumeZeroAndOddLength) {
  uint8_t d[3] = {1, 2, 3}, s[3] = {50, 60, 70};
  // At volume 0 the source adds nothing, so the destination keeps its bytes.
  ZYN_MixAudio(d, s, 3, 0);
  EXPECT_EQ(d[0], 1);
  EXPECT_EQ(d[2], 3);
  ZYN_MixAudio(d, s, 3, 128);  // one sample and a stray byte that stays
  EXPECT_EQ(s16(d), 0x0201 + (60 << 8 | 50));
  EXPECT_EQ(d[2], 3);
}

// Every SIMD level gives the reference's bytes: random samples with the
// extremes at the front, every length around the vector widths, volumes
// from the smallest to full.
TEST(AudioMix, SimdMatchesScalar) {
  if (!mix_have_sse2()) GTEST_SKIP() << "no SSE2 kernels on this machine";
  struct Level {
    const char *name;
    MixBytes u8, s8;
    MixWords s16;
  };
  std::vector<Level> levels = {{"sse2", mix_u8_sse2, mix_s8_sse2, mix_s16_sse2}};
  if (mix_have_avx2()) levels.push_back({"avx2", mix_u8_avx2, mix_s8_avx2, mix_s16_avx2});
  if (mix_have_avx512()) levels.push_back({"avx512", mix_u8_avx512, mix_s8_avx512, mix_s16_avx512});
  std::mt19937 rng(7);
  const int volumes[] = {1, 2, 3, 17, 63, 64, 65, 100, 127, 128};
  const uint32_t lengths[] = {0, 1, 2, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 191, 255, 1001, 4096};
  for (const Level &lv : levels)
    for (int vol : volumes) {
      for (uint32_t len : lengths) {
        std::vector<uint8_t> src(len), dst(len);
        for (auto &b : src) b = static_cast<uint8_t>(rng());
        for (auto &b : dst) b = static_cast<uint8_t>(rng());
        // Extremes first, so that every clip is reached.
        if (len >= 8) {
          const uint8_t edge[8] = {0x00, 0x80, 0xFF, 0x7F, 0x01, 0x81, 0x00, 0x00};
          const uint8_t against[8] = {0xFF, 0x00, 0x80, 0x7F, 0x7F, 0x80, 0x00, 0xFE};
          std::copy(edge, edge + 8, src.begin());
          std::copy(against, against + 8, dst.begin());
        }
        for (int kind = 0; kind < 4; ++kind) {
          std::vector<uint8_t> a = dst, b = dst;
          switch (kind) {
            case 0: mix_u8_scalar(a.data(), src.data(), len, vol), lv.u8(b.data(), src.data(), len, vol); break;
            case 1: mix_s8_scalar(a.data(), src.data(), len, vol), lv.s8(b.data(), src.data(), len, vol); break;
            default:
              mix_s16_scalar(a.data(), src.data(), len, vol, kind == 3);
              lv.s16(b.data(), src.data(), len, vol, kind == 3);
              break;
          }
          ASSERT_EQ(a, b) << lv.name << " kind " << kind << " volume " << vol << " length " << len;
        }
      }
    }
  // ZYN_MixAudio takes the widest level.
  EXPECT_EQ(mix_kernels().s16, levels.back().s16);
}

// Long buffers are worked through from the destination's 64-byte (AVX-512)
// or 32-byte (AVX2) boundaries, the source cut out at whatever offset it
// has: every start of the destination within a block against sources at
// offsets that split a vector every way, lengths ending anywhere in a block,
// each byte checked.
TEST(AudioMix, SimdMatchesScalarAtEveryAlignment) {
  struct Level {
    const char *name;
    MixBytes u8, s8;
    MixWords s16;
  };
  std::vector<Level> levels;
  if (mix_have_avx2()) levels.push_back({"avx2", mix_u8_avx2, mix_s8_avx2, mix_s16_avx2});
  if (mix_have_avx512()) levels.push_back({"avx512", mix_u8_avx512, mix_s8_avx512, mix_s16_avx512});
  if (levels.empty()) GTEST_SKIP() << "no AVX2 on this machine";
  std::mt19937 rng(11);
  // Room on both sides: bytes outside the buffer must stay untouched.
  constexpr size_t kRoom = 128, kMax = 700;
  std::vector<uint8_t> src_block(kMax + 2 * kRoom), dst_block(kMax + 2 * kRoom);
  for (auto &b : src_block) b = static_cast<uint8_t>(rng());
  for (auto &b : dst_block) b = static_cast<uint8_t>(rng());
  auto aligned = [](std::vector<uint8_t> &v) {
    return v.data() + ((64 - reinterpret_cast<uintptr_t>(v.data()) % 64) % 64);
  };
  uint8_t *const sbase = aligned(src_block), *const dbase = aligned(dst_block);
  const uint32_t src_offsets[] = {0, 1, 2, 3, 15, 16, 17, 30, 32, 47, 48, 62, 63};
  const uint32_t lengths[] = {256, 258, 319, 383, 512, 570};
  const int volumes[] = {1, 77, 127, 128};
  std::vector<uint8_t> a(kMax + kRoom), b(kMax + kRoom);
  for (const Level &lv : levels)
    for (uint32_t doff = 0; doff < 64; ++doff)
      for (uint32_t soff : src_offsets)
        for (uint32_t len : lengths)
          for (int vol : volumes)
            for (int kind = 0; kind < 4; ++kind) {
              const uint8_t *src = sbase + soff;
              std::copy(dbase, dbase + kMax + kRoom, a.begin());
              uint8_t *dst = dbase + doff;
              switch (kind) {
                case 0: mix_u8_scalar(a.data() + doff, src, len, vol), lv.u8(dst, src, len, vol); break;
                case 1: mix_s8_scalar(a.data() + doff, src, len, vol), lv.s8(dst, src, len, vol); break;
                default:
                  mix_s16_scalar(a.data() + doff, src, len, vol, kind == 3);
                  lv.s16(dst, src, len, vol, kind == 3);
                  break;
              }
              std::copy(dbase, dbase + kMax + kRoom, b.begin());
              std::copy(a.begin(), a.end(), dbase);  // the next case starts from the reference
              ASSERT_EQ(a, b) << lv.name << " kind " << kind << " volume " << vol << " length " << len
                              << " destination offset " << doff << " source offset " << soff;
            }
}

}  // namespace
