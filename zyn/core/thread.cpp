// Threads, mutexes, semaphores and condition variables.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>

#include "zyn/core/core_internal.h"
#include "zyn/core/platform.h"
#include "zyn/zyn_core.h"

namespace plat = zyn::platform;

// Builds threads, mutexes, counting semaphores and condition variables on the zyn::platform
// primitives. Creating a thread enters its record in a shared table, starts thread_entry and
// blocks until the new thread has filled in its id and bound its error record; joining it takes
// the record out of the table and frees it. A semaphore carries that start handshake, and a
// condition variable is made from one mutex and two semaphores, all used through the public
// functions here. A ZYN_Thread pointer is dead once ZYN_WaitThread or ZYN_KillThread has returned.
struct ZYN_Thread {
  uint32_t thread_id;
  plat::Thread *handle;
  int32_t result;
  ZYN_ErrorRecord error_record;
};

struct ZYN_Mutex {
  plat::Mutex *handle;
};

struct ZYN_Semaphore {
  plat::Semaphore *handle;
  // A count kept beside the platform semaphore, so that ZYN_SemValue can answer without asking the
  // platform.
  std::atomic<int32_t> value;
};

struct ZYN_Cond {
  ZYN_Mutex *guard;
  // Both counts are guarded by guard. This one covers callers from their entry into
  // ZYN_CondWaitTimeout until they have dealt with any signal.
  int32_t waiter_count;
  // Signals sent but not yet acknowledged; waiter_count minus this is the number of waiters that
  // still have no signal.
  int32_t pending_signals;
  ZYN_Semaphore *sleep_sem;
  ZYN_Semaphore *ack_sem;
};

namespace {

// ---- thread table ----
// The table's mutex is made once, on first use (thread-safe static
// initialization), and never destroyed: threads may still be inside a table
// operation when the count falls to zero.

struct ThreadTable {
  // A dense array of borrowed pointers: the table owns the array, while the records belong to
  // ZYN_CreateThread and ZYN_WaitThread.
  ZYN_Thread **threads = nullptr;
  size_t count = 0;
  size_t capacity = 0;
};

ThreadTable g_table;

plat::Mutex *table_mutex() {
  static plat::Mutex *m = plat::mutex_create();
  return m;
}

// Holds the table mutex to the end of the scope, which also covers the early return in table_add.
struct TableLock {
  plat::Mutex *m;
  TableLock() : m(table_mutex()) {
    if (m) plat::mutex_lock(m);
  }
  ~TableLock() {
    if (m) plat::mutex_unlock(m);
  }
};

void table_add(ZYN_Thread *t) {
  TableLock lock;
  if (g_table.count == g_table.capacity) {
    size_t cap = g_table.capacity + 32;
    // A failed realloc leaves the old array valid, so g_table.threads is replaced only after the
    // check. Growth is by 32 slots: the 33rd thread takes the capacity from 32 to 64.
    auto **grown = static_cast<ZYN_Thread **>(realloc(g_table.threads, cap * sizeof(ZYN_Thread *)));
    if (!grown) {
      // The thread runs anyway; it is only missing from the table.
      ZYN_OutOfMemory();
      return;
    }
    g_table.threads = grown;
    g_table.capacity = cap;
  }
  g_table.threads[g_table.count++] = t;
}

void table_remove(ZYN_Thread *t) {
  TableLock lock;
  for (size_t i = 0; i < g_table.count; ++i) {
    if (g_table.threads[i] != t) continue;
    // Closes the gap and keeps the order: removing index 1 of 5 moves 3 pointers, and removing the
    // last one moves none.
    memmove(&g_table.threads[i], &g_table.threads[i + 1], (g_table.count - i - 1) * sizeof(ZYN_Thread *));
    --g_table.count;
    break;
  }
  if (g_table.count == 0 && g_table.threads) {
    free(g_table.threads);
    g_table.threads = nullptr;
    // Must be cleared together with the array, or the next table_add would see free slots and
    // write through a null pointer.
    g_table.capacity = 0;
  }
}

// ---- thread start ----

struct StartRecord {
  int (*fn)(void *);
  void *data;
  ZYN_Thread *thread;
  ZYN_Semaphore *started;
};

// Runs on the new thread. Everything needed from the start record is read before the post, because
// the creator may free it at once afterwards.
void thread_entry(void *arg) {
  StartRecord *start = static_cast<StartRecord *>(arg);
  ZYN_Thread *thread = start->thread;
  thread->thread_id = ZYN_ThreadID();
  int (*fn)(void *) = start->fn;
  void *data = start->data;
  zyn::core::bind_error_record(&thread->error_record);
  ZYN_SemPost(start->started);  // the creator frees the start record now
  thread->result = fn(data);
  // The error record lies inside the ZYN_Thread, which the joining thread frees, so the binding
  // ends before this thread does.
  zyn::core::bind_error_record(nullptr);
}

}  // namespace

