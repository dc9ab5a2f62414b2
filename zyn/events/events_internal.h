// Event producers and the start/stop of the event layer, shared by the video
// device, the back-ends and the input code.
#pragma once

#include <cstdint>

#include "zyn/zyn_events.h"

namespace zyn::events {

// Queue (queue.cpp).
int start();   // 0, or -1 with the error stored
void stop();
bool active();
// The filter, or null; producers queue an event only when it accepts.
bool filter_accepts(ZYN_Event *event);
bool type_enabled(int type);
int post_quit();
int post_resize(int width, int height);
int post_expose();
int post_syswm(ZYN_SysWMmsg *message);
// Called from the interrupt handler: only notes the request. The next pump
// turns it into a quit event.
void note_interrupt();

// Keyboard (keyboard.cpp).
void keyboard_start();
void keyboard_reset();
int post_keyboard(uint8_t state, ZYN_KeyInfo *key);
void check_key_repeat();
// The tick source used for key repeat (ZYN_GetTicks by default; tests put
// in a fake clock). Null restores the default.
void set_tick_source(uint32_t (*ticks)(void));

// Mouse and focus (mouse.cpp).
void mouse_start();
void mouse_reset();
int post_mouse_motion(uint8_t buttons, int relative, int x, int y);
int post_mouse_button(uint8_t state, uint8_t button, int x, int y);
void app_focus_start();
int post_app_focus(uint8_t gain, uint8_t bits);
void reset_relative_motion();

// Joysticks (joystick.cpp).
bool joysticks_open();
int post_joy_axis(ZYN_Joystick *j, uint8_t axis, int16_t value);
int post_joy_ball(ZYN_Joystick *j, uint8_t ball, int16_t dx, int16_t dy);
int post_joy_hat(ZYN_Joystick *j, uint8_t hat, uint8_t value);
int post_joy_button(ZYN_Joystick *j, uint8_t button, uint8_t state);

// Joystick back-end operations.
struct JoystickBackend {
  int (*init)(void);  // device count, or -1
  const char *(*name)(int index);
  int (*open)(ZYN_Joystick *j, int index);  // fills the counts; 0 or -1
  void (*update)(ZYN_Joystick *j);
  void (*close)(ZYN_Joystick *j);
  void (*quit)(void);
};
const JoystickBackend *joystick_backend();
// Tests plug in a back-end of their own; null restores the built-in one.
void set_joystick_backend(const JoystickBackend *backend);

// CD-ROM back-end operations.
struct CDBackend {
  int (*init)(void);  // drive count, or -1
  const char *(*name)(int drive);
  int (*open)(int drive);  // a drive id, or -1
  int (*get_toc)(ZYN_CDDrive *cd);  // 0 or -1
  int (*status)(ZYN_CDDrive *cd, int *position);
  int (*play)(ZYN_CDDrive *cd, int start, int length);
  int (*pause)(ZYN_CDDrive *cd);
  int (*resume)(ZYN_CDDrive *cd);
  int (*stop)(ZYN_CDDrive *cd);
  int (*eject)(ZYN_CDDrive *cd);
  void (*close)(ZYN_CDDrive *cd);
  void (*quit)(void);
};
const CDBackend *cd_backend();
void set_cd_backend(const CDBackend *backend);

// The back-ends that report no devices (zyn/backends/dummy).
extern const JoystickBackend kNoJoystickBackend;
extern const CDBackend kNoCDBackend;
#ifdef _WIN32
// The multimedia joystick and MCI CD-ROM back-ends (zyn/backends/win32).
extern const JoystickBackend kWinmmJoystickBackend;
extern const CDBackend kMciCDBackend;
#endif

}  // namespace zyn::events
