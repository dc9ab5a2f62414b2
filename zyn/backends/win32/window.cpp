// The application window shared by the Windows video back-ends: its class,
// creation or take-over, the window procedure, and the cursor and
// window-manager operations both back-ends offer.
#include "zyn/backends/win32/window.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zyn/audio/audio_device.h"
#include "zyn/backends/win32/video_wgl.h"
#include "zyn/events/events_internal.h"

// Built by build_cursor and freed by drop_cursor. The handle and both malloc'd planes belong to
// this struct and go together.
struct ZYN_PlatformCursor {
  HCURSOR cursor;
  uint8_t *and_plane;
  uint8_t *xor_plane;
};

namespace {

// One record for the whole process, so the back-ends handle one window at a time; window_proc
// compares each message's window with it.
zyn::win32::WindowState g_state;

// The registered class.
int g_app_registered = 0;
// Heap copy owned here. It serves as the window class name, the name of the icon resource and the
// first window title, so it must outlive the class registration.
char *g_app_class = nullptr;
uint32_t g_app_style = 0;
HINSTANCE g_app_instance = nullptr;
HINSTANCE g_module_handle = nullptr;

// The copy is freed with std::free. Returns null when the allocation fails; s must not be null.
char *copy_text(const char *s) {
  size_t n = std::strlen(s) + 1;
  char *c = static_cast<char *>(std::malloc(n));
  if (c) std::memcpy(c, s, n);
  return c;
}

bool is_directx(ZYN_VideoDevice *d) { return d && d->name && std::strcmp(d->name, "directx") == 0; }

bool fullscreen_screen(ZYN_VideoDevice *d) {
  return d && d->screen && (d->screen->flags & ZYN_MODE_FULLSCREEN);
}

// A taken-over window goes on to the procedure it had before. That must be called through
// CallWindowProcA, since the value read from the window may be a special handle instead of a plain
// function address.
LRESULT default_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  const zyn::win32::WindowState &w = g_state;
  if (w.supplied && w.previous_proc && hwnd == w.window)
    return CallWindowProcA(w.previous_proc, hwnd, msg, wparam, lparam);
  return DefWindowProcA(hwnd, msg, wparam, lparam);
}

// Gamma on focus changes: the device's ramp while the application has the
// input focus, the system's otherwise.
void gamma_on_focus(ZYN_VideoDevice *d, bool gained) {
  zyn::win32::WindowState &w = g_state;
  if (!w.saved_gamma || !w.window) return;
  // A DirectX full-screen mode without OpenGL is left alone here.
  if (is_directx(d) && fullscreen_screen(d) && !(d->screen->flags & ZYN_MODE_OPENGL)) return;
  HDC dc = GetDC(w.window);
  if (!dc) return;
  if (gained) {
    // The system ramp is read again at each focus gain, before ours replaces it, so a change made
    // while the application was in the background is what gets restored later.
    GetDeviceGammaRamp(dc, w.saved_gamma);
    if (d->gamma) SetDeviceGammaRamp(dc, d->gamma);
  } else {
    SetDeviceGammaRamp(dc, w.saved_gamma);
  }
  ReleaseDC(w.window, dc);
}

// The application state is read first and the focus event posted last, so the full-screen steps
// run only on a real change: a second activation while the focus is already held does not switch
// the display mode again.
void on_activate(ZYN_VideoDevice *d, WPARAM wparam) {
  zyn::win32::WindowState &w = g_state;
  bool minimized = HIWORD(wparam) != 0;
  bool gained = LOWORD(wparam) != WA_INACTIVE && !minimized;
  uint8_t before = ZYN_GetAppState();
  // True where this file must switch the display mode itself: any full-screen mode except DirectX
  // without OpenGL.
  bool fullscreen = fullscreen_screen(d) && (!is_directx(d) || (d->screen->flags & ZYN_MODE_OPENGL));
  if (gained) {
    if (fullscreen && !(before & ZYN_APP_INPUTFOCUS)) {
      ShowWindow(w.window, SW_RESTORE);
      ChangeDisplaySettingsA(&w.fullscreen_mode, CDS_FULLSCREEN);
    }
    gamma_on_focus(d, true);
    zyn::win32::resync_modifiers();
    if (w.hooks && w.hooks->activate) w.hooks->activate(d, true, minimized);
    zyn::events::post_app_focus(1, ZYN_APP_INPUTFOCUS | ZYN_APP_ACTIVE);
  } else {
    if (fullscreen && (before & ZYN_APP_INPUTFOCUS)) {
      ShowWindow(w.window, SW_MINIMIZE);
      // A null mode returns the display to the settings stored in the registry, so the desktop is
      // usable while the application is minimized.
      ChangeDisplaySettingsA(nullptr, 0);
    }
    gamma_on_focus(d, false);
    if (w.hooks && w.hooks->activate) w.hooks->activate(d, false, minimized);
    // Losing the focus to another window reports only the input focus as lost; being minimized
    // also reports the application as no longer active.
    uint8_t bits = ZYN_APP_INPUTFOCUS;
    if (minimized) bits |= ZYN_APP_ACTIVE;
    zyn::events::post_app_focus(0, bits);
  }
}

