// Codecs whose implementation is not part of this build yet: they install
// as "not configured", so setting their scheme works and reading or writing
// their data fails with a clear message. Each one leaves this file when its
// codec is built.
#include "tagrim/tiffint.h"

int TIFFInitThunderScan(TIFF *tif, int scheme) { return TIFFNotConfigured(tif, scheme); }
int TIFFInitNeXT(TIFF *tif, int scheme) { return TIFFNotConfigured(tif, scheme); }
int TIFFInitJPEG(TIFF *tif, int scheme) { return TIFFNotConfigured(tif, scheme); }
int TIFFInitCCITTRLE(TIFF *tif, int scheme) { return TIFFNotConfigured(tif, scheme); }
int TIFFInitCCITTRLEW(TIFF *tif, int scheme) { return TIFFNotConfigured(tif, scheme); }
int TIFFInitCCITTFax3(TIFF *tif, int scheme) { return TIFFNotConfigured(tif, scheme); }
int TIFFInitCCITTFax4(TIFF *tif, int scheme) { return TIFFNotConfigured(tif, scheme); }
int TIFFInitPixarLog(TIFF *tif, int scheme) { return TIFFNotConfigured(tif, scheme); }
int TIFFInitVeskaLog(TIFF *tif, int scheme) { return TIFFNotConfigured(tif, scheme); }

bool _TIFFCodecPending(TIFFInitMethod init) {
  return init == TIFFInitThunderScan || init == TIFFInitNeXT || init == TIFFInitJPEG ||
         init == TIFFInitCCITTRLE || init == TIFFInitCCITTRLEW || init == TIFFInitCCITTFax3 ||
         init == TIFFInitCCITTFax4 || init == TIFFInitPixarLog || init == TIFFInitVeskaLog;
}
