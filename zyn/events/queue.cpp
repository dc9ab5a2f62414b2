// The event queue: a bounded ring guarded by one mutex, the application's
// filter, per-type event states, the window producers (quit, resize, expose,
// platform messages) and the interrupt handlers.
#include <atomic>
#include <csignal>
#include <cstring>

#include "zyn/core/platform.h"
#include "zyn/events/events_internal.h"
#include "zyn/video/device/device_internal.h"

namespace {

// One slot stays empty to tell a full ring from an empty one, so at most 127 events wait at a
// time.
constexpr int kQueueSize = 128;

// head is the oldest event and tail the next free slot; equal values mean empty. messages holds
// the copies that queued platform events point to.
struct Queue {
  ZYN_Event events[kQueueSize];
  ZYN_SysWMmsg messages[kQueueSize];
  int head = 0;
  int tail = 0;
  int message_index = 0;
  ZYN_Mutex *lock = nullptr;
};

Queue g_queue;
std::atomic<bool> g_active{false};
std::atomic<ZYN_EventFilter> g_filter{nullptr};
std::atomic<uint8_t> g_states[ZYN_EV_COUNT];
std::atomic<uint32_t> g_enabled_mask{0};
int g_last_resize_w = 0, g_last_resize_h = 0;

// Set by the interrupt handler, consumed by the pump.
volatile std::sig_atomic_t g_interrupted = 0;

zyn::platform::SignalHandler g_previous_int = nullptr;
zyn::platform::SignalHandler g_previous_term = nullptr;

void interrupt_handler(int sig) {
  // Installs itself again because some platforms reset a handler to the default once a signal is
  // delivered.
  zyn::platform::signal_exchange(sig, interrupt_handler);
  zyn::events::note_interrupt();
}

void install_interrupts() {
  g_previous_int = zyn::platform::signal_exchange(SIGINT, interrupt_handler);
  // A handler that was already in place wins: it is put back, and ours stays only where the
  // default was.
  if (g_previous_int != zyn::platform::signal_default())
    zyn::platform::signal_exchange(SIGINT, g_previous_int);
  g_previous_term = zyn::platform::signal_exchange(SIGTERM, interrupt_handler);
  if (g_previous_term != zyn::platform::signal_default())
    zyn::platform::signal_exchange(SIGTERM, g_previous_term);
}

void remove_interrupts() {
  for (int sig : {SIGINT, SIGTERM}) {
    zyn::platform::SignalHandler h = zyn::platform::signal_exchange(sig, zyn::platform::signal_default());
    // Takes away only our own handler; one installed by someone else since then is restored.
    if (h != interrupt_handler) zyn::platform::signal_exchange(sig, h);
  }
}

// Removes the event at position p; returns the position that now holds the
// next event.
int cut_event(Queue &q, int p) {
  if (p == q.head) {
    q.head = (q.head + 1) % kQueueSize;
    return q.head;
  }
  // The last event needs no shifting: pulling tail back drops it, and the returned position equals
  // tail, which ends the caller's scan.
  if ((p + 1) % kQueueSize == q.tail) {
    q.tail = p;
    return q.tail;
  }
  // Closes the gap by moving later events down one slot. With head 0, tail 4 and p 1, slots 2 and
  // 3 move to 1 and 2 and tail becomes 3.
  for (int here = p, next = (p + 1) % kQueueSize; next != q.tail;
       here = next, next = (next + 1) % kQueueSize)
    q.events[here] = q.events[next];
  q.tail = q.tail == 0 ? kQueueSize - 1 : q.tail - 1;
  return p;
}

bool add_event(Queue &q, const ZYN_Event &ev) {
  int next = (q.tail + 1) % kQueueSize;
  if (next == q.head) return false;
  q.events[q.tail] = ev;
  // The message is copied because the caller's may be gone by the time the event is read. Slots
  // are used in turn, so a copy is overwritten by the 128th message after it.
  if (ev.type == ZYN_EV_SYSWM && ev.syswm.msg) {
    ZYN_SysWMmsg *copy = &q.messages[q.message_index];
    *copy = *ev.syswm.msg;
    q.events[q.tail].syswm.msg = copy;
    q.message_index = (q.message_index + 1) % kQueueSize;
  }
  q.tail = next;
  return true;
}

// Ends when the queue is empty, and also at once when it is not active, since ZYN_PeepEvents then
// returns -1.
void drain() {
  ZYN_Event ev;
  while (ZYN_PeepEvents(&ev, 1, ZYN_PEEP_GET, ZYN_ALLEVENTS) > 0) {
  }
}

// Removes up to `limit` pending events of one type.
void remove_pending(int type, int limit) {
  // limit must not exceed the 32 entries of this array.
  ZYN_Event evs[32];
  ZYN_PeepEvents(evs, limit, ZYN_PEEP_GET, ZYN_EVENTMASK(type));
}

int queue_event(ZYN_Event *ev) {
  if (!zyn::events::filter_accepts(ev)) return 0;
  ZYN_PushEvent(ev);
  return 1;
}

// Changes the per-type state and the mask together; the pump reads the mask to test several types
// at once.
void set_state(int type, uint8_t state) {
  g_states[type].store(state, std::memory_order_relaxed);
  if (state) g_enabled_mask.fetch_or(ZYN_EVENTMASK(type));
  else g_enabled_mask.fetch_and(~ZYN_EVENTMASK(type));
}

}  // namespace

