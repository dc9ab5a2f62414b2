// The GDI back-end on a real window: modes at every depth drawn and read
// back from the window, palettes, window messages turned into events, the
// caption, window placement, and repeated start-up and shut-down. Skipped
// when no window can be opened (no display).
#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zyn/backends/win32/window.h"
#include "zyn/zyn.h"

namespace {

// Asks the library for the native window behind the current mode. The version has to be filled in
// before the call, because a struct of another major version is refused with -1. A result other
// than 1 gives a null handle.
HWND app_window() {
  ZYN_WMInfo info;
  std::memset(&info, 0, sizeof info);
  info.version.major = 1;
  info.version.minor = 2;
  info.version.patch = 0;
  return ZYN_GetWMInfo(&info) == 1 ? static_cast<HWND>(info.window) : nullptr;
}

// Turns the waiting window messages into events with one pump, then takes the events out one at a
// time until the queue is empty. Posted messages wait in the thread's queue until this runs, so a
// test posts first and then pumps.
std::vector<ZYN_Event> pump() {
  std::vector<ZYN_Event> out;
  ZYN_PumpEvents();
  ZYN_Event ev;
  while (ZYN_PeepEvents(&ev, 1, ZYN_PEEP_GET, ZYN_ALLEVENTS) == 1) out.push_back(ev);
  return out;
}

// Keeps the order of the queue within the chosen type, so index 0 is the earliest such event. The
// order between different types is lost.
std::vector<ZYN_Event> of_type(const std::vector<ZYN_Event> &events, int type) {
  std::vector<ZYN_Event> out;
  for (const ZYN_Event &e : events)
    if (e.type == type) out.push_back(e);
  return out;
}

// Packs the lParam of a key message: a repeat count of 1 in the low word, the scan code from bit
// 16, the extended flag in bit 24, and for a release the previous-state and transition bits 30 and
// 31. The release of right ctrl, scan 0x1D extended, gives 0xC11D0001.
LPARAM key_lparam(int scan, bool extended, bool up) {
  uint32_t v = 1u | (static_cast<uint32_t>(scan) << 16);
  if (extended) v |= 1u << 24;
  if (up) v |= (1u << 30) | (1u << 31);
  return static_cast<LPARAM>(v);
}

// Each test starts with the video system running on this back-end and no mode set, and ends with
// it shut down and the dummy driver chosen again. A test that shuts video down itself starts it
// again before it returns, so that TearDown has something to quit.
class Windib : public ::testing::Test {
 protected:
  void SetUp() override {
    ZYN_putenv("ZYN_VIDEODRIVER=windib");
    if (ZYN_VideoInit(nullptr, 0) != 0) {
      // The reason is copied before the next library call, and the driver variable is put back at
      // once so that later tests do not inherit it.
      std::string why = ZYN_GetError();
      ZYN_putenv("ZYN_VIDEODRIVER=dummy");
      GTEST_SKIP() << "no window can be opened here: " << why;
    }
  }
  // Runs even when SetUp skipped the test, so it also follows a failed start.
  void TearDown() override {
    ZYN_VideoQuit();
    // Clears the position a test may have set, so that the next test's window is placed by
    // default.
    ZYN_putenv("ZYN_VIDEO_WINDOW_POS=");
    ZYN_putenv("ZYN_VIDEODRIVER=dummy");
  }
  // A windowed mode with its window and no pending events.
  ZYN_Surface *open(int w, int h, int depth, uint32_t flags = 0) {
    ZYN_Surface *s = ZYN_SetVideoMode(w, h, depth, flags);
    if (s) {
      // The handle is fetched again after every mode, so no test relies on it surviving a mode
      // change. The events of opening the window are thrown away, which lets tests count exactly
      // the events their own messages cause.
      window = app_window();
      pump();
    }
    return s;
  }
  // Null until a mode has been set. The library owns the window, so tests do not destroy it.
  HWND window = nullptr;
};

TEST_F(Windib, IsTheFirstBackEndAndDescribesTheDesktop) {
  char name[32];
  ASSERT_NE(ZYN_VideoDriverName(name, sizeof name), nullptr);
  EXPECT_STREQ(name, "windib");
  const ZYN_VideoInfo *info = ZYN_GetVideoInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->caps & ZYN_VIDEO_WM_AVAILABLE);
  EXPECT_FALSE(info->caps & ZYN_VIDEO_HW_AVAILABLE);
  // No mode has been set yet, so the reported size is that of the desktop and must match the
  // primary screen.
  EXPECT_EQ(info->mode_width, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(info->mode_height, GetSystemMetrics(SM_CYSCREEN));
  int depth = info->display_format->bits_per_pixel;
  EXPECT_TRUE(depth == 8 || depth == 16 || depth == 24 || depth == 32) << depth;
}

// An empty ZYN_VIDEODRIVER counts as unset, as an empty ZYN_AUDIODRIVER does:
// the first available back-end starts.
TEST(WindowsVideoChoice, EmptyDriverVariableIsUnset) {
  for (const char *setting : {"", "windib"}) {
    SCOPED_TRACE(setting);
    // (ZYN_putenv of "NAME=" removes the variable, as the system's does.)
    ASSERT_TRUE(SetEnvironmentVariableA("ZYN_VIDEODRIVER", setting));
    // Checks that the library sees an empty string and not a missing variable; otherwise the first
    // round would test nothing.
    const char *seen = ZYN_getenv("ZYN_VIDEODRIVER");
    ASSERT_NE(seen, nullptr);
    ASSERT_STREQ(seen, setting);
    // The result, the error text and the driver name are all collected before the shutdown below,
    // since they describe the running system.
    int r = ZYN_InitSubSystem(ZYN_INIT_VIDEO);
    std::string error = r < 0 ? ZYN_GetError() : "";
    char name[32] = "";
    const bool named = ZYN_VideoDriverName(name, sizeof name) != nullptr;
    // There is no fixture to clean up here, so shutdown and the driver variable come before the
    // checks that can leave the test early.
    ZYN_QuitSubSystem(ZYN_INIT_VIDEO);
    ZYN_putenv("ZYN_VIDEODRIVER=dummy");
    // Failing to open a window is a reason to skip, but this one message is not: it would mean
    // that no back-end was accepted for the setting, so it goes on to fail the assertion.
    if (r < 0 && error != "No available video device") GTEST_SKIP() << "no window can be opened here: " << error;
    ASSERT_EQ(r, 0) << error;
    ASSERT_TRUE(named);
    EXPECT_STREQ(name, "windib");
  }
}

TEST_F(Windib, ModeListsAreSortedWithoutDuplicatesAndWindowsTakeAnySize) {
  ASSERT_NE(open(64, 48, 32), nullptr) << ZYN_GetError();
  EXPECT_EQ(ZYN_ListModes(nullptr, 0), ZYN_ANY_MODE);
  for (int depth : {8, 16, 24, 32}) {
    // Only the depth fields are filled in; the masks stay zero, so the list is chosen by depth
    // alone.
    ZYN_PixelFormat f;
    std::memset(&f, 0, sizeof f);
    f.bits_per_pixel = static_cast<uint8_t>(depth);
    f.bytes_per_pixel = static_cast<uint8_t>(depth / 8);
    ZYN_Rect **modes = ZYN_ListModes(&f, ZYN_MODE_FULLSCREEN);
    ASSERT_NE(modes, ZYN_ANY_MODE);
    // Neighbours are compared until the next entry is the terminating null. A null list, for a
    // depth without full-screen modes, passes with no comparison.
    for (int i = 0; modes && modes[i] && modes[i + 1]; ++i) {
      const ZYN_Rect *a = modes[i], *b = modes[i + 1];
      // Wider comes first, and taller first among equal widths: 800x600, 640x480, 640x400 passes.
      // Both comparisons are strict, so the same size twice in a row fails, which is how
      // duplicates are caught.
      EXPECT_TRUE(a->w > b->w || (a->w == b->w && a->h > b->h))
          << depth << ": " << a->w << "x" << a->h << " before " << b->w << "x" << b->h;
    }
  }
}

// Colours drawn into the screen surface at each depth come out of the window.
TEST_F(Windib, EveryDepthShowsWhatWasDrawn) {
  // A 20 by 20 square with its top left corner at x, y, and the colour to fill it with.
  struct Swatch {
    int x, y;
    uint8_t r, g, b;
  };
  // Colours every depth holds exactly, the 3-3-2 cube of 8-bit screens too.
  const Swatch swatches[] = {{0, 0, 255, 0, 0},   {20, 0, 0, 255, 0},  {40, 0, 0, 0, 255},
                             {0, 20, 255, 255, 255}, {20, 20, 0, 0, 0}, {40, 20, 255, 255, 0}};
  for (int depth : {8, 15, 16, 24, 32}) {
    SCOPED_TRACE(depth);
    // Narrower than the smallest captioned window the system would make.
    ZYN_Surface *s = open(64, 48, depth);
    ASSERT_NE(s, nullptr) << ZYN_GetError();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(s->w, 64);
    EXPECT_EQ(s->h, 48);
    EXPECT_EQ(s->format->bits_per_pixel, depth);
    // Rows of a Windows bitmap start on 4-byte boundaries, so the pitch has to be a multiple of 4
    // at every depth.
    EXPECT_EQ(s->pitch % 4, 0);
    EXPECT_FALSE(s->flags & ZYN_MODE_FULLSCREEN);
    if (depth == 8) {
      EXPECT_TRUE(s->flags & ZYN_MODE_HW_PALETTE);
    }
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right - client.left, 64);
    EXPECT_EQ(client.bottom - client.top, 48);
    for (const Swatch &sw : swatches) {
      ZYN_Rect r = {static_cast<int16_t>(sw.x), static_cast<int16_t>(sw.y), 20, 20};
      ASSERT_EQ(ZYN_FillRect(s, &r, ZYN_MapRGB(s->format, sw.r, sw.g, sw.b)), 0);
    }
    // A rectangle of all zeros stands for the whole surface.
    ZYN_UpdateRect(s, 0, 0, 0, 0);
    HDC dc = GetDC(window);
    ASSERT_NE(dc, nullptr);
    // 15- and 16-bit channels read back with their low bits replicated or zero.
    int slack = depth == 15 || depth == 16 ? 8 : 0;
    for (const Swatch &sw : swatches) {
      // Samples the middle of the square, 10 pixels in from its corner, so the edges do not
      // matter.
      COLORREF c = GetPixel(dc, sw.x + 10, sw.y + 10);
      SCOPED_TRACE(testing::Message() << "at " << sw.x + 10 << "," << sw.y + 10);
      // With 5 bits per channel 255 is stored as 31, which may read back as 31 * 8 = 248. That is
      // 7 away and within the slack of 8; at the other depths the match must be exact.
      EXPECT_NEAR(GetRValue(c), sw.r, slack);
      EXPECT_NEAR(GetGValue(c), sw.g, slack);
      EXPECT_NEAR(GetBValue(c), sw.b, slack);
    }
    // Only the updated rectangle changes in the window.
    ZYN_Rect all = {0, 0, 64, 48};
    // The whole surface turns black but only its top left 20 by 20 pixels are sent on. The window
    // is therefore black at (10, 10) and still shows the earlier green square at (30, 10).
    ZYN_FillRect(s, &all, ZYN_MapRGB(s->format, 0, 0, 0));
    ZYN_UpdateRect(s, 0, 0, 20, 20);
    EXPECT_EQ(GetPixel(dc, 10, 10) & 0xFFFFFF, 0u);
    EXPECT_NEAR(GetGValue(GetPixel(dc, 30, 10)), 255, slack);
    ReleaseDC(window, dc);
  }
}

