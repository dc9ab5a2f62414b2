#include "tagrim/tiffint.h"
extern "C" void TIFFPrintDirectory(TIFF *, FILE *, long) {}
