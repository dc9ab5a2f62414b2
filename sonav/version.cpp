/*
 * Returns the library name followed by the build's version string.
 */
#include "sonav/sonav.h"

extern "C" const char *vorbis_version_string(void) { return "sonav " ZYN_STACK_VERSION; }
