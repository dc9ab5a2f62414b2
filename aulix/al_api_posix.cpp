// The system OpenAL, opened on first use. Where it is missing the table stays
// empty and alutInit reports that the device could not be opened.
#include <dlfcn.h>

#include "aulix/al_api.h"

namespace aulix {
namespace {

const AlApi *load() {
  void *lib = dlopen("libopenal.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return nullptr;
  static AlApi api;
  if (!fill_al(api, [lib](const char *name) { return dlsym(lib, name); })) {
    dlclose(lib);
    return nullptr;
  }
  return &api;  // the library stays loaded for the life of the process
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
