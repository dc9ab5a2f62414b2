// OpenGL on the application window through WGL, with the OpenGL library
// loaded at run time: pixel-format choice (the ARB extension when the
// driver has it), the rendering context, attributes, buffer swaps.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "zyn/backends/win32/video_wgl.h"

namespace {

using zyn::win32::window_state;

// Copies the bits of the pointer instead of casting between unrelated function types; the
// assertion holds both to the same size. A null address stays null, so callers can test the
// result.
template <class Fn>
Fn as_function(FARPROC proc) {
  Fn fn;
  static_assert(sizeof fn == sizeof proc);
  std::memcpy(&fn, &proc, sizeof fn);
  return fn;
}

// Everything OpenGL holds for the process: the library, its entry points, and the one context with
// its window DC. gl_load_library fills the first part, gl_setup the rest.
struct WGL {
  HMODULE library = nullptr;
  char path[256] = "";
  PROC(WINAPI *GetProcAddress)(LPCSTR) = nullptr;
  HGLRC(WINAPI *CreateContext)(HDC) = nullptr;
  BOOL(WINAPI *DeleteContext)(HGLRC) = nullptr;
  BOOL(WINAPI *MakeCurrent)(HDC, HGLRC) = nullptr;
  BOOL(WINAPI *SwapIntervalEXT)(int) = nullptr;
  int(WINAPI *GetSwapIntervalEXT)(void) = nullptr;
  BOOL(WINAPI *ChoosePixelFormatARB)(HDC, const int *, const FLOAT *, UINT, int *, UINT *) = nullptr;
  BOOL(WINAPI *GetPixelFormatAttribivARB)(HDC, int, int, UINT, const int *, int *) = nullptr;
  // True only when both ARB functions above were found, so code that tests it can call either one.
  bool arb_pixel_format = false;
  // Held for as long as the context lives, not fetched for each swap; gl_shutdown releases it.
  HDC dc = nullptr;
  HGLRC context = nullptr;
  int pixel_format = 0;
  // First the description of what is wanted, then, once a format is set, of what was obtained.
  PIXELFORMATDESCRIPTOR pfd = {};
};

WGL g_wgl;

// WGL_ARB_pixel_format attribute names and values.
constexpr int kDrawToWindow = 0x2001;
constexpr int kAcceleration = 0x2003;
constexpr int kDoubleBuffer = 0x2011;
constexpr int kStereo = 0x2012;
constexpr int kColorBits = 0x2014;
constexpr int kRedBits = 0x2015;
constexpr int kGreenBits = 0x2017;
constexpr int kBlueBits = 0x2019;
constexpr int kAlphaBits = 0x201B;
constexpr int kAccumRedBits = 0x201E;
constexpr int kAccumGreenBits = 0x201F;
constexpr int kAccumBlueBits = 0x2020;
constexpr int kAccumAlphaBits = 0x2021;
constexpr int kDepthBits = 0x2022;
constexpr int kStencilBits = 0x2023;
constexpr int kNoAcceleration = 0x2025;
constexpr int kFullAcceleration = 0x2027;
constexpr int kSampleBuffers = 0x2041;
constexpr int kSamples = 0x2042;
constexpr unsigned kGLExtensions = 0x1F03;

// Finds functions the library exports itself; wgl_symbol finds those the driver provides.
void *library_symbol(const char *name) {
  if (!g_wgl.library) return nullptr;
  FARPROC p = ::GetProcAddress(g_wgl.library, name);
  void *v;
  std::memcpy(&v, &p, sizeof v);
  return v;
}

void *wgl_symbol(const char *name) {
  if (!g_wgl.GetProcAddress) return nullptr;
  PROC p = g_wgl.GetProcAddress(name);
  void *v;
  std::memcpy(&v, &p, sizeof v);
  // Some drivers answer small numbers instead of null for unknown names.
  uintptr_t u = reinterpret_cast<uintptr_t>(v);
  // Drivers also report failure as 1, 2, 3 or -1, and calling such an address would crash.
  if (u <= 3 || u == static_cast<uintptr_t>(-1)) return nullptr;
  return v;
}

// Matches whole names only. Looking for "WGL_EXT_swap_control" in a list that has just
// "WGL_EXT_swap_control_tear" finds the text, sees "_" instead of a space or the end after it, and
// goes on. A null list contains nothing.
bool has_extension(const char *list, const char *name) {
  if (!list) return false;
  size_t n = std::strlen(name);
  for (const char *p = list; (p = std::strstr(p, name)) != nullptr; p += n) {
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
  }
  return false;
}

// Translates the requested attributes for the classic ChoosePixelFormat. The multisample and
// acceleration requests have no field here, so only build_attributes can pass them on.
void fill_descriptor(ZYN_VideoDevice *d, PIXELFORMATDESCRIPTOR *pfd) {
  const int32_t *a = d->gl_attributes;
  std::memset(pfd, 0, sizeof *pfd);
  pfd->nSize = sizeof *pfd;
  pfd->nVersion = 1;
  pfd->dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL;
  if (a[ZYN_GL_DOUBLEBUFFER]) pfd->dwFlags |= PFD_DOUBLEBUFFER;
  if (a[ZYN_GL_STEREO]) pfd->dwFlags |= PFD_STEREO;
  pfd->iPixelType = PFD_TYPE_RGBA;
  pfd->cColorBits = static_cast<BYTE>(a[ZYN_GL_BUFFER_SIZE]);
  pfd->cRedBits = static_cast<BYTE>(a[ZYN_GL_RED_SIZE]);
  pfd->cGreenBits = static_cast<BYTE>(a[ZYN_GL_GREEN_SIZE]);
  pfd->cBlueBits = static_cast<BYTE>(a[ZYN_GL_BLUE_SIZE]);
  pfd->cAlphaBits = static_cast<BYTE>(a[ZYN_GL_ALPHA_SIZE]);
  pfd->cAccumRedBits = static_cast<BYTE>(a[ZYN_GL_ACCUM_RED_SIZE]);
  pfd->cAccumGreenBits = static_cast<BYTE>(a[ZYN_GL_ACCUM_GREEN_SIZE]);
  pfd->cAccumBlueBits = static_cast<BYTE>(a[ZYN_GL_ACCUM_BLUE_SIZE]);
  pfd->cAccumAlphaBits = static_cast<BYTE>(a[ZYN_GL_ACCUM_ALPHA_SIZE]);
  pfd->cAccumBits = static_cast<BYTE>(pfd->cAccumRedBits + pfd->cAccumGreenBits +
                                      pfd->cAccumBlueBits + pfd->cAccumAlphaBits);
  pfd->cDepthBits = static_cast<BYTE>(a[ZYN_GL_DEPTH_SIZE]);
  pfd->cStencilBits = static_cast<BYTE>(a[ZYN_GL_STENCIL_SIZE]);
}

// Writes name and value pairs closed by a zero. With every optional entry present that is 16 pairs
// plus the zero, 33 numbers, which the caller's array must hold.
int build_attributes(ZYN_VideoDevice *d, int *list) {
  const int32_t *a = d->gl_attributes;
  int n = 0;
  auto put = [&](int name, int value) {
    list[n++] = name;
    list[n++] = value;
  };
  put(kDrawToWindow, 1);
  put(kRedBits, a[ZYN_GL_RED_SIZE]);
  put(kGreenBits, a[ZYN_GL_GREEN_SIZE]);
  put(kBlueBits, a[ZYN_GL_BLUE_SIZE]);
  // A size of zero is left out here and for the entries treated the same way below, so it puts no
  // condition on the choice.
  if (a[ZYN_GL_ALPHA_SIZE]) put(kAlphaBits, a[ZYN_GL_ALPHA_SIZE]);
  put(kDoubleBuffer, a[ZYN_GL_DOUBLEBUFFER]);
  put(kDepthBits, a[ZYN_GL_DEPTH_SIZE]);
  if (a[ZYN_GL_STENCIL_SIZE]) put(kStencilBits, a[ZYN_GL_STENCIL_SIZE]);
  if (a[ZYN_GL_ACCUM_RED_SIZE]) put(kAccumRedBits, a[ZYN_GL_ACCUM_RED_SIZE]);
  if (a[ZYN_GL_ACCUM_GREEN_SIZE]) put(kAccumGreenBits, a[ZYN_GL_ACCUM_GREEN_SIZE]);
  if (a[ZYN_GL_ACCUM_BLUE_SIZE]) put(kAccumBlueBits, a[ZYN_GL_ACCUM_BLUE_SIZE]);
  if (a[ZYN_GL_ACCUM_ALPHA_SIZE]) put(kAccumAlphaBits, a[ZYN_GL_ACCUM_ALPHA_SIZE]);
  if (a[ZYN_GL_STEREO]) put(kStereo, 1);
  if (a[ZYN_GL_MULTISAMPLEBUFFERS]) put(kSampleBuffers, a[ZYN_GL_MULTISAMPLEBUFFERS]);
  if (a[ZYN_GL_MULTISAMPLESAMPLES]) put(kSamples, a[ZYN_GL_MULTISAMPLESAMPLES]);
  // One acceleration entry: required means full acceleration, none means
  // none, no preference leaves it out.
  if (a[ZYN_GL_ACCELERATED_VISUAL] >= 0)
    put(kAcceleration, a[ZYN_GL_ACCELERATED_VISUAL] ? kFullAcceleration : kNoAcceleration);
  list[n] = 0;
  return n;
}

// Looks for WGL_ARB_pixel_format with a throw-away context on a hidden
// window of the application's class.
void probe_arb(ZYN_VideoDevice *) {
  // The results of an earlier probe are dropped first, since every early return below has to mean
  // that the extension is not available.
  g_wgl.arb_pixel_format = false;
  g_wgl.ChoosePixelFormatARB = nullptr;
  g_wgl.GetPixelFormatAttribivARB = nullptr;
  char class_name[256];
  if (!GetClassNameA(window_state().window, class_name, sizeof class_name)) return;
  // A window's pixel format can be set only once, so trying one out on the real window would use
  // up its choice.
  HWND probe = CreateWindowExA(0, class_name, "", WS_POPUP | WS_DISABLED, 0, 0, 10, 10, nullptr,
                               nullptr, zyn::win32::app_instance(), nullptr);
  if (!probe) return;
  HDC dc = GetDC(probe);
  PIXELFORMATDESCRIPTOR pfd;
  std::memset(&pfd, 0, sizeof pfd);
  pfd.nSize = sizeof pfd;
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL;
  pfd.iPixelType = PFD_TYPE_RGBA;
  int format = dc ? ChoosePixelFormat(dc, &pfd) : 0;
  if (format && SetPixelFormat(dc, format, &pfd)) {
    HGLRC ctx = g_wgl.CreateContext(dc);
    if (ctx) {
      // wglGetProcAddress answers only while a context is current, so all the lookups happen
      // between this call and the one that releases the context.
      g_wgl.MakeCurrent(dc, ctx);
      auto get_extensions = reinterpret_cast<const char *(WINAPI *)(HDC)>(
          wgl_symbol("wglGetExtensionsStringARB"));
      const char *ext = get_extensions ? get_extensions(dc) : nullptr;
      if (has_extension(ext, "WGL_ARB_pixel_format")) {
        g_wgl.ChoosePixelFormatARB =
            reinterpret_cast<decltype(g_wgl.ChoosePixelFormatARB)>(wgl_symbol("wglChoosePixelFormatARB"));
        g_wgl.GetPixelFormatAttribivARB = reinterpret_cast<decltype(g_wgl.GetPixelFormatAttribivARB)>(
            wgl_symbol("wglGetPixelFormatAttribivARB"));
        g_wgl.arb_pixel_format = g_wgl.ChoosePixelFormatARB && g_wgl.GetPixelFormatAttribivARB;
      }
      g_wgl.MakeCurrent(nullptr, nullptr);
      g_wgl.DeleteContext(ctx);
    }
  }
  if (dc) ReleaseDC(probe, dc);
  DestroyWindow(probe);
}

// Returns 0 when the format is set, -1 when there is none to use, and 1 when the window is already
// tied to a different format. gl_setup answers 1 with a new window.
int choose_and_set_format(ZYN_VideoDevice *d) {
  // Needed even when the ARB function chooses, because SetPixelFormat takes the descriptor and the
  // fallback search uses it.
  fill_descriptor(d, &g_wgl.pfd);
  int format = 0;
  if (g_wgl.arb_pixel_format) {
    int attributes[64];
    build_attributes(d, attributes);
    const FLOAT none[] = {0.0f, 0.0f};
    UINT found = 0;
    // The call can succeed and still find no format, so the count is checked too. Either way a
    // zero format leads to the classic search below.
    if (!g_wgl.ChoosePixelFormatARB(g_wgl.dc, attributes, none, 1, &format, &found) || !found)
      format = 0;
  }
  if (!format) format = ChoosePixelFormat(g_wgl.dc, &g_wgl.pfd);
  if (!format) {
    ZYN_SetError("No matching GL pixel format available");
    return -1;
  }
  if (!SetPixelFormat(g_wgl.dc, format, &g_wgl.pfd)) {
    // A window keeps the first pixel format it was given.
    if (GetPixelFormat(g_wgl.dc) != format) return 1;
  }
  g_wgl.pixel_format = format;
  // Replaces the request with the real format's description, which gl_get_attribute reads when the
  // ARB extension is missing.
  DescribePixelFormat(g_wgl.dc, format, sizeof g_wgl.pfd, &g_wgl.pfd);
  return 0;
}

}  // namespace

