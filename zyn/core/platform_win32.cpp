// Windows implementation of the platform operations: kernel files, threads,
// mutexes and semaphores, multimedia timers, environment and modules.
#include <windows.h>
#include <mmsystem.h>
#include <process.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "zyn/core/platform.h"

namespace zyn::platform {

namespace {

// The system's text for an error code, without the trailing line break.
void system_message(DWORD code, char *err, size_t cap) {
  if (cap == 0) return;
  err[0] = '\0';
  DWORD len = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                             MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), err,
                             static_cast<DWORD>(cap > 0xFFFF ? 0xFFFF : cap), nullptr);
  if (len == 0) {
    err[0] = '\0';
    return;
  }
  while (len > 0 && (err[len - 1] == '\n' || err[len - 1] == '\r' || err[len - 1] == ' ')) err[--len] = '\0';
}

}  // namespace

// ---- environment -------------------------------------------------------

int64_t env_get(const char *name, char *buf, size_t cap) {
  DWORD room = static_cast<DWORD>(cap > 0x7FFFFFFF ? 0x7FFFFFFF : cap);
  SetLastError(0);
  DWORD r = GetEnvironmentVariableA(name, room ? buf : nullptr, room);
  if (r == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return -1;
    if (room) buf[0] = '\0';
    return 0;
  }
  if (r < room) return static_cast<int64_t>(r);
  return static_cast<int64_t>(r) - 1;  // r counts the terminator here
}

int env_set(const char *name, const char *value) {
  if (!name || !*name || strchr(name, '=')) return -1;
  bool remove = !value || !*value;
  if (!SetEnvironmentVariableA(name, remove ? nullptr : value)) {
    if (!(remove && GetLastError() == ERROR_ENVVAR_NOT_FOUND)) return -1;
  }
  // Keep the C runtime's copy of the environment in step.
  _putenv_s(name, remove ? "" : value);
  return 0;
}

// ---- shared objects ----------------------------------------------------

void *lib_open(const char *path, char *err, size_t errcap) {
  HMODULE h = LoadLibraryA(path);
  if (!h) system_message(GetLastError(), err, errcap);
  return reinterpret_cast<void *>(h);
}

void *lib_symbol(void *lib, const char *name, char *err, size_t errcap) {
  FARPROC p = GetProcAddress(static_cast<HMODULE>(lib), name);
  if (!p) {
    system_message(GetLastError(), err, errcap);
    return nullptr;
  }
  return reinterpret_cast<void *>(p);
}

void lib_close(void *lib) {
  if (lib) FreeLibrary(static_cast<HMODULE>(lib));
}

// ---- signals -----------------------------------------------------------

SignalHandler signal_default() { return SIG_DFL; }

SignalHandler signal_exchange(int sig, SignalHandler handler) { return signal(sig, handler); }

void signal_raise(int sig) { raise(sig); }

// ---- files -------------------------------------------------------------

