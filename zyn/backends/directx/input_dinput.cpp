// DirectInput 5 keyboard and mouse: two buffered devices (512 records each)
// on the application window's top-level ancestor, re-acquired whenever they
// are lost, with the scan-code key map and the window messages this input
// path leaves to the system.
#include <initguid.h>

#include "zyn/backends/directx/input_dinput.h"

#include <cstring>

#include "zyn/backends/win32/window.h"
#include "zyn/events/events_internal.h"

namespace {

using zyn::win32::window_state;
using DirectInputCreateFn = HRESULT(WINAPI *)(HINSTANCE, DWORD, LPDIRECTINPUTA *, LPUNKNOWN);

constexpr int kMaxDevices = 16;
constexpr uint8_t kPressed = 1, kReleased = 0;
// Used both for the size of each device's own buffer and for the array the records are read into,
// so a single read can empty a full device buffer.
constexpr DWORD kBufferRecords = 512;
constexpr HRESULT kInputLost = static_cast<HRESULT>(0x8007001EL);
constexpr HRESULT kNotAcquired = static_cast<HRESULT>(0x8007000CL);

// The platform's standard keyboard and mouse data formats.
DIOBJECTDATAFORMAT g_key_objects[256];
// The object table is still empty here; prepare_formats has to fill it before the format is handed
// to SetDataFormat.
DIDATAFORMAT g_keyboard_format = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, 256, 256,
                                  g_key_objects};
