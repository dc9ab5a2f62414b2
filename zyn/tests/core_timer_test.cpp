// Ticks, delays and callback timers. Times are never asserted: timers are
// checked for firing at least so often within a generous bound.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#if !defined(_WIN32)
#include <pthread.h>
#include <sched.h>
#endif
#include <vector>

#include "zyn/core/core_internal.h"
#include "zyn/core/subsystems.h"
#include "zyn/zyn_core.h"

namespace zyn::core {
// One pass over the timer list as of the tick it was scheduled for.
void timer_check_at(uint32_t now);
}  // namespace zyn::core

namespace {

using zyn::core::round_timer_interval;
using zyn::core::ticks_elapsed;

// Polls cond every few milliseconds for up to limit_ms.
template <typename Cond>
bool eventually(Cond cond, uint32_t limit_ms = 10000) {
  uint32_t start = ZYN_GetTicks();
  while (!cond()) {
    if (ZYN_GetTicks() - start > limit_ms) return false;
    ZYN_Delay(2);
  }
  return true;
}

class CoreTimer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ZYN_InitSubSystem(ZYN_INIT_TIMER), 0) << ZYN_GetError(); }
  void TearDown() override { ZYN_QuitSubSystem(ZYN_INIT_TIMER); }
};

TEST(CoreTicks, IntervalRoundingAndClockWrap) {
  const struct {
    uint32_t in, out;
  } cases[] = {{0, 0},
               {1, 10},
               {10, 10},
               {25, 30},
               {4294967290u, 4294967290u},
               {4294967291u, 4294967290u},
               {0xFFFFFFFFu, 4294967290u}};
  for (const auto &c : cases) EXPECT_EQ(round_timer_interval(c.in), c.out) << c.in;

  EXPECT_EQ(ticks_elapsed(100, 350), 250u);
  EXPECT_EQ(ticks_elapsed(0xFFFFFFF0u, 0xFFFFFFF0u), 0u);
  // Across the wrap of the 32-bit platform clock the count keeps going.
  EXPECT_EQ(ticks_elapsed(0xFFFFFFF0u, 0xFFFFFFFFu), 15u);
  EXPECT_EQ(ticks_elapsed(0xFFFFFFF0u, 0x00000000u), 16u);
  EXPECT_EQ(ticks_elapsed(0xFFFFFFF0u, 0x00000005u), 21u);
}

TEST(CoreTicks, TicksNeverGoBackAndDelaySleeps) {
  uint32_t a = ZYN_GetTicks();
  ZYN_Delay(3);
  uint32_t b = ZYN_GetTicks();
  EXPECT_GE(b, a + 3);
  uint32_t prev = ZYN_GetTicks();
  for (int i = 0; i < 10000; ++i) {
    uint32_t now = ZYN_GetTicks();
    ASSERT_GE(now, prev);
    prev = now;
  }
}

TEST(CoreTimerOff, AddTimerNeedsTheSubsystem) {
  ZYN_QuitSubSystem(ZYN_INIT_TIMER);
  EXPECT_EQ(ZYN_AddTimer(10, [](uint32_t i, void *) { return i; }, nullptr), nullptr);
  EXPECT_STREQ(ZYN_GetError(), "You must call ZYN_Init(ZYN_INIT_TIMER) first");
  EXPECT_EQ(ZYN_SetTimer(10, [](uint32_t i) { return i; }), -1);
  EXPECT_STREQ(ZYN_GetError(), "Internal logic error: Win32 uses threaded timer");
  EXPECT_EQ(ZYN_SetTimer(0, nullptr), 0);
  EXPECT_EQ(ZYN_RemoveTimer(nullptr), 0);
}

std::atomic<int> g_fired{0};
uint32_t count_and_keep(uint32_t interval, void *param) {
  static_cast<std::atomic<int> *>(param)->fetch_add(1);
  return interval;
}

TEST_F(CoreTimer, FiresRepeatedlyAndStopsWhenRemoved) {
  EXPECT_EQ(zyn::core::timer_set_threaded(), -1);
  EXPECT_STREQ(ZYN_GetError(), "Timer already initialized");
  std::atomic<int> fast{0}, slow{0};
  ZYN_Timer *a = ZYN_AddTimer(1, count_and_keep, &fast);   // runs every 10 ms
  ZYN_Timer *b = ZYN_AddTimer(25, count_and_keep, &slow);  // every 30 ms
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(zyn::core::timer_count(), 2);
  EXPECT_TRUE(eventually([&] { return fast >= 5 && slow >= 2; }));
  EXPECT_EQ(ZYN_RemoveTimer(a), 1);
  EXPECT_EQ(ZYN_RemoveTimer(b), 1);
  EXPECT_EQ(ZYN_RemoveTimer(b), 0);
  EXPECT_EQ(zyn::core::timer_count(), 0);
  // Once RemoveTimer has returned and any running pass has ended, the
  // callbacks are not called any more.
  ZYN_QuitSubSystem(ZYN_INIT_TIMER);
  int after = fast;
  ZYN_Delay(30);
  EXPECT_EQ(fast.load(), after);
}