void on_position_changed(ZYN_VideoDevice *d, HWND hwnd) {
  zyn::win32::WindowState &w = g_state;
  zyn::win32::update_bounds();
  // A minimized window has no useful position, so returning here keeps it out of pos_x and pos_y
  // and sends no resize event.
  if (IsIconic(hwnd)) return;
  // While setting_mode is set the move comes from the library's own mode change, so it is neither
  // remembered as the user's choice nor reported as a resize.
  if (!w.setting_mode && d && d->screen && !(d->screen->flags & ZYN_MODE_FULLSCREEN)) {
    w.pos_x = w.bounds.left;
    w.pos_y = w.bounds.top;
  }
  // The clip rectangle is in screen coordinates and does not follow the window, so a grab has to
  // be renewed after each move.
  if (d && d->grab && (d->grab & 1)) ClipCursor(&w.bounds);
  if (d && d->screen && (d->screen->flags & ZYN_MODE_RESIZABLE) && !w.setting_mode)
    zyn::events::post_resize(w.bounds.right - w.bounds.left, w.bounds.bottom - w.bounds.top);
}

}  // namespace

// ---- the application class ----------------------------------------------

extern "C" ZYN_EXPORT void ZYN_SetModuleHandle(void *instance) {
  g_module_handle = static_cast<HINSTANCE>(instance);
}

// Registration is counted: the first call registers the class, later ones only raise the count and
// ignore their arguments. Each success needs one ZYN_UnregisterApp. The count stays 0 on failure,
// so a later call tries again.
extern "C" ZYN_EXPORT int ZYN_RegisterApp(char *name, uint32_t style, void *instance) {
  if (g_app_registered) {
    ++g_app_registered;
    return 0;
  }
  // The new name is converted before the old one is freed, so a failed conversion leaves the
  // previous name in place. A null name keeps a name that is already stored, along with its style.
  if (name) {
    char *converted = ZYN_iconv_utf8_locale(name);
    if (!converted) {
      ZYN_Error(ZYN_ERR_NOMEM);
      return -1;
    }
    std::free(g_app_class);
    g_app_class = converted;
    g_app_style = style;
  } else if (!g_app_class) {
    g_app_class = copy_text("ZYN_app");
    if (!g_app_class) {
      ZYN_Error(ZYN_ERR_NOMEM);
      return -1;
    }
    g_app_style = CS_BYTEALIGNCLIENT;
  }
  // The caller's instance comes first, then the one given to ZYN_SetModuleHandle, then the running
  // executable's.
  if (instance) g_app_instance = static_cast<HINSTANCE>(instance);
  else if (g_module_handle) g_app_instance = g_module_handle;
  else g_app_instance = GetModuleHandleA(nullptr);

  WNDCLASSA wc;
  std::memset(&wc, 0, sizeof wc);
  // CS_OWNDC gives the window one device context for its whole life, so state set on it, such as
  // an OpenGL pixel format, is not lost between GetDC calls.
  wc.style = g_app_style | CS_OWNDC;
  wc.lpfnWndProc = zyn::win32::window_proc;
  wc.hInstance = g_app_instance;
  wc.hIcon = static_cast<HICON>(
      LoadImageA(g_app_instance, g_app_class, IMAGE_ICON, 0, 0, LR_DEFAULTCOLOR));
  // With no class cursor or background brush the system draws neither; window_proc answers
  // WM_SETCURSOR and WM_ERASEBKGND instead.
  wc.hCursor = nullptr;
  wc.hbrBackground = nullptr;
  wc.lpszClassName = g_app_class;
  if (!RegisterClassA(&wc)) {
    ZYN_SetError("Couldn't register application class");
    return -1;
  }
  zyn::win32::build_key_table(nullptr);
  g_app_registered = 1;
  return 0;
}

