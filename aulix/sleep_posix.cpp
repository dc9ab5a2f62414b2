/*
 * Sleeps through nanosleep, resuming with the time left whenever a signal cuts it short.
 */
#include <cerrno>
#include <ctime>

#include "aulix/internal.h"

namespace aulix {

void sleep_ms(unsigned ms) {
  timespec t;
  t.tv_sec = static_cast<time_t>(ms / 1000);
  t.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

}  // namespace aulix
