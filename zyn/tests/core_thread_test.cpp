// Threads, mutexes, semaphores and condition variables.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "zyn/core/core_internal.h"
#include "zyn/zyn_core.h"

namespace {

// Fails the test (instead of hanging the suite) when a wait never ends: the
// body runs on a zyn thread and the watchdog waits for it with a generous
// bound.
template <typename Body>
void with_watchdog(Body body, uint32_t limit_ms = 20000) {
  // This lives in the caller's stack frame and the thread holds a pointer to it. On success the
  // frame outlasts the thread, as the thread is joined before the function returns.
  struct Ctx {
    Body *body;
    ZYN_Semaphore *done;
  } ctx{&body, ZYN_CreateSemaphore(0)};
  ASSERT_NE(ctx.done, nullptr);
  ZYN_Thread *t = ZYN_CreateThread(
      [](void *p) -> int {
        // The lambda captures nothing so that it converts to a plain function pointer. All its
        // state comes through p.
        Ctx *c = static_cast<Ctx *>(p);
        (*c->body)();
        // Posted after the body has returned, so a count of 1 means that the body is finished.
        ZYN_SemPost(c->done);
        return 0;
      },
      &ctx);
  ASSERT_NE(t, nullptr);
  int r = ZYN_SemWaitTimeout(ctx.done, limit_ms);
  ASSERT_EQ(r, 0) << "deadlock: the body did not finish";
  // The post comes before the thread's own return, so the thread may still be running here.
  // Joining it first keeps the semaphore from being destroyed under it.
  ZYN_WaitThread(t, nullptr);
  ZYN_DestroySemaphore(ctx.done);
}

TEST(CoreThread, ResultIdAndTable) {
  // Static, so that the lambda can reach it without a capture, and atomic because another thread
  // writes it.
  static std::atomic<uint32_t> seen_id{0};
  static int answer = 42;
  ZYN_Thread *t = ZYN_CreateThread(
      [](void *p) -> int {
        seen_id = ZYN_ThreadID();
        return *static_cast<int *>(p);
      },
      &answer);
  ASSERT_NE(t, nullptr);
  // The id is valid as soon as the thread exists.
  uint32_t id = ZYN_GetThreadID(t);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, ZYN_ThreadID());
  // A null thread stands for the caller.
  EXPECT_EQ(ZYN_GetThreadID(nullptr), ZYN_ThreadID());
  EXPECT_GE(zyn::core::thread_table_count(), 1u);
  int status = 0;
  // Waiting delivers the return value of the thread function and guarantees that seen_id has been
  // stored before it is compared below.
  ZYN_WaitThread(t, &status);
  EXPECT_EQ(status, 42);
  EXPECT_EQ(seen_id.load(), id);
  ZYN_WaitThread(nullptr, &status);
  ZYN_KillThread(nullptr);
}

TEST(CoreThread, TableEmptiesAfterTheLastThread) {
  std::vector<ZYN_Thread *> threads;
  for (int i = 0; i < 40; ++i)  // more than one growth step of the table
    threads.push_back(ZYN_CreateThread([](void *) -> int { return 7; }, nullptr));
  // None of the threads has been waited for yet, so each still has its entry, even if its body has
  // already returned.
  EXPECT_GE(zyn::core::thread_table_count(), 40u);
  for (ZYN_Thread *t : threads) {
    int status = 0;
    ZYN_WaitThread(t, &status);
    EXPECT_EQ(status, 7);
  }
  // This counts the whole process, so it also relies on earlier tests having waited for their
  // threads.
  EXPECT_EQ(zyn::core::thread_table_count(), 0u);
  // The storage itself is released with the last entry, not just marked empty.
  EXPECT_FALSE(zyn::core::thread_table_allocated());
  // Errors still work on every thread afterwards.
  ZYN_SetError("after %d", 1);
  EXPECT_STREQ(ZYN_GetError(), "after 1");
}

