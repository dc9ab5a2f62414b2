// The loading calls: sounds into OpenAL buffers or into memory, and the
// older WAV interface.
#include <cstdlib>

#include "aulix/internal.h"

using namespace aulix;

namespace {

// Null data with length 0 passes here and fails later, when the loader cannot read the four magic
// bytes. Refusing negative lengths keeps the casts to size_t below from turning -1 into a huge
// size.
bool valid_image(const ALvoid *data, ALsizei length) {
  if (length < 0 || (!data && length > 0)) {
    set_error(AULIX_ERROR_INVALID_VALUE);
    return false;
  }
  return true;
}

bool valid_name(const char *file_name) {
  if (!file_name) {
    set_error(AULIX_ERROR_INVALID_VALUE);
    return false;
  }
  return true;
}

// Fills the older interface's out-parameters from a loaded sound.
void hand_to_old_caller(bool loaded, Sound &s, ALenum *format, void **data, ALsizei *size,
                        ALsizei *frequency, ALboolean *loop) {
  // Stays null on failure, and *data then receives that null.
  void *block = nullptr;
  if (loaded) {
    ALenum f;
    ALsizei n;
    ALfloat rate;
    block = sound_to_memory(s, &f, &n, &rate);
    // A sound that loaded can still be refused here, for example one with three channels, so the
    // out-parameters wait for a block.
    if (block) {
      if (format) *format = f;
      if (size) *size = n;
      if (frequency) *frequency = rate_to_int(rate);
      if (loop) *loop = AL_FALSE;
    }
  }
  if (data) {
    *data = block;
  } else {
    // With nowhere to store the pointer, the caller could not free the block, so it is released
    // here; free accepts null.
    std::free(block);
  }
}

}  // namespace

extern "C" {

ALuint alutCreateBufferFromFile(const char *file_name) {
  // The entry check comes first: when it fails, the name is not looked at and adds no error of its
  // own.
  if (!entry_check() || !valid_name(file_name)) return 0;
  Sound s;
  if (!load_file(file_name, s)) return 0;
  return sound_to_buffer(s);
}

ALuint alutCreateBufferFromFileImage(const ALvoid *data, ALsizei length) {
  if (!entry_check() || !valid_image(data, length)) return 0;
  Sound s;
  if (!load_image(data, static_cast<size_t>(length), s)) return 0;
  // sound_to_buffer empties s on success and failure alike, so its destructor finds nothing left
  // to free.
  return sound_to_buffer(s);
}

ALuint alutCreateBufferHelloWorld(void) {
  if (!entry_check()) return 0;
  Sound s;
  if (!load_hello(s)) return 0;
  return sound_to_buffer(s);
}

ALuint alutCreateBufferWaveform(ALenum waveshape, ALfloat frequency, ALfloat phase,
                                ALfloat duration) {
  if (!entry_check()) return 0;
  Sound s;
  if (!make_waveform(waveshape, frequency, phase, duration, s)) return 0;
  return sound_to_buffer(s);
}

ALvoid *alutLoadMemoryFromFile(const char *file_name, ALenum *format, ALsizei *size,
                               ALfloat *frequency) {
  if (!entry_check() || !valid_name(file_name)) return nullptr;
  Sound s;
  if (!load_file(file_name, s)) return nullptr;
  // On success the block leaves s before its destructor runs, so the returned pointer stays valid
  // until the caller frees it.
  return sound_to_memory(s, format, size, frequency);
}

ALvoid *alutLoadMemoryFromFileImage(const ALvoid *data, ALsizei length, ALenum *format,
                                    ALsizei *size, ALfloat *frequency) {
  if (!entry_check() || !valid_image(data, length)) return nullptr;
  Sound s;
  if (!load_image(data, static_cast<size_t>(length), s)) return nullptr;
  return sound_to_memory(s, format, size, frequency);
}

ALvoid *alutLoadMemoryHelloWorld(ALenum *format, ALsizei *size, ALfloat *frequency) {
  if (!entry_check()) return nullptr;
  Sound s;
  if (!load_hello(s)) return nullptr;
  return sound_to_memory(s, format, size, frequency);
}

ALvoid *alutLoadMemoryWaveform(ALenum waveshape, ALfloat frequency, ALfloat phase,
                               ALfloat duration, ALenum *format, ALsizei *size, ALfloat *freq) {
  if (!entry_check()) return nullptr;
  Sound s;
  if (!make_waveform(waveshape, frequency, phase, duration, s)) return nullptr;
  return sound_to_memory(s, format, size, freq);
}

void alutLoadWAVFile(ALbyte *file_name, ALenum *format, void **data, ALsizei *size,
                     ALsizei *frequency, ALboolean *loop) {
  const char *name = reinterpret_cast<const char *>(file_name);
  Sound s;
  // The && keeps a null name from load_file; either failure still goes on to hand_to_old_caller,
  // so that *data is set to null.
  bool loaded = valid_name(name) && load_file(name, s);
  hand_to_old_caller(loaded, s, format, data, size, frequency, loop);
}

void alutLoadWAVMemory(ALbyte *buffer, ALenum *format, void **data, ALsizei *size,
                       ALsizei *frequency, ALboolean *loop) {
  Sound s;
  bool loaded = false;
  if (!buffer) {
    set_error(AULIX_ERROR_INVALID_VALUE);
  } else {
    loaded = load_image_unbounded(buffer, s);
  }
  hand_to_old_caller(loaded, s, format, data, size, frequency, loop);
}

void alutUnloadWAV(ALenum format, ALvoid *data, ALsizei size, ALsizei frequency) {
  (void)format;
  (void)size;
  (void)frequency;
  // The block came from malloc in alloc_sound, so free is its match. The other arguments are not
  // needed to release it, and null data is accepted.
  std::free(data);
}

}  // extern "C"
