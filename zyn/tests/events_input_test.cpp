// Keyboard, mouse and focus state: key names, modifiers, lock keys, key
// repeat under a fake clock, mouse clamping and relative motion, focus loss.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zyn/events/events_internal.h"
#include "zyn/zyn.h"

namespace {

// Tests advance time by writing here, so repeat timing doesn't depend on how fast the machine
// runs.
uint32_t g_now = 1000;
uint32_t fake_ticks() { return g_now; }

class Input : public ::testing::Test {
 protected:
  void SetUp() override {
    ZYN_putenv("ZYN_VIDEODRIVER=dummy");
    ASSERT_EQ(ZYN_VideoInit("dummy", 0), 0) << ZYN_GetError();
    // The size matters to the mouse test, which expects y to stop at 479.
    ASSERT_NE(ZYN_SetVideoMode(640, 480, 32, 0), nullptr) << ZYN_GetError();
    ZYN_ShowCursor(ZYN_CURSOR_HIDE);
    // Throws away whatever start-up and the mode change queued, because the tests check exact
    // event counts.
    drain();
    // Reset before the clock is installed, so the library can't read a time left over from an
    // earlier test.
    g_now = 1000;
    zyn::events::set_tick_source(fake_ticks);
  }
  void TearDown() override {
    zyn::events::set_tick_source(nullptr);
    ZYN_VideoQuit();
  }
  // Takes events one at a time until the call returns something other than 1, so an empty queue
  // and an error both end it. It doesn't pump: the repeat tests must call ZYN_PumpEvents first to
  // have anything to collect.
  static std::vector<ZYN_Event> drain() {
    std::vector<ZYN_Event> out;
    ZYN_Event ev;
    while (ZYN_PeepEvents(&ev, 1, ZYN_PEEP_GET, ZYN_ALLEVENTS) == 1) out.push_back(ev);
    return out;
  }
  // Feeds a key change straight into the producer, with every field but the symbol zero. The
  // result is 1 when an event was queued and 0 when the change was swallowed, which the lock-key
  // and double-press tests rely on.
  static int key(int sym, uint8_t state) {
    ZYN_KeyInfo info{};
    info.key_symbol = sym;
    return zyn::events::post_keyboard(state, &info);
  }
};

TEST(KeyNames, Table) {
  // World keys are numbered from 160, so 200 is "world 40". The "unknown key" rows probe gaps
  // inside the range (65, the capital A, has no name of its own) and values beyond both ends.
  const struct {
    int sym;
    const char *name;
  } cases[] = {
      {13, "return"},    {8, "backspace"},  {32, "space"},       {33, "!"},
      {48, "0"},         {64, "@"},         {92, "\\"},          {97, "a"},
      {122, "z"},        {127, "delete"},   {160, "world 0"},    {200, "world 40"},
      {255, "world 95"}, {256, "[0]"},      {265, "[9]"},        {266, "[.]"},
      {271, "enter"},    {272, "equals"},   {280, "page up"},    {282, "f1"},
      {296, "f15"},      {300, "numlock"},  {301, "caps lock"},  {308, "left alt"},
      {313, "alt gr"},   {316, "print screen"}, {322, "undo"},   {37, "unknown key"},
      {65, "unknown key"}, {150, "unknown key"}, {297, "unknown key"}, {323, "unknown key"},
      {-1, "unknown key"},
  };
  for (const auto &c : cases) EXPECT_STREQ(ZYN_GetKeyName(c.sym), c.name) << c.sym;
}

TEST_F(Input, ModifiersFollowPressesAndReleases) {
  key(ZYN_KEY_LSHIFT, 1);
  key(ZYN_KEY_RCTRL, 1);
  EXPECT_EQ(ZYN_GetModState(), ZYN_KMOD_LSHIFT | ZYN_KMOD_RCTRL);
  key('a', 1);
  key(ZYN_KEY_LSHIFT, 0);
  EXPECT_EQ(ZYN_GetModState(), ZYN_KMOD_RCTRL);
  // Indices 0 to 3 are left shift down, right control down, a down, left shift up.
  std::vector<ZYN_Event> evs = drain();
  ASSERT_EQ(evs.size(), 4u);
  EXPECT_EQ(evs[0].key.key.modifiers, 0) << "a press reports the bits before it";
  EXPECT_EQ(evs[2].key.key.modifiers, ZYN_KMOD_LSHIFT | ZYN_KMOD_RCTRL);
  EXPECT_EQ(evs[3].type, ZYN_EV_KEYUP);
  EXPECT_EQ(evs[3].key.key.modifiers, ZYN_KMOD_RCTRL) << "a release reports the bits after it";
  int count = 0;
  uint8_t *state = ZYN_GetKeyState(&count);
  EXPECT_EQ(count, ZYN_KEY_COUNT);
  EXPECT_EQ(state['a'], 1);
  EXPECT_EQ(state[ZYN_KEY_LSHIFT], 0);
}

TEST_F(Input, LockKeysToggle) {
  // A lock key reports its toggle, not its travel: the first press queues a key-down, the second a
  // key-up, and both physical releases return 0.
  EXPECT_EQ(key(ZYN_KEY_CAPSLOCK, 1), 1);
  EXPECT_EQ(key(ZYN_KEY_CAPSLOCK, 0), 0);
  EXPECT_EQ(ZYN_GetModState(), ZYN_KMOD_CAPS);
  EXPECT_EQ(key(ZYN_KEY_CAPSLOCK, 1), 1);
  EXPECT_EQ(key(ZYN_KEY_CAPSLOCK, 0), 0);
  EXPECT_EQ(ZYN_GetModState(), 0);
  std::vector<ZYN_Event> evs = drain();
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(evs[0].type, ZYN_EV_KEYDOWN);
  // Unlike a shift press, the lock's key-down already carries its own new bit.
  EXPECT_EQ(evs[0].key.key.modifiers, ZYN_KMOD_CAPS);
  EXPECT_EQ(evs[1].type, ZYN_EV_KEYUP);
}

TEST_F(Input, SecondPressWithoutReleaseIsDropped) {
  EXPECT_EQ(key('x', 1), 1);
  EXPECT_EQ(key('x', 1), 0);
  EXPECT_EQ(key('x', 2), 0) << "unknown states produce nothing";
  EXPECT_EQ(drain().size(), 1u);
}

TEST_F(Input, KeyRepeatWithFakeClock) {
  EXPECT_EQ(ZYN_EnableKeyRepeat(-1, 30), -1);
  EXPECT_STREQ(ZYN_GetError(), "keyboard repeat value less than zero");
  ASSERT_EQ(ZYN_EnableKeyRepeat(500, 30), 0);
  int delay = 0, interval = 0;
  ZYN_GetKeyRepeat(&delay, &interval);
  EXPECT_EQ(delay, 500);
  EXPECT_EQ(interval, 30);
  // Pressed while the clock reads 1000, which is the base for the times below.
  key('a', 1);
  drain();
  std::vector<uint32_t> repeats;
  for (uint32_t t = 1000; t <= 1700; ++t) {
    g_now = t;
    ZYN_PumpEvents();
    for (const ZYN_Event &e : drain()) {
      ASSERT_EQ(e.type, ZYN_EV_KEYDOWN);
      ASSERT_EQ(e.key.key.key_symbol, 'a');
      repeats.push_back(t);
    }
  }
  ASSERT_GE(repeats.size(), 2u);
  // The first repeat needs the delay plus one interval to pass, 500 + 30, so it can't come before
  // tick 1531.
  EXPECT_GT(repeats[0] - 1000, 530u);
  for (size_t i = 1; i < repeats.size(); ++i) EXPECT_GE(repeats[i] - repeats[i - 1], 30u);
  // Releasing the key ends the repeat.
  key('a', 0);
  drain();
  // Almost 300 ticks, enough for several repeats at an interval of 30 if the key were still held.
  for (uint32_t t = 1701; t < 2000; ++t) {
    g_now = t;
    ZYN_PumpEvents();
  }
  EXPECT_TRUE(drain().empty());
}

TEST_F(Input, ModifierKeysDoNotRepeat) {
  ASSERT_EQ(ZYN_EnableKeyRepeat(10, 10), 0);
  key(ZYN_KEY_LSHIFT, 1);
  drain();
  for (uint32_t t = 1000; t < 1200; ++t) {
    g_now = t;
    ZYN_PumpEvents();
  }
  EXPECT_TRUE(drain().empty());
}

TEST_F(Input, MouseMotionClampsAndAccumulates) {
  // The second argument picks absolute (0) or relative (1) coordinates. On a 640 by 480 screen,
  // (-5, 10000) becomes (0, 479).
  EXPECT_EQ(zyn::events::post_mouse_motion(0, 0, -5, 10000), 1);
  int x, y;
  ZYN_GetMouseState(&x, &y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 479);
  EXPECT_EQ(zyn::events::post_mouse_motion(0, 0, 0, 479), 0) << "no motion, no event";
  EXPECT_EQ(zyn::events::post_mouse_motion(0, 1, 10, -20), 1);
  ZYN_GetMouseState(&x, &y);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 459);
  int dx, dy;
  ZYN_GetRelativeMouseState(&dx, &dy);
  EXPECT_EQ(dx, 10);
  // The sum covers both moves: 479 down from the start at 0, then 20 up. Reading it clears it, as
  // the next call shows.
  EXPECT_EQ(dy, 479 - 20);
  ZYN_GetRelativeMouseState(&dx, &dy);
  EXPECT_EQ(dx, 0);
  EXPECT_EQ(dy, 0);
  std::vector<ZYN_Event> evs = drain();
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(evs[1].motion.motion_dx, 10);
  EXPECT_EQ(evs[1].motion.motion_dy, -20);
}

