// Loading shared objects and looking up their symbols.
#include "zyn/core/platform.h"
#include "zyn/zyn_core.h"

// Opens libraries, finds their symbols and closes them through the platform layer, turning each
// null result into a ZYN_SetError message.
extern "C" void *ZYN_LoadObject(const char *path) {
  char err[512];
  err[0] = '\0';
  void *h = path ? zyn::platform::lib_open(path, err, sizeof err) : nullptr;
  if (!h) ZYN_SetError("Failed loading %s: %s", path, err[0] ? err : "Unknown error");
  return h;
}

extern "C" void *ZYN_LoadFunction(void *handle, const char *name) {
  char err[512];
  // A null handle or name skips the lookup, so err must already be empty to select "Unknown
  // error".
  err[0] = '\0';
  void *sym = (handle && name) ? zyn::platform::lib_symbol(handle, name, err, sizeof err) : nullptr;
  if (!sym) ZYN_SetError("Failed loading %s: %s", name, err[0] ? err : "Unknown error");
  return sym;
}

extern "C" void ZYN_UnloadObject(void *handle) {
  // Unloading null does nothing.
  if (handle) zyn::platform::lib_close(handle);
}
