// The tick counter, delays and the 10-millisecond callback timers.
#include <stdlib.h>

#include <atomic>

#include "zyn/core/core_internal.h"
#include "zyn/core/platform.h"
#include "zyn/core/subsystems.h"
#include "zyn/zyn_core.h"

namespace plat = zyn::platform;

namespace zyn::core {
// One pass over the timer list as of tick `now` (ZYN_GetTicks scale).
void timer_check_at(uint32_t now);
}  // namespace zyn::core

struct ZYN_Timer {
  uint32_t interval;
  ZYN_NewTimerCallback callback;
  void *param;
  uint64_t last_fire;  // on the list's 64-bit clock (see list_now)
  uint64_t serial;     // unique per record, to find it again safely
  ZYN_Timer *next;
};

namespace {

// ---- ticks ----

struct TickStart {
  uint32_t start;
  bool fine_resolution;
  TickStart() {
    fine_resolution = plat::clock_begin_period(1);
    start = plat::clock_ms();
  }
};

const TickStart &tick_start() {
  static const TickStart ts;  // started once per process
  return ts;
}

// ---- the timer list ----
// The list, its count and the changed flag are guarded by the list mutex.
// The mutex exists while the subsystem runs; it is created before the
// periodic timer starts and destroyed after the periodic timer has stopped.

ZYN_Timer *g_head = nullptr;
int g_count = 0;
bool g_changed = false;
std::atomic<ZYN_Mutex *> g_list_mutex{nullptr};
std::atomic<bool> g_started{false};
std::atomic<bool> g_threaded{false};
plat::PeriodicTimer *g_periodic = nullptr;
bool g_resolution_held = false;

// A 64-bit extension of ZYN_GetTicks, so that due times never wrap. Kept
// under the list mutex; the base moves forward at every check (every 10 ms),
// so each reading is within a signed 32-bit distance of it.
uint64_t g_clock64 = 0;
uint32_t g_clock32 = 0;
uint64_t g_next_serial = 1;

uint32_t (*g_clock_override)() = nullptr;

// Places a 32-bit tick on the 64-bit clock.
uint64_t list_time(uint32_t now) {
  int32_t delta = static_cast<int32_t>(now - g_clock32);
  uint64_t t = g_clock64 + static_cast<uint64_t>(static_cast<int64_t>(delta));
  if (delta > 0) {
    g_clock64 = t;
    g_clock32 = now;
  }
  return t;
}

uint64_t list_now() { return list_time(g_clock_override ? g_clock_override() : ZYN_GetTicks()); }

void free_all_timers() {
  ZYN_Timer *t = g_head;
  while (t) {
    ZYN_Timer *next = t->next;
    free(t);
    t = next;
  }
  g_head = nullptr;
  g_count = 0;
  g_changed = true;
}

ZYN_Timer *add_locked(uint32_t interval, ZYN_NewTimerCallback callback, void *param) {
  ZYN_Timer *t = static_cast<ZYN_Timer *>(malloc(sizeof(ZYN_Timer)));
  if (!t) {
    ZYN_OutOfMemory();
    return nullptr;
  }
  t->interval = zyn::core::round_timer_interval(interval);
  t->callback = callback;
  t->param = param;
  t->last_fire = list_now();
  t->serial = g_next_serial++;
  t->next = g_head;
  g_head = t;
  ++g_count;
  g_changed = true;
  return t;
}

uint32_t legacy_adapter(uint32_t interval, void *param) {
  ZYN_TimerCallback cb = reinterpret_cast<ZYN_TimerCallback>(param);
  return cb(interval);
}

// Set on the periodic timer's thread while it walks the list.
thread_local bool t_on_timer_thread = false;

// Each pass looks at the list as of the moment it was scheduled for, not
// the moment the thread got to run: a pass that starts a few milliseconds
// late (a busy machine, earlier callbacks in the same pass) still fires
// exactly the timers due on its tick, neither one tick early nor one late.
void periodic_tick(void *, uint32_t due_ms) {
  t_on_timer_thread = true;
  zyn::core::timer_check_at(zyn::core::ticks_elapsed(tick_start().start, due_ms));
  t_on_timer_thread = false;
}

}  // namespace

