// Reference mixing kernels. The scaled source sample keeps its full range
// until it is added, so volumes above 128 amplify and then clip instead of
// wrapping around.
#include "zyn/audio/mix_kernels.h"

namespace zyn::audio {

namespace {

inline int64_t scale(int64_t v, int volume) { return v * volume / 128; }  // toward zero

inline int64_t clip(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

void mix_u8_scalar(uint8_t *dst, const uint8_t *src, uint32_t len, int volume) {
  for (uint32_t i = 0; i < len; ++i) {
    // dst + (scaled + 128) through the clipping table: 0 ... 254.
    int64_t a = scale(static_cast<int64_t>(src[i]) - 128, volume);
    dst[i] = static_cast<uint8_t>(clip(dst[i] + a, 0, 254));
  }
}

void mix_s8_scalar(uint8_t *dst, const uint8_t *src, uint32_t len, int volume) {
  for (uint32_t i = 0; i < len; ++i) {
    int64_t a = scale(static_cast<int8_t>(src[i]), volume);
    dst[i] = static_cast<uint8_t>(clip(static_cast<int8_t>(dst[i]) + a, -128, 127));
  }
}

void mix_s16_scalar(uint8_t *dst, const uint8_t *src, uint32_t len, int volume, bool big_endian) {
  const int h = big_endian ? 0 : 1, l = 1 - h;
  for (uint32_t n = len / 2; n > 0; --n, dst += 2, src += 2) {
    int16_t s = static_cast<int16_t>((src[h] << 8) | src[l]);
    int16_t d = static_cast<int16_t>((dst[h] << 8) | dst[l]);
    int64_t sum = clip(d + scale(s, volume), -32768, 32767);
    dst[h] = static_cast<uint8_t>(static_cast<uint16_t>(sum) >> 8);
    dst[l] = static_cast<uint8_t>(sum);
  }
}

}  // namespace zyn::audio
