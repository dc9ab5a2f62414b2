// DirectInput's keyboard and mouse records turned into events: the scan-code
// key map, key presses and releases, motion summed per time stamp, the wheel,
// the button exchanges, and windowed modes leaving the mouse to the window
// messages. Then, under the DirectDraw back-end on a real display, keys and
// mouse input sent to the X server arrive through DirectInput (the sending
// is done by scripts/win-display-grab.py, when ZYN_TEST_GRAB_DIR is set).
#ifdef _WIN32

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "zyn/backends/directx/input_dinput.h"
#include "zyn/events/events_internal.h"
#include "zyn/zyn.h"

namespace {

// Empties the queue one event at a time and stops at the first ZYN_PeepEvents result other than 1.
// It does not pump, so pump_until has to call ZYN_PumpEvents before it. Callers that ignore the
// result use it to throw away leftovers.
std::vector<ZYN_Event> drain() {
  std::vector<ZYN_Event> out;
  ZYN_Event ev;
  while (ZYN_PeepEvents(&ev, 1, ZYN_PEEP_GET, ZYN_ALLEVENTS) == 1) out.push_back(ev);
  return out;
}

// Records made without a stamp all share time 0. The data field is unsigned, so negative movement
// has to be cast to DWORD by the caller.
DIDEVICEOBJECTDATA record(DWORD offset, DWORD data, DWORD stamp = 0) {
  DIDEVICEOBJECTDATA r;
  r.dwOfs = offset;
  r.dwData = data;
  r.dwTimeStamp = stamp;
  r.dwSequence = 0;
  return r;
}

// Feeds handmade records straight to the translation functions and reads the resulting events back
// from the queue. The dummy video driver is enough for this, with no input device or real window
// involved.
class DirectInputRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    ZYN_putenv("ZYN_VIDEODRIVER=dummy");
    ASSERT_EQ(ZYN_Init(ZYN_INIT_VIDEO | ZYN_INIT_NOSIGNALS), 0) << ZYN_GetError();
    ASSERT_NE(ZYN_SetVideoMode(64, 48, 32, 0), nullptr) << ZYN_GetError();
    zyn::directx::input_build_key_table(nullptr);
    zyn::directx::set_buttons_swapped(false);
    // The tests compare exact event counts, so anything queued by the start-up and the mode change
    // has to go first.
    drain();
  }
  void TearDown() override {
    // WheelAndButtonExchanges ends with the exchange switched on, and the setting must not reach
    // whatever runs next.
    zyn::directx::set_buttons_swapped(false);
    ZYN_Quit();
  }
};

TEST_F(DirectInputRecords, ScanCodesMapToKeySymbols) {
  struct Case {
    int scan, symbol;
  };
  // Extended keys have 128 added to the scan code, which keeps twins apart: 28 is the main Enter
  // key (13) and 156 = 28 + 128 the keypad one (271). Likewise 29 gives 306 and 157 gives 305.
  // Codes 84 and 255 have no symbol and yield 0.
  const Case cases[] = {{1, 27},    {2, '1'},   {10, '9'},  {11, '0'},  {14, 8},    {16, 'q'},  {25, 'p'},
                        {28, 13},   {29, 306},  {30, 'a'},  {38, 'l'},  {42, 304},  {44, 'z'},  {50, 'm'},
                        {54, 303},  {55, 268},  {56, 308},  {57, 32},   {58, 301},  {59, 282},  {68, 291},
                        {69, 300},  {71, 263},  {74, 269},  {78, 270},  {79, 257},  {82, 256},  {83, 266},
                        {84, 0},    {86, 60},   {87, 292},  {88, 293},  {100, 294}, {102, 296}, {141, 272},
                        {156, 271}, {157, 305}, {181, 267}, {183, 316}, {184, 307}, {197, 19},  {199, 278},
                        {200, 273}, {201, 280}, {203, 276}, {205, 275}, {207, 279}, {208, 274}, {209, 281},
                        {210, 277}, {211, 127}, {219, 310}, {220, 309}, {221, 319}, {255, 0}};
  for (const Case &c : cases) EXPECT_EQ(zyn::directx::scan_code_symbol(c.scan), c.symbol) << c.scan;
}