namespace zyn::core {

size_t thread_table_count() {
  TableLock lock;
  return g_table.count;
}

bool thread_table_allocated() {
  TableLock lock;
  return g_table.threads != nullptr;
}

}  // namespace zyn::core

// ---- threads ----

extern "C" ZYN_Thread *ZYN_CreateThread(int (*fn)(void *data), void *data) {
  ZYN_Thread *thread = static_cast<ZYN_Thread *>(calloc(1, sizeof(ZYN_Thread)));
  if (!thread) {
    ZYN_OutOfMemory();
    return nullptr;
  }
  // Stays -1 until fn returns and its result is stored.
  thread->result = -1;
  StartRecord *start = static_cast<StartRecord *>(malloc(sizeof(StartRecord)));
  if (!start) {
    ZYN_OutOfMemory();
    free(thread);
    return nullptr;
  }
  start->fn = fn;
  start->data = data;
  start->thread = thread;
  start->started = ZYN_CreateSemaphore(0);
  // ZYN_CreateSemaphore has already stored the error, so only the two allocations are undone here.
  if (!start->started) {
    free(start);
    free(thread);
    return nullptr;
  }
  // Entered before the start, so the table already counts the thread when its code runs; a failed
  // start takes it out again.
  table_add(thread);
  thread->handle = plat::thread_start(thread_entry, start);
  if (!thread->handle) {
    ZYN_SetError("Not enough resources to create thread");
    table_remove(thread);
    ZYN_DestroySemaphore(start->started);
    free(start);
    free(thread);
    return nullptr;
  }
  // After this wait thread_id is set, so ZYN_GetThreadID works on the returned pointer, and the
  // new thread no longer touches the start record or its semaphore.
  ZYN_SemWait(start->started);
  ZYN_DestroySemaphore(start->started);
  free(start);
  return thread;
}

extern "C" void ZYN_WaitThread(ZYN_Thread *thread, int *status) {
  if (!thread) return;
  // The join comes first: result is final, and the record can be freed, only when the thread has
  // ended.
  plat::thread_join(thread->handle);
  thread->handle = nullptr;
  if (status) *status = thread->result;
  table_remove(thread);
  free(thread);
}

extern "C" void ZYN_KillThread(ZYN_Thread *thread) {
  if (!thread) return;
  plat::thread_kill(thread->handle);
  // The join is still needed after the kill, to take the record out of the table and free it.
  ZYN_WaitThread(thread, nullptr);
}

extern "C" uint32_t ZYN_ThreadID(void) { return plat::thread_id(); }

extern "C" uint32_t ZYN_GetThreadID(ZYN_Thread *thread) {
  // Null asks for the id of the calling thread.
  return thread ? thread->thread_id : ZYN_ThreadID();
}

// ---- mutexes ----

extern "C" ZYN_Mutex *ZYN_CreateMutex(void) {
  ZYN_Mutex *m = static_cast<ZYN_Mutex *>(malloc(sizeof(ZYN_Mutex)));
  if (!m) {
    ZYN_OutOfMemory();
    return nullptr;
  }
  m->handle = plat::mutex_create();
  if (!m->handle) {
    ZYN_SetError("Couldn't create mutex");
    free(m);
    return nullptr;
  }
  return m;
}

extern "C" void ZYN_DestroyMutex(ZYN_Mutex *mutex) {
  if (!mutex) return;
  plat::mutex_destroy(mutex->handle);
  free(mutex);
}

