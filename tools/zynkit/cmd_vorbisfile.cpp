// Ogg Vorbis file commands.
#include <cstdio>

#include "zynkit.h"

namespace zynkit {

bool print_vorbis_links(const char *, FILE *) { return false; }

}  // namespace zynkit
