/*
 * Returns one compile-time joined string literal with static lifetime, so callers never free it.
 */
#include "pagra/pagra.h"

extern "C" const char *ogg_version_string(void) { return "pagra " ZYN_STACK_VERSION; }
