// Keyboard and mouse messages of the application window turned into zyn
// events: the virtual-key translation, Unicode characters, buttons, wheel,
// motion (absolute or relative to the window centre), mouse focus, and the
// modifier state read back on activation.
#include <windows.h>
#include <windowsx.h>

#include <cstring>

#include "zyn/backends/win32/window.h"
#include "zyn/events/events_internal.h"

namespace {

// Key symbols by virtual key.
int g_keymap[256];
// Stays false until fill_keymap has run. Before that the table is all zeros and key_symbol answers
// 0 for everything but keypad Enter.
bool g_keymap_built = false;
HKL g_us_layout = nullptr;

using TrackMouseEventFn = BOOL(WINAPI *)(LPTRACKMOUSEEVENT);
// Looked up at run time by build_key_table. While it is null, a timer that polls the cursor
// position stands in for it.
TrackMouseEventFn g_track_mouse_event = nullptr;
bool g_track_looked_up = false;
// True while a leave request or the polling timer is pending. WM_MOUSELEAVE clears it, so that the
// next mouse move arms the tracking again.
bool g_tracking = false;
constexpr UINT_PTR kLeaveTimer = 0x5A59;

// Virtual keys not set here keep symbol 0. The generic VK_SHIFT, VK_CONTROL and VK_MENU are among
// them, which is why handle_key_message works out the side first.
void fill_keymap() {
  std::memset(g_keymap, 0, sizeof g_keymap);
  const int same[] = {8, 9, 12, 13, 19, 27, 32};
  for (int k : same) g_keymap[k] = k;
  for (int k = '0'; k <= '9'; ++k) g_keymap[k] = k;
  // Letters give their lower-case character whatever the shift state: 'A' (65) becomes 97.
  for (int k = 'A'; k <= 'Z'; ++k) g_keymap[k] = k - 'A' + 'a';
  g_keymap[VK_DELETE] = 127;
  g_keymap[VK_OEM_7] = 39;       // 222 apostrophe
  g_keymap[VK_OEM_COMMA] = 44;   // 188
  g_keymap[VK_OEM_MINUS] = 45;   // 189
  g_keymap[VK_OEM_PERIOD] = 46;  // 190
  g_keymap[VK_OEM_2] = 47;       // 191 slash
  g_keymap[VK_OEM_1] = 59;       // 186 semicolon
  g_keymap[VK_OEM_PLUS] = 61;    // 187 equals
  g_keymap[VK_OEM_4] = 91;       // 219 left bracket
  g_keymap[VK_OEM_5] = 92;       // 220 backslash
  g_keymap[VK_OEM_6] = 93;       // 221 right bracket
  g_keymap[VK_OEM_102] = 60;     // 226 less-than
  g_keymap[VK_OEM_3] = 96;       // 192 back quote
  g_keymap[VK_OEM_8] = 96;       // 223
  // Keypad digits are 256 to 265, apart from the digits of the main row, which keep their
  // character codes.
  for (int k = 0; k <= 9; ++k) g_keymap[VK_NUMPAD0 + k] = 256 + k;
  g_keymap[VK_DECIMAL] = 266;
  g_keymap[VK_DIVIDE] = 267;
  g_keymap[VK_MULTIPLY] = 268;
  g_keymap[VK_SUBTRACT] = 269;
  g_keymap[VK_ADD] = 270;
  g_keymap[VK_UP] = 273;
  g_keymap[VK_DOWN] = 274;
  g_keymap[VK_RIGHT] = 275;
  g_keymap[VK_LEFT] = 276;
  g_keymap[VK_INSERT] = 277;
  g_keymap[VK_HOME] = 278;
  g_keymap[VK_END] = 279;
  g_keymap[VK_PRIOR] = 280;
  g_keymap[VK_NEXT] = 281;
  for (int k = 0; k < 15; ++k) g_keymap[VK_F1 + k] = 282 + k;
  g_keymap[VK_NUMLOCK] = 300;
  g_keymap[VK_CAPITAL] = 301;
  g_keymap[VK_SCROLL] = 302;
  g_keymap[VK_RSHIFT] = 303;
  g_keymap[VK_LSHIFT] = 304;
  g_keymap[VK_RCONTROL] = 305;
  g_keymap[VK_LCONTROL] = 306;
  g_keymap[VK_RMENU] = 307;
  g_keymap[VK_LMENU] = 308;
  g_keymap[VK_LWIN] = 311;
  g_keymap[VK_RWIN] = 312;
  g_keymap[VK_HELP] = 315;
  g_keymap[VK_PRINT] = 316;
  g_keymap[VK_SNAPSHOT] = 316;
  g_keymap[VK_CANCEL] = 318;
  g_keymap[VK_APPS] = 319;
}

// The key symbol of a (side-resolved) virtual key and the message's scan code.
int key_symbol(UINT vk, int scan, bool extended) {
  // Both Enter keys send VK_RETURN; the extended bit alone marks the one on the keypad.
  if (vk == VK_RETURN && extended) return 271;  // keypad enter
  // These keys keep their virtual key, because a scan code without its extended bit is ambiguous
  // for them: keypad divide shares one with slash, Pause with Num Lock, and left and right
  // modifiers would fall back to the generic key.
  switch (vk) {
    case VK_PAUSE:
    case VK_SNAPSHOT:
    case VK_LWIN:
    case VK_RWIN:
    case VK_APPS:
    case VK_MULTIPLY:
    case VK_ADD:
    case VK_SUBTRACT:
    case VK_DIVIDE:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_LMENU:
    case VK_RMENU:
      break;
    default: {
      // The position on the keyboard, read in the US layout, so that the
      // symbols do not move with the user's layout.
      // A message without a scan code (synthesised input) keeps its key.
      UINT mapped = scan ? MapVirtualKeyExA(static_cast<UINT>(scan), MAPVK_VSC_TO_VK,
                                            g_us_layout ? g_us_layout : GetKeyboardLayout(0))
                         : 0;
      // Keypad keys share scan codes with the navigation keys, which differ by being extended.
      // Keypad 8 maps to VK_UP without the extended bit, becomes VK_NUMPAD8 and gives 264, with
      // Num Lock on or off; the separate up arrow is extended, stays VK_UP and gives 273.
      if (!extended) {
        switch (mapped) {
          case VK_CLEAR: mapped = VK_NUMPAD5; break;
          case VK_PRIOR: mapped = VK_NUMPAD9; break;
          case VK_NEXT: mapped = VK_NUMPAD3; break;
          case VK_END: mapped = VK_NUMPAD1; break;
          case VK_HOME: mapped = VK_NUMPAD7; break;
          case VK_LEFT: mapped = VK_NUMPAD4; break;
          case VK_UP: mapped = VK_NUMPAD8; break;
          case VK_RIGHT: mapped = VK_NUMPAD6; break;
          case VK_DOWN: mapped = VK_NUMPAD2; break;
          case VK_INSERT: mapped = VK_NUMPAD0; break;
          case VK_DELETE: mapped = VK_DECIMAL; break;
          default: break;
        }
      }
      // A scan code with no key in the layout maps to 0, and the key of the message is then kept.
      if (mapped) vk = mapped;
      break;
    }
  }
  return g_keymap[vk & 0xFF];
}

bool down(SHORT state) { return (state & 0x8000) != 0; }

// Which shift key a message is about. Scan code 0x2A is the left key and
// 0x36 the right one when the per-side state does not tell.
UINT resolve_shift(bool pressed, int scan) {
  // The library's key table still holds the state before this message, while GetKeyState already
  // includes it. The side on which the two disagree is the one that moved: with left shift held
  // and right shift going down, left agrees on both sides and right is new, so VK_RSHIFT is
  // returned.
  const uint8_t *keys = ZYN_GetKeyState(nullptr);
  bool lib_left = keys[ZYN_KEY_LSHIFT] != 0, lib_right = keys[ZYN_KEY_RSHIFT] != 0;
  bool sys_left = down(GetKeyState(VK_LSHIFT)), sys_right = down(GetKeyState(VK_RSHIFT));
  if (pressed) {
    if (!lib_left && sys_left) return VK_LSHIFT;
    if (!lib_right && sys_right) return VK_RSHIFT;
  } else {
    if (lib_left && !sys_left) return VK_LSHIFT;
    if (lib_right && !sys_right) return VK_RSHIFT;
  }
  if (scan == 0x36) return VK_RSHIFT;
  if (scan == 0x2A) return VK_LSHIFT;
  return VK_SHIFT;
}

// Fills `key` completely. `vk` is the side-resolved key that selects the symbol; `original_vk` is
// the key as the message gave it, which ToUnicode needs to apply the user's own layout.
void fill_key(UINT vk, UINT original_vk, LPARAM lparam, bool pressed, ZYN_KeyInfo *key) {
  int scan = static_cast<int>((lparam >> 16) & 0xFF);
  bool extended = (lparam & (1 << 24)) != 0;
  std::memset(key, 0, sizeof *key);
  key->scan_code = static_cast<uint8_t>(scan);
  key->key_symbol = key_symbol(vk, scan, extended);
  // Characters are worked out for presses alone, and just while Unicode translation is on; passing
  // -1 asks for the setting. A dead key or a result of several characters does not return 1 and
  // leaves char16 at 0.
  if (pressed && ZYN_EnableUNICODE(-1) > 0) {
    BYTE state[256];
    WCHAR chars[4];
    if (GetKeyboardState(state) &&
        ToUnicode(original_vk, static_cast<UINT>(scan), state, chars, 4, 0) == 1)
      key->char16 = chars[0];
  }
}

// Polls every 100 ms in place of TrackMouseEvent. If a position cannot be read, the timer keeps
// running and the next tick tries again.
void CALLBACK leave_timer(HWND hwnd, UINT, UINT_PTR id, DWORD) {
  RECT r;
  POINT p;
  if (!GetClientRect(hwnd, &r) || !GetCursorPos(&p)) return;
  POINT tl = {r.left, r.top}, br = {r.right, r.bottom};
  ClientToScreen(hwnd, &tl);
  ClientToScreen(hwnd, &br);
  RECT screen_rect = {tl.x, tl.y, br.x, br.y};
  // The window under the cursor is checked as well, since another window may cover this one inside
  // the same rectangle. The posted WM_MOUSELEAVE takes the same path in handle_mouse_message as a
  // real one.
  if (!PtInRect(&screen_rect, p) || WindowFromPoint(p) != hwnd) {
    KillTimer(hwnd, id);
    g_tracking = false;
    PostMessageA(hwnd, WM_MOUSELEAVE, 0, 0);
  }
}

}  // namespace

