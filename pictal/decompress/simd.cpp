// Run-time choice of the SIMD kernels.
#include "pictal/decompress/idct_kernels.h"

namespace pictal {
namespace {
bool g_simd_allowed = true;
int g_refine_form_cap = 2;
}
bool simd_allowed() { return g_simd_allowed; }
void set_simd_allowed(bool allowed) { g_simd_allowed = allowed; }
int refine_form_cap() { return g_refine_form_cap; }
void set_refine_form_cap(int cap) { g_refine_form_cap = cap; }
}  // namespace pictal