// Only the call that brings the count to 0 removes the class. Its windows must be gone by then,
// because Windows refuses to unregister a class that still has one. Extra calls do nothing.
extern "C" ZYN_EXPORT void ZYN_UnregisterApp(void) {
  if (!g_app_registered) return;
  if (--g_app_registered > 0) return;
  UnregisterClassA(g_app_class, g_app_instance);
  std::free(g_app_class);
  g_app_class = nullptr;
}

namespace zyn::win32 {

WindowState &window_state() { return g_state; }

HINSTANCE app_instance() { return g_app_instance; }

// Stores the client area in screen coordinates, the form that ClipCursor and the pointer tests
// need. Without a window, or if the query fails, the old bounds stay.
void update_bounds() {
  WindowState &w = g_state;
  if (!w.window) return;
  RECT r;
  if (!GetClientRect(w.window, &r)) return;
  POINT tl = {r.left, r.top}, br = {r.right, r.bottom};
  ClientToScreen(w.window, &tl);
  ClientToScreen(w.window, &br);
  w.bounds.left = tl.x;
  w.bounds.top = tl.y;
  w.bounds.right = br.x;
  w.bounds.bottom = br.y;
}

// Width and height describe the client area; the frame is added here. The window must exist.
void place_window(int width, int height, bool size_changed, const Placement &how) {
  WindowState &w = g_state;
  // A taken-over or maximized window keeps its size and place and is only shown.
  if (w.supplied || IsZoomed(w.window)) {
    ShowWindow(w.window, SW_SHOW);
    update_bounds();
    return;
  }
  bool centre = how.centre, positioned = false;
  if (size_changed) {
    // A copy: the next variable lookup may reuse the text's storage.
    char pos[64] = "";
    const char *p = ZYN_getenv("ZYN_VIDEO_WINDOW_POS");
    if (p) std::snprintf(pos, sizeof pos, "%s", p);
    const bool has_pos = p != nullptr;
    const bool centred = ZYN_getenv("ZYN_VIDEO_CENTERED") != nullptr;
    int x, y;
    // Only text with two numbers changes the stored position; "center" fails this test and is
    // caught below.
    if (has_pos && std::sscanf(pos, "%d,%d", &x, &y) == 2) {
      w.pos_x = x;
      w.pos_y = y;
    }
    if (has_pos && std::strcmp(pos, "center") == 0) centre = true;
    if (centred) centre = true;
    // Set for any value of the variable, so "0,0" moves the client area to the screen's corner.
    // Without the variable, a stored position of 0,0 counts as none and the window stays where it
    // is.
    if (has_pos) positioned = true;
  }
  RECT bounds = {w.pos_x, w.pos_y, w.pos_x + width, w.pos_y + height};
  // Grows the client rectangle to the outer one. With a 3-pixel frame and a 20-pixel caption,
  // 640x480 at 100,100 becomes left 97, top 77, right 743, bottom 583, so the outer size is
  // 646x506. Centred on a 1024x768 screen that gives x = 189 and y = 131.
  AdjustWindowRectEx(&bounds, static_cast<DWORD>(GetWindowLongA(w.window, GWL_STYLE)), GetMenu(w.window) != nullptr, 0);
  const int ww = bounds.right - bounds.left, wh = bounds.bottom - bounds.top;
  UINT swp = how.flags;
  int x = 0, y = 0;
  if (centre) {
    x = (GetSystemMetrics(SM_CXSCREEN) - ww) / 2;
    y = (GetSystemMetrics(SM_CYSCREEN) - wh) / 2;
  } else if (w.pos_x || w.pos_y || positioned) {
    x = bounds.left;
    y = bounds.top;
  } else {
    swp |= SWP_NOMOVE;
  }
  SetWindowPos(w.window, how.order, x, y, ww, wh, swp);
  update_bounds();
  // The position is read back from the window, so it holds the client corner that really resulted,
  // even after centring or when Windows adjusted the request.
  if (how.remember) {
    w.pos_x = w.bounds.left;
    w.pos_y = w.bounds.top;
  }
  if (how.to_front) SetForegroundWindow(w.window);
}

// The first call saves the system's ramp, which gamma_on_focus restores when the focus is lost.
// Without the input focus the call succeeds without touching the display; a ramp held in the
// device is then applied at the next focus gain.
int set_display_gamma(uint16_t *ramp) {
  WindowState &w = g_state;
  if (!w.saved_gamma) {
    w.saved_gamma = static_cast<uint16_t *>(std::malloc(768 * sizeof(uint16_t)));
    if (!w.saved_gamma) {
      ZYN_Error(ZYN_ERR_NOMEM);
      return -1;
    }
    HDC dc = GetDC(w.window);
    BOOL ok = dc && GetDeviceGammaRamp(dc, w.saved_gamma);
    if (dc) ReleaseDC(w.window, dc);
    if (!ok) {
      // Without the system ramp there would be nothing sound to put back.
      std::free(w.saved_gamma);
      w.saved_gamma = nullptr;
      ZYN_SetError("Couldn't read the display's gamma ramp");
      return -1;
    }
  }
  if (!(ZYN_GetAppState() & ZYN_APP_INPUTFOCUS)) return 0;
  HDC dc = GetDC(w.window);
  BOOL ok = dc && SetDeviceGammaRamp(dc, ramp);
  if (dc) ReleaseDC(w.window, dc);
  if (!ok) {
    ZYN_SetError("Couldn't set the display's gamma ramp");
    return -1;
  }
  return 0;
}

// Returns -1 on failure but stores no error text.
int get_display_gamma(uint16_t *ramp) {
  WindowState &w = g_state;
  HDC dc = GetDC(w.window);
  BOOL ok = dc && GetDeviceGammaRamp(dc, ramp);
  if (dc) ReleaseDC(w.window, dc);
  return ok ? 0 : -1;
}

// Empties the thread's queue after a window is created or destroyed. A WM_QUIT ends the loop and
// is itself removed, so it does not reach a later pump.
void drain_messages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) break;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// Peeking without removal guarantees that GetMessageA has something to fetch and does not block.
// It returns 0 for WM_QUIT, which is dropped while the loop goes on.
void pump_messages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
    BOOL r = GetMessageA(&msg, nullptr, 0, 0);
    if (r < 0) break;
    if (r > 0) DispatchMessageA(&msg);
  }
}

