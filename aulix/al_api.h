// The OpenAL entry points the toolkit calls, gathered in one table, filled at
// run time from the system's OpenAL (libopenal.so.1, OpenAL32.dll), so the
// toolkit loads where no OpenAL is installed and links nothing of OpenAL's
// own dependencies. Tests may put a table of their own in its place.
#pragma once

#include <type_traits>

#include "aulix/aulix.h"

#if defined(_WIN32)
// OpenAL's types and constants as its 1.1 interface defines them.
#  define AULIX_AL_CALL __cdecl
#  if !defined(AL_ALC_H)
struct ALCdevice;
struct ALCcontext;
typedef char ALCboolean;
typedef char ALCchar;
typedef int ALCint;
typedef int ALCsizei;
typedef int ALCenum;
#  endif
#  ifndef AL_NO_ERROR
#    define AL_NONE 0
#    define AL_FALSE 0
#    define AL_TRUE 1
#    define AL_NO_ERROR 0
#    define AL_FORMAT_MONO8 0x1100
#    define AL_FORMAT_MONO16 0x1101
#    define AL_FORMAT_STEREO8 0x1102
#    define AL_FORMAT_STEREO16 0x1103
#  endif
#  ifndef ALC_NO_ERROR
#    define ALC_FALSE 0
#    define ALC_TRUE 1
#    define ALC_NO_ERROR 0
#  endif
#else
#  include <AL/al.h>
#  include <AL/alc.h>
#  define AULIX_AL_CALL
#endif

namespace aulix {

struct AlApi {
  ALCdevice *(AULIX_AL_CALL *alcOpenDevice)(const ALCchar *name);
  ALCboolean(AULIX_AL_CALL *alcCloseDevice)(ALCdevice *device);
  ALCcontext *(AULIX_AL_CALL *alcCreateContext)(ALCdevice *device, const ALCint *attributes);
  ALCboolean(AULIX_AL_CALL *alcMakeContextCurrent)(ALCcontext *context);
  void(AULIX_AL_CALL *alcDestroyContext)(ALCcontext *context);
  ALCcontext *(AULIX_AL_CALL *alcGetCurrentContext)(void);
  ALCdevice *(AULIX_AL_CALL *alcGetContextsDevice)(ALCcontext *context);
  ALCenum(AULIX_AL_CALL *alcGetError)(ALCdevice *device);
  ALenum(AULIX_AL_CALL *alGetError)(void);
  void(AULIX_AL_CALL *alGenBuffers)(ALsizei n, ALuint *buffers);
  void(AULIX_AL_CALL *alDeleteBuffers)(ALsizei n, const ALuint *buffers);
  void(AULIX_AL_CALL *alBufferData)(ALuint buffer, ALenum format, const ALvoid *data,
                                    ALsizei size, ALsizei frequency);
};

// The system's OpenAL: null when it cannot be found (no OpenAL library, or
// one lacking an entry point).
const AlApi *system_al();

// Fills `api` through `lookup(name)`, which returns the address of an entry
// point or null; false when any is missing.
template <typename Lookup>
bool fill_al(AlApi &api, Lookup lookup) {
  bool ok = true;
  auto take = [&](const char *name, auto &slot) {
    void *p = lookup(name);
    if (!p) ok = false;
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(p);
  };
  take("alcOpenDevice", api.alcOpenDevice);
  take("alcCloseDevice", api.alcCloseDevice);
  take("alcCreateContext", api.alcCreateContext);
  take("alcMakeContextCurrent", api.alcMakeContextCurrent);
  take("alcDestroyContext", api.alcDestroyContext);
  take("alcGetCurrentContext", api.alcGetCurrentContext);
  take("alcGetContextsDevice", api.alcGetContextsDevice);
  take("alcGetError", api.alcGetError);
  take("alGetError", api.alGetError);
  take("alGenBuffers", api.alGenBuffers);
  take("alDeleteBuffers", api.alDeleteBuffers);
  take("alBufferData", api.alBufferData);
  return ok;
}

// The table in use: the replacement set by set_al, else system_al().
const AlApi *al();

// Replaces the table (null goes back to the system's).
void set_al(const AlApi *api);

}  // namespace aulix
