/*
 * LZW, PackBits and Deflate install as not configured, and the predictor query answers 0.
 */
#include "tagrim/tiffint.h"
int TIFFInitLZW(TIFF *tif, int s) { return TIFFNotConfigured(tif, s); }
int TIFFInitPackBits(TIFF *tif, int s) { return TIFFNotConfigured(tif, s); }
int TIFFInitZIP(TIFF *tif, int s) { return TIFFNotConfigured(tif, s); }
int _TIFFPredictorGetDefault(TIFF *, uint16_t *) { return 0; }
