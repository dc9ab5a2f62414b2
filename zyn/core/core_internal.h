#ifndef ZYN_CORE_CORE_INTERNAL_H
#define ZYN_CORE_CORE_INTERNAL_H

// Internal pieces of zyn/core shared between its files and the tests.

#include <stddef.h>
#include <stdint.h>

#include "zyn/zyn_core.h"

namespace zyn::core {

// The calling thread's error record: the record inside its ZYN_Thread when
// the thread was made by ZYN_CreateThread, else a record of the thread's own.
ZYN_ErrorRecord *current_error_record();
// Makes `record` the calling thread's error record (null: back to the
// thread's own).
void bind_error_record(ZYN_ErrorRecord *record);

// Number of threads in the thread table, and whether its array exists.
size_t thread_table_count();
bool thread_table_allocated();

// Milliseconds from `start` to `now` on a 32-bit clock that may have wrapped
// once in between.
inline uint32_t ticks_elapsed(uint32_t start, uint32_t now) { return now - start; }

// Timer intervals are multiples of 10 ms; rounding saturates at the largest
// multiple of 10 that fits in 32 bits.
constexpr uint32_t kMaxTimerInterval = 4294967290u;
inline uint32_t round_timer_interval(uint32_t ms) {
  uint64_t r = (static_cast<uint64_t>(ms) + 9u) / 10u * 10u;
  return r > kMaxTimerInterval ? kMaxTimerInterval : static_cast<uint32_t>(r);
}

// Number of timers in the list (0 when the subsystem is not running).
int timer_count();

// Starts the timer subsystem without its periodic timer, for tests that
// drive timer_check() themselves on the given clock (null: ZYN_GetTicks).
// Stopped by the ordinary timer shut-down.
int timer_subsystem_start_without_thread(uint32_t (*clock)());

// Decoding one UTF-8 character, for the converter and its tests: returns the
// number of bytes consumed (0 when the input ends inside the character) and
// stores the code point (U+FFFD for malformed input).
size_t utf8_decode(const uint8_t *src, size_t len, uint32_t *cp);

}  // namespace zyn::core

#endif
