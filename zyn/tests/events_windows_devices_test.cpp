// The Windows joystick (multimedia joystick interface) and CD-ROM (MCI)
// back-ends, first against fake system calls swapped into them: devices
// found and named through the registry, axes scaled and filtered, buttons,
// hat angles, every error text; drives found by type, the table of contents,
// each device mode, playing, pausing, resuming, stopping and ejecting. Then
// the real calls of the machine, which under Wine has neither device.
#ifdef _WIN32

#include <windows.h>
#include <mmsystem.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "zyn/backends/win32/mm_devices.h"
#include "zyn/events/events_internal.h"
#include "zyn/zyn.h"

namespace {

// Polls until ZYN_PollEvent returns zero, so the result keeps queue order and the queue ends up
// empty. Tests call it once after an update to collect that update's events, and also to throw
// away events left from setup.
std::vector<ZYN_Event> drain() {
  std::vector<ZYN_Event> out;
  ZYN_Event ev;
  while (ZYN_PollEvent(&ev)) out.push_back(ev);
  return out;
}

// ---- joysticks --------------------------------------------------------------

struct FakePad {
  // Any other code makes fake_pos_ex return it and leave the caller's structure untouched, which
  // is how a pad is made unplugged or failing.
  MMRESULT pos_result = JOYERR_NOERROR;
  MMRESULT caps_result = JOYERR_NOERROR;
  JOYCAPSA caps{};
  JOYINFOEX pos{};
};

// State behind the fake system calls. Those calls are plain function pointers without a context
// argument, so they reach this object through g_js, while the test fills in pads and registry and
// reads back what was recorded.
struct FakeJoystickSystem {
  std::vector<FakePad> pads;
  // "HKLM\\path" or "HKCU\\path" -> value name -> text
  std::map<std::string, std::map<std::string, std::string>> registry;
  // Entries are appended and not removed on close, so a handle keeps pointing at the same path for
  // the whole test.
  std::vector<std::string> keys_open;  // by handle - 1
  // Raised by each successful fake_open_key and lowered by fake_close_key; TearDown expects it
  // back at zero.
  int open_handles = 0;
  // Flags of the latest position request for an existing pad, stored before pos_result is looked
  // at, so a failing read records them too.
  DWORD last_flags = 0;
};
// Set only between SetUp and TearDown. The fakes dereference it without a check, so they must not
// be called outside that span.
FakeJoystickSystem *g_js = nullptr;

UINT WINAPI fake_num_devs() { return static_cast<UINT>(g_js->pads.size()); }
MMRESULT WINAPI fake_dev_caps(UINT_PTR id, LPJOYCAPSA caps, UINT size) {
  // The size must be that of the ANSI structure; a wide-character caller would be turned away like
  // an unknown id.
  if (id >= g_js->pads.size() || size != sizeof(JOYCAPSA)) return MMSYSERR_BADDEVICEID;
  if (g_js->pads[id].caps_result != JOYERR_NOERROR) return g_js->pads[id].caps_result;
  *caps = g_js->pads[id].caps;
  return JOYERR_NOERROR;
}
MMRESULT WINAPI fake_pos_ex(UINT id, LPJOYINFOEX info) {
  if (id >= g_js->pads.size()) return MMSYSERR_BADDEVICEID;
  g_js->last_flags = info->dwFlags;
  if (g_js->pads[id].pos_result != JOYERR_NOERROR) return g_js->pads[id].pos_result;
  // The assignment below replaces the whole structure, and the pad's own dwSize and dwFlags are
  // zero, so the caller's two values are saved here and put back afterwards.
  DWORD size = info->dwSize, flags = info->dwFlags;
  *info = g_js->pads[id].pos;
  info->dwSize = size;
  info->dwFlags = flags;
  return JOYERR_NOERROR;
}
LSTATUS WINAPI fake_open_key(HKEY root, LPCSTR path, DWORD, REGSAM, PHKEY key) {
  // Any root other than HKEY_LOCAL_MACHINE counts as the current user. The joined text must equal
  // a registry map key exactly, including case and backslashes.
  std::string name = std::string(root == HKEY_LOCAL_MACHINE ? "HKLM\\" : "HKCU\\") + path;
  if (!g_js->registry.count(name)) return ERROR_FILE_NOT_FOUND;
  // The handle is the list size after this push, so the first key gets 1 and no open key has a
  // null handle.
  g_js->keys_open.push_back(name);
  ++g_js->open_handles;
  *key = reinterpret_cast<HKEY>(static_cast<uintptr_t>(g_js->keys_open.size()));
  return ERROR_SUCCESS;
}
LSTATUS WINAPI fake_query_value(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
  // Undoes the numbering of fake_open_key: handle 1 is entry 0. at() throws on a handle that was
  // not given out, a null one included, because 0 - 1 wraps to a huge index.
  const std::string &path = g_js->keys_open.at(reinterpret_cast<uintptr_t>(key) - 1);
  const auto &values = g_js->registry[path];
  auto it = values.find(name);
  if (it == values.end()) return ERROR_FILE_NOT_FOUND;
  // The terminating zero counts: "VendorPad" has 9 characters, so a buffer of 10 bytes is enough
  // and one of 9 gets ERROR_MORE_DATA.
  if (it->second.size() + 1 > *size) return ERROR_MORE_DATA;
  std::memcpy(data, it->second.c_str(), it->second.size() + 1);
  *size = static_cast<DWORD>(it->second.size() + 1);
  *type = REG_SZ;
  return ERROR_SUCCESS;
}
// The handle is not looked at; only the balance of opens and closes is tracked.
LSTATUS WINAPI fake_close_key(HKEY) {
  --g_js->open_handles;
  return ERROR_SUCCESS;
}
// Initialised by position, so the order here has to follow the members of JoystickCalls.
const zyn::win32::JoystickCalls kFakeJoystickCalls = {fake_num_devs,  fake_dev_caps,    fake_pos_ex,
                                                      fake_open_key, fake_query_value, fake_close_key};

// Builds a pad at rest: six axes with the range 0..65535 (the minimums stay zero from the empty
// initialiser), each standing at 32768, no button down and the hat centred. Both names are copied
// whole and must fit szPname and szRegKey with their terminators.
FakePad pad(const char *product, const char *reg_key, UINT axes, UINT buttons, UINT caps_bits) {
  FakePad p;
  std::strcpy(p.caps.szPname, product);
  std::strcpy(p.caps.szRegKey, reg_key);
  p.caps.wNumAxes = axes;
  // Fixed at the interface's six axes even when a test claims more in wNumAxes, as the "Odd" pad
  // with 9 does.
  p.caps.wMaxAxes = 6;
  p.caps.wNumButtons = buttons;
  p.caps.wCaps = caps_bits;
  p.caps.wXmax = p.caps.wYmax = p.caps.wZmax = p.caps.wRmax = p.caps.wUmax = p.caps.wVmax = 65535;
  p.pos.dwXpos = p.pos.dwYpos = p.pos.dwZpos = p.pos.dwRpos = p.pos.dwUpos = p.pos.dwVpos = 32768;
  // Must be set explicitly, because the zero left by the initialiser is a real angle, that of a
  // hat pushed up.
  p.pos.dwPOV = JOY_POVCENTERED;
  return p;
}

// Prefix of the settings key. Tests append the pad's szRegKey and "\\CurrentJoystickSettings"; the
// value found there gives the key name to look up under kOem.
const char kSettings[] = "System\\CurrentControlSet\\Control\\MediaResources\\Joystick\\";
const char kOem[] = "System\\CurrentControlSet\\Control\\MediaProperties\\PrivateProperties\\Joystick\\OEM\\";

class WinJoysticks : public ::testing::Test {
 protected:
  void SetUp() override {
    g_js = &sys;
    // Installed after g_js is set, because from here on a joystick call may reach a fake that
    // dereferences it.
    zyn::win32::set_joystick_calls(&kFakeJoystickCalls);
    ZYN_putenv("ZYN_VIDEODRIVER=dummy");
  }
  void TearDown() override {
    // Shutdown runs while the fakes and g_js are still in place, so calls made by it land in sys.
    // The handle count is checked next, and only then do the real calls come back.
    ZYN_Quit();
    EXPECT_EQ(sys.open_handles, 0) << "registry keys left open";
    zyn::win32::set_joystick_calls(nullptr);
    g_js = nullptr;
  }
  // A failed ASSERT leaves this helper only, not the test that called it. The drain removes events
  // produced by initialisation, so tests count only their own.
  void start() {
    ASSERT_EQ(ZYN_Init(ZYN_INIT_VIDEO | ZYN_INIT_JOYSTICK | ZYN_INIT_NOSIGNALS), 0) << ZYN_GetError();
    drain();
  }
  FakeJoystickSystem sys;
};

// Six devices, of which B fails the position read and C the capabilities, leaving A, D, E and F as
// indexes 0 to 3. The registry value is numbered by device id plus one, not by index: D is id 3
// and index 1, and its value is Joystick4OEMName.
TEST_F(WinJoysticks, DevicesThatAnswerAreFoundAndNamedFromTheRegistry) {
  sys.pads.push_back(pad("Product A", "DrvA", 2, 4, 0));  // named under the local machine
  sys.pads.push_back(pad("Product B", "DrvB", 2, 4, 0));  // does not answer
  sys.pads[1].pos_result = JOYERR_UNPLUGGED;
  sys.pads.push_back(pad("Product C", "DrvC", 2, 4, 0));  // no capabilities
  sys.pads[2].caps_result = MMSYSERR_NODRIVER;
  sys.pads.push_back(pad("Product D", "DrvD", 2, 4, 0));  // named under the current user
  sys.pads.push_back(pad("Product E", "DrvE", 2, 4, 0));  // the settings name no OEM key
  sys.pads.push_back(pad("Product F", "DrvF", 2, 4, 0));  // nothing in the registry
  sys.registry[std::string("HKLM\\") + kSettings + "DrvA\\CurrentJoystickSettings"] = {
      {"Joystick1OEMName", "VendorPad"}};
  sys.registry[std::string("HKLM\\") + kOem + "VendorPad"] = {{"OEMName", "Vendor Game Pad"}};
  sys.registry[std::string("HKCU\\") + kSettings + "DrvD\\CurrentJoystickSettings"] = {
      {"Joystick4OEMName", "UserStick"}};
  sys.registry[std::string("HKCU\\") + kOem + "UserStick"] = {{"OEMName", "User Stick"}};
  // The OEM key under the local machine does not count for a name found
  // under the current user.
  sys.registry[std::string("HKLM\\") + kOem + "UserStick"] = {{"OEMName", "wrong root"}};
  sys.registry[std::string("HKLM\\") + kSettings + "DrvE\\CurrentJoystickSettings"] = {
      {"Joystick5OEMName", "Missing"}};
  start();
  ASSERT_EQ(ZYN_NumJoysticks(), 4);
  EXPECT_STREQ(ZYN_JoystickName(0), "Vendor Game Pad");
  EXPECT_STREQ(ZYN_JoystickName(1), "User Stick");
  // The settings of E lead to an OEM key that does not exist, so the product name from the
  // capabilities is used, just as for F, which has no settings at all.
  EXPECT_STREQ(ZYN_JoystickName(2), "Product E");
  EXPECT_STREQ(ZYN_JoystickName(3), "Product F");
  EXPECT_EQ(ZYN_JoystickName(4), nullptr);
  EXPECT_STREQ(ZYN_GetError(), "There are 4 joysticks available");
  // Every device is asked with all its values.
  EXPECT_EQ(sys.last_flags, static_cast<DWORD>(JOY_RETURNALL));
}

// All twenty pads answer, so the limit alone brings the count down to sixteen.
TEST_F(WinJoysticks, AtMostSixteenDevices) {
  for (int i = 0; i < 20; ++i) sys.pads.push_back(pad("Pad", "Drv", 2, 2, 0));
  start();
  EXPECT_EQ(ZYN_NumJoysticks(), 16);
}

TEST_F(WinJoysticks, OpenTakesTheCountsFromTheCapabilities) {
  sys.pads.push_back(pad("Full", "Drv", 6, 12, JOYCAPS_HASZ | JOYCAPS_HASR | JOYCAPS_HASU | JOYCAPS_HASV |
                                                    JOYCAPS_HASPOV | JOYCAPS_POVCTS));
  sys.pads.push_back(pad("Plain", "Drv", 2, 2, 0));
  sys.pads.push_back(pad("Odd", "Drv", 9, 40, 0));  // more than the interface has
  start();
  struct Case {
    int index, axes, hats, buttons;
  };
  // The hat comes from the JOYCAPS_HASPOV bit, so only the first pad has one. The third pad's 9
  // axes and 40 buttons are cut to 6 and 32.
  for (const Case &c : {Case{0, 6, 1, 12}, Case{1, 2, 0, 2}, Case{2, 6, 0, 32}}) {
    SCOPED_TRACE(c.index);
    ZYN_Joystick *j = ZYN_JoystickOpen(c.index);
    ASSERT_NE(j, nullptr) << ZYN_GetError();
    EXPECT_EQ(ZYN_JoystickNumAxes(j), c.axes);
    EXPECT_EQ(ZYN_JoystickNumHats(j), c.hats);
    EXPECT_EQ(ZYN_JoystickNumButtons(j), c.buttons);
    EXPECT_EQ(ZYN_JoystickNumBalls(j), 0);
    // Reads the device once while it is open, so the counts just checked are also used by an
    // update.
    ZYN_JoystickUpdate();
    ZYN_JoystickClose(j);
  }
}

TEST_F(WinJoysticks, AxesAreScaledAndReportOnlyMovesBeyondTheThreshold) {
  // X and Y over 0..65535, Z (flagged) over 0..1023, R flagged with no range.
  FakePad p = pad("Pad", "Drv", 4, 0, JOYCAPS_HASZ | JOYCAPS_HASR);
  p.caps.wZmax = 1023;
  // Maximum minus minimum is zero, which leaves nothing to scale by. The axis is still counted
  // through its flag but has to stay at 0.
  p.caps.wRmin = p.caps.wRmax = 500;
  p.pos.dwXpos = p.pos.dwYpos = 32768;
  p.pos.dwZpos = 512;
  p.pos.dwRpos = 500;
  sys.pads.push_back(p);
  start();
  ZYN_Joystick *j = ZYN_JoystickOpen(0);
  ASSERT_NE(j, nullptr);
  // The first reading may differ from the initial state. Its events are discarded, so the steps
  // below start from a settled state.
  ZYN_JoystickUpdate();
  drain();
  struct Step {
    DWORD x, z;
    int events;          // axis events expected from this update
    int16_t axis_x, axis_z;
  };
  // The steps build on each other, and a move is measured from the last reported value, not from
  // the last reading. 32968 is 200 from centre and reports nothing; 33068 is only 100 further, yet
  // 300 from the reported 0, so it gives an event.
  const Step steps[] = {
      {32768, 512, 0, 0, 0},         // centred: no change from the initial 0
      {32968, 512, 0, 0, 0},         // 200 away: no event, the state stays
      {33068, 512, 1, 300, 0},       // 300 away: one event
      {65535, 512, 1, 32767, 0},     // the ends of the range
      {0, 1023, 2, -32768, 32767},   // a range of 0..1023 fills the same span
      {0, 0, 1, -32768, -32768},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(testing::Message() << "x " << s.x << " z " << s.z);
    sys.pads[0].pos.dwXpos = s.x;
    sys.pads[0].pos.dwZpos = s.z;
    ZYN_JoystickUpdate();
    std::vector<ZYN_Event> ev = drain();
    // Only axis events are counted, one for each axis that moved: the step to x 0 and z 1023 moves
    // two axes and gives two.
    int axis_events = 0;
    for (const ZYN_Event &e : ev)
      if (e.type == ZYN_EV_JOYAXIS) ++axis_events;
    EXPECT_EQ(axis_events, s.events);
    EXPECT_EQ(ZYN_JoystickGetAxis(j, 0), s.axis_x);
    EXPECT_EQ(ZYN_JoystickGetAxis(j, 2), s.axis_z);
    EXPECT_EQ(ZYN_JoystickGetAxis(j, 3), 0) << "an axis without a range stays centred";
  }
  ZYN_JoystickClose(j);
}

TEST_F(WinJoysticks, ButtonsAndHatAnglesBecomeEvents) {
  sys.pads.push_back(pad("Pad", "Drv", 2, 3, JOYCAPS_HASPOV | JOYCAPS_POVCTS));
  start();
  ZYN_Joystick *j = ZYN_JoystickOpen(0);
  ASSERT_NE(j, nullptr);
  ZYN_JoystickUpdate();
  // The capability bit JOYCAPS_POVCTS adds JOY_RETURNPOVCTS to the request, so the hat angle comes
  // back in hundredths of a degree and not only in four directions.
  EXPECT_EQ(sys.last_flags, static_cast<DWORD>(JOY_RETURNALL | JOY_RETURNPOVCTS));
  drain();

  sys.pads[0].pos.dwButtons = 0x5;  // buttons 0 and 2 (bit 3 is beyond the device's three)
  ZYN_JoystickUpdate();
  std::vector<ZYN_Event> ev = drain();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].type, ZYN_EV_JOYBUTTONDOWN);
  EXPECT_EQ(ev[0].jbutton.button, 0);
  EXPECT_EQ(ev[1].jbutton.button, 2);
  // Bit 2 stays held and bit 3 belongs to no button of this pad, so the only change is the release
  // of button 0.
  sys.pads[0].pos.dwButtons = 0x4 | 0x8;
  ZYN_JoystickUpdate();
  ev = drain();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].type, ZYN_EV_JOYBUTTONUP);
  EXPECT_EQ(ev[0].jbutton.button, 0);
  EXPECT_EQ(ZYN_JoystickGetButton(j, 2), 1);

  struct Angle {
    DWORD angle;
    uint8_t hat;
  };
  // Hundredths of a degree clockwise from up, so 4500 is 45 degrees and sets two hat bits. Each
  // entry differs from the one before, and the first from the centred start, so every step must
  // give exactly one event.
  const Angle angles[] = {{0, ZYN_HAT_UP},
                          {4500, ZYN_HAT_UP | ZYN_HAT_RIGHT},
                          {9000, ZYN_HAT_RIGHT},
                          {13500, ZYN_HAT_RIGHT | ZYN_HAT_DOWN},
                          {18000, ZYN_HAT_DOWN},
                          {22500, ZYN_HAT_DOWN | ZYN_HAT_LEFT},
                          {27000, ZYN_HAT_LEFT},
                          {31500, ZYN_HAT_LEFT | ZYN_HAT_UP},
                          {JOY_POVCENTERED, ZYN_HAT_CENTERED}};
  for (const Angle &a : angles) {
    SCOPED_TRACE(a.angle);
    sys.pads[0].pos.dwPOV = a.angle;
    ZYN_JoystickUpdate();
    ev = drain();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].type, ZYN_EV_JOYHAT);
    EXPECT_EQ(ev[0].jhat.value, a.hat);
    EXPECT_EQ(ZYN_JoystickGetHat(j, 0), a.hat);
  }
  // An unchanged angle gives nothing.
  ZYN_JoystickUpdate();
  EXPECT_TRUE(drain().empty());
  ZYN_JoystickClose(j);
}