#if !defined(_WIN32)
// The timer thread runs at the lowest real-time level when the process may
// have it, and a thread started from a callback does not inherit that level.
struct Levels {
  std::atomic<int> timer_policy{-1};
  std::atomic<int> child_policy{-1};
  std::atomic<bool> done{false};
};

int record_child_policy(void *p) {
  int policy = -1;
  sched_param sp{};
  pthread_getschedparam(pthread_self(), &policy, &sp);
  static_cast<Levels *>(p)->child_policy = policy;
  return 0;
}

uint32_t record_levels_once(uint32_t, void *p) {
  Levels *levels = static_cast<Levels *>(p);
  int policy = -1;
  sched_param sp{};
  pthread_getschedparam(pthread_self(), &policy, &sp);
  levels->timer_policy = policy;
  ZYN_Thread *child = ZYN_CreateThread(record_child_policy, levels);
  if (child) ZYN_WaitThread(child, nullptr);
  levels->done = true;
  return 0;
}

TEST_F(CoreTimer, TimerThreadLevelIsNotInherited) {
  int own_policy = SCHED_OTHER;
  sched_param own{};
  ASSERT_EQ(pthread_getschedparam(pthread_self(), &own_policy, &own), 0);
  const bool already_real_time = own_policy == SCHED_FIFO || own_policy == SCHED_RR;
  // Whether the raise is allowed here: try it on a thread of our own.
  bool may_raise = false;
  std::thread probe([&] {
    sched_param sp{};
    sp.sched_priority = sched_get_priority_min(SCHED_FIFO);
    may_raise = pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0;
  });
  probe.join();
  Levels levels;
  ASSERT_NE(ZYN_AddTimer(10, record_levels_once, &levels), nullptr);
  ASSERT_TRUE(eventually([&] { return levels.done.load(); }));
  // A process that runs at a real-time level already keeps it everywhere;
  // otherwise only the timer thread is raised, and its children are not.
  EXPECT_EQ(levels.timer_policy.load(), already_real_time ? own_policy : may_raise ? SCHED_FIFO : SCHED_OTHER);
  EXPECT_EQ(levels.child_policy.load(), own_policy);
}
#endif

uint32_t fire_three_times(uint32_t, void *param) {
  auto *n = static_cast<std::atomic<int> *>(param);
  return ++*n >= 3 ? 0 : 15;  // 15 is raised to 20
}

TEST_F(CoreTimer, CallbackResultRemovesOrChangesTheInterval) {
  std::atomic<int> n{0};
  ASSERT_NE(ZYN_AddTimer(10, fire_three_times, &n), nullptr);
  EXPECT_TRUE(eventually([&] { return zyn::core::timer_count() == 0; }));
  EXPECT_EQ(n.load(), 3);
}

struct Nest {
  std::atomic<int> parent_runs{0};
  std::atomic<int> child_runs{0};
  std::atomic<ZYN_Timer *> child{nullptr};
};

uint32_t child_cb(uint32_t interval, void *p) {
  static_cast<Nest *>(p)->child_runs++;
  return interval;
}

// Adds a child timer on one run, removes it on a later one, and finally
// removes itself.
uint32_t parent_cb(uint32_t interval, void *p) {
  Nest *n = static_cast<Nest *>(p);
  int run = ++n->parent_runs;
  if (run == 1) n->child = ZYN_AddTimer(10, child_cb, n);
  if (run > 1 && n->child_runs >= 3 && n->child.load()) {
    ZYN_RemoveTimer(n->child.exchange(nullptr));
    return 0;
  }
  return interval;
}

TEST_F(CoreTimer, TimersAddedAndRemovedFromCallbacks) {
  Nest n;
  ASSERT_NE(ZYN_AddTimer(10, parent_cb, &n), nullptr);
  EXPECT_TRUE(eventually([&] { return zyn::core::timer_count() == 0 && n.child.load() == nullptr; }));
  EXPECT_GE(n.child_runs.load(), 3);
  EXPECT_EQ(zyn::core::timer_count(), 0);
}

struct QuitFromCallback {
  std::atomic<int> runs{0};
  std::atomic<bool> still_running{false};
  std::string error;
};

uint32_t quit_cb(uint32_t, void *p) {
  auto *q = static_cast<QuitFromCallback *>(p);
  if (q->runs++ == 0) {
    ZYN_QuitSubSystem(ZYN_INIT_TIMER);  // would wait for this very thread
    q->still_running = ZYN_WasInit(ZYN_INIT_TIMER) != 0;
    q->error = ZYN_GetError();
  }
  return 0;
}