TEST_F(Windib, PaletteColoursReachTheWindow) {
  ZYN_Surface *s = open(32, 16, 8);
  ASSERT_NE(s, nullptr) << ZYN_GetError();
  ZYN_Color colors[256];
  for (int i = 0; i < 256; ++i) {
    colors[i].red = static_cast<uint8_t>(i);
    colors[i].green = static_cast<uint8_t>(255 - i);
    // The product wraps at 256, so blue does not rise along with red: entry 37 gives 259, stored
    // as 3.
    colors[i].blue = static_cast<uint8_t>(i * 7);
    colors[i].unused = 0;
  }
  // Entry 0 is not black: the bitmap still shows it as given.
  colors[0] = ZYN_Color{10, 20, 30, 0};
  ASSERT_EQ(ZYN_SetColors(s, colors, 0, 256), 1);
  ZYN_Color tail[3] = {{200, 100, 50, 0}, {1, 2, 3, 0}, {90, 80, 70, 0}};
  // Replaces entries 250 to 252 only, so entry 251 becomes (1, 2, 3) while its neighbours outside
  // that range keep the values set above.
  ASSERT_EQ(ZYN_SetColors(s, tail, 250, 3), 1);
  // Colours past the end of the palette are not all set.
  EXPECT_EQ(ZYN_SetColors(s, tail, 254, 3), 0);
  ZYN_Rect left = {0, 0, 16, 16}, right = {16, 0, 16, 16};
  ZYN_FillRect(s, &left, 0);
  // At 8 bits a pixel value is the palette index itself, so no colour mapping is needed.
  ZYN_FillRect(s, &right, 251);
  ZYN_UpdateRect(s, 0, 0, 0, 0);
  HDC dc = GetDC(window);
  EXPECT_EQ(GetPixel(dc, 8, 8) & 0xFFFFFF, static_cast<COLORREF>(RGB(10, 20, 30)));
  EXPECT_EQ(GetPixel(dc, 24, 8) & 0xFFFFFF, static_cast<COLORREF>(RGB(1, 2, 3)));
  // The window palette keeps black first and white last unless the system
  // palette has no static colours.
  if (GetSystemPaletteUse(dc) != SYSPAL_NOSTATIC256) {
    // The palette belongs to the window's device context and is only borrowed here, so it is not
    // deleted.
    HPALETTE pal = static_cast<HPALETTE>(GetCurrentObject(dc, OBJ_PAL));
    ASSERT_NE(pal, nullptr);
    PALETTEENTRY first = {}, last = {};
    ASSERT_EQ(GetPaletteEntries(pal, 0, 1, &first), 1u);
    ASSERT_EQ(GetPaletteEntries(pal, 255, 1, &last), 1u);
    EXPECT_EQ(RGB(first.peRed, first.peGreen, first.peBlue), RGB(0, 0, 0));
    EXPECT_EQ(RGB(last.peRed, last.peGreen, last.peBlue), RGB(255, 255, 255));
  }
  ReleaseDC(window, dc);
  // The black first entry belongs to the window's palette alone; the surface still holds the
  // colour the caller gave for entry 0.
  EXPECT_EQ(s->format->palette->entries[0].red, 10);
}

