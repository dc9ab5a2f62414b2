// The fax codecs, not built yet (see pending.cpp).
#include "tagrim/tiffint.h"

// The four fax initialisers leave the file with no working codec, and the test below answers true
// for exactly these four, so the registry counts them as unconfigured.
int TIFFInitCCITTRLE(TIFF *tif, int scheme) { return TIFFNotConfigured(tif, scheme); }
int TIFFInitCCITTRLEW(TIFF *tif, int scheme) { return TIFFNotConfigured(tif, scheme); }
int TIFFInitCCITTFax3(TIFF *tif, int scheme) { return TIFFNotConfigured(tif, scheme); }
int TIFFInitCCITTFax4(TIFF *tif, int scheme) { return TIFFNotConfigured(tif, scheme); }

bool _TIFFPendingFax(TIFFInitMethod init) {
  return init == TIFFInitCCITTRLE || init == TIFFInitCCITTRLEW || init == TIFFInitCCITTFax3 ||
         init == TIFFInitCCITTFax4;
}