namespace zyn::win32 {

// May be called repeatedly: the table and the function lookup are done once, while loading the US
// layout is tried again as long as it has failed.
void build_key_table(ZYN_VideoDevice *) {
  if (!g_keymap_built) {
    fill_keymap();
    g_keymap_built = true;
  }
  if (!g_us_layout) g_us_layout = LoadKeyboardLayoutA("00000409", KLF_NOTELLSHELL);
  if (!g_track_looked_up) {
    HMODULE user = GetModuleHandleA("USER32.DLL");
    if (user) {
      FARPROC proc = GetProcAddress(user, "TrackMouseEvent");
      // The pointer is copied bytewise to avoid a cast between unrelated function types, which
      // needs both to have the same size.
      static_assert(sizeof proc == sizeof g_track_mouse_event);
      std::memcpy(&g_track_mouse_event, &proc, sizeof proc);
    }
    g_track_looked_up = true;
  }
}

// Called on each mouse move, so it returns at once when already armed. A leave request is used up
// by the WM_MOUSELEAVE it produces and has to be made anew after that. If arming fails, g_tracking
// stays false and the next move retries.
void track_mouse_leave(HWND hwnd) {
  if (g_tracking) return;
  if (g_track_mouse_event) {
    TRACKMOUSEEVENT t;
    std::memset(&t, 0, sizeof t);
    t.cbSize = sizeof t;
    t.dwFlags = TME_LEAVE;
    t.hwndTrack = hwnd;
    g_tracking = g_track_mouse_event(&t) != 0;
  } else {
    g_tracking = SetTimer(hwnd, kLeaveTimer, 100, leave_timer) != 0;
  }
}

void stop_mouse_tracking(HWND hwnd) {
  if (g_tracking) {
    if (g_track_mouse_event) {
      TRACKMOUSEEVENT t;
      std::memset(&t, 0, sizeof t);
      t.cbSize = sizeof t;
      // Cancelling needs the same TME_LEAVE flag and window as the request it withdraws.
      t.dwFlags = TME_LEAVE | TME_CANCEL;
      t.hwndTrack = hwnd;
      g_track_mouse_event(&t);
    } else {
      KillTimer(hwnd, kLeaveTimer);
    }
  }
  g_tracking = false;
}

LRESULT handle_key_message(ZYN_VideoDevice *, HWND, UINT msg, WPARAM wparam, LPARAM lparam,
                           bool *handled) {
  int scan = static_cast<int>((lparam >> 16) & 0xFF);
  bool extended = (lparam & (1 << 24)) != 0;
  switch (msg) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP: {
      *handled = true;
      bool pressed = msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN;
      // Auto-repeat is the library's own.
      if (pressed && (lparam & (1 << 30))) return 0;
      UINT vk = static_cast<UINT>(wparam);
      switch (vk) {
        case VK_SHIFT: vk = resolve_shift(pressed, scan); break;
        // Right Ctrl and right Alt carry the extended bit. Right shift does not, so shift needs
        // resolve_shift.
        case VK_CONTROL: vk = extended ? VK_RCONTROL : VK_LCONTROL; break;
        case VK_MENU: vk = extended ? VK_RMENU : VK_LMENU; break;
        default: break;
      }
      ZYN_KeyInfo key;
      if (!pressed && vk == VK_SNAPSHOT) {
        // The system keeps the press of print screen to itself.
        const uint8_t *keys = ZYN_GetKeyState(nullptr);
        // 316 is the symbol g_keymap gives VK_SNAPSHOT. If the library has not seen it go down, a
        // press is posted ahead of the release, so that the two come as a pair.
        if (!keys[316]) {
          fill_key(vk, static_cast<UINT>(wparam), lparam, true, &key);
          zyn::events::post_keyboard(1, &key);
        }
      }
      fill_key(vk, static_cast<UINT>(wparam), lparam, pressed, &key);
      zyn::events::post_keyboard(pressed ? 1 : 0, &key);
      // Alt+F4 also asks to close the window, as everywhere on the system:
      // the default procedure turns it into a close request (a quit event).
      if (msg == WM_SYSKEYDOWN && wparam == VK_F4 && (lparam & (1 << 29))) *handled = false;
      return 0;
    }
    case WM_SYSCOMMAND: {
      WPARAM command = wparam & 0xFFF0;
      // The low four bits of a system command are used by the system and are masked off before
      // comparing. Other commands leave `handled` as the caller set it.
      if ((command == SC_SCREENSAVE || command == SC_MONITORPOWER) &&
          !window_state().screensaver_allowed) {
        *handled = true;
        return 0;
      }
      return 0;
    }
    default:
      return 0;
  }
}

