/*
 * Gives C callers the version text, joined at compile time.
 */
#include "pictal/pictal.h"

extern "C" const char *jpeg_version_string(void) { return "pictal " ZYN_STACK_VERSION; }
