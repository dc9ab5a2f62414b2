// Run-time choice of the SIMD kernels.
#include "pictal/decompress/idct_kernels.h"

namespace pictal {
namespace {
bool g_simd_allowed = true;
}
bool simd_allowed() { return g_simd_allowed; }
void set_simd_allowed(bool allowed) { g_simd_allowed = allowed; }
}  // namespace pictal