TEST_F(WinJoysticks, PositionFailuresStoreTheMultimediaError) {
  sys.pads.push_back(pad("Pad", "Drv", 2, 1, 0));
  start();
  ZYN_Joystick *j = ZYN_JoystickOpen(0);
  ASSERT_NE(j, nullptr);
  struct Case {
    MMRESULT code;
    const char *text;
  };
  // The text depends on the code, with different codes sharing a text in one case; an unknown code
  // is printed in hexadecimal, 1234 being 0x4d2.
  const Case cases[] = {{MMSYSERR_BADDEVICEID, "joyGetPosEx: Bad device ID"},
                        {MMSYSERR_NODRIVER, "joyGetPosEx: Joystick driver not present"},
                        {MMSYSERR_INVALPARAM, "joyGetPosEx: Invalid parameter(s)"},
                        {JOYERR_PARMS, "joyGetPosEx: Invalid parameter(s)"},
                        {JOYERR_NOCANDO, "joyGetPosEx: Can't capture joystick input"},
                        {JOYERR_UNPLUGGED, "joyGetPosEx: Joystick not attached"},
                        {1234, "joyGetPosEx: Unknown Multimedia system error: 0x4d2"}};
  for (const Case &c : cases) {
    sys.pads[0].pos_result = c.code;
    // A press is waiting in the position data on every failing read. If the library used the
    // structure despite the error code, a button event would show up below.
    sys.pads[0].pos.dwButtons = 1;
    // MMSYSERR_INVALPARAM and JOYERR_PARMS expect the same text, so without clearing, the second
    // could pass on the message left by the first.
    ZYN_ClearError();
    ZYN_JoystickUpdate();
    EXPECT_STREQ(ZYN_GetError(), c.text);
    EXPECT_TRUE(drain().empty()) << "a failed read changes nothing";
  }
  ZYN_JoystickClose(j);
}