// The class is registered first because CreateWindowExA needs it; each later failure gives that
// registration back. While the window is being created w.window does not name it yet, so its first
// messages get the default handling.
int create_window(ZYN_VideoDevice *) {
  WindowState &w = g_state;
  if (ZYN_RegisterApp(nullptr, 0, nullptr) < 0) return -1;
  const char *id = ZYN_getenv("ZYN_WINDOWID");
  if (id) {
    HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(ZYN_strtoull(id, nullptr, 0)));
    // A handle that names no window would be subclassed blindly.
    if (!hwnd || !IsWindow(hwnd)) {
      ZYN_SetError("Couldn't get user specified window");
      ZYN_UnregisterApp();
      return -1;
    }
    w.window = hwnd;
    w.supplied = true;
    // The old procedure is saved before it is replaced, since default_proc forwards to it and
    // destroy_window puts it back.
    w.previous_proc = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(hwnd, GWLP_WNDPROC));
    SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(window_proc));
  } else {
    // The client size is 0x0 and the window hidden; place_window gives it a size and shows it.
    HWND hwnd = CreateWindowExA(0, g_app_class, g_app_class,
                                WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, CW_USEDEFAULT,
                                CW_USEDEFAULT, 0, 0, nullptr, nullptr, g_app_instance, nullptr);
    if (!hwnd) {
      ZYN_SetError("Couldn't create window");
      ZYN_UnregisterApp();
      return -1;
    }
    w.window = hwnd;
    w.supplied = false;
    w.previous_proc = nullptr;
    ShowWindow(hwnd, SW_HIDE);
  }
  w.mouse_outside = false;
  w.relative_mouse = false;
  drain_messages();
  zyn::audio::set_app_window(w.window);
  return 0;
}

// Does nothing without a window. A taken-over window gets its own procedure back and stays alive;
// only a window made here is destroyed.
void destroy_window(ZYN_VideoDevice *) {
  WindowState &w = g_state;
  if (!w.window) return;
  HWND hwnd = w.window;
  stop_mouse_tracking(hwnd);
  zyn::audio::set_app_window(nullptr);
  if (w.supplied) {
    SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(w.previous_proc));
  } else {
    DestroyWindow(hwnd);
  }
  w.window = nullptr;
  w.supplied = false;
  w.previous_proc = nullptr;
  // This has to follow DestroyWindow, as the class may not be removed while its window exists. The
  // drain after it also swallows the WM_QUIT that window_proc posts on WM_DESTROY.
  ZYN_UnregisterApp();
  drain_messages();
}

