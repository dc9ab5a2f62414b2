// The system OpenAL on Windows: OpenAL32.dll, looked up on first use. Where
// it is missing the table stays empty and alutInit reports that the device
// could not be opened.
#include <windows.h>

#include "aulix/al_api.h"

namespace aulix {
namespace {

const AlApi *load() {
  HMODULE dll = LoadLibraryA("OpenAL32.dll");
  if (!dll) return nullptr;
  static AlApi api;
  auto lookup = [dll](const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(dll, name));
  };
  if (!fill_al(api, lookup)) {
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
