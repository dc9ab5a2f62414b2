// The parts of the X11 client library, its shared-memory extension and GLX
// that the "x11" video back-end uses, declared here and loaded by name at run
// time, so that nothing of the stack links them and the build needs no X11
// development files. Layouts are those of the 64-bit (LP64) client library.
#pragma once

#ifndef _WIN32

#include <cstddef>
#include <cstdint>

namespace zyn::x11 {

using XID = unsigned long;
using Window = XID;
using Drawable = XID;
using Pixmap = XID;
using Cursor = XID;
using Colormap = XID;
using Atom = unsigned long;
using KeySym = XID;
using VisualID = unsigned long;
using Time = unsigned long;
using Bool = int;
using Status = int;
using ShmSeg = unsigned long;
using GLXContext = void *;
using GLXDrawable = XID;

struct Display;  // opaque: reached only through functions
struct GC_;      // opaque graphics context
using GC = GC_ *;
// Declared but not defined, which is all a pointer type needs. XIM, XIC and GC are therefore
// distinct types the compiler keeps apart, whereas the XID aliases above are one integer type and
// can be mixed up without a diagnostic.
struct XIM_;
using XIM = XIM_ *;
struct XIC_;
using XIC = XIC_ *;

// The library allocates this and the code reads it through a pointer, so field order and widths
// must match the library's own; nothing checks them. On LP64 c_class sits at offset 16, four bytes
// of padding follow, and red_mask starts at 24.
struct Visual {
  void *ext_data;
  VisualID visualid;
  // One of the visual classes, such as kTrueColor; the plain word "class" is a C++ keyword.
  int c_class;
  // Which bits of a pixel hold each colour: a red_mask of 0xff0000 means eight bits of red,
  // shifted left by 16.
  unsigned long red_mask, green_mask, blue_mask;
  int bits_per_rgb;
  int map_entries;
};

// Serves both as the template given to XGetVisualInfo, where only the fields named by the mask
// argument are read, and as the element of the array it returns. That array is released with
// XFree.
struct XVisualInfo {
  Visual *visual;
  VisualID visualid;
  int screen;
  int depth;
  int c_class;
  unsigned long red_mask, green_mask, blue_mask;
  int colormap_size;
  int bits_per_rgb;
};

struct XPixmapFormatValues {
  // Depth counts the meaningful bits and bits_per_pixel the stored ones. Depth 24 is commonly
  // stored in 32, so buffer sizes must come from bits_per_pixel.
  int depth;
  int bits_per_pixel;
  // Each row is rounded up to a multiple of this many bits: three pixels of 24 bits take 72 bits,
  // which a pad of 32 rounds up to 96, or 12 bytes.
  int scanline_pad;
};

// Declared ahead because the function table below takes XImage pointers while XImage itself holds
// that table by value.
struct XImage;
// In Xlib, destroying an image and reading or writing a pixel are macros that call through this
// table, not exported functions. That is why the list of names to load has no entry for them.
struct XImageFuncs {
  XImage *(*create_image)(Display *, Visual *, unsigned, int, int, char *, unsigned, unsigned,
                          int, int);
  // For an image made by XCreateImage this frees the pixel memory as well as the structure. Pixels
  // owned by someone else must be detached first by setting data to null.
  int (*destroy_image)(XImage *);
  unsigned long (*get_pixel)(XImage *, int, int);
  int (*put_pixel)(XImage *, int, int, unsigned long);
  XImage *(*sub_image)(XImage *, int, int, unsigned, unsigned);
  int (*add_pixel)(XImage *, long);
};

struct XImage {
  int width, height;
  int xoffset;
  int format;
  char *data;
  // Byte order of the pixels in the image, 0 for least significant byte first and 1 for most
  // significant first. It can differ from the order of the machine running the program.
  int byte_order;
  int bitmap_unit;
  int bitmap_bit_order;
  int bitmap_pad;
  int depth;
  // The distance from one row to the next, padding included. Stepping by width times pixel size
  // instead would skew the picture whenever rows are padded.
  int bytes_per_line;
  int bits_per_pixel;
  unsigned long red_mask, green_mask, blue_mask;
  // For images from XShmCreateImage the extension library keeps the address of the XShmSegmentInfo
  // here, so that structure must stay in place for as long as the image is used.
  char *obdata;
  XImageFuncs f;
};

// XCreateWindow reads only the fields whose kCW bit is set in its value mask; the rest may stay
// unset. The bits do not follow the field order throughout: override_redirect comes after
// event_mask here, yet its bit is 9 and that of event_mask is 11.
struct XSetWindowAttributes {
  Pixmap background_pixmap;
  unsigned long background_pixel;
  Pixmap border_pixmap;
  // Needed when a window's depth differs from its parent's. The default border is copied from the
  // parent, and the server rejects that copy across depths with a match error.
  unsigned long border_pixel;
  int bit_gravity;
  int win_gravity;
  int backing_store;
  unsigned long backing_planes;
  unsigned long backing_pixel;
  Bool save_under;
  long event_mask;
  long do_not_propagate_mask;
  Bool override_redirect;
  // A window whose visual differs from its parent's needs a colormap made for that visual, since
  // the inherited one would not match and creation would fail.
  Colormap colormap;
  Cursor cursor;
};

// Filled by XGetWindowAttributes, which waits for the server's answer and returns 0 on failure;
// the fields mean nothing then.
struct XWindowAttributes {
  // Relative to the parent, which may be a window manager's frame and not the root.
  // XTranslateCoordinates gives the position on the screen.
  int x, y;
  int width, height;
  int border_width;
  int depth;
  Visual *visual;
  Window root;
  int c_class;
  int bit_gravity;
  int win_gravity;
  int backing_store;
  unsigned long backing_planes;
  unsigned long backing_pixel;
  Bool save_under;
  Colormap colormap;
  Bool map_installed;
  int map_state;
  long all_event_masks;
  // The events this client has selected on the window. XSelectInput replaces the whole mask, so
  // adding an event to a window that already has a selection means combining the new bit with this
  // value.
  long your_event_mask;
  long do_not_propagate_mask;
  Bool override_redirect;
  void *screen;
};

// Only the fields named in flags count. Setting kPMinSize and kPMaxSize (16 + 32 = 48) with equal
// minimum and maximum sizes asks the window manager for a window of fixed size.
struct XSizeHints {
  long flags;
  int x, y;
  int width, height;
  int min_width, min_height;
  int max_width, max_height;
  int width_inc, height_inc;
  // Limits on the aspect ratio, as x over y. They have to stay even when no flag selects them:
  // without these four ints base_width would move from offset 64 to 48 and no longer match the
  // library.
  struct {
    int x, y;
  } min_aspect, max_aspect;
  int base_width, base_height;
  int win_gravity;
};

// XStoreColors takes the cell to change from pixel and the colour from the channels; XQueryColors
// takes pixel and fills in the channels.
struct XColor {
  unsigned long pixel;
  // Channels run from 0 to 65535. An 8-bit value is widened exactly by multiplying by 257: 255 *
  // 257 = 65535.
  unsigned short red, green, blue;
  // Which channels XStoreColors writes; the others keep their value in the cell. kDoRGB is 1 + 2 +
  // 4 = 7, all three.
  char flags;
  char pad;
};

// The caller creates and maps the segment and fills in shmid, shmaddr and readOnly; XShmAttach
// then sets shmseg. A server that cannot reach the memory reports it as a protocol error later, so
// the attach result alone proves little without a sync.
struct XShmSegmentInfo {
  ShmSeg shmseg;
  int shmid;
  char *shmaddr;
  // Zero lets the server write to the segment as well as read it.
  Bool readOnly;
};

// Not laid out like the events below: display and resourceid come before serial here, so it cannot
// be read as an XAnyEvent.
struct XErrorEvent {
  int type;
  Display *display;
  XID resourceid;
  // Number of the request that failed. Requests are buffered, so this may be well before the
  // latest one sent, which is why the trap syncs at both ends.
  unsigned long serial;
  unsigned char error_code;
  unsigned char request_code;
  unsigned char minor_code;
};

// The leading fields common to the event structures below. In XConfigureEvent the member at the
// place of window is called event.
struct XAnyEvent {
  int type;
  unsigned long serial;
  // Nonzero when a client produced the event with XSendEvent, as window managers do for some
  // messages.
  Bool send_event;
  Display *display;
  Window window;
};

// Key, button and motion events share their leading fields.
struct XKeyEvent {
  int type;
  unsigned long serial;
  Bool send_event;
  Display *display;
  Window window;
  Window root;
  Window subwindow;
  // Server time in milliseconds. The protocol carries 32 bits, so it wraps after about 49.7 days
  // even though the type here is wider; compare times by 32-bit difference.
  Time time;
  int x, y;
  int x_root, y_root;
  // Modifiers and buttons as they were just before the event: pressing button 1 reports
  // kButton1Mask clear, and releasing it reports it set.
  unsigned int state;
  unsigned int keycode;  // the button for button events
  Bool same_screen;
};
using XButtonEvent = XKeyEvent;

// Matches XKeyEvent up to state at offset 80. At offset 84 there is then a one-byte is_hint where
// the other has a four-byte keycode, hence a type of its own.
struct XMotionEvent {
  int type;
  unsigned long serial;
  Bool send_event;
  Display *display;
  Window window;
  Window root;
  Window subwindow;
  Time time;
  int x, y;
  int x_root, y_root;
  unsigned int state;
  char is_hint;
  Bool same_screen;
};

// Here mode takes offset 80, where key and motion events have state, and state moves to 96.
// Reading modifiers through the wrong union member would return the mode.
struct XCrossingEvent {
  int type;
  unsigned long serial;
  Bool send_event;
  Display *display;
  Window window;
  Window root;
  Window subwindow;
  Time time;
  int x, y;
  int x_root, y_root;
  // Tells a real crossing (kNotifyNormal) from one caused by a grab starting or ending, when the
  // pointer need not have moved.
  int mode;
  // kNotifyInferior means the pointer passed between the window and one of its children, so it is
  // still within the window's bounds.
  int detail;
  Bool same_screen;
  Bool focus;
  unsigned int state;
};

struct XFocusChangeEvent {
  int type;
  unsigned long serial;
  Bool send_event;
  Display *display;
  Window window;
  int mode;
  int detail;
};

struct XExposeEvent {
  int type;
  unsigned long serial;
  Bool send_event;
  Display *display;
  Window window;
  int x, y;
  int width, height;
  // At least this many expose events for the same window are still to follow. Code that repaints
  // everything can wait for 0.
  int count;
};

struct XConfigureEvent {
  int type;
  unsigned long serial;
  Bool send_event;
  Display *display;
  // The window the event was selected on; the next field is the one that changed. They differ when
  // a parent reports on its children.
  Window event;
  Window window;
  // Relative to the parent in an event from the server, but to the root in one a window manager
  // sends, which send_event tells apart.
  int x, y;
  int width, height;
  int border_width;
  Window above;
  Bool override_redirect;
};

struct XClientMessageEvent {
  int type;
  unsigned long serial;
  Bool send_event;
  Display *display;
  Window window;
  Atom message_type;
  // 8, 16 or 32, choosing b, s or l. Each long takes 8 bytes in memory though format 32 carries
  // only 32 bits per item: l fills 40 bytes here and 20 in the protocol.
  int format;
  union {
    char b[20];
    short s[10];
    long l[5];
  } data;
};

// Read type first, then the member that goes with it; type overlays the first field of each
// structure.
union XEvent {
  int type;
  XAnyEvent xany;
  XKeyEvent xkey;
  XButtonEvent xbutton;
  XMotionEvent xmotion;
  XCrossingEvent xcrossing;
  XFocusChangeEvent xfocus;
  XExposeEvent xexpose;
  XConfigureEvent xconfigure;
  XClientMessageEvent xclient;
  // Fixes the size at the library's own. The largest member above, XCrossingEvent, needs only 104
  // bytes, so without this XNextEvent would write past the end of the caller's variable.
  long pad[24];
};
// 24 longs of 8 bytes make 192. With 4-byte longs the union would be 96 bytes, and the build stops
// here instead of running with wrong layouts.
static_assert(sizeof(XEvent) == 192, "XEvent is 24 longs");

// Protocol constants.
constexpr long kKeyPressMask = 1L << 0, kKeyReleaseMask = 1L << 1, kButtonPressMask = 1L << 2,
               kButtonReleaseMask = 1L << 3, kEnterWindowMask = 1L << 4,
               kLeaveWindowMask = 1L << 5, kPointerMotionMask = 1L << 6,
               kKeymapStateMask = 1L << 14, kExposureMask = 1L << 15,
               kStructureNotifyMask = 1L << 17, kFocusChangeMask = 1L << 21,
               kPropertyChangeMask = 1L << 22;
// Event numbers are not mask bit numbers: kExpose is 12 but is selected by bit 15. Client messages
// and kMappingNotify arrive without being selected. Extension events are numbered from a base the
// server assigns, so they cannot be constants.
enum : int {
  kKeyPress = 2, kKeyRelease = 3, kButtonPress = 4, kButtonRelease = 5, kMotionNotify = 6,
  kEnterNotify = 7, kLeaveNotify = 8, kFocusIn = 9, kFocusOut = 10, kKeymapNotify = 11,
  kExpose = 12, kUnmapNotify = 18, kMapNotify = 19, kReparentNotify = 21,
  kConfigureNotify = 22, kClientMessage = 33, kMappingNotify = 34
};
// What the numbered modifiers stand for depends on the server's modifier map. Masks for buttons 2
// to 5 follow kButton1Mask bit by bit, so button 3 is 1 << 10.
constexpr unsigned kShiftMask = 1, kLockMask = 2, kControlMask = 4, kMod1Mask = 8,
                   kMod2Mask = 16, kMod5Mask = 128, kButton1Mask = 1u << 8;
constexpr unsigned long kCWBackPixel = 1u << 1, kCWBorderPixel = 1u << 3,
                        kCWBackingStore = 1u << 6, kCWOverrideRedirect = 1u << 9,
                        kCWEventMask = 1u << 11, kCWColormap = 1u << 13;
// kAllocAll makes each colormap cell writable and is refused for fixed visuals such as kTrueColor,
// which need kAllocNone.
constexpr int kInputOutput = 1, kZPixmap = 2, kAllocNone = 0, kAllocAll = 1;
constexpr char kDoRGB = 1 | 2 | 4;
constexpr int kPropModeReplace = 0;
// Predefined atoms have the same number on every server; other names must be looked up with
// XInternAtom for each display.
constexpr Atom kXA_ATOM = 4, kXA_CARDINAL = 6, kXA_STRING = 31;
// Grabs succeed with 0, the reverse of calls returning Bool or Status, where 0 is failure.
constexpr int kGrabModeAsync = 1, kGrabSuccess = 0, kRevertToParent = 2;
// Modes and details are separate sets, so kNotifyUngrab and kNotifyInferior may both be 2; compare
// each with its own field.
constexpr int kNotifyNormal = 0, kNotifyGrab = 1, kNotifyUngrab = 2, kNotifyInferior = 2;
// kPseudoColor looks pixels up in a palette, kTrueColor has fixed colours, and kDirectColor has a
// writable ramp for each channel.
constexpr int kPseudoColor = 3, kTrueColor = 4, kDirectColor = 5;
constexpr long kPPosition = 1L << 2, kPSize = 1L << 3, kPMinSize = 1L << 4, kPMaxSize = 1L << 5;
constexpr long kVisualScreenMask = 0x2, kVisualDepthMask = 0x4, kVisualClassMask = 0x8;
// The window and all its ancestors are mapped. Giving the input focus to a window in any other
// state is a protocol error.
constexpr int kIsViewable = 2;

// GLX attribute names.
enum : int {
  // In a list for glXChooseVisual, kGLX_USE_GL, kGLX_RGBA, kGLX_DOUBLEBUFFER and kGLX_STEREO stand
  // alone, while sizes are followed by a value, and 0 ends the list. So 4, 8, 5, 12, 16, 0 asks
  // for RGBA with at least 5 bits of red and 16 of depth.
  kGLX_USE_GL = 1, kGLX_BUFFER_SIZE = 2, kGLX_RGBA = 4, kGLX_DOUBLEBUFFER = 5, kGLX_STEREO = 6,
  kGLX_RED_SIZE = 8, kGLX_GREEN_SIZE = 9, kGLX_BLUE_SIZE = 10, kGLX_ALPHA_SIZE = 11,
  kGLX_DEPTH_SIZE = 12, kGLX_STENCIL_SIZE = 13, kGLX_ACCUM_RED_SIZE = 14,
  kGLX_ACCUM_GREEN_SIZE = 15, kGLX_ACCUM_BLUE_SIZE = 16, kGLX_ACCUM_ALPHA_SIZE = 17,
  kGLX_VISUAL_CAVEAT_EXT = 0x20, kGLX_NONE_EXT = 0x8000, kGLX_SLOW_VISUAL_EXT = 0x8001,
  kGLX_SAMPLE_BUFFERS = 100000, kGLX_SAMPLES = 100001, kGLX_SWAP_INTERVAL_EXT = 0x20F1
};

using XErrorHandler = int (*)(Display *, XErrorEvent *);

// Every function the back-end and its tests call, as (result, name, arguments).
#define ZYN_X11_FUNCTIONS(X)                                                                    \
  X(Display *, XOpenDisplay, (const char *))                                                    \
  X(int, XCloseDisplay, (Display *))                                                            \
  X(int, XDefaultScreen, (Display *))                                                           \
  X(Window, XRootWindow, (Display *, int))                                                      \
  X(Visual *, XDefaultVisual, (Display *, int))                                                 \
  X(int, XDefaultDepth, (Display *, int))                                                       \
  X(Colormap, XDefaultColormap, (Display *, int))                                               \
  X(int, XDisplayWidth, (Display *, int))                                                       \
  X(int, XDisplayHeight, (Display *, int))                                                      \
  X(unsigned long, XBlackPixel, (Display *, int))                                               \
  X(XPixmapFormatValues *, XListPixmapFormats, (Display *, int *))                              \
  X(XVisualInfo *, XGetVisualInfo, (Display *, long, XVisualInfo *, int *))                     \
  X(int, XFree, (void *))                                                                       \
  X(Window, XCreateWindow,                                                                      \
    (Display *, Window, int, int, unsigned, unsigned, unsigned, int, unsigned, Visual *,        \
     unsigned long, XSetWindowAttributes *))                                                    \
  X(int, XDestroyWindow, (Display *, Window))                                                   \
  X(int, XMapRaised, (Display *, Window))                                                       \
  X(int, XMapWindow, (Display *, Window))                                                       \
  X(int, XUnmapWindow, (Display *, Window))                                                     \
  X(int, XMoveResizeWindow, (Display *, Window, int, int, unsigned, unsigned))                  \
  X(int, XResizeWindow, (Display *, Window, unsigned, unsigned))                                \
  X(int, XMoveWindow, (Display *, Window, int, int))                                            \
  X(int, XRaiseWindow, (Display *, Window))                                                     \
  X(int, XSelectInput, (Display *, Window, long))                                               \
  X(Atom, XInternAtom, (Display *, const char *, Bool))                                         \
  X(Status, XSetWMProtocols, (Display *, Window, Atom *, int))                                  \
  X(int, XStoreName, (Display *, Window, const char *))                                         \
  X(int, XSetIconName, (Display *, Window, const char *))                                       \
  X(int, XChangeProperty,                                                                       \
    (Display *, Window, Atom, Atom, int, int, const unsigned char *, int))                      \
  X(int, XDeleteProperty, (Display *, Window, Atom))                                            \
  X(void, XSetWMNormalHints, (Display *, Window, XSizeHints *))                                 \
  X(Status, XSendEvent, (Display *, Window, Bool, long, XEvent *))                              \
  X(int, XFlush, (Display *))                                                                   \
  X(int, XSync, (Display *, Bool))                                                              \
  X(int, XPending, (Display *))                                                                 \
  X(int, XNextEvent, (Display *, XEvent *))                                                     \
  X(int, XPeekEvent, (Display *, XEvent *))                                                     \
  X(GC, XCreateGC, (Display *, Drawable, unsigned long, void *))                                \
  X(int, XFreeGC, (Display *, GC))                                                              \
  X(XImage *, XCreateImage,                                                                     \
    (Display *, Visual *, unsigned, int, int, char *, unsigned, unsigned, int, int))            \
  X(int, XPutImage,                                                                             \
    (Display *, Drawable, GC, XImage *, int, int, int, int, unsigned, unsigned))                \
  X(XImage *, XGetImage,                                                                        \
    (Display *, Drawable, int, int, unsigned, unsigned, unsigned long, int))                    \
  X(Colormap, XCreateColormap, (Display *, Window, Visual *, int))                              \
  X(int, XFreeColormap, (Display *, Colormap))                                                  \
  X(int, XStoreColors, (Display *, Colormap, XColor *, int))                                    \
  X(int, XInstallColormap, (Display *, Colormap))                                               \
  X(int, XSetWindowColormap, (Display *, Window, Colormap))                                     \
  X(Pixmap, XCreateBitmapFromData, (Display *, Drawable, const char *, unsigned, unsigned))     \
  X(Cursor, XCreatePixmapCursor,                                                                \
    (Display *, Pixmap, Pixmap, XColor *, XColor *, unsigned, unsigned))                        \
  X(int, XFreePixmap, (Display *, Pixmap))                                                      \
  X(int, XFreeCursor, (Display *, Cursor))                                                      \
  X(int, XDefineCursor, (Display *, Window, Cursor))                                            \
  X(int, XUndefineCursor, (Display *, Window))                                                  \
  X(int, XWarpPointer, (Display *, Window, Window, int, int, unsigned, unsigned, int, int))     \
  X(int, XGrabPointer,                                                                          \
    (Display *, Window, Bool, unsigned, int, int, Window, Cursor, Time))                        \
  X(int, XUngrabPointer, (Display *, Time))                                                     \
  X(int, XGrabKeyboard, (Display *, Window, Bool, int, int, Time))                              \
  X(int, XUngrabKeyboard, (Display *, Time))                                                    \
  X(Status, XIconifyWindow, (Display *, Window, int))                                           \
  X(int, XLookupString, (XKeyEvent *, char *, int, KeySym *, void *))                           \
  X(KeySym, XkbKeycodeToKeysym, (Display *, unsigned char, int, int))                           \
  X(Bool, XkbSetDetectableAutoRepeat, (Display *, Bool, Bool *))                                \
  X(XIM, XOpenIM, (Display *, void *, char *, char *))                                          \
  X(Status, XCloseIM, (XIM))                                                                    \
  X(XIC, XCreateIC, (XIM, ...))                                                                 \
  X(void, XDestroyIC, (XIC))                                                                    \
  X(void, XSetICFocus, (XIC))                                                                   \
  X(int, Xutf8LookupString, (XIC, XKeyEvent *, char *, int, KeySym *, Status *))               \
  X(char *, XSetLocaleModifiers, (const char *))                                                \
  X(Bool, XFilterEvent, (XEvent *, Window))                                                     \
  X(Bool, XQueryPointer,                                                                        \
    (Display *, Window, Window *, Window *, int *, int *, int *, int *, unsigned *))            \
  X(Bool, XTranslateCoordinates,                                                                \
    (Display *, Window, Window, int, int, int *, int *, Window *))                              \
  X(Status, XGetWindowAttributes, (Display *, Window, XWindowAttributes *))                     \
  X(int, XSetInputFocus, (Display *, Window, int, Time))                                        \
  X(int, XQueryKeymap, (Display *, char *))                                                     \
  X(unsigned char, XKeysymToKeycode, (Display *, KeySym))                                       \
  X(XErrorHandler, XSetErrorHandler, (XErrorHandler))                                           \
  X(int, XGetWindowProperty,                                                                    \
    (Display *, Window, Atom, long, long, Bool, Atom, Atom *, int *, unsigned long *,           \
     unsigned long *, unsigned char **))                                                        \
  X(int, XQueryColors, (Display *, Colormap, XColor *, int))                                    \
  X(int, XRefreshKeyboardMapping, (XEvent *))                                                   \
  X(KeySym *, XGetKeyboardMapping, (Display *, unsigned char, int, int *))                     \
  X(int, XChangeKeyboardMapping, (Display *, int, int, KeySym *, int))                          \
  X(int, XGetErrorText, (Display *, int, char *, int))

// Kept apart from the list above because the outcome differs: a name missing there makes load()
// fail, while one missing here only leaves have_shm false.
#define ZYN_XEXT_FUNCTIONS(X)                                                                   \
  X(Bool, XShmQueryExtension, (Display *))                                                      \
  X(int, XShmGetEventBase, (Display *))                                                         \
  X(Bool, XShmAttach, (Display *, XShmSegmentInfo *))                                           \
  X(Bool, XShmDetach, (Display *, XShmSegmentInfo *))                                           \
  X(XImage *, XShmCreateImage,                                                                  \
    (Display *, Visual *, unsigned, int, char *, XShmSegmentInfo *, unsigned, unsigned))        \
  X(Bool, XShmPutImage,                                                                         \
    (Display *, Drawable, GC, XImage *, int, int, int, int, unsigned, unsigned, Bool))

// glx_load fails if one of these is missing, so optional entry points such as the swap-interval
// calls do not belong here; X11Video has its own pointers for them.
#define ZYN_GLX_FUNCTIONS(X)                                                                    \
  X(Bool, glXQueryExtension, (Display *, int *, int *))                                         \
  X(XVisualInfo *, glXChooseVisual, (Display *, int, int *))                                    \
  X(GLXContext, glXCreateContext, (Display *, XVisualInfo *, GLXContext, Bool))                 \
  X(void, glXDestroyContext, (Display *, GLXContext))                                           \
  X(Bool, glXMakeCurrent, (Display *, GLXDrawable, GLXContext))                                 \
  X(void, glXSwapBuffers, (Display *, GLXDrawable))                                             \
  X(void *, glXGetProcAddressARB, (const unsigned char *))                                      \
  X(const char *, glXQueryExtensionsString, (Display *, int))                                   \
  X(int, glXGetConfig, (Display *, XVisualInfo *, int, int *))

// Turns a list entry into a null function pointer: X(int, XFree, (void *)) becomes int
// (*XFree)(void *) = nullptr. The loader runs the same list to fill the members, so adding one
// entry both declares and loads a function.
#define ZYN_X11_DECLARE(ret, name, args) ret(*name) args = nullptr;

// The client library's functions, filled by load().
struct Xlib {
  // Members carry the exported names because the loader uses one spelling for symbol and member.
  // load() fills a local copy and publishes it only once these are all found.
  ZYN_X11_FUNCTIONS(ZYN_X11_DECLARE)
  // MIT-SHM (null when the extension library is missing).
  bool have_shm = false;
  // Test have_shm before calling these, not the pointers themselves. It speaks only for the
  // library; whether the server supports the extension is a separate question for
  // XShmQueryExtension.
  ZYN_XEXT_FUNCTIONS(ZYN_X11_DECLARE)
};

// The GLX entry points of an OpenGL library (see glx_load).
struct Glx {
  // Set only after each entry point was found, so a failed glx_load leaves the caller's structure
  // as it was.
  void *library = nullptr;
  ZYN_GLX_FUNCTIONS(ZYN_X11_DECLARE)
};

#undef ZYN_X11_DECLARE

// Loads the client library (and the shared-memory extension when present)
// once per process; null with the error stored when it cannot be loaded.
// The libraries stay loaded until the process ends: the client library
// registers handlers with the C run-time that must not outlive it.
Xlib *load();

// Opens an OpenGL library with GLX (null path: the system's default) into
// *glx; 0, or -1 with the error stored. glx_unload forgets the entry
// points; the library itself stays loaded for the process.
int glx_load(Glx *glx, const char *path);
// Resets the whole structure to nulls. Entry points copied elsewhere, like the swap-interval
// pointers in X11Video, are not touched.
void glx_unload(Glx *glx);

// The error handler the back-end installs while it holds a display:
// protocol errors are counted and remembered instead of ending the process.
// trap_begin resets the record; trap_end syncs and returns the error code
// seen since (0 for none).
void trap_begin(Display *display);
// The first error wins: codes 3 and then 9 give 3. Reading also clears the record. There is one
// record for the process, so traps do not nest: an inner trap_begin wipes what the outer one had
// seen.
int trap_end(Display *display);
// Call it after load() has succeeded, since it goes through the loaded functions, and before the
// first trap, because Xlib's default handler ends the process. The handler covers every display
// connection in the process; repeated calls do nothing.
void install_error_handler();

}  // namespace zyn::x11

#endif