// Replaces the window with one of the same style, outer rectangle, title and icon. Returns -1
// without a window, for a taken-over one, or when creation fails; in each case the current window
// is untouched.
int recreate_window(ZYN_VideoDevice *) {
  WindowState &w = g_state;
  if (!w.window || w.supplied) return -1;
  HWND old = w.window;
  RECT r;
  GetWindowRect(old, &r);
  LONG style = GetWindowLongA(old, GWL_STYLE);
  char title[512] = "";
  GetWindowTextA(old, title, sizeof title);
  HWND hwnd = CreateWindowExA(0, g_app_class, title, static_cast<DWORD>(style) & ~WS_VISIBLE,
                              r.left, r.top, r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                              g_app_instance, nullptr);
  if (!hwnd) return -1;
  // From here on the old window's messages take the default path.
  w.window = hwnd;
  stop_mouse_tracking(old);
  // As w.window already names the new window, the WM_DESTROY sent here misses the case in
  // window_proc that posts a quit message.
  DestroyWindow(old);
  if (w.icon) {
    SendMessageA(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(w.icon));
    SendMessageA(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(w.icon));
  }
  ShowWindow(hwnd, SW_SHOW);
  update_bounds();
  zyn::audio::set_app_window(hwnd);
  return 0;
}

// Messages for another window, or with no current device, take the default path. The rest go
// through the switch: a return ends the handling, while a break offers the message to the
// back-end's hook, then to the system-event queue, then to default_proc.
LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  WindowState &w = g_state;
  ZYN_VideoDevice *d = zyn::video::current_device();
  if (!d || hwnd != w.window) return default_proc(hwnd, msg, wparam, lparam);
  switch (msg) {
    case WM_ACTIVATE:
      on_activate(d, wparam);
      // The default handling gives the window the keyboard focus.
      return DefWindowProcA(hwnd, msg, wparam, lparam);
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_XBUTTONDOWN:
    case WM_XBUTTONUP:
    case WM_MOUSEWHEEL:
    case WM_MOUSELEAVE:
      // Another input path delivers the mouse in this state; handling the message here too would
      // report it twice.
      if (w.input_owns_mouse) break;
      // Windows expects TRUE for handled X-button messages and 0 for the other mouse messages.
      if (handle_mouse_message(d, hwnd, msg, wparam, lparam))
        return msg == WM_XBUTTONDOWN || msg == WM_XBUTTONUP ? TRUE : 0;
      break;
    case WM_WINDOWPOSCHANGED:
      on_position_changed(d, hwnd);
      break;
    case WM_GETMINMAXINFO:
      // A window of fixed size is exactly as large as the screen, even when
      // that is smaller than the system's smallest captioned window.
      if (d->screen && d->screen->w > 0 && d->screen->h > 0 &&
          !(d->screen->flags & (ZYN_MODE_RESIZABLE | ZYN_MODE_FULLSCREEN)) && !w.supplied) {
        // The limit applies to the outer window, so the frame is added to the screen's size before
        // it is stored.
        auto *info = reinterpret_cast<MINMAXINFO *>(lparam);
        RECT r = {0, 0, d->screen->w, d->screen->h};
        AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE)),
                           GetMenu(hwnd) != nullptr, 0);
        info->ptMinTrackSize.x = r.right - r.left;
        info->ptMinTrackSize.y = r.bottom - r.top;
        return 0;
      }
      break;
    case WM_ERASEBKGND:
      zyn::events::post_expose();
      // A nonzero answer tells Windows the background is erased, which avoids a flash before the
      // application redraws.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // BeginPaint and EndPaint run even when nothing is drawn, as they mark the area valid;
      // otherwise WM_PAINT would keep coming.
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc && d->screen && !(d->screen->flags & ZYN_MODE_OPENGL) && w.hooks && w.hooks->paint)
        w.hooks->paint(d, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_QUERYNEWPALETTE:
      if (w.hooks && w.hooks->realize_palette) w.hooks->realize_palette(d);
      return TRUE;
    case WM_PALETTECHANGED:
      // The window that caused the change gets this message too; answering its own change could
      // loop endlessly.
      if (reinterpret_cast<HWND>(wparam) != hwnd && w.hooks && w.hooks->palette_changed)
        w.hooks->palette_changed(d, reinterpret_cast<HWND>(wparam));
      return 0;
    case WM_SETCURSOR:
      // Only the client area shows the application's cursor, and a null one hides it there.
      // Borders and caption fall through to the system's cursors.
      if (LOWORD(lparam) == HTCLIENT) {
        SetCursor(w.cursor);
        return TRUE;
      }
      break;
    case WM_CLOSE:
      // The default handling would destroy the window.
      if (zyn::events::post_quit()) PostQuitMessage(0);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  if (w.hooks && w.hooks->handle_message) {
    bool handled = false;
    LRESULT r = w.hooks->handle_message(d, hwnd, msg, wparam, lparam, &handled);
    if (handled) return r;
  }
  if (zyn::events::type_enabled(ZYN_EV_SYSWM)) {
    ZYN_SysWMmsg m;
    std::memset(&m, 0, sizeof m);
    m.version.major = 1;
    m.version.minor = 2;
    m.version.patch = 13;
    m.window = hwnd;
    m.msg = msg;
    m.wparam = wparam;
    m.lparam = lparam;
    zyn::events::post_syswm(&m);
    return DefWindowProcA(hwnd, msg, wparam, lparam);
  }
  return default_proc(hwnd, msg, wparam, lparam);
}

