/*
 * Passes the millisecond count straight to the Windows Sleep call.
 */
#include <windows.h>

#include "aulix/internal.h"

namespace aulix {

void sleep_ms(unsigned ms) { Sleep(ms); }

}  // namespace aulix
