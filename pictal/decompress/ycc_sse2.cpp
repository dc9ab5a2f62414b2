// SSE2 YCbCr to RGB conversion (placeholder until the vector kernel lands).
#include "pictal/decompress/upsample_kernels.h"

namespace pictal {
YccRowFn ycc_rgb_row_simd() { return nullptr; }
}  // namespace pictal
