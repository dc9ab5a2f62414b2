// Run-time choice of the compressor's SIMD kernels.
#include "pictal/compress/cinternal.h"

namespace pictal {

bool have_sse2() {
#if defined(__x86_64__) || defined(_M_X64)
  return true;  // always present on x86-64
#else
  return false;
#endif
}

}  // namespace pictal
