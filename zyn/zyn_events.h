/*
 * Declares how input and window changes reach a program, and how devices are queried directly. An
 * event is a ZYN_Event union whose first byte is the type; that byte tells which member may be
 * read, and the same number picks a bit in the masks that select events from the queue. Beside the
 * queue, separate calls report keyboard, mouse and focus state. Joysticks and CD drives are opened
 * by index, after which most calls take the record pointer that the open call returned.
 */
#ifndef ZYN_ZYN_EVENTS_H
#define ZYN_ZYN_EVENTS_H

/* The event queue and its filter; keyboard, mouse and focus state;
   joysticks and CD-ROM drives. */

#include <stddef.h>
#include <stdint.h>

#include "zyn/zyn_export.h"
#include "zyn/zyn_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Event types. */
#define ZYN_EV_NONE 0
#define ZYN_EV_ACTIVE 1
#define ZYN_EV_KEYDOWN 2
#define ZYN_EV_KEYUP 3
#define ZYN_EV_MOUSEMOTION 4
#define ZYN_EV_BUTTONDOWN 5
#define ZYN_EV_BUTTONUP 6
#define ZYN_EV_JOYAXIS 7
#define ZYN_EV_JOYBALL 8
#define ZYN_EV_JOYHAT 9
#define ZYN_EV_JOYBUTTONDOWN 10
#define ZYN_EV_JOYBUTTONUP 11
#define ZYN_EV_QUIT 12
#define ZYN_EV_SYSWM 13
#define ZYN_EV_RESIZE 16
#define ZYN_EV_EXPOSE 17
#define ZYN_EV_USER 24
/* Matches the 32 bits of an event mask. A type of 32 or more would have no bit, so this limit
   cannot grow without widening the mask. */
#define ZYN_EV_COUNT 32

/* Type 2 gives 1 << 2 = 0x4 and type 3 gives 0x8, so both key events together are 0xC. The type
   must stay below 32, because a larger shift is undefined in C. */
#define ZYN_EVENTMASK(type) (1u << (type))
#define ZYN_ALLEVENTS 0xFFFFFFFFu

/* Peep actions and event states. */
#define ZYN_PEEP_ADD 0
#define ZYN_PEEP_PEEK 1
#define ZYN_PEEP_GET 2
/* Negative so that it cannot be mistaken for ignore or enable; this is why ZYN_EventState takes
   its state as a signed int. */
#define ZYN_EVSTATE_QUERY (-1)
#define ZYN_EVSTATE_IGNORE 0
#define ZYN_EVSTATE_ENABLE 1

/* Key symbols run from 0 to ZYN_KEY_COUNT - 1. */
#define ZYN_KEY_COUNT 323
/* Symbols 300 to 313 are consecutive, so reordering them would break range tests as well as tables
   indexed by symbol. */
#define ZYN_KEY_NUMLOCK 300
#define ZYN_KEY_CAPSLOCK 301
#define ZYN_KEY_SCROLLOCK 302
#define ZYN_KEY_RSHIFT 303
#define ZYN_KEY_LSHIFT 304
#define ZYN_KEY_RCTRL 305
#define ZYN_KEY_LCTRL 306
#define ZYN_KEY_RALT 307
#define ZYN_KEY_LALT 308
#define ZYN_KEY_RMETA 309
#define ZYN_KEY_LMETA 310
#define ZYN_KEY_LSUPER 311
#define ZYN_KEY_RSUPER 312
#define ZYN_KEY_MODE 313

/* Modifier bits. */
#define ZYN_KMOD_NONE 0x0000
#define ZYN_KMOD_LSHIFT 0x0001
#define ZYN_KMOD_RSHIFT 0x0002
#define ZYN_KMOD_LCTRL 0x0040
/* Left and right keys have separate bits. To accept either control key test against 0x0040 |
   0x0080 = 0x00C0, not for equality with one of them. */
