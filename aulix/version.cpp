/*
 * Builds the version text at compile time, from a prefix and ZYN_STACK_VERSION.
 */
#include "aulix/aulix.h"

extern "C" const char *alutVersionString(void) { return "aulix " ZYN_STACK_VERSION; }