// The offsets follow DIMOUSESTATE: three 4-byte axes at 0, 4 and 8, then one byte for each button
// at 12 to 15. They come back as dwOfs in the records and let reread_mouse read the state straight
// into that structure. The wheel and the last two buttons are optional, so a mouse without them
// still accepts the format.
DIOBJECTDATAFORMAT g_mouse_objects[7] = {
    {&GUID_XAxis, 0, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
    {&GUID_YAxis, 4, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
    {&GUID_ZAxis, 8, DIDFT_AXIS | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
    {nullptr, 12, DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0},
    {nullptr, 13, DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0},
    {nullptr, 14, DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
    {nullptr, 15, DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
};
DIDATAFORMAT g_mouse_format = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, 16, 7, g_mouse_objects};

// Object i sits at offset i, which makes a record's dwOfs the scan code itself. Each key is
// optional because no keyboard has all 256.
void prepare_formats() {
  for (int i = 0; i < 256; ++i)
    g_key_objects[i] = {&GUID_Key, static_cast<DWORD>(i),
                        static_cast<DWORD>(DIDFT_BUTTON | DIDFT_MAKEINSTANCE(i) | DIDFT_OPTIONAL), 0};
}

enum Handler { kKeyboard, kMouse };

struct DeviceRow {
  const char *name;
  const GUID *device;
  const DIDATAFORMAT *format;
  DWORD windowed_level;
  DWORD fullscreen_level;
  Handler handler;
};
// Only the mouse changes level between the modes, becoming exclusive in full screen. Each level is
// a foreground one, so the system takes the devices away when the application goes to the
// background and they have to be acquired again.
const DeviceRow kRows[] = {
    {"keyboard", &GUID_SysKeyboard, &g_keyboard_format, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND,
     DISCL_NONEXCLUSIVE | DISCL_FOREGROUND, kKeyboard},
    {"mouse", &GUID_SysMouse, &g_mouse_format, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND,
     DISCL_EXCLUSIVE | DISCL_FOREGROUND, kMouse},
};

struct Device {
  IDirectInputDevice2A *device;
  HANDLE event;
  Handler handler;
  const DeviceRow *row;
};

// Slots 0 to count - 1 hold live devices. input_setup fills them in the order of kRows, and
// input_teardown empties them again.
struct InputState {
  IDirectInputA *input = nullptr;
  Device devices[kMaxDevices] = {};
  int count = 0;
  DIDEVICEOBJECTDATA records[kBufferRecords] = {};
  // Number of buttons held down, kept by button_event so that the window's mouse capture lasts
  // from the first press to the last release.
  int capture = 0;
  bool buttons_swapped = false;
  // Set whenever mouse records may have been missed (device lost, application switched, mode
  // changed). The next full-screen mouse batch then goes through reread_mouse, which clears it on
  // success.
  bool mouse_reread = false;
  HWND top = nullptr;
};
InputState g_in;
int g_keymap[256];

void set_di_error(const char *call, HRESULT code) { zyn::directx::set_directinput_error(call, code); }

// Climbs until GetParent gives null, because DirectInput accepts only a top-level window for a
// cooperative level.
HWND top_level(HWND w) {
  for (HWND p = GetParent(w); p; p = GetParent(w)) w = p;
  return w;
}

bool fullscreen_screen() {
  ZYN_VideoDevice *d = zyn::video::current_device();
  return d && d->screen && (d->screen->flags & ZYN_MODE_FULLSCREEN) && !(d->screen->flags & ZYN_MODE_OPENGL);
}

// ---- mouse ------------------------------------------------------------------

// The button a DirectInput button is reported as.
uint8_t reported_button(int b) {
  // DirectInput counts left, right, middle, while the library has the middle as 2 and the right as
  // 3. The swap comes after this renumbering: with swapped buttons the physical right goes 2, 3, 1
  // and the physical left goes 1, 3. Button 4 passes through unchanged.
  if (b == 2) b = 3;
  else if (b == 3) b = 2;
  if (g_in.buttons_swapped) {
    if (b == 1) b = 3;
    else if (b == 3) b = 1;
  }
  return static_cast<uint8_t>(b);
}

void button_event(int b, bool pressed) {
  HWND window = window_state().window;
  if (pressed) {
    ++g_in.capture;
    if (window) SetCapture(window);
  } else if (--g_in.capture <= 0) {
    ReleaseCapture();
    g_in.capture = 0;
  }
  zyn::events::post_mouse_button(pressed ? kPressed : kReleased, reported_button(b), 0, 0);
}

// Brings the library level with the real mouse after a gap: posts the absolute cursor position,
// then a button event for each button whose state differs. With the left button held in the
// library but up on the device, for instance, it posts one release. Without a device the state
// stays zeroed and held buttons are released.
void reread_mouse(IDirectInputDevice2A *dev) {
  HWND window = window_state().window;
  POINT p;
  if (GetCursorPos(&p) && window && ScreenToClient(window, &p)) zyn::events::post_mouse_motion(0, 0, p.x, p.y);
  DIMOUSESTATE st;
  std::memset(&st, 0, sizeof st);
  if (dev) {
    HRESULT hr = dev->GetDeviceState(sizeof st, &st);
    if (FAILED(hr)) {
      set_di_error("IDirectInputDevice2::GetDeviceState", hr);
      // mouse_reread stays set on this path, so the next mouse batch tries again.
      return;
    }
  }
  const uint8_t held = ZYN_GetMouseState(nullptr, nullptr);
  for (int i = 1; i <= 4; ++i) {
    const bool pressed = (st.rgbButtons[i - 1] & 0x80) != 0;
    const uint8_t b = reported_button(i);
    const bool library = (held & ZYN_BUTTON(b)) != 0;
    if (pressed != library) button_event(i, pressed);
  }
  g_in.mouse_reread = false;
}

IDirectInputDevice2A *mouse_device() {
  for (int i = 0; i < g_in.count; ++i)
    if (g_in.devices[i].handler == kMouse) return g_in.devices[i].device;
  return nullptr;
}

// ---- pumping ------------------------------------------------------------------

HRESULT read_records(Device &dev, DWORD *n) {
  *n = kBufferRecords;
  HRESULT hr = dev.device->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), g_in.records, n, 0);
  // A lost device is acquired and read once more. The count is set again before the second read
  // because the call uses it both as the capacity going in and as the number of records coming
  // out.
  if (hr == kInputLost || hr == kNotAcquired) {
    if (dev.handler == kMouse) g_in.mouse_reread = true;
    dev.device->Acquire();
    *n = kBufferRecords;
    hr = dev.device->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), g_in.records, n, 0);
  }
  return hr;
}