// ---- CD-ROM drives ----------------------------------------------------------

struct FakeDisc {
  // Absolute start positions at 75 frames a second. Index 0 is track 1, and audio has an entry for
  // each offset.
  std::vector<int> offsets;  // frames, per track
  std::vector<bool> audio;
  // Length in frames of the final track. The other lengths follow from the distance between
  // neighbouring offsets.
  int last_length = 0;
};

// One simulated drive mechanism behind all the drive letters. fake_send changes it as commands
// arrive, and tests either preset a state or read back what was sent.
struct FakeCDSystem {
  // Each character is the letter of a drive that fake_drive_type reports as a CD-ROM.
  std::string cd_letters = "EG";
  bool refuse_shared = false;
  MCIERROR fail_message = 0;  // the command that fails, with error 277
  // The message for which fake_send returns 277 before doing anything else; zero matches none of
  // the commands.
  UINT fail_command = 0;
  DWORD mode = MCI_MODE_STOP;
  int position = 0;
  FakeDisc disc;
  // Every command in order of arrival, including those that then fail.
  std::vector<std::pair<UINT, DWORD_PTR>> sent;  // (message, flags)
  std::string opened_element;
  DWORD time_format = 0;
  DWORD play_from = 0, play_to = 0;
  DWORD_PTR play_flags = 0;
  bool door_opened = false;
  int open_devices = 0;
};
FakeCDSystem *g_cd = nullptr;

