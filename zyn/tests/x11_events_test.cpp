// Input through the "x11" video back-end on a private Xvfb: keys, text,
// pointer motion, buttons and the wheel driven by xdotool arrive as the
// right events; relative motion while grabbed with the cursor hidden; the
// window manager's close request is the quit event.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zyn/backends/x11/x11_video.h"
#include "zyn/tests/x11_server.h"
#include "zyn/video/device/device_internal.h"
#include "zyn/zyn.h"

namespace {

using zyn_test::XServer;

class X11Events : public ::testing::Test {
 protected:
  void SetUp() override {
    ZYN_putenv("ZYN_VIDEODRIVER=x11");
    ZYN_putenv("ZYN_VIDEO_WINDOW_POS=");
    ZYN_putenv("ZYN_VIDEO_CENTERED=");
    ZYN_putenv("ZYN_WINDOWID=");
    if (!zyn_test::program_exists("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    if (!server.start(640, 480, 24)) GTEST_SKIP() << server.why();
    ASSERT_EQ(ZYN_Init(ZYN_INIT_VIDEO | ZYN_INIT_NOSIGNALS), 0) << ZYN_GetError();
    ZYN_putenv("ZYN_VIDEO_WINDOW_POS=100,50");
    screen = ZYN_SetVideoMode(200, 150, 32, 0);
    ASSERT_NE(screen, nullptr) << ZYN_GetError();
    ZYN_WMInfo info{};
    info.version = {1, 2, 0};
    ASSERT_EQ(ZYN_GetWMInfo(&info), 1);
    window = info.window;
    server.focus(window);
    drain();
  }
  void TearDown() override {
    ZYN_Quit();
    server.stop();
    ZYN_putenv("ZYN_VIDEODRIVER=");
    ZYN_putenv("ZYN_VIDEO_WINDOW_POS=");
  }

  // Events of the given types (a mask of 1 << type) arriving within a few
  // seconds, pumping every few milliseconds, until `want` have come.
  std::vector<ZYN_Event> collect_mask(uint32_t mask, size_t want) {
    std::vector<ZYN_Event> out;
    for (int i = 0; i < 2000 && out.size() < want; ++i) {
      ZYN_Event e;
      while (ZYN_PollEvent(&e))
        if (mask & (1u << e.type)) out.push_back(e);
      if (out.size() < want) ZYN_Delay(2);
    }
    return out;
  }
  std::vector<ZYN_Event> collect(uint8_t type, size_t want) { return collect_mask(1u << type, want); }
  // Pumps until nothing new arrives for a while and forgets it all.
  void drain() {
    server.x()->XSync(server.client(), 0);
    for (int quiet = 0; quiet < 20;) {
      ZYN_Event e;
      if (ZYN_PollEvent(&e)) quiet = 0;
      else ++quiet, ZYN_Delay(2);
    }
  }

  XServer server;
  ZYN_Surface *screen = nullptr;
  zyn::x11::Window window = 0;
};

struct KeyCase {
  const char *xdotool_name;
  int symbol;
  uint16_t text;  // with Unicode translation on
  int modifiers;  // expected in the key-down event
};

TEST_F(X11Events, KeysArriveWithTheirSymbolsAndText) {
  ZYN_EnableUNICODE(1);
  const KeyCase cases[] = {
      {"a", 'a', 'a', 0},
      {"shift+a", 'a', 'A', ZYN_KMOD_LSHIFT},
      {"z", 'z', 'z', 0},
      {"5", '5', '5', 0},
      {"space", ' ', ' ', 0},
      {"Return", 13, 13, 0},
      {"Escape", 27, 27, 0},
      {"BackSpace", 8, 8, 0},
      {"Tab", 9, 9, 0},
      {"Delete", 127, 127, 0},
      {"Up", 273, 0, 0},
      {"Left", 276, 0, 0},
      {"Home", 278, 0, 0},
      {"Next", 281, 0, 0},
      {"F1", 282, 0, 0},
      {"F12", 293, 0, 0},
      {"KP_Enter", 271, 13, 0},
      {"KP_Add", 270, '+', 0},
      {"ctrl+c", 'c', 3, ZYN_KMOD_LCTRL},
      {"minus", '-', '-', 0},
      {"bracketleft", '[', '[', 0},
  };
  for (const KeyCase &c : cases) {
    SCOPED_TRACE(c.xdotool_name);
    ASSERT_EQ(server.xdotool(std::string("key --clearmodifiers ") + c.xdotool_name), 0);
    // With a modifier: its press, the key's press, both releases.
    size_t n = c.modifiers ? 4 : 2;
    std::vector<ZYN_Event> ev = collect_mask(1u << ZYN_EV_KEYDOWN | 1u << ZYN_EV_KEYUP, n);
    ASSERT_EQ(ev.size(), n);
    const ZYN_KeyboardEvent &key = ev[n / 2 - 1].key;
    EXPECT_EQ(ev[n / 2 - 1].type, ZYN_EV_KEYDOWN);
    EXPECT_EQ(ev[n / 2].type, ZYN_EV_KEYUP);
    EXPECT_EQ(key.key.key_symbol, c.symbol);
    EXPECT_EQ(key.state, 1);
    EXPECT_EQ(key.key.char16, c.text);
    EXPECT_EQ(key.key.modifiers & c.modifiers, c.modifiers);
    EXPECT_NE(key.key.scan_code, 0);
    drain();
    EXPECT_EQ(ZYN_GetKeyState(nullptr)[c.symbol], 0) << "released again";
  }
}

TEST_F(X11Events, ReleasesAndModifierState) {
  ASSERT_EQ(server.xdotool("keydown shift"), 0);
  std::vector<ZYN_Event> down = collect(ZYN_EV_KEYDOWN, 1);
  ASSERT_EQ(down.size(), 1u);
  EXPECT_EQ(down[0].key.key.key_symbol, 304);
  EXPECT_EQ(ZYN_GetModState() & ZYN_KMOD_LSHIFT, ZYN_KMOD_LSHIFT);
  EXPECT_EQ(ZYN_GetKeyState(nullptr)[304], 1);
  ASSERT_EQ(server.xdotool("keyup shift"), 0);
  std::vector<ZYN_Event> up = collect(ZYN_EV_KEYUP, 1);
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].key.state, 0);
  EXPECT_EQ(ZYN_GetModState() & ZYN_KMOD_LSHIFT, 0);
}

TEST_F(X11Events, ModifiersHeldElsewhereAreReadBackOnFocus) {
  server.focus(server.root());
  drain();
  EXPECT_FALSE(ZYN_GetAppState() & ZYN_APP_INPUTFOCUS);
  ASSERT_EQ(server.xdotool("keydown Control_R"), 0);
  drain();
  EXPECT_EQ(ZYN_GetModState() & ZYN_KMOD_RCTRL, 0);  // pressed while elsewhere
  server.focus(window);
  drain();
  EXPECT_TRUE(ZYN_GetAppState() & ZYN_APP_INPUTFOCUS);
  // (xdotool may hold the other control key with it.)
  EXPECT_EQ(ZYN_GetModState() & ZYN_KMOD_RCTRL, ZYN_KMOD_RCTRL);
  EXPECT_EQ(ZYN_GetKeyState(nullptr)[305], 1);
  // Its release then arrives as usual.
  ASSERT_EQ(server.xdotool("keyup Control_R"), 0);
  std::vector<ZYN_Event> up = collect(ZYN_EV_KEYUP, 2);
  ASSERT_FALSE(up.empty());
  bool right = false;
  for (const ZYN_Event &e : up) right = right || e.key.key.key_symbol == 305;
  EXPECT_TRUE(right);
  EXPECT_EQ(ZYN_GetModState() & (ZYN_KMOD_RCTRL | ZYN_KMOD_LCTRL), 0);
}

TEST_F(X11Events, HeldKeyRepeatsOnlyAsTheLibraryDecides) {
  // The server's own repeat must not show: with library repeat off a held
  // key is one press and one release.
  ASSERT_EQ(server.xdotool("keydown x"), 0);
  ZYN_Delay(700);  // beyond the server's repeat delay
  ASSERT_EQ(server.xdotool("keyup x"), 0);
  std::vector<ZYN_Event> all;
  for (int i = 0; i < 100; ++i) {
    ZYN_Event e;
    while (ZYN_PollEvent(&e))
      if (e.type == ZYN_EV_KEYDOWN || e.type == ZYN_EV_KEYUP) all.push_back(e);
    ZYN_Delay(2);
  }
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].type, ZYN_EV_KEYDOWN);
  EXPECT_EQ(all[1].type, ZYN_EV_KEYUP);
}