// One step: 1 something was done, 0 nothing, -1 the message queue ended.
int pump_step(DWORD timeout, bool handle_data) {
  MSG msg;
  bool dispatched = false;
  // Peeking without removing leaves WM_QUIT for GetMessageA, whose result of 0 ends the pump with
  // -1.
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
    if (GetMessageA(&msg, nullptr, 0, 0) <= 0) return -1;
    DispatchMessageA(&msg);
    dispatched = true;
  }
  // Devices wait until a step finds the message queue empty, so focus and activation changes take
  // effect before any records are read.
  if (dispatched) return 1;
  // The devices have foreground levels, so acquiring them can only work while the application has
  // the focus.
  if (ZYN_GetAppState() & ZYN_APP_INPUTFOCUS) {
    for (int i = 0; i < g_in.count; ++i) {
      HRESULT hr = g_in.devices[i].device->Poll();
      if (hr == kInputLost || hr == kNotAcquired) {
        g_in.devices[i].device->Acquire();
        g_in.devices[i].device->Poll();
        if (g_in.devices[i].handler == kMouse) g_in.mouse_reread = true;
      }
    }
  }
  HANDLE events[kMaxDevices];
  for (int i = 0; i < g_in.count; ++i) events[i] = g_in.devices[i].event;
  // Wakes on a device event or a queued message. With two devices, 0 means the keyboard, 1 the
  // mouse and 2 a message. A timeout or a failure gives a larger value, so neither is taken for a
  // device index.
  const DWORD r = MsgWaitForMultipleObjects(static_cast<DWORD>(g_in.count), events, FALSE, timeout, QS_ALLEVENTS);
  if (r < WAIT_OBJECT_0 + static_cast<DWORD>(g_in.count)) {
    Device &dev = g_in.devices[r - WAIT_OBJECT_0];
    DWORD n = 0;
    HRESULT hr = read_records(dev, &n);
    // With handle_data false the records just read are dropped, and the step goes on to look for a
    // message.
    if (SUCCEEDED(hr) && handle_data) {
      if (dev.handler == kKeyboard) zyn::directx::keyboard_records(g_in.records, static_cast<int>(n));
      else zyn::directx::mouse_records(g_in.records, static_cast<int>(n), fullscreen_screen());
      return 1;
    }
  }
  if (r == WAIT_TIMEOUT || !PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) return 0;
  if (GetMessageA(&msg, nullptr, 0, 0) <= 0) return -1;
  DispatchMessageA(&msg);
  return 1;
}

void acquire_all(bool on) {
  for (int i = 0; i < g_in.count; ++i) {
    if (on) g_in.devices[i].device->Acquire();
    else g_in.devices[i].device->Unacquire();
  }
}

}  // namespace