extern "C" int ZYN_mutexP(ZYN_Mutex *mutex) {
  if (!mutex) {
    ZYN_SetError("Passed a NULL mutex");
    return -1;
  }
  if (plat::mutex_lock(mutex->handle) < 0) {
    ZYN_SetError("Couldn't wait on mutex");
    return -1;
  }
  return 0;
}

extern "C" int ZYN_mutexV(ZYN_Mutex *mutex) {
  if (!mutex) {
    ZYN_SetError("Passed a NULL mutex");
    return -1;
  }
  if (plat::mutex_unlock(mutex->handle) < 0) {
    ZYN_SetError("Couldn't release mutex");
    return -1;
  }
  return 0;
}

// ---- semaphores ----

extern "C" ZYN_Semaphore *ZYN_CreateSemaphore(uint32_t initial_value) {
  ZYN_Semaphore *s = static_cast<ZYN_Semaphore *>(malloc(sizeof(ZYN_Semaphore)));
  if (!s) {
    ZYN_OutOfMemory();
    return nullptr;
  }
  s->handle = plat::semaphore_create(initial_value);
  if (!s->handle) {
    ZYN_SetError("Couldn't create semaphore");
    free(s);
    return nullptr;
  }
  // malloc gives raw storage, so the atomic is constructed in place; it needs no destructor call
  // before free.
  new (&s->value) std::atomic<int32_t>(static_cast<int32_t>(initial_value));
  return s;
}

extern "C" void ZYN_DestroySemaphore(ZYN_Semaphore *sem) {
  if (!sem) return;
  plat::semaphore_destroy(sem->handle);
  free(sem);
}

extern "C" int ZYN_SemWaitTimeout(ZYN_Semaphore *sem, uint32_t ms) {
  if (!sem) {
    ZYN_SetError("Passed a NULL sem");
    return -1;
  }
  // A wait of 0 ms only polls, which is how ZYN_SemTryWait uses it. The count drops only when a
  // token was really taken, not on a timeout or failure.
  int r = plat::semaphore_wait(sem->handle, ms);
  if (r == 0) {
    sem->value.fetch_sub(1, std::memory_order_relaxed);
    return 0;
  }
  if (r == 1) return ZYN_WAIT_TIMEDOUT;
  ZYN_SetError("WaitForSingleObject() failed");
  return -1;
}

extern "C" int ZYN_SemWait(ZYN_Semaphore *sem) { return ZYN_SemWaitTimeout(sem, ZYN_WAIT_FOREVER); }
extern "C" int ZYN_SemTryWait(ZYN_Semaphore *sem) { return ZYN_SemWaitTimeout(sem, 0); }

extern "C" int ZYN_SemPost(ZYN_Semaphore *sem) {
  if (!sem) {
    ZYN_SetError("Passed a NULL sem");
    return -1;
  }
  // Counted before the platform post, since a waiter can wake and subtract before this function
  // goes on; counting afterwards could let the value dip below zero. A failed post takes the count
  // back.
  sem->value.fetch_add(1, std::memory_order_relaxed);
  if (plat::semaphore_post(sem->handle) < 0) {
    sem->value.fetch_sub(1, std::memory_order_relaxed);
    ZYN_SetError("ReleaseSemaphore() failed");
    return -1;
  }
  return 0;
}

extern "C" uint32_t ZYN_SemValue(ZYN_Semaphore *sem) {
  if (!sem) {
    ZYN_SetError("Passed a NULL sem");
    return 0;
  }
  int32_t v = sem->value.load(std::memory_order_relaxed);
  return v > 0 ? static_cast<uint32_t>(v) : 0;
}

// ---- condition variables ----
// One guard mutex and two semaphores: waiters sleep on sleep_sem, and a
// signaller waits on ack_sem until each woken waiter has taken its signal.

extern "C" ZYN_Cond *ZYN_CreateCond(void) {
  ZYN_Cond *c = static_cast<ZYN_Cond *>(calloc(1, sizeof(ZYN_Cond)));
  if (!c) {
    ZYN_OutOfMemory();
    return nullptr;
  }
  c->guard = ZYN_CreateMutex();
  c->sleep_sem = ZYN_CreateSemaphore(0);
  c->ack_sem = ZYN_CreateSemaphore(0);
  if (!c->guard || !c->sleep_sem || !c->ack_sem) {
    // Works on a half-built object: calloc left the members null, and the destroy functions ignore
    // null.
    ZYN_DestroyCond(c);
    return nullptr;
  }
  return c;
}

