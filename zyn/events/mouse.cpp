// Mouse position and buttons, the mouse producers, and application focus.
#include <cstdint>
#include <cstring>

#include "zyn/events/events_internal.h"
#include "zyn/video/device/device_internal.h"

namespace {

// Position is kept in screen coordinates, while dx and dy pile up motion until
// ZYN_GetRelativeMouseState or reset_relative_motion clears them.
struct Mouse {
  int16_t x = 0, y = 0;
  uint8_t buttons = 0;
  int32_t dx = 0, dy = 0;
};

Mouse g_mouse;
uint8_t g_app_state = 0;

ZYN_Surface *mouse_screen() {
  ZYN_VideoDevice *d = zyn::video::current_device();
  return d ? d->visible : nullptr;
}

// Accumulated motion saturates instead of wrapping when nobody reads it.
int32_t add_saturating(int32_t a, int b) {
  // The sum is formed in 64 bits, so INT32_MAX + 1 can be compared and capped instead of
  // overflowing.
  int64_t v = static_cast<int64_t>(a) + b;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

int clamp(int v, int hi) {
  if (v < 0) return 0;
  if (v > hi) return hi;
  return v;
}

}  // namespace

namespace zyn::events {

void mouse_start() { g_mouse = Mouse{}; }

// Releases held buttons through post_mouse_button; the coordinates 0, 0 tell it to use the stored
// position.
void mouse_reset() {
  for (uint8_t b = 1; b <= 7; ++b)
    if (g_mouse.buttons & ZYN_BUTTON(b)) post_mouse_button(0, b, 0, 0);
  g_mouse.buttons = 0;
}

void reset_relative_motion() { g_mouse.dx = g_mouse.dy = 0; }

int post_mouse_motion(uint8_t buttons, int relative, int x, int y) {
  ZYN_Surface *screen = mouse_screen();
  if (!screen) return 0;
  ZYN_VideoDevice *d = zyn::video::current_device();
  // A zero mask stands for "unchanged", so motion without button data keeps the held buttons.
  if (!buttons) buttons = g_mouse.buttons;
  int motion_x = x, motion_y = y;
  if (relative) {
    x += g_mouse.x;
    y += g_mouse.y;
  } else {
    // Absolute input is shifted by the device offset before clamping: with an offset of 100, an x
    // of 150 becomes 50.
    x -= d->offset_x;
    y -= d->offset_y;
  }
  x = clamp(x, screen->w - 1);
  y = clamp(y, screen->h - 1);
  // Absolute motion is measured after clamping, so pushing against an edge gives none. Relative
  // motion keeps the raw amount: 5 to the right at the right edge still reports 5, though x stays
  // put.
  if (!relative) {
    motion_x = x - g_mouse.x;
    motion_y = y - g_mouse.y;
  }
  if (!motion_x && !motion_y) return 0;
  g_mouse.buttons = buttons;
  g_mouse.x = static_cast<int16_t>(x);
  g_mouse.y = static_cast<int16_t>(y);
  g_mouse.dx = add_saturating(g_mouse.dx, motion_x);
  g_mouse.dy = add_saturating(g_mouse.dy, motion_y);
  zyn::video::cursor_move(x, y);
  // Position, accumulated motion and cursor are updated before this test, so polling works with
  // motion events turned off.
  if (!type_enabled(ZYN_EV_MOUSEMOTION)) return 0;
  ZYN_Event ev;
  std::memset(&ev, 0, sizeof ev);
  ev.type = ZYN_EV_MOUSEMOTION;
  ev.motion.state = buttons;
  ev.motion.x = static_cast<uint16_t>(x);
  ev.motion.y = static_cast<uint16_t>(y);
  ev.motion.motion_dx = static_cast<int16_t>(motion_x);
  ev.motion.motion_dy = static_cast<int16_t>(motion_y);
  if (!filter_accepts(&ev)) return 0;
  ZYN_PushEvent(&ev);
  return 1;
}

int post_mouse_button(uint8_t state, uint8_t button, int x, int y) {
  if (button < 1 || button > 8) return 0;
  // Both coordinates at zero mean that no position was given, so the pointer stays where it is.
  if (x || y) {
    ZYN_Surface *screen = mouse_screen();
    ZYN_VideoDevice *d = zyn::video::current_device();
    if (screen) {
      x = clamp(x - d->offset_x, screen->w - 1);
      y = clamp(y - d->offset_y, screen->h - 1);
      g_mouse.x = static_cast<int16_t>(x);
      g_mouse.y = static_cast<int16_t>(y);
      zyn::video::cursor_move(x, y);
    }
  }
  // A zero coordinate falls back to the stored one. After the clamp above both are equal, so a
  // real 0 is kept.
  if (!x) x = g_mouse.x;
  if (!y) y = g_mouse.y;
  uint8_t type;
  if (state == 1) {
    g_mouse.buttons |= ZYN_BUTTON(button);
    type = ZYN_EV_BUTTONDOWN;
  } else if (state == 0) {
    g_mouse.buttons &= static_cast<uint8_t>(~ZYN_BUTTON(button));
    type = ZYN_EV_BUTTONUP;
  } else {
    return 0;
  }
  if (!type_enabled(type)) return 0;
  ZYN_Event ev;
  std::memset(&ev, 0, sizeof ev);
  ev.type = type;
  ev.button.button = button;
  ev.button.state = state;
  ev.button.x = static_cast<uint16_t>(x);
  ev.button.y = static_cast<uint16_t>(y);
  if (!filter_accepts(&ev)) return 0;
  ZYN_PushEvent(&ev);
  return 1;
}

void app_focus_start() {
  g_app_state = ZYN_APP_MOUSEFOCUS | ZYN_APP_INPUTFOCUS | ZYN_APP_ACTIVE;
}

int post_app_focus(uint8_t gain, uint8_t bits) {
  uint8_t next = gain ? static_cast<uint8_t>(g_app_state | bits)
                      : static_cast<uint8_t>(g_app_state & ~bits);
  // Repeating a focus state that already holds produces no event.
  if (next == g_app_state) return 0;
  g_app_state = next;
  // Held keys are released before the focus event is queued, so the application sees the key-ups
  // first.
  if (!gain && (bits & ZYN_APP_INPUTFOCUS)) keyboard_reset();
  if (!type_enabled(ZYN_EV_ACTIVE)) return 0;
  ZYN_Event ev;
  std::memset(&ev, 0, sizeof ev);
  ev.type = ZYN_EV_ACTIVE;
  ev.active.gain = gain;
  ev.active.state = bits;
  if (!filter_accepts(&ev)) return 0;
  ZYN_PushEvent(&ev);
  return 1;
}

}  // namespace zyn::events

extern "C" uint8_t ZYN_GetMouseState(int *x, int *y) {
  if (x) *x = g_mouse.x;
  if (y) *y = g_mouse.y;
  return g_mouse.buttons;
}

extern "C" uint8_t ZYN_GetRelativeMouseState(int *dx, int *dy) {
  if (dx) *dx = g_mouse.dx;
  if (dy) *dy = g_mouse.dy;
  // Reading consumes the motion: the next call reports only what has come in since.
  g_mouse.dx = g_mouse.dy = 0;
  return g_mouse.buttons;
}

extern "C" uint8_t ZYN_GetAppState(void) { return g_app_state; }