namespace zyn::directx {

void set_directinput_error(const char *call, HRESULT code) {
  const char *text = nullptr;
  // HRESULT is signed, so it is made unsigned to match the case labels. A code outside the list is
  // reported in hex, such as "0x8007001e".
  switch (static_cast<uint32_t>(code)) {
    case 0x80004002u: text = "Interface not supported"; break;
    case 0x80004005u: text = "Undefined error!"; break;
    case 0x80040154u: text = "Device not registered"; break;
    case 0x8007000Eu: text = "Out of memory"; break;
    case 0x80070015u: text = "Device not initialized"; break;
    case 0x80070057u: text = "Invalid parameters"; break;
    case 0x8007047Eu: text = "Your version of DirectInput needs upgrading"; break;
    default: break;
  }
  if (text)
    ZYN_SetError("%s: %s", call, text);
  else
    ZYN_SetError("%s: Unknown DirectInput error: 0x%x", call, static_cast<unsigned>(code));
}

// create_proc is called unchecked and must not be null. Any failure after the DirectInput object
// exists runs input_teardown, so a result of -1 leaves no device behind.
int input_setup(FARPROC create_proc, HWND window) {
  prepare_formats();
  // Makes a repeated setup start from an empty state instead of adding devices to the old ones.
  input_teardown();
  auto create = reinterpret_cast<DirectInputCreateFn>(reinterpret_cast<void (*)(void)>(create_proc));
  HRESULT hr = create(zyn::win32::app_instance(), 0x0500, &g_in.input, nullptr);
  if (FAILED(hr)) {
    g_in.input = nullptr;
    set_di_error("DirectInputCreate", hr);
    return -1;
  }
  g_in.top = top_level(window);
  for (const DeviceRow &row : kRows) {
    IDirectInputDeviceA *first = nullptr;
    hr = g_in.input->CreateDevice(*row.device, &first, nullptr);
    if (FAILED(hr)) {
      set_di_error("DirectInput::CreateDevice", hr);
      input_teardown();
      return -1;
    }
    Device &dev = g_in.devices[g_in.count];
    // The new interface holds its own reference, so the first one can be released whether or not
    // the query worked.
    hr = first->QueryInterface(IID_IDirectInputDevice2A, reinterpret_cast<void **>(&dev.device));
    first->Release();
    if (FAILED(hr)) {
      dev.device = nullptr;
      set_di_error("DirectInputDevice::QueryInterface", hr);
      input_teardown();
      return -1;
    }
    ++g_in.count;  // from here the tear-down releases it
    dev.row = &row;
    dev.handler = row.handler;
    const char *failed = nullptr;
    // Level, format, buffer size and event are all set before Acquire, since DirectInput refuses
    // these changes on an acquired device.
    hr = dev.device->SetCooperativeLevel(g_in.top, row.windowed_level);
    if (FAILED(hr)) failed = "DirectInputDevice::SetCooperativeLevel";
    if (!failed) {
      hr = dev.device->SetDataFormat(row.format);
      if (FAILED(hr)) failed = "DirectInputDevice::SetDataFormat";
    }
    if (!failed) {
      DIPROPDWORD size;
      std::memset(&size, 0, sizeof size);
      size.diph.dwSize = sizeof size;
      size.diph.dwHeaderSize = sizeof size.diph;
      size.diph.dwHow = DIPH_DEVICE;
      size.dwData = kBufferRecords;
      hr = dev.device->SetProperty(DIPROP_BUFFERSIZE, &size.diph);
      if (FAILED(hr)) failed = "DirectInputDevice::SetProperty";
    }
    if (failed) {
      set_di_error(failed, hr);
      input_teardown();
      return -1;
    }
    // An auto-reset event: the wait in pump_step that reports it also clears it.
    dev.event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!dev.event) {
      ZYN_SetError("Couldn't create DirectInput event");
      input_teardown();
      return -1;
    }
    hr = dev.device->SetEventNotification(dev.event);
    if (FAILED(hr)) {
      set_di_error("DirectInputDevice::SetEventNotification", hr);
      input_teardown();
      return -1;
    }
    // The result is not checked, because pump_step and read_records acquire again when the device
    // reports that it is not acquired.
    dev.device->Acquire();
  }
  g_in.capture = 0;
  g_in.buttons_swapped = GetSystemMetrics(SM_SWAPBUTTON) != 0;
  return 0;
}

// Can run on a half-finished setup or twice in a row, since it goes by count and by null checks.
// The device is unacquired and detached from its event before the handle is closed, so it never
// signals a closed one.
void input_teardown() {
  for (int i = 0; i < g_in.count; ++i) {
    Device &dev = g_in.devices[i];
    if (dev.device) {
      dev.device->Unacquire();
      dev.device->SetEventNotification(nullptr);
    }
    if (dev.event) CloseHandle(dev.event);
    if (dev.device) dev.device->Release();
    dev = Device{};
  }
  g_in.count = 0;
  if (g_in.input) g_in.input->Release();
  g_in.input = nullptr;
  g_in.mouse_reread = false;
  g_in.capture = 0;
  window_state().input_owns_mouse = false;
}

void input_switch(bool fullscreen) {
  for (int i = 0; i < g_in.count; ++i) {
    Device &dev = g_in.devices[i];
    // The cooperative level can't be changed while the device is acquired. If the change fails,
    // the error is stored and the device is acquired again anyway.
    dev.device->Unacquire();
    HRESULT hr = dev.device->SetCooperativeLevel(g_in.top, fullscreen ? dev.row->fullscreen_level : dev.row->windowed_level);
    if (FAILED(hr)) set_di_error("DirectInputDevice::SetCooperativeLevel", hr);
    dev.device->Acquire();
  }
  // In full screen the mouse reaches the library through its device alone.
  window_state().input_owns_mouse = fullscreen && g_in.count > 0;
  g_in.mouse_reread = true;
  pump_step(0, false);
}

