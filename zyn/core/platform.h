#ifndef ZYN_CORE_PLATFORM_H
#define ZYN_CORE_PLATFORM_H

// The operating-system services zyn runs on. Every part of zyn reaches the
// system only through these operations; platform_posix.cpp implements them
// with POSIX (pthreads, CLOCK_MONOTONIC, clock_nanosleep, dlopen) and
// platform_win32.cpp with the Windows kernel, multimedia and module services.

#include <stddef.h>
#include <stdint.h>

namespace zyn::platform {

// ---- environment -------------------------------------------------------

// Copies the value of `name` with its terminator into buf when it fits.
// Returns the value's length (without terminator), or -1 when it is unset.
int64_t env_get(const char *name, char *buf, size_t cap);
// Sets `name` to `value` (copied); a null or empty value removes it.
// 0, or -1 when the system refuses.
int env_set(const char *name, const char *value);

// ---- shared objects ----------------------------------------------------

// Null on failure, with the system's message copied into err (terminated;
// an empty text when the system gives none).
void *lib_open(const char *path, char *err, size_t errcap);
void *lib_symbol(void *lib, const char *name, char *err, size_t errcap);
void lib_close(void *lib);

// ---- signals -----------------------------------------------------------

using SignalHandler = void (*)(int);
// The default disposition, as a handler value.
SignalHandler signal_default();
// Installs handler for sig and returns the previous one.
SignalHandler signal_exchange(int sig, SignalHandler handler);
void signal_raise(int sig);

// ---- files -------------------------------------------------------------

// Creation dispositions, combined by bitwise or from the mode characters
// ('r' existing, 'w' create or truncate, 'a' open or create). Values other
// than the four below make the open fail.
enum : unsigned {
  kCreateAlways = 2,   // 'w'
  kOpenExisting = 3,   // 'r'
  kOpenAlways = 4,     // 'a'
  kTruncateExisting = 5,
};

// Null when the file cannot be opened (no dialog box, no message stored).
void *file_open(const char *name, bool read, bool write, unsigned disposition);
// Bytes moved, or -1.
int64_t file_read(void *file, void *dst, size_t n);
int64_t file_write(void *file, const void *src, size_t n);
// whence 0 start, 1 current, 2 end. New position, or -1 on failure or when
// the position would not fit in 32 signed bits (the position is unchanged
// then).
int64_t file_seek(void *file, int64_t offset, int whence);
void file_close(void *file);

// ---- threads -----------------------------------------------------------

using ThreadEntry = void (*)(void *arg);
struct Thread;  // opaque handle
// Starts entry(arg) on a new thread; null when the system refuses.
Thread *thread_start(ThreadEntry entry, void *arg);
// Waits without limit for the thread to end and releases the handle.
void thread_join(Thread *thread);
// Terminates the thread forcibly (it may be stopped at its next
// cancellation point on POSIX); the handle stays valid for thread_join.
void thread_kill(Thread *thread);
// The calling thread's system id.
uint32_t thread_id();
// Lets other threads run.
void thread_yield();

// ---- recursive mutex ---------------------------------------------------

struct Mutex;
Mutex *mutex_create();
void mutex_destroy(Mutex *m);
// 0 or -1.
int mutex_lock(Mutex *m);
// 0, or -1 when the caller does not own the mutex.
int mutex_unlock(Mutex *m);

// ---- counting semaphore ------------------------------------------------

struct Semaphore;
constexpr uint32_t kWaitForever = 0xFFFFFFFFu;
constexpr uint32_t kSemaphoreMax = 32768;
Semaphore *semaphore_create(uint32_t initial);
void semaphore_destroy(Semaphore *s);
// 0 obtained, 1 timed out, -1 failed. kWaitForever waits without limit.
int semaphore_wait(Semaphore *s, uint32_t ms);
// 0, or -1 (for example at the maximum count).
int semaphore_post(Semaphore *s);

// ---- time --------------------------------------------------------------

// Millisecond clock; wraps at 32 bits.
uint32_t clock_ms();
// Asks for a clock and timer resolution of ms milliseconds; false when
// refused. Every successful begin is paired with an end.
bool clock_begin_period(uint32_t ms);
void clock_end_period(uint32_t ms);
void sleep_ms(uint32_t ms);

// ---- periodic timer ----------------------------------------------------

// due_ms is the clock_ms() value of the moment the call was scheduled for
// (the call itself may come later when the system is busy).
using PeriodicCallback = void (*)(void *arg, uint32_t due_ms);
struct PeriodicTimer;
// Calls cb(arg, due_ms) every period_ms on a thread of its own; null when
// the system refuses.
PeriodicTimer *periodic_start(uint32_t period_ms, PeriodicCallback cb, void *arg);
// Stops the timer: when it returns no callback runs or will run. Must not be
// called from the callback itself.
void periodic_stop(PeriodicTimer *timer);

#ifndef _WIN32
// ---- shared memory (System V segments, for the display server) ----------

// A private segment of `size` bytes, attached; its id in *id. Null when the
// system refuses. The segment is marked for removal once the last process
// detaches it (shm_release).
void *shm_create(size_t size, int *id);
// Marks the segment for removal; it lives on while attached.
void shm_release(int id);
// Detaches a segment made by shm_create.
void shm_detach(void *address);
#endif

}  // namespace zyn::platform

#endif
