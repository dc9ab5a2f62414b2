// Process-wide state: initialization, the error slot, the entry check, and
// the small calls (MIME types, version, sleep).
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "aulix/internal.h"

namespace aulix {
namespace {

// Records who owns the AL context. With kOwnContext, alutExit has to destroy the context and close
// the device that alutInit opened. With kApplicationContext it only resets this state and leaves
// the context alone.
enum InitState { kNotInitialized = 0, kOwnContext = 1, kApplicationContext = 2 };

// Holds the first error since the last alutGetError, so a follow-on failure does not hide its
// cause.
ALenum g_last_error = AULIX_ERROR_NO_ERROR;
InitState g_init_state = kNotInitialized;
ALCcontext *g_own_context = nullptr;

const char *error_text(ALenum code) {
  switch (code) {
    case AULIX_ERROR_NO_ERROR: return "No AULIX error found";
    case AULIX_ERROR_OUT_OF_MEMORY: return "AULIX ran out of memory";
    case AULIX_ERROR_INVALID_ENUM: return "AULIX was given an invalid enumeration token";
    case AULIX_ERROR_INVALID_VALUE: return "AULIX was given an invalid value";
    case AULIX_ERROR_INVALID_OPERATION:
      return "The operation was invalid in the current AULIX state";
    case AULIX_ERROR_NO_CURRENT_CONTEXT: return "There is no current AL context";
    case AULIX_ERROR_AL_ERROR_ON_ENTRY:
      return "There was already an AL error on entry to an AULIX function";
    case AULIX_ERROR_ALC_ERROR_ON_ENTRY:
      return "There was already an ALC error on entry to an AULIX function";
    case AULIX_ERROR_OPEN_DEVICE: return "There was an error opening the ALC device";
    case AULIX_ERROR_CLOSE_DEVICE: return "There was an error closing the ALC device";
    case AULIX_ERROR_CREATE_CONTEXT: return "There was an error creating an ALC context";
    case AULIX_ERROR_MAKE_CONTEXT_CURRENT: return "Could not change the current ALC context";
    case AULIX_ERROR_DESTROY_CONTEXT: return "There was an error destroying the ALC context";
    case AULIX_ERROR_GEN_BUFFERS: return "There was an error generating an AL buffer";
    case AULIX_ERROR_BUFFER_DATA: return "There was an error passing buffer data to AL";
    case AULIX_ERROR_IO_ERROR: return "I/O error";
    case AULIX_ERROR_UNSUPPORTED_FILE_TYPE: return "Unsupported file type";
    case AULIX_ERROR_UNSUPPORTED_FILE_SUBTYPE:
      return "Unsupported mode within an otherwise usable file type";
    case AULIX_ERROR_CORRUPT_OR_TRUNCATED_DATA: return "The sound data was corrupt or truncated";
    default: return "An impossible AULIX error condition was reported?!?";
  }
}

// Accepts both pointers or neither: two nulls pass, while a count without an argv, or the reverse,
// fails. The arguments are not looked at beyond that.
bool arguments_match(const int *arg_count_ptr, char **argv) {
  return (arg_count_ptr == nullptr) == (argv == nullptr);
}

}  // namespace

// With AULIX_DEBUG set to any value, each error is printed, including those the slot drops. If an
// I/O error is followed by an out-of-memory error, both are printed but alutGetError returns the
// I/O error.
void set_error(ALenum code) {
  if (std::getenv("AULIX_DEBUG")) std::fprintf(stderr, "AULIX error: %s\n", error_text(code));
  if (g_last_error == AULIX_ERROR_NO_ERROR) g_last_error = code;
}

// The order matters: AL keeps its error per context, so a current context must be found before
// alGetError is asked. Reading an AL or ALC error also clears it, so a stale error makes one call
// fail here and the next call can pass.
bool entry_check() {
  if (g_init_state == kNotInitialized) {
    set_error(AULIX_ERROR_INVALID_OPERATION);
    return false;
  }
  const AlApi *a = al();
  // A missing function table is treated like a missing context, which also keeps the calls below
  // from going through a null pointer.
  ALCcontext *context = a ? a->alcGetCurrentContext() : nullptr;
  if (!context) {
    set_error(AULIX_ERROR_NO_CURRENT_CONTEXT);
    return false;
  }
  if (a->alGetError() != AL_NO_ERROR) {
    set_error(AULIX_ERROR_AL_ERROR_ON_ENTRY);
    return false;
  }
  if (a->alcGetError(a->alcGetContextsDevice(context)) != ALC_NO_ERROR) {
    set_error(AULIX_ERROR_ALC_ERROR_ON_ENTRY);
    return false;
  }
  return true;
}

}  // namespace aulix

using namespace aulix;

