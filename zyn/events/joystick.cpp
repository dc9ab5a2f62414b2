// The portable joystick layer: the table of opened joysticks, validation,
// state queries and the joystick event producers.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zyn/core/subsystems.h"
#include "zyn/events/events_internal.h"

namespace {

// Hands out reference-counted handles for opened joysticks and carries device changes both into
// the state kept in the handle and into the event queue. Starting the subsystem counts the devices
// and allocates g_table; opening fills its slots from the front and closing shifts later entries
// down, so loops can stop at the first null. The post functions store a new value before they look
// at the event settings, which keeps the polling getters working while events are switched off.
// Device calls go through backend(), where a null g_backend selects the platform's default.
const zyn::events::JoystickBackend *g_backend = nullptr;
int g_count = 0;
ZYN_Joystick **g_table = nullptr;  // count + 1 slots, ended by null

const zyn::events::JoystickBackend *backend() {
#ifdef _WIN32
  return g_backend ? g_backend : &zyn::events::kWinmmJoystickBackend;
#else
  return g_backend ? g_backend : &zyn::events::kNoJoystickBackend;
#endif
}

// Also fails while the subsystem is stopped, because g_count is 0 then and no index is below it.
bool valid_index(int index) {
  if (index < 0 || index >= g_count) {
    ZYN_SetError("There are %d joysticks available", g_count);
    return false;
  }
  return true;
}

bool opened(ZYN_Joystick *j) {
  if (!j) {
    ZYN_SetError("Joystick hasn't been opened yet");
    return false;
  }
  return true;
}

// Accumulated ball motion saturates instead of wrapping when nobody reads it.
int32_t add_saturating(int32_t a, int b) {
  int64_t v = static_cast<int64_t>(a) + b;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Returns 1 when the filter accepted the event and it was handed to ZYN_PushEvent, 0 when the
// filter dropped it. The post functions pass this result on.
int queue(ZYN_Event *ev) {
  if (!zyn::events::filter_accepts(ev)) return 0;
  ZYN_PushEvent(ev);
  return 1;
}

int joystick_start(uint32_t) {
  int n = backend()->init();
  if (n < 0) return -1;
  // The extra slot, zeroed by calloc, is the terminator that the table loops rely on. With no
  // devices the table still has one slot, so a non-null g_table means "started", not "has
  // joysticks".
  g_table = static_cast<ZYN_Joystick **>(std::calloc(static_cast<size_t>(n) + 1, sizeof(ZYN_Joystick *)));
  if (!g_table) {
    // init() has succeeded by now, so it must be undone before the failure is reported.
    backend()->quit();
    ZYN_Error(ZYN_ERR_NOMEM);
    return -1;
  }
  g_count = n;
  return 0;
}

// The arrays may be null, since free ignores null; the out-of-memory path of ZYN_JoystickOpen
// depends on this for a half-built handle.
void free_joystick(ZYN_Joystick *j) {
  std::free(j->axes);
  std::free(j->hats);
  std::free(j->balls);
  std::free(j->buttons);
  std::free(j);
}

// Closes what is still open whatever its ref_count, so handles held by callers are dangling
// afterwards. Devices are closed before the back-end quits.
void joystick_stop(void) {
  if (g_table) {
    for (int i = 0; g_table[i]; ++i) {
      backend()->close(g_table[i]);
      free_joystick(g_table[i]);
    }
  }
  backend()->quit();
  std::free(g_table);
  g_table = nullptr;
  g_count = 0;
}

const zyn::core::SubsystemRegistrar joystick_registrar(ZYN_INIT_JOYSTICK, joystick_start, joystick_stop);

}  // namespace

namespace zyn::events {

const JoystickBackend *joystick_backend() { return backend(); }
// Null restores the platform default. The change shows at the next backend() call, so switch only
// while the subsystem is stopped; otherwise close and quit would reach a back-end whose init never
// ran.
void set_joystick_backend(const JoystickBackend *b) { g_backend = b; }

// Open entries are packed at the front, so the first slot alone answers the question.
bool joysticks_open() { return g_table && g_table[0]; }

int post_joy_axis(ZYN_Joystick *j, uint8_t axis, int16_t value) {
  if (axis >= j->axis_count) return 0;
  j->axes[axis] = value;
  if (!type_enabled(ZYN_EV_JOYAXIS)) return 0;
  ZYN_Event ev;
  std::memset(&ev, 0, sizeof ev);
  ev.type = ZYN_EV_JOYAXIS;
  ev.jaxis.device_index = j->index;
  ev.jaxis.axis = axis;
  ev.jaxis.value = value;
  return queue(&ev);
}

int post_joy_ball(ZYN_Joystick *j, uint8_t ball, int16_t dx, int16_t dy) {
  if (ball >= j->ball_count) return 0;
  // Motion adds up here until ZYN_JoystickGetBall takes it, while the event below carries just
  // this step's dx and dy.
  j->balls[ball].dx = add_saturating(j->balls[ball].dx, dx);
  j->balls[ball].dy = add_saturating(j->balls[ball].dy, dy);
  if (!type_enabled(ZYN_EV_JOYBALL)) return 0;
  ZYN_Event ev;
  std::memset(&ev, 0, sizeof ev);
  ev.type = ZYN_EV_JOYBALL;
  ev.jball.device_index = j->index;
  ev.jball.ball = ball;
  ev.jball.motion_dx = dx;
  ev.jball.motion_dy = dy;
  return queue(&ev);
}

int post_joy_hat(ZYN_Joystick *j, uint8_t hat, uint8_t value) {
  if (hat >= j->hat_count) return 0;
  j->hats[hat] = value;
  if (!type_enabled(ZYN_EV_JOYHAT)) return 0;
  ZYN_Event ev;
  std::memset(&ev, 0, sizeof ev);
  ev.type = ZYN_EV_JOYHAT;
  ev.jhat.device_index = j->index;
  ev.jhat.hat = hat;
  ev.jhat.value = value;
  return queue(&ev);
}

// The state picks the event type: 1 is a press, 0 a release, and another value is dropped before
// it can touch the stored state.
int post_joy_button(ZYN_Joystick *j, uint8_t button, uint8_t state) {
  uint8_t type;
  if (state == 1) type = ZYN_EV_JOYBUTTONDOWN;
  else if (state == 0) type = ZYN_EV_JOYBUTTONUP;
  else return 0;
  if (button >= j->button_count) return 0;
  j->buttons[button] = state;
  if (!type_enabled(type)) return 0;
  ZYN_Event ev;
  std::memset(&ev, 0, sizeof ev);
  ev.type = type;
  ev.jbutton.device_index = j->index;
  ev.jbutton.button = button;
  ev.jbutton.state = state;
  return queue(&ev);
}

}  // namespace zyn::events

extern "C" int ZYN_NumJoysticks(void) { return g_count; }

extern "C" const char *ZYN_JoystickName(int index) {
  if (!valid_index(index)) return nullptr;
  return backend()->name(index);
}

extern "C" ZYN_Joystick *ZYN_JoystickOpen(int index) {
  if (!valid_index(index) || !g_table) return nullptr;
  int slot = 0;
  for (; g_table[slot]; ++slot) {
    // A second open of the same device shares the handle, so each successful open needs its own
    // ZYN_JoystickClose.
    if (g_table[slot]->index == index) {
      ++g_table[slot]->ref_count;
      return g_table[slot];
    }
  }
  ZYN_Joystick *j = static_cast<ZYN_Joystick *>(std::calloc(1, sizeof(ZYN_Joystick)));
  if (!j) {
    ZYN_Error(ZYN_ERR_NOMEM);
    return nullptr;
  }
  j->index = static_cast<uint8_t>(index);
  // The back-end fills in the control counts here. The arrays are sized from them, so they don't
  // exist until after this call. If open fails there is nothing to close and just the handle is
  // freed.
  if (backend()->open(j, index) < 0) {
    std::free(j);
    return nullptr;
  }
  // Counts from a back-end are trusted only within sane bounds.
  if (j->axis_count < 0 || j->hat_count < 0 || j->ball_count < 0 || j->button_count < 0 ||
      j->axis_count > 256 || j->hat_count > 256 || j->ball_count > 256 || j->button_count > 256) {
    backend()->close(j);
    std::free(j);
    ZYN_SetError("Joystick reports an invalid number of controls");
    return nullptr;
  }
  if (j->axis_count) j->axes = static_cast<int16_t *>(std::calloc(j->axis_count, sizeof(int16_t)));
  if (j->hat_count) j->hats = static_cast<uint8_t *>(std::calloc(j->hat_count, 1));
  if (j->ball_count) j->balls = static_cast<ZYN_JoyBall *>(std::calloc(j->ball_count, sizeof(ZYN_JoyBall)));
  if (j->button_count) j->buttons = static_cast<uint8_t *>(std::calloc(j->button_count, 1));
  if ((j->axis_count && !j->axes) || (j->hat_count && !j->hats) || (j->ball_count && !j->balls) ||
      (j->button_count && !j->buttons)) {
    ZYN_Error(ZYN_ERR_NOMEM);
    backend()->close(j);
    free_joystick(j);
    return nullptr;
  }
  j->ref_count = 1;
  // The search loop left slot at the first null. There is room because a device appears at most
  // once and the table has a slot for each of them plus the terminator.
  g_table[slot] = j;
  return j;
}

extern "C" int ZYN_JoystickOpened(int index) {
  if (!g_table) return 0;
  for (int i = 0; g_table[i]; ++i)
    if (g_table[i]->index == index) return 1;
  return 0;
}

extern "C" int ZYN_JoystickIndex(ZYN_Joystick *j) { return opened(j) ? j->index : -1; }
extern "C" int ZYN_JoystickNumAxes(ZYN_Joystick *j) { return opened(j) ? j->axis_count : -1; }
extern "C" int ZYN_JoystickNumHats(ZYN_Joystick *j) { return opened(j) ? j->hat_count : -1; }
extern "C" int ZYN_JoystickNumBalls(ZYN_Joystick *j) { return opened(j) ? j->ball_count : -1; }
extern "C" int ZYN_JoystickNumButtons(ZYN_Joystick *j) { return opened(j) ? j->button_count : -1; }

extern "C" int16_t ZYN_JoystickGetAxis(ZYN_Joystick *j, int axis) {
  if (!opened(j)) return 0;
  if (axis < 0 || axis >= j->axis_count) {
    ZYN_SetError("Joystick only has %d axes", j->axis_count);
    return 0;
  }
  return j->axes[axis];
}

extern "C" uint8_t ZYN_JoystickGetHat(ZYN_Joystick *j, int hat) {
  if (!opened(j)) return 0;
  if (hat < 0 || hat >= j->hat_count) {
    ZYN_SetError("Joystick only has %d hats", j->hat_count);
    return 0;
  }
  return j->hats[hat];
}

extern "C" int ZYN_JoystickGetBall(ZYN_Joystick *j, int ball, int *dx, int *dy) {
  if (!opened(j)) return -1;
  if (ball < 0 || ball >= j->ball_count) {
    ZYN_SetError("Joystick only has %d balls", j->ball_count);
    return -1;
  }
  if (dx) *dx = j->balls[ball].dx;
  if (dy) *dy = j->balls[ball].dy;
  // Reading consumes the motion, even for an axis whose output pointer was null.
  j->balls[ball].dx = j->balls[ball].dy = 0;
  return 0;
}

extern "C" uint8_t ZYN_JoystickGetButton(ZYN_Joystick *j, int button) {
  if (!opened(j)) return 0;
  if (button < 0 || button >= j->button_count) {
    ZYN_SetError("Joystick only has %d buttons", j->button_count);
    return 0;
  }
  return j->buttons[button];
}

extern "C" void ZYN_JoystickClose(ZYN_Joystick *j) {
  if (!opened(j) || !g_table) return;
  // Earlier closes just drop a reference; the device and the memory go with the last one.
  if (--j->ref_count > 0) return;
  backend()->close(j);
  for (int i = 0; g_table[i]; ++i) {
    if (g_table[i] != j) continue;
    // Moves the later entries and the terminator down one slot. With A, B, C, null, closing B
    // gives A, C, null, null.
    for (int k = i; g_table[k]; ++k) g_table[k] = g_table[k + 1];
    break;
  }
  free_joystick(j);
}

extern "C" void ZYN_JoystickUpdate(void) {
  if (!g_table) return;
  for (int i = 0; g_table[i]; ++i) backend()->update(g_table[i]);
}

extern "C" int ZYN_JoystickEventState(int state) {
  // A query reports enabled as soon as one joystick event type is enabled; otherwise it gives the
  // answer for the last type. Both loops need the joystick types to be consecutive, from
  // ZYN_EV_JOYAXIS to ZYN_EV_JOYBUTTONUP.
  if (state == ZYN_EVSTATE_QUERY) {
    int answer = ZYN_EVSTATE_IGNORE;
    for (int t = ZYN_EV_JOYAXIS; t <= ZYN_EV_JOYBUTTONUP; ++t) {
      answer = ZYN_EventState(static_cast<uint8_t>(t), ZYN_EVSTATE_QUERY);
      if (answer == ZYN_EVSTATE_ENABLE) break;
    }
    return answer;
  }
  for (int t = ZYN_EV_JOYAXIS; t <= ZYN_EV_JOYBUTTONUP; ++t)
    ZYN_EventState(static_cast<uint8_t>(t), state);
  // Returns the state just requested, not the previous one.
  return state;
}