// Packs frames as minute, second and frame, with 4500 frames to a minute: 9140 is 2 minutes, 9140
// / 75 % 60 = 1 second and 9140 % 75 = 65 frames, so 2:01:65.
DWORD msf(int frames) { return MCI_MAKE_MSF(frames / 4500, frames / 75 % 60, frames % 75); }

UINT WINAPI fake_drive_type(LPCSTR root) {
  // Only the exact root form such as "E:\\" is accepted. The length is tested first, so the two
  // characters after the letter are known to exist.
  if (std::strlen(root) == 3 && root[1] == ':' && root[2] == '\\' &&
      g_cd->cd_letters.find(root[0]) != std::string::npos)
    return DRIVE_CDROM;
  return root[0] == 'C' ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR;
}

// Plays the part of the MCI device. Open, play, pause, stop and set change the shared state, and
// status answers from it, so what one library call does is visible to the next.
MCIERROR WINAPI fake_send(MCIDEVICEID device, UINT message, DWORD_PTR flags, DWORD_PTR params) {
  // Recorded before any check, so a refused or failing attempt still appears in sent.
  g_cd->sent.emplace_back(message, flags);
  if (message == g_cd->fail_command) return 277;
  switch (message) {
    case MCI_OPEN: {
      auto *p = reinterpret_cast<MCI_OPEN_PARMSA *>(params);
      // Returns before the open count is raised, so a refused attempt does not have to be closed.
      if ((flags & MCI_OPEN_SHAREABLE) && g_cd->refuse_shared) return MCIERR_MUST_USE_SHAREABLE;
      // The field carries the numeric device type in a pointer, not a string. The values are
      // compared and the pointer is never followed.
      if (p->lpstrDeviceType != reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(MCI_DEVTYPE_CD_AUDIO)))
        return MCIERR_INVALID_DEVICE_NAME;
      g_cd->opened_element = p->lpstrElementName;
      // An arbitrary id that MCI_STATUS demands back, which proves that the library passes on the
      // one it was given.
      p->wDeviceID = 42;
      ++g_cd->open_devices;
      return 0;
    }
    case MCI_CLOSE:
      --g_cd->open_devices;
      return 0;
    case MCI_SET: {
      auto *p = reinterpret_cast<MCI_SET_PARMS *>(params);
      if (flags & MCI_SET_TIME_FORMAT) g_cd->time_format = p->dwTimeFormat;
      if (flags & MCI_SET_DOOR_OPEN) g_cd->door_opened = true;
      return 0;
    }
    case MCI_STATUS: {
      if (device != 42) return MCIERR_INVALID_DEVICE_ID;
      auto *p = reinterpret_cast<MCI_STATUS_PARMS *>(params);
      const int n = static_cast<int>(g_cd->disc.offsets.size());
      // MCI counts tracks from 1 and the vectors from 0. A request with MCI_TRACK for track 0 or
      // for one past the last is out of range.
      const int t = static_cast<int>(p->dwTrack) - 1;
      const bool track = (flags & MCI_TRACK) != 0;
      if (track && (t < 0 || t >= n)) return MCIERR_OUTOFRANGE;
      switch (p->dwItem) {
        case MCI_STATUS_MODE: p->dwReturn = g_cd->mode; return 0;
        case MCI_STATUS_NUMBER_OF_TRACKS: p->dwReturn = static_cast<DWORD_PTR>(n); return 0;
        case MCI_CDA_STATUS_TYPE_TRACK:
          p->dwReturn = g_cd->disc.audio[t] ? MCI_CDA_TRACK_AUDIO : MCI_CDA_TRACK_OTHER;
          return 0;
        // The same item has two meanings: with MCI_TRACK it is the start of that track, without it
        // the place where the head stands.
        case MCI_STATUS_POSITION: p->dwReturn = msf(track ? g_cd->disc.offsets[t] : g_cd->position); return 0;
        case MCI_STATUS_LENGTH:
          // Only the last track's length can be asked for, so the library has to work out the
          // earlier ones from the track starts.
          if (!track || t != n - 1) return MCIERR_UNSUPPORTED_FUNCTION;
          p->dwReturn = msf(g_cd->disc.last_length);
          return 0;
        default: return MCIERR_UNRECOGNIZED_KEYWORD;
      }
    }
    case MCI_PLAY: {
      auto *p = reinterpret_cast<MCI_PLAY_PARMS *>(params);
      g_cd->play_flags = flags;
      // Copied whether or not MCI_FROM is set, so play_from says something only when play_flags
      // contains that bit.
      g_cd->play_from = p->dwFrom;
      g_cd->play_to = p->dwTo;
      g_cd->mode = MCI_MODE_PLAY;
      return 0;
    }
    case MCI_PAUSE: g_cd->mode = MCI_MODE_PAUSE; return 0;
    case MCI_STOP: g_cd->mode = MCI_MODE_STOP; return 0;
    default: return MCIERR_UNRECOGNIZED_COMMAND;
  }
}