// Returns true when the message has been dealt with. Mouse focus is posted before the motion that
// brings the pointer in.
bool handle_mouse_message(ZYN_VideoDevice *, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  WindowState &w = window_state();
  switch (msg) {
    case WM_MOUSEMOVE: {
      if (w.mouse_outside || !(ZYN_GetAppState() & ZYN_APP_MOUSEFOCUS)) {
        w.mouse_outside = false;
        zyn::events::post_app_focus(1, ZYN_APP_MOUSEFOCUS);
      }
      track_mouse_leave(hwnd);
      // The macros keep the sign. While the mouse is captured, positions left of or above the
      // client area are negative.
      int x = GET_X_LPARAM(lparam), y = GET_Y_LPARAM(lparam);
      if (w.relative_mouse) {
        RECT r;
        GetClientRect(hwnd, &r);
        POINT centre = {(r.right - r.left) / 2, (r.bottom - r.top) / 2};
        int dx = x - centre.x, dy = y - centre.y;
        // Moving the cursor back to the centre causes another WM_MOUSEMOVE, this time with no
        // offset, and this test drops it. In a 640 by 480 client area the centre is 320, 240; a
        // move to 330, 235 posts 10, -5.
        if (dx || dy) {
          zyn::events::post_mouse_motion(0, 1, dx, dy);
          ClientToScreen(hwnd, &centre);
          SetCursorPos(centre.x, centre.y);
        }
      } else {
        zyn::events::post_mouse_motion(0, 0, x, y);
      }
      return true;
    }
    case WM_MOUSELEAVE:
      // The leave request is spent, so the flag must drop here or track_mouse_leave would not arm
      // again.
      g_tracking = false;
      w.mouse_outside = true;
      zyn::events::post_app_focus(0, ZYN_APP_MOUSEFOCUS);
      return true;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_XBUTTONDOWN:
    case WM_XBUTTONUP: {
      uint8_t button;
      bool pressed;
      switch (msg) {
        case WM_LBUTTONDOWN: button = 1; pressed = true; break;
        case WM_LBUTTONUP: button = 1; pressed = false; break;
        case WM_MBUTTONDOWN: button = 2; pressed = true; break;
        case WM_MBUTTONUP: button = 2; pressed = false; break;
        case WM_RBUTTONDOWN: button = 3; pressed = true; break;
        case WM_RBUTTONUP: button = 3; pressed = false; break;
        default:
          // The extra buttons are 6 and 7 because 4 and 5 stand for the wheel.
          button = GET_XBUTTON_WPARAM(wparam) == XBUTTON1 ? 6 : 7;
          pressed = msg == WM_XBUTTONDOWN;
          break;
      }
      uint8_t held = ZYN_GetMouseState(nullptr, nullptr);
      // `held` was read before this press is posted, so the capture starts with the first button.
      // It lets a drag that ends outside the window still deliver its release.
      if (pressed && !held) SetCapture(hwnd);
      int x = 0, y = 0;
      if (!w.relative_mouse) {
        x = GET_X_LPARAM(lparam);
        y = GET_Y_LPARAM(lparam);
      }
      zyn::events::post_mouse_button(pressed ? 1 : 0, button, x, y);
      // The state is read again after posting, so the capture lasts until the last button is up.
      // It is released only if this window still owns it.
      if (!pressed && !ZYN_GetMouseState(nullptr, nullptr) && GetCapture() == hwnd)
        ReleaseCapture();
      return true;
    }
    case WM_MOUSEWHEEL: {
      int delta = GET_WHEEL_DELTA_WPARAM(wparam);
      if (delta == 0) return true;
      // Wheel steps are reported as a click of button 4 (away from the user) or 5, one press and
      // release for each message whatever the size of the delta.
      uint8_t button = delta > 0 ? 4 : 5;
      zyn::events::post_mouse_button(1, button, 0, 0);
      zyn::events::post_mouse_button(0, button, 0, 0);
      return true;
    }
    default:
      return false;
  }
}