#define ZYN_KMOD_RCTRL 0x0080
#define ZYN_KMOD_LALT 0x0100
#define ZYN_KMOD_RALT 0x0200
#define ZYN_KMOD_LMETA 0x0400
#define ZYN_KMOD_RMETA 0x0800
#define ZYN_KMOD_NUM 0x1000
#define ZYN_KMOD_CAPS 0x2000
#define ZYN_KMOD_MODE 0x4000

/* Application focus bits. */
#define ZYN_APP_MOUSEFOCUS 0x01
#define ZYN_APP_INPUTFOCUS 0x02
#define ZYN_APP_ACTIVE 0x04

/* Mouse buttons. */
#define ZYN_BUTTON_LEFT 1
#define ZYN_BUTTON_MIDDLE 2
#define ZYN_BUTTON_RIGHT 3
#define ZYN_BUTTON_WHEELUP 4
#define ZYN_BUTTON_WHEELDOWN 5
/* Turns a 1-based button number into a mask bit: left 1 gives 0x1, middle 2 gives 0x2 and right 3
   gives 0x4, not 0x3. Zero would produce a negative shift, which is undefined. */
#define ZYN_BUTTON(n) (1u << ((n) - 1))

/* Hat positions. */
#define ZYN_HAT_CENTERED 0x00
#define ZYN_HAT_UP 0x01
/* The directions are single bits so that a diagonal is a sum: up and right give 0x01 | 0x02 =
   0x03. Test bits rather than equality when diagonals should count. */
#define ZYN_HAT_RIGHT 0x02
#define ZYN_HAT_DOWN 0x04
#define ZYN_HAT_LEFT 0x08

typedef struct ZYN_KeyInfo {
  uint8_t scan_code;
  int32_t key_symbol;
  int32_t modifiers;
  uint16_t char16;
} ZYN_KeyInfo;

typedef struct ZYN_ActiveEvent {
  uint8_t type;
  uint8_t gain;
  uint8_t state;
} ZYN_ActiveEvent;

typedef struct ZYN_KeyboardEvent {
  uint8_t type;
  uint8_t device_index;
  uint8_t state;
  ZYN_KeyInfo key;
} ZYN_KeyboardEvent;

typedef struct ZYN_MouseMotionEvent {
  uint8_t type;
  uint8_t device_index;
  uint8_t state;
  uint16_t x, y;
  /* Movement is signed while the position is unsigned: going from x = 100 to x = 90 is a motion of
     -10. */
  int16_t motion_dx, motion_dy;
} ZYN_MouseMotionEvent;

typedef struct ZYN_MouseButtonEvent {
  uint8_t type;
  uint8_t device_index;
  uint8_t button;
  uint8_t state;
  uint16_t x, y;
} ZYN_MouseButtonEvent;

typedef struct ZYN_JoyAxisEvent {
  uint8_t type;
  uint8_t device_index;
  uint8_t axis;
  /* The range is -32768 to 32767. Negating -32768 gives 32768, which does not fit back into this
     type, so invert an axis in a wider one. */
  int16_t value;
} ZYN_JoyAxisEvent;

typedef struct ZYN_JoyBallEvent {
  uint8_t type;
  uint8_t device_index;
  uint8_t ball;
  int16_t motion_dx, motion_dy;
} ZYN_JoyBallEvent;

typedef struct ZYN_JoyHatEvent {
  uint8_t type;
  uint8_t device_index;
  uint8_t hat;
  uint8_t value;
} ZYN_JoyHatEvent;

typedef struct ZYN_JoyButtonEvent {
  uint8_t type;
  uint8_t device_index;
  uint8_t button;
  uint8_t state;
} ZYN_JoyButtonEvent;

typedef struct ZYN_ResizeEvent {
  uint8_t type;
  int32_t w, h;
} ZYN_ResizeEvent;

/* Serves both the expose and quit members of the union, which carry nothing beyond their type. */
typedef struct ZYN_PlainEvent {
  uint8_t type;
} ZYN_PlainEvent;

typedef struct ZYN_UserEvent {
  uint8_t type;
  int32_t code;
  /* Copying an event copies these two addresses, not the data behind them, so that data must stay
     alive until the receiver has finished with it. */
  void *user_ptr1;
  void *user_ptr2;
} ZYN_UserEvent;