namespace zyn::events {

bool active() { return g_active.load(); }

bool filter_accepts(ZYN_Event *event) {
  ZYN_EventFilter f = g_filter.load();
  return !f || f(event) != 0;
}

bool type_enabled(int type) {
  return type >= 0 && type < ZYN_EV_COUNT && g_states[type].load(std::memory_order_relaxed) != 0;
}

// Called from a signal handler, so it does no more than set a flag; the pump posts the quit event
// later.
void note_interrupt() { g_interrupted = 1; }

// Returns 0, or -1 when the mutex can't be created, in which case the signal handlers are taken
// out again. Stopping first makes a second start begin from a clean queue.
int start() {
  stop();
  g_filter.store(nullptr);
  for (int t = 0; t < ZYN_EV_COUNT; ++t) set_state(t, 1);
  // Platform messages stay off until the application enables them through ZYN_EventState.
  set_state(ZYN_EV_SYSWM, 0);
  g_last_resize_w = g_last_resize_h = 0;
  app_focus_start();
  keyboard_start();
  mouse_start();
  g_interrupted = 0;
  install_interrupts();
  g_queue.head = g_queue.tail = g_queue.message_index = 0;
  g_queue.lock = ZYN_CreateMutex();
  if (!g_queue.lock) {
    remove_interrupts();
    return -1;
  }
  // Set last, because ZYN_PeepEvents takes this flag to mean that the lock exists.
  g_active.store(true);
  return 0;
}

void stop() {
  g_active.store(false);
  // A non-null lock marks a completed start, so calling this twice, or before any start, does not
  // touch the signal handlers.
  if (g_queue.lock) {
    ZYN_DestroyMutex(g_queue.lock);
    g_queue.lock = nullptr;
    remove_interrupts();
  }
  g_queue.head = g_queue.tail = g_queue.message_index = 0;
}

int post_quit() {
  if (!type_enabled(ZYN_EV_QUIT)) return 0;
  ZYN_Event ev;
  std::memset(&ev, 0, sizeof ev);
  ev.type = ZYN_EV_QUIT;
  return queue_event(&ev);
}

int post_resize(int width, int height) {
  // Ignores empty sizes and a repeat of the last reported size. The new size is remembered even if
  // no event follows.
  if (!width || !height || (width == g_last_resize_w && height == g_last_resize_h)) return 0;
  g_last_resize_w = width;
  g_last_resize_h = height;
  ZYN_VideoDevice *d = zyn::video::current_device();
  ZYN_Surface *screen = d ? d->visible : nullptr;
  if (!screen || (width == screen->w && height == screen->h)) return 0;
  // Older resizes still waiting are dropped, so the application handles just the newest size.
  remove_pending(ZYN_EV_RESIZE, 32);
  if (!type_enabled(ZYN_EV_RESIZE)) return 0;
  ZYN_Event ev;
  std::memset(&ev, 0, sizeof ev);
  ev.type = ZYN_EV_RESIZE;
  ev.resize.w = width;
  ev.resize.h = height;
  return queue_event(&ev);
}

int post_expose() {
  remove_pending(ZYN_EV_EXPOSE, 32);
  if (!type_enabled(ZYN_EV_EXPOSE)) return 0;
  ZYN_Event ev;
  std::memset(&ev, 0, sizeof ev);
  ev.type = ZYN_EV_EXPOSE;
  return queue_event(&ev);
}

int post_syswm(ZYN_SysWMmsg *message) {
  if (!type_enabled(ZYN_EV_SYSWM)) return 0;
  ZYN_Event ev;
  std::memset(&ev, 0, sizeof ev);
  ev.type = ZYN_EV_SYSWM;
  ev.syswm.msg = message;
  return queue_event(&ev);
}

}  // namespace zyn::events

