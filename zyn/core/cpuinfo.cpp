// Processor-feature queries.
#include <atomic>

#include "zyn/zyn_core.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

// Answers processor-feature queries from a bit mask that is read through the CPUID instruction on
// first use and then cached in an atomic. The public queries call features() and test one bit,
// returning 1 or 0. On processors other than x86 the probe leaves the mask at 0.
enum : int {
  kRDTSC = 0x001,
  kMMX = 0x002,
  kMMXExt = 0x004,
  k3DNow = 0x010,
  k3DNowExt = 0x020,
  kSSE = 0x040,
  kSSE2 = 0x080,
  kAltiVec = 0x100,
};

// -1 means not probed yet; a probed mask has only low bits set and so is never negative.
std::atomic<int> g_features{-1};

int probe_features() {
  int f = 0;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a, b, c, d;
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    if (d & (1u << 4)) f |= kRDTSC;
    if (d & (1u << 23)) f |= kMMX;
    if (d & (1u << 25)) f |= kSSE;
    if (d & (1u << 26)) f |= kSSE2;
  }
  // Leaf 0x80000000 reports the highest extended leaf, so 0x80000001 is read only where it exists.
  if (__get_cpuid(0x80000000u, &a, &b, &c, &d) && a >= 0x80000001u &&
      __get_cpuid(0x80000001u, &a, &b, &c, &d)) {
    if (d & (1u << 22)) f |= kMMXExt;
    if (d & (1u << 31)) f |= k3DNow;
    if (d & (1u << 30)) f |= k3DNowExt;
  }
#endif
  return f;
}

int features() {
  int f = g_features.load(std::memory_order_relaxed);
  if (f < 0) {
    f = probe_features();
    g_features.store(f, std::memory_order_relaxed);
  }
  return f;
}

}  // namespace

extern "C" int ZYN_HasRDTSC(void) { return (features() & kRDTSC) ? 1 : 0; }
extern "C" int ZYN_HasMMX(void) { return (features() & kMMX) ? 1 : 0; }
extern "C" int ZYN_HasMMXExt(void) { return (features() & kMMXExt) ? 1 : 0; }
extern "C" int ZYN_Has3DNow(void) { return (features() & k3DNow) ? 1 : 0; }
extern "C" int ZYN_Has3DNowExt(void) { return (features() & k3DNowExt) ? 1 : 0; }
extern "C" int ZYN_HasSSE(void) { return (features() & kSSE) ? 1 : 0; }
extern "C" int ZYN_HasSSE2(void) { return (features() & kSSE2) ? 1 : 0; }
extern "C" int ZYN_HasAltiVec(void) { return (features() & kAltiVec) ? 1 : 0; }
