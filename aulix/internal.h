// Internal pieces of the toolkit shared by its sources and its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "aulix/al_api.h"

namespace aulix {

// ---- error state and entry checks (state.cpp) ----

// Records `code` (the first error since the last alutGetError wins) and
// echoes its text to standard error when AULIX_DEBUG is set.
void set_error(ALenum code);

// The check run on entry to the loading calls: the toolkit is initialized,
// a context is current, and neither AL nor the context's device has an
// error pending. Sets the error and returns false otherwise.
bool entry_check();

// Sleeps for `ms` milliseconds (sleep_posix.cpp, sleep_win32.cpp).
void sleep_ms(unsigned ms);

// The size of a file from its status (file_size_posix.cpp, _win32.cpp).
bool file_size(const char *path, uint64_t *size);

// ---- sound data (sound.cpp) ----

// The largest sound in bytes: sizes are handed out as ALsizei.
constexpr size_t kMaxSoundBytes = 0x7FFFFFFF;

// A block for sound data of `n` bytes (at least 1 byte is allocated). Sets
// AULIX_ERROR_OUT_OF_MEMORY and returns null when it cannot be had or `n`
// exceeds kMaxSoundBytes.
unsigned char *alloc_sound(size_t n);

// What every loader produces. Owns `data` (from alloc_sound) until handed on.
struct Sound {
  unsigned char *data = nullptr;
  size_t length = 0;  // bytes
  int channels = 0;
  int bits = 0;
  float rate = 0;

  Sound() = default;
  Sound(const Sound &) = delete;
  Sound &operator=(const Sound &) = delete;
  ~Sound();
  void reset();
  unsigned char *release();
};

// The OpenAL format for the sound's channels and bits; sets
// AULIX_ERROR_UNSUPPORTED_FILE_SUBTYPE for anything but mono or stereo,
// 8 or 16 bits.
bool sound_format(const Sound &s, ALenum *format);

// Puts the sound into a new buffer of the current context (0 on failure).
// The sound's data is released in every case.
ALuint sound_to_buffer(Sound &s);

// Hands the data block to the caller, storing the non-null out-parameters.
void *sound_to_memory(Sound &s, ALenum *format, ALsizei *size, ALfloat *frequency);

// The rate as an integer: truncated, clamped to the ALsizei range.
ALsizei rate_to_int(float rate);

// ---- input streams and loaders (stream.cpp, loaders.cpp) ----

// A file or a memory image, read sequentially. Every failing read sets the
// toolkit's error: I/O error when the file reports one, else corrupt or
// truncated data.
class InputStream {
 public:
  InputStream(const void *data, size_t length);
  ~InputStream();
  InputStream(const InputStream &) = delete;
  InputStream &operator=(const InputStream &) = delete;

  // Opens a file for reading (binary); sets AULIX_ERROR_IO_ERROR on failure.
  bool open_file(const char *file_name);

  bool read(void *dst, size_t n);
  bool skip(uint64_t n);
  bool read_le16(uint16_t &v);
  bool read_le32(uint32_t &v);
  bool read_be32(uint32_t &v);
  bool at_end() const { return remaining_ == 0; }
  uint64_t remaining() const { return remaining_; }
  const char *file_name() const { return file_name_; }

 private:
  FILE *file_ = nullptr;
  char *file_name_ = nullptr;
  const unsigned char *pos_ = nullptr;
  uint64_t remaining_ = 0;
};

// Reads a whole sound from the stream: raw for a file named *.raw, else WAV
// or AU by its first four bytes.
bool load_stream(InputStream &in, Sound &out);

bool load_file(const char *file_name, Sound &out);
bool load_image(const void *data, size_t length, Sound &out);

// A memory image of unknown length (the older interface): it is read no
// further than its RIFF length or its AU data offset and size reach.
bool load_image_unbounded(const void *data, Sound &out);

// ---- G.711 expansions (g711.cpp) ----

int16_t mulaw_to_linear(uint8_t code);
int16_t alaw_to_linear(uint8_t code);
// Expands n code bytes at in[0..n) into n 16-bit host-order samples at out.
// `in` may be the second half of `out` (in == out + n bytes).
void expand_mulaw(const unsigned char *in, size_t n, unsigned char *out);
void expand_alaw(const unsigned char *in, size_t n, unsigned char *out);

// ---- waveforms and the greeting (waveform.cpp, hello.cpp) ----

// Sample rate of generated waveforms.
constexpr int kWaveRate = 44100;

bool make_waveform(ALenum shape, float frequency, float phase, float duration, Sound &out);

// The white-noise generator: 32-bit values from a process-wide sequence.
uint32_t noise_next();
void noise_reseed(uint64_t seed);

bool load_hello(Sound &out);
extern const unsigned char kHelloImage[];
extern const size_t kHelloImageSize;

}  // namespace aulix