extern "C" int ZYN_PeepEvents(ZYN_Event *events, int count, int action, uint32_t mask) {
  if (!g_active.load()) return -1;
  Queue &q = g_queue;
  if (ZYN_LockMutex(q.lock) < 0) {
    ZYN_SetError("Couldn't lock event queue");
    return -1;
  }
  int used = 0;
  if (action == ZYN_PEEP_ADD) {
    // An event that finds the ring full is skipped, and the returned count shows how many went in.
    for (int i = 0; events && i < count; ++i)
      if (add_event(q, events[i])) ++used;
  } else if (action == ZYN_PEEP_PEEK || action == ZYN_PEEP_GET) {
    // Without an output array the scan stops at the first match and removes nothing, even for
    // ZYN_PEEP_GET.
    int limit = events ? count : 1;
    int p = q.head;
    while (p != q.tail && used < limit) {
      uint8_t type = q.events[p].type;
      bool wanted = type < ZYN_EV_COUNT && (mask & ZYN_EVENTMASK(type));
      if (!wanted) {
        p = (p + 1) % kQueueSize;
        continue;
      }
      if (events) events[used] = q.events[p];
      ++used;
      // After a cut, p already stands on the following event; advancing it as well would skip one.
      if (action == ZYN_PEEP_GET && events) p = cut_event(q, p);
      else p = (p + 1) % kQueueSize;
    }
  }
  ZYN_UnlockMutex(q.lock);
  return used;
}

extern "C" void ZYN_PumpEvents(void) {
  ZYN_VideoDevice *d = zyn::video::current_device();
  if (d && d->PumpEvents) d->PumpEvents(d);
  if (g_interrupted) {
    // Cleared before posting, so a signal that arrives meanwhile is kept for the next pump.
    g_interrupted = 0;
    zyn::events::post_quit();
  }
  zyn::events::check_key_repeat();
  if (zyn::events::joysticks_open()) {
    uint32_t joy = 0;
    for (int t = ZYN_EV_JOYAXIS; t <= ZYN_EV_JOYBUTTONUP; ++t) joy |= ZYN_EVENTMASK(t);
    // Joysticks are polled here only while at least one joystick event type is enabled.
    if (g_enabled_mask.load() & joy) ZYN_JoystickUpdate();
  }
}

extern "C" int ZYN_PollEvent(ZYN_Event *event) {
  ZYN_PumpEvents();
  return ZYN_PeepEvents(event, 1, ZYN_PEEP_GET, ZYN_ALLEVENTS) > 0 ? 1 : 0;
}

// Pumps and checks every 10 ms until an event arrives; returns 0 only if the queue is inactive or
// can't be locked.
extern "C" int ZYN_WaitEvent(ZYN_Event *event) {
  for (;;) {
    ZYN_PumpEvents();
    int n = ZYN_PeepEvents(event, 1, ZYN_PEEP_GET, ZYN_ALLEVENTS);
    if (n < 0) return 0;
    if (n > 0) return 1;
    ZYN_Delay(10);
  }
}

extern "C" int ZYN_PushEvent(ZYN_Event *event) {
  if (!event) return -1;
  return ZYN_PeepEvents(event, 1, ZYN_PEEP_ADD, ZYN_ALLEVENTS) > 0 ? 0 : -1;
}

extern "C" void ZYN_SetEventFilter(ZYN_EventFilter filter) {
  g_filter.store(filter);
  // Empties the queue so that events let in under the previous filter don't reach the application.
  drain();
}

extern "C" ZYN_EventFilter ZYN_GetEventFilter(void) { return g_filter.load(); }

extern "C" uint8_t ZYN_EventState(uint8_t type, int state) {
  if (type == 0xFF) {
    uint8_t any = 0;
    for (int t = 0; t < ZYN_EV_COUNT; ++t)
      if (g_states[t].load(std::memory_order_relaxed)) any = 1;
    // Other values of state only query. A real change also discards all pending events, whatever
    // their type.
    if (state == ZYN_EVSTATE_IGNORE || state == ZYN_EVSTATE_ENABLE) {
      for (int t = 0; t < ZYN_EV_COUNT; ++t) set_state(t, static_cast<uint8_t>(state));
      drain();
    }
    return any;
  }
  // Only 32 types exist: anything else is ignored and never changes.
  if (type >= ZYN_EV_COUNT) return ZYN_EVSTATE_IGNORE;
  uint8_t previous = g_states[type].load(std::memory_order_relaxed);
  if (state == ZYN_EVSTATE_IGNORE || state == ZYN_EVSTATE_ENABLE) {
    set_state(type, static_cast<uint8_t>(state));
    drain();
  }
  return previous;
}
