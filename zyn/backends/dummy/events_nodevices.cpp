// Joystick and CD-ROM back-ends that find no devices: the portable layers
// run, and every open is refused.
#include "zyn/events/events_internal.h"

namespace {

// Two tables of stub functions stand in for real drivers. Both report a count of zero and null
// names, their open functions set an error text and return -1, and the remaining calls either do
// nothing or return a failure value.
int no_joysticks() { return 0; }
const char *no_joystick_name(int) { return nullptr; }
int no_joystick_open(ZYN_Joystick *, int) {
  ZYN_SetError("Joysticks are not supported");
  return -1;
}
void no_joystick_update(ZYN_Joystick *) {}
void no_joystick_close(ZYN_Joystick *) {}
void no_joystick_quit() {}

int no_drives() { return 0; }
const char *no_drive_name(int) { return nullptr; }
int no_drive_open(int) {
  ZYN_SetError("CD-ROM drives are not supported");
  return -1;
}
int no_toc(ZYN_CDDrive *) { return -1; }
// The position is optional; when asked for, it is set to 0 so the caller does not read an unset
// value.
int no_status(ZYN_CDDrive *, int *position) {
  if (position) *position = 0;
  return ZYN_CD_ERROR;
}
int no_play(ZYN_CDDrive *, int, int) { return -1; }
int no_op(ZYN_CDDrive *) { return -1; }
void no_close(ZYN_CDDrive *) {}
void no_quit() {}

}  // namespace

namespace zyn::events {

const JoystickBackend kNoJoystickBackend = {no_joysticks,       no_joystick_name,  no_joystick_open,
                                            no_joystick_update, no_joystick_close, no_joystick_quit};

// Entries are matched by position, and no_op fills four slots in a row, so the order must follow
// CDBackend.
const CDBackend kNoCDBackend = {no_drives, no_drive_name, no_drive_open, no_toc, no_status, no_play,
                                no_op,     no_op,         no_op,         no_op,  no_close,  no_quit};

}  // namespace zyn::events
