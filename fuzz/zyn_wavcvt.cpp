// Fuzz harness: audio conversion plans and filters. The first bytes choose
// the formats, channel counts and rates; the rest is the sample data, which
// is converted in a buffer of exactly length x size_multiplier bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zyn/zyn.h"

namespace {

uint16_t pick_format(uint8_t b) {
  static const uint16_t formats[] = {ZYN_AUDIO_U8,     ZYN_AUDIO_S8,     ZYN_AUDIO_U16LSB,
                                     ZYN_AUDIO_S16LSB, ZYN_AUDIO_U16MSB, ZYN_AUDIO_S16MSB};
  return formats[b % 6];
}

int32_t rd32(const uint8_t *p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 12 || size > 65536) return 0;
  const uint16_t sf = pick_format(data[0]), df = pick_format(data[1]);
  const uint8_t sc = data[2] % 8, dc = data[3] % 8;
  // Rates: mostly ordinary ones, sometimes anything at all.
  static const int32_t rates[] = {8000, 11025, 22050, 44100, 48000, 96000, 1, 100};
  const int32_t sr = (data[4] & 0x80) ? rd32(data + 4) : rates[data[4] % 8];
  const int32_t dr = (data[8] & 0x80) ? rd32(data + 8) : rates[data[8] % 8];
  ZYN_AudioCVT cvt;
  if (ZYN_BuildAudioCVT(&cvt, sf, sc, sr, df, dc, dr) <= 0) return 0;
  const size_t n = size - 12;
  cvt.length = static_cast<int32_t>(n);
  const size_t bytes = n * static_cast<size_t>(cvt.size_multiplier);
  cvt.buffer = static_cast<uint8_t *>(std::malloc(bytes ? bytes : 1));
  if (!cvt.buffer) return 0;
  std::memcpy(cvt.buffer, data + 12, n);
  if (ZYN_ConvertAudio(&cvt) != 0 || cvt.converted_length < 0 ||
      static_cast<size_t>(cvt.converted_length) > bytes)
    std::abort();
  std::free(cvt.buffer);
  return 0;
}
