/*
 * Returns one constant string joined from two literals at compile time.
 */
#include "zyn/zyn.h"

extern "C" const char *ZYN_VersionString(void) { return "zyn " ZYN_STACK_VERSION; }