TEST(CoreThread, CreateAndWaitFromManyThreads) {
  // Threads that create threads: the table is changed from many threads at
  // once, and emptied and refilled while others use it.
  auto inner = [](void *) -> int {
    int sum = 0;
    for (int i = 0; i < 4; ++i) {
      ZYN_Thread *t = ZYN_CreateThread([](void *) -> int { return 1; }, nullptr);
      // -100 can't be mistaken for a sum of 4, so a failed creation shows up in the check of the
      // outer thread.
      if (!t) return -100;
      int s = 0;
      ZYN_WaitThread(t, &s);
      sum += s;
    }
    return sum;
  };
  // All threads of a round are joined before the next one starts, so each round begins with none
  // of its predecessors left.
  for (int round = 0; round < 3; ++round) {
    std::vector<ZYN_Thread *> threads;
    for (int i = 0; i < 8; ++i) threads.push_back(ZYN_CreateThread(inner, nullptr));
    for (ZYN_Thread *t : threads) {
      ASSERT_NE(t, nullptr);
      int s = 0;
      ZYN_WaitThread(t, &s);
      EXPECT_EQ(s, 4);
    }
  }
  EXPECT_EQ(zyn::core::thread_table_count(), 0u);
}

TEST(CoreThread, KillEndsASleepingThread) {
  ZYN_Thread *t = ZYN_CreateThread(
      [](void *) -> int {
        // The loop has no exit, so nothing but the kill can end this thread.
        for (;;) ZYN_Delay(5);
        return 0;
      },
      nullptr);
  ASSERT_NE(t, nullptr);
  // The watchdog is there because a kill that waits for a thread which doesn't end would hang. No
  // ZYN_WaitThread follows a kill, and t is reused for the next thread.
  with_watchdog([&] { ZYN_KillThread(t); });

  // A thread killed while it waits on a semaphore leaves it usable.
  ZYN_Semaphore *sem = ZYN_CreateSemaphore(0);
  t = ZYN_CreateThread([](void *p) -> int { return ZYN_SemWait(static_cast<ZYN_Semaphore *>(p)); }, sem);
  ASSERT_NE(t, nullptr);
  // Gives the thread time to reach its wait. The checks below also hold if it hasn't got there
  // yet.
  ZYN_Delay(5);
  with_watchdog([&] {
    ZYN_KillThread(t);
    // The count goes from 0 to 1 and the wait takes it back to 0. If the killed waiter still
    // counted as waiting and took the post, the wait would block until the watchdog fails the
    // test.
    EXPECT_EQ(ZYN_SemPost(sem), 0);
    EXPECT_EQ(ZYN_SemWait(sem), 0);
  });
  ZYN_DestroySemaphore(sem);
}

// ---- mutexes ----

TEST(CoreMutex, RecursiveAndOwnerChecked) {
  ZYN_Mutex *m = ZYN_CreateMutex();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(ZYN_mutexP(m), 0);
  EXPECT_EQ(ZYN_mutexP(m), 0);
#if !defined(__SANITIZE_THREAD__)  // the thread sanitizer reports the wrong-owner unlocks
  // Another thread may not release it.
  struct Ctx {
    ZYN_Mutex *m;
    int unlock_result;

  } ctx{m, 0};
  ZYN_Thread *t = ZYN_CreateThread(
      [](void *p) -> int {
        Ctx *c = static_cast<Ctx *>(p);
        // The result starts as 0, which would mean success, so the -1 expected below must come
        // from this call.
        c->unlock_result = ZYN_mutexV(c->m);
        return 0;
      },
      &ctx);
  ZYN_WaitThread(t, nullptr);
  EXPECT_EQ(ctx.unlock_result, -1);
#endif
  // Two locks need two unlocks. Both succeed, which also shows that the refused unlock from the
  // other thread changed nothing.
  EXPECT_EQ(ZYN_mutexV(m), 0);
  EXPECT_EQ(ZYN_mutexV(m), 0);
#if !defined(__SANITIZE_THREAD__)
  EXPECT_EQ(ZYN_mutexV(m), -1);  // not held any more
  EXPECT_STREQ(ZYN_GetError(), "Couldn't release mutex");
#endif
  EXPECT_EQ(ZYN_mutexP(nullptr), -1);
  EXPECT_STREQ(ZYN_GetError(), "Passed a NULL mutex");
  EXPECT_EQ(ZYN_mutexV(nullptr), -1);
  ZYN_DestroyMutex(m);
  ZYN_DestroyMutex(nullptr);
}