TEST_F(X11Events, TextOfKeysBeyondASCII) {
  ZYN_EnableUNICODE(1);
  // A layout with e-acute on a spare key, and Cyrillic zhe on its shift
  // level (a keysym of the Unicode page).
  zyn::x11::KeySym syms[2] = {0xE9, 0x1000416};
  server.x()->XChangeKeyboardMapping(server.client(), 8, 2, syms, 1);
  server.x()->XSync(server.client(), 0);
  drain();
  struct TextCase {
    const char *key;
    uint16_t text;
    int symbol;
  } const cases[] = {{"eacute", 0x00E9, 233}, {"U0416", 0x0416, 233}};  // the key is named by its first level
  for (const TextCase &c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_EQ(server.xdotool(std::string("key ") + c.key), 0);
    std::vector<ZYN_Event> down = collect(ZYN_EV_KEYDOWN, 1);
    ASSERT_FALSE(down.empty());
    EXPECT_EQ(down.back().key.key.char16, c.text);
    EXPECT_EQ(down.back().key.key.key_symbol, c.symbol);
    EXPECT_EQ(down.back().key.key.scan_code, 8);
    drain();
  }
  // Without Unicode translation no text is looked up.
  ZYN_EnableUNICODE(0);
  ASSERT_EQ(server.xdotool("key eacute"), 0);
  std::vector<ZYN_Event> down = collect(ZYN_EV_KEYDOWN, 1);
  ASSERT_FALSE(down.empty());
  EXPECT_EQ(down.back().key.key.char16, 0);
}