// ---- cursor ---------------------------------------------------------------

ZYN_PlatformCursor *build_cursor(ZYN_VideoDevice *, uint8_t *data, uint8_t *mask, int w, int h,
                                 int hot_x, int hot_y) {
  int sw = GetSystemMetrics(SM_CXCURSOR), sh = GetSystemMetrics(SM_CYCURSOR);
  if (w > sw || h > sh || w < 0 || h < 0) {
    ZYN_SetError("Only cursors of dimension (%dx%d) are allowed", sw, sh);
    return nullptr;
  }
  auto *c = static_cast<ZYN_PlatformCursor *>(std::calloc(1, sizeof(ZYN_PlatformCursor)));
  if (!c) {
    ZYN_SetError("Out of memory");
    return nullptr;
  }
  // Windows wants planes of the full system cursor size. For 32x32, pad is 4 and each plane 128
  // bytes; a 16-pixel-wide image has a stride of 2 and fills the left half of each row.
  int pad = (sw + 7) / 8;
  size_t size = static_cast<size_t>(pad) * sh;
  c->and_plane = static_cast<uint8_t *>(std::malloc(size ? size : 1));
  c->xor_plane = static_cast<uint8_t *>(std::malloc(size ? size : 1));
  if (!c->and_plane || !c->xor_plane) {
    std::free(c->and_plane);
    std::free(c->xor_plane);
    std::free(c);
    ZYN_Error(ZYN_ERR_NOMEM);
    return nullptr;
  }
  // AND 1 with XOR 0 leaves the screen unchanged, so whatever the image does not cover is
  // transparent.
  std::memset(c->and_plane, 0xFF, size);
  std::memset(c->xor_plane, 0x00, size);
  int stride = (w + 7) / 8;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < stride; ++x) {
      uint8_t m = mask[y * stride + x], v = data[y * stride + x];
      // Per pixel, mask 1 with data 1 gives AND 0, XOR 0: black. Mask 1 with data 0 gives 0 and 1:
      // white. Mask 0 with data 0 gives 1 and 0: transparent. Mask 0 with data 1 gives 1 and 1:
      // inverted screen.
      c->and_plane[y * pad + x] = static_cast<uint8_t>(~m);
      c->xor_plane[y * pad + x] = static_cast<uint8_t>(v ^ m);
    }
  }
  c->cursor = CreateCursor(g_app_instance, hot_x, hot_y, sw, sh, c->and_plane, c->xor_plane);
  if (!c->cursor) {
    std::free(c->and_plane);
    std::free(c->xor_plane);
    std::free(c);
    ZYN_SetError("Windows couldn't create the requested cursor");
    return nullptr;
  }
  return c;
}

void drop_cursor(ZYN_VideoDevice *, ZYN_PlatformCursor *c) {
  if (!c) return;
  WindowState &w = g_state;
  // The cursor is taken off the screen and out of the shared state before it is destroyed;
  // otherwise the next WM_SETCURSOR would set a dead handle.
  if (GetCursor() == c->cursor) SetCursor(nullptr);
  if (w.cursor == c->cursor) w.cursor = nullptr;
  DestroyCursor(c->cursor);
  std::free(c->and_plane);
  std::free(c->xor_plane);
  std::free(c);
}

// Returns 1 when the cursor was taken over, 0 with no screen or in a DirectX full-screen mode
// without OpenGL. A null cursor hides the pointer.
int show_cursor(ZYN_VideoDevice *d, ZYN_PlatformCursor *c) {
  WindowState &w = g_state;
  if (!d->screen) return 0;
  if (is_directx(d) && fullscreen_screen(d) && !(d->screen->flags & ZYN_MODE_OPENGL)) return 0;
  w.cursor = c ? c->cursor : nullptr;
  POINT p;
  // Outside the client area the pointer belongs to something else; WM_SETCURSOR applies the new
  // cursor once it enters.
  if (GetCursorPos(&p) && PtInRect(&w.bounds, p)) SetCursor(w.cursor);
  return 1;
}

