/*
 * Joins the library name and version into one constant string.
 */
#include "zyndraw/zyndraw.h"

extern "C" const char *ZYN_DrawVersionString(void) { return "zyndraw " ZYN_STACK_VERSION; }
