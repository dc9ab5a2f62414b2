// The NeXT and ThunderScan decoders, not built yet (see pending.cpp).
#include "tagrim/tiffint.h"

int TIFFInitThunderScan(TIFF *tif, int scheme) { return TIFFNotConfigured(tif, scheme); }
int TIFFInitNeXT(TIFF *tif, int scheme) { return TIFFNotConfigured(tif, scheme); }

bool _TIFFPendingNeXT(TIFFInitMethod init) { return init == TIFFInitThunderScan || init == TIFFInitNeXT; }
