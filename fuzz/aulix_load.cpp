// The sound loaders on arbitrary bytes: WAV, AU and anything else, from an
// exactly sized memory image (so any read past its end is caught).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "aulix/aulix.h"
#include "aulix/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20)) return 0;
  auto *copy = static_cast<unsigned char *>(std::malloc(size ? size : 1));
  if (!copy) return 0;
  if (size) std::memcpy(copy, data, size);

  aulix::Sound s;
  if (aulix::load_image(copy, size, s)) {
    // Touch every byte of the result.
    unsigned sum = 0;
    for (size_t i = 0; i < s.length; ++i) sum += s.data[i];
    volatile unsigned sink = sum;
    (void)sink;
    ALenum format;
    aulix::sound_format(s, &format);
  }
  s.reset();

  // The older interface reads no further than the image's header says it
  // reaches; give it an image padded to that extent, and check it never
  // reads past it.
  if (size >= 12) {
    uint64_t extent = 0;
    if (std::memcmp(copy, "RIFF", 4) == 0) {
      extent = 8 + (uint64_t(copy[4]) | uint64_t(copy[5]) << 8 | uint64_t(copy[6]) << 16 |
                    uint64_t(copy[7]) << 24);
    } else if (std::memcmp(copy, ".snd", 4) == 0) {
      uint64_t offset = uint64_t(copy[4]) << 24 | uint64_t(copy[5]) << 16 |
                        uint64_t(copy[6]) << 8 | copy[7];
      uint64_t length = uint64_t(copy[8]) << 24 | uint64_t(copy[9]) << 16 |
                        uint64_t(copy[10]) << 8 | copy[11];
      extent = length == 0xFFFFFFFFu ? 0 : offset + length;
      if (extent < 24) extent = 24;
    }
    if (extent >= size && extent <= (1u << 22)) {
      auto *padded = static_cast<unsigned char *>(std::calloc(static_cast<size_t>(extent), 1));
      if (padded) {
        std::memcpy(padded, copy, size);
        void *out = nullptr;
        ALenum format;
        ALsizei bytes, rate;
        ALboolean loop;
        alutLoadWAVMemory(reinterpret_cast<ALbyte *>(padded), &format, &out, &bytes, &rate, &loop);
        alutUnloadWAV(format, out, bytes, rate);
        std::free(padded);
      }
    }
  }
  std::free(copy);
  alutGetError();
  return 0;
}
