// Fuzz harness: the WAV loader over a read-only memory stream, followed by a
// conversion of what it loaded to the usual device format.
#include <cstdint>
#include <cstdlib>

#include "zyn/zyn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20)) return 0;
  ZYN_RWops *rw = ZYN_RWFromConstMem(data, static_cast<int>(size));
  if (!rw) return 0;
  ZYN_AudioSpec spec;
  uint8_t *buf = nullptr;
  uint32_t len = 0;
  if (ZYN_LoadWAV_RW(rw, 1, &spec, &buf, &len)) {
    ZYN_AudioCVT cvt;
    if (ZYN_BuildAudioCVT(&cvt, spec.format, spec.channels, spec.frequency, ZYN_AUDIO_S16LSB, 2,
                          44100) > 0) {
      uint32_t n = len < 65536 ? len : 65536;
      cvt.length = static_cast<int32_t>(n);
      cvt.buffer = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(n) * cvt.size_multiplier + 1));
      if (cvt.buffer) {
        for (uint32_t i = 0; i < n; ++i) cvt.buffer[i] = buf[i];
        ZYN_ConvertAudio(&cvt);
        std::free(cvt.buffer);
      }
    }
    ZYN_FreeWAV(buf);
  }
  return 0;
}