// One key as Windows reports it and the symbol the library should make of it. The virtual key
// travels in wParam, the scan code and the extended flag in lParam. The symbol also serves as the
// index into the key state array.
struct KeyCase {
  const char *what;
  UINT vk;
  int scan;
  bool extended;
  int symbol;
};

// Several rows share a virtual key and differ in one detail: the extended flag separates the
// arrows from the keypad, return from keypad enter, and right ctrl and alt from the left ones. The
// two shifts differ by scan code instead.
const KeyCase kKeys[] = {
    {"letter", 'A', 0x1E, false, 'a'},
    {"digit", '7', 0x08, false, '7'},
    {"escape", VK_ESCAPE, 0x01, false, 27},
    {"return", VK_RETURN, 0x1C, false, 13},
    {"keypad enter", VK_RETURN, 0x1C, true, 271},
    {"arrow", VK_LEFT, 0x4B, true, 276},
    {"keypad 4", VK_LEFT, 0x4B, false, 260},
    {"keypad period", VK_DELETE, 0x53, false, 266},
    {"delete", VK_DELETE, 0x53, true, 127},
    {"keypad multiply", VK_MULTIPLY, 0x37, false, 268},
    {"comma", VK_OEM_COMMA, 0x33, false, ','},
    {"f1", VK_F1, 0x3B, false, 282},
    {"left shift", VK_SHIFT, 0x2A, false, 304},
    {"right shift", VK_SHIFT, 0x36, false, 303},
    {"left ctrl", VK_CONTROL, 0x1D, false, 306},
    {"right ctrl", VK_CONTROL, 0x1D, true, 305},
    {"left alt", VK_MENU, 0x38, false, 308},
    {"right alt", VK_MENU, 0x38, true, 307},
    {"unmapped scan code keeps the key", 'Q', 0, false, 'q'},
};

TEST_F(Windib, KeyMessagesBecomeKeySymbols) {
  ASSERT_NE(open(64, 48, 32), nullptr) << ZYN_GetError();
  for (const KeyCase &k : kKeys) {
    SCOPED_TRACE(k.what);
    // Windows reports the Alt key through the system key messages, so those rows are posted that
    // way.
    UINT down = k.vk == VK_MENU ? WM_SYSKEYDOWN : WM_KEYDOWN;
    UINT up = k.vk == VK_MENU ? WM_SYSKEYUP : WM_KEYUP;
    // Posting, unlike sending, puts the message in the thread's queue, where the pump finds it as
    // it would find real input.
    ASSERT_TRUE(PostMessageA(window, down, k.vk, key_lparam(k.scan, k.extended, false)));
    std::vector<ZYN_Event> pressed = of_type(pump(), ZYN_EV_KEYDOWN);
    ASSERT_EQ(pressed.size(), 1u);
    EXPECT_EQ(pressed[0].key.key.key_symbol, k.symbol);
    EXPECT_EQ(pressed[0].key.key.scan_code, k.scan);
    EXPECT_EQ(pressed[0].key.state, 1);
    // The key state must agree with the event while the key is down, and go back to 0 after the
    // release below. Each row ends released, so it leaves nothing held for the next one.
    EXPECT_EQ(ZYN_GetKeyState(nullptr)[k.symbol], 1);
    ASSERT_TRUE(PostMessageA(window, up, k.vk, key_lparam(k.scan, k.extended, true)));
    std::vector<ZYN_Event> released = of_type(pump(), ZYN_EV_KEYUP);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].key.key.key_symbol, k.symbol);
    EXPECT_EQ(ZYN_GetKeyState(nullptr)[k.symbol], 0);
  }
}

TEST_F(Windib, PrintScreenReleaseAloneReportsBothHalves) {
  ASSERT_NE(open(64, 48, 32), nullptr) << ZYN_GetError();
  // The system keeps the press of print screen and sends only its release.
  PostMessageA(window, WM_KEYUP, VK_SNAPSHOT, key_lparam(0x37, true, true));
  std::vector<ZYN_Event> events = pump();
  // The single release message has to give a press as well as a release; without the press an
  // application would never learn that the key was used.
  std::vector<ZYN_Event> downs = of_type(events, ZYN_EV_KEYDOWN);
  std::vector<ZYN_Event> ups = of_type(events, ZYN_EV_KEYUP);
  ASSERT_EQ(downs.size(), 1u);
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(downs[0].key.key.key_symbol, 316);
  EXPECT_EQ(ups[0].key.key.key_symbol, 316);
}

