// MS ADPCM and IMA ADPCM block decoders for the WAV loader. The state lives
// in the caller's record, so loads may run on several threads at once.
#pragma once

#include <cstdint>

namespace zyn::audio {

struct WavFormat {
  uint16_t encoding = 0;
  uint16_t channels = 0;
  uint32_t frequency = 0;
  uint32_t byterate = 0;
  uint16_t blockalign = 0;
  uint16_t bitspersample = 0;
  uint16_t samplesperblock = 0;  // ADPCM only
  int16_t coef[7][2] = {};       // MS ADPCM only
};

constexpr uint16_t kWavePCM = 0x0001;
constexpr uint16_t kWaveMSADPCM = 0x0002;
constexpr uint16_t kWaveIMAADPCM = 0x0011;
constexpr uint16_t kWaveMP3 = 0x0055;

// Checks the format fields of an ADPCM stream (channels, block alignment,
// samples per block); false with the error stored.
bool ms_adpcm_check(const WavFormat &fmt);
bool ima_adpcm_check(const WavFormat &fmt);

// Decodes every whole block of `in` to signed 16-bit little-endian samples in
// a new buffer from the C allocator; a trailing partial block is dropped.
// False with the error stored (nothing is allocated then).
bool ms_adpcm_decode(const WavFormat &fmt, const uint8_t *in, uint32_t in_len, uint8_t **out,
                     uint32_t *out_len);
bool ima_adpcm_decode(const WavFormat &fmt, const uint8_t *in, uint32_t in_len, uint8_t **out,
                      uint32_t *out_len);

}  // namespace zyn::audio
