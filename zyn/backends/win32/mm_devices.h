// The Windows joystick (multimedia joystick interface) and CD-ROM (MCI)
// back-ends reach the system through these tables of calls, so that tests
// can put a device of their own behind them.
#pragma once

#include <windows.h>
#include <mmsystem.h>

namespace zyn::win32 {

struct JoystickCalls {
  UINT(WINAPI *get_num_devs)(void);
  MMRESULT(WINAPI *get_dev_caps)(UINT_PTR id, LPJOYCAPSA caps, UINT size);
  MMRESULT(WINAPI *get_pos_ex)(UINT id, LPJOYINFOEX info);
  LSTATUS(WINAPI *reg_open_key)(HKEY root, LPCSTR path, DWORD options, REGSAM access, PHKEY key);
  LSTATUS(WINAPI *reg_query_value)(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                   LPDWORD size);
  LSTATUS(WINAPI *reg_close_key)(HKEY key);
};

struct CDCalls {
  UINT(WINAPI *get_drive_type)(LPCSTR root);
  MCIERROR(WINAPI *send_command)(MCIDEVICEID device, UINT message, DWORD_PTR flags, DWORD_PTR params);
  BOOL(WINAPI *get_error_string)(MCIERROR error, LPSTR text, UINT size);
};

// Replace the system's calls (null puts them back). Takes effect at the next
// start of the joystick or CD-ROM subsystem.
void set_joystick_calls(const JoystickCalls *calls);
void set_cd_calls(const CDCalls *calls);

}  // namespace zyn::win32
