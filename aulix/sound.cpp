// Sound records and their hand-off to OpenAL buffers or to the caller.
#include <climits>
#include <cstdlib>

#include "aulix/internal.h"

namespace aulix {

unsigned char *alloc_sound(size_t n) {
  if (n > kMaxSoundBytes) {
    set_error(AULIX_ERROR_OUT_OF_MEMORY);
    return nullptr;
  }
  // malloc(0) may return null, which would pass for a lack of memory.
  auto *p = static_cast<unsigned char *>(std::malloc(n ? n : 1));
  if (!p) set_error(AULIX_ERROR_OUT_OF_MEMORY);
  return p;
}

Sound::~Sound() { reset(); }

void Sound::reset() {
  std::free(data);
  // Clearing the pointer lets reset run again, as the destructor does, without a double free.
  data = nullptr;
  length = 0;
}

unsigned char *Sound::release() {
  unsigned char *p = data;
  data = nullptr;
  return p;
}

bool sound_format(const Sound &s, ALenum *format) {
  if (s.channels == 1 && s.bits == 8) {
    *format = AL_FORMAT_MONO8;
  } else if (s.channels == 1 && s.bits == 16) {
    *format = AL_FORMAT_MONO16;
  } else if (s.channels == 2 && s.bits == 8) {
    *format = AL_FORMAT_STEREO8;
  } else if (s.channels == 2 && s.bits == 16) {
    *format = AL_FORMAT_STEREO16;
  } else {
    set_error(AULIX_ERROR_UNSUPPORTED_FILE_SUBTYPE);
    return false;
  }
  return true;
}

ALsizei rate_to_int(float rate) {
  // Rates come from 32-bit header fields; beyond the ALsizei range a plain
  // conversion would be undefined.
  if (!(rate > 0)) return 0;
  // The limit is 2 to the 31st, as INT_MAX has no exact float; the next float below, 2147483520,
  // still fits.
  if (rate >= 2147483648.0f) return INT_MAX;
  return static_cast<ALsizei>(rate);
}

ALuint sound_to_buffer(Sound &s) {
  const AlApi *a = al();
  ALuint buffer = 0;
  a->alGenBuffers(1, &buffer);
  // entry_check let no earlier AL error through, so one found here comes from alGenBuffers.
  if (a->alGetError() != AL_NO_ERROR) {
    s.reset();
    set_error(AULIX_ERROR_GEN_BUFFERS);
    return 0;
  }
  ALenum format;
  if (!sound_format(s, &format)) {
    // The name was never handed out: give it back.
    a->alDeleteBuffers(1, &buffer);
    s.reset();
    return 0;
  }
  a->alBufferData(buffer, format, s.data, static_cast<ALsizei>(s.length), rate_to_int(s.rate));
  // alBufferData has copied the samples by now, so the block can go before the error is read.
  s.reset();
  if (a->alGetError() != AL_NO_ERROR) {
    set_error(AULIX_ERROR_BUFFER_DATA);
    return 0;
  }
  return buffer;
}

void *sound_to_memory(Sound &s, ALenum *format, ALsizei *size, ALfloat *frequency) {
  ALenum f;
  if (!sound_format(s, &f)) {
    s.reset();
    return nullptr;
  }
  // Written only after the format is accepted, so a refused sound leaves the caller's variables
  // alone.
  if (format) *format = f;
  // The cast loses nothing, since alloc_sound grants no more than 0x7FFFFFFF bytes.
  if (size) *size = static_cast<ALsizei>(s.length);
  if (frequency) *frequency = s.rate;
  return s.release();
}

}  // namespace aulix