TEST_F(CoreTimer, StoppingFromACallbackIsRefused) {
  QuitFromCallback q;
  ASSERT_NE(ZYN_AddTimer(10, quit_cb, &q), nullptr);
  EXPECT_TRUE(eventually([&] { return zyn::core::timer_count() == 0 && q.runs >= 1; }));
  EXPECT_TRUE(q.still_running.load());
  EXPECT_EQ(q.error, "Timers can't be stopped from a timer callback");
  EXPECT_EQ(ZYN_WasInit(ZYN_INIT_TIMER), ZYN_INIT_TIMER);
}

TEST_F(CoreTimer, ManyThreadsAddAndRemove) {
  std::atomic<int> fired{0};
  auto body = [](void *p) -> int {
    for (int i = 0; i < 60; ++i) {
      ZYN_Timer *t = ZYN_AddTimer(10 + 10 * (i % 3), count_and_keep, p);
      if (!t) return -1;
      if (i % 4 == 0) ZYN_Delay(1);
      if (ZYN_RemoveTimer(t) != 1) return -2;
    }
    return 0;
  };
  std::vector<ZYN_Thread *> threads;
  for (int i = 0; i < 6; ++i) threads.push_back(ZYN_CreateThread(body, &fired));
  for (ZYN_Thread *t : threads) {
    int s = -1;
    ZYN_WaitThread(t, &s);
    EXPECT_EQ(s, 0);
  }
  EXPECT_EQ(zyn::core::timer_count(), 0);
}

std::atomic<int> g_legacy{0};
uint32_t legacy_cb(uint32_t interval) {
  ++g_legacy;
  return interval;
}

TEST_F(CoreTimer, SingleCallbackTimer) {
  ASSERT_NE(ZYN_AddTimer(10, count_and_keep, &g_fired), nullptr);
  EXPECT_EQ(ZYN_SetTimer(20, legacy_cb), 0);  // removes every other timer
  EXPECT_EQ(zyn::core::timer_count(), 1);
  EXPECT_TRUE(eventually([] { return g_legacy >= 3; }));
  EXPECT_EQ(ZYN_SetTimer(0, nullptr), 0);
  EXPECT_EQ(zyn::core::timer_count(), 0);
}

// ---- the list walk on a clock of the test's own ----

uint32_t g_clock = 0;
uint32_t test_clock() { return g_clock; }

struct Log {
  std::vector<uint32_t> at;    // clock value at each call
  std::vector<uint32_t> next;  // results to hand back, in turn (then: keep)
  uint32_t cb(uint32_t interval) {
    at.push_back(g_clock);
    size_t i = at.size() - 1;
    return i < next.size() ? next[i] : interval;
  }
};

uint32_t log_cb(uint32_t interval, void *p) { return static_cast<Log *>(p)->cb(interval); }

class CoreTimerWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    g_clock = 0xFFFFFF00u;  // the clock wraps during the tests
    ASSERT_EQ(zyn::core::timer_subsystem_start_without_thread(test_clock), 0);
  }
  void TearDown() override { zyn::core::timer_subsystem_stop(); }
  // Advances the clock by 10 ms steps up to `ms`, checking at each step.
  void run_for(uint32_t ms) {
    for (uint32_t t = 0; t < ms; t += 10) {
      g_clock += 10;
      zyn::core::timer_check();
    }
  }
};

TEST_F(CoreTimerWalk, ThirtyMillisecondTimerFiresAfterTwenty) {
  Log log;
  uint32_t start = g_clock;
  ASSERT_NE(ZYN_AddTimer(30, log_cb, &log), nullptr);
  g_clock += 20;
  zyn::core::timer_check();
  EXPECT_TRUE(log.at.empty());  // 20 ms are not more than 20
  g_clock += 1;
  zyn::core::timer_check();
  ASSERT_EQ(log.at.size(), 1u);
  EXPECT_EQ(log.at[0] - start, 21u);
  // On time the grid is kept: the next alarm is due 30 ms after the first
  // grid point, not after the late check.
  g_clock = start + 30 + 21;
  zyn::core::timer_check();
  EXPECT_EQ(log.at.size(), 2u);
}

TEST_F(CoreTimerWalk, ResultsChangeOrEndTheTimer) {
  Log log;
  log.next = {15, 20, 0};  // 15 becomes 20; then 20 kept; then removed
  uint32_t start = g_clock;
  ASSERT_NE(ZYN_AddTimer(10, log_cb, &log), nullptr);
  run_for(200);
  ASSERT_EQ(log.at.size(), 3u);
  EXPECT_EQ(log.at[0] - start, 10u);
  EXPECT_EQ(log.at[1] - start, 30u);
  EXPECT_EQ(log.at[2] - start, 50u);
  EXPECT_EQ(zyn::core::timer_count(), 0);
}

