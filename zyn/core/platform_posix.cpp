// POSIX implementation of the platform operations.
#include "zyn/core/platform.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include <atomic>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace zyn::platform {

namespace {

void copy_text(char *dst, size_t cap, const char *src) {
  if (cap == 0) return;
  size_t n = src ? strlen(src) : 0;
  if (n >= cap) n = cap - 1;
  if (n) memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

// ---- environment -------------------------------------------------------

int64_t env_get(const char *name, char *buf, size_t cap) {
  const char *v = getenv(name);
  if (!v) return -1;
  size_t n = strlen(v);
  if (n < cap) memcpy(buf, v, n + 1);
  return static_cast<int64_t>(n);
}

int env_set(const char *name, const char *value) {
  if (!name || !*name || strchr(name, '=')) return -1;
  if (!value || !*value) return unsetenv(name) == 0 ? 0 : -1;
  return setenv(name, value, 1) == 0 ? 0 : -1;
}

// ---- shared objects ----------------------------------------------------

void *lib_open(const char *path, char *err, size_t errcap) {
  dlerror();
  void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!h) copy_text(err, errcap, dlerror());
  return h;
}

void *lib_symbol(void *lib, const char *name, char *err, size_t errcap) {
  dlerror();
  void *sym = dlsym(lib, name);
  if (!sym) {
    const char *e = dlerror();
    copy_text(err, errcap, e ? e : "symbol not found");
  }
  return sym;
}

void lib_close(void *lib) {
  if (lib) dlclose(lib);
}

// ---- signals -----------------------------------------------------------

SignalHandler signal_default() { return SIG_DFL; }

SignalHandler signal_exchange(int sig, SignalHandler handler) {
  struct sigaction sa, old;
  memset(&sa, 0, sizeof sa);
  memset(&old, 0, sizeof old);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  if (sigaction(sig, &sa, &old) != 0) return SIG_ERR;
  if (old.sa_flags & SA_SIGINFO) {
    // A three-argument handler cannot be handed back through this
    // interface: put it back and report it as foreign.
    sigaction(sig, &old, nullptr);
    return SIG_IGN;
  }
  return old.sa_handler;
}

void signal_raise(int sig) { raise(sig); }

// ---- files -------------------------------------------------------------

void *file_open(const char *name, bool read, bool write, unsigned disposition) {
  int flags;
  if (read && write)
    flags = O_RDWR;
  else if (write)
    flags = O_WRONLY;
  else if (read)
    flags = O_RDONLY;
  else
    return nullptr;
  switch (disposition) {
    case kCreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case kOpenExisting: break;
    case kOpenAlways: flags |= O_CREAT; break;
    case kTruncateExisting: flags |= O_TRUNC; break;
    default: return nullptr;
  }
  if ((flags & (O_CREAT | O_TRUNC)) && !write) return nullptr;
  int fd;
  do {
    fd = open(name, flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  // The handle is the descriptor plus one, so that 0 stays free for "none".
  return reinterpret_cast<void *>(static_cast<intptr_t>(fd) + 1);
}

static int fd_of(void *file) { return static_cast<int>(reinterpret_cast<intptr_t>(file) - 1); }

int64_t file_read(void *file, void *dst, size_t n) {
  int fd = fd_of(file);
  size_t done = 0;
  while (done < n) {
    ssize_t r = read(fd, static_cast<char *>(dst) + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return done ? static_cast<int64_t>(done) : -1;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<int64_t>(done);
}

int64_t file_write(void *file, const void *src, size_t n) {
  int fd = fd_of(file);
  size_t done = 0;
  while (done < n) {
    ssize_t r = write(fd, static_cast<const char *>(src) + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) return -1;
    done += static_cast<size_t>(r);
  }
  return static_cast<int64_t>(done);
}

int64_t file_seek(void *file, int64_t offset, int whence) {
  int fd = fd_of(file);
  int w = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : -1;
  if (w < 0) return -1;
  off_t before = lseek(fd, 0, SEEK_CUR);
  if (before < 0) return -1;
  off_t pos = lseek(fd, static_cast<off_t>(offset), w);
  if (pos < 0) return -1;
  if (pos > INT32_MAX) {
    lseek(fd, before, SEEK_SET);
    return -1;
  }
  return static_cast<int64_t>(pos);
}

void file_close(void *file) {
  if (file) close(fd_of(file));
}

// ---- threads -----------------------------------------------------------

struct Thread {
  pthread_t tid;
  ThreadEntry entry;
  void *arg;
};

static void *thread_trampoline(void *p) {
  Thread *t = static_cast<Thread *>(p);
#if defined(__SANITIZE_ADDRESS__)
  // Cancellation unwinds the thread's frames without the address
  // sanitizer's stack bookkeeping; clear it before the thread ends.
  try {
    t->entry(t->arg);
  } catch (...) {  // the cancellation unwind; passed on
    __asan_handle_no_return();
    throw;
  }
#else
  t->entry(t->arg);
#endif
  return nullptr;
}

// Set on the periodic timer's thread when it runs at the raised level.
static thread_local bool t_timer_priority = false;

Thread *thread_start(ThreadEntry entry, void *arg) {
  Thread *t = new (std::nothrow) Thread{};
  if (!t) return nullptr;
  t->entry = entry;
  t->arg = arg;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    delete t;
    return nullptr;
  }
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
  if (t_timer_priority) {
    // A thread started from a timer callback gets the ordinary level, not
    // the raised one of the timer thread it would otherwise inherit.
    struct sched_param sp;
    memset(&sp, 0, sizeof sp);
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_OTHER);
    pthread_attr_setschedparam(&attr, &sp);
  }
  int rc = pthread_create(&t->tid, &attr, thread_trampoline, t);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete t;
    return nullptr;
  }
  return t;
}

void thread_join(Thread *t) {
  if (!t) return;
  pthread_join(t->tid, nullptr);
  delete t;
}

void thread_kill(Thread *t) {
  if (t) pthread_cancel(t->tid);
}

uint32_t thread_id() {
#if defined(__linux__)
  return static_cast<uint32_t>(syscall(SYS_gettid));
#else
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pthread_self()));
#endif
}