namespace zyn::core {

void ticks_start() { (void)tick_start(); }

int timer_set_threaded() {
  if (g_started.load()) {
    ZYN_SetError("Timer already initialized");
    return -1;
  }
  g_threaded.store(true);
  return 0;
}

namespace {

int start_timers(bool periodic);

}  // namespace

int timer_subsystem_start() { return start_timers(true); }

int timer_subsystem_start_without_thread(uint32_t (*clock)()) {
  int r = start_timers(false);
  if (r == 0) {
    ZYN_Mutex *m = g_list_mutex.load();
    ZYN_mutexP(m);
    g_clock_override = clock;
    g_clock32 = clock ? clock() : ZYN_GetTicks();
    g_clock64 = g_clock32;
    ZYN_mutexV(m);
  }
  return r;
}

namespace {

int start_timers(bool periodic) {
  if (g_started.load() && !timer_subsystem_stop()) return -1;
  ticks_start();
  // The list mutex comes first: the periodic timer walks the list as soon as
  // it runs.
  ZYN_Mutex *m = ZYN_CreateMutex();
  if (!m) return -1;
  ZYN_mutexP(m);
  g_clock32 = ZYN_GetTicks();
  g_clock64 = g_clock32;
  ZYN_mutexV(m);
  g_list_mutex.store(m);

  if (!periodic) {
    g_threaded.store(true);
    g_started.store(true);
    return 0;
  }
  g_resolution_held = plat::clock_begin_period(10);
  if (!g_resolution_held) ZYN_SetError("Warning: Can't set %d ms timer resolution", 10);
  g_periodic = plat::periodic_start(10, periodic_tick, nullptr);
  if (!g_periodic) {
    ZYN_SetError("timeSetEvent() failed");
    if (g_resolution_held) plat::clock_end_period(10);
    g_resolution_held = false;
    g_list_mutex.store(nullptr);
    ZYN_DestroyMutex(m);
    return -1;
  }
  g_threaded.store(true);
  g_started.store(true);
  return 0;
}

}  // namespace

bool timer_subsystem_stop() {
  if (t_on_timer_thread) {
    // The periodic timer cannot wait for its own thread; the timers stay.
    ZYN_SetError("Timers can't be stopped from a timer callback");
    return false;
  }
  // Stop the periodic timer first: once it has returned no walk is running,
  // so the records and the mutex can go.
  if (g_periodic) {
    plat::periodic_stop(g_periodic);
    g_periodic = nullptr;
  }
  if (g_resolution_held) {
    plat::clock_end_period(10);
    g_resolution_held = false;
  }
  ZYN_Mutex *m = g_list_mutex.load();
  if (m) {
    ZYN_mutexP(m);
    free_all_timers();
    ZYN_mutexV(m);
  } else {
    free_all_timers();
  }
  g_started.store(false);
  g_threaded.store(false);
  g_list_mutex.store(nullptr);
  g_clock_override = nullptr;
  ZYN_DestroyMutex(m);
  return true;
}

void timer_check() {
  ZYN_Mutex *m = g_list_mutex.load();
  if (!m) return;
  ZYN_mutexP(m);
  uint32_t now = g_clock_override ? g_clock_override() : ZYN_GetTicks();
  ZYN_mutexV(m);
  timer_check_at(now);
}

void timer_check_at(uint32_t now32) {
  ZYN_Mutex *m = g_list_mutex.load();
  if (!m) return;
  ZYN_mutexP(m);
  g_changed = false;
  uint64_t now = list_time(now32);
  ZYN_Timer *prev = nullptr;
  ZYN_Timer *t = g_head;
  while (t) {
    int64_t elapsed = static_cast<int64_t>(now - t->last_fire);
    if (elapsed > static_cast<int64_t>(t->interval) - ZYN_TIMESLICE) {
      // Keep to the grid when on time; a late timer does not catch up.
      if (elapsed < static_cast<int64_t>(t->interval))
        t->last_fire += t->interval;
      else
        t->last_fire = now;
      ZYN_Timer copy = *t;
      ZYN_Timer *const copy_ptr = t;
      ZYN_mutexV(m);
      uint32_t next_interval = copy.callback(copy.interval, copy.param);
      ZYN_mutexP(m);
      if (g_changed) {
        // The callback (or another thread) changed the list, so the walk
        // ends here and the rest wait for the next pass. The result still
        // applies to the record when it is in the list.
        ZYN_Timer *p = nullptr;
        for (ZYN_Timer *r = g_head; r; p = r, r = r->next) {
          if (r != copy_ptr || r->serial != copy.serial) continue;
          if (next_interval == 0) {
            if (p)
              p->next = r->next;
            else
              g_head = r->next;
            free(r);
            --g_count;
          } else if (next_interval != r->interval) {
            r->interval = round_timer_interval(next_interval);
          }
          break;
        }
        break;
      }
      if (next_interval == 0) {
        ZYN_Timer *dead = t;
        t = t->next;
        if (prev)
          prev->next = t;
        else
          g_head = t;
        free(dead);
        --g_count;
        continue;
      }
      if (next_interval != t->interval) t->interval = round_timer_interval(next_interval);
    }
    prev = t;
    t = t->next;
  }
  ZYN_mutexV(m);
}

int timer_count() {
  ZYN_Mutex *m = g_list_mutex.load();
  if (!m) return 0;
  ZYN_mutexP(m);
  int n = g_count;
  ZYN_mutexV(m);
  return n;
}

}  // namespace zyn::core