TEST_F(Windib, KeysCarryModifiersAndCharactersAndIgnoreSystemRepeats) {
  ASSERT_NE(open(64, 48, 32), nullptr) << ZYN_GetError();
  ZYN_EnableUNICODE(1);
  PostMessageA(window, WM_KEYDOWN, VK_SHIFT, key_lparam(0x2A, false, false));
  PostMessageA(window, WM_KEYDOWN, 'B', key_lparam(0x30, false, false));
  // The system's auto-repeat of the held key: the library repeats by itself.
  PostMessageA(window, WM_KEYDOWN, 'B', key_lparam(0x30, false, false) | (1 << 30));
  PostMessageA(window, WM_KEYUP, 'B', key_lparam(0x30, false, true));
  PostMessageA(window, WM_KEYUP, VK_SHIFT, key_lparam(0x2A, false, true));
  PostMessageA(window, WM_KEYDOWN, 'C', key_lparam(0x2E, false, false));
  std::vector<ZYN_Event> events = pump();
  std::vector<ZYN_Event> downs = of_type(events, ZYN_EV_KEYDOWN);
  // Four presses were posted, but the second B carries bit 30, the mark of a key already down, and
  // is dropped. Shift, B and C remain.
  ASSERT_EQ(downs.size(), 3u);
  EXPECT_EQ(downs[0].key.key.key_symbol, ZYN_KEY_LSHIFT);
  EXPECT_EQ(downs[1].key.key.key_symbol, 'b');
  EXPECT_TRUE(downs[1].key.key.modifiers & ZYN_KMOD_LSHIFT);
  // Which character comes out depends on the keyboard state and layout of the machine, so here it
  // only has to be present.
  EXPECT_NE(downs[1].key.key.char16, 0);
  EXPECT_EQ(downs[2].key.key.key_symbol, 'c');
  EXPECT_FALSE(downs[2].key.key.modifiers & ZYN_KMOD_LSHIFT);
  EXPECT_TRUE(downs[2].key.key.char16 == 'c' || downs[2].key.key.char16 == 'C')
      << downs[2].key.key.char16;
  // Shift and B were released; C is still down and is released below, before the next part starts.
  EXPECT_EQ(of_type(events, ZYN_EV_KEYUP).size(), 2u);
  PostMessageA(window, WM_KEYUP, 'C', key_lparam(0x2E, false, true));
  pump();
  // Without Unicode translation the character stays 0.
  ZYN_EnableUNICODE(0);
  PostMessageA(window, WM_KEYDOWN, 'D', key_lparam(0x20, false, false));
  downs = of_type(pump(), ZYN_EV_KEYDOWN);
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(downs[0].key.key.char16, 0);
}

TEST_F(Windib, MouseMessagesBecomeMotionAndButtons) {
  ASSERT_NE(open(160, 120, 32), nullptr) << ZYN_GetError();
  PostMessageA(window, WM_MOUSEMOVE, 0, MAKELPARAM(30, 40));
  std::vector<ZYN_Event> events = pump();
  std::vector<ZYN_Event> motion = of_type(events, ZYN_EV_MOUSEMOTION);
  bool moved = false;
  // Other motion may arrive in the same pump, for instance from the real pointer, so the posted
  // position only has to be among the events.
  for (const ZYN_Event &e : motion) moved |= e.motion.x == 30 && e.motion.y == 40;
  EXPECT_TRUE(moved);
  int mx = 0, my = 0;
  ZYN_GetMouseState(&mx, &my);
  EXPECT_EQ(mx, 30);
  EXPECT_EQ(my, 40);

  // The messages of one button and the number the library gives it. For the two extra buttons the
  // high word of wparam says which one it is; they become 6 and 7, since 4 and 5 stand for the
  // wheel.
  struct ButtonCase {
    UINT down, up;
    WPARAM wparam;
    int button;
  };
  const ButtonCase buttons[] = {{WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON, 1},
                                {WM_MBUTTONDOWN, WM_MBUTTONUP, MK_MBUTTON, 2},
                                {WM_RBUTTONDOWN, WM_RBUTTONUP, MK_RBUTTON, 3},
                                {WM_XBUTTONDOWN, WM_XBUTTONUP, MAKEWPARAM(0, XBUTTON1), 6},
                                {WM_XBUTTONDOWN, WM_XBUTTONUP, MAKEWPARAM(0, XBUTTON2), 7}};
  for (const ButtonCase &b : buttons) {
    SCOPED_TRACE(b.button);
    PostMessageA(window, b.down, b.wparam, MAKELPARAM(31, 41));
    events = pump();
    std::vector<ZYN_Event> down = of_type(events, ZYN_EV_BUTTONDOWN);
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(down[0].button.button, b.button);
    EXPECT_EQ(down[0].button.x, 31);
    EXPECT_EQ(down[0].button.y, 41);
    int x = 0, y = 0;
    // The state holds one bit per button, counted from button 1, so button 6 gives 1 << 5 = 32.
    EXPECT_EQ(ZYN_GetMouseState(&x, &y), 1 << (b.button - 1));
    EXPECT_EQ(x, 31);
    EXPECT_EQ(y, 41);
    // The mouse is captured while a button is down, so that a release outside the window still
    // reaches it. Once no button is held the capture must be gone.
    EXPECT_EQ(GetCapture(), window);
    // The extra buttons share one release message and need wparam to tell them apart. For the
    // others wparam lists the buttons still held, here none.
    PostMessageA(window, b.up, b.up == WM_XBUTTONUP ? b.wparam : 0, MAKELPARAM(32, 42));
    std::vector<ZYN_Event> up = of_type(pump(), ZYN_EV_BUTTONUP);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].button.button, b.button);
    EXPECT_EQ(up[0].button.x, 32);
    EXPECT_EQ(ZYN_GetMouseState(nullptr, nullptr), 0);
    EXPECT_NE(GetCapture(), window);
  }

  for (int delta : {120, -120}) {
    SCOPED_TRACE(delta);
    // The wheel distance is a signed number in the high word: -120 is sent as 0xFF88. One notch
    // has to give both a press and a release, button 4 for up and 5 for down.
    PostMessageA(window, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(static_cast<SHORT>(delta))),
                 MAKELPARAM(50, 50));
    events = pump();
    std::vector<ZYN_Event> down = of_type(events, ZYN_EV_BUTTONDOWN);
    std::vector<ZYN_Event> up = of_type(events, ZYN_EV_BUTTONUP);
    ASSERT_EQ(down.size(), 1u);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(down[0].button.button, delta > 0 ? 4 : 5);
    EXPECT_EQ(up[0].button.button, delta > 0 ? 4 : 5);
  }

  // Leaving the window loses the mouse focus; coming back regains it.
  PostMessageA(window, WM_MOUSELEAVE, 0, 0);
  pump();
  EXPECT_FALSE(ZYN_GetAppState() & ZYN_APP_MOUSEFOCUS);
  PostMessageA(window, WM_MOUSEMOVE, 0, MAKELPARAM(5, 6));
  events = pump();
  EXPECT_TRUE(ZYN_GetAppState() & ZYN_APP_MOUSEFOCUS);
  // The loss of focus was taken out by the pump before, so the first activity event here belongs
  // to the return.
  std::vector<ZYN_Event> active = of_type(events, ZYN_EV_ACTIVE);
  ASSERT_FALSE(active.empty());
  EXPECT_EQ(active[0].active.gain, 1);
  EXPECT_EQ(active[0].active.state, ZYN_APP_MOUSEFOCUS);
}

