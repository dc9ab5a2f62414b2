// Loading the X11 client library, its shared-memory extension and GLX by
// name, and the protocol-error trap the back-end works under.
#ifndef _WIN32

#include "zyn/backends/x11/xlib.h"

#include <atomic>
#include <mutex>

#include "zyn/zyn_core.h"

namespace zyn::x11 {

namespace {

Xlib g_xlib;
bool g_loaded = false;
std::mutex g_load_mutex;

template <class F>
bool fetch(void *lib, const char *name, F *slot) {
  *slot = reinterpret_cast<F>(ZYN_LoadFunction(lib, name));
  return *slot != nullptr;
}

// Protocol errors seen since trap_begin.
std::atomic<int> g_error_code{0};
XErrorHandler g_previous_handler = nullptr;
bool g_handler_installed = false;

int record_error(Display *, XErrorEvent *e) {
  int expected = 0;
  g_error_code.compare_exchange_strong(expected, e->error_code ? e->error_code : 1);
  return 0;
}

}  // namespace

Xlib *load() {
  std::lock_guard<std::mutex> lock(g_load_mutex);
  if (g_loaded) return &g_xlib;
  void *x11 = ZYN_LoadObject("libX11.so.6");
  if (!x11) return nullptr;
  Xlib x;
  bool ok = true;
#define ZYN_X11_FETCH(ret, name, args) ok = ok && fetch(x11, #name, &x.name);
  ZYN_X11_FUNCTIONS(ZYN_X11_FETCH)
  if (!ok) {
    ZYN_UnloadObject(x11);
    return nullptr;
  }
  // The extension library is optional: without it images go by the wire.
  char saved[256];
  ZYN_strlcpy(saved, ZYN_GetError(), sizeof saved);
  void *ext = ZYN_LoadObject("libXext.so.6");
  if (ext) {
#define ZYN_XEXT_FETCH(ret, name, args) ok = ok && fetch(ext, #name, &x.name);
    ZYN_XEXT_FUNCTIONS(ZYN_XEXT_FETCH)
#undef ZYN_XEXT_FETCH
    x.have_shm = ok;
    if (!ok) {
      ok = true;
      ZYN_UnloadObject(ext);
    }
  }
#undef ZYN_X11_FETCH
  ZYN_SetError("%s", saved);
  g_xlib = x;
  g_loaded = true;
  return &g_xlib;
}

int glx_load(Glx *glx, const char *path) {
  void *lib = ZYN_LoadObject(path && *path ? path : "libGL.so.1");
  if (!lib) {
    ZYN_SetError("Could not load OpenGL library");
    return -1;
  }
  Glx g;
  bool ok = true;
#define ZYN_GLX_FETCH(ret, name, args) ok = ok && fetch(lib, #name, &g.name);
  ZYN_GLX_FUNCTIONS(ZYN_GLX_FETCH)
#undef ZYN_GLX_FETCH
  if (!ok) {
    ZYN_UnloadObject(lib);
    ZYN_SetError("Could not retrieve OpenGL functions");
    return -1;
  }
  g.library = lib;
  *glx = g;
  return 0;
}

void glx_unload(Glx *glx) {
  // The library stays mapped: it hooks the display connections it served
  // and its own exit handlers, which must not point into unmapped code.
  *glx = Glx{};
}

void install_error_handler() {
  if (g_handler_installed) return;
  g_previous_handler = g_xlib.XSetErrorHandler(record_error);
  g_handler_installed = true;
}

void trap_begin(Display *display) {
  g_xlib.XSync(display, 0);
  g_error_code.store(0);
}

int trap_end(Display *display) {
  g_xlib.XSync(display, 0);
  return g_error_code.exchange(0);
}

}  // namespace zyn::x11

#endif