TEST_F(Input, ButtonsAndReset) {
  zyn::events::post_mouse_button(1, ZYN_BUTTON_LEFT, 100, 50);
  zyn::events::post_mouse_button(1, ZYN_BUTTON_RIGHT, 0, 0);
  int x, y;
  EXPECT_EQ(ZYN_GetMouseState(&x, &y), ZYN_BUTTON(1) | ZYN_BUTTON(3));
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 50);
  std::vector<ZYN_Event> evs = drain();
  // Two events, so the jump to (100, 50) came with the button press and queued no motion event of
  // its own.
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(evs[1].button.x, 100) << "a zero coordinate keeps the current one";
  // A new mode releases every button and key.
  key('q', 1);
  drain();
  ASSERT_NE(ZYN_SetVideoMode(320, 200, 32, 0), nullptr);
  evs = drain();
  // Counted by type, since the mode change may queue other events as well.
  int ups = 0, keyups = 0;
  for (const ZYN_Event &e : evs) {
    if (e.type == ZYN_EV_BUTTONUP) ++ups;
    if (e.type == ZYN_EV_KEYUP) ++keyups;
  }
  EXPECT_EQ(ups, 2);
  EXPECT_EQ(keyups, 1);
  EXPECT_EQ(ZYN_GetMouseState(nullptr, nullptr), 0);
}