extern "C" uint32_t ZYN_GetTicks(void) {
  return zyn::core::ticks_elapsed(tick_start().start, plat::clock_ms());
}

extern "C" void ZYN_Delay(uint32_t ms) { plat::sleep_ms(ms); }

extern "C" ZYN_Timer *ZYN_AddTimer(uint32_t interval, ZYN_NewTimerCallback callback, void *param) {
  ZYN_Mutex *m = g_list_mutex.load();
  if (!m || !g_threaded.load()) {
    if (m)
      ZYN_SetError("Multiple timers require threaded events!");
    else if (g_started.load())
      ZYN_SetError("This platform doesn't support multiple timers");
    else
      ZYN_SetError("You must call ZYN_Init(ZYN_INIT_TIMER) first");
    return nullptr;
  }
  if (!callback) {
    ZYN_SetError("ZYN_AddTimer(): No callback given");
    return nullptr;
  }
  ZYN_mutexP(m);
  ZYN_Timer *t = add_locked(interval, callback, param);
  ZYN_mutexV(m);
  return t;
}

extern "C" int ZYN_RemoveTimer(ZYN_Timer *timer) {
  ZYN_Mutex *m = g_list_mutex.load();
  if (!m || !timer) return 0;
  int removed = 0;
  ZYN_mutexP(m);
  ZYN_Timer *prev = nullptr;
  for (ZYN_Timer *t = g_head; t; prev = t, t = t->next) {
    if (t != timer) continue;
    if (prev)
      prev->next = t->next;
    else
      g_head = t->next;
    free(t);
    --g_count;
    g_changed = true;
    removed = 1;
    break;
  }
  ZYN_mutexV(m);
  return removed;
}

extern "C" int ZYN_SetTimer(uint32_t interval, ZYN_TimerCallback callback) {
  ZYN_Mutex *m = g_threaded.load() ? g_list_mutex.load() : nullptr;
  if (m) ZYN_mutexP(m);
  if (g_count) free_all_timers();
  int result = 0;
  if (interval) {
    if (!m) {
      ZYN_SetError("Internal logic error: Win32 uses threaded timer");
      result = -1;
    } else if (!callback) {
      ZYN_SetError("ZYN_SetTimer(): No callback given");
      result = -1;
    } else if (!add_locked(interval, legacy_adapter, reinterpret_cast<void *>(callback))) {
      result = -1;
    }
  }
  if (m) ZYN_mutexV(m);
  return result;
}