/* A platform message as the back-end received it. */
typedef struct ZYN_SysWMmsg {
  ZYN_Version version;
  void *window;
  uint32_t msg;
  /* Pointer-sized, as is lparam, so message arguments that carry addresses keep their full width
     on 64-bit systems. */
  uintptr_t wparam;
  intptr_t lparam;
} ZYN_SysWMmsg;

typedef struct ZYN_SysWMEvent {
  uint8_t type;
  ZYN_SysWMmsg *msg;
} ZYN_SysWMEvent;

/* All members overlap. Each member record begins with its own uint8_t type, so type can be read
   first whatever is stored; reading a member that does not match it yields meaningless fields. A
   new event record must also start with that byte. */
typedef union ZYN_Event {
  uint8_t type;
  ZYN_ActiveEvent active;
  ZYN_KeyboardEvent key;
  ZYN_MouseMotionEvent motion;
  ZYN_MouseButtonEvent button;
  ZYN_JoyAxisEvent jaxis;
  ZYN_JoyBallEvent jball;
  ZYN_JoyHatEvent jhat;
  ZYN_JoyButtonEvent jbutton;
  ZYN_ResizeEvent resize;
  ZYN_PlainEvent expose;
  ZYN_PlainEvent quit;
  ZYN_UserEvent user;
  ZYN_SysWMEvent syswm;
} ZYN_Event;

/* The event is const, so a filter can inspect it but is not meant to alter it. */
typedef int (*ZYN_EventFilter)(const ZYN_Event *event);

/* The queue. */
ZYN_EXPORT int ZYN_PeepEvents(ZYN_Event *events, int count, int action, uint32_t mask);
ZYN_EXPORT void ZYN_PumpEvents(void);
ZYN_EXPORT int ZYN_PollEvent(ZYN_Event *event);
ZYN_EXPORT int ZYN_WaitEvent(ZYN_Event *event);
ZYN_EXPORT int ZYN_PushEvent(ZYN_Event *event);
ZYN_EXPORT void ZYN_SetEventFilter(ZYN_EventFilter filter);
ZYN_EXPORT ZYN_EventFilter ZYN_GetEventFilter(void);
ZYN_EXPORT uint8_t ZYN_EventState(uint8_t type, int state);

/* Keyboard, mouse and focus state. */
ZYN_EXPORT int ZYN_EnableUNICODE(int enable);
ZYN_EXPORT int ZYN_EnableKeyRepeat(int delay, int interval);
ZYN_EXPORT void ZYN_GetKeyRepeat(int *delay, int *interval);
/* The returned pointer carries no length; count is the way to learn how many entries may be read. */
ZYN_EXPORT uint8_t *ZYN_GetKeyState(int *count);
ZYN_EXPORT int ZYN_GetModState(void);
ZYN_EXPORT void ZYN_SetModState(int mod);
ZYN_EXPORT const char *ZYN_GetKeyName(int key_symbol);
/* The button mask is 8 bits wide, so ZYN_BUTTON works on it for buttons 1 to 8. */
ZYN_EXPORT uint8_t ZYN_GetMouseState(int *x, int *y);
ZYN_EXPORT uint8_t ZYN_GetRelativeMouseState(int *dx, int *dy);
ZYN_EXPORT uint8_t ZYN_GetAppState(void);

/* Joysticks. */
typedef struct ZYN_JoyBall {
  int32_t dx, dy;
} ZYN_JoyBall;

typedef struct ZYN_Joystick {
  uint8_t index;
  /* Each count gives the length of the array after it, so valid indices run from 0 to count - 1;
     the same pairing holds for hats, balls and buttons. */
  int32_t axis_count;
  int16_t *axes;
  int32_t hat_count;
  uint8_t *hats;
  int32_t ball_count;
  ZYN_JoyBall *balls;
  int32_t button_count;
  uint8_t *buttons;
  void *driver_data;
  int32_t ref_count;
} ZYN_Joystick;