void thread_yield() { sched_yield(); }

// ---- recursive mutex ---------------------------------------------------

struct Mutex {
  pthread_mutex_t m;
};

Mutex *mutex_create() {
  Mutex *m = new (std::nothrow) Mutex;
  if (!m) return nullptr;
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) {
    delete m;
    return nullptr;
  }
  // Recursive mutexes also check the owner on unlock (EPERM). Priority
  // inheritance: a thread holding a mutex the timer thread waits for runs at
  // the timer thread's level until it lets go, so a busy machine cannot park
  // the timer behind an ordinary thread (the list mutex, an application's
  // own locks taken in callbacks).
  // A system without priority-inheriting mutexes gets plain ones.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  int rc = pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT) == 0 ? pthread_mutex_init(&m->m, &attr) : -1;
  if (rc != 0) {
    pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_NONE);
    rc = pthread_mutex_init(&m->m, &attr);
  }
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) {
    delete m;
    return nullptr;
  }
  return m;
}

void mutex_destroy(Mutex *m) {
  if (!m) return;
  pthread_mutex_destroy(&m->m);
  delete m;
}

int mutex_lock(Mutex *m) { return pthread_mutex_lock(&m->m) == 0 ? 0 : -1; }
int mutex_unlock(Mutex *m) { return pthread_mutex_unlock(&m->m) == 0 ? 0 : -1; }

// ---- counting semaphore ------------------------------------------------
// A count under a mutex and a condition variable on the monotonic clock.

struct Semaphore {
  pthread_mutex_t m;
  pthread_cond_t c;
  uint32_t count;
};

Semaphore *semaphore_create(uint32_t initial) {
  if (initial > kSemaphoreMax) return nullptr;
  Semaphore *s = new (std::nothrow) Semaphore;
  if (!s) return nullptr;
  s->count = initial;
  if (pthread_mutex_init(&s->m, nullptr) != 0) {
    delete s;
    return nullptr;
  }
  pthread_condattr_t ca;
  pthread_condattr_init(&ca);
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  int rc = pthread_cond_init(&s->c, &ca);
  pthread_condattr_destroy(&ca);
  if (rc != 0) {
    pthread_mutex_destroy(&s->m);
    delete s;
    return nullptr;
  }
  return s;
}

void semaphore_destroy(Semaphore *s) {
  if (!s) return;
  pthread_cond_destroy(&s->c);
  pthread_mutex_destroy(&s->m);
  delete s;
}

static void unlock_on_cancel(void *m) { pthread_mutex_unlock(static_cast<pthread_mutex_t *>(m)); }

