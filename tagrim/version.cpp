#include "tagrim/tagrim.h"

extern "C" const char *TIFFGetVersion(void) { return "tagrim " ZYN_STACK_VERSION; }