void *file_open(const char *name, bool read, bool write, unsigned disposition) {
  if (!read && !write) return nullptr;
  switch (disposition) {
    case kCreateAlways:
    case kOpenExisting:
    case kOpenAlways:
    case kTruncateExisting: break;
    default: return nullptr;
  }
  DWORD access = (read ? GENERIC_READ : 0) | (write ? GENERIC_WRITE : 0);
  DWORD share = write ? 0 : FILE_SHARE_READ;
  // No critical-error or open-file dialog boxes while opening.
  UINT old_mode = SetErrorMode(SEM_NOOPENFILEERRORBOX | SEM_FAILCRITICALERRORS);
  HANDLE h = CreateFileA(name, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  SetErrorMode(old_mode);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return nullptr;
  return h;
}

int64_t file_read(void *file, void *dst, size_t n) {
  size_t done = 0;
  while (done < n) {
    size_t chunk = n - done;
    if (chunk > 0x40000000u) chunk = 0x40000000u;
    DWORD got = 0;
    if (!ReadFile(static_cast<HANDLE>(file), static_cast<char *>(dst) + done, static_cast<DWORD>(chunk), &got,
                  nullptr))
      return done ? static_cast<int64_t>(done) : -1;
    if (got == 0) break;
    done += got;
  }
  return static_cast<int64_t>(done);
}

int64_t file_write(void *file, const void *src, size_t n) {
  size_t done = 0;
  while (done < n) {
    size_t chunk = n - done;
    if (chunk > 0x40000000u) chunk = 0x40000000u;
    DWORD put = 0;
    if (!WriteFile(static_cast<HANDLE>(file), static_cast<const char *>(src) + done, static_cast<DWORD>(chunk),
                   &put, nullptr) ||
        put == 0)
      return -1;
    done += put;
  }
  return static_cast<int64_t>(done);
}

int64_t file_seek(void *file, int64_t offset, int whence) {
  DWORD method = whence == 0 ? FILE_BEGIN : whence == 1 ? FILE_CURRENT : whence == 2 ? FILE_END : 0xFFFFFFFFu;
  if (method == 0xFFFFFFFFu) return -1;
  HANDLE h = static_cast<HANDLE>(file);
  LARGE_INTEGER zero, before, dist, pos;
  zero.QuadPart = 0;
  if (!SetFilePointerEx(h, zero, &before, FILE_CURRENT)) return -1;
  dist.QuadPart = offset;
  if (!SetFilePointerEx(h, dist, &pos, method)) return -1;
  if (pos.QuadPart < 0 || pos.QuadPart > 0x7FFFFFFF) {
    SetFilePointerEx(h, before, nullptr, FILE_BEGIN);
    return -1;
  }
  return static_cast<int64_t>(pos.QuadPart);
}

void file_close(void *file) {
  if (file) CloseHandle(static_cast<HANDLE>(file));
}

// ---- threads -----------------------------------------------------------

struct Thread {
  HANDLE handle;
  ThreadEntry entry;
  void *arg;
};

static unsigned __stdcall thread_trampoline(void *p) {
  Thread *t = static_cast<Thread *>(p);
  t->entry(t->arg);
  return 0;  // _beginthreadex ends the thread with _endthreadex(0)
}

Thread *thread_start(ThreadEntry entry, void *arg) {
  Thread *t = new (std::nothrow) Thread{};
  if (!t) return nullptr;
  t->entry = entry;
  t->arg = arg;
  uintptr_t h = _beginthreadex(nullptr, 0, thread_trampoline, t, 0, nullptr);
  if (h == 0) {
    delete t;
    return nullptr;
  }
  t->handle = reinterpret_cast<HANDLE>(h);
  return t;
}

void thread_join(Thread *t) {
  if (!t) return;
  WaitForSingleObject(t->handle, INFINITE);
  CloseHandle(t->handle);
  delete t;
}

void thread_kill(Thread *t) {
  if (t) TerminateThread(t->handle, 0);
}

uint32_t thread_id() { return static_cast<uint32_t>(GetCurrentThreadId()); }

void thread_yield() { SwitchToThread(); }

// ---- recursive mutex ---------------------------------------------------
// A critical section (recursive) with its owner and depth kept beside it, so
// that a release by a thread that does not hold it is refused.

struct Mutex {
  CRITICAL_SECTION cs;
  volatile LONG owner;  // thread id of the holder, 0 when free
  LONG depth;           // changed only by the holder
};

Mutex *mutex_create() {
  Mutex *m = new (std::nothrow) Mutex;
  if (!m) return nullptr;
  InitializeCriticalSection(&m->cs);
  m->owner = 0;
  m->depth = 0;
  return m;
}

void mutex_destroy(Mutex *m) {
  if (!m) return;
  DeleteCriticalSection(&m->cs);
  delete m;
}

int mutex_lock(Mutex *m) {
  EnterCriticalSection(&m->cs);
  if (m->depth++ == 0) InterlockedExchange(&m->owner, static_cast<LONG>(GetCurrentThreadId()));
  return 0;
}

int mutex_unlock(Mutex *m) {
  if (InterlockedCompareExchange(&m->owner, 0, 0) != static_cast<LONG>(GetCurrentThreadId())) return -1;
  if (--m->depth == 0) InterlockedExchange(&m->owner, 0);
  LeaveCriticalSection(&m->cs);
  return 0;
}

// ---- counting semaphore ------------------------------------------------
// A count under a critical section with a condition variable; waits with a
// limit keep to a deadline on the 64-bit tick count.

struct Semaphore {
  CRITICAL_SECTION cs;
  CONDITION_VARIABLE cv;
  uint32_t count;
};

Semaphore *semaphore_create(uint32_t initial) {
  if (initial > kSemaphoreMax) return nullptr;
  Semaphore *s = new (std::nothrow) Semaphore;
  if (!s) return nullptr;
  InitializeCriticalSection(&s->cs);
  InitializeConditionVariable(&s->cv);
  s->count = initial;
  return s;
}

void semaphore_destroy(Semaphore *s) {
  if (!s) return;
  DeleteCriticalSection(&s->cs);
  delete s;
}

int semaphore_wait(Semaphore *s, uint32_t ms) {
  EnterCriticalSection(&s->cs);
  int result = 0;
  if (s->count == 0 && ms != 0) {
    ULONGLONG deadline = GetTickCount64() + ms;
    while (s->count == 0) {
      DWORD wait = INFINITE;
      if (ms != kWaitForever) {
        ULONGLONG now = GetTickCount64();
        if (now >= deadline) break;
        wait = static_cast<DWORD>(deadline - now);
      }
      if (!SleepConditionVariableCS(&s->cv, &s->cs, wait) && GetLastError() != ERROR_TIMEOUT) {
        result = -1;
        break;
      }
    }
  }
  if (result == 0) {
    if (s->count > 0)
      --s->count;
    else
      result = 1;
  }
  LeaveCriticalSection(&s->cs);
  return result;
}

int semaphore_post(Semaphore *s) {
  EnterCriticalSection(&s->cs);
  if (s->count >= kSemaphoreMax) {
    LeaveCriticalSection(&s->cs);
    return -1;
  }
  ++s->count;
  LeaveCriticalSection(&s->cs);
  WakeConditionVariable(&s->cv);
  return 0;
}

// ---- time --------------------------------------------------------------

uint32_t clock_ms() { return static_cast<uint32_t>(timeGetTime()); }

bool clock_begin_period(uint32_t ms) { return timeBeginPeriod(ms) == TIMERR_NOERROR; }

void clock_end_period(uint32_t ms) { timeEndPeriod(ms); }

void sleep_ms(uint32_t ms) { Sleep(ms == kWaitForever ? ms - 1 : ms); }

// ---- periodic timer ----------------------------------------------------
// A multimedia timer. Its callbacks run on the service's thread; the guard
// makes a callback that starts after the stop do nothing, and the
// synchronous kill waits for one that is running.

struct PeriodicTimer {
  UINT id;
  PeriodicCallback cb;
  void *arg;
  CRITICAL_SECTION guard;
  bool running;
  uint32_t period;
  uint32_t due;  // when the current call was scheduled (clock_ms)
  bool have_due;
};

static void CALLBACK periodic_main(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  PeriodicTimer *t = reinterpret_cast<PeriodicTimer *>(user);
  EnterCriticalSection(&t->guard);
  if (t->running) {
    // The service keeps a fixed period; follow its grid from the first call
    // so that a late call still reports the time it was meant for. An early
    // call or one a whole period late starts the grid again.
    uint32_t now = clock_ms();
    t->due += t->period;
    int32_t late = static_cast<int32_t>(now - t->due);
    if (!t->have_due || late < 0 || late >= static_cast<int32_t>(t->period)) t->due = now;
    t->have_due = true;
    t->cb(t->arg, t->due);
  }
  LeaveCriticalSection(&t->guard);
}

PeriodicTimer *periodic_start(uint32_t period_ms, PeriodicCallback cb, void *arg) {
  if (period_ms == 0 || period_ms > 1000000u) return nullptr;
  PeriodicTimer *t = new (std::nothrow) PeriodicTimer{};
  if (!t) return nullptr;
  t->cb = cb;
  t->arg = arg;
  t->running = true;
  t->period = period_ms;
  InitializeCriticalSection(&t->guard);
  t->id = timeSetEvent(period_ms, 1, periodic_main, reinterpret_cast<DWORD_PTR>(t),
                       TIME_PERIODIC | TIME_CALLBACK_FUNCTION | TIME_KILL_SYNCHRONOUS);
  if (t->id == 0) {
    DeleteCriticalSection(&t->guard);
    delete t;
    return nullptr;
  }
  return t;
}

void periodic_stop(PeriodicTimer *t) {
  if (!t) return;
  EnterCriticalSection(&t->guard);  // waits for a callback in progress
  t->running = false;
  LeaveCriticalSection(&t->guard);
  timeKillEvent(t->id);
  // A callback that had already been entered when the kill came finds
  // running cleared; wait for it to leave before the record goes.
  EnterCriticalSection(&t->guard);
  LeaveCriticalSection(&t->guard);
  DeleteCriticalSection(&t->guard);
  delete t;
}

}  // namespace zyn::platform
