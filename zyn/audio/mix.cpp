// ZYN_MixAudio: picks the kernel for the format the application sees.
#include "zyn/audio/audio_device.h"
#include "zyn/audio/mix_kernels.h"
#include "zyn/zyn_audio.h"
#include "zyn/zyn_core.h"

namespace zyn::audio {

// Tests the CPU on the first call only and keeps the widest supported set, so later mixes just
// read the table.
const MixKernels &mix_kernels() {
  static const MixKernels k = mix_have_avx512() ? MixKernels{mix_u8_avx512, mix_s8_avx512, mix_s16_avx512}
                              : mix_have_avx2() ? MixKernels{mix_u8_avx2, mix_s8_avx2, mix_s16_avx2}
                              : mix_have_sse2() ? MixKernels{mix_u8_sse2, mix_s8_sse2, mix_s16_sse2}
                                                : MixKernels{mix_u8_scalar, mix_s8_scalar, mix_s16_scalar};
  return k;
}

}  // namespace zyn::audio

extern "C" void ZYN_MixAudio(uint8_t *dst, const uint8_t *src, uint32_t len, int volume) {
  using namespace zyn::audio;
  // Volume 0 leaves dst exactly as it was, so U8 bytes of 255 also miss the 254 ceiling.
  if (volume == 0 || !dst || !src) return;
  // The AVX kernels scale 16-bit samples by volume * 512 in an unsigned 16-bit lane: 127 gives
  // 65024, but 128 would wrap to 0 and takes their add-only path. Negative or larger volumes need
  // the scalar code.
  const bool fast = volume > 0 && volume <= ZYN_MIX_MAXVOLUME;
  const MixKernels &k = mix_kernels();
  const uint16_t format = mix_format();
  switch (format) {
    case ZYN_AUDIO_U8:
      fast ? k.u8(dst, src, len, volume) : mix_u8_scalar(dst, src, len, volume);
      break;
    case ZYN_AUDIO_S8:
      fast ? k.s8(dst, src, len, volume) : mix_s8_scalar(dst, src, len, volume);
      break;
    case ZYN_AUDIO_S16LSB:
    case ZYN_AUDIO_S16MSB: {
      const bool be = format == ZYN_AUDIO_S16MSB;
      fast ? k.s16(dst, src, len, volume, be) : mix_s16_scalar(dst, src, len, volume, be);
      break;
    }
    default:
      // The function returns void, so this error is the caller's only sign that dst was left
      // unmixed.
      ZYN_SetError("ZYN_MixAudio(): unknown audio format");
      break;
  }
}
