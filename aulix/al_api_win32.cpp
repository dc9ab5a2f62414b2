// The system OpenAL on Windows: OpenAL32.dll, looked up on first use. Where
// it is missing the table stays empty and alutInit reports that the device
// could not be opened.
#include <windows.h>

#include "aulix/al_api.h"

namespace aulix {
namespace {

template <typename F>
bool resolve(HMODULE dll, const char *name, F &slot) {
  FARPROC p = GetProcAddress(dll, name);
  if (!p) return false;
  slot = reinterpret_cast<F>(reinterpret_cast<void *>(p));
  return true;
}

const AlApi *load() {
  HMODULE dll = LoadLibraryA("OpenAL32.dll");
  if (!dll) return nullptr;
  static AlApi api;
  bool ok = resolve(dll, "alcOpenDevice", api.alcOpenDevice) &&
            resolve(dll, "alcCloseDevice", api.alcCloseDevice) &&
            resolve(dll, "alcCreateContext", api.alcCreateContext) &&
            resolve(dll, "alcMakeContextCurrent", api.alcMakeContextCurrent) &&
            resolve(dll, "alcDestroyContext", api.alcDestroyContext) &&
            resolve(dll, "alcGetCurrentContext", api.alcGetCurrentContext) &&
            resolve(dll, "alcGetContextsDevice", api.alcGetContextsDevice) &&
            resolve(dll, "alcGetError", api.alcGetError) &&
            resolve(dll, "alGetError", api.alGetError) &&
            resolve(dll, "alGenBuffers", api.alGenBuffers) &&
            resolve(dll, "alDeleteBuffers", api.alDeleteBuffers) &&
            resolve(dll, "alBufferData", api.alBufferData);
  if (!ok) {
    FreeLibrary(dll);
    return nullptr;
  }
  return &api;  // the DLL stays loaded for the life of the process
}

}  // namespace

const AlApi *system_al() {
  // One thread at a time uses the toolkit, so a plain flag is enough.
  static bool tried = false;
  static const AlApi *api = nullptr;
  if (!tried) {
    tried = true;
    api = load();
  }
  return api;
}

}  // namespace aulix
