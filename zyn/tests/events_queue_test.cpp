// The event queue: capacity, selective peeking and getting, the filter,
// event states, the window producers, interrupts, and use from several
// threads, checked against a plain double-ended queue as the model.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <deque>
#include <random>
#include <thread>
#include <vector>

#include "zyn/core/platform.h"
#include "zyn/events/events_internal.h"
#include "zyn/zyn.h"

namespace {

// No video mode is set here. The queue works without one, and the resize test, which needs a
// screen to compare with, sets its own.
class EventQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    ZYN_putenv("ZYN_VIDEODRIVER=dummy");
    ASSERT_EQ(ZYN_VideoInit("dummy", 0), 0) << ZYN_GetError();
  }
  void TearDown() override { ZYN_VideoQuit(); }
};

// The code goes into the user member whatever the type is, so tests can number key or quit events
// too and recognise them when they come back.
ZYN_Event user_event(int type, int code) {
  ZYN_Event ev{};
  ev.type = static_cast<uint8_t>(type);
  ev.user.code = code;
  return ev;
}

// Answers whether anything is waiting, as 0 or 1, and not how many. An error return of -1 also
// reads as 0, and nothing is pumped, so a pending interrupt doesn't show up here.
int count_pending() { return ZYN_PeepEvents(nullptr, 0, ZYN_PEEP_PEEK, ZYN_ALLEVENTS) > 0 ? 1 : 0; }

TEST_F(EventQueue, HoldsAtMost127Events) {
  for (int i = 0; i < 127; ++i) {
    ZYN_Event ev = user_event(ZYN_EV_USER, i);
    ASSERT_EQ(ZYN_PushEvent(&ev), 0) << i;
  }
  // The 128th event is refused. The check below then finds codes 0 to 126 in order, so a full
  // queue keeps its old events and drops the new one.
  ZYN_Event ev = user_event(ZYN_EV_USER, 127);
  EXPECT_EQ(ZYN_PushEvent(&ev), -1);
  ZYN_Event out[200];
  EXPECT_EQ(ZYN_PeepEvents(out, 200, ZYN_PEEP_GET, ZYN_ALLEVENTS), 127);
  for (int i = 0; i < 127; ++i) EXPECT_EQ(out[i].user.code, i);
}

TEST_F(EventQueue, GetByMaskLeavesOthersInOrder) {
  // The code is the position in this list: key-downs sit at 0, 2 and 5, which leaves 1, 3 and 4
  // for the second get.
  const int types[] = {ZYN_EV_KEYDOWN, ZYN_EV_QUIT, ZYN_EV_KEYDOWN, ZYN_EV_USER, ZYN_EV_KEYUP,
                       ZYN_EV_KEYDOWN};
  for (int i = 0; i < 6; ++i) {
    ZYN_Event ev = user_event(types[i], i);
    ASSERT_EQ(ZYN_PushEvent(&ev), 0);
  }
  ZYN_Event out[10];
  ASSERT_EQ(ZYN_PeepEvents(out, 10, ZYN_PEEP_GET, ZYN_EVENTMASK(ZYN_EV_KEYDOWN)), 3);
  EXPECT_EQ(out[0].user.code, 0);
  EXPECT_EQ(out[1].user.code, 2);
  EXPECT_EQ(out[2].user.code, 5);
  ASSERT_EQ(ZYN_PeepEvents(out, 10, ZYN_PEEP_GET, ZYN_ALLEVENTS), 3);
  EXPECT_EQ(out[0].user.code, 1);
  EXPECT_EQ(out[1].user.code, 3);
  EXPECT_EQ(out[2].user.code, 4);
}