extern "C" void ZYN_DestroyCond(ZYN_Cond *cond) {
  if (!cond) return;
  ZYN_DestroySemaphore(cond->sleep_sem);
  ZYN_DestroySemaphore(cond->ack_sem);
  ZYN_DestroyMutex(cond->guard);
  free(cond);
}

extern "C" int ZYN_CondSignal(ZYN_Cond *cond) {
  if (!cond) {
    ZYN_SetError("Passed a NULL condition variable");
    return -1;
  }
  ZYN_mutexP(cond->guard);
  // A signal is sent only if some waiter has none yet. With 2 waiters and 2 pending signals, or
  // with no waiters, the call does nothing and the signal is not remembered.
  if (cond->waiter_count > cond->pending_signals) {
    ++cond->pending_signals;
    ZYN_SemPost(cond->sleep_sem);
    // The guard must be free before the wait below, because the woken waiter takes it to post
    // ack_sem.
    ZYN_mutexV(cond->guard);
    ZYN_SemWait(cond->ack_sem);
  } else {
    ZYN_mutexV(cond->guard);
  }
  return 0;
}

extern "C" int ZYN_CondBroadcast(ZYN_Cond *cond) {
  if (!cond) {
    ZYN_SetError("Passed a NULL condition variable");
    return -1;
  }
  ZYN_mutexP(cond->guard);
  if (cond->waiter_count > cond->pending_signals) {
    // Only waiters without a signal are woken: with 5 waiters and 2 pending, n is 3,
    // pending_signals becomes 5, and three posts are matched by three acknowledgements.
    int32_t n = cond->waiter_count - cond->pending_signals;
    cond->pending_signals = cond->waiter_count;
    for (int32_t i = 0; i < n; ++i) ZYN_SemPost(cond->sleep_sem);
    ZYN_mutexV(cond->guard);
    for (int32_t i = 0; i < n; ++i) ZYN_SemWait(cond->ack_sem);
  } else {
    ZYN_mutexV(cond->guard);
  }
  return 0;
}

extern "C" int ZYN_CondWaitTimeout(ZYN_Cond *cond, ZYN_Mutex *mutex, uint32_t ms) {
  if (!cond) {
    ZYN_SetError("Passed a NULL condition variable");
    return -1;
  }
  ZYN_mutexP(cond->guard);
  // Registered before the caller's mutex is released, so a signaller that takes that mutex next
  // already sees this waiter and the wakeup is not lost.
  ++cond->waiter_count;
  ZYN_mutexV(cond->guard);

  // The caller must hold mutex on entry.
  ZYN_mutexV(mutex);
  int result = ZYN_SemWaitTimeout(cond->sleep_sem, ms);

  ZYN_mutexP(cond->guard);
  if (cond->pending_signals > 0) {
    bool acknowledge = result == 0;
    if (!acknowledge) {
      // Timed out (or failed) while a signal was sent. Its token may already
      // have been taken by another waiter, which will acknowledge it: only
      // take it here if it is still there, never sleep with the guard held.
      if (ZYN_SemTryWait(cond->sleep_sem) == 0) {
        acknowledge = true;
        result = 0;  // the signal was delivered to this waiter
      }
    }
    if (acknowledge) {
      ZYN_SemPost(cond->ack_sem);
      --cond->pending_signals;
    }
  }
  --cond->waiter_count;
  ZYN_mutexV(cond->guard);

  // Retaken whether the wait was signalled, timed out or failed. The guard is released first, so a
  // signaller that holds mutex while waiting for acknowledgements cannot block the other waiters.
  ZYN_mutexP(mutex);
  return result;
}

extern "C" int ZYN_CondWait(ZYN_Cond *cond, ZYN_Mutex *mutex) {
  return ZYN_CondWaitTimeout(cond, mutex, ZYN_WAIT_FOREVER);
}
