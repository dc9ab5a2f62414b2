// Turning X events into the stack's events: keys through the keysym table
// (text through the input method), pointer motion, buttons and wheel,
// relative motion while grabbed with the cursor hidden, focus, exposure,
// resizing, and the window manager's close request as quit.
#ifndef _WIN32

#include <cstring>

#include "zyn/backends/x11/x11_video.h"
#include "zyn/events/events_internal.h"

namespace zyn::x11 {

namespace {

constexpr uint8_t kPressed = 1, kReleased = 0;

// Keysyms of the function-key page (0xFF00-0xFFFF) and their key symbols.
struct KeyPair {
  uint16_t keysym_low;  // the keysym's low byte, page 0xFF
  int16_t symbol;
};
constexpr KeyPair kFunctionKeys[] = {
    {0x08, 8},   {0x09, 9},   {0x0B, 12},  {0x0D, 13},  {0x13, 19},  {0x14, 302}, {0x15, 317},
    {0x1B, 27},  {0xFF, 127}, {0x20, 314}, {0x50, 278}, {0x51, 276}, {0x52, 273}, {0x53, 275},
    {0x54, 274}, {0x55, 280}, {0x56, 281}, {0x57, 279}, {0x61, 316}, {0x63, 277}, {0x65, 322},
    {0x67, 319}, {0x6A, 315}, {0x6B, 318}, {0x7E, 313}, {0x7F, 300},
    // Keypad: with num lock off the navigation keysyms stand for the digits.
    {0x8D, 271}, {0x95, 263}, {0x96, 260}, {0x97, 264}, {0x98, 262}, {0x99, 258}, {0x9A, 265},
    {0x9B, 259}, {0x9C, 257}, {0x9D, 261}, {0x9E, 256}, {0x9F, 266}, {0xAA, 268}, {0xAB, 270},
    {0xAC, 266}, {0xAD, 269}, {0xAE, 266}, {0xAF, 267}, {0xB0, 256}, {0xB1, 257}, {0xB2, 258},
    {0xB3, 259}, {0xB4, 260}, {0xB5, 261}, {0xB6, 262}, {0xB7, 263}, {0xB8, 264}, {0xB9, 265},
    {0xBD, 272},
    // Modifiers.
    {0xE1, 304}, {0xE2, 303}, {0xE3, 306}, {0xE4, 305}, {0xE5, 301}, {0xE7, 310}, {0xE8, 309},
    {0xE9, 308}, {0xEA, 307}, {0xEB, 311}, {0xEC, 312},
};

int16_t g_function_keys[256];

// The pointer position the last warp to the centre produced; its motion
// event is not motion of the user's.
int g_centre_x = -1, g_centre_y = -1;

uint16_t utf8_first(const char *s, int n) {
  const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
  if (n <= 0) return 0;
  uint32_t c;
  int len;
  if (u[0] < 0x80) c = u[0], len = 1;
  else if ((u[0] & 0xE0) == 0xC0) c = u[0] & 0x1F, len = 2;
  else if ((u[0] & 0xF0) == 0xE0) c = u[0] & 0x0F, len = 3;
  else return 0;  // beyond the 16-bit plane
  if (n != len) return 0;  // exactly one character
  for (int i = 1; i < len; ++i) {
    if ((u[i] & 0xC0) != 0x80) return 0;
    c = c << 6 | (u[i] & 0x3F);
  }
  return static_cast<uint16_t>(c);
}

// The character of a printable keysym: Latin-1 ones are their code, the
// Unicode page holds the code point plus 0x01000000.
uint16_t keysym_text(KeySym sym) {
  if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) return static_cast<uint16_t>(sym);
  if (sym >= 0x01000100 && sym <= 0x0100FFFF) return static_cast<uint16_t>(sym & 0xFFFF);
  return 0;
}

// A key the cached keyboard mapping does not know (one a tool has just
// bound to a keysym the layout lacks): asks the server for its keysym.
KeySym server_keysym(X11Video *h, unsigned keycode, bool shifted) {
  int per = 0;
  KeySym *syms = h->x->XGetKeyboardMapping(h->display, static_cast<unsigned char>(keycode), 1, &per);
  if (!syms) return 0;
  KeySym sym = per > 1 && shifted && syms[1] ? syms[1] : per > 0 ? syms[0] : 0;
  h->x->XFree(syms);
  return sym;
}

void fill_key(ZYN_VideoDevice *d, XKeyEvent *e, bool pressed, ZYN_KeyInfo *key) {
  X11Video *h = state(d);
  std::memset(key, 0, sizeof *key);
  key->scan_code = static_cast<uint8_t>(e->keycode);
  KeySym sym = h->x->XkbKeycodeToKeysym(h->display, static_cast<unsigned char>(e->keycode), 0, 0);
  if (sym == 0) sym = server_keysym(h, e->keycode, e->state & kShiftMask);
  key->key_symbol = translate_keysym(sym);
  if (!pressed || !ZYN_EnableUNICODE(-1)) return;
  char text[32];
  KeySym typed = 0;
  if (h->ic) {
    Status status = 0;
    int n = h->x->Xutf8LookupString(h->ic, e, text, sizeof text, &typed, &status);
    if (n > 0 && n < static_cast<int>(sizeof text)) key->char16 = utf8_first(text, n);
  } else {
    int n = h->x->XLookupString(e, text, sizeof text, &typed, nullptr);
    if (n == 1) key->char16 = static_cast<unsigned char>(text[0]);  // Latin-1
  }
  // An input method in a locale without the character gives no text; the
  // keysym of a printable character still names it.
  if (!key->char16) key->char16 = keysym_text(typed ? typed : sym);
}

// A release the server sends between two repeated presses (where it has
// no detectable repeat): true when the next event is the press of the same
// key at the same time, which is then dropped too.
bool is_server_repeat(X11Video *h, XKeyEvent *release) {
  if (h->detectable_repeat || !h->x->XPending(h->display)) return false;
  XEvent next;
  h->x->XPeekEvent(h->display, &next);
  if (next.type != kKeyPress || next.xkey.keycode != release->keycode ||
      next.xkey.time != release->time)
    return false;
  h->x->XNextEvent(h->display, &next);
  return true;
}

// Reads the modifiers back from the server after focus comes back (keys
// pressed while another window had the focus never reached this one):
// the shift, control and alt keys of each side, and the lock toggles.
void resync_modifiers(X11Video *h) {
  char keymap[32];
  h->x->XQueryKeymap(h->display, keymap);
  uint8_t *keys = ZYN_GetKeyState(nullptr);
  struct Side {
    KeySym keysym;
    int symbol, mod;
  };
  static const Side sides[] = {
      {0xFFE1, 304, ZYN_KMOD_LSHIFT}, {0xFFE2, 303, ZYN_KMOD_RSHIFT},
      {0xFFE3, 306, ZYN_KMOD_LCTRL},  {0xFFE4, 305, ZYN_KMOD_RCTRL},
      {0xFFE9, 308, ZYN_KMOD_LALT},   {0xFFEA, 307, ZYN_KMOD_RALT},
  };
  int mods = 0;
  for (const Side &side : sides) {
    unsigned code = h->x->XKeysymToKeycode(h->display, side.keysym);
    if (code && (keymap[code / 8] & (1 << (code % 8)))) {
      mods |= side.mod;
      keys[side.symbol] = 1;
    }
  }
  Window root_w = 0, child = 0;
  int rx, ry, wx, wy;
  unsigned mask = 0;
  h->x->XQueryPointer(h->display, h->window, &root_w, &child, &rx, &ry, &wx, &wy, &mask);
  if (mask & kLockMask) {
    mods |= ZYN_KMOD_CAPS;
    keys[ZYN_KEY_CAPSLOCK] = 1;
  }
  if (mask & kMod2Mask) {  // where the usual layouts keep num lock
    mods |= ZYN_KMOD_NUM;
    keys[ZYN_KEY_NUMLOCK] = 1;
  }
  ZYN_SetModState(mods);
}

void warp_to_centre(X11Video *h) {
  g_centre_x = h->window_w / 2;
  g_centre_y = h->window_h / 2;
  h->x->XWarpPointer(h->display, 0, h->window, 0, 0, 0, 0, g_centre_x, g_centre_y);
  h->x->XFlush(h->display);
}

void on_motion(ZYN_VideoDevice *d, int px, int py) {
  X11Video *h = state(d);
  if (h->relative_mouse) {
    if (px == g_centre_x && py == g_centre_y) return;
    int dx = px - h->window_w / 2, dy = py - h->window_h / 2;
    if (dx || dy) zyn::events::post_mouse_motion(0, 1, dx, dy);
    warp_to_centre(h);
    return;
  }
  zyn::events::post_mouse_motion(0, 0, px, py);
}

uint8_t map_button(unsigned b) {
  switch (b) {
    case 1: case 2: case 3: case 4: case 5: return static_cast<uint8_t>(b);
    case 8: return 6;
    case 9: return 7;
    default: return 0;
  }
}

void dispatch(ZYN_VideoDevice *d, XEvent *e) {
  X11Video *h = state(d);
  if (e->type == kMappingNotify) {
    // The keyboard was remapped (by a tool that types characters the
    // layout lacks, say): look keys up in the new mapping from now on.
    h->x->XRefreshKeyboardMapping(e);
    return;
  }
  if (e->xany.window != h->window) return;
  switch (e->type) {
    case kKeyPress: {
      ZYN_KeyInfo key;
      fill_key(d, &e->xkey, true, &key);
      zyn::events::post_keyboard(kPressed, &key);
      break;
    }
    case kKeyRelease: {
      if (is_server_repeat(h, &e->xkey)) break;
      ZYN_KeyInfo key;
      fill_key(d, &e->xkey, false, &key);
      zyn::events::post_keyboard(kReleased, &key);
      break;
    }
    case kButtonPress:
    case kButtonRelease: {
      uint8_t b = map_button(e->xbutton.keycode);
      if (!b) break;
      int bx = h->relative_mouse ? 0 : e->xbutton.x, by = h->relative_mouse ? 0 : e->xbutton.y;
      zyn::events::post_mouse_button(e->type == kButtonPress ? kPressed : kReleased, b, bx,
                                     by);
      break;
    }
    case kMotionNotify:
      on_motion(d, e->xmotion.x, e->xmotion.y);
      break;
    case kEnterNotify:
      if (e->xcrossing.mode == kNotifyGrab || e->xcrossing.mode == kNotifyUngrab) break;
      zyn::events::post_app_focus(1, ZYN_APP_MOUSEFOCUS);
      if (!h->relative_mouse) zyn::events::post_mouse_motion(0, 0, e->xcrossing.x, e->xcrossing.y);
      break;
    case kLeaveNotify:
      if (e->xcrossing.mode == kNotifyGrab || e->xcrossing.mode == kNotifyUngrab ||
          e->xcrossing.detail == kNotifyInferior)
        break;
      zyn::events::post_app_focus(0, ZYN_APP_MOUSEFOCUS);
      break;
    case kFocusIn:
      if (e->xfocus.mode == kNotifyGrab || e->xfocus.mode == kNotifyUngrab) break;
      if (h->ic) h->x->XSetICFocus(h->ic);
      zyn::events::post_app_focus(1, ZYN_APP_INPUTFOCUS);
      resync_modifiers(h);
      break;
    case kFocusOut:
      if (e->xfocus.mode == kNotifyGrab || e->xfocus.mode == kNotifyUngrab) break;
      zyn::events::post_app_focus(0, ZYN_APP_INPUTFOCUS);
      break;
    case kMapNotify:
      zyn::events::post_app_focus(1, ZYN_APP_ACTIVE);
      break;
    case kUnmapNotify:
      zyn::events::post_app_focus(0, ZYN_APP_ACTIVE | ZYN_APP_INPUTFOCUS);
      break;
    case kExpose:
      if (e->xexpose.count == 0) {
        redraw(d);
        zyn::events::post_expose();
      }
      break;
    case kConfigureNotify:
      if (h->resizable && (e->xconfigure.width != h->window_w ||
                           e->xconfigure.height != h->window_h)) {
        zyn::events::post_resize(e->xconfigure.width, e->xconfigure.height);
      }
      break;
    case kClientMessage:
      if (e->xclient.message_type == h->wm_protocols && e->xclient.format == 32 &&
          static_cast<Atom>(e->xclient.data.l[0]) == h->wm_delete_window)
        zyn::events::post_quit();
      break;
    default:
      break;
  }
}

}  // namespace