TEST_F(DirectInputRecords, KeyRecordsBecomeKeyEvents) {
  // Bit 0x80 of the data marks a press and its absence a release. Key 211 is pressed and never
  // released, so that the key state can be checked below.
  const DIDEVICEOBJECTDATA keys[] = {record(30, 0x80), record(30, 0x00), record(211, 0x80)};
  zyn::directx::keyboard_records(keys, 3);
  std::vector<ZYN_Event> ev = drain();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].type, ZYN_EV_KEYDOWN);
  EXPECT_EQ(ev[0].key.key.key_symbol, 'a');
  EXPECT_EQ(ev[0].key.key.scan_code, 30);
  EXPECT_EQ(ev[1].type, ZYN_EV_KEYUP);
  EXPECT_EQ(ev[2].key.key.key_symbol, 127);
  // The state array is indexed by key symbol, here 127, and not by scan code 211.
  EXPECT_EQ(ZYN_GetKeyState(nullptr)[127], 1);
  // With Unicode translation a press carries its character.
  ZYN_EnableUNICODE(1);
  const DIDEVICEOBJECTDATA b[] = {record(48, 0x80), record(48, 0)};
  zyn::directx::keyboard_records(b, 2);
  ev = drain();
  // Switched off before the assertions, because a failing ASSERT leaves the test at once and would
  // keep translation on. The events already drained hold their characters.
  ZYN_EnableUNICODE(0);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].key.key.key_symbol, 'b');
  EXPECT_EQ(ev[0].key.key.char16, 'b');
  EXPECT_EQ(ev[1].key.key.char16, 0);
}

// Fifteen records shrink to five events. At stamp 100 the ten steps of 3 and the -2 become one
// motion (30, -2), queued ahead of the press. Stamps 200 and 300 give motions of 5 and 1, and the
// release comes last.
TEST_F(DirectInputRecords, MotionIsSummedPerTimeStampBeforeButtons) {
  std::vector<DIDEVICEOBJECTDATA> batch;
  for (int i = 0; i < 10; ++i) batch.push_back(record(DIMOFS_X, 3, 100));
  // Stored as 0xFFFFFFFE, this must be read back as a signed number to come out as -2.
  batch.push_back(record(DIMOFS_Y, static_cast<DWORD>(-2), 100));
  batch.push_back(record(DIMOFS_BUTTON0, 0x80, 100));
  batch.push_back(record(DIMOFS_X, 5, 200));
  batch.push_back(record(DIMOFS_X, 1, 300));
  batch.push_back(record(DIMOFS_BUTTON0, 0x00, 300));
  zyn::directx::mouse_records(batch.data(), static_cast<int>(batch.size()), true);
  std::vector<ZYN_Event> ev = drain();
  ASSERT_EQ(ev.size(), 5u);
  EXPECT_EQ(ev[0].type, ZYN_EV_MOUSEMOTION);
  EXPECT_EQ(ev[0].motion.motion_dx, 30);
  EXPECT_EQ(ev[0].motion.motion_dy, -2);
  EXPECT_EQ(ev[1].type, ZYN_EV_BUTTONDOWN);
  EXPECT_EQ(ev[1].button.button, 1);
  EXPECT_EQ(ev[2].motion.motion_dx, 5);  // a new time stamp: a motion of its own
  EXPECT_EQ(ev[3].motion.motion_dx, 1);
  EXPECT_EQ(ev[4].type, ZYN_EV_BUTTONUP);
}