// Scan codes that are not listed keep symbol 0. Within a range the symbols rise with the code: {2,
// 10, 49} maps 2 to 49 ('1') and 10 to 57 ('9'). Letters follow the keyboard rows rather than the
// alphabet, so they come from strings, 16 being 'q' and 25 'p'.
void input_build_key_table(ZYN_VideoDevice *) {
  std::memset(g_keymap, 0, sizeof g_keymap);
  struct Range {
    int first, last, symbol;
  };
  static const Range kRanges[] = {
      {1, 1, 27},      {2, 10, 49},     {11, 11, 48},    {12, 12, 45},    {13, 13, 61},    {14, 14, 8},
      {15, 15, 9},     {26, 26, 91},    {27, 27, 93},    {28, 28, 13},    {29, 29, 306},   {39, 39, 59},
      {40, 40, 39},    {41, 41, 96},    {42, 42, 304},   {43, 43, 92},    {51, 51, 44},    {52, 52, 46},
      {53, 53, 47},    {54, 54, 303},   {55, 55, 268},   {56, 56, 308},   {57, 57, 32},    {58, 58, 301},
      {59, 68, 282},   {69, 69, 300},   {70, 70, 302},   {71, 71, 263},   {72, 72, 264},   {73, 73, 265},
      {74, 74, 269},   {75, 75, 260},   {76, 76, 261},   {77, 77, 262},   {78, 78, 270},   {79, 79, 257},
      {80, 80, 258},   {81, 81, 259},   {82, 82, 256},   {83, 83, 266},   {86, 86, 60},    {87, 87, 292},
      {88, 88, 293},   {100, 102, 294}, {141, 141, 272}, {156, 156, 271}, {157, 157, 305}, {181, 181, 267},
      {183, 183, 316}, {184, 184, 307}, {197, 197, 19},  {199, 199, 278}, {200, 200, 273}, {201, 201, 280},
      {203, 203, 276}, {205, 205, 275}, {207, 207, 279}, {208, 208, 274}, {209, 209, 281}, {210, 210, 277},
      {211, 211, 127}, {219, 219, 310}, {220, 220, 309}, {221, 221, 319},
  };
  for (const Range &r : kRanges)
    for (int s = r.first; s <= r.last; ++s) g_keymap[s] = r.symbol + (s - r.first);
  const char top[] = "qwertyuiop", middle[] = "asdfghjkl", bottom[] = "zxcvbnm";
  for (int i = 0; i < 10; ++i) g_keymap[16 + i] = top[i];
  for (int i = 0; i < 9; ++i) g_keymap[30 + i] = middle[i];
  for (int i = 0; i < 7; ++i) g_keymap[44 + i] = bottom[i];
}

int scan_code_symbol(int scan) { return scan >= 0 && scan < 256 ? g_keymap[scan] : 0; }

void set_buttons_swapped(bool swapped) { g_in.buttons_swapped = swapped; }

void keyboard_records(const DIDEVICEOBJECTDATA *records, int count) {
  for (int i = 0; i < count; ++i) {
    // The mask keeps the index inside the 256 entries of g_keymap.
    const DWORD scan = records[i].dwOfs & 0xFF;
    const bool pressed = (records[i].dwData & 0x80) != 0;
    ZYN_KeyInfo key;
    std::memset(&key, 0, sizeof key);
    key.scan_code = static_cast<uint8_t>(scan);
    key.key_symbol = g_keymap[scan];
    if (pressed && ZYN_EnableUNICODE(-1) > 0) {
      const UINT vk = MapVirtualKeyA(scan, MAPVK_VSC_TO_VK);
      BYTE state[256];
      // Only a result of exactly one character is used. Dead keys, keys without text and longer
      // results leave char16 at 0.
      WCHAR chars[2];
      if (GetKeyboardState(state) && ToUnicode(vk, scan, state, chars, 2, 0) == 1) key.char16 = chars[0];
    }
    zyn::events::post_keyboard(pressed ? kPressed : kReleased, &key);
  }
}