BOOL WINAPI fake_error_string(MCIERROR e, LPSTR text, UINT size) {
  // The code goes into the text, so a test that finds 277 in ZYN_GetError knows that the failing
  // command's own result was translated.
  std::snprintf(text, size, "fake MCI error %u", static_cast<unsigned>(e));
  return TRUE;
}

const zyn::win32::CDCalls kFakeCDCalls = {fake_drive_type, fake_send, fake_error_string};

// Puts a three-track disc and the fake calls in place for one test. Initialisation is left to
// start(), so a test could change sys before the drives are searched.
class WinCD : public ::testing::Test {
 protected:
  void SetUp() override {
    g_cd = &sys;
    // Three tracks: audio at 0 and 4500 (one minute), data at 9000; the
    // last one 3000 frames long.
    sys.disc.offsets = {150, 4650, 9150};
    // The starts above are 150 frames, two seconds, higher than the positions named in the
    // comment. The data track ends at 9150 + 3000 = 12150, the value the table of contents test
    // expects in its extra entry.
    sys.disc.audio = {true, true, false};
    sys.disc.last_length = 3000;
    zyn::win32::set_cd_calls(&kFakeCDCalls);
  }
  void TearDown() override {
    // Several tests end with a drive still open. Quitting has to close it through the fake, or the
    // count of open devices below stays above zero.
    ZYN_Quit();
    EXPECT_EQ(sys.open_devices, 0) << "devices left open";
    zyn::win32::set_cd_calls(nullptr);
    g_cd = nullptr;
  }
  void start() { ASSERT_EQ(ZYN_Init(ZYN_INIT_CDROM | ZYN_INIT_NOSIGNALS), 0) << ZYN_GetError(); }
  FakeCDSystem sys;
};