TEST_F(Input, FocusLossReleasesKeys) {
  EXPECT_EQ(ZYN_GetAppState(), ZYN_APP_MOUSEFOCUS | ZYN_APP_INPUTFOCUS | ZYN_APP_ACTIVE);
  key('a', 1);
  key('b', 1);
  drain();
  // The key-ups are queued ahead of the focus event, so a program sees its keys released before it
  // learns that focus is gone.
  EXPECT_EQ(zyn::events::post_app_focus(0, ZYN_APP_INPUTFOCUS), 1);
  EXPECT_EQ(zyn::events::post_app_focus(0, ZYN_APP_INPUTFOCUS), 0) << "unchanged state";
  std::vector<ZYN_Event> evs = drain();
  ASSERT_EQ(evs.size(), 3u);
  EXPECT_EQ(evs[0].type, ZYN_EV_KEYUP);
  EXPECT_EQ(evs[1].type, ZYN_EV_KEYUP);
  EXPECT_EQ(evs[2].type, ZYN_EV_ACTIVE);
  EXPECT_EQ(evs[2].active.gain, 0);
  EXPECT_EQ(ZYN_GetAppState(), ZYN_APP_MOUSEFOCUS | ZYN_APP_ACTIVE);
}

TEST_F(Input, UnicodeSwitch) {
  // Each call returns the setting from before it. -1 asks without changing: the last call still
  // gets 1, and leaves the switch off.
  EXPECT_EQ(ZYN_EnableUNICODE(1), 0);
  EXPECT_EQ(ZYN_EnableUNICODE(-1), 1);
  EXPECT_EQ(ZYN_EnableUNICODE(0), 1);
}

}  // namespace