TEST_F(X11Events, MouseMotionButtonsAndWheel) {
  ASSERT_EQ(server.xdotool("mousemove 150 110"), 0);  // window at (100, 50)
  std::vector<ZYN_Event> motion = collect(ZYN_EV_MOUSEMOTION, 1);
  ASSERT_FALSE(motion.empty());
  EXPECT_EQ(motion.back().motion.x, 50);
  EXPECT_EQ(motion.back().motion.y, 60);
  EXPECT_TRUE(ZYN_GetAppState() & ZYN_APP_MOUSEFOCUS);
  int mx, my;
  ZYN_GetMouseState(&mx, &my);
  EXPECT_EQ(mx, 50);
  EXPECT_EQ(my, 60);

  struct ButtonCase {
    int xbutton;
    uint8_t button;
  } const buttons[] = {{1, ZYN_BUTTON_LEFT}, {2, ZYN_BUTTON_MIDDLE}, {3, ZYN_BUTTON_RIGHT},
                       {4, ZYN_BUTTON_WHEELUP}, {5, ZYN_BUTTON_WHEELDOWN}, {8, 6}, {9, 7}};
  for (const ButtonCase &b : buttons) {
    SCOPED_TRACE(b.xbutton);
    ASSERT_EQ(server.xdotool("click " + std::to_string(b.xbutton)), 0);
    std::vector<ZYN_Event> ev =
        collect_mask(1u << ZYN_EV_BUTTONDOWN | 1u << ZYN_EV_BUTTONUP, 2);
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].type, ZYN_EV_BUTTONDOWN);
    EXPECT_EQ(ev[1].type, ZYN_EV_BUTTONUP);
    for (const ZYN_Event &e : ev) {
      EXPECT_EQ(e.button.button, b.button);
      EXPECT_EQ(e.button.x, 50);
      EXPECT_EQ(e.button.y, 60);
    }
  }
  // Held buttons show in the motion state.
  ASSERT_EQ(server.xdotool("mousedown 1 mousemove 160 120"), 0);
  std::vector<ZYN_Event> drag = collect(ZYN_EV_MOUSEMOTION, 1);
  ASSERT_FALSE(drag.empty());
  EXPECT_EQ(drag.back().motion.state & 1, 1);
  EXPECT_EQ(drag.back().motion.motion_dx, 10);
  ASSERT_EQ(server.xdotool("mouseup 1"), 0);
  // Leaving the window takes the mouse focus away.
  ASSERT_EQ(server.xdotool("mousemove 5 5"), 0);
  for (int i = 0; i < 500 && (ZYN_GetAppState() & ZYN_APP_MOUSEFOCUS); ++i) {
    ZYN_PumpEvents();
    ZYN_Delay(2);
  }
  EXPECT_FALSE(ZYN_GetAppState() & ZYN_APP_MOUSEFOCUS);
}