TEST_F(WinCD, DrivesAreTheCDRomRootsAndOpenAsSharedCDAudio) {
  start();
  ASSERT_EQ(ZYN_CDNumDrives(), 2);
  EXPECT_STREQ(ZYN_CDName(0), "E:\\");
  EXPECT_STREQ(ZYN_CDName(1), "G:\\");
  // Index 2 equals the number of drives, the first one out of range.
  EXPECT_EQ(ZYN_CDName(2), nullptr);
  EXPECT_STREQ(ZYN_GetError(), "Invalid CD-ROM drive index");
  ZYN_CDDrive *cd = ZYN_CDOpen(1);
  ASSERT_NE(cd, nullptr) << ZYN_GetError();
  EXPECT_EQ(sys.opened_element, "G:");
  ASSERT_GE(sys.sent.size(), 2u);
  EXPECT_EQ(sys.sent[0].first, static_cast<UINT>(MCI_OPEN));
  EXPECT_TRUE(sys.sent[0].second & MCI_OPEN_SHAREABLE);
  EXPECT_EQ(sys.time_format, static_cast<DWORD>(MCI_FORMAT_MSF));
  ZYN_CDClose(cd);
  EXPECT_EQ(sys.open_devices, 0);

  // A device that refuses sharing is opened for the library alone.
  sys.refuse_shared = true;
  // Clearing makes the indexes below count from this open: entry 0 is the refused shareable
  // attempt and entry 1 the retry without the flag.
  sys.sent.clear();
  cd = ZYN_CDOpen(0);
  ASSERT_NE(cd, nullptr) << ZYN_GetError();
  ASSERT_GE(sys.sent.size(), 2u);
  EXPECT_FALSE(sys.sent[1].second & MCI_OPEN_SHAREABLE);
  EXPECT_EQ(sys.opened_element, "E:");
}