// One wheel record yields both a press and a release, of button 5 for negative data and 4 for
// positive. Offsets BUTTON1 and BUTTON2 report as 3 and 2, and swapping exchanges 1 with 3 only at
// the offsets BUTTON0 and BUTTON1.
TEST_F(DirectInputRecords, WheelAndButtonExchanges) {
  struct Case {
    DWORD offset, data;
    bool swapped;
    std::vector<std::pair<int, int>> events;  // (type, button)
  };
  const Case cases[] = {
      {DIMOFS_Z, static_cast<DWORD>(-120), false, {{ZYN_EV_BUTTONDOWN, 5}, {ZYN_EV_BUTTONUP, 5}}},
      {DIMOFS_Z, 120, false, {{ZYN_EV_BUTTONDOWN, 4}, {ZYN_EV_BUTTONUP, 4}}},
      {DIMOFS_BUTTON1, 0x80, false, {{ZYN_EV_BUTTONDOWN, 3}}},
      {DIMOFS_BUTTON2, 0x80, false, {{ZYN_EV_BUTTONDOWN, 2}}},
      {DIMOFS_BUTTON0, 0x80, true, {{ZYN_EV_BUTTONDOWN, 3}}},
      {DIMOFS_BUTTON1, 0x80, true, {{ZYN_EV_BUTTONDOWN, 1}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << (c.swapped ? " swapped" : ""));
    zyn::directx::set_buttons_swapped(c.swapped);
    const DIDEVICEOBJECTDATA r[] = {record(c.offset, c.data), record(c.offset, 0)};
    // The press (the release only for buttons, to leave no button held).
    zyn::directx::mouse_records(r, 1, true);
    std::vector<ZYN_Event> ev = drain();
    ASSERT_EQ(ev.size(), c.events.size());
    for (size_t i = 0; i < ev.size(); ++i) {
      EXPECT_EQ(ev[i].type, c.events[i].first);
      EXPECT_EQ(ev[i].button.button, c.events[i].second);
    }
    // A wheel record has already produced its own release. For buttons, the release is sent while
    // the same swap setting holds, so it lets go of the button that was pressed.
    if (c.offset != DIMOFS_Z) {
      zyn::directx::mouse_records(r + 1, 1, true);
      drain();
    }
  }
}

// With the last argument false, both the motion and the press are dropped; the same kinds of
// record give events in the tests that pass true.
TEST_F(DirectInputRecords, WindowedModesIgnoreMouseRecords) {
  const DIDEVICEOBJECTDATA r[] = {record(DIMOFS_X, 4, 1), record(DIMOFS_BUTTON0, 0x80, 1)};
  zyn::directx::mouse_records(r, 2, false);
  EXPECT_TRUE(drain().empty());
}

// Needs no fixture, since only the error string is involved: the function name, a colon and the
// text for the code.
TEST(DirectInputErrors, EveryCodeHasItsText) {
  struct Case {
    uint32_t code;
    const char *text;
  };
  const Case cases[] = {{0x80004002u, "Interface not supported"},
                        {0x80004005u, "Undefined error!"},
                        {0x80040154u, "Device not registered"},
                        {0x8007000Eu, "Out of memory"},
                        {0x80070015u, "Device not initialized"},
                        {0x80070057u, "Invalid parameters"},
                        {0x8007047Eu, "Your version of DirectInput needs upgrading"}};
  for (const Case &c : cases) {
    zyn::directx::set_directinput_error("DirectInput::CreateDevice", static_cast<HRESULT>(c.code));
    EXPECT_EQ(std::string(ZYN_GetError()), std::string("DirectInput::CreateDevice: ") + c.text);
  }
  // A code outside the table falls back to a text that shows its value in hexadecimal.
  zyn::directx::set_directinput_error("DirectInputCreate", static_cast<HRESULT>(0x80001234u));
  EXPECT_STREQ(ZYN_GetError(), "DirectInputCreate: Unknown DirectInput error: 0x80001234");
}

// ---- on the display ------------------------------------------------------------

// Asks the script serving ZYN_TEST_GRAB_DIR to send X input with xdotool.
bool send_input(const std::string &args) {
  // Each request gets its own number, so a reply file left by an earlier request is not taken for
  // the answer to this one.
  static int serial = 0;
  // Must be set, as a null pointer cannot be made into a string. The DirectInputDisplay fixture
  // skips its tests when the variable is missing or empty.
  const char *dir = std::getenv("ZYN_TEST_GRAB_DIR");
  const std::string base = std::string(dir) + "\\in" + std::to_string(++serial);
  {
    // The inner block closes the file before it is renamed. Writing under .tmp first means a
    // reader looking for .cmd finds only complete commands.
    std::ofstream cmd(base + ".tmp");
    cmd << args << "\n";
  }
  MoveFileA((base + ".tmp").c_str(), (base + ".cmd").c_str());
  // Waits about ten seconds at most; an .err file or running out of time both count as failure.
  for (int i = 0; i < 1000; ++i) {
    if (std::ifstream(base + ".done")) return true;
    if (std::ifstream(base + ".err")) return false;
    Sleep(10);
  }
  return false;
}

// Pumps until `pred` holds for the events gathered, or two seconds pass.
template <class P>
std::vector<ZYN_Event> pump_until(P pred) {
  // The predicate sees everything gathered so far, not just the latest batch. One that always
  // returns false makes this a two-second settling pause whose events the caller discards. A
  // timeout is not reported, so callers must check the result.
  std::vector<ZYN_Event> all;
  for (int i = 0; i < 200 && !pred(all); ++i) {
    ZYN_PumpEvents();
    for (const ZYN_Event &e : drain()) all.push_back(e);
    Sleep(10);
  }
  return all;
}

int count(const std::vector<ZYN_Event> &ev, int type) {
  int n = 0;
  for (const ZYN_Event &e : ev) n += e.type == type;
  return n;
}

class DirectInputDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *dir = std::getenv("ZYN_TEST_GRAB_DIR");
    // Skipping here bypasses the test body but not TearDown, so ZYN_Quit also runs when ZYN_Init
    // was not called.
    if (!dir || !*dir) GTEST_SKIP() << "run by scripts/win-display-test.sh (needs xdotool and a display)";
    ZYN_putenv("ZYN_VIDEODRIVER=directx");
    if (ZYN_Init(ZYN_INIT_VIDEO | ZYN_INIT_NOSIGNALS) != 0) {
      std::string why = ZYN_GetError();
      ZYN_putenv("ZYN_VIDEODRIVER=dummy");
      GTEST_SKIP() << "DirectDraw does not start here: " << why;
    }
  }
  void TearDown() override {
    ZYN_Quit();
    // The environment belongs to the whole process, so later tests would otherwise start on the
    // directx driver.
    ZYN_putenv("ZYN_VIDEODRIVER=dummy");
  }
};

