// The frame-rate manager on a fake clock.
#include <gtest/gtest.h>

#include <vector>

#include "zyndraw/draw_internal.h"

namespace {

uint32_t g_now = 0;
std::vector<uint32_t> g_sleeps;
uint32_t fake_ticks() { return g_now; }
// Moves the clock by exactly the requested time, so a sleep costs no real time and the manager
// sees it as perfectly accurate.
void fake_delay(uint32_t ms) {
  g_sleeps.push_back(ms);
  g_now += ms;
}

struct FakeClock : ::testing::Test {
  void SetUp() override {
    g_now = 1000;
    g_sleeps.clear();
    zyndraw::set_framerate_clock(fake_ticks, fake_delay);
  }
  void TearDown() override { zyndraw::set_framerate_clock(nullptr, nullptr); }
};

TEST_F(FakeClock, DefaultsAndLimits) {
  ZYN_FramerateManager m;
  ZYN_initFramerate(&m);
  EXPECT_EQ(m.frames_done, 0u);
  EXPECT_EQ(m.rate, 30u);
  EXPECT_FLOAT_EQ(m.ms_per_frame, 1000.0f / 30.0f);
  EXPECT_EQ(m.base_ticks, 1000u);
  EXPECT_EQ(ZYN_getFramerate(&m), 30);
  EXPECT_EQ(ZYN_getFramerate(nullptr), -1);
  EXPECT_EQ(ZYN_setFramerate(&m, 0), -1);
  EXPECT_EQ(ZYN_setFramerate(&m, 201), -1);
  EXPECT_EQ(m.rate, 30u);
  EXPECT_EQ(ZYN_setFramerate(&m, 200), 0);
  EXPECT_FLOAT_EQ(m.ms_per_frame, 5.0f);
  EXPECT_EQ(ZYN_getFramerate(&m), 200);
}

TEST_F(FakeClock, PacesAndRestartsWhenLate) {
  ZYN_FramerateManager m;
  ZYN_initFramerate(&m);
  ZYN_setFramerate(&m, 50);  // 20 ms per frame
  // The first frame is due at 1000 + 20 = 1020, so 5 ms of work leaves 15 ms to sleep.
  g_now += 5;
  ZYN_framerateDelay(&m);
  ASSERT_EQ(g_sleeps.size(), 1u);
  EXPECT_EQ(g_sleeps[0], 15u);
  EXPECT_EQ(g_now, 1020u);
  g_now += 20;  // exactly on time for frame 2
  // The clock reads 1040, just when frame 2 is due, and the delay is still called, with 0 ms.
  ZYN_framerateDelay(&m);
  EXPECT_EQ(g_sleeps.back(), 0u);
  g_now += 100;  // far behind: no sleep, a fresh start
  // Frame 3 was due at 1060 but the clock reads 1140, so the number of sleeps must not grow and
  // counting restarts from 1140.
  size_t before = g_sleeps.size();
  ZYN_framerateDelay(&m);
  EXPECT_EQ(g_sleeps.size(), before);
  EXPECT_EQ(m.frames_done, 0u);
  EXPECT_EQ(m.base_ticks, g_now);
  ZYN_framerateDelay(&m);
  EXPECT_EQ(g_sleeps.back(), 20u);
}

TEST_F(FakeClock, LongRunsDoNotDrift) {
  ZYN_FramerateManager m;
  ZYN_initFramerate(&m);
  ZYN_setFramerate(&m, 30);
  uint32_t start = g_now;
  // These 108000 frames last 33.33 ms each; sleeping a flat 33 ms would end 36 seconds early, far
  // outside the tolerance.
  for (int i = 0; i < 30 * 3600; ++i) ZYN_framerateDelay(&m);
  // One hour of frames takes one hour, to within a millisecond.
  EXPECT_NEAR(static_cast<double>(g_now - start), 3600000.0, 1.0);
}

}  // namespace