TEST_F(WinCD, TableOfContentsAndCurrentTrack) {
  start();
  ZYN_CDDrive *cd = ZYN_CDOpen(0);
  ASSERT_NE(cd, nullptr);
  sys.mode = MCI_MODE_PLAY;
  sys.position = 4650 + 100;  // 100 frames into the second track
  EXPECT_EQ(ZYN_CDStatus(cd), ZYN_CD_PLAYING);
  ASSERT_EQ(cd->track_count, 3);
  // The array has one entry more than the disc has tracks. It holds the end of the disc, 12150,
  // with length 0; the first two lengths are differences, 4650 - 150 and 9150 - 4650.
  const uint32_t offsets[] = {150, 4650, 9150, 12150};
  const uint32_t lengths[] = {4500, 4500, 3000, 0};
  const uint8_t types[] = {ZYN_CD_AUDIO_TRACK, ZYN_CD_AUDIO_TRACK, ZYN_CD_DATA_TRACK};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cd->track[i].offset, offsets[i]);
    EXPECT_EQ(cd->track[i].length, lengths[i]);
    if (i < 3) {
      EXPECT_EQ(cd->track[i].id, i + 1);
      EXPECT_EQ(cd->track[i].type, types[i]);
    }
  }
  // current_track is an index from 0, while the id of the same entry counts from 1 and would be 2.
  EXPECT_EQ(cd->current_track, 1);
  EXPECT_EQ(cd->current_frame, 100);
}

TEST_F(WinCD, EveryDeviceModeHasItsStatus) {
  start();
  ZYN_CDDrive *cd = ZYN_CDOpen(0);
  ASSERT_NE(cd, nullptr);
  struct Case {
    DWORD mode;
    int status;
  };
  // Modes without a status of their own, seeking and recording, come out as ZYN_CD_ERROR, and a
  // drive that is open or not ready counts as an empty tray.
  const Case cases[] = {{MCI_MODE_NOT_READY, ZYN_CD_TRAYEMPTY}, {MCI_MODE_OPEN, ZYN_CD_TRAYEMPTY},
                        {MCI_MODE_STOP, ZYN_CD_STOPPED},        {MCI_MODE_PLAY, ZYN_CD_PLAYING},
                        {MCI_MODE_PAUSE, ZYN_CD_PAUSED},        {MCI_MODE_SEEK, ZYN_CD_ERROR},
                        {MCI_MODE_RECORD, ZYN_CD_ERROR}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    sys.mode = c.mode;
    EXPECT_EQ(ZYN_CDStatus(cd), c.status);
    // The status is not only returned but also stored in the drive structure.
    EXPECT_EQ(cd->status, c.status);
  }
}

TEST_F(WinCD, PlayPauseResumeStopAndEject) {
  start();
  ZYN_CDDrive *cd = ZYN_CDOpen(0);
  ASSERT_NE(cd, nullptr);
  ASSERT_EQ(ZYN_CDStatus(cd), ZYN_CD_STOPPED);
  // The whole disc up to the end of the last audio track, 10 frames short.
  ASSERT_EQ(ZYN_CDPlayTracks(cd, 0, 0, 0, 0), 0) << ZYN_GetError();
  EXPECT_EQ(sys.play_flags, static_cast<DWORD_PTR>(MCI_FROM | MCI_TO));
  EXPECT_EQ(sys.play_from, msf(150));
  // The third track holds data, so playback ends where it starts, at 9150, less 10 frames: 9140,
  // or 2:01:65.
  EXPECT_EQ(sys.play_to, msf(9150 - 10));
  EXPECT_EQ(ZYN_CDStatus(cd), ZYN_CD_PLAYING);

  ASSERT_EQ(ZYN_CDPause(cd), 0);
  EXPECT_EQ(ZYN_CDStatus(cd), ZYN_CD_PAUSED);
  // A device that reports stopped while the library has it paused.
  sys.mode = MCI_MODE_STOP;
  EXPECT_EQ(ZYN_CDStatus(cd), ZYN_CD_PAUSED);
  ASSERT_EQ(ZYN_CDResume(cd), 0);
  EXPECT_EQ(sys.play_flags, static_cast<DWORD_PTR>(MCI_TO)) << "from where it stands";
  // Resuming sends only an end position, which must be the one remembered from the play command
  // before the pause.
  EXPECT_EQ(sys.play_to, msf(9150 - 10));
  EXPECT_EQ(ZYN_CDStatus(cd), ZYN_CD_PLAYING);

  // Paused, then stopped: stopped, not paused.
  ASSERT_EQ(ZYN_CDPause(cd), 0);
  ASSERT_EQ(ZYN_CDStop(cd), 0);
  EXPECT_EQ(ZYN_CDStatus(cd), ZYN_CD_STOPPED);
  // Paused, then a new range: playing.
  ASSERT_EQ(ZYN_CDPlay(cd, 0, 75), 0);
  ASSERT_EQ(ZYN_CDPause(cd), 0);
  // 9000 + 225 + 7 frames are 2:03:07, and 75 more give 2:04:07. Unlike ZYN_CDPlayTracks for the
  // whole disc, this call passes the range on as given, without taking off 10 frames.
  ASSERT_EQ(ZYN_CDPlay(cd, 4500 * 2 + 75 * 3 + 7, 75), 0);
  EXPECT_EQ(sys.play_from, static_cast<DWORD>(MCI_MAKE_MSF(2, 3, 7)));
  EXPECT_EQ(sys.play_to, static_cast<DWORD>(MCI_MAKE_MSF(2, 4, 7)));
  EXPECT_EQ(ZYN_CDStatus(cd), ZYN_CD_PLAYING);

  ASSERT_EQ(ZYN_CDEject(cd), 0);
  EXPECT_TRUE(sys.door_opened);
  ZYN_CDClose(cd);
}