TEST_F(EventQueue, PeekWithoutBufferReportsPresence) {
  for (int i = 0; i < 3; ++i) {
    ZYN_Event ev = user_event(ZYN_EV_USER, i);
    ZYN_PushEvent(&ev);
  }
  // Without a buffer the result is a yes or no: 1, although three events wait.
  EXPECT_EQ(ZYN_PeepEvents(nullptr, 5, ZYN_PEEP_PEEK, ZYN_ALLEVENTS), 1);
  // A get without a buffer removes nothing.
  EXPECT_EQ(ZYN_PeepEvents(nullptr, 5, ZYN_PEEP_GET, ZYN_ALLEVENTS), 1);
  ZYN_Event out[5];
  // Still three, so the get above took nothing.
  EXPECT_EQ(ZYN_PeepEvents(out, 5, ZYN_PEEP_PEEK, ZYN_ALLEVENTS), 3);
}

// The producers' filter: rejected events never reach the queue.
int g_reject_quit = 0;
// Returning 0 rejects the event. Only quit events are affected, and only while the flag is set.
int quit_filter(const ZYN_Event *ev) { return !(g_reject_quit && ev->type == ZYN_EV_QUIT); }

// Runs the same random steps on the library's queue and on a deque and compares the results. The
// fixed seed makes a failure repeat at the same step.
TEST_F(EventQueue, RandomOperationsMatchModel) {
  std::mt19937 rng(1234);
  std::deque<ZYN_Event> model;
  const int kinds[] = {ZYN_EV_KEYDOWN, ZYN_EV_KEYUP, ZYN_EV_USER, ZYN_EV_USER + 3, ZYN_EV_QUIT,
                       ZYN_EV_ACTIVE};
  // Installing a filter empties the queue, so queue and model both start with nothing.
  ZYN_SetEventFilter(quit_filter);
  int code = 0;
  for (int step = 0; step < 20000; ++step) {
    int op = static_cast<int>(rng() % 6);
    uint32_t mask = 0;
    for (int k : kinds)
      if (rng() & 1) mask |= ZYN_EVENTMASK(k);
    // At most 7, which fits the 8-element buffer below. A count of 0 and an empty mask both occur
    // and must match nothing.
    int count = static_cast<int>(rng() % 8);
    if (op <= 1) {
      ZYN_Event ev = user_event(kinds[rng() % 6], code++);
      // The flag keeps its value from the last post_quit step, so a quit event may be pushed here
      // while the filter would reject it. The model still expects it to be stored: the filter
      // applies to the producers and not to direct pushes.
      int r = ZYN_PushEvent(&ev);
      if (model.size() < 127) {
        ASSERT_EQ(r, 0);
        model.push_back(ev);
      } else {
        ASSERT_EQ(r, -1);
      }
    } else if (op == 2 || op == 3) {
      int action = op == 2 ? ZYN_PEEP_PEEK : ZYN_PEEP_GET;
      ZYN_Event out[8];
      int n = ZYN_PeepEvents(out, count, action, mask);
      std::vector<ZYN_Event> expect;
      // Walks from the oldest event and stops after count matches. erase already returns the next
      // element, hence the continue past the increment.
      for (auto it = model.begin(); it != model.end() && static_cast<int>(expect.size()) < count;) {
        if (mask & ZYN_EVENTMASK(it->type)) {
          expect.push_back(*it);
          if (action == ZYN_PEEP_GET) {
            it = model.erase(it);
            continue;
          }
        }
        ++it;
      }
      ASSERT_EQ(n, static_cast<int>(expect.size())) << "step " << step;
      for (int i = 0; i < n; ++i) {
        ASSERT_EQ(out[i].type, expect[i].type);
        ASSERT_EQ(out[i].user.code, expect[i].user.code);
      }
    } else if (op == 4) {
      g_reject_quit = static_cast<int>(rng() & 1);
      int r = zyn::events::post_quit();
      // The result tells whether the filter let the event through, not whether it fitted. With 127
      // events waiting it is still 1, and the model doesn't grow.
      ASSERT_EQ(r, g_reject_quit ? 0 : 1);
      if (!g_reject_quit && model.size() < 127) model.push_back(user_event(ZYN_EV_QUIT, 0));
    } else {
      bool any = false;
      for (const ZYN_Event &e : model)
        if (mask & ZYN_EVENTMASK(e.type)) any = true;
      // With no buffer the count has no effect, so even 0 must report a matching event.
      ASSERT_EQ(ZYN_PeepEvents(nullptr, count, ZYN_PEEP_PEEK, mask), any ? 1 : 0);
    }
  }
  g_reject_quit = 0;
  ZYN_SetEventFilter(nullptr);
  EXPECT_EQ(count_pending(), 0) << "setting a filter drains the queue";
}