extern "C" {

ALboolean alutInit(int *arg_count_ptr, char **argv) {
  if (g_init_state != kNotInitialized) {
    set_error(AULIX_ERROR_INVALID_OPERATION);
    return AL_FALSE;
  }
  if (!arguments_match(arg_count_ptr, argv)) {
    set_error(AULIX_ERROR_INVALID_VALUE);
    return AL_FALSE;
  }
  const AlApi *a = al();
  // A null name asks for the default device.
  ALCdevice *device = a ? a->alcOpenDevice(nullptr) : nullptr;
  if (!device) {
    set_error(AULIX_ERROR_OPEN_DEVICE);
    return AL_FALSE;
  }
  ALCcontext *context = a->alcCreateContext(device, nullptr);
  if (!context) {
    // Each failure from here on undoes the earlier steps in reverse order, so nothing stays open
    // when alutInit returns AL_FALSE.
    a->alcCloseDevice(device);
    set_error(AULIX_ERROR_CREATE_CONTEXT);
    return AL_FALSE;
  }
  if (!a->alcMakeContextCurrent(context)) {
    a->alcDestroyContext(context);
    a->alcCloseDevice(device);
    set_error(AULIX_ERROR_MAKE_CONTEXT_CURRENT);
    return AL_FALSE;
  }
  // Recorded only once the context is current. After a failed attempt the state is still
  // kNotInitialized, so alutInit may be called again.
  g_own_context = context;
  g_init_state = kOwnContext;
  return AL_TRUE;
}

ALboolean alutInitWithoutContext(int *arg_count_ptr, char **argv) {
  if (g_init_state != kNotInitialized) {
    set_error(AULIX_ERROR_INVALID_OPERATION);
    return AL_FALSE;
  }
  if (!arguments_match(arg_count_ptr, argv)) {
    set_error(AULIX_ERROR_INVALID_VALUE);
    return AL_FALSE;
  }
  // No context is looked for here. If the application has none current, the first sign is
  // AULIX_ERROR_NO_CURRENT_CONTEXT from a later entry_check.
  g_init_state = kApplicationContext;
  return AL_TRUE;
}

ALboolean alutExit(void) {
  if (g_init_state == kNotInitialized) {
    set_error(AULIX_ERROR_INVALID_OPERATION);
    return AL_FALSE;
  }
  // This path skips entry_check, so it succeeds even if the application has already destroyed its
  // context or left an AL error pending.
  if (g_init_state == kApplicationContext) {
    g_init_state = kNotInitialized;
    return AL_TRUE;
  }
  // A pending error stops the exit before anything is torn down, and the toolkit stays
  // initialized. The check has consumed that error, so calling alutExit again can get further.
  if (!entry_check()) return AL_FALSE;
  const AlApi *a = al();
  // A context must not be current when it is destroyed, so it is released first.
  if (!a->alcMakeContextCurrent(nullptr)) {
    set_error(AULIX_ERROR_MAKE_CONTEXT_CURRENT);
    return AL_FALSE;
  }
  // The device has to be fetched while the context still exists. It is needed twice afterwards:
  // alcDestroyContext returns nothing, so its failure shows only in the device's error, and the
  // device must then be closed.
  ALCdevice *device = a->alcGetContextsDevice(g_own_context);
  a->alcDestroyContext(g_own_context);
  g_own_context = nullptr;
  if (a->alcGetError(device) != ALC_NO_ERROR) {
    set_error(AULIX_ERROR_DESTROY_CONTEXT);
    return AL_FALSE;
  }
  if (!a->alcCloseDevice(device)) {
    set_error(AULIX_ERROR_CLOSE_DEVICE);
    return AL_FALSE;
  }
  g_init_state = kNotInitialized;
  return AL_TRUE;
}

// Reading empties the slot, so a second call in a row returns AULIX_ERROR_NO_ERROR. It works
// without initialization, which lets a failed alutInit be diagnosed.
ALenum alutGetError(void) {
  ALenum e = g_last_error;
  g_last_error = AULIX_ERROR_NO_ERROR;
  return e;
}

const char *alutGetErrorString(ALenum error) { return error_text(error); }

const char *alutGetMIMETypes(ALenum loader) {
  if (!entry_check()) return nullptr;
  if (loader != AULIX_LOADER_BUFFER && loader != AULIX_LOADER_MEMORY) {
    set_error(AULIX_ERROR_INVALID_ENUM);
    return nullptr;
  }
  return "audio/basic,audio/x-raw,audio/x-wav";
}

ALint alutGetMajorVersion(void) { return AULIX_API_MAJOR_VERSION; }
ALint alutGetMinorVersion(void) { return AULIX_API_MINOR_VERSION; }

ALboolean alutSleep(ALfloat duration) {
  // NaN and infinity are refused with the negative values: neither names a
  // time that can be slept.
  if (!(duration >= 0) || !std::isfinite(duration)) {
    set_error(AULIX_ERROR_INVALID_VALUE);
    return AL_FALSE;
  }
  // Whole seconds are slept one at a time and the rest is cut down to milliseconds: 2.5 gives two
  // sleeps of 1000 and one of 500, while 0.0004 gives none and still succeeds.
  double left = duration;
  while (left >= 1.0) {
    sleep_ms(1000);
    left -= 1.0;
  }
  unsigned ms = static_cast<unsigned>(left * 1000.0);
  if (ms) sleep_ms(ms);
  return AL_TRUE;
}

}  // extern "C"