TEST_F(Windib, ResizableWindowsReportTheirNewSize) {
  ZYN_Surface *s = open(160, 120, 32, ZYN_MODE_RESIZABLE);
  ASSERT_NE(s, nullptr) << ZYN_GetError();
  EXPECT_TRUE(s->flags & ZYN_MODE_RESIZABLE);
  EXPECT_TRUE(GetWindowLongA(window, GWL_STYLE) & WS_THICKFRAME);
  RECT r = {0, 0, 200, 150};
  // SetWindowPos takes the size of the whole window, so the wanted client area of 200 by 150 is
  // first grown by the frame of this style. The left and top edges become negative, which is why
  // the size is taken as a difference.
  AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)), FALSE, 0);
  SetWindowPos(window, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
               SWP_NOMOVE | SWP_NOZORDER);
  std::vector<ZYN_Event> resized = of_type(pump(), ZYN_EV_RESIZE);
  // One change of size gives one event, and it carries the client size and not that of the frame.
  ASSERT_EQ(resized.size(), 1u);
  EXPECT_EQ(resized[0].resize.w, 200);
  EXPECT_EQ(resized[0].resize.h, 150);
  // A fixed window does not offer resizing.
  ASSERT_NE(open(160, 120, 32), nullptr) << ZYN_GetError();
  EXPECT_FALSE(GetWindowLongA(window, GWL_STYLE) & WS_THICKFRAME);
}

// An event filter that returns 0 for quit events, which drops them, and nonzero for the rest,
// which lets them into the queue.
int g_reject_quit(const ZYN_Event *e) { return e->type != ZYN_EV_QUIT; }

TEST_F(Windib, CloseRequestsQuitAndKeepsTheWindow) {
  ASSERT_NE(open(64, 48, 32), nullptr) << ZYN_GetError();
  PostMessageA(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(of_type(pump(), ZYN_EV_QUIT).size(), 1u);
  EXPECT_TRUE(IsWindow(window));
  // A filter that refuses quit events keeps the request out of the queue.
  ZYN_SetEventFilter(g_reject_quit);
  PostMessageA(window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(of_type(pump(), ZYN_EV_QUIT).empty());
  // The filter applies to the whole library, so it is taken off before the next part and the next
  // test.
  ZYN_SetEventFilter(nullptr);
  EXPECT_TRUE(IsWindow(window));
  // Messages the library does not handle reach the queue when asked for.
  ZYN_EventState(ZYN_EV_SYSWM, ZYN_EVSTATE_ENABLE);
  PostMessageA(window, WM_USER + 7, 3, 4);
  std::vector<ZYN_Event> sys = of_type(pump(), ZYN_EV_SYSWM);
  // Enabling these events can let other unhandled messages through too, so the test looks for its
  // own by number and both parameters.
  bool seen = false;
  for (const ZYN_Event &e : sys)
    if (e.syswm.msg->msg == WM_USER + 7 && e.syswm.msg->wparam == 3 && e.syswm.msg->lparam == 4)
      seen = true;
  EXPECT_TRUE(seen);
}

// Alt+F4 is the system's close request: besides its key events it gives a
// quit event, and the window stays for the application to close. Alt alone
// and other Alt combinations give only their keys.
TEST_F(Windib, AltF4RequestsQuit) {
  ASSERT_NE(open(64, 48, 32), nullptr) << ZYN_GetError();
  // Bit 29 of a key message says that Alt is held.
  const LPARAM alt = 1 << 29;
  PostMessageA(window, WM_SYSKEYDOWN, VK_MENU, key_lparam(0x38, false, false) | alt);
  PostMessageA(window, WM_SYSKEYDOWN, 'X', key_lparam(0x2D, false, false) | alt);
  PostMessageA(window, WM_SYSKEYUP, 'X', key_lparam(0x2D, false, true) | alt);
  std::vector<ZYN_Event> events = pump();
  EXPECT_TRUE(of_type(events, ZYN_EV_QUIT).empty());
  // The two presses are Alt itself and X.
  EXPECT_EQ(of_type(events, ZYN_EV_KEYDOWN).size(), 2u);
  PostMessageA(window, WM_SYSKEYDOWN, VK_F4, key_lparam(0x3E, false, false) | alt);
  events = pump();
  EXPECT_EQ(of_type(events, ZYN_EV_QUIT).size(), 1u);
  std::vector<ZYN_Event> downs = of_type(events, ZYN_EV_KEYDOWN);
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(downs[0].key.key.key_symbol, 285);  // F4
  EXPECT_TRUE(IsWindow(window));
  // F4 without Alt is only a key.
  PostMessageA(window, WM_KEYDOWN, VK_F4, key_lparam(0x3E, false, false));
  // No release of Alt was posted, so what separates this F4 from the one above is the plain key
  // message without bit 29.
  EXPECT_TRUE(of_type(pump(), ZYN_EV_QUIT).empty());
}

TEST_F(Windib, CaptionGoesToTheWindowTitle) {
  ASSERT_NE(open(64, 48, 32), nullptr) << ZYN_GetError();
  // The caption is given in UTF-8, where the bytes C3 A9 are one accented letter. Reading the
  // title as wide characters below shows that it was converted and not copied byte by byte, while
  // the library hands back the UTF-8 text unchanged.
  ZYN_WM_SetCaption("zyn \xC3\xA9t\xC3\xA9", "icon");
  wchar_t title[64];
  ASSERT_GT(GetWindowTextW(window, title, 64), 0);
  EXPECT_EQ(std::wstring(title), std::wstring(L"zyn \u00E9t\u00E9"));
  char *got_title = nullptr, *got_icon = nullptr;
  ZYN_WM_GetCaption(&got_title, &got_icon);
  EXPECT_STREQ(got_title, "zyn \xC3\xA9t\xC3\xA9");
  EXPECT_STREQ(got_icon, "icon");
  EXPECT_EQ(ZYN_WM_IconifyWindow(), 1);
  // The window messages caused by minimising are handled before the state is checked.
  pump();
  EXPECT_TRUE(IsIconic(window));
}

TEST_F(Windib, WindowGoesWhereThePositionVariablesSay) {
  ZYN_putenv("ZYN_VIDEO_WINDOW_POS=40,50");
  ASSERT_NE(open(100, 80, 32), nullptr) << ZYN_GetError();
  POINT origin = {0, 0};
  // The position variable places the client area and not the frame, so the client origin is
  // converted to screen coordinates for the check.
  ClientToScreen(window, &origin);
  EXPECT_EQ(origin.x, 40);
  EXPECT_EQ(origin.y, 50);
  // The same size again does not read the variables.
  ZYN_putenv("ZYN_VIDEO_WINDOW_POS=center");
  // The depth changes but 100 by 80 stays, so the window keeps its place although the variable now
  // says center.
  ASSERT_NE(open(100, 80, 16), nullptr) << ZYN_GetError();
  origin = {0, 0};
  ClientToScreen(window, &origin);
  EXPECT_EQ(origin.x, 40);
  EXPECT_EQ(origin.y, 50);
  // A new size centres the window.
  ASSERT_NE(open(120, 90, 32), nullptr) << ZYN_GetError();
  RECT r;
  GetWindowRect(window, &r);
  // Centring uses the whole window with its frame: on a screen 1920 wide, a window 126 wide starts
  // at (1920 - 126) / 2 = 897.
  EXPECT_EQ(r.left, (GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left)) / 2);
  EXPECT_EQ(r.top, (GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top)) / 2);
}