TEST(CoreMutex, GuardsACounter) {
  struct Ctx {
    ZYN_Mutex *m;
    int counter;
  } ctx{ZYN_CreateMutex(), 0};
  auto body = [](void *p) -> int {
    Ctx *c = static_cast<Ctx *>(p);
    for (int i = 0; i < 2000; ++i) {
      ZYN_mutexP(c->m);
      // The second lock by the same thread must not block, and the first unlock must keep the
      // mutex held.
      ZYN_mutexP(c->m);
      ++c->counter;
      ZYN_mutexV(c->m);
      ZYN_mutexV(c->m);
    }
    return 0;
  };
  std::vector<ZYN_Thread *> threads;
  for (int i = 0; i < 6; ++i) threads.push_back(ZYN_CreateThread(body, &ctx));
  for (ZYN_Thread *t : threads) ZYN_WaitThread(t, nullptr);
  // 6 threads times 2000 rounds. The counter is a plain int, so a gap in the locking could lose
  // increments. Reading it without the lock is fine once the threads are joined.
  EXPECT_EQ(ctx.counter, 12000);
  ZYN_DestroyMutex(ctx.m);
}

// ---- semaphores ----

TEST(CoreSemaphore, ValueTryWaitAndTimeout) {
  ZYN_Semaphore *s = ZYN_CreateSemaphore(3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ZYN_SemValue(s), 3u);
  // Three kinds of wait take the count from 3 to 0, one each: try, plain and timed.
  EXPECT_EQ(ZYN_SemTryWait(s), 0);
  EXPECT_EQ(ZYN_SemValue(s), 2u);
  EXPECT_EQ(ZYN_SemWait(s), 0);
  EXPECT_EQ(ZYN_SemWaitTimeout(s, 5), 0);
  // At zero both calls give the same result. The first returns at once, the second after its 5 ms.
  EXPECT_EQ(ZYN_SemTryWait(s), ZYN_WAIT_TIMEDOUT);
  EXPECT_EQ(ZYN_SemWaitTimeout(s, 5), ZYN_WAIT_TIMEDOUT);
  EXPECT_EQ(ZYN_SemPost(s), 0);
  EXPECT_EQ(ZYN_SemValue(s), 1u);
  ZYN_DestroySemaphore(s);

  EXPECT_EQ(ZYN_SemWait(nullptr), -1);
  EXPECT_STREQ(ZYN_GetError(), "Passed a NULL sem");
  EXPECT_EQ(ZYN_SemPost(nullptr), -1);
  // The value is unsigned, so null gives 0 here and not -1.
  EXPECT_EQ(ZYN_SemValue(nullptr), 0u);
  ZYN_DestroySemaphore(nullptr);
  EXPECT_EQ(ZYN_CreateSemaphore(40000), nullptr);  // above the maximum count
  EXPECT_STREQ(ZYN_GetError(), "Couldn't create semaphore");

  // 32768 is the largest count accepted. A post on a full semaphore fails and leaves the count as
  // it was.
  ZYN_Semaphore *full = ZYN_CreateSemaphore(32768);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(ZYN_SemPost(full), -1);
  EXPECT_STREQ(ZYN_GetError(), "ReleaseSemaphore() failed");
  EXPECT_EQ(ZYN_SemValue(full), 32768u);
  ZYN_DestroySemaphore(full);
}

TEST(CoreSemaphore, ProducersAndConsumers) {
  struct Ctx {
    ZYN_Semaphore *items;
    std::atomic<int> consumed{0};
  } ctx;
  ctx.items = ZYN_CreateSemaphore(0);
  auto producer = [](void *p) -> int {
    Ctx *c = static_cast<Ctx *>(p);
    for (int i = 0; i < 500; ++i) ZYN_SemPost(c->items);
    return 0;
  };
  auto consumer = [](void *p) -> int {
    Ctx *c = static_cast<Ctx *>(p);
    for (int i = 0; i < 500; ++i) {
      // The time limit turns a lost post into a -1 from this thread instead of a hang.
      if (ZYN_SemWaitTimeout(c->items, 20000) != 0) return -1;
      ++c->consumed;
    }
    return 0;
  };
  std::vector<ZYN_Thread *> threads;
  // Consumers are started first, so that some are likely to be waiting when the first posts come.
  for (int i = 0; i < 4; ++i) threads.push_back(ZYN_CreateThread(consumer, &ctx));
  for (int i = 0; i < 4; ++i) threads.push_back(ZYN_CreateThread(producer, &ctx));
  for (ZYN_Thread *t : threads) {
    int s = -1;
    ZYN_WaitThread(t, &s);
    EXPECT_EQ(s, 0);
  }
  // 4 * 500 posts meet 4 * 500 waits, so all 2000 are consumed and the count ends at 0.
  EXPECT_EQ(ctx.consumed.load(), 2000);
  EXPECT_EQ(ZYN_SemValue(ctx.items), 0u);
  ZYN_DestroySemaphore(ctx.items);
}