int translate_keysym(KeySym sym) {
  if (sym >= 0x20 && sym <= 0x7E) {
    if (sym >= 'A' && sym <= 'Z') return static_cast<int>(sym + 32);
    // Printable ASCII has names from 32 to 64 and 91 to 126 except 34's neighbours.
    return static_cast<int>(sym);
  }
  if (sym >= 0xA0 && sym <= 0xFF) return static_cast<int>(sym);  // Latin-1: the world keys
  if ((sym & 0xFFFFFF00) == 0xFF00) return g_function_keys[sym & 0xFF];
  if (sym >= 0xFFBE && sym <= 0xFFCC) return static_cast<int>(282 + (sym - 0xFFBE));
  if (sym == 0xFE03) return 313;   // level-3 shift: alt gr
  if (sym == 0x20AC) return 321;   // euro
  return 0;
}

void build_key_table(ZYN_VideoDevice *) {
  std::memset(g_function_keys, 0, sizeof g_function_keys);
  for (const KeyPair &p : kFunctionKeys) g_function_keys[p.keysym_low] = p.symbol;
  // F1-F15 live on the same page.
  for (int i = 0; i < 15; ++i) g_function_keys[0xBE + i] = static_cast<int16_t>(282 + i);
}

void pump_events(ZYN_VideoDevice *d) {
  X11Video *h = state(d);
  if (!h->display) return;
  Xlib *x = h->x;
  while (x->XPending(h->display)) {
    XEvent e;
    x->XNextEvent(h->display, &e);
    if (x->XFilterEvent(&e, 0)) continue;  // taken by the input method
    dispatch(d, &e);
  }
}

void refresh_mouse(ZYN_VideoDevice *d) {
  X11Video *h = state(d);
  if (!h->window) return;
  Window root_w = 0, child = 0;
  int rx, ry, wx, wy;
  unsigned mask;
  if (h->x->XQueryPointer(h->display, h->window, &root_w, &child, &rx, &ry, &wx, &wy, &mask) &&
      wx >= 0 && wy >= 0 && wx < h->window_w && wy < h->window_h) {
    zyn::events::post_app_focus(1, ZYN_APP_MOUSEFOCUS);
    zyn::events::post_mouse_motion(0, 0, wx, wy);
  } else {
    zyn::events::post_app_focus(0, ZYN_APP_MOUSEFOCUS);
  }
}

void recheck_mouse_mode(ZYN_VideoDevice *d) {
  X11Video *h = state(d);
  bool relative = h->cursor_hidden && (d->grab & ZYN_GRAB_ON) && h->window;
  if (relative == h->relative_mouse) return;
  h->relative_mouse = relative;
  if (relative) warp_to_centre(h);
  else g_centre_x = g_centre_y = -1;
}

}  // namespace zyn::x11

#endif
