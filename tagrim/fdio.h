// Open-mode bits of the library (independent of the platform's flags) and
// the helpers shared by the descriptor-based open calls.
#pragma once

#include "tagrim/tagrim.h"

enum { TIFF_O_RDONLY = 0, TIFF_O_WRONLY = 1, TIFF_O_RDWR = 2, TIFF_O_CREAT = 0x100, TIFF_O_TRUNC = 0x200 };

// Converts the first letters of an open mode; -1 after "Bad mode".
int _TIFFgetMode(const char *mode, const char *module);