// Brings the library's key table and modifier mask in line with keys that changed while the window
// did not receive messages. It posts no events.
void resync_modifiers() {
  BYTE state[256];
  if (!GetKeyboardState(state)) return;
  uint8_t *keys = ZYN_GetKeyState(nullptr);
  int mods = 0;
  struct Side {
    int vk, sym, mod;
  };
  const Side sides[] = {
      {VK_LSHIFT, ZYN_KEY_LSHIFT, ZYN_KMOD_LSHIFT},     {VK_RSHIFT, ZYN_KEY_RSHIFT, ZYN_KMOD_RSHIFT},
      {VK_LCONTROL, ZYN_KEY_LCTRL, ZYN_KMOD_LCTRL},     {VK_RCONTROL, ZYN_KEY_RCTRL, ZYN_KMOD_RCTRL},
      {VK_LMENU, ZYN_KEY_LALT, ZYN_KMOD_LALT},          {VK_RMENU, ZYN_KEY_RALT, ZYN_KMOD_RALT},
  };
  for (const Side &s : sides) {
    // The high bit means the key is held down; for the lock keys below, the low bit means the lock
    // is on.
    if (state[s.vk] & 0x80) {
      mods |= s.mod;
      keys[s.sym] = 1;
    }
  }
  if (state[VK_NUMLOCK] & 0x01) {
    mods |= ZYN_KMOD_NUM;
    keys[ZYN_KEY_NUMLOCK] = 1;
  }
  if (state[VK_CAPITAL] & 0x01) {
    mods |= ZYN_KMOD_CAPS;
    keys[ZYN_KEY_CAPSLOCK] = 1;
  }
  ZYN_SetModState(mods);
}

