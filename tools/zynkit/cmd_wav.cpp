// `zynkit info FILE.wav`: encoding, channels, rate, frames and duration of a
// WAV file, as zyn's loader reads it.
#include <cstring>
#include <string>
#include <vector>

#include "zyn/zyn.h"
#include "zynkit.h"

namespace {

using zynkit::fail;

bool match_wav(const unsigned char *h, size_t n) {
  return n >= 12 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0;
}

// The casts come before the shifts because a byte of 0x80 or more shifted left by 24 would not fit
// a signed int.
uint32_t le32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The encoding tag of the first format chunk, or -1.
int encoding_of(const std::vector<unsigned char> &f) {
  // Chunks start after the 12 bytes of "RIFF", size and "WAVE".
  size_t pos = 12;
  while (pos + 8 <= f.size()) {
    uint32_t len = le32(&f[pos + 4]);
    // The tag is the first two bytes of the chunk's data, low byte first. A file that ends before
    // them gives -1.
    if (std::memcmp(&f[pos], "fmt ", 4) == 0) return pos + 10 <= f.size() ? f[pos + 8] | (f[pos + 9] << 8) : -1;
    // Chunk data is padded to an even length, and the padding is not counted in len: a chunk with
    // len 5 takes 8 + 5 + 1 = 14 bytes.
    pos += 8 + static_cast<size_t>(len) + (len & 1);
  }
  return -1;
}

const char *encoding_name(int e) {
  switch (e) {
    case 1: return "PCM";
    case 2: return "MS ADPCM";
    case 0x11: return "IMA ADPCM";
    default: return "unknown";
  }
}

const char *format_name(uint16_t f) {
  switch (f) {
    case ZYN_AUDIO_U8: return "unsigned 8-bit";
    case ZYN_AUDIO_S8: return "signed 8-bit";
    case ZYN_AUDIO_S16LSB: return "signed 16-bit little-endian";
    case ZYN_AUDIO_U16LSB: return "unsigned 16-bit little-endian";
    case ZYN_AUDIO_S16MSB: return "signed 16-bit big-endian";
    case ZYN_AUDIO_U16MSB: return "unsigned 16-bit big-endian";
    default: return "unknown";
  }
}

int print_wav(const char *path, FILE *out) {
  std::vector<unsigned char> file;
  if (!zynkit::read_file(path, file)) return 1;
  // The size is passed on as an int, so anything above 0x7FFFFFFF is refused before the cast.
  if (file.size() > 0x7FFFFFFF) return fail("'%s': file too large", path);
  ZYN_RWops *rw = ZYN_RWFromConstMem(file.data(), static_cast<int>(file.size()));
  if (!rw) return fail("'%s': %s", path, ZYN_GetError());
  ZYN_AudioSpec spec;
  uint8_t *buf = nullptr;
  uint32_t len = 0;
  if (!ZYN_LoadWAV_RW(rw, 1, &spec, &buf, &len)) return fail("'%s': %s", path, ZYN_GetError());
  // The samples themselves are not needed: the figures below come from spec and len, which stay
  // valid after the buffer is gone.
  ZYN_FreeWAV(buf);
  // The tag is read from the raw file because spec describes the samples after loading, which for
  // ADPCM are no longer in the stored encoding.
  const int enc = encoding_of(file);
  // The low byte of the format is the bits per sample. Signed 16-bit stereo gives 16 / 8 * 2 = 4
  // bytes a frame, so a len of 176400 is 44100 frames, or one second at 44100 Hz. A frame size of
  // 0 is caught on the next line before it can divide.
  const uint32_t frame = static_cast<uint32_t>((spec.format & 0xFF) / 8) * spec.channels;
  const uint64_t frames = frame ? len / frame : 0;
  std::fprintf(out, "%s: WAV file\n", path);
  std::fprintf(out, "  encoding:    %s (0x%04x)\n", encoding_name(enc), static_cast<unsigned>(enc < 0 ? 0 : enc));
  std::fprintf(out, "  samples:     %s%s\n", format_name(spec.format), enc == 1 ? "" : " (decoded)");
  std::fprintf(out, "  channels:    %d\n", spec.channels);
  std::fprintf(out, "  rate:        %d Hz\n", static_cast<int>(spec.frequency));
  std::fprintf(out, "  frames:      %llu\n", static_cast<unsigned long long>(frames));
  std::fprintf(out, "  duration:    %.3f s\n", spec.frequency > 0 ? static_cast<double>(frames) / spec.frequency : 0.0);
  return 0;
}

zynkit::Register wav_info(zynkit::InfoHandler{"WAV", match_wav, print_wav, 10});

}  // namespace
