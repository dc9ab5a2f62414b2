// Codecs whose implementation is not part of this build yet: they install
// as "not configured", so setting their scheme works and reading or writing
// their data fails with a clear message. Each family has its own file of
// stubs (pending_*.cpp) that gives way to the codec when it is built; the
// family's pending test then answers false.
#include "tagrim/tiffint.h"

bool _TIFFPendingFax(TIFFInitMethod init);
bool _TIFFPendingNeXT(TIFFInitMethod init);

bool _TIFFCodecPending(TIFFInitMethod init) {
  return _TIFFPendingFax(init) || _TIFFPendingNeXT(init);
}