TEST_F(EventQueue, SeveralThreadsPushAndGet) {
  constexpr int kProducers = 4, kPerProducer = 2000;
  // The consumer alone touches last and ordered while it runs, so only this counter is atomic.
  std::atomic<int> received{0};
  std::vector<int> last(kProducers, -1);
  bool ordered = true;
  std::thread consumer([&] {
    while (received.load() < kProducers * kPerProducer) {
      ZYN_Event ev;
      int n = ZYN_PeepEvents(&ev, 1, ZYN_PEEP_GET, ZYN_ALLEVENTS);
      if (n == 1) {
        // Code 4321 means producer 2, number 321. A number not above the last one from the same
        // producer is a duplicate or out of order; events of different producers may interleave
        // freely.
        int who = ev.user.code / kPerProducer, seq = ev.user.code % kPerProducer;
        if (seq <= last[who]) ordered = false;
        last[who] = seq;
        received.fetch_add(1);
      } else {
        std::this_thread::yield();
      }
    }
  });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p] {
      for (int i = 0; i < kPerProducer; ++i) {
        // The queue holds far fewer than the 8000 events sent, so a refused push is normal here
        // and is tried again after yielding.
        ZYN_Event ev = user_event(ZYN_EV_USER + p, p * kPerProducer + i);
        while (ZYN_PushEvent(&ev) < 0) std::this_thread::yield();
      }
    });
  }
  // The consumer has to be running while the producers are joined, as they can't finish unless it
  // makes room.
  for (auto &t : producers) t.join();
  consumer.join();
  EXPECT_TRUE(ordered);
  EXPECT_EQ(received.load(), kProducers * kPerProducer);
}

TEST_F(EventQueue, WaitEventReturnsPushedEvent) {
  std::thread pusher([] {
    // Gives the main thread time to start waiting first. The test passes in either order.
    ZYN_Delay(30);
    ZYN_Event ev = user_event(ZYN_EV_USER, 77);
    ZYN_PushEvent(&ev);
  });
  ZYN_Event ev;
  EXPECT_EQ(ZYN_WaitEvent(&ev), 1);
  EXPECT_EQ(ev.user.code, 77);
  pusher.join();
}

TEST_F(EventQueue, EventStateDrainsAndRefusesUnknownTypes) {
  for (int i = 0; i < 3; ++i) {
    ZYN_Event ev = user_event(ZYN_EV_USER, i);
    ZYN_PushEvent(&ev);
  }
  // Returns the earlier setting, 1 for enabled. The next check shows that the change emptied the
  // queue of user events too, not just of mouse motion.
  EXPECT_EQ(ZYN_EventState(ZYN_EV_MOUSEMOTION, ZYN_EVSTATE_IGNORE), 1);
  EXPECT_EQ(count_pending(), 0);
  EXPECT_EQ(ZYN_EventState(ZYN_EV_MOUSEMOTION, ZYN_EVSTATE_QUERY), 0);
  EXPECT_EQ(ZYN_EventState(ZYN_EV_SYSWM, ZYN_EVSTATE_QUERY), 0) << "starts ignored";
  // Types past the 32 that exist: nothing stored, nothing read out of range.
  for (int t = 32; t < 255; ++t) {
    EXPECT_EQ(ZYN_EventState(static_cast<uint8_t>(t), ZYN_EVSTATE_ENABLE), 0) << t;
    EXPECT_EQ(ZYN_EventState(static_cast<uint8_t>(t), ZYN_EVSTATE_QUERY), 0) << t;
  }
  // 0xFF addresses all types together, which is why the loop above stops at 254. While they are
  // ignored, post_quit returns 0.
  EXPECT_EQ(ZYN_EventState(0xFF, ZYN_EVSTATE_IGNORE), 1);
  EXPECT_EQ(ZYN_EventState(0xFF, ZYN_EVSTATE_QUERY), 0);
  EXPECT_EQ(zyn::events::post_quit(), 0);
  EXPECT_EQ(ZYN_EventState(0xFF, ZYN_EVSTATE_ENABLE), 0);
  EXPECT_EQ(zyn::events::post_quit(), 1);
}