// ---- condition variables ----

TEST(CoreCond, TimeoutSignalAndNulls) {
  ZYN_Cond *c = ZYN_CreateCond();
  ZYN_Mutex *m = ZYN_CreateMutex();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(ZYN_CondSignal(c), 0);  // no waiter: lost
  EXPECT_EQ(ZYN_CondBroadcast(c), 0);
  ZYN_mutexP(m);
  // The mutex has to be held on entry. A limit of 0 still goes through releasing and retaking it.
  EXPECT_EQ(ZYN_CondWaitTimeout(c, m, 0), ZYN_WAIT_TIMEDOUT);
  // The mutex is held again: another thread cannot release it.
  EXPECT_EQ(ZYN_mutexV(m), 0);
  EXPECT_EQ(ZYN_CondSignal(nullptr), -1);
  EXPECT_STREQ(ZYN_GetError(), "Passed a NULL condition variable");
  EXPECT_EQ(ZYN_CondBroadcast(nullptr), -1);
  EXPECT_EQ(ZYN_CondWait(nullptr, m), -1);
  ZYN_DestroyCond(c);
  ZYN_DestroyCond(nullptr);
  ZYN_DestroyMutex(m);
}

// Shared between one test and its waiting threads. It destroys both objects when it goes out of
// scope, so the threads must be joined before that.
struct Waiters {
  ZYN_Cond *cond = ZYN_CreateCond();
  ZYN_Mutex *mutex = ZYN_CreateMutex();
  int waiting = 0;  // under mutex
  int woken = 0;    // under mutex
  bool go = false;  // under mutex
  ~Waiters() {
    ZYN_DestroyCond(cond);
    ZYN_DestroyMutex(mutex);
  }
};

int wait_for_go(void *p) {
  Waiters *w = static_cast<Waiters *>(p);
  ZYN_mutexP(w->mutex);
  // The mutex stays held from here until ZYN_CondWait releases it. Whoever sees this count under
  // the mutex therefore knows that the counted threads are already waiting.
  ++w->waiting;
  // The flag is checked again after each wake-up, so one without go set goes back to waiting. An
  // error leaves the loop rather than spinning.
  while (!w->go)
    if (ZYN_CondWait(w->cond, w->mutex) != 0) break;
  ++w->woken;
  ZYN_mutexV(w->mutex);
  return 0;
}

TEST(CoreCond, BroadcastWakesAllWaiters) {
  with_watchdog([] {
    Waiters w;
    std::vector<ZYN_Thread *> threads;
    for (int i = 0; i < 3; ++i) threads.push_back(ZYN_CreateThread(wait_for_go, &w));
    // Polls until all three are inside their wait. Without this, a thread could find go already
    // set and the broadcast would wake fewer than three.
    for (;;) {
      ZYN_mutexP(w.mutex);
      int n = w.waiting;
      ZYN_mutexV(w.mutex);
      if (n == 3) break;
      ZYN_Delay(1);
    }
    // The flag changes under the mutex, so no waiter can check it and then miss the change. The
    // broadcast may follow after the unlock.
    ZYN_mutexP(w.mutex);
    w.go = true;
    ZYN_mutexV(w.mutex);
    EXPECT_EQ(ZYN_CondBroadcast(w.cond), 0);
    // Joining makes it valid to read woken without the mutex and keeps w alive for as long as the
    // threads use it.
    for (ZYN_Thread *t : threads) ZYN_WaitThread(t, nullptr);
    EXPECT_EQ(w.woken, 3);
  });
}

