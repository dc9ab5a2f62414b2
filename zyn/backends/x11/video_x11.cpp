// The "x11" video back-end: a window on an X display, the screen surface an
// image in the display's own visual, copied to the window through shared
// memory when the server offers it (by the wire otherwise). Palette visuals
// get a private colormap, direct-colour ones one that holds the gamma
// ramps; full screen is the window manager's standard
// full-screen state over a window the size of the display. The client
// library is loaded by name at run time.
#ifndef _WIN32

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "zyn/backends/x11/x11_video.h"
#include "zyn/core/platform.h"
#include "zyn/events/events_internal.h"

namespace zyn::x11 {

namespace {

// The flag is read once, when x11_video_init decides shm_available. Changing it through
// allow_shared_memory later does not affect a device that is already initialised; it counts from
// the next initialisation.
bool g_shm_allowed = true;

// These are the events asked for on our own window and on one supplied from outside. make_window
// uses the same mask in both branches, so the event pump sees the same kinds of event either way.
constexpr long kEventMask = kKeyPressMask | kKeyReleaseMask | kButtonPressMask |
                            kButtonReleaseMask | kEnterWindowMask | kLeaveWindowMask |
                            kPointerMotionMask | kExposureMask | kStructureNotifyMask |
                            kFocusChangeMask | kKeymapStateMask;

// ---- availability -------------------------------------------------------

bool driver_named_other() {
  // An unset or empty variable names nobody, so this back-end stays eligible. Otherwise the whole
  // name must match, ignoring ASCII case: "X11" matches, while "x110" differs at index 3, where
  // the digit meets the terminator.
  const char *env = ZYN_getenv("ZYN_VIDEODRIVER");
  if (!env || !*env) return false;
  const char *name = "x11";
  for (int i = 0;; ++i) {
    char a = env[i], b = name[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != b) return true;
    // Reached only when both characters are equal, so a zero here means both strings ended
    // together. This is also what stops the loop from reading past either one.
    if (!a) return false;
  }
}

// Copies DISPLAY: null when it is unset or empty.
bool display_name(char *buf, size_t cap) {
  const char *env = ZYN_getenv("DISPLAY");
  if (!env || !*env) return false;
  ZYN_strlcpy(buf, env, cap);
  return true;
}

int x11_available() {
  // Another back-end named through the environment wins, so that "dummy"
  // keeps working on a desktop.
  if (driver_named_other()) return 0;
  // The probe opens a real connection and closes it again at once. Nothing of it is kept, so
  // x11_video_init has to open its own.
  char name[256];
  if (!display_name(name, sizeof name)) return 0;
  Xlib *x = load();
  if (!x) return 0;
  Display *display = x->XOpenDisplay(name);
  if (!display) return 0;
  x->XCloseDisplay(display);
  return 1;
}

// ---- the screen image ---------------------------------------------------

void free_image(X11Video *h) {
  // Safe to call with no image, or twice in a row, since each pointer is cleared once its resource
  // is gone. The order matters: the server detaches first, the XImage header goes next, and our
  // mapping of the segment or the plain buffer goes last.
  Xlib *x = h->x;
  if (h->image) {
    if (h->shm_attached) {
      x->XShmDetach(h->display, &h->shm);
      // The detach is only a queued request until the sync. Waiting here means the server has let
      // go of the segment before our own mapping is removed below.
      x->XSync(h->display, 0);
      h->shm_attached = false;
    }
    h->image->data = nullptr;  // the memory is ours, not the library's
    h->image->f.destroy_image(h->image);
    h->image = nullptr;
  }
  if (h->shm.shmaddr) {
    zyn::platform::shm_detach(h->shm.shmaddr);
    h->shm.shmaddr = nullptr;
  }
  std::free(h->plain_pixels);
  h->plain_pixels = nullptr;
}

// Makes the screen image of w x h pixels; false with the error stored.
bool make_image(X11Video *h, int w, int hgt) {
  // Expects that no image is held, because the pointers in h are overwritten without being freed;
  // x11_set_video_mode runs free_image first. On success exactly one kind of storage is in use: an
  // attached shared segment, or plain_pixels.
  Xlib *x = h->x;
  if (h->shm_available) {
    std::memset(&h->shm, 0, sizeof h->shm);
    XImage *img = x->XShmCreateImage(h->display, h->visual, static_cast<unsigned>(h->depth),
                                     kZPixmap, nullptr, &h->shm, static_cast<unsigned>(w),
                                     static_cast<unsigned>(hgt));
    if (img) {
      // The size comes from the line length chosen by the library, not from the width, because
      // lines may be padded.
      size_t size = static_cast<size_t>(img->bytes_per_line) * static_cast<size_t>(hgt);
      int id = -1;
      void *mem = zyn::platform::shm_create(size, &id);
      if (mem) {
        h->shm.shmid = id;
        h->shm.shmaddr = static_cast<char *>(mem);
        h->shm.readOnly = 0;
        img->data = h->shm.shmaddr;
        // A refused attach arrives as an X error rather than as a return value, and without the
        // trap it would go to the normal error handler. Both the return value and the trapped
        // error are checked below.
        trap_begin(h->display);
        Bool attached = x->XShmAttach(h->display, &h->shm);
        int error = trap_end(h->display);
        // Once the server holds it the segment goes with the last detach.
        zyn::platform::shm_release(id);
        if (attached && !error) {
          h->shm_attached = true;
          h->image = img;
          return true;
        }
        // The attach failed, so the server has nothing to detach and only our mapping is undone.
        // shmaddr is cleared too, or free_image would detach the same address a second time.
        zyn::platform::shm_detach(mem);
        h->shm.shmaddr = nullptr;
      }
      // Reached when the segment could not be created or could not be attached. The data pointer
      // is cleared because destroying an XImage also frees its data, and this memory did not come
      // from malloc.
      img->data = nullptr;
      img->f.destroy_image(img);
    }
    // A server that cannot share this memory (a remote one, say) gets the
    // image by the wire from now on.
    h->shm_available = false;
  }
  // Lines are rounded up to four bytes to agree with the 32-bit padding passed to XCreateImage.
  // Five pixels of 3 bytes take 15 bytes, and (15 + 3) & ~3 gives a pitch of 16.
  int bytes = (h->bpp + 7) / 8;
  size_t pitch = (static_cast<size_t>(w) * static_cast<size_t>(bytes) + 3) & ~static_cast<size_t>(3);
  // calloc makes a new screen start out as zero pixels. The buffer stays owned by h->plain_pixels,
  // and free_image releases it separately from the XImage that points at it.
  h->plain_pixels = std::calloc(static_cast<size_t>(hgt), pitch);
  if (!h->plain_pixels) {
    ZYN_Error(ZYN_ERR_NOMEM);
    return false;
  }
  h->image = x->XCreateImage(h->display, h->visual, static_cast<unsigned>(h->depth), kZPixmap, 0,
                             static_cast<char *>(h->plain_pixels), static_cast<unsigned>(w),
                             static_cast<unsigned>(hgt), 32, static_cast<int>(pitch));
  if (!h->image) {
    std::free(h->plain_pixels);
    h->plain_pixels = nullptr;
    ZYN_SetError("Couldn't create XImage");
    return false;
  }
  return true;
}

// Source and destination offsets are the same, as the image and the window share one coordinate
// system. Empty or negative sizes, which clipping can produce, are dropped here because the casts
// to unsigned would turn them into huge ones.
void put_rect(X11Video *h, int rx, int ry, int rw, int rh) {
  if (rw <= 0 || rh <= 0) return;
  if (h->shm_attached)
    h->x->XShmPutImage(h->display, h->window, h->gc, h->image, rx, ry, rx, ry,
                       static_cast<unsigned>(rw), static_cast<unsigned>(rh), 0);
  else
    h->x->XPutImage(h->display, h->window, h->gc, h->image, rx, ry, rx, ry,
                    static_cast<unsigned>(rw), static_cast<unsigned>(rh));
}

void x11_update_rects(ZYN_VideoDevice *d, int count, ZYN_Rect *rects) {
  X11Video *h = state(d);
  // There may be no image between a failed mode change and the next good one, in which case there
  // is nothing to copy.
  if (!h->image || !h->window) return;
  for (int i = 0; i < count; ++i) {
    // Rectangles reaching past the image are cut to it.
    int rx = rects[i].x, ry = rects[i].y;
    int rw = rects[i].w, rh = rects[i].h;
    // The part left of the image is taken off the width before x is moved to 0: x = -10 with w =
    // 50 becomes x = 0 with w = 40. The width has to be adjusted first, while rx is still
    // negative.
    if (rx < 0) rw += rx, rx = 0;
    if (ry < 0) rh += ry, ry = 0;
    // The right edge is cut the same way: in a 640 pixel wide image, x = 600 with w = 100 leaves w
    // = 40. A rectangle wholly outside ends with a size of zero or less, and put_rect skips it.
    if (rx + rw > h->image->width) rw = h->image->width - rx;
    if (ry + rh > h->image->height) rh = h->image->height - ry;
    put_rect(h, rx, ry, rw, rh);
  }
  // The server has read the shared image once this returns, so the
  // application may draw into it again.
  h->x->XSync(h->display, 0);
}

// ---- the window ---------------------------------------------------------

struct MotifHints {
  // The members are longs because Xlib takes format-32 property data as an array of long, even
  // where a long has 64 bits. The five members match the element count passed in set_decorations,
  // so neither may change alone.
  unsigned long flags, functions, decorations;
  long input_mode;
  unsigned long status;
};

void set_decorations(X11Video *h, bool frame) {
  MotifHints hints = {2, 0, frame ? 1ul : 0ul, 0, 0};  // decorations only
  h->x->XChangeProperty(h->display, h->window, h->motif_wm_hints, h->motif_wm_hints, 32,
                        kPropModeReplace, reinterpret_cast<unsigned char *>(&hints), 5);
}

// Asks the window manager to add or remove the full-screen state; before
// the window is mapped the property itself says it.
void set_fullscreen_state(X11Video *h, bool on, bool mapped) {
  // The two cases follow the window manager convention: an unmapped window carries its wanted
  // state in the property, while for a mapped one the manager owns the property and has to be
  // asked by a message to the root window.
  Xlib *x = h->x;
  if (!mapped) {
    if (on)
      x->XChangeProperty(h->display, h->window, h->net_wm_state, kXA_ATOM, 32, kPropModeReplace,
                         reinterpret_cast<unsigned char *>(&h->net_wm_state_fullscreen), 1);
    else
      x->XDeleteProperty(h->display, h->window, h->net_wm_state);
    return;
  }
  XEvent e;
  std::memset(&e, 0, sizeof e);
  e.xclient.type = kClientMessage;
  e.xclient.window = h->window;
  e.xclient.message_type = h->net_wm_state;
  e.xclient.format = 32;
  e.xclient.data.l[0] = on ? 1 : 0;  // add or remove
  e.xclient.data.l[1] = static_cast<long>(h->net_wm_state_fullscreen);
  e.xclient.data.l[3] = 1;  // from a normal application
  x->XSendEvent(h->display, h->root, 0, (1L << 20) | (1L << 19), &e);  // substructure masks
}

// Leaves h ready for make_window to start afresh; the connection, input method and blank cursor
// survive. The graphics context and input context go before the window they were made for, and the
// colormap goes after it.
void destroy_window(X11Video *h) {
  Xlib *x = h->x;
  if (h->gc) {
    x->XFreeGC(h->display, h->gc);
    h->gc = nullptr;
  }
  if (h->ic) {
    x->XDestroyIC(h->ic);
    h->ic = nullptr;
  }
  if (h->window) {
    // A supplied window belongs to somebody else, so it is not destroyed. Only our event selection
    // and cursor are taken off it.
    if (h->supplied) {
      x->XSelectInput(h->display, h->window, 0);
      x->XUndefineCursor(h->display, h->window);
    } else {
      x->XDestroyWindow(h->display, h->window);
    }
    h->window = 0;
  }
  if (h->colormap) {
    x->XFreeColormap(h->display, h->colormap);
    h->colormap = 0;
  }
  // These flags describe the colormap just freed. If they stayed set, x11_set_colors or store_ramp
  // would write to a colormap that no longer exists.
  h->palette_colormap = false;
  h->ramp_colormap = false;
  h->window_visual = nullptr;
  h->shown_cursor = 0;
}

// An input context for Unicode text, when the input method gives one.
void make_input_context(X11Video *h) {
  // No input method is a normal case, as XOpenIM may fail in x11_video_init. The context is bound
  // to the current window, so destroy_window drops it and make_window asks for a new one.
  if (!h->im || h->ic) return;
  h->ic = h->x->XCreateIC(h->im, "inputStyle", 0x0008L | 0x0400L,  // preedit, status: nothing
                          "clientWindow", h->window, "focusWindow", h->window,
                          static_cast<void *>(nullptr));
}

void x11_set_caption(ZYN_VideoDevice *d, const char *title, const char *icon);

// Position and width of a channel mask.
void mask_shift(unsigned long mask, int *shift, int *bits) {
  *shift = *bits = 0;
  // A zero mask has to leave early, since the first loop below would never find a set bit. For
  // 0xF800 the loops give shift 11 and 5 bits; for 0x07E0, shift 5 and 6 bits.
  if (!mask) return;
  while (!(mask & 1)) mask >>= 1, ++*shift;
  while (mask & 1) mask >>= 1, ++*bits;
}

// Writes the gamma ramps into the colormap of a direct-colour window: entry
// i of each channel maps through that channel's ramp.
void store_ramp(X11Video *h) {
  // Does nothing until make_window has created the direct-colour colormap. A ramp set earlier just
  // waits in h->ramp, and make_window calls this again once the colormap exists.
  if (!h->ramp_colormap) return;
  int rs, rb, gs, gb, bs, bb;
  mask_shift(h->visual->red_mask, &rs, &rb);
  mask_shift(h->visual->green_mask, &gs, &gb);
  mask_shift(h->visual->blue_mask, &bs, &bb);
  int entries = h->visual->map_entries;
  // The bound protects the fixed array below. With a larger or empty map nothing is written.
  if (entries <= 0 || entries > 256) return;
  XColor xc[256];
  for (int i = 0; i < entries; ++i) {
    // Scales entry i over the channel's own range, since channels may have fewer levels than the
    // map has entries. With 64 entries and a 5-bit red, i = 32 gives 32 * 31 / 63 = 15 and i = 63
    // gives 31, while a 6-bit green gets i itself.
    auto index = [&](int bits) { return bits ? (i * ((1 << bits) - 1) / (entries > 1 ? entries - 1 : 1)) : 0; };
    // Turns the channel value into a position in its 256-entry ramp. For 5 bits, 15 becomes 15 *
    // 255 / 31 = 123 and 31 becomes 255, so the top level reaches the last ramp entry. Channels of
    // more than 8 bits drop their low bits instead.
    auto level = [&](int bits) { return bits >= 8 ? index(bits) >> (bits - 8) : index(bits) * 255 / ((1 << bits) - 1); };
    xc[i].pixel = static_cast<unsigned long>(index(rb)) << rs |
                  static_cast<unsigned long>(index(gb)) << gs |
                  static_cast<unsigned long>(index(bb)) << bs;
    // The ramp array holds red in entries 0 to 255, green from 256 and blue from 512.
    xc[i].red = h->ramp[level(rb)];
    xc[i].green = h->ramp[256 + level(gb)];
    xc[i].blue = h->ramp[512 + level(bb)];
    xc[i].flags = kDoRGB;
    xc[i].pad = 0;
  }
  h->x->XStoreColors(h->display, h->colormap, xc, entries);
  h->x->XSync(h->display, 0);  // in the colormap when the call returns, for every client
}

// Makes (or takes) the window with the given visual; false with the error
// stored.
bool make_window(ZYN_VideoDevice *d, Visual *visual, int depth, bool palette) {
  X11Video *h = state(d);
  Xlib *x = h->x;
  // Keeps the window across mode changes that need the same visual and the same kind of colormap,
  // so a mere change of size does not make it vanish and reappear. A visual cannot be changed on
  // an existing window, so any other case starts over.
  if (h->window && h->window_visual == visual &&
      h->palette_colormap == palette)
    return true;
  destroy_window(h);

  const char *embed = ZYN_getenv("ZYN_WINDOWID");
  if (embed && *embed) {
    // Base 0 lets the number be decimal or, with a 0x prefix, hexadecimal. Text that gives 0 is
    // treated as a failed lookup below.
    Window w = static_cast<Window>(ZYN_strtoull(embed, nullptr, 0));
    XWindowAttributes attrs;
    // The id comes from the environment and may name no window at all. The trap turns the
    // resulting X error into a normal failure of this call.
    trap_begin(h->display);
    Status ok = w ? x->XGetWindowAttributes(h->display, w, &attrs) : 0;
    // trap_end stands first in the condition so that it runs whatever the status was. With the
    // operands swapped, a failed lookup would leave the trap open.
    if (trap_end(h->display) || !ok) {
      ZYN_SetError("Couldn't get user specified window");
      return false;
    }
    h->window = w;
    h->supplied = true;
    h->window_visual = attrs.visual;
    h->window_w = attrs.width;
    h->window_h = attrs.height;
    x->XSelectInput(h->display, w, kEventMask);
  } else {
    XSetWindowAttributes a;
    std::memset(&a, 0, sizeof a);
    // Colormap and border pixel are given explicitly because the visual may differ from the
    // root's. X refuses such a window if it would inherit either from a parent of another depth or
    // visual.
    unsigned long mask = kCWBackPixel | kCWBorderPixel | kCWEventMask | kCWColormap;
    if (palette) {
      // All cells are allocated writable, which XStoreColors needs. This is what lets
      // x11_set_colors use palette indices directly as pixel values.
      h->colormap = x->XCreateColormap(h->display, h->root, visual, kAllocAll);
      h->palette_colormap = true;
    } else if (visual == h->visual && h->visual_class == kDirectColor) {
      h->colormap = x->XCreateColormap(h->display, h->root, visual, kAllocAll);
      h->ramp_colormap = true;
      // Has to follow the two assignments above, as store_ramp checks ramp_colormap and writes to
      // h->colormap.
      store_ramp(h);
    } else if (visual != h->visual) {
      h->colormap = x->XCreateColormap(h->display, h->root, visual, kAllocNone);
    }
    a.colormap = h->colormap ? h->colormap : x->XDefaultColormap(h->display, h->screen);
    a.background_pixel = 0;
    a.border_pixel = 0;
    a.event_mask = kEventMask;
    int px = h->placed ? h->pos_x : 0, py = h->placed ? h->pos_y : 0;
    // Created at 1 x 1 and left unmapped. x11_set_video_mode sets the hints, state and real size
    // before mapping it, so the window manager first sees it complete.
    h->window = x->XCreateWindow(h->display, h->root, px, py, 1, 1, 0, depth, kInputOutput,
                                 visual, mask, &a);
    if (!h->window) {
      ZYN_SetError("Couldn't create window");
      return false;
    }
    h->supplied = false;
    h->window_visual = visual;
    h->window_w = h->window_h = 1;
    // Asks the window manager to send a message when the user closes the window, instead of
    // cutting off the client's connection.
    x->XSetWMProtocols(h->display, h->window, &h->wm_delete_window, 1);
  }
  h->gc = x->XCreateGC(h->display, h->window, 0, nullptr);
  make_input_context(h);
  // A new window starts without a cursor of its own, so a pointer hidden earlier has to be hidden
  // again here.
  if (h->shown_cursor == 0 && h->cursor_hidden)
    x->XDefineCursor(h->display, h->window, h->blank_cursor);
  // Captions set before the window existed (or on the one it replaces).
  if (d->title || d->icon_title) x11_set_caption(d, d->title, d->icon_title);
  return true;
}

bool window_mapped(X11Video *h) {
  // Asks the server rather than keeping a flag, because the window manager may unmap the window
  // too, for instance when it is iconified. A map_state of 0 means unmapped.
  XWindowAttributes a;
  return h->x->XGetWindowAttributes(h->display, h->window, &a) && a.map_state != 0;
}

// Position from ZYN_VIDEO_WINDOW_POS / ZYN_VIDEO_CENTERED when the size changed.
void choose_position(X11Video *h, int w, int hgt) {
  // If neither variable gives a usable position, pos_x, pos_y and placed keep their earlier
  // values, so a window once placed stays placed.
  char pos[64] = "";
  const char *env = ZYN_getenv("ZYN_VIDEO_WINDOW_POS");
  if (env) ZYN_strlcpy(pos, env, sizeof pos);
  bool centre = ZYN_getenv("ZYN_VIDEO_CENTERED") != nullptr || std::strcmp(pos, "center") == 0;
  int px, py;
  if (centre) {
    // On a 1920 x 1080 display, a 640 x 480 window goes to (640, 300). A window larger than the
    // display gets negative coordinates.
    h->pos_x = (h->display_w - w) / 2;
    h->pos_y = (h->display_h - hgt) / 2;
    h->placed = true;
  } else if (pos[0] && std::sscanf(pos, "%d,%d", &px, &py) == 2) {
    h->pos_x = px;
    h->pos_y = py;
    h->placed = true;
  }
}

void set_size_hints(X11Video *h, int w, int hgt, bool resizable, bool positioned) {
  XSizeHints hints;
  std::memset(&hints, 0, sizeof hints);
  hints.flags = kPSize;
  hints.width = w;
  hints.height = hgt;
  // X has no flag for a fixed size. Equal minimum and maximum sizes are how the window manager is
  // told not to offer resizing.
  if (!resizable) {
    hints.flags |= kPMinSize | kPMaxSize;
    hints.min_width = hints.max_width = w;
    hints.min_height = hints.max_height = hgt;
  }
  if (positioned) {
    hints.flags |= kPPosition;
    hints.x = h->pos_x;
    hints.y = h->pos_y;
  }
  h->x->XSetWMNormalHints(h->display, h->window, &hints);
}

// ---- device slots -------------------------------------------------------

void free_all(ZYN_VideoDevice *d);

// Fills in everything that lasts as long as the connection; the window and image wait for
// x11_set_video_mode. Failures after the display is opened must close it and clear h->display,
// since free_all takes a non-null display to mean there is something to release.
int x11_video_init(ZYN_VideoDevice *d, ZYN_PixelFormat *vf) {
  X11Video *h = state(d);
  h->x = load();
  if (!h->x) return -1;
  Xlib *x = h->x;
  char name[256];
  if (!display_name(name, sizeof name) || !(h->display = x->XOpenDisplay(name))) {
    ZYN_SetError("Couldn't open X11 display");
    return -1;
  }
  install_error_handler();
  h->screen = x->XDefaultScreen(h->display);
  h->root = x->XRootWindow(h->display, h->screen);
  h->visual = x->XDefaultVisual(h->display, h->screen);
  h->depth = x->XDefaultDepth(h->display, h->screen);
  h->visual_class = h->visual->c_class;
  h->display_w = x->XDisplayWidth(h->display, h->screen);
  h->display_h = x->XDisplayHeight(h->display, h->screen);
  // Depth counts the meaningful bits, while bpp is the storage for one pixel; a depth of 24 is
  // commonly stored in 32 bits. The format list gives the real figure, with the depth as fallback
  // if none matches.
  h->bpp = h->depth;
  int n = 0;
  XPixmapFormatValues *formats = x->XListPixmapFormats(h->display, &n);
  for (int i = 0; formats && i < n; ++i)
    if (formats[i].depth == h->depth) h->bpp = formats[i].bits_per_pixel;
  if (formats) x->XFree(formats);

  bool palette = h->visual_class == kPseudoColor && h->depth <= 8;
  bool direct = h->visual_class == kTrueColor || h->visual_class == kDirectColor;
  // Only whole-byte pixels from 8 to 32 bits are accepted, because the rest of the file computes
  // pixel sizes and pitches in bytes.
  if ((!palette && !direct) || h->bpp < 8 || h->bpp > 32 || h->bpp % 8) {
    ZYN_SetError("Unsupported X11 visual (class %d, depth %d)", h->visual_class, h->depth);
    x->XCloseDisplay(h->display);
    h->display = nullptr;
    return -1;
  }
  vf->bits_per_pixel = static_cast<uint8_t>(palette ? 8 : h->bpp == 16 ? 16 : h->bpp);
  vf->bytes_per_pixel = static_cast<uint8_t>(h->bpp / 8);
  if (direct) {
    vf->red_mask = static_cast<uint32_t>(h->visual->red_mask);
    vf->green_mask = static_cast<uint32_t>(h->visual->green_mask);
    vf->blue_mask = static_cast<uint32_t>(h->visual->blue_mask);
  }

  // These are only the first two conditions. The server may still refuse the attach, and
  // make_image then clears the flag for good.
  h->shm_available = x->have_shm && x->XShmQueryExtension(h->display);
  if (!g_shm_allowed) h->shm_available = false;

  h->wm_protocols = x->XInternAtom(h->display, "WM_PROTOCOLS", 0);
  h->wm_delete_window = x->XInternAtom(h->display, "WM_DELETE_WINDOW", 0);
  h->net_wm_state = x->XInternAtom(h->display, "_NET_WM_STATE", 0);
  h->net_wm_state_fullscreen = x->XInternAtom(h->display, "_NET_WM_STATE_FULLSCREEN", 0);
  h->net_wm_name = x->XInternAtom(h->display, "_NET_WM_NAME", 0);
  h->net_wm_icon_name = x->XInternAtom(h->display, "_NET_WM_ICON_NAME", 0);
  h->net_wm_icon = x->XInternAtom(h->display, "_NET_WM_ICON", 0);
  h->utf8_string = x->XInternAtom(h->display, "UTF8_STRING", 0);
  h->motif_wm_hints = x->XInternAtom(h->display, "_MOTIF_WM_HINTS", 0);

  // Key repeat is the library's own: with detectable repeat the server
  // sends no release between repeated presses.
  Bool supported = 0;
  x->XkbSetDetectableAutoRepeat(h->display, 1, &supported);
  h->detectable_repeat = supported != 0;

  x->XSetLocaleModifiers("");
  h->im = x->XOpenIM(h->display, nullptr, nullptr, nullptr);

  // The blank cursor that hides the pointer.
  static const char kEmpty[1] = {0};
  // One zero bit serves as both shape and mask, so no pixel of the cursor is drawn. The bitmap may
  // be freed right after the cursor is made, as the cursor does not depend on it.
  Pixmap blank = x->XCreateBitmapFromData(h->display, h->root, kEmpty, 1, 1);
  XColor black;
  std::memset(&black, 0, sizeof black);
  h->blank_cursor = x->XCreatePixmapCursor(h->display, blank, blank, &black, &black, 0, 0);
  x->XFreePixmap(h->display, blank);

  h->mode.x = h->mode.y = 0;
  // Rectangles store sizes in 16 bits, so a larger display is clamped rather than wrapped. The
  // list holds this one mode and a null end marker.
  h->mode.w = static_cast<uint16_t>(h->display_w > 0xFFFF ? 0xFFFF : h->display_w);
  h->mode.h = static_cast<uint16_t>(h->display_h > 0xFFFF ? 0xFFFF : h->display_h);
  h->modes[0] = &h->mode;
  h->modes[1] = nullptr;

  // Direct-colour visuals carry gamma ramps in their colormaps; other
  // visuals have none to offer (palettes take gamma through their colours).
  for (int i = 0; i < 256; ++i)
    h->ramp[i] = h->ramp[256 + i] = h->ramp[512 + i] = static_cast<uint16_t>(i << 8 | i);
  if (h->visual_class != kDirectColor) {
    d->SetGammaRamp = nullptr;
    d->GetGammaRamp = nullptr;
  }

  d->info.caps = ZYN_VIDEO_WM_AVAILABLE;
  d->info.mode_width = h->display_w;
  d->info.mode_height = h->display_h;
  return 0;
}

ZYN_Rect **x11_list_modes(ZYN_VideoDevice *d, ZYN_PixelFormat *format, uint32_t flags) {
  X11Video *h = state(d);
  // A window may have any size, so the special value is returned instead of a list. A null result,
  // by contrast, means that no full-screen mode exists for this format.
  if (!(flags & ZYN_MODE_FULLSCREEN)) return ZYN_ANY_MODE;
  // Full screen only at the display's depth class and size; other depths
  // are drawn through the shadow surface.
  if (format->bytes_per_pixel != (h->bpp + 7) / 8) return nullptr;
  return h->modes;
}

ZYN_Surface *x11_set_video_mode(ZYN_VideoDevice *d, ZYN_Surface *current, int width, int height,
                                int bpp, uint32_t flags) {
  X11Video *h = state(d);
  Xlib *x = h->x;
  (void)bpp;
  // The limit also keeps the pitch within its 16-bit field: 16383 pixels of 4 bytes take 65532
  // bytes, just under 65535.
  if (width <= 0 || height <= 0 || width > 16383 || height > 16383) {
    ZYN_SetError("Invalid width or height");
    return nullptr;
  }
  gl_destroy_context(d);
  // The address must be saved now, because free_image destroys the image and it is compared with
  // the screen's pixels afterwards.
  void *old_pixels = h->image ? h->image->data : nullptr;
  free_image(h);
  if (old_pixels && current->pixels == old_pixels) {
    // The screen must not keep pointing at the image freed here, nor claim
    // a size it has no pixels for should this call fail.
    current->pixels = nullptr;
    current->w = current->h = 0;
    current->pitch = 0;
  }

  bool opengl = (flags & ZYN_MODE_OPENGL) != 0;
  Visual *visual = h->visual;
  int depth = h->depth;
  bool palette = false;
  if (opengl) {
    // The GL library has to be loaded before a visual can be chosen, and the visual is needed
    // before the window, since a window's visual is fixed at creation.
    if (!d->gl_loaded && gl_load_library(d, nullptr) < 0) return nullptr;
    if (gl_choose_visual(d) < 0) return nullptr;
    visual = h->gl_visual->visual;
    depth = h->gl_visual->depth;
  } else {
    palette = h->visual_class == kPseudoColor;
  }
  if (!make_window(d, visual, depth, palette)) return nullptr;

  bool fullscreen = (flags & ZYN_MODE_FULLSCREEN) != 0;
  bool resizable = !fullscreen && (flags & ZYN_MODE_RESIZABLE);
  bool noframe = !fullscreen && (flags & ZYN_MODE_NOFRAME);
  // Asked before anything is changed, since it decides both how the full-screen state is expressed
  // and whether the window is mapped or merely raised.
  bool mapped = window_mapped(h);
  if (!h->supplied) {
    // A fresh window counts as 1 x 1, so its first mode normally takes a position from the
    // environment. Repeating the same size leaves the position alone and does not pull back a
    // window the user has moved.
    bool size_changed = width != h->window_w || height != h->window_h;
    if (size_changed && !fullscreen) choose_position(h, width, height);
    set_decorations(h, !noframe && !fullscreen);
    set_fullscreen_state(h, fullscreen, mapped);
    if (fullscreen) {
      set_size_hints(h, width, height, false, true);
      x->XMoveResizeWindow(h->display, h->window, 0, 0, static_cast<unsigned>(width),
                           static_cast<unsigned>(height));
    } else {
      set_size_hints(h, width, height, resizable, h->placed);
      if (h->placed)
        x->XMoveResizeWindow(h->display, h->window, h->pos_x, h->pos_y,
                             static_cast<unsigned>(width), static_cast<unsigned>(height));
      else
        x->XResizeWindow(h->display, h->window, static_cast<unsigned>(width),
                         static_cast<unsigned>(height));
    }
    h->window_w = width;
    h->window_h = height;
    if (!mapped) x->XMapRaised(h->display, h->window);
    else x->XRaiseWindow(h->display, h->window);
    // Covers the two colormaps whose cells we write ourselves. In a window, installing the
    // colormap is left to the window manager.
    if (fullscreen && (h->palette_colormap || h->ramp_colormap))
      x->XInstallColormap(h->display, h->colormap);
  }
  h->fullscreen = fullscreen;
  h->resizable = resizable;

  uint32_t granted = 0;
  if (fullscreen) granted |= ZYN_MODE_FULLSCREEN;
  if (resizable) granted |= ZYN_MODE_RESIZABLE;
  if (noframe) granted |= ZYN_MODE_NOFRAME;

  if (opengl) {
    if (!ZYN_ReallocFormat(current, h->gl_visual->depth > 24 ? 32 : h->gl_visual->depth,
                           static_cast<uint32_t>(h->gl_visual->red_mask),
                           static_cast<uint32_t>(h->gl_visual->green_mask),
                           static_cast<uint32_t>(h->gl_visual->blue_mask), 0))
      return nullptr;
    current->flags = granted | ZYN_MODE_OPENGL;
    current->w = width;
    current->h = height;
    current->pitch = 0;
    current->pixels = nullptr;
    // A GL screen has no image to copy from, so the slot is emptied. The software branch below
    // puts it back when the mode changes again.
    d->UpdateRects = nullptr;
    if (gl_create_context(d) < 0) return nullptr;
  } else {
    if (!make_image(h, width, height)) return nullptr;
    // The surface keeps its pitch in 16 bits, and a longer line would be cut silently. The check
    // covers padding added by the library beyond the width limit above.
    if (h->image->bytes_per_line > 0xFFFF) {
      free_image(h);
      ZYN_SetError("Couldn't create XImage");
      return nullptr;
    }
    int fbpp = palette ? 8 : h->bpp;
    uint32_t rm = palette ? 0 : static_cast<uint32_t>(h->visual->red_mask);
    uint32_t gm = palette ? 0 : static_cast<uint32_t>(h->visual->green_mask);
    uint32_t bm = palette ? 0 : static_cast<uint32_t>(h->visual->blue_mask);
    ZYN_PixelFormat *f = current->format;
    // The existing format object is kept when nothing in it changes, so it is rebuilt only for a
    // different depth or different masks.
    if (!f || f->bits_per_pixel != fbpp || f->red_mask != rm || f->green_mask != gm ||
        f->blue_mask != bm || f->alpha_mask != 0) {
      if (!ZYN_ReallocFormat(current, fbpp, rm, gm, bm, 0)) {
        free_image(h);
        return nullptr;
      }
    }
    if (palette) granted |= ZYN_MODE_HW_PALETTE;
    current->flags = granted;
    current->w = width;
    current->h = height;
    current->pitch = static_cast<uint16_t>(h->image->bytes_per_line);
    // The screen draws straight into the XImage memory without owning it. Whoever frees the image
    // must therefore clear this pointer first, as the start of this function and free_all do.
    current->pixels = h->image->data;
    d->UpdateRects = x11_update_rects;
  }
  x->XSync(h->display, 0);
  return current;
}

int x11_toggle_fullscreen(ZYN_VideoDevice *d, int on) {
  X11Video *h = state(d);
  // A supplied window is not ours to resize or move, so the switch is declined with 0. For our own
  // window the state and position change, while the image and its size stay as they are.
  if (!h->window || h->supplied) return 0;
  set_fullscreen_state(h, on != 0, window_mapped(h));
  if (on) h->x->XMoveWindow(h->display, h->window, 0, 0);
  else if (h->placed) h->x->XMoveWindow(h->display, h->window, h->pos_x, h->pos_y);
  h->fullscreen = on != 0;
  h->x->XSync(h->display, 0);
  return 1;
}

int x11_set_colors(ZYN_VideoDevice *d, int first, int count, ZYN_Color *colors) {
  X11Video *h = state(d);
  // The sum is bounded by the 256 cells of the colormap and of the array below: first = 250 with
  // count = 6 is accepted, count = 7 is refused.
  if (!h->palette_colormap || first < 0 || count < 0 || first + count > 256) return 0;
  XColor xc[256];
  for (int i = 0; i < count; ++i) {
    xc[i].pixel = static_cast<unsigned long>(first + i);
    // Repeating the byte spreads 8 bits over the 16 that X expects: 0x80 becomes 0x8080 and 0xFF
    // becomes 0xFFFF, so full intensity is really reached.
    xc[i].red = static_cast<unsigned short>(colors[i].red << 8 | colors[i].red);
    xc[i].green = static_cast<unsigned short>(colors[i].green << 8 | colors[i].green);
    xc[i].blue = static_cast<unsigned short>(colors[i].blue << 8 | colors[i].blue);
    xc[i].flags = kDoRGB;
    xc[i].pad = 0;
  }
  h->x->XStoreColors(h->display, h->colormap, xc, count);
  h->x->XSync(h->display, 0);  // in the colormap when the call returns, for every client
  return 1;
}

int x11_set_gamma_ramp(ZYN_VideoDevice *d, uint16_t *ramp) {
  X11Video *h = state(d);
  // Copies the whole array, so the caller must pass all three channels, red then green then blue.
  // The copy is what x11_get_gamma_ramp returns and what a later window is given.
  std::memcpy(h->ramp, ramp, sizeof h->ramp);
  store_ramp(h);  // now, or when the window is made
  return 0;
}

int x11_get_gamma_ramp(ZYN_VideoDevice *d, uint16_t *ramp) {
  std::memcpy(ramp, state(d)->ramp, sizeof state(d)->ramp);
  return 0;
}

void free_all(ZYN_VideoDevice *d) {
  X11Video *h = state(d);
  Xlib *x = h->x;
  // A null display means that initialisation failed early or that everything was already released,
  // so calling this again does nothing.
  if (!h->display) return;
  if (h->grabbed) {
    x->XUngrabPointer(h->display, 0);
    x->XUngrabKeyboard(h->display, 0);
    h->grabbed = false;
  }
  // Compared while the image still exists. The screen must not keep an address inside memory that
  // the next call frees.
  if (d->screen && h->image && d->screen->pixels == h->image->data) d->screen->pixels = nullptr;
  free_image(h);
  gl_unload(d);
  // This also destroys the input context, which has to go before the input method it came from is
  // closed below.
  destroy_window(h);
  if (h->blank_cursor) x->XFreeCursor(h->display, h->blank_cursor);
  h->blank_cursor = 0;
  if (h->im) x->XCloseIM(h->im);
  h->im = nullptr;
  x->XSync(h->display, 0);
  x->XCloseDisplay(h->display);
  h->display = nullptr;
}

void x11_video_quit(ZYN_VideoDevice *d) { free_all(d); }

int x11_alloc_surface(ZYN_VideoDevice *, ZYN_Surface *) { return -1; }
int x11_lock_surface(ZYN_VideoDevice *, ZYN_Surface *) { return 0; }
void x11_unlock_surface(ZYN_VideoDevice *, ZYN_Surface *) {}
void x11_free_surface(ZYN_VideoDevice *, ZYN_Surface *) {}

// ---- window manager -----------------------------------------------------

void x11_set_caption(ZYN_VideoDevice *d, const char *title, const char *icon) {
  X11Video *h = state(d);
  // Without a window the call has no effect here, but make_window applies the titles held in the
  // device when it creates one. The title of a supplied window is left alone.
  if (!h->window || h->supplied) return;
  Xlib *x = h->x;
  if (title) {
    // The legacy name in Latin-1 where it converts, the modern one in UTF-8.
    char *latin1 = ZYN_iconv_utf8_latin1(title);
    // When the conversion gives nothing, the UTF-8 bytes are used as they are. Freeing the null
    // result afterwards is harmless.
    x->XStoreName(h->display, h->window, latin1 ? latin1 : title);
    std::free(latin1);
    x->XChangeProperty(h->display, h->window, h->net_wm_name, h->utf8_string, 8,
                       kPropModeReplace, reinterpret_cast<const unsigned char *>(title),
                       static_cast<int>(std::strlen(title)));
  }
  if (icon) {
    char *latin1 = ZYN_iconv_utf8_latin1(icon);
    x->XSetIconName(h->display, h->window, latin1 ? latin1 : icon);
    std::free(latin1);
    x->XChangeProperty(h->display, h->window, h->net_wm_icon_name, h->utf8_string, 8,
                       kPropModeReplace, reinterpret_cast<const unsigned char *>(icon),
                       static_cast<int>(std::strlen(icon)));
  }
  x->XFlush(h->display);
}

// The icon as the window manager's ARGB property: width, height, then
// one 32-bit value per pixel (longs on the wire of the client library).
void x11_set_icon(ZYN_VideoDevice *d, ZYN_Surface *icon, uint8_t *mask) {
  X11Video *h = state(d);
  // The size limit bounds the temporary array and the property: at most 2 + 1024 * 1024 values.
  // Anything outside it is ignored without an error, since the slot returns nothing.
  if (!h->window || h->supplied || !icon || icon->w <= 0 || icon->h <= 0 || icon->w > 1024 ||
      icon->h > 1024)
    return;
  // The blit into this surface brings an icon of any pixel format to plain 0xRRGGBB values, so the
  // loop below handles a single layout. There is no alpha mask, so the top byte is filled in
  // separately.
  ZYN_Surface *argb = ZYN_CreateRGBSurface(ZYN_SURFACE_SOFTWARE, icon->w, icon->h, 32,
                                           0x00FF0000, 0x0000FF00, 0x000000FF, 0);
  if (!argb) return;
  ZYN_Rect all = {0, 0, static_cast<uint16_t>(icon->w), static_cast<uint16_t>(icon->h)};
  uint32_t saved_flags = icon->flags;
  // Copy the colours as they are: keys and alpha are the mask's business.
  ZYN_SetColorKey(icon, 0, 0);
  ZYN_SetAlpha(icon, 0, 255);
  int ok = ZYN_UpperBlit(icon, &all, argb, &all);
  if (saved_flags & ZYN_SURFACE_COLORKEY)
    ZYN_SetColorKey(icon, saved_flags & (ZYN_SURFACE_COLORKEY | ZYN_SURFACE_RLE_REQUESTED),
                    icon->format->color_key);
  if (saved_flags & ZYN_SURFACE_ALPHA)
    ZYN_SetAlpha(icon, saved_flags & (ZYN_SURFACE_ALPHA | ZYN_SURFACE_RLE_REQUESTED),
                 icon->format->surface_alpha);
  if (ok == 0) {
    size_t n = 2 + static_cast<size_t>(icon->w) * static_cast<size_t>(icon->h);
    long *data = static_cast<long *>(std::malloc(n * sizeof(long)));
    if (data) {
      data[0] = icon->w;
      data[1] = icon->h;
      // The mask has one bit per pixel with each line padded to a whole byte, so an icon 20 pixels
      // wide uses 3 bytes per line.
      int mask_pitch = (icon->w + 7) / 8;
      for (int y = 0; y < icon->h; ++y) {
        const uint32_t *row = reinterpret_cast<const uint32_t *>(
            static_cast<const uint8_t *>(argb->pixels) + static_cast<size_t>(y) * argb->pitch);
        for (int xx = 0; xx < icon->w; ++xx) {
          // The leftmost pixel is the highest bit of its byte: pixel 10 is in byte 1 under 0x80 >>
          // 2 = 0x20. Without a mask the whole icon is opaque.
          bool opaque = !mask || (mask[y * mask_pitch + xx / 8] & (0x80 >> (xx % 8)));
          data[2 + static_cast<size_t>(y) * icon->w + xx] =
              static_cast<long>((row[xx] & 0xFFFFFF) | (opaque ? 0xFF000000u : 0u));
        }
      }
      h->x->XChangeProperty(h->display, h->window, h->net_wm_icon, kXA_CARDINAL, 32,
                            kPropModeReplace, reinterpret_cast<unsigned char *>(data),
                            static_cast<int>(n));
      std::free(data);
      h->x->XFlush(h->display);
    }
  }
  ZYN_FreeSurface(argb);
}

int x11_iconify_window(ZYN_VideoDevice *d) {
  X11Video *h = state(d);
  if (!h->window) return 0;
  int ok = h->x->XIconifyWindow(h->display, h->window, h->screen);
  h->x->XSync(h->display, 0);
  return ok ? 1 : 0;
}

int x11_grab_input(ZYN_VideoDevice *d, int mode) {
  X11Video *h = state(d);
  // With no window there is nothing to grab, so the requested mode is handed back and h->grabbed
  // is not touched.
  if (!h->window) return mode;
  Xlib *x = h->x;
  int on = mode & ZYN_GRAB_ON;
  if (on) {
    unsigned mask = static_cast<unsigned>(kButtonPressMask | kButtonReleaseMask |
                                          kPointerMotionMask);
    // The window is also passed as the area the pointer is confined to, so a grabbed pointer
    // cannot leave it.
    int pointer = x->XGrabPointer(h->display, h->window, 1, mask, kGrabModeAsync,
                                  kGrabModeAsync, h->window, 0, 0);
    int keyboard = x->XGrabKeyboard(h->display, h->window, 1, kGrabModeAsync, kGrabModeAsync, 0);
    if (pointer != kGrabSuccess || keyboard != kGrabSuccess) {
      // Pointer and keyboard are held together or not at all. Either grab may fail alone, for
      // example when another client holds it, so both are released and the caller is told that
      // input is not grabbed.
      x->XUngrabPointer(h->display, 0);
      x->XUngrabKeyboard(h->display, 0);
      x->XSync(h->display, 0);
      h->grabbed = false;
      return ZYN_GRAB_OFF | (mode & 2);
    }
    h->grabbed = true;
  } else {
    x->XUngrabPointer(h->display, 0);
    x->XUngrabKeyboard(h->display, 0);
    h->grabbed = false;
  }
  x->XSync(h->display, 0);
  return mode;
}

int x11_get_wm_info(ZYN_VideoDevice *d, void *info) {
  X11Video *h = state(d);
  ZYN_WMInfo *wm = static_cast<ZYN_WMInfo *>(info);
  if (!wm) return 0;
  // The caller fills in the version it was built against, which tells how much of the structure it
  // knows. A higher major version is refused before anything is written.
  if (wm->version.major > 1) {
    ZYN_SetError("Application not compiled with ZYN %d.%d\n", 1, 2);
    return -1;
  }
  wm->display = h->display;
  wm->window = h->window;
  // Packs the version into one number: 1.2.4 gives 1000 + 200 + 4 = 1204. The GL field is
  // therefore written only for callers from 1.2.5 on, whose structure has room for it.
  int v = wm->version.major * 1000 + wm->version.minor * 100 + wm->version.patch;
  if (v > 1204) wm->gl_context = h->gl_context;
  return 1;
}

// ---- cursor -------------------------------------------------------------

}  // namespace

}  // namespace zyn::x11