namespace zyn::win32 {

int gl_load_library(ZYN_VideoDevice *d, const char *path) {
  // A live context still runs code from the loaded library, so the library cannot be exchanged
  // under it.
  if (g_wgl.context) {
    ZYN_SetError("OpenGL context already created");
    return -1;
  }
  if (!path) path = "OPENGL32.DLL";
  // Loading again replaces the earlier library; each successful LoadLibrary needs its own
  // FreeLibrary.
  if (g_wgl.library) {
    FreeLibrary(g_wgl.library);
    g_wgl.library = nullptr;
  }
  g_wgl.library = LoadLibraryA(path);
  if (!g_wgl.library) {
    ZYN_SetError("Could not load OpenGL library");
    return -1;
  }
  g_wgl.GetProcAddress = as_function<decltype(g_wgl.GetProcAddress)>(
      ::GetProcAddress(g_wgl.library, "wglGetProcAddress"));
  g_wgl.CreateContext = as_function<decltype(g_wgl.CreateContext)>(
      ::GetProcAddress(g_wgl.library, "wglCreateContext"));
  g_wgl.DeleteContext = as_function<decltype(g_wgl.DeleteContext)>(
      ::GetProcAddress(g_wgl.library, "wglDeleteContext"));
  g_wgl.MakeCurrent =
      as_function<decltype(g_wgl.MakeCurrent)>(::GetProcAddress(g_wgl.library, "wglMakeCurrent"));
  // May well be null, as these are extensions and not regular exports. gl_setup looks them up
  // again once a context is current, so the check below requires only the four core functions.
  g_wgl.SwapIntervalEXT = as_function<decltype(g_wgl.SwapIntervalEXT)>(
      ::GetProcAddress(g_wgl.library, "wglSwapIntervalEXT"));
  g_wgl.GetSwapIntervalEXT = as_function<decltype(g_wgl.GetSwapIntervalEXT)>(
      ::GetProcAddress(g_wgl.library, "wglGetSwapIntervalEXT"));
  if (!g_wgl.GetProcAddress || !g_wgl.CreateContext || !g_wgl.DeleteContext ||
      !g_wgl.MakeCurrent) {
    ZYN_SetError("Could not retrieve OpenGL functions");
    FreeLibrary(g_wgl.library);
    g_wgl.library = nullptr;
    return -1;
  }
  std::snprintf(g_wgl.path, sizeof g_wgl.path, "%s", path);
  // Tells gl_setup that a library was chosen, so it does not load the default one over it.
  d->gl_loaded = 1;
  return 0;
}

void *gl_get_proc_address(ZYN_VideoDevice *, const char *name) {
  // The order matters: wglGetProcAddress knows the extensions but usually not the basic OpenGL 1.1
  // functions, which the library exports itself.
  void *fn = wgl_symbol(name);
  return fn ? fn : library_symbol(name);
}

int gl_setup(ZYN_VideoDevice *d) {
  zyn::win32::WindowState &w = window_state();
  if (!d->gl_loaded && gl_load_library(d, nullptr) < 0) return -1;
  // At most two rounds. If the window is tied to another format, the first round replaces it and
  // the second tries the new one. A second refusal, or a window supplied by the application, ends
  // in an error.
  for (int attempt = 0;; ++attempt) {
    // Fetched anew in each round, because a DC belongs to one window and recreate_window replaces
    // that window.
    g_wgl.dc = GetDC(w.window);
    if (!g_wgl.dc) {
      ZYN_SetError("Unable to get DC for ZYN_Window");
      return -1;
    }
    probe_arb(d);
    int r = choose_and_set_format(d);
    if (r < 0) {
      ReleaseDC(w.window, g_wgl.dc);
      g_wgl.dc = nullptr;
      return -1;
    }
    if (r == 0) break;
    ReleaseDC(w.window, g_wgl.dc);
    g_wgl.dc = nullptr;
    if (attempt > 0 || w.supplied) {
      ZYN_SetError("Unable to set HDC pixel format");
      return -1;
    }
    // A fresh window in the old one's place takes the new format.
    if (recreate_window(d) < 0) {
      ZYN_SetError("Unable to reset window for OpenGL context");
      return -1;
    }
  }
  g_wgl.context = g_wgl.CreateContext(g_wgl.dc);
  if (!g_wgl.context) {
    ZYN_SetError("Unable to create GL context");
    // Releases the DC as well; gl_shutdown copes with a context that was never made.
    gl_shutdown(d);
    return -1;
  }
  if (!g_wgl.MakeCurrent(g_wgl.dc, g_wgl.context)) {
    ZYN_SetError("Unable to make GL context current");
    gl_shutdown(d);
    return -1;
  }
  auto get_string =
      reinterpret_cast<const char *(WINAPI *)(unsigned)>(library_symbol("glGetString"));
  const char *ext = get_string ? get_string(kGLExtensions) : nullptr;
  // Offered only when the driver lists the extension. Otherwise both pointers are cleared,
  // including anything gl_load_library found, and gl_get_attribute reports the swap interval as
  // unsupported.
  if (has_extension(ext, "WGL_EXT_swap_control")) {
    g_wgl.SwapIntervalEXT =
        reinterpret_cast<decltype(g_wgl.SwapIntervalEXT)>(wgl_symbol("wglSwapIntervalEXT"));
    g_wgl.GetSwapIntervalEXT =
        reinterpret_cast<decltype(g_wgl.GetSwapIntervalEXT)>(wgl_symbol("wglGetSwapIntervalEXT"));
  } else {
    g_wgl.SwapIntervalEXT = nullptr;
    g_wgl.GetSwapIntervalEXT = nullptr;
  }
  // A negative value means no preference and leaves the driver's own interval in place.
  if (g_wgl.SwapIntervalEXT && d->gl_attributes[ZYN_GL_SWAP_CONTROL] >= 0)
    g_wgl.SwapIntervalEXT(d->gl_attributes[ZYN_GL_SWAP_CONTROL]);
  return 0;
}

// Undoes gl_setup but keeps the library loaded, so another OpenGL mode can follow. It has to run
// while the window the DC came from still exists. A second call finds both handles null and does
// nothing.
void gl_shutdown(ZYN_VideoDevice *) {
  if (g_wgl.context) {
    g_wgl.MakeCurrent(nullptr, nullptr);
    g_wgl.DeleteContext(g_wgl.context);
    g_wgl.context = nullptr;
  }
  if (g_wgl.dc) {
    ReleaseDC(window_state().window, g_wgl.dc);
    g_wgl.dc = nullptr;
  }
}

void gl_unload(ZYN_VideoDevice *d) {
  gl_shutdown(d);
  if (g_wgl.library) FreeLibrary(g_wgl.library);
  // Also clears the entry points, which pointed into the library just freed; wgl_symbol and
  // library_symbol then answer null.
  g_wgl = WGL{};
  if (d) d->gl_loaded = 0;
}

int gl_activate_context(ZYN_VideoDevice *) {
  if (!g_wgl.context || !g_wgl.MakeCurrent(g_wgl.dc, g_wgl.context)) {
    ZYN_SetError("Unable to make GL context current");
    return -1;
  }
  return 0;
}

void gl_swap_buffers(ZYN_VideoDevice *) {
  // Does nothing when no OpenGL mode is set.
  if (g_wgl.dc) SwapBuffers(g_wgl.dc);
}

// Answers from the format that was set, not from the request: through the ARB query when there is
// one, otherwise from the stored descriptor. Without a context there is nothing to report, and the
// call fails.
int gl_get_attribute(ZYN_VideoDevice *, int attribute, int *value) {
  if (!g_wgl.context) {
    ZYN_SetError("OpenGL video mode has not been set");
    return -1;
  }
  if (attribute == ZYN_GL_SWAP_CONTROL) {
    if (!g_wgl.GetSwapIntervalEXT) {
      ZYN_SetError("GL_GetAttribute not supported");
      return -1;
    }
    *value = g_wgl.GetSwapIntervalEXT();
    return 0;
  }
  if (g_wgl.arb_pixel_format) {
    // Indexed directly by the attribute number, so the order must match the ZYN_GL_ constants. The
    // swap interval has no entry because it was handled above.
    static const int kNames[] = {kRedBits,       kGreenBits,     kBlueBits,       kAlphaBits,
                                 kColorBits,     kDoubleBuffer,  kDepthBits,      kStencilBits,
                                 kAccumRedBits,  kAccumGreenBits, kAccumBlueBits, kAccumAlphaBits,
                                 kStereo,        kSampleBuffers, kSamples,        kAcceleration};
    if (attribute < 0 || attribute >= static_cast<int>(sizeof kNames / sizeof kNames[0])) {
      ZYN_SetError("Unknown OpenGL attribute");
      return -1;
    }
    int name = kNames[attribute], v = 0;
    if (!g_wgl.GetPixelFormatAttribivARB(g_wgl.dc, g_wgl.pixel_format, 0, 1, &name, &v)) {
      ZYN_SetError("GL_GetAttribute not supported");
      return -1;
    }
    // The driver answers with one of its acceleration constants; everything except "none" counts
    // as accelerated.
    if (attribute == ZYN_GL_ACCELERATED_VISUAL) v = v == kNoAcceleration ? 0 : 1;
    *value = v;
    return 0;
  }
  const PIXELFORMATDESCRIPTOR &p = g_wgl.pfd;
  switch (attribute) {
    case ZYN_GL_RED_SIZE: *value = p.cRedBits; break;
    case ZYN_GL_GREEN_SIZE: *value = p.cGreenBits; break;
    case ZYN_GL_BLUE_SIZE: *value = p.cBlueBits; break;
    case ZYN_GL_ALPHA_SIZE: *value = p.cAlphaBits; break;
    case ZYN_GL_BUFFER_SIZE: *value = p.cColorBits; break;
    case ZYN_GL_DOUBLEBUFFER: *value = (p.dwFlags & PFD_DOUBLEBUFFER) ? 1 : 0; break;
    case ZYN_GL_DEPTH_SIZE: *value = p.cDepthBits; break;
    case ZYN_GL_STENCIL_SIZE: *value = p.cStencilBits; break;
    case ZYN_GL_ACCUM_RED_SIZE: *value = p.cAccumRedBits; break;
    case ZYN_GL_ACCUM_GREEN_SIZE: *value = p.cAccumGreenBits; break;
    case ZYN_GL_ACCUM_BLUE_SIZE: *value = p.cAccumBlueBits; break;
    case ZYN_GL_ACCUM_ALPHA_SIZE: *value = p.cAccumAlphaBits; break;
    case ZYN_GL_STEREO: *value = (p.dwFlags & PFD_STEREO) ? 1 : 0; break;
    // The classic descriptor says nothing about multisampling, so both are reported as 0.
    case ZYN_GL_MULTISAMPLEBUFFERS:
    case ZYN_GL_MULTISAMPLESAMPLES: *value = 0; break;
    // A generic format is served by Windows' own implementation instead of the display driver, and
    // counts as not accelerated.
    case ZYN_GL_ACCELERATED_VISUAL: *value = (p.dwFlags & PFD_GENERIC_FORMAT) ? 0 : 1; break;
    default:
      ZYN_SetError("Unknown OpenGL attribute");
      return -1;
  }
  return 0;
}

// Null while no OpenGL mode is set.
void *gl_context() { return g_wgl.context; }

}  // namespace zyn::win32
