// AU files: `zynkit info FILE.au`, and sounds made by aulix: `zynkit tone`
// (a generated waveform) and `zynkit hello` (the built-in greeting), both
// written as 16-bit PCM WAV files.
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aulix/aulix.h"
#include "zynkit.h"

// Sample-format codes of the OpenAL interface, which the Windows build has no
// header for.
namespace {
constexpr int kMono8 = 0x1100, kStereo8 = 0x1102, kStereo16 = 0x1103;
}

namespace zynkit {
namespace {

// Each byte is widened first, as a byte of 0x80 or more shifted by 24 would not fit an int. The
// bytes 00 00 AC 44 give 44100.
uint32_t be32(const unsigned char *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

bool match_au(const unsigned char *h, size_t n) { return n >= 4 && std::memcmp(h, ".snd", 4) == 0; }

struct Encoding {
  uint32_t code;
  const char *name;
  unsigned bytes;  // per sample, 0 when unknown
};

const Encoding kEncodings[] = {
    {1, "8-bit mu-law", 1},      {2, "8-bit linear PCM", 1},  {3, "16-bit linear PCM", 2},
    {4, "24-bit linear PCM", 3}, {5, "32-bit linear PCM", 4}, {6, "32-bit float", 4},
    {7, "64-bit float", 8},      {23, "4-bit G.721 ADPCM", 0}, {27, "8-bit A-law", 1},
};

// Checks the header before dividing by anything from it, then reports the length the header claims
// and adds a note if the file holds less.
int print_au(const char *path, FILE *out) {
  std::vector<unsigned char> bytes;
  if (!read_file(path, bytes)) return 1;
  if (bytes.size() < 24) return fail("'%s': AU header truncated (%zu bytes)", path, bytes.size());
  uint32_t offset = be32(&bytes[4]), size = be32(&bytes[8]), encoding = be32(&bytes[12]);
  // Read as signed, so a value from 0x80000000 up turns negative and is refused below along with
  // 0. That keeps both divisions free of a zero divisor.
  int32_t rate = static_cast<int32_t>(be32(&bytes[16]));
  int32_t channels = static_cast<int32_t>(be32(&bytes[20]));
  if (offset < 24) return fail("'%s': AU data offset %" PRIu32 " is inside the header", path, offset);
  if (rate <= 0 || channels <= 0)
    return fail("'%s': AU header gives %" PRId32 " Hz and %" PRId32 " channels", path, rate,
                channels);
  // The subtraction is unsigned, so an offset past the end must give 0 rather than wrap.
  uint64_t available = bytes.size() > offset ? bytes.size() - offset : 0;
  // A size of 0xFFFFFFFF stands for an unknown length in AU, so everything after the offset is
  // taken.
  uint64_t data = size == 0xFFFFFFFFu ? available : size;
  const Encoding *e = nullptr;
  for (const Encoding &k : kEncodings)
    if (k.code == encoding) e = &k;
  std::string name = e ? e->name : "encoding " + std::to_string(encoding);
  std::fprintf(out, "%s: AU, %s, %" PRId32 " Hz, %" PRId32 " channel%s", path, name.c_str(), rate,
               channels, channels == 1 ? "" : "s");
  if (e && e->bytes) {
    // 176400 bytes of 16-bit stereo make 176400 / (2 * 2) = 44100 frames, one second at 44100 Hz;
    // an incomplete last frame is not counted.
    uint64_t frames = data / (uint64_t(e->bytes) * uint64_t(channels));
    std::fprintf(out, ", %" PRIu64 " frames, %.3f s", frames, double(frames) / rate);
  } else {
    std::fprintf(out, ", %" PRIu64 " data bytes", data);
  }
  if (data > available)
    std::fprintf(out, " (truncated: %" PRIu64 " of %" PRIu64 " bytes present)", available, data);
  std::fputc('\n', out);
  return 0;
}

// Low byte first, as RIFF wants it whatever the machine's own order.
void put16(std::vector<unsigned char> &b, unsigned v) {
  b.push_back(static_cast<unsigned char>(v));
  b.push_back(static_cast<unsigned char>(v >> 8));
}
void put32(std::vector<unsigned char> &b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// Writes a sound from aulix's memory loaders as a PCM WAV file.
int write_wav(const char *path, const void *data, ALenum format, ALsizei size, ALfloat rate) {
  // A format other than the three constants is taken as 16-bit mono.
  unsigned channels = (format == kStereo8 || format == kStereo16) ? 2 : 1;
  unsigned bits = (format == kMono8 || format == kStereo8) ? 8 : 16;
  uint32_t hz = static_cast<uint32_t>(rate);
  std::vector<unsigned char> h;
  h.insert(h.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size counts everything after this field: 4 for WAVE, 24 for the fmt chunk and 8 for
  // the data chunk header make 36. Chunks are padded to even length, so 5 sample bytes give 36 + 5
  // + 1 = 42, while the data size below stays 5.
  put32(h, 36 + static_cast<uint32_t>(size) + (size & 1));
  h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(h, 16);
  put16(h, 1);
  put16(h, channels);
  put32(h, hz);
  // Bytes per second: 44100 Hz, mono, 16 bits gives 88200; the next field is the bytes per frame,
  // here 2.
  put32(h, hz * channels * bits / 8);
  put16(h, channels * bits / 8);
  put16(h, bits);
  h.insert(h.end(), {'d', 'a', 't', 'a'});
  put32(h, static_cast<uint32_t>(size));
  FILE *f = std::fopen(path, "wb");
  if (!f) return fail("cannot create '%s'", path);
  bool ok = std::fwrite(h.data(), 1, h.size(), f) == h.size() &&
            std::fwrite(data, 1, static_cast<size_t>(size), f) == static_cast<size_t>(size) &&
            (!(size & 1) || std::fputc(0, f) == 0);
  // fclose stands on the left so that the file is closed even after a failed write; its own result
  // counts because buffered bytes may reach the disk only now.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) return fail("cannot write '%s'", path);
  return 0;
}

// The memory loaders need a current context: open the default device.
// Nothing is played, so unless told otherwise OpenAL Soft is asked for its
// silent output, which works on machines without a sound card.
bool open_openal() {
  if (!std::getenv("ALSOFT_DRIVERS")) {
#if defined(_WIN32)
    _putenv_s("ALSOFT_DRIVERS", "null");
#else
    setenv("ALSOFT_DRIVERS", "null", 0);
#endif
  }
  if (alutInit(nullptr, nullptr)) return true;
  fail("cannot set up OpenAL: %s", alutGetErrorString(alutGetError()));
  return false;
}

// Both commands end here once OpenAL is open, so alutExit follows each successful alutInit. The
// error text is fetched before that call, and data, which the loader allocated, is freed after
// writing.
int finish(const char *path, void *data, ALenum format, ALsizei size, ALfloat rate) {
  int status;
  if (!data) {
    status = fail("%s", alutGetErrorString(alutGetError()));
  } else {
    status = write_wav(path, data, format, size, rate);
    std::free(data);
  }
  alutExit();
  return status;
}

const char kToneUsage[] =
    "usage: zynkit tone [--shape SHAPE] [--freq HZ] [--phase P] [--secs S] OUT.wav\n"
    "\n"
    "Writes a generated waveform as 16-bit mono PCM at 44100 Hz. SHAPE is sine\n"
    "(the default), square, sawtooth, noise or impulse; --freq defaults to 440,\n"
    "--secs to 1 (rounded to whole periods), --phase to 0 (180 is one period).\n";

bool parse_float(const char *s, float &out) {
  char *end;
  double v = std::strtod(s, &end);
  // No number at all or anything left over is refused, so '440Hz' fails, and out keeps its former
  // value.
  if (end == s || *end) return false;
  out = static_cast<float>(v);
  return true;
}

int cmd_tone(int argc, char **argv) {
  struct Shape {
    const char *name;
    ALenum value;
  } shapes[] = {{"sine", AULIX_WAVEFORM_SINE},         {"square", AULIX_WAVEFORM_SQUARE},
                {"sawtooth", AULIX_WAVEFORM_SAWTOOTH}, {"noise", AULIX_WAVEFORM_WHITENOISE},
                {"impulse", AULIX_WAVEFORM_IMPULSE}};
  ALenum shape = AULIX_WAVEFORM_SINE;
  float freq = 440, phase = 0, secs = 1;
  const char *out = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    // An option in last place has no value, so it skips its own branch and ends at the message
    // about incomplete options.
    bool has_value = i + 1 < argc;
    if (std::strcmp(a, "--shape") == 0 && has_value) {
      const char *v = argv[++i];
      bool found = false;
      for (const Shape &s : shapes)
        if (std::strcmp(s.name, v) == 0) shape = s.value, found = true;
      if (!found) return fail("unknown shape '%s' (sine, square, sawtooth, noise, impulse)", v);
    } else if (std::strcmp(a, "--freq") == 0 && has_value) {
      if (!parse_float(argv[++i], freq)) return fail("bad frequency '%s'", argv[i]);
    } else if (std::strcmp(a, "--phase") == 0 && has_value) {
      if (!parse_float(argv[++i], phase)) return fail("bad phase '%s'", argv[i]);
    } else if (std::strcmp(a, "--secs") == 0 && has_value) {
      if (!parse_float(argv[++i], secs)) return fail("bad duration '%s'", argv[i]);
    } else if (a[0] == '-' && a[1]) {
      return fail("unknown or incomplete option '%s' (see 'zynkit help tone')", a);
    } else if (!out) {
      // A lone '-' also arrives here and is taken as the file name.
      out = a;
    } else {
      return fail("more than one output file given");
    }
  }
  if (!out) {
    fail("tone: missing arguments (see 'zynkit help tone')");
    std::fputs(kToneUsage, stderr);
    return 2;
  }
  // OpenAL is opened only when the arguments are complete, so the early returns above need no
  // alutExit.
  if (!open_openal()) return 1;
  ALenum format;
  ALsizei size;
  ALfloat rate;
  void *data = alutLoadMemoryWaveform(shape, freq, phase, secs, &format, &size, &rate);
  return finish(out, data, format, size, rate);
}

int cmd_hello(int argc, char **argv) {
  // Arguments start at argv[1], so 2 means exactly one file name.
  if (argc != 2) {
    fail("hello: %s (see 'zynkit help hello')",
         argc < 2 ? "missing arguments" : "one OUT.wav expected");
    std::fputs("usage: zynkit hello OUT.wav\n", stderr);
    return 2;
  }
  if (!open_openal()) return 1;
  ALenum format;
  ALsizei size;
  ALfloat rate;
  void *data = alutLoadMemoryHelloWorld(&format, &size, &rate);
  return finish(argv[1], data, format, size, rate);
}

// These objects are built at program start, and nothing else here refers to the handlers: without
// them print_au, cmd_tone and cmd_hello would be unreachable.
Register au_info(InfoHandler{"AU", match_au, print_au, 10});
Register tone_cmd(Command{"tone", "write a generated waveform (sine, square, ...) as WAV",
                          kToneUsage, cmd_tone});
Register hello_cmd(Command{"hello", "write the built-in spoken greeting as WAV",
                           "usage: zynkit hello OUT.wav\n\nWrites aulix's built-in greeting "
                           "(16-bit mono, 11025 Hz) as a PCM WAV file.\n",
                           cmd_hello});

}  // namespace
}  // namespace zynkit
