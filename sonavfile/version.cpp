/*
 * Returns a static string; ZYN_STACK_VERSION must be a string literal to be joined to it.
 */
#include "sonavfile/sonavfile.h"

extern "C" const char *ov_version_string(void) { return "sonavfile " ZYN_STACK_VERSION; }
