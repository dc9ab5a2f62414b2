// SSE2 accurate integer IDCT (placeholder until the vector kernel lands).
#include "pictal/decompress/idct_kernels.h"

namespace pictal {
IslowSimdFn idct_islow_simd() { return nullptr; }
}  // namespace pictal