void mouse_records(const DIDEVICEOBJECTDATA *records, int count, bool fullscreen) {
  if (!fullscreen) return;
  // The batch is dropped because the state read from the device replaces it; replaying its records
  // as well could report the same press twice.
  if (g_in.mouse_reread) {
    reread_mouse(mouse_device());
    return;
  }
  int sum_x = 0, sum_y = 0;
  DWORD stamp = 0;
  // Movement on both axes with the same time stamp becomes one motion. X +3 and Y -2 at time 100,
  // then X +1 at time 110, post (3, -2) and (1, 0).
  auto flush = [&]() {
    if (sum_x || sum_y) zyn::events::post_mouse_motion(0, 1, sum_x, sum_y);
    sum_x = sum_y = 0;
  };
  for (int i = 0; i < count; ++i) {
    const DIDEVICEOBJECTDATA &r = records[i];
    switch (r.dwOfs) {
      case DIMOFS_X:
      case DIMOFS_Y:
        if (r.dwTimeStamp != stamp) {
          flush();
          stamp = r.dwTimeStamp;
        }
        (r.dwOfs == DIMOFS_X ? sum_x : sum_y) += static_cast<int>(r.dwData);
        break;
      case DIMOFS_Z: {
        // Pending movement goes out first, so that the wheel or button event is reported at the
        // place where it happened.
        flush();
        stamp = 0;
        // Each wheel record gives one press and release whatever its size: both 120 and 240 post
        // button 4 once, and a negative value posts button 5.
        const uint8_t b = static_cast<int>(r.dwData) > 0 ? 4 : 5;
        zyn::events::post_mouse_button(kPressed, b, 0, 0);
        zyn::events::post_mouse_button(kReleased, b, 0, 0);
        break;
      }
      case DIMOFS_BUTTON0:
      case DIMOFS_BUTTON1:
      case DIMOFS_BUTTON2:
      case DIMOFS_BUTTON3:
        flush();
        stamp = 0;
        // Button offsets 12 to 15 become 1 to 4, the numbering reported_button expects, and the
        // high bit of the data means pressed.
        button_event(static_cast<int>(r.dwOfs) - 11, (r.dwData & 0x80) != 0);
        break;
      default:
        break;
    }
  }
  // The last movement has no later record to send it out.
  flush();
}

// Runs steps with a zero timeout, so it returns instead of waiting once nothing is left or the
// queue has ended.
void input_pump_events(ZYN_VideoDevice *) {
  while (pump_step(0, true) > 0) {
  }
}

LRESULT input_handle_message(ZYN_VideoDevice *, HWND hwnd, UINT msg, WPARAM wparam, LPARAM, bool *handled) {
  switch (msg) {
    case WM_ACTIVATEAPP:
      if (g_in.count == 0) return 0;  // no devices (being torn down)
      // Acquires only when this window is really in front; otherwise the devices are let go and
      // the mouse is marked for a reread, since changes made meanwhile go unseen.
      if (wparam && GetForegroundWindow() == hwnd) {
        acquire_all(true);
      } else {
        acquire_all(false);
        g_in.mouse_reread = true;
      }
      return 0;  // and the default procedure
    // Keys are reported from the keyboard device's records, so the window messages for them are
    // swallowed here.
    case WM_KEYDOWN:
    case WM_KEYUP:
      *handled = true;
      return 0;
    case WM_SYSCOMMAND: {
      // The system uses the low four bits of the command itself, so they are masked off before
      // comparing.
      const WPARAM command = wparam & 0xFFF0;
      // Marking these two as handled keeps them from the default procedure, which would start the
      // screen saver or power down the monitor.
      if (command == SC_SCREENSAVE || command == SC_MONITORPOWER) {
        *handled = true;
        return 0;
      }
      return 0;
    }
    default:
      return 0;
  }
}

}  // namespace zyn::directx
