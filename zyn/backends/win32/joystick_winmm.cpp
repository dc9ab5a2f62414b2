// Joysticks through the multimedia joystick interface: up to 16 devices
// that answer a position request, their names from the registry (the OEM
// name of the joystick's current settings) or else the driver's product
// name, six axes scaled to -32768..32767, the buttons and the point-of-view
// hat.
#include <windows.h>
#include <mmsystem.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zyn/backends/win32/mm_devices.h"
#include "zyn/events/events_internal.h"

namespace {

constexpr int kMaxJoysticks = 16;
constexpr int kAxes = 6;  // X, Y, Z, R, U, V
constexpr int kMaxButtons = 32;
// An axis reports a move only beyond this distance from its last value.
constexpr int kAxisThreshold = 255;

const char kSettingsRoot[] = "System\\CurrentControlSet\\Control\\MediaResources\\Joystick";
const char kOemRoot[] = "System\\CurrentControlSet\\Control\\MediaProperties\\PrivateProperties\\Joystick\\OEM";

const zyn::win32::JoystickCalls kSystemCalls = {joyGetNumDevs, joyGetDevCapsA, joyGetPosEx,
                                                RegOpenKeyExA, RegQueryValueExA, RegCloseKey};
const zyn::win32::JoystickCalls *g_calls = &kSystemCalls;

struct Device {
  UINT id;
  JOYCAPSA caps;
  char *name;
};
Device g_devices[kMaxJoysticks];
int g_count = 0;

// Per open joystick: which raw position feeds each axis, with its scaling.
struct JoyData {
  UINT id;
  int axis_source[kAxes];  // 0 X, 1 Y, 2 Z, 3 R, 4 U, 5 V
  // value = (raw - base) * span / range + bias
  int32_t base[kAxes];
  double span[kAxes];
  double range[kAxes];
  double bias[kAxes];
  bool has_hat;
};

void set_mm_error(const char *call, MMRESULT code) {
  const char *text = nullptr;
  switch (code) {
    case MMSYSERR_BADDEVICEID: text = "Bad device ID"; break;
    case MMSYSERR_NODRIVER: text = "Joystick driver not present"; break;
    case MMSYSERR_INVALPARAM:
    case JOYERR_PARMS: text = "Invalid parameter(s)"; break;
    case JOYERR_NOCANDO: text = "Can't capture joystick input"; break;
    case JOYERR_UNPLUGGED: text = "Joystick not attached"; break;
    default: break;
  }
  if (text)
    ZYN_SetError("%s: %s", call, text);
  else
    ZYN_SetError("%s: Unknown Multimedia system error: 0x%x", call, static_cast<unsigned>(code));
}

// A registry string value, terminated within `size`; false when absent.
bool read_string(HKEY key, const char *value, char *out, DWORD size) {
  DWORD type = 0, len = size - 1;
  if (g_calls->reg_query_value(key, value, nullptr, &type, reinterpret_cast<LPBYTE>(out), &len) != ERROR_SUCCESS)
    return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  if (len > size - 1) len = size - 1;
  out[len] = '\0';
  return out[0] != '\0';
}

// The OEM name the registry keeps for device `id` with driver key
// `reg_key`, or null.
char *registry_name(UINT id, const char *reg_key) {
  char path[512];
  if (std::snprintf(path, sizeof path, "%s\\%s\\CurrentJoystickSettings", kSettingsRoot, reg_key) >=
      static_cast<int>(sizeof path))
    return nullptr;
  HKEY root = HKEY_LOCAL_MACHINE, key = nullptr;
  if (g_calls->reg_open_key(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    root = HKEY_CURRENT_USER;
    if (g_calls->reg_open_key(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
  }
  char value_name[64], oem[256];
  std::snprintf(value_name, sizeof value_name, "Joystick%d%s", static_cast<int>(id) + 1, "OEMName");
  const bool found = read_string(key, value_name, oem, sizeof oem);
  g_calls->reg_close_key(key);
  if (!found) return nullptr;
  if (std::snprintf(path, sizeof path, "%s\\%s", kOemRoot, oem) >= static_cast<int>(sizeof path)) return nullptr;
  if (g_calls->reg_open_key(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
  char name[256];
  const bool named = read_string(key, "OEMName", name, sizeof name);
  g_calls->reg_close_key(key);
  return named ? _strdup(name) : nullptr;
}

void forget_devices() {
  for (int i = 0; i < g_count; ++i) std::free(g_devices[i].name);
  std::memset(g_devices, 0, sizeof g_devices);
  g_count = 0;
}

int mm_init() {
  forget_devices();
  const UINT n = g_calls->get_num_devs();
  for (UINT id = 0; id < n && g_count < kMaxJoysticks; ++id) {
    JOYINFOEX info;
    std::memset(&info, 0, sizeof info);
    info.dwSize = sizeof info;
    info.dwFlags = JOY_RETURNALL;
    Device &d = g_devices[g_count];
    if (g_calls->get_pos_ex(id, &info) != JOYERR_NOERROR) continue;
    std::memset(&d.caps, 0, sizeof d.caps);
    if (g_calls->get_dev_caps(id, &d.caps, sizeof d.caps) != JOYERR_NOERROR) continue;
    d.caps.szPname[sizeof d.caps.szPname - 1] = '\0';
    d.caps.szRegKey[sizeof d.caps.szRegKey - 1] = '\0';
    d.id = id;
    d.name = registry_name(id, d.caps.szRegKey);
    if (!d.name) d.name = _strdup(d.caps.szPname);
    ++g_count;
  }
  return g_count;
}

const char *mm_name(int index) { return index >= 0 && index < g_count ? g_devices[index].name : nullptr; }

int mm_open(ZYN_Joystick *j, int index) {
  if (index < 0 || index >= g_count) {
    ZYN_SetError("There are %d joysticks available", g_count);
    return -1;
  }
  const Device &d = g_devices[index];
  JoyData *data = static_cast<JoyData *>(std::calloc(1, sizeof(JoyData)));
  if (!data) {
    ZYN_Error(ZYN_ERR_NOMEM);
    return -1;
  }
  data->id = d.id;
  const JOYCAPSA &c = d.caps;
  const UINT mins[kAxes] = {c.wXmin, c.wYmin, c.wZmin, c.wRmin, c.wUmin, c.wVmin};
  const UINT maxs[kAxes] = {c.wXmax, c.wYmax, c.wZmax, c.wRmax, c.wUmax, c.wVmax};
  const bool present[kAxes] = {true,
                               true,
                               (c.wCaps & JOYCAPS_HASZ) != 0,
                               (c.wCaps & JOYCAPS_HASR) != 0,
                               (c.wCaps & JOYCAPS_HASU) != 0,
                               (c.wCaps & JOYCAPS_HASV) != 0};
  // The present axes come first, in the order X, Y, Z, R, U, V; an axis the
  // device does not have reads its raw position unscaled.
  int k = 0;
  for (int a = 0; a < kAxes; ++a) {
    if (!present[a]) continue;
    // The device's range onto -32768..32767 (the bias is added after the
    // scaling, so that ranges other than 0..65535 land there too); an axis
    // without a range stays at its centre.
    const bool ranged = maxs[a] != mins[a];
    data->axis_source[k] = a;
    data->base[k] = static_cast<int32_t>(mins[a]);
    data->span[k] = ranged ? 65535.0 : 0.0;
    data->range[k] = ranged ? static_cast<double>(maxs[a]) - static_cast<double>(mins[a]) : 1.0;
    data->bias[k] = ranged ? -32768.0 : 0.0;
    ++k;
  }
  for (int a = 0; a < kAxes; ++a) {
    if (present[a]) continue;
    data->axis_source[k] = a;
    data->base[k] = 0;
    data->span[k] = 1.0;
    data->range[k] = 1.0;
    data->bias[k] = 0.0;
    ++k;
  }
  data->has_hat = (c.wCaps & JOYCAPS_HASPOV) != 0;
  j->driver_data = data;
  j->axis_count = static_cast<int32_t>(c.wNumAxes < kAxes ? c.wNumAxes : kAxes);
  j->button_count = static_cast<int32_t>(c.wNumButtons < kMaxButtons ? c.wNumButtons : kMaxButtons);
  j->hat_count = data->has_hat ? 1 : 0;
  j->ball_count = 0;
  return 0;
}

uint8_t hat_position(DWORD angle) {
  if (angle == JOY_POVCENTERED) return ZYN_HAT_CENTERED;
  uint8_t pos = 0;
  if (angle < 9000 || angle > 27000) pos |= ZYN_HAT_UP;
  if (angle > 0 && angle < 18000) pos |= ZYN_HAT_RIGHT;
  if (angle > 9000 && angle < 27000) pos |= ZYN_HAT_DOWN;
  if (angle > 18000) pos |= ZYN_HAT_LEFT;
  return pos;
}

void mm_update(ZYN_Joystick *j) {
  JoyData *data = static_cast<JoyData *>(j->driver_data);
  if (!data) return;
  JOYINFOEX info;
  std::memset(&info, 0, sizeof info);
  info.dwSize = sizeof info;
  info.dwFlags = JOY_RETURNALL | (data->has_hat ? JOY_RETURNPOVCTS : 0);
  MMRESULT r = g_calls->get_pos_ex(data->id, &info);
  if (r != JOYERR_NOERROR) {
    set_mm_error("joyGetPosEx", r);
    return;
  }
  const DWORD raw[kAxes] = {info.dwXpos, info.dwYpos, info.dwZpos, info.dwRpos, info.dwUpos, info.dwVpos};
  for (int i = 0; i < j->axis_count; ++i) {
    // (Multiplied before dividing, so that the ends of any range land
    // exactly on the ends of the axis.)
    const double v =
        static_cast<double>(static_cast<int64_t>(raw[data->axis_source[i]]) - data->base[i]) * data->span[i] /
            data->range[i] +
        data->bias[i];
    // Truncated, and kept inside the axis range whatever the device says.
    int32_t value = v >= 32767.0 ? 32767 : v <= -32768.0 ? -32768 : static_cast<int32_t>(v);
    const int change = value - j->axes[i];
    if (change > kAxisThreshold || change < -kAxisThreshold)
      zyn::events::post_joy_axis(j, static_cast<uint8_t>(i), static_cast<int16_t>(value));
  }
  for (int b = 0; b < j->button_count; ++b) {
    const uint8_t pressed = (info.dwButtons >> b) & 1u;
    if (pressed != j->buttons[b]) zyn::events::post_joy_button(j, static_cast<uint8_t>(b), pressed);
  }
  if (data->has_hat && j->hat_count > 0) {
    const uint8_t pos = hat_position(info.dwPOV);
    if (pos != j->hats[0]) zyn::events::post_joy_hat(j, 0, pos);
  }
}

void mm_close(ZYN_Joystick *j) {
  std::free(j->driver_data);
  j->driver_data = nullptr;
}

void mm_quit() { forget_devices(); }

}  // namespace

namespace zyn::win32 {
void set_joystick_calls(const JoystickCalls *calls) { g_calls = calls ? calls : &kSystemCalls; }
}  // namespace zyn::win32

namespace zyn::events {
const JoystickBackend kWinmmJoystickBackend = {mm_init, mm_name, mm_open, mm_update, mm_close, mm_quit};
}  // namespace zyn::events