TEST_F(Windib, FullScreenIsGrantedOrShownInAWindow) {
  ZYN_Surface *s = open(640, 480, 32, ZYN_MODE_FULLSCREEN);
  // Both outcomes are accepted, as not every display offers this mode: either the exact size or a
  // failure with an error text.
  if (s) {
    EXPECT_EQ(s->w, 640);
    EXPECT_EQ(s->h, 480);
  } else {
    // Without such a display mode the request has no size to fall back to.
    EXPECT_STRNE(ZYN_GetError(), "");
  }
  ASSERT_NE(open(160, 120, 32), nullptr) << ZYN_GetError();
  EXPECT_FALSE(ZYN_GetVideoSurface()->flags & ZYN_MODE_FULLSCREEN);
}

using ClearColorFn = void(WINAPI *)(float, float, float, float);
using ClearFn = void(WINAPI *)(unsigned);
using FinishFn = void(WINAPI *)(void);
using ReadPixelsFn = void(WINAPI *)(int, int, int, int, unsigned, unsigned, void *);

// Looks up an OpenGL function by name. The cast is not checked, so Fn must match the real
// signature, including the WINAPI calling convention. Callers test the result for null before they
// use it.
template <class Fn>
Fn gl_function(const char *name) {
  return reinterpret_cast<Fn>(ZYN_GL_GetProcAddress(name));
}

// The colour at (x, y) of the OpenGL back buffer.
std::vector<int> gl_pixel(int x, int y) {
  auto finish = gl_function<FinishFn>("glFinish");
  auto read = gl_function<ReadPixelsFn>("glReadPixels");
  // The empty result differs from every expected colour, so a missing function fails the
  // comparison and is not called.
  if (!finish || !read) return {};
  finish();
  uint8_t px[4] = {};
  // OpenGL counts y from the bottom of the window. The callers fill the whole area, so that makes
  // no difference to them. Alpha is read but left out of the result.
  read(x, y, 1, 1, 0x1908, 0x1401, px);  // GL_RGBA, GL_UNSIGNED_BYTE
  return {px[0], px[1], px[2]};
}

TEST_F(Windib, OpenGLModesDrawOnTheWindow) {
  // Calls the library directly rather than through open, so the window handle is set by hand
  // below.
  ZYN_Surface *s = ZYN_SetVideoMode(160, 120, 32, ZYN_MODE_OPENGL);
  if (!s) GTEST_SKIP() << "no OpenGL here: " << ZYN_GetError();
  window = app_window();
  EXPECT_TRUE(s->flags & ZYN_MODE_OPENGL);
  int value = -1;
  // This test asks for no attributes, so these are the defaults: a double buffer, at least 16 bits
  // of depth and at least 3 bits of red.
  EXPECT_EQ(ZYN_GL_GetAttribute(ZYN_GL_DOUBLEBUFFER, &value), 0);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(ZYN_GL_GetAttribute(ZYN_GL_DEPTH_SIZE, &value), 0);
  EXPECT_GE(value, 16);
  EXPECT_EQ(ZYN_GL_GetAttribute(ZYN_GL_RED_SIZE, &value), 0);
  EXPECT_GE(value, 3);
  auto clear_color = gl_function<ClearColorFn>("glClearColor");
  auto clear = gl_function<ClearFn>("glClear");
  ASSERT_NE(clear_color, nullptr);
  ASSERT_NE(clear, nullptr);
  clear_color(1.0f, 0.0f, 0.0f, 1.0f);
  clear(0x4000);  // GL_COLOR_BUFFER_BIT
  // Read before the swap, since the back buffer's contents are undefined after it.
  EXPECT_EQ(gl_pixel(10, 10), (std::vector<int>{255, 0, 0}));
  ZYN_GL_SwapBuffers();
  // The back-end's own version of the struct is used here because the test reads the OpenGL
  // context from it.
  zyn::win32::WMInfo info;
  std::memset(&info, 0, sizeof info);
  info.version = {1, 2, 5};
  ASSERT_EQ(ZYN_GetWMInfo(&info), 1);
  EXPECT_NE(info.gl_context, nullptr);
  // The OpenGL library can no longer be chosen once a context exists.
  EXPECT_EQ(ZYN_GL_LoadLibrary(nullptr), -1);
  EXPECT_STREQ(ZYN_GetError(), "OpenGL context already created");
  // Updates belong to the buffer swap on an OpenGL screen.
  ZYN_UpdateRect(s, 0, 0, 0, 0);
  EXPECT_STREQ(ZYN_GetError(), "OpenGL active, use ZYN_GL_SwapBuffers()");

  // The emulated 2D screen is drawn through a texture.
  ZYN_Surface *e = ZYN_SetVideoMode(160, 120, 32, ZYN_MODE_GLBLIT);
  ASSERT_NE(e, nullptr) << ZYN_GetError();
  ASSERT_NE(e->pixels, nullptr);
  ZYN_FillRect(e, nullptr, ZYN_MapRGB(e->format, 0, 0, 255));
  ZYN_UpdateRect(e, 0, 0, 0, 0);
  // The update alone has to put the blue into the back buffer; the test makes no swap before it
  // reads.
  EXPECT_EQ(gl_pixel(80, 60), (std::vector<int>{0, 0, 255}));

  // A plain mode after the emulated one shows the right colours again.
  ZYN_Surface *plain = open(160, 120, 32);
  ASSERT_NE(plain, nullptr) << ZYN_GetError();
  EXPECT_FALSE(plain->flags & ZYN_MODE_OPENGL);
  ZYN_FillRect(plain, nullptr, ZYN_MapRGB(plain->format, 255, 0, 0));
  ZYN_UpdateRect(plain, 0, 0, 0, 0);
  HDC dc = GetDC(window);
  // Red shows whether the channel order is right: with red and blue exchanged this pixel would
  // read as blue.
  EXPECT_EQ(GetPixel(dc, 20, 20) & 0xFFFFFF, static_cast<COLORREF>(RGB(255, 0, 0)));
  ReleaseDC(window, dc);
}