// Waiters with very short time-outs race against signallers, so that
// time-outs often come together with a pending signal. No combination may
// leave a thread stuck.
TEST(CoreCond, ShortTimeoutsRacingSignalsNeverDeadlock) {
  with_watchdog([] {
    struct Ctx {
      ZYN_Cond *cond;
      ZYN_Mutex *mutex;
      std::atomic<bool> stop{false};
      std::atomic<int> signalled{0};
    } ctx;
    ctx.cond = ZYN_CreateCond();
    ctx.mutex = ZYN_CreateMutex();
    auto waiter = [](void *p) -> int {
      Ctx *c = static_cast<Ctx *>(p);
      for (int i = 0; i < 300; ++i) {
        ZYN_mutexP(c->mutex);
        // Limits of 0, 1 and 2 ms in turn, so that running out and being signalled often fall
        // together.
        int r = ZYN_CondWaitTimeout(c->cond, c->mutex, static_cast<uint32_t>(i % 3));
        // Needed after a time-out too, since the wait returns with the mutex held either way.
        ZYN_mutexV(c->mutex);
        // A time-out is neither negative nor zero: it passes both checks and the loop goes on.
        if (r < 0) return -1;
        if (r == 0) ++c->signalled;
      }
      return 0;
    };
    auto signaller = [](void *p) -> int {
      Ctx *c = static_cast<Ctx *>(p);
      int n = 0;
      // Signals without pause and without taking the mutex, so that they can hit a waiter at any
      // stage. Every fourth one is a broadcast.
      while (!c->stop) {
        if (++n % 4)
          ZYN_CondSignal(c->cond);
        else
          ZYN_CondBroadcast(c->cond);
      }
      return 0;
    };
    std::vector<ZYN_Thread *> waiters, signallers;
    for (int i = 0; i < 4; ++i) waiters.push_back(ZYN_CreateThread(waiter, &ctx));
    for (int i = 0; i < 2; ++i) signallers.push_back(ZYN_CreateThread(signaller, &ctx));
    // The signallers keep running until the last waiter is done, so the race covers all of its
    // rounds. Stop is set after that.
    for (ZYN_Thread *t : waiters) {
      int s = -1;
      ZYN_WaitThread(t, &s);
      EXPECT_EQ(s, 0);
    }
    ctx.stop = true;
    for (ZYN_Thread *t : signallers) ZYN_WaitThread(t, nullptr);
    // At least one of the 1200 waits must have been ended by a signal, or the test would have seen
    // time-outs alone.
    EXPECT_GT(ctx.signalled.load(), 0);
    ZYN_DestroyCond(ctx.cond);
    ZYN_DestroyMutex(ctx.mutex);
  });
}

TEST(CoreCond, ProducerConsumerQueue) {
  with_watchdog([] {
    struct Ctx {
      ZYN_Cond *nonempty;
      ZYN_Mutex *mutex;
      int queued = 0;
      int taken = 0;
    } ctx{ZYN_CreateCond(), ZYN_CreateMutex()};
    auto consumer = [](void *p) -> int {
      Ctx *c = static_cast<Ctx *>(p);
      // 3 consumers times 200 items match the 600 produced below, so each loop can finish and
      // nothing is left over.
      for (int i = 0; i < 200; ++i) {
        // The queue is checked in a loop because another consumer may take the item first. A
        // signal sent while nobody waits is lost, but the item is still seen in queued.
        ZYN_mutexP(c->mutex);
        while (c->queued == 0) ZYN_CondWaitTimeout(c->nonempty, c->mutex, 50);
        --c->queued;
        ++c->taken;
        ZYN_mutexV(c->mutex);
      }
      return 0;
    };
    std::vector<ZYN_Thread *> threads;
    for (int i = 0; i < 3; ++i) threads.push_back(ZYN_CreateThread(consumer, &ctx));
    for (int i = 0; i < 600; ++i) {
      ZYN_mutexP(ctx.mutex);
      ++ctx.queued;
      ZYN_mutexV(ctx.mutex);
      // Sent after the unlock, so a woken consumer needn't wait for the producer to let go of the
      // mutex.
      ZYN_CondSignal(ctx.nonempty);
    }
    for (ZYN_Thread *t : threads) ZYN_WaitThread(t, nullptr);
    EXPECT_EQ(ctx.taken, 600);
    ZYN_DestroyCond(ctx.nonempty);
    ZYN_DestroyMutex(ctx.mutex);
  });
}

}  // namespace
