// Environment access through one shared buffer.
#include <stdlib.h>
#include <string.h>

#include "zyn/core/platform.h"
#include "zyn/zyn_core.h"

namespace {

char *g_env_buf = nullptr;
size_t g_env_cap = 0;

// Guards the buffer while it is filled or grown. The text handed out stays
// valid only until the next ZYN_getenv or ZYN_putenv.
zyn::platform::Mutex *env_mutex() {
  static zyn::platform::Mutex *m = zyn::platform::mutex_create();
  return m;
}

struct EnvLock {
  zyn::platform::Mutex *m;
  EnvLock() : m(env_mutex()) {
    if (m) zyn::platform::mutex_lock(m);
  }
  ~EnvLock() {
    if (m) zyn::platform::mutex_unlock(m);
  }
};

bool env_grow(size_t need) {
  if (need <= g_env_cap) return true;
  char *nb = static_cast<char *>(realloc(g_env_buf, need));
  if (!nb) return false;
  g_env_buf = nb;
  g_env_cap = need;
  return true;
}

}  // namespace

extern "C" char *ZYN_getenv(const char *name) {
  if (!name || !*name) return nullptr;
  EnvLock lock;
  for (int attempt = 0; attempt < 8; ++attempt) {
    int64_t n = zyn::platform::env_get(name, g_env_buf, g_env_cap);
    if (n < 0) return nullptr;
    if (static_cast<uint64_t>(n) < g_env_cap) return g_env_buf;
    if (!env_grow(static_cast<size_t>(n) + 1)) return nullptr;
  }
  return nullptr;
}

extern "C" int ZYN_putenv(const char *text) {
  if (!text) return -1;
  const char *eq = strchr(text, '=');
  if (!eq) return -1;
  EnvLock lock;
  size_t len = strlen(text);
  if (!env_grow(len + 1)) return -1;
  memcpy(g_env_buf, text, len + 1);
  char *value = g_env_buf + (eq - text);
  *value++ = '\0';
  return zyn::platform::env_set(g_env_buf, value) == 0 ? 0 : -1;
}