TEST_F(Windib, WindowCursorsHaveTheSystemSize) {
  ASSERT_NE(open(64, 48, 32), nullptr) << ZYN_GetError();
  // Room for 64 by 64 pixels at one bit each, 8 bytes a row. The 16 by 16 cursor uses just the
  // first 32 bytes of the same arrays.
  uint8_t data[8 * 64] = {}, mask[8 * 64];
  std::memset(mask, 0xFF, sizeof mask);
  ZYN_Cursor *small = ZYN_CreateCursor(data, mask, 16, 16, 0, 0);
  ASSERT_NE(small, nullptr) << ZYN_GetError();
  EXPECT_NE(small->platform_cursor, nullptr);
  ZYN_SetCursor(small);
  int side = GetSystemMetrics(SM_CXCURSOR);
  if (side < 64) {
    ZYN_Cursor *big = ZYN_CreateCursor(data, mask, 64, 64, 0, 0);
    std::string expect = "Only cursors of dimension (" + std::to_string(side) + "x" +
                         std::to_string(GetSystemMetrics(SM_CYCURSOR)) + ") are allowed";
    // The library may return a cursor without a system counterpart or none at all. Either way the
    // error text must name the size that is allowed.
    if (big) {
      EXPECT_EQ(big->platform_cursor, nullptr);
      ZYN_FreeCursor(big);
    }
    EXPECT_EQ(std::string(ZYN_GetError()), expect);
  }
  // The cursor being freed is the one in use, so the library must have another to fall back to.
  ZYN_FreeCursor(small);
  EXPECT_NE(ZYN_GetCursor(), nullptr);
}

TEST_F(Windib, GrabWarpAndIconWorkOnTheWindow) {
  ASSERT_NE(open(160, 120, 32), nullptr) << ZYN_GetError();
  POINT origin = {0, 0};
  ClientToScreen(window, &origin);
  ZYN_WarpMouse(10, 20);
  POINT p;
  ASSERT_TRUE(GetCursorPos(&p));
  // Warping takes client coordinates while the system reports screen coordinates, hence the added
  // origin.
  EXPECT_EQ(p.x, origin.x + 10);
  EXPECT_EQ(p.y, origin.y + 20);

  EXPECT_EQ(ZYN_WM_GrabInput(ZYN_GRAB_ON), ZYN_GRAB_ON);
  RECT clip;
  ASSERT_TRUE(GetClipCursor(&clip));
  // Grabbing confines the pointer to the client area; after the release the allowed area must
  // again be wider than the window.
  EXPECT_EQ(clip.left, origin.x);
  EXPECT_EQ(clip.top, origin.y);
  EXPECT_EQ(clip.right - clip.left, 160);
  EXPECT_EQ(ZYN_WM_GrabInput(ZYN_GRAB_OFF), ZYN_GRAB_OFF);
  ASSERT_TRUE(GetClipCursor(&clip));
  EXPECT_GT(clip.right - clip.left, 160);

  ZYN_Surface *icon = ZYN_CreateRGBSurface(ZYN_SURFACE_SOFTWARE, 32, 32, 8, 0, 0, 0, 0);
  ASSERT_NE(icon, nullptr);
  // Index 0 is made transparent, which leaves the inner square of index 5 as the visible part. No
  // mask is passed with the icon, so the colour key is what describes its shape.
  ZYN_SetColorKey(icon, ZYN_SURFACE_COLORKEY, 0);
  ZYN_Rect inner = {8, 8, 16, 16};
  ZYN_FillRect(icon, &inner, 5);
  ZYN_WM_SetIcon(icon, nullptr);
  // The surface is freed before the window is asked for its icon, so the icon must not depend on
  // it any more.
  ZYN_FreeSurface(icon);
  EXPECT_NE(SendMessageA(window, WM_GETICON, ICON_BIG, 0), 0);

  zyn::win32::WMInfo info;
  std::memset(&info, 0, sizeof info);
  // A struct of another major version must be refused. The line break is part of the expected
  // text.
  info.version.major = 2;
  EXPECT_EQ(ZYN_GetWMInfo(&info), -1);
  EXPECT_STREQ(ZYN_GetError(), "Application not compiled with ZYN 1.2\n");
}

TEST_F(Windib, FocusLossReleasesKeysAndHiddenGrabbedMouseIsRelative) {
  ASSERT_NE(open(160, 120, 32), nullptr) << ZYN_GetError();
  PostMessageA(window, WM_KEYDOWN, 'A', key_lparam(0x1E, false, false));
  pump();
  ASSERT_EQ(ZYN_GetKeyState(nullptr)['a'], 1);
  PostMessageA(window, WM_ACTIVATE, WA_INACTIVE, 0);
  std::vector<ZYN_Event> events = pump();
  EXPECT_FALSE(ZYN_GetAppState() & ZYN_APP_INPUTFOCUS);
  std::vector<ZYN_Event> active = of_type(events, ZYN_EV_ACTIVE);
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].active.gain, 0);
  EXPECT_EQ(active[0].active.state, ZYN_APP_INPUTFOCUS);
  std::vector<ZYN_Event> ups = of_type(events, ZYN_EV_KEYUP);
  // No release was posted for the key: the library makes one itself when the focus goes. Otherwise
  // the key would seem held for good, because its real release would go to another window.
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(ups[0].key.key.key_symbol, 'a');
  PostMessageA(window, WM_ACTIVATE, WA_ACTIVE, 0);
  pump();
  EXPECT_TRUE(ZYN_GetAppState() & ZYN_APP_INPUTFOCUS);

  // Invalidating the window asks the application to redraw.
  InvalidateRect(window, nullptr, TRUE);
  EXPECT_EQ(of_type(pump(), ZYN_EV_EXPOSE).size(), 1u);

  // Hidden and grabbed, the mouse reports motion from the window centre.
  ZYN_ShowCursor(ZYN_CURSOR_HIDE);
  ZYN_WM_GrabInput(ZYN_GRAB_ON);
  // Clears the events caused by hiding and grabbing, so that the first motion below is the posted
  // one.
  pump();
  RECT client;
  GetClientRect(window, &client);
  int cx = client.right / 2, cy = client.bottom / 2;
  // Reading the relative state also resets it, so movement from before does not add up with what
  // follows.
  ZYN_GetRelativeMouseState(nullptr, nullptr);
  // In a client area of 160 by 120 the centre is (80, 60), so this message says (85, 63) and must
  // be reported as a motion of (5, 3).
  PostMessageA(window, WM_MOUSEMOVE, 0, MAKELPARAM(cx + 5, cy + 3));
  std::vector<ZYN_Event> motion = of_type(pump(), ZYN_EV_MOUSEMOTION);
  ASSERT_FALSE(motion.empty());
  EXPECT_EQ(motion[0].motion.motion_dx, 5);
  EXPECT_EQ(motion[0].motion.motion_dy, 3);
  POINT p, centre = {cx, cy};
  ClientToScreen(window, &centre);
  ASSERT_TRUE(GetCursorPos(&p));
  // After each motion the pointer is put back in the centre, so movement is not stopped by the
  // edge of the window.
  EXPECT_EQ(p.x, centre.x);
  EXPECT_EQ(p.y, centre.y);
  ZYN_WM_GrabInput(ZYN_GRAB_OFF);
  ZYN_ShowCursor(ZYN_CURSOR_SHOW);
}

