// Keyboard and mouse through DirectInput for the "directx" video back-end:
// buffered devices whose notification events wake the pump, their records
// turned into the keyboard and mouse producers.
#pragma once

#ifndef DIRECTINPUT_VERSION
#define DIRECTINPUT_VERSION 0x0500
#endif
#include <windows.h>
#include <dinput.h>

#include "zyn/video/device/device_internal.h"

namespace zyn::directx {

// Creates the devices for the window with DirectInputCreateA (`create`, from
// DINPUT.DLL); 0, or -1 with the error stored.
int input_setup(FARPROC create, HWND window);
void input_teardown();
// Sets the devices' cooperative levels for a windowed or full-screen mode.
void input_switch(bool fullscreen);

void input_build_key_table(ZYN_VideoDevice *d);
void input_pump_events(ZYN_VideoDevice *d);
LRESULT input_handle_message(ZYN_VideoDevice *d, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam,
                             bool *handled);

// The two data handlers, on records as the devices deliver them; the mouse
// records count only in a full-screen (not OpenGL) mode.
void keyboard_records(const DIDEVICEOBJECTDATA *records, int count);
void mouse_records(const DIDEVICEOBJECTDATA *records, int count, bool fullscreen);
// The key symbol of a DirectInput scan code (after input_build_key_table).
int scan_code_symbol(int scan);
// For tests: the system's swapped-buttons setting.
void set_buttons_swapped(bool swapped);
// Stores "<call>: <text>" for a DirectInput result code.
void set_directinput_error(const char *call, HRESULT code);

}  // namespace zyn::directx