TEST_F(CoreTimerWalk, LateTimerDoesNotCatchUp) {
  Log log;
  uint32_t start = g_clock;
  ASSERT_NE(ZYN_AddTimer(20, log_cb, &log), nullptr);
  g_clock += 95;  // several periods missed
  zyn::core::timer_check();
  zyn::core::timer_check();
  ASSERT_EQ(log.at.size(), 1u);
  run_for(30);
  ASSERT_EQ(log.at.size(), 2u);
  EXPECT_EQ(log.at[1] - start, 115u);  // 20 after the late alarm
}

TEST_F(CoreTimerWalk, LongIntervalsAcrossTheClockWrap) {
  Log log;
  ASSERT_NE(ZYN_AddTimer(0xFFFFFFF0u, log_cb, &log), nullptr);  // saturates at 4294967290
  run_for(1000);
  EXPECT_TRUE(log.at.empty());
  Log soon;
  ASSERT_NE(ZYN_AddTimer(100, log_cb, &soon), nullptr);
  run_for(100);
  EXPECT_EQ(soon.at.size(), 1u);
  EXPECT_TRUE(log.at.empty());
}

uint32_t g_scheduled = 0;  // the tick the current pass was scheduled for
uint32_t log_scheduled(uint32_t interval, void *p) {
  static_cast<std::vector<uint32_t> *>(p)->push_back(g_scheduled);
  return interval;
}

// Passes are scheduled every 10 ms but may run late on a busy machine, and
// after a stall the missed ones run back to back. A timer of interval I
// added up to 9 ms after a pass is due I ms later and must fire on the pass
// of that tick, then every I ms: never on the pass before it because the
// pass ran late, never on the pass after it, and no tick is lost.
TEST_F(CoreTimerWalk, FiresOnTheTickItIsDueWhenPassesRunLate) {
  const struct {
    uint32_t interval;
    uint32_t added_after;  // ms after a pass's tick
  } cases[] = {{10, 0}, {10, 9}, {20, 0}, {20, 1}, {20, 7}, {30, 0}, {30, 5}, {30, 9}, {25, 3}};
  // of successive passes; 34, 24, 14, 4 are a stall and the catching up
  const uint32_t lateness[] = {0, 3, 9, 1, 0, 34, 24, 14, 4, 6, 2, 8, 5, 7};
  for (const auto &c : cases) {
    for (bool late : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "interval " << c.interval << " added " << c.added_after
                                        << " ms after a tick, late passes " << late);
      const uint32_t grid = g_clock;
      g_clock = grid + c.added_after;
      std::vector<uint32_t> fired;
      ZYN_Timer *t = ZYN_AddTimer(c.interval, log_scheduled, &fired);
      ASSERT_NE(t, nullptr);
      for (uint32_t k = 1; k <= 24; ++k) {
        g_scheduled = grid + 10 * k;
        if (late) {
          g_clock = g_scheduled + lateness[k % (sizeof lateness / sizeof lateness[0])];
          zyn::core::timer_check_at(g_scheduled);
        } else {
          g_clock = g_scheduled;
          zyn::core::timer_check();
        }
      }
      const uint32_t step = round_timer_interval(c.interval);
      std::vector<uint32_t> expect;
      for (uint32_t at = step; at <= 240; at += step) expect.push_back(grid + at);
      EXPECT_EQ(fired, expect);
      EXPECT_EQ(ZYN_RemoveTimer(t), 1);
      g_clock = grid + 250;
    }
  }
}

TEST(CoreTimerLife, StartStopLoopsWithLiveTimers) {
  std::atomic<int> fired{0};
  for (int round = 0; round < 15; ++round) {
    ASSERT_EQ(ZYN_InitSubSystem(ZYN_INIT_TIMER), 0);
    for (int i = 0; i < 5; ++i) ASSERT_NE(ZYN_AddTimer(10, count_and_keep, &fired), nullptr);
    if (round % 3 == 0) ZYN_Delay(12);
    // Stopping frees the timers while callbacks may be due or running.
    ZYN_QuitSubSystem(ZYN_INIT_TIMER);
    EXPECT_EQ(ZYN_WasInit(ZYN_INIT_TIMER), 0u);
  }
  // Starting the running subsystem again through the internal call restarts
  // it cleanly.
  ASSERT_EQ(ZYN_InitSubSystem(ZYN_INIT_TIMER), 0);
  ASSERT_NE(ZYN_AddTimer(10, count_and_keep, &fired), nullptr);
  ASSERT_EQ(zyn::core::timer_subsystem_start(), 0);
  EXPECT_EQ(zyn::core::timer_count(), 0);
  ZYN_QuitSubSystem(ZYN_INIT_TIMER);
}

}  // namespace