// Defined at global scope because the device interface names the type there, which is why the
// namespaces are closed above and opened again below.
struct ZYN_PlatformCursor {
  zyn::x11::Cursor cursor;
};

namespace zyn::x11 {
namespace {

// X bitmaps hold the leftmost pixel in the lowest bit of each byte.
uint8_t reverse_bits(uint8_t b) {
  // Swaps the halves of the byte, then the pairs, then single neighbours. 0x80 goes to 0x08, then
  // 0x02, then 0x01, so the highest bit ends up lowest.
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

ZYN_PlatformCursor *x11_build_cursor(ZYN_VideoDevice *d, uint8_t *data, uint8_t *mask, int w,
                                     int hgt, int hot_x, int hot_y) {
  X11Video *h = state(d);
  Xlib *x = h->x;
  if (w <= 0 || hgt <= 0 || w > 256 || hgt > 256) {
    ZYN_SetError("Cursor too large for the X server");
    return nullptr;
  }
  // Both planes have one bit per pixel with lines padded to bytes: a 17 x 16 cursor takes 3 * 16 =
  // 48 bytes. The caller's data and mask must each hold that many.
  size_t n = static_cast<size_t>((w + 7) / 8) * static_cast<size_t>(hgt);
  char *shape = static_cast<char *>(std::malloc(n));
  char *clip = static_cast<char *>(std::malloc(n));
  ZYN_PlatformCursor *c = static_cast<ZYN_PlatformCursor *>(std::malloc(sizeof *c));
  // The three allocations are checked together. Freeing a null pointer does nothing, so the same
  // cleanup fits whichever of them failed.
  if (!shape || !clip || !c) {
    std::free(shape);
    std::free(clip);
    std::free(c);
    ZYN_Error(ZYN_ERR_NOMEM);
    return nullptr;
  }
  // Mask 1 with data 0 is white, mask 1 with data 1 black: the shape plane
  // (foreground = black) is the data, the clip plane the mask.
  for (size_t i = 0; i < n; ++i) {
    shape[i] = static_cast<char>(reverse_bits(data[i]));
    clip[i] = static_cast<char>(reverse_bits(mask[i]));
  }
  Pixmap sp = x->XCreateBitmapFromData(h->display, h->root, shape, static_cast<unsigned>(w),
                                       static_cast<unsigned>(hgt));
  Pixmap mp = x->XCreateBitmapFromData(h->display, h->root, clip, static_cast<unsigned>(w),
                                       static_cast<unsigned>(hgt));
  // The bits have already been copied into pixmaps on the server's side, so the reordered buffers
  // are no longer needed.
  std::free(shape);
  std::free(clip);
  XColor black, white;
  std::memset(&black, 0, sizeof black);
  std::memset(&white, 0, sizeof white);
  white.red = white.green = white.blue = 0xFFFF;
  black.flags = white.flags = kDoRGB;
  c->cursor = x->XCreatePixmapCursor(h->display, sp, mp, &black, &white,
                                     static_cast<unsigned>(hot_x), static_cast<unsigned>(hot_y));
  x->XFreePixmap(h->display, sp);
  x->XFreePixmap(h->display, mp);
  if (!c->cursor) {
    std::free(c);
    ZYN_SetError("X server couldn't create the requested cursor");
    return nullptr;
  }
  x->XSync(h->display, 0);
  return c;
}

void x11_drop_cursor(ZYN_VideoDevice *d, ZYN_PlatformCursor *c) {
  X11Video *h = state(d);
  if (!c) return;
  if (h->display) {
    // If the window is showing this cursor, it is switched to the blank one first, and
    // shown_cursor no longer holds an id that is about to become invalid.
    if (h->window && h->shown_cursor == c->cursor) {
      h->x->XDefineCursor(h->display, h->window, h->blank_cursor);
      h->shown_cursor = 0;
    }
    h->x->XFreeCursor(h->display, c->cursor);
    h->x->XSync(h->display, 0);
  }
  // The record is our own memory and is freed even after the display has closed, when the server
  // has already dropped the cursor itself.
  std::free(c);
}

int x11_show_cursor(ZYN_VideoDevice *d, ZYN_PlatformCursor *c) {
  X11Video *h = state(d);
  // Without a screen the request is refused and neither cursor field changes. Otherwise a null
  // cursor means hide, and the choice is remembered even when no window exists yet.
  if (!d->screen) return 0;
  h->cursor_hidden = c == nullptr;
  h->shown_cursor = c ? c->cursor : 0;
  if (h->window) {
    // The emulated 2D OpenGL screen has no window-system cursor of its own
    // to draw over; every other screen shows the X cursor.
    h->x->XDefineCursor(h->display, h->window, c ? c->cursor : h->blank_cursor);
    h->x->XFlush(h->display);
  }
  return 1;
}

void x11_warp_cursor(ZYN_VideoDevice *d, uint16_t px, uint16_t py) {
  X11Video *h = state(d);
  if (!h->window) return;
  // In relative mode the real pointer is not moved. The warp is only reported to the event layer
  // as a motion to the requested position.
  if (h->relative_mouse) {
    zyn::events::post_mouse_motion(0, 0, px, py);
    return;
  }
  h->x->XWarpPointer(h->display, 0, h->window, 0, 0, 0, 0, px, py);
  h->x->XSync(h->display, 0);
}

// ---- bootstrap ----------------------------------------------------------

ZYN_VideoDevice *x11_create(int) {
  ZYN_VideoDevice *d = zyn::video::alloc_device(sizeof(X11Video));
  if (!d) return nullptr;
  // The device comes with raw storage of the requested size, so the state is constructed in place
  // to give its fields their initial values before any slot uses them.
  new (d->driver_data) X11Video();
  d->VideoInit = x11_video_init;
  d->ListModes = x11_list_modes;
  d->SetVideoMode = x11_set_video_mode;
  d->ToggleFullScreen = x11_toggle_fullscreen;
  d->RefreshMouse = refresh_mouse;
  d->SetColors = x11_set_colors;
  d->UpdateRects = x11_update_rects;
  d->VideoQuit = x11_video_quit;
  d->AllocDeviceSurface = x11_alloc_surface;
  d->LockDeviceSurface = x11_lock_surface;
  d->UnlockDeviceSurface = x11_unlock_surface;
  d->FreeDeviceSurface = x11_free_surface;
  d->SetGammaRamp = x11_set_gamma_ramp;  // cleared again for visuals without ramps
  d->GetGammaRamp = x11_get_gamma_ramp;
  d->GL_LoadLibrary = gl_load_library;
  d->GL_GetProcAddress = gl_get_proc_address;
  d->GL_GetAttribute = gl_get_attribute;
  d->GL_ActivateContext = gl_activate_context;
  d->GL_SwapBuffers = gl_swap_buffers;
  d->SetCaption = x11_set_caption;
  d->SetIcon = x11_set_icon;
  d->IconifyWindow = x11_iconify_window;
  d->GrabInput = x11_grab_input;
  d->GetWMInfo = x11_get_wm_info;
  d->DropPlatformCursor = x11_drop_cursor;
  d->BuildPlatformCursor = x11_build_cursor;
  d->ShowPlatformCursor = x11_show_cursor;
  d->WarpPlatformCursor = x11_warp_cursor;
  d->RecheckMouseMode = recheck_mouse_mode;
  d->BuildKeyTable = build_key_table;
  d->PumpEvents = pump_events;
  return d;
}

}  // namespace

// Call this before the video device is initialised, because the setting is looked at only there.
void allow_shared_memory(bool allowed) { g_shm_allowed = allowed; }

// True only while an attached image exists, so the answer is meaningful after a software mode has
// been set. With no image or a GL screen it is false.
bool using_shared_memory(ZYN_VideoDevice *d) { return state(d)->shm_attached; }

// Sends the whole image again, for when the window's contents were lost. Nothing is redrawn by the
// application, and without an image, as on a GL screen, the call does nothing.
void redraw(ZYN_VideoDevice *d) {
  X11Video *h = state(d);
  if (!h->image || !h->window) return;
  put_rect(h, 0, 0, h->image->width, h->image->height);
  h->x->XSync(h->display, 0);
}

}  // namespace zyn::x11

// Pairs the name with the availability probe and the factory. Both functions sit in an unnamed
// namespace, so this entry is how code elsewhere reaches them.
const ZYN_VideoBackendEntry zyn_x11_video_backend = {"x11", "X Window System",
                                                     zyn::x11::x11_available,
                                                     zyn::x11::x11_create};

#endif