int semaphore_wait(Semaphore *s, uint32_t ms) {
  if (pthread_mutex_lock(&s->m) != 0) return -1;
  int result = 0;
  // A thread cancelled inside the wait (ZYN_KillThread) must not leave the
  // semaphore locked for everyone else.
  pthread_cleanup_push(unlock_on_cancel, &s->m);
  if (ms == kWaitForever) {
    while (s->count == 0) {
      int rc = pthread_cond_wait(&s->c, &s->m);
      if (rc != 0) {
        result = -1;
        break;
      }
    }
  } else if (s->count == 0 && ms != 0) {
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    while (s->count == 0) {
      int rc = pthread_cond_timedwait(&s->c, &s->m, &deadline);
      if (rc == ETIMEDOUT) break;
      if (rc != 0) {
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
  pthread_cleanup_pop(1);
  return result;
}

int semaphore_post(Semaphore *s) {
  if (pthread_mutex_lock(&s->m) != 0) return -1;
  if (s->count >= kSemaphoreMax) {
    pthread_mutex_unlock(&s->m);
    return -1;
  }
  ++s->count;
  pthread_cond_signal(&s->c);
  pthread_mutex_unlock(&s->m);
  return 0;
}

// ---- time --------------------------------------------------------------

uint32_t clock_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

bool clock_begin_period(uint32_t) { return true; }
void clock_end_period(uint32_t) {}

void sleep_ms(uint32_t ms) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(ms / 1000);
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
  }
}

// ---- periodic timer ----------------------------------------------------
// A thread that sleeps to absolute deadlines on the monotonic clock, so that
// the callbacks keep to the period's grid.

struct PeriodicTimer {
  pthread_t tid;
  uint32_t period_ms;
  PeriodicCallback cb;
  void *arg;
  std::atomic<bool> stop{false};
};

static int64_t monotonic_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The next whole millisecond at or after ns.
static int64_t ceil_ms(int64_t ns) { return (ns + 999999) / 1000000 * 1000000; }

// Like the multimedia timers of other systems, the ticks run at a raised
// priority when the process may have one: the lowest real-time level, so
// that audio and other real-time threads still come first, and ordinary
// threads, however many are runnable, cannot hold a tick back by their time
// slices. Otherwise (no privilege) the thread stays at the ordinary level.
// The kernel's real-time limit still leaves the rest of the system its share
// should a callback spin. A thread that already has a real-time level (the
// application's own) keeps it.
static bool raise_timer_priority() {
  struct sched_param sp;
  memset(&sp, 0, sizeof sp);
  int policy = SCHED_OTHER;
  if (pthread_getschedparam(pthread_self(), &policy, &sp) == 0 && (policy == SCHED_FIFO || policy == SCHED_RR))
    return false;
  memset(&sp, 0, sizeof sp);
  sp.sched_priority = sched_get_priority_min(SCHED_FIFO);
  return sp.sched_priority >= 0 && pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0;
}

static void *periodic_main(void *p) {
  PeriodicTimer *t = static_cast<PeriodicTimer *>(p);
  t_timer_priority = raise_timer_priority();
  const int64_t step_ns = static_cast<int64_t>(t->period_ms) * 1000000LL;
  // The grid starts on a whole millisecond, so that every deadline is an
  // exact reading of clock_ms() and can be handed to the callback as such.
  int64_t next = ceil_ms(monotonic_ns());
  while (!t->stop.load(std::memory_order_acquire)) {
    next += step_ns;
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(next / 1000000000LL);
    ts.tv_nsec = static_cast<long>(next % 1000000000LL);
    int rc;
    do {
      rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    } while (rc == EINTR);
    if (t->stop.load(std::memory_order_acquire)) break;
    t->cb(t->arg, static_cast<uint32_t>(static_cast<uint64_t>(next / 1000000LL)));
    // After a long stall (a slow callback, a suspended process) start the
    // grid again from now rather than firing a burst to catch up.
    int64_t now = monotonic_ns();
    if (now - next > 4 * step_ns) next = ceil_ms(now);
  }
  return nullptr;
}

PeriodicTimer *periodic_start(uint32_t period_ms, PeriodicCallback cb, void *arg) {
  if (period_ms == 0 || period_ms > 1000000u) return nullptr;
  PeriodicTimer *t = new (std::nothrow) PeriodicTimer;
  if (!t) return nullptr;
  t->period_ms = period_ms;
  t->cb = cb;
  t->arg = arg;
  if (pthread_create(&t->tid, nullptr, periodic_main, t) != 0) {
    delete t;
    return nullptr;
  }
  return t;
}

void periodic_stop(PeriodicTimer *t) {
  if (!t) return;
  t->stop.store(true, std::memory_order_release);
  pthread_join(t->tid, nullptr);
  delete t;
}

// ---- shared memory -------------------------------------------------------

void *shm_create(size_t size, int *id) {
  int shmid = shmget(IPC_PRIVATE, size ? size : 1, IPC_CREAT | 0600);
  if (shmid < 0) return nullptr;
  void *p = shmat(shmid, nullptr, 0);
  if (p == reinterpret_cast<void *>(-1)) {
    shmctl(shmid, IPC_RMID, nullptr);
    return nullptr;
  }
  *id = shmid;
  return p;
}

void shm_release(int id) { shmctl(id, IPC_RMID, nullptr); }

void shm_detach(void *address) {
  if (address) shmdt(address);
}

}  // namespace zyn::platform