ZYN_EXPORT int ZYN_NumJoysticks(void);
ZYN_EXPORT const char *ZYN_JoystickName(int index);
ZYN_EXPORT ZYN_Joystick *ZYN_JoystickOpen(int index);
ZYN_EXPORT int ZYN_JoystickOpened(int index);
ZYN_EXPORT int ZYN_JoystickIndex(ZYN_Joystick *joystick);
ZYN_EXPORT int ZYN_JoystickNumAxes(ZYN_Joystick *joystick);
ZYN_EXPORT int ZYN_JoystickNumHats(ZYN_Joystick *joystick);
ZYN_EXPORT int ZYN_JoystickNumBalls(ZYN_Joystick *joystick);
ZYN_EXPORT int ZYN_JoystickNumButtons(ZYN_Joystick *joystick);
ZYN_EXPORT int16_t ZYN_JoystickGetAxis(ZYN_Joystick *joystick, int axis);
ZYN_EXPORT uint8_t ZYN_JoystickGetHat(ZYN_Joystick *joystick, int hat);
/* The int result is a status, so the two movement values come back through dx and dy. */
ZYN_EXPORT int ZYN_JoystickGetBall(ZYN_Joystick *joystick, int ball, int *dx, int *dy);
ZYN_EXPORT uint8_t ZYN_JoystickGetButton(ZYN_Joystick *joystick, int button);
ZYN_EXPORT void ZYN_JoystickClose(ZYN_Joystick *joystick);
ZYN_EXPORT void ZYN_JoystickUpdate(void);
ZYN_EXPORT int ZYN_JoystickEventState(int state);

/* CD-ROM drives. */
#define ZYN_CD_MAX_TRACKS 99
#define ZYN_CD_AUDIO_TRACK 0
#define ZYN_CD_DATA_TRACK 4
#define ZYN_CD_ERROR (-1)
/* Error is negative and an empty tray is zero, so a status above zero means a disc that is
   stopped, playing or paused. */
#define ZYN_CD_TRAYEMPTY 0
#define ZYN_CD_STOPPED 1
#define ZYN_CD_PLAYING 2
#define ZYN_CD_PAUSED 3
/* Frames per second of CD audio: a position of 1 minute, 2 seconds and 10 frames is 62 * 75 + 10 =
   4660 frames. */
#define ZYN_CD_FPS 75

typedef struct ZYN_CDTrack {
  uint8_t id;
  uint8_t type;
  uint32_t length;
  uint32_t offset;
} ZYN_CDTrack;

typedef struct ZYN_CDDrive {
  int32_t id;
  int32_t status;
  int32_t track_count;
  int32_t current_track;
  int32_t current_frame;
  /* One element more than the 99 tracks, indices 0 to 99, so track[track_count] is still inside
     the array on a full disc. */
  ZYN_CDTrack track[ZYN_CD_MAX_TRACKS + 1];
} ZYN_CDDrive;

ZYN_EXPORT int ZYN_CDNumDrives(void);
ZYN_EXPORT const char *ZYN_CDName(int drive);
ZYN_EXPORT ZYN_CDDrive *ZYN_CDOpen(int drive);
ZYN_EXPORT int ZYN_CDStatus(ZYN_CDDrive *cd);
ZYN_EXPORT int ZYN_CDPlay(ZYN_CDDrive *cd, int start, int length);
ZYN_EXPORT int ZYN_CDPlayTracks(ZYN_CDDrive *cd, int start_track, int start_frame,
                                int play_tracks, int play_frames);
ZYN_EXPORT int ZYN_CDPause(ZYN_CDDrive *cd);
ZYN_EXPORT int ZYN_CDResume(ZYN_CDDrive *cd);
ZYN_EXPORT int ZYN_CDStop(ZYN_CDDrive *cd);
ZYN_EXPORT int ZYN_CDEject(ZYN_CDDrive *cd);
ZYN_EXPORT void ZYN_CDClose(ZYN_CDDrive *cd);

#ifdef __cplusplus
}
#endif

#endif
