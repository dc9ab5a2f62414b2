// The state of the "x11" video back-end, shared by its display, event and
// OpenGL code.
#pragma once

#ifndef _WIN32

#include <cstdint>

#include "zyn/backends/x11/xlib.h"
#include "zyn/video/device/device_internal.h"

namespace zyn::x11 {

struct X11Video {
  Xlib *x;
  Display *display;
  int screen;
  Window root;
  Visual *visual;         // the default visual: what 2D screens are drawn with
  int depth;              // its depth
  int bpp;                // bits per pixel of its images
  int visual_class;
  int display_w, display_h;

  Window window;          // the window drawn into
  Visual *window_visual;  // the visual it was made with
  bool supplied;          // given by the application (ZYN_WINDOWID)
  Colormap colormap;      // the window's colormap, or 0 for the default one
  bool palette_colormap;  // colormap is a private, writable palette
  bool ramp_colormap;     // colormap holds the gamma ramps of a direct-colour visual
  uint16_t ramp[768];     // those ramps: red, green, blue
  int window_w, window_h;
  int pos_x, pos_y;       // remembered window position
  bool placed;            // a position was chosen once
  bool fullscreen;
  bool resizable;
  GC gc;

  // The screen image (shared memory when the server takes it).
  XImage *image;
  XShmSegmentInfo shm;
  bool shm_available;
  bool shm_attached;
  void *plain_pixels;  // the image's memory when it is not shared

  ZYN_Rect mode;        // the one full-screen mode: the display's size
  ZYN_Rect *modes[2];

  Atom wm_protocols, wm_delete_window, net_wm_state, net_wm_state_fullscreen, net_wm_name,
      net_wm_icon_name, net_wm_icon, utf8_string, motif_wm_hints;

  // Input.
  XIM im;
  XIC ic;
  Cursor blank_cursor;
  Cursor shown_cursor;  // the cursor the window shows now (0: the parent's)
  bool cursor_hidden;   // the application hid the cursor
  bool relative_mouse;  // motion measured from the window centre
  bool grabbed;
  bool detectable_repeat;

  // OpenGL.
  Glx glx;
  XVisualInfo *gl_visual;
  GLXContext gl_context;
  int (*swap_interval_ext)(Display *, GLXDrawable, int);
  int (*swap_interval_mesa)(unsigned);
  int (*get_swap_interval_mesa)(void);
  int (*swap_interval_sgi)(int);
  void (*query_drawable)(Display *, GLXDrawable, int, unsigned *);
};

inline X11Video *state(ZYN_VideoDevice *d) { return static_cast<X11Video *>(d->driver_data); }

// Whether screens made from now on may use shared memory (the default);
// tests and benchmarks switch it off to take the other path.
void allow_shared_memory(bool allowed);
// Whether the current screen image is in shared memory.
bool using_shared_memory(ZYN_VideoDevice *d);

// Events (events_x11.cpp).
void build_key_table(ZYN_VideoDevice *d);
void pump_events(ZYN_VideoDevice *d);
// The stack's key symbol for an X keysym (0 for none).
int translate_keysym(KeySym sym);
void refresh_mouse(ZYN_VideoDevice *d);
void recheck_mouse_mode(ZYN_VideoDevice *d);
// Copies the screen image to the window (expose, palette changes).
void redraw(ZYN_VideoDevice *d);

// OpenGL (video_glx.cpp).
int gl_load_library(ZYN_VideoDevice *d, const char *path);
void *gl_get_proc_address(ZYN_VideoDevice *d, const char *name);
int gl_get_attribute(ZYN_VideoDevice *d, int attribute, int *value);
int gl_activate_context(ZYN_VideoDevice *d);
void gl_swap_buffers(ZYN_VideoDevice *d);
// Chooses the visual for an OpenGL mode from the attributes; 0 or -1.
int gl_choose_visual(ZYN_VideoDevice *d);
// Creates the context on the window and applies the swap interval; 0 or -1.
int gl_create_context(ZYN_VideoDevice *d);
void gl_destroy_context(ZYN_VideoDevice *d);
void gl_unload(ZYN_VideoDevice *d);

}  // namespace zyn::x11

#endif