TEST_F(Windib, GammaRampReachesTheDisplayAndIsPutBack) {
  ASSERT_NE(open(160, 120, 32), nullptr) << ZYN_GetError();
  HDC screen = GetDC(nullptr);
  // Three tables of 256 values one after the other: red from 0, green from 256, blue from 512.
  uint16_t before[768];
  bool has_ramp = GetDeviceGammaRamp(screen, before);
  ReleaseDC(nullptr, screen);
  if (!has_ramp) {
    // Without a ramp on the display the library has to report failure as well.
    EXPECT_EQ(ZYN_SetGamma(1.5f, 1.5f, 1.5f), -1);
    GTEST_SKIP() << "this display has no gamma ramp";
  }
  uint16_t ramp[256];
  // The highest value is 255 * 200 = 51000, which fits in 16 bits and differs clearly from the
  // usual ramp that ends near 65535.
  for (int i = 0; i < 256; ++i) ramp[i] = static_cast<uint16_t>(i * 200);
  int r = ZYN_SetGammaRamp(ramp, ramp, ramp);
  if (r < 0) GTEST_SKIP() << "the display refuses gamma ramps: " << ZYN_GetError();
  uint16_t now[768];
  screen = GetDC(nullptr);
  ASSERT_TRUE(GetDeviceGammaRamp(screen, now));
  ReleaseDC(nullptr, screen);
  // The display may round the ramp; it follows the values given.
  EXPECT_NEAR(now[128], 128 * 200, 512);
  // Entry 200 of the green table, expected near 40000.
  EXPECT_NEAR(now[256 + 200], 200 * 200, 512);
  ZYN_VideoQuit();
  screen = GetDC(nullptr);
  ASSERT_TRUE(GetDeviceGammaRamp(screen, now));
  ReleaseDC(nullptr, screen);
  // Shutting down must restore the earlier ramp exactly, with no rounding allowed, as the user's
  // display would otherwise stay changed.
  EXPECT_EQ(std::memcmp(now, before, sizeof now), 0);
  ASSERT_EQ(ZYN_VideoInit(nullptr, 0), 0) << ZYN_GetError();
}

// The application's own window, handed over through ZYN_WINDOWID.
TEST(WindibSuppliedWindow, IsUsedAndGivenBack) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "zyn_test_host";
  RegisterClassA(&wc);
  HWND host = CreateWindowExA(0, "zyn_test_host", "host", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                              nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  if (!host) GTEST_SKIP() << "no window can be opened here";
  // Remembered to show later that the library leaves the style of a window it does not own as it
  // was, apart from making it visible.
  LONG style = GetWindowLongA(host, GWL_STYLE);
  ZYN_putenv("ZYN_VIDEODRIVER=windib");
  // Zero is not a window, so start-up must fail with an error and not open a window of its own.
  ZYN_putenv("ZYN_WINDOWID=0");
  EXPECT_EQ(ZYN_VideoInit(nullptr, 0), -1);
  EXPECT_STREQ(ZYN_GetError(), "Couldn't get user specified window");

  // The handle is passed as a decimal number in text.
  std::string id = "ZYN_WINDOWID=" + std::to_string(reinterpret_cast<uintptr_t>(host));
  ZYN_putenv(id.c_str());
  ASSERT_EQ(ZYN_VideoInit(nullptr, 0), 0) << ZYN_GetError();
  ASSERT_NE(ZYN_SetVideoMode(100, 80, 32, 0), nullptr) << ZYN_GetError();
  EXPECT_EQ(app_window(), host);
  EXPECT_EQ(GetWindowLongA(host, GWL_STYLE) & ~WS_VISIBLE, style & ~WS_VISIBLE);
  pump();
  // The host's own window procedure is the system default, so an event for this key shows that the
  // library is handling the window's messages.
  PostMessageA(host, WM_KEYDOWN, VK_ESCAPE, key_lparam(0x01, false, false));
  std::vector<ZYN_Event> downs = of_type(pump(), ZYN_EV_KEYDOWN);
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(downs[0].key.key.key_symbol, 27);
  ZYN_VideoQuit();
  EXPECT_TRUE(IsWindow(host));
  // The window outlives the library's use of it, so its first procedure must be back in place;
  // otherwise later messages would go to a library that has shut down.
  EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtrA(host, GWLP_WNDPROC)), DefWindowProcA);
  ZYN_putenv("ZYN_WINDOWID=");
  ZYN_putenv("ZYN_VIDEODRIVER=dummy");
  // A window class cannot be unregistered while a window of it exists, so the window goes first.
  DestroyWindow(host);
  UnregisterClassA("zyn_test_host", GetModuleHandleA(nullptr));
}

TEST_F(Windib, StartAndStopAgainLeavesNoWindowBehind) {
  ASSERT_NE(open(64, 48, 8), nullptr) << ZYN_GetError();
  ZYN_VideoQuit();
  EXPECT_EQ(FindWindowA("ZYN_app", nullptr), nullptr);
  // Counted after one full start and stop, so that objects made once and kept for good are already
  // included.
  DWORD gdi_before = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(ZYN_VideoInit(nullptr, 0), 0) << ZYN_GetError();
    // Rounds alternate between 32 and 8 bits and then switch to a smaller 16-bit mode, so each one
    // also replaces a live mode, with a palette in the odd rounds.
    ASSERT_NE(ZYN_SetVideoMode(64, 48, round % 2 ? 8 : 32, 0), nullptr) << ZYN_GetError();
    ASSERT_NE(ZYN_SetVideoMode(48, 32, 16, 0), nullptr) << ZYN_GetError();
    EXPECT_NE(FindWindowA("ZYN_app", nullptr), nullptr);
    ZYN_VideoQuit();
    EXPECT_EQ(FindWindowA("ZYN_app", nullptr), nullptr);
  }
  // The count must match exactly: a single bitmap, palette or device context left over per round
  // would show up as 4.
  EXPECT_EQ(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS), gdi_before);
  ASSERT_EQ(ZYN_VideoInit(nullptr, 0), 0) << ZYN_GetError();
}

}  // namespace

#endif  // _WIN32