// In relative mode, or DirectX full screen without OpenGL, only a motion event is posted and the
// system pointer stays put.
void warp_cursor(ZYN_VideoDevice *d, uint16_t x, uint16_t y) {
  WindowState &w = g_state;
  if ((is_directx(d) && fullscreen_screen(d) && !(d->screen->flags & ZYN_MODE_OPENGL)) ||
      w.relative_mouse) {
    zyn::events::post_mouse_motion(0, 0, x, y);
    return;
  }
  POINT p = {x, y};
  ClientToScreen(w.window, &p);
  SetCursorPos(p.x, p.y);
}

// ---- window manager -------------------------------------------------------

void set_caption(ZYN_VideoDevice *, const char *title, const char *) {
  WindowState &w = g_state;
  if (!w.window) return;
  const char *text = title ? title : "";
  size_t n = std::strlen(text) + 1;
  // The length includes the terminating zero, so the wide text is terminated too, as the -1
  // lengths below require.
  wchar_t *wide = reinterpret_cast<wchar_t *>(ZYN_iconv_string("UCS-2", "UTF-8", text, n));
  if (!wide) return;
  // The first call only measures, terminator included; the second writes. If any step fails the
  // old caption stays.
  int len = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  char *ansi = len > 0 ? static_cast<char *>(std::malloc(static_cast<size_t>(len))) : nullptr;
  if (ansi && WideCharToMultiByte(CP_ACP, 0, wide, -1, ansi, len, nullptr, nullptr) > 0)
    SetWindowTextA(w.window, ansi);
  std::free(ansi);
  std::free(wide);
}

void set_icon(ZYN_VideoDevice *, ZYN_Surface *icon, uint8_t *mask) {
  WindowState &w = g_state;
  if (!w.window || !icon || icon->w <= 0 || icon->h <= 0 || icon->w > 256 || icon->h > 256) return;
  // The icon on an 8-bit surface with its own palette (the colour nearest to
  // black made entry 0) or the 3-3-2 cube.
  ZYN_Surface *flat = ZYN_CreateRGBSurface(ZYN_SURFACE_SOFTWARE, icon->w, icon->h, 8, 0, 0, 0, 0);
  if (!flat) return;
  ZYN_Palette *pal = flat->format->palette;
  ZYN_Palette *own = icon->format->bits_per_pixel == 8 ? icon->format->palette : nullptr;
  if (own) {
    // The smaller count limits the copy, so neither palette is overrun.
    int n = own->color_count < pal->color_count ? own->color_count : pal->color_count;
    std::memcpy(pal->entries, own->entries, static_cast<size_t>(n) * sizeof(ZYN_Color));
    uint8_t black = ZYN_FindColor(pal, 0, 0, 0);
    ZYN_Color t = pal->entries[0];
    pal->entries[0] = pal->entries[black];
    pal->entries[black] = t;
    pal->entries[0].red = pal->entries[0].green = pal->entries[0].blue = 0;
  } else {
    ZYN_DitherColors(pal->entries, 8);
  }
  ZYN_FormatChanged(flat);
  ZYN_Rect r = {0, 0, static_cast<uint16_t>(icon->w), static_cast<uint16_t>(icon->h)};
  uint32_t saved_flags = icon->flags & (ZYN_SURFACE_COLORKEY | ZYN_SURFACE_ALPHA);
  // Transparency is the mask's business; copy the colours only.
  uint32_t key = icon->format->color_key;
  uint8_t alpha = icon->format->surface_alpha;
  if (saved_flags & ZYN_SURFACE_COLORKEY) ZYN_SetColorKey(icon, 0, 0);
  if (saved_flags & ZYN_SURFACE_ALPHA) ZYN_SetAlpha(icon, 0, 0);
  ZYN_Rect dst = r;
  int blit = ZYN_UpperBlit(icon, &r, flat, &dst);
  // The icon's key and alpha are restored before the result is checked, so the caller's surface is
  // the same again even after a failed blit.
  if (saved_flags & ZYN_SURFACE_COLORKEY) ZYN_SetColorKey(icon, ZYN_SURFACE_COLORKEY, key);
  if (saved_flags & ZYN_SURFACE_ALPHA) ZYN_SetAlpha(icon, ZYN_SURFACE_ALPHA, alpha);
  if (blit < 0) {
    ZYN_FreeSurface(flat);
    return;
  }
  int iw = icon->w, ih = icon->h;
  // Colour and mask rows are padded to 4 bytes, as a DIB requires. An icon 33 pixels wide has
  // 36-byte colour rows and 8-byte mask rows, while the caller's mask has 5 bytes per row.
  int color_pitch = (iw + 3) & ~3;
  int mask_pitch = ((iw + 31) / 32) * 4;
  size_t header = sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD);
  size_t size = header + static_cast<size_t>(color_pitch) * ih + static_cast<size_t>(mask_pitch) * ih;
  uint8_t *image = static_cast<uint8_t *>(std::calloc(1, size));
  if (!image) {
    ZYN_FreeSurface(flat);
    ZYN_Error(ZYN_ERR_NOMEM);
    return;
  }
  auto *bih = reinterpret_cast<BITMAPINFOHEADER *>(image);
  bih->biSize = sizeof(BITMAPINFOHEADER);
  bih->biWidth = iw;
  bih->biHeight = ih * 2;  // colour plane and mask plane
  bih->biPlanes = 1;
  bih->biBitCount = 8;
  bih->biSizeImage = static_cast<DWORD>(size - header);
  auto *colors = reinterpret_cast<RGBQUAD *>(image + sizeof(BITMAPINFOHEADER));
  for (int i = 0; i < 256 && i < pal->color_count; ++i) {
    colors[i].rgbRed = pal->entries[i].red;
    colors[i].rgbGreen = pal->entries[i].green;
    colors[i].rgbBlue = pal->entries[i].blue;
  }
  uint8_t *color_plane = image + header;
  uint8_t *mask_plane = color_plane + static_cast<size_t>(color_pitch) * ih;
  int mask_stride = (iw + 7) / 8;
  const uint8_t *src = static_cast<const uint8_t *>(flat->pixels);
  for (int y = 0; y < ih; ++y) {
    // The first source row goes last: with 32 rows, y = 0 lands in row 31.
    int row = ih - 1 - y;  // bottom-up
    std::memcpy(color_plane + static_cast<size_t>(row) * color_pitch,
                src + static_cast<size_t>(y) * flat->pitch, static_cast<size_t>(iw));
    // The AND mask: 1 where the icon is transparent.
    for (int x = 0; x < mask_stride; ++x)
      mask_plane[static_cast<size_t>(row) * mask_pitch + x] =
          static_cast<uint8_t>(~mask[y * mask_stride + x]);
  }
  ZYN_FreeSurface(flat);
  HICON hicon = CreateIconFromResource(image, static_cast<DWORD>(size), TRUE, 0x00030000);
  std::free(image);
  if (!hicon) return;
  SendMessageA(w.window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(hicon));
  SendMessageA(w.window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(hicon));
  // The old icon is destroyed only after the window has the new one. The handle is kept because
  // recreate_window sends it to the replacement window.
  if (w.icon) DestroyIcon(w.icon);
  w.icon = hicon;
}