// Posts focus and position from where the cursor is now, without waiting for a mouse message. The
// bounds are refreshed first because they are compared with a screen position.
void refresh_mouse(ZYN_VideoDevice *) {
  WindowState &w = window_state();
  if (!w.window) return;
  update_bounds();
  POINT p;
  if (!GetCursorPos(&p)) return;
  if (PtInRect(&w.bounds, p) && WindowFromPoint(p) == w.window) {
    ScreenToClient(w.window, &p);
    w.mouse_outside = false;
    zyn::events::post_app_focus(1, ZYN_APP_MOUSEFOCUS);
    zyn::events::post_mouse_motion(0, 0, p.x, p.y);
  } else {
    w.mouse_outside = true;
    zyn::events::post_app_focus(0, ZYN_APP_MOUSEFOCUS);
  }
}

void recheck_mouse_mode(ZYN_VideoDevice *d) {
  WindowState &w = window_state();
  bool hidden = !(zyn::video::cursor_state() & zyn::video::kCursorVisible);
  // Relative motion needs both a hidden cursor and the lowest bit of the grab state.
  bool relative = hidden && d && (d->grab & 1);
  // On entering relative mode the cursor is centred first; otherwise the next move would be
  // measured from wherever it stood and report a jump.
  if (relative && !w.relative_mouse && w.window) {
    update_bounds();
    SetCursorPos((w.bounds.left + w.bounds.right) / 2, (w.bounds.top + w.bounds.bottom) / 2);
  }
  w.relative_mouse = relative;
}

}  // namespace zyn::win32