TEST_F(EventQueue, ResizeAndExposeCollapse) {
  // post_resize compares with the current screen, so there has to be one.
  ASSERT_NE(ZYN_SetVideoMode(640, 480, 32, 0), nullptr) << ZYN_GetError();
  ZYN_Event ev;
  while (ZYN_PollEvent(&ev)) {
  }
  EXPECT_EQ(zyn::events::post_resize(800, 600), 1);
  EXPECT_EQ(zyn::events::post_resize(800, 600), 0);
  EXPECT_EQ(zyn::events::post_resize(0, 600), 0);
  EXPECT_EQ(zyn::events::post_resize(640, 480), 0) << "the screen's own size";
  EXPECT_EQ(zyn::events::post_expose(), 1);
  // Both expose calls return 1, yet only one expose event comes out below, next to the single
  // resize.
  EXPECT_EQ(zyn::events::post_expose(), 1);
  ZYN_Event out[8];
  int n = ZYN_PeepEvents(out, 8, ZYN_PEEP_GET, ZYN_ALLEVENTS);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(out[0].type, ZYN_EV_RESIZE);
  EXPECT_EQ(out[0].resize.w, 800);
  EXPECT_EQ(out[1].type, ZYN_EV_EXPOSE);
}

TEST_F(EventQueue, PlatformMessagesAreCopied) {
  // This type starts out ignored, so the post would otherwise queue nothing.
  ZYN_EventState(ZYN_EV_SYSWM, ZYN_EVSTATE_ENABLE);
  ZYN_SysWMmsg msg{};
  msg.msg = 0x10;
  msg.wparam = 5;
  EXPECT_EQ(zyn::events::post_syswm(&msg), 1);
  // Changed after posting: the event must still show 0x10, from its own copy.
  msg.msg = 0x99;
  ZYN_Event ev;
  ASSERT_EQ(ZYN_PeepEvents(&ev, 1, ZYN_PEEP_GET, ZYN_ALLEVENTS), 1);
  ASSERT_NE(ev.syswm.msg, &msg);
  EXPECT_EQ(ev.syswm.msg->msg, 0x10u);
  EXPECT_EQ(ev.syswm.msg->wparam, 5u);
}

TEST_F(EventQueue, InterruptBecomesQuitOnlyInThePump) {
  // The handler can only be read by swapping another in, so the default goes in for a moment and
  // the old one is put straight back.
  zyn::platform::SignalHandler h = zyn::platform::signal_exchange(SIGINT, zyn::platform::signal_default());
  zyn::platform::signal_exchange(SIGINT, h);
  if (h == zyn::platform::signal_default()) GTEST_SKIP() << "interrupt handler not installed";
  zyn::platform::signal_raise(SIGINT);
  EXPECT_EQ(count_pending(), 0) << "the handler itself queues nothing";
  ZYN_Event ev;
  // Polling pumps first, and that is where the noted interrupt turns into a quit event.
  ASSERT_EQ(ZYN_PollEvent(&ev), 1);
  EXPECT_EQ(ev.type, ZYN_EV_QUIT);
}

// Uses no fixture, so video isn't running. Push and peep report -1, while a poll just says 0, no
// event.
TEST(EventQueueInactive, RefusesWithoutVideo) {
  ZYN_Event ev = user_event(ZYN_EV_USER, 1);
  EXPECT_EQ(ZYN_PushEvent(&ev), -1);
  EXPECT_EQ(ZYN_PeepEvents(&ev, 1, ZYN_PEEP_GET, ZYN_ALLEVENTS), -1);
  EXPECT_EQ(ZYN_PollEvent(&ev), 0);
}

}  // namespace
