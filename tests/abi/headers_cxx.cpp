// The same headers, compiled as C++ in one translation unit.
#include "pagra/pagra.h"
#include "sonav/sonav.h"
#include "sonavfile/sonavfile.h"
#include "zyn/zyn.h"
#include "pictal/pictal.h"
#include "tagrim/tagrim.h"
#include "zyndraw/zyndraw.h"
#include "aulix/aulix.h"

extern "C" int headers_compile_as_cxx(void) { return 1; }