TEST_F(X11Events, RelativeMotionWhenGrabbedAndHidden) {
  ASSERT_EQ(server.xdotool("mousemove 150 110"), 0);
  drain();
  EXPECT_EQ(ZYN_WM_GrabInput(ZYN_GRAB_ON), ZYN_GRAB_ON);
  ZYN_ShowCursor(ZYN_CURSOR_HIDE);
  drain();
  int dx, dy;
  ZYN_GetRelativeMouseState(&dx, &dy);
  ASSERT_EQ(server.xdotool("mousemove_relative -- 7 -5"), 0);
  std::vector<ZYN_Event> motion = collect(ZYN_EV_MOUSEMOTION, 1);
  ASSERT_FALSE(motion.empty());
  EXPECT_EQ(motion[0].motion.motion_dx, 7);
  EXPECT_EQ(motion[0].motion.motion_dy, -5);
  drain();
  // The pointer was put back to the window's centre.
  zyn::x11::Window r, child;
  int rx, ry, wx, wy;
  unsigned m;
  server.x()->XQueryPointer(server.client(), window, &r, &child, &rx, &ry, &wx, &wy, &m);
  EXPECT_EQ(wx, 100);
  EXPECT_EQ(wy, 75);
  ZYN_ShowCursor(ZYN_CURSOR_SHOW);
  EXPECT_EQ(ZYN_WM_GrabInput(ZYN_GRAB_OFF), ZYN_GRAB_OFF);
  EXPECT_EQ(ZYN_WM_GrabInput(ZYN_GRAB_QUERY), ZYN_GRAB_OFF);
}

TEST_F(X11Events, CloseRequestIsQuitAndFocusIsReported) {
  server.send_close(window);
  EXPECT_EQ(collect(ZYN_EV_QUIT, 1).size(), 1u);
  // The application decides: the window is still there.
  zyn::x11::XWindowAttributes a;
  EXPECT_TRUE(server.x()->XGetWindowAttributes(server.client(), window, &a));
  // Focus moving away and back.
  server.focus(server.root());
  std::vector<ZYN_Event> lost = collect(ZYN_EV_ACTIVE, 1);
  ASSERT_FALSE(lost.empty());
  EXPECT_EQ(lost[0].active.gain, 0);
  EXPECT_TRUE(lost[0].active.state & ZYN_APP_INPUTFOCUS);
  server.focus(window);
  std::vector<ZYN_Event> gained = collect(ZYN_EV_ACTIVE, 1);
  ASSERT_FALSE(gained.empty());
  EXPECT_EQ(gained[0].active.gain, 1);
  // A filter that refuses quit keeps the close request out.
  ZYN_SetEventFilter([](const ZYN_Event *e) { return e->type == ZYN_EV_QUIT ? 0 : 1; });
  server.send_close(window);
  int quits = 0;
  for (int i = 0; i < 100; ++i) {
    ZYN_Event e;
    while (ZYN_PollEvent(&e)) quits += e.type == ZYN_EV_QUIT;
    ZYN_Delay(2);
  }
  EXPECT_EQ(quits, 0);
  ZYN_SetEventFilter(nullptr);
}

TEST_F(X11Events, ResizableWindowReportsItsNewSize) {
  screen = ZYN_SetVideoMode(200, 150, 32, ZYN_MODE_RESIZABLE);
  ASSERT_NE(screen, nullptr);
  drain();
  server.x()->XResizeWindow(server.client(), window, 260, 170);
  server.x()->XSync(server.client(), 0);
  std::vector<ZYN_Event> resize = collect(ZYN_EV_RESIZE, 1);
  ASSERT_EQ(resize.size(), 1u);
  EXPECT_EQ(resize[0].resize.w, 260);
  EXPECT_EQ(resize[0].resize.h, 170);
}

TEST_F(X11Events, ExposeRedrawsAndIsReported) {
  ZYN_FillRect(screen, nullptr, ZYN_MapRGB(screen->format, 0x11, 0x22, 0x33));
  ZYN_UpdateRect(screen, 0, 0, 0, 0);
  drain();
  // Another window over ours and away again exposes it.
  zyn::x11::Xlib *x = server.x();
  zyn::x11::XSetWindowAttributes a{};
  a.background_pixel = 0xFFFFFF;
  zyn::x11::Window cover = x->XCreateWindow(server.client(), server.root(), 90, 40, 100, 100, 0,
                                            24, zyn::x11::kInputOutput, nullptr,
                                            zyn::x11::kCWBackPixel, &a);
  x->XMapRaised(server.client(), cover);
  x->XSync(server.client(), 0);
  x->XDestroyWindow(server.client(), cover);
  x->XSync(server.client(), 0);
  EXPECT_EQ(collect(ZYN_EV_EXPOSE, 1).size(), 1u);
  for (uint32_t v : server.read_root(100, 50, 200, 150)) ASSERT_EQ(v, 0x112233u);
}

}  // namespace

#endif
