// The window layer shared by the Windows video back-ends: the application's
// window class, the window itself (created or supplied through ZYN_WINDOWID),
// the window procedure that turns window messages into events, and the hooks
// through which a back-end takes part in it.
#pragma once

#include <windows.h>

#include <cstdint>

#include "zyn/video/device/device_internal.h"

// The application's window class (registered once, counted).
extern "C" {
ZYN_EXPORT int ZYN_RegisterApp(char *name, uint32_t style, void *instance);
ZYN_EXPORT void ZYN_UnregisterApp(void);
ZYN_EXPORT void ZYN_SetModuleHandle(void *instance);
}

namespace zyn::win32 {

// Calls the window procedure makes into the running back-end. Any may be null.
struct WindowHooks {
  // Input focus gained or lost; minimised tells whether the window is iconic.
  void (*activate)(ZYN_VideoDevice *d, bool gained, bool minimized);
  // WM_QUERYNEWPALETTE.
  void (*realize_palette)(ZYN_VideoDevice *d);
  // WM_PALETTECHANGED naming another window.
  void (*palette_changed)(ZYN_VideoDevice *d, HWND other);
  // WM_PAINT for screens that are not OpenGL screens.
  void (*paint)(ZYN_VideoDevice *d, HDC dc);
  // The back-end's own messages (keyboard, system commands). Sets *handled
  // when it took the message, and then its result is the procedure's.
  LRESULT (*handle_message)(ZYN_VideoDevice *d, HWND hwnd, UINT msg, WPARAM wparam,
                            LPARAM lparam, bool *handled);
};

// Process-wide window state, shared by the back-end and the window procedure.
struct WindowState {
  HWND window = nullptr;
  bool supplied = false;               // given by the application (ZYN_WINDOWID)
  WNDPROC previous_proc = nullptr;     // its procedure before ours
  int pos_x = 0, pos_y = 0;            // remembered window position
  bool setting_mode = false;           // inside SetVideoMode: moves are not recorded
  RECT bounds = {};                    // client rectangle in screen coordinates
  DEVMODEA fullscreen_mode = {};       // settings of the last full-screen change
  uint16_t *saved_gamma = nullptr;     // the system ramp (768 values) or null
  HICON icon = nullptr;                // the window icon
  HCURSOR cursor = nullptr;            // the cursor shown over the client area
  bool mouse_outside = false;          // the pointer left the window
  bool relative_mouse = false;         // motion measured from the window centre
  bool screensaver_allowed = false;
  bool input_owns_mouse = false;       // the mouse is read elsewhere (DirectInput in full screen)
  const WindowHooks *hooks = nullptr;
};

WindowState &window_state();

// Creates (or takes over) the application window, hidden; 0 or -1 with the
// error stored.
int create_window(ZYN_VideoDevice *d);
// Gives a supplied window its procedure back or destroys our own window,
// unregisters the class and drains the queue.
void destroy_window(ZYN_VideoDevice *d);
// Replaces our own window by a new one of the same style, place and title
// (a window keeps its first pixel format); 0 or -1.
int recreate_window(ZYN_VideoDevice *d);
// Takes every pending message off the thread's queue and dispatches it,
// stopping at WM_QUIT.
void drain_messages();
// The message pump of the GDI back-end.
void pump_messages();
// Recomputes the client rectangle in screen coordinates.
void update_bounds();
// The instance the class was registered for.
HINSTANCE app_instance();

// How a back-end places its window (place_window).
struct Placement {
  bool centre;    // centred whatever the variables say (a full-screen request)
  UINT flags;     // SetWindowPos flags besides SWP_NOMOVE
  HWND order;     // HWND_TOPMOST or HWND_NOTOPMOST
  bool remember;  // the client rectangle's corner becomes the remembered position
  bool to_front;  // brought to the front afterwards
};
// Sizes the window for a client area of width x height and places it, from
// ZYN_VIDEO_WINDOW_POS and ZYN_VIDEO_CENTERED when the size changed, at the
// remembered position otherwise; a supplied or maximised window is only shown.
void place_window(int width, int height, bool size_changed, const Placement &how);

// The display's gamma ramp (768 values) through the window's device context.
// Setting it first saves the system ramp for restoring later, and applies the
// ramp only while the application has the input focus; 0 or -1.
int set_display_gamma(uint16_t *ramp);
int get_display_gamma(uint16_t *ramp);

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

// Input handling shared by the window procedure (events_win32.cpp).
// The key translation for key messages; its handler is the GDI back-end's
// handle_message hook.
void build_key_table(ZYN_VideoDevice *d);
LRESULT handle_key_message(ZYN_VideoDevice *d, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam,
                           bool *handled);
// Mouse messages (motion, buttons, wheel, leave); true when handled.
bool handle_mouse_message(ZYN_VideoDevice *d, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// Reads the modifier keys back from the platform (after activation).
void resync_modifiers();
// The mouse-leave notice: TrackMouseEvent or a timer standing in for it.
void track_mouse_leave(HWND hwnd);
void stop_mouse_tracking(HWND hwnd);
// Cursor and mouse-mode slots shared by the Windows back-ends.
void refresh_mouse(ZYN_VideoDevice *d);
void recheck_mouse_mode(ZYN_VideoDevice *d);
ZYN_PlatformCursor *build_cursor(ZYN_VideoDevice *d, uint8_t *data, uint8_t *mask, int w, int h,
                                 int hot_x, int hot_y);
void drop_cursor(ZYN_VideoDevice *d, ZYN_PlatformCursor *cursor);
int show_cursor(ZYN_VideoDevice *d, ZYN_PlatformCursor *cursor);
void warp_cursor(ZYN_VideoDevice *d, uint16_t x, uint16_t y);
// Window-manager slots shared by the Windows back-ends.
void set_caption(ZYN_VideoDevice *d, const char *title, const char *icon);
void set_icon(ZYN_VideoDevice *d, ZYN_Surface *icon, uint8_t *mask);
int iconify_window(ZYN_VideoDevice *d);
int grab_input(ZYN_VideoDevice *d, int mode);
int get_wm_info(ZYN_VideoDevice *d, void *info);

// The record ZYN_GetWMInfo fills on Windows.
using WMInfo = ::ZYN_WMInfo;

}  // namespace zyn::win32