TEST_F(WinCD, FailingCommandsStoreTheDeviceText) {
  start();
  // Opening takes two commands. When MCI_SET fails the device is already open, so the library must
  // close it again for open_devices to be 0.
  for (UINT command : {UINT{MCI_OPEN}, UINT{MCI_SET}}) {
    SCOPED_TRACE(command);
    sys.fail_command = command;
    ZYN_ClearError();
    EXPECT_EQ(ZYN_CDOpen(0), nullptr);
    EXPECT_STREQ(ZYN_GetError(), "mciSendCommand() error: fake MCI error 277");
    EXPECT_EQ(sys.open_devices, 0);
  }
  sys.fail_command = 0;
  ZYN_CDDrive *cd = ZYN_CDOpen(0);
  ASSERT_NE(cd, nullptr);
  ASSERT_EQ(ZYN_CDStatus(cd), ZYN_CD_STOPPED);
  for (UINT command : {UINT{MCI_PLAY}, UINT{MCI_SET}, UINT{MCI_STATUS}}) {
    SCOPED_TRACE(command);
    sys.fail_command = command;
    ZYN_ClearError();
    // Picks a library call that sends the failing command; MCI_SET is reached by ejecting, which
    // uses it to open the door.
    int r = command == MCI_PLAY ? ZYN_CDPlay(cd, 0, 10) : command == MCI_SET ? ZYN_CDEject(cd) : ZYN_CDStatus(cd);
    EXPECT_EQ(r, -1);
    EXPECT_STREQ(ZYN_GetError(), "mciSendCommand() error: fake MCI error 277");
  }
  sys.fail_command = 0;
  sys.mode = MCI_MODE_PLAY;
  ASSERT_EQ(ZYN_CDStatus(cd), ZYN_CD_PLAYING);
  for (UINT command : {UINT{MCI_PAUSE}, UINT{MCI_STOP}}) {
    SCOPED_TRACE(command);
    // Both rounds start from a device that reports playing, so there is something to pause or
    // stop.
    sys.mode = MCI_MODE_PLAY;
    sys.fail_command = command;
    ZYN_ClearError();
    EXPECT_EQ(command == MCI_PAUSE ? ZYN_CDPause(cd) : ZYN_CDStop(cd), -1);
    EXPECT_STREQ(ZYN_GetError(), "mciSendCommand() error: fake MCI error 277");
  }
  sys.fail_command = 0;
  ZYN_CDClose(cd);
}

// ---- the machine's own devices ---------------------------------------------

// Under Wine there is neither a joystick nor a CD-ROM drive; on a machine
// that has them the counts are whatever it has, and the first index past
// them is refused with the layer's message.
TEST(WinRealDevices, CountsAndRefusalsPastThem) {
  // Uses no fixture, so the library's own system calls are in force; both fixtures put them back
  // in TearDown.
  ZYN_putenv("ZYN_VIDEODRIVER=dummy");
  ASSERT_EQ(ZYN_Init(ZYN_INIT_VIDEO | ZYN_INIT_JOYSTICK | ZYN_INIT_CDROM | ZYN_INIT_NOSIGNALS), 0)
      << ZYN_GetError();
  const int joysticks = ZYN_NumJoysticks();
  EXPECT_GE(joysticks, 0);
  EXPECT_LE(joysticks, 16);
  // The count itself is the first index past the devices, so the refusal can be tested on any
  // machine, with devices or without.
  EXPECT_EQ(ZYN_JoystickOpen(joysticks), nullptr);
  EXPECT_EQ(std::string(ZYN_GetError()), "There are " + std::to_string(joysticks) + " joysticks available");
  for (int i = 0; i < joysticks; ++i) EXPECT_NE(ZYN_JoystickName(i), nullptr);
  ZYN_JoystickUpdate();

  const int drives = ZYN_CDNumDrives();
  EXPECT_GE(drives, 0);
  EXPECT_EQ(ZYN_CDOpen(drives), nullptr);
  EXPECT_STREQ(ZYN_GetError(), "Invalid CD-ROM drive index");
  EXPECT_EQ(ZYN_CDStatus(nullptr), ZYN_CD_ERROR);
  EXPECT_STREQ(ZYN_GetError(), "CD-ROM not opened");
  for (int i = 0; i < drives; ++i) {
    const char *name = ZYN_CDName(i);
    ASSERT_NE(name, nullptr);
    // Asks the system directly whether the name is the root of a CD-ROM drive, which also shows
    // that the name is usable as a path.
    EXPECT_EQ(GetDriveTypeA(name), static_cast<UINT>(DRIVE_CDROM));
  }
  ZYN_Quit();
  // After shutdown the count is -1 with an error, which tells a stopped subsystem from a machine
  // with no drives, where it is 0.
  EXPECT_EQ(ZYN_CDNumDrives(), -1);
  EXPECT_STREQ(ZYN_GetError(), "CD-ROM subsystem not initialized");
}

}  // namespace

#endif  // _WIN32