int iconify_window(ZYN_VideoDevice *) {
  ShowWindow(g_state.window, SW_MINIMIZE);
  return 1;
}

// Bit 0 of mode confines the pointer to the client area; without it the pointer is released. The
// mode comes back unchanged.
int grab_input(ZYN_VideoDevice *, int mode) {
  WindowState &w = g_state;
  bool hidden = !(zyn::video::cursor_state() & zyn::video::kCursorVisible);
  if (mode & 1) {
    update_bounds();
    ClipCursor(&w.bounds);
    if (hidden) {
      // A hidden pointer starts in the middle: client bounds from 100 to 740 give 420.
      SetCursorPos((w.bounds.left + w.bounds.right) / 2, (w.bounds.top + w.bounds.bottom) / 2);
    }
  } else {
    ClipCursor(nullptr);
    if (hidden) {
      int x, y;
      // On release a hidden system pointer is moved to the position the library reports, so the
      // two agree when it is shown again.
      ZYN_GetMouseState(&x, &y);
      POINT p = {x, y};
      ClientToScreen(w.window, &p);
      SetCursorPos(p.x, p.y);
    }
  }
  return mode;
}

// The caller fills in the version before the call. Returns 1 on success, 0 for a null record and
// -1 for a major version above 1.
int get_wm_info(ZYN_VideoDevice *, void *info) {
  auto *record = static_cast<WMInfo *>(info);
  if (!record) return 0;
  if (record->version.major > 1) {
    ZYN_SetError("Application not compiled with ZYN %d.%d\n", 1, 2);
    return -1;
  }
  record->window = g_state.window;
  // Version 1.2.4 gives 1204 and leaves gl_context untouched; 1.2.13 gives 1213 and receives it.
  int v = record->version.major * 1000 + record->version.minor * 100 + record->version.patch;
  if (v > 1204) record->gl_context = gl_context();
  return 1;
}

}  // namespace zyn::win32
