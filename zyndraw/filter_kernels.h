// Byte-filter kernels: a scalar reference set and SSE2 and AVX2 sets with
// the same results, chosen once at run time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zyndraw {

enum BinaryOp {
  kAdd,
  kMean,
  kSub,
  kAbsDiff,
  kMult,
  kMultNor,
  kMultDivby2,
  kMultDivby4,
  kBitAnd,
  kBitOr,
  kDiv,
  kBinaryOpCount
};

enum UnaryOp {
  kBitNegation,    // ~s
  kAddByte,        // min(s + p1, 255)
  kAddUint,        // min(s + byte (i mod 4) of p1, 255)
  kAddByteToHalf,  // min(s / 2 + p1, 255)
  kSubByte,        // max(s - p1, 0)
  kSubUint,        // max(s - byte (i mod 4) of p1, 0)
  kShiftRight,     // s >> p1 (p1 in 1..8)
  kMultByByte,     // min(s * p1, 255)
  kShiftRightAndMultByByte,  // min((s >> p1) * p2, 255)
  kShiftLeftByte,  // (s << p1) & 255
  kShiftLeft,      // min(s << p1, 255)
  kBinarize,       // s >= p1 ? 255 : 0
  kClipToRange,    // s < p1 ? p1 : s > p2 ? p2 : s
  kShiftRightUint,  // per 32-bit word: w >> (p1 mod 32); n is the byte count
  kShiftLeftUint,   // per 32-bit word: w << (p1 mod 32)
  kUnaryOpCount
};

using BinaryKernel = void (*)(const uint8_t *a, const uint8_t *b, uint8_t *d, size_t n);
using UnaryKernel = void (*)(const uint8_t *s, uint8_t *d, size_t n, uint32_t p1, uint32_t p2);

struct FilterKernels {
  BinaryKernel binary[kBinaryOpCount];
  UnaryKernel unary[kUnaryOpCount];
};

const FilterKernels &scalar_filter_kernels();
// The SSE2 set, or null where SSE2 is not available.
const FilterKernels *sse2_filter_kernels();
// The SSE2 set with AVX2 kernels where they pay, or null where AVX2 is not
// available or not built.
const FilterKernels *avx2_filter_kernels();
// The set the exported filters use.
const FilterKernels &active_filter_kernels();

// A byte map that is (mul * s + add) mod 256 except on a run of inputs at
// one end, where it is 255: the shape of the linear normalization.
struct LinearBytes {
  enum Mode { kNoSaturation, kSaturateAbove, kSaturateBelow };
  uint8_t table[256];  // the map itself, for tails and checks
  uint16_t mul, add;
  Mode mode;
  uint8_t edge;  // saturated for s >= edge (above) or s <= edge (below)
  // Derives mul, add, mode and edge from the table; false when the table
  // has another shape.
  bool fit();
};
void linear_bytes_sse2(const uint8_t *s, uint8_t *d, size_t n, const LinearBytes &f);

// Applies a 256-entry table to n bytes.
void apply_table(const uint8_t *table, const uint8_t *s, uint8_t *d, size_t n);

}  // namespace zyndraw