TEST_F(DirectInputDisplay, KeysArriveThroughDirectInput) {
  ASSERT_NE(ZYN_SetVideoMode(200, 100, 0, 0), nullptr) << ZYN_GetError();
  pump_until([](const std::vector<ZYN_Event> &) { return false; });
  // The X server gives the keys to the window under the pointer.
  ZYN_WMInfo info;
  std::memset(&info, 0, sizeof info);
  info.version.major = 1;
  info.version.minor = 2;
  ASSERT_EQ(ZYN_GetWMInfo(&info), 1);
  // The middle of the 200 by 100 client area, converted to screen coordinates because the pointer
  // is moved in those.
  POINT centre = {100, 50};
  ClientToScreen(static_cast<HWND>(info.window), &centre);
  ASSERT_TRUE(send_input("mousemove " + std::to_string(centre.x) + " " + std::to_string(centre.y)));
  pump_until([](const std::vector<ZYN_Event> &) { return false; });
  ASSERT_TRUE(send_input("key --delay 50 a Delete"));
  // Two releases mean both keys have been pressed and let go. Presses and releases are then
  // compared as separate lists, so how the two kinds interleave does not matter.
  std::vector<ZYN_Event> ev = pump_until([](const std::vector<ZYN_Event> &e) { return count(e, ZYN_EV_KEYUP) >= 2; });
  std::vector<int> downs, ups;
  for (const ZYN_Event &e : ev) {
    if (e.type == ZYN_EV_KEYDOWN) downs.push_back(e.key.key.key_symbol);
    if (e.type == ZYN_EV_KEYUP) ups.push_back(e.key.key.key_symbol);
  }
  EXPECT_EQ(downs, (std::vector<int>{'a', 127}));
  EXPECT_EQ(ups, (std::vector<int>{'a', 127}));
}

TEST_F(DirectInputDisplay, FullScreenMouseIsRelativeThroughDirectInput) {
  ZYN_Surface *s = ZYN_SetVideoMode(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), 32,
                                    ZYN_MODE_FULLSCREEN | ZYN_SURFACE_HARDWARE);
  ASSERT_NE(s, nullptr) << ZYN_GetError();
  if (!(s->flags & ZYN_MODE_FULLSCREEN)) GTEST_SKIP() << "the display refuses full-screen modes";
  ZYN_WM_GrabInput(ZYN_GRAB_ON);
  pump_until([](const std::vector<ZYN_Event> &) { return false; });
  // The first mouse data after the mode change reads the whole state (an
  // absolute motion to the pointer); what follows is relative.
  ASSERT_TRUE(send_input("mousemove_relative -- 1 1"));
  pump_until([](const std::vector<ZYN_Event> &e) { return count(e, ZYN_EV_MOUSEMOTION) > 0; });
  // Absorbs whatever is left of the first movement, so that only the next one enters the sums.
  pump_until([](const std::vector<ZYN_Event> &) { return false; });
  ASSERT_TRUE(send_input("mousemove_relative -- 25 10"));
  // The movement may arrive split over several events, so the distance is added up instead of
  // expecting a single motion of 25.
  std::vector<ZYN_Event> ev = pump_until([](const std::vector<ZYN_Event> &e) {
    int x = 0;
    for (const ZYN_Event &m : e)
      if (m.type == ZYN_EV_MOUSEMOTION) x += m.motion.motion_dx;
    return x >= 25;
  });
  int dx = 0, dy = 0;
  for (const ZYN_Event &e : ev)
    if (e.type == ZYN_EV_MOUSEMOTION) {
      dx += e.motion.motion_dx;
      dy += e.motion.motion_dy;
    }
  // The wait ends at 25 or more, but the total must match exactly, so an overshoot fails here.
  EXPECT_EQ(dx, 25);
  EXPECT_EQ(dy, 10);
  ASSERT_TRUE(send_input("click 3"));
  // Waiting for the release ensures that the press before it has been gathered too.
  ev = pump_until([](const std::vector<ZYN_Event> &e) { return count(e, ZYN_EV_BUTTONUP) >= 1; });
  ASSERT_EQ(count(ev, ZYN_EV_BUTTONDOWN), 1);
  for (const ZYN_Event &e : ev) {
    if (e.type == ZYN_EV_BUTTONDOWN) {
      EXPECT_EQ(e.button.button, 3) << "the right button";
    }
  }
  ZYN_WM_GrabInput(ZYN_GRAB_OFF);
}

}  // namespace

#endif  // _WIN32
