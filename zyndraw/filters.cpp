// The exported byte-image filters: parameter checks, then the kernels.
#include <initializer_list>

#include "zyndraw/filter_kernels.h"
#include "zyndraw/zyndraw.h"

using namespace zyndraw;

namespace {

// The switch that callers use to steer the old vector path; the results are
// the same either way.
int g_vector_switch = 1;

// Common body of the two-source filters: a null pointer gives -1, anything else goes to the active
// kernel for op. The length is taken on trust, so all three buffers must hold at least n bytes.
int run_binary(BinaryOp op, const uint8_t *a, const uint8_t *b, uint8_t *d, uint32_t n) {
  if (!a || !b || !d) return -1;
  active_filter_kernels().binary[op](a, b, d, n);
  return 0;
}

// The meaning of p1 and p2 depends on op: a byte operand, a four-byte pattern, a shift count or a
// pair of bounds. Only the pointers are checked here, so a wrapper has to reject bad shift counts
// before it calls.
int run_unary(UnaryOp op, const uint8_t *s, uint8_t *d, uint32_t n, uint32_t p1 = 0,
              uint32_t p2 = 0) {
  if (!s || !d) return -1;
  active_filter_kernels().unary[op](s, d, n, p1, p2);
  return 0;
}

// A count of 0 is refused, not treated as a copy. The full width is accepted: shifting a byte by 8
// clears it in the shifts that drop bits.
bool shift8_ok(uint8_t n) { return n >= 1 && n <= 8; }
bool shift32_ok(uint8_t n) { return n >= 1 && n <= 32; }

}  // namespace

extern "C" int ZYN_imageFilterMMXdetect(void) {
  // The processor-feature query of this system reports no MMX.
  return 0;
}
extern "C" void ZYN_imageFilterMMXoff(void) { g_vector_switch = 0; }
extern "C" void ZYN_imageFilterMMXon(void) { g_vector_switch = 1; }
extern "C" void ZYN_imageFilterAlignStack(void) {}
extern "C" void ZYN_imageFilterRestoreStack(void) {}

// Stamps out one exported function with C linkage per operation; they differ only in name and op,
// so a change to the checks belongs in run_binary.
#define ZYN_BINARY_FILTER(name, op)                                                           \
  extern "C" int name(const uint8_t *src1, const uint8_t *src2, uint8_t *dest,                \
                      uint32_t length) {                                                      \
    return run_binary(op, src1, src2, dest, length);                                          \
  }

// The name and the op in each line must match, since nothing else ties them together. By the SSE2
// kernels, Mult clamps and MultNor wraps: 200 and 2 give 255 in the first and 144 in the second.
ZYN_BINARY_FILTER(ZYN_imageFilterAdd, kAdd)
ZYN_BINARY_FILTER(ZYN_imageFilterMean, kMean)
ZYN_BINARY_FILTER(ZYN_imageFilterSub, kSub)
ZYN_BINARY_FILTER(ZYN_imageFilterAbsDiff, kAbsDiff)
ZYN_BINARY_FILTER(ZYN_imageFilterMult, kMult)
ZYN_BINARY_FILTER(ZYN_imageFilterMultNor, kMultNor)
ZYN_BINARY_FILTER(ZYN_imageFilterMultDivby2, kMultDivby2)
ZYN_BINARY_FILTER(ZYN_imageFilterMultDivby4, kMultDivby4)
ZYN_BINARY_FILTER(ZYN_imageFilterBitAnd, kBitAnd)
ZYN_BINARY_FILTER(ZYN_imageFilterBitOr, kBitOr)
ZYN_BINARY_FILTER(ZYN_imageFilterDiv, kDiv)

extern "C" int ZYN_imageFilterBitNegation(const uint8_t *src1, uint8_t *dest, uint32_t length) {
  return run_unary(kBitNegation, src1, dest, length);
}
extern "C" int ZYN_imageFilterAddByte(const uint8_t *src1, uint8_t *dest, uint32_t length,
                                      uint8_t c) {
  return run_unary(kAddByte, src1, dest, length, c);
}
// c acts on bytes by position, not as one number: 0x00FF0000 raises the third byte of each group
// of four to 255 and leaves the others alone.
extern "C" int ZYN_imageFilterAddUint(const uint8_t *src1, uint8_t *dest, uint32_t length,
                                      uint32_t c) {
  return run_unary(kAddUint, src1, dest, length, c);
}
// Each byte is halved, rounding down, before c is added with saturation: 201 with c = 100 gives
// 200, and with c = 200 it gives 255.
extern "C" int ZYN_imageFilterAddByteToHalf(const uint8_t *src1, uint8_t *dest, uint32_t length,
                                            uint8_t c) {
  return run_unary(kAddByteToHalf, src1, dest, length, c);
}
extern "C" int ZYN_imageFilterSubByte(const uint8_t *src1, uint8_t *dest, uint32_t length,
                                      uint8_t c) {
  return run_unary(kSubByte, src1, dest, length, c);
}
// Each byte of c is subtracted from its own position and stops at 0, so a small byte never borrows
// from its neighbour.
extern "C" int ZYN_imageFilterSubUint(const uint8_t *src1, uint8_t *dest, uint32_t length,
                                      uint32_t c) {
  return run_unary(kSubUint, src1, dest, length, c);
}
extern "C" int ZYN_imageFilterShiftRight(const uint8_t *src1, uint8_t *dest, uint32_t length,
                                         uint8_t n) {
  // The count is tested before the pointers, and a refused count leaves dest unwritten.
  if (!shift8_ok(n)) return -1;
  return run_unary(kShiftRight, src1, dest, length, n);
}
// Shifts whole 32-bit words, so bits do cross byte borders: the bytes 0, 1, 0, 0 form the word
// 256, and a shift by 1 turns them into 128, 0, 0, 0.
extern "C" int ZYN_imageFilterShiftRightUint(const uint8_t *src1, uint8_t *dest, uint32_t length,
                                             uint8_t n) {
  if (!shift32_ok(n)) return -1;
  return run_unary(kShiftRightUint, src1, dest, length, n);
}
extern "C" int ZYN_imageFilterMultByByte(const uint8_t *src1, uint8_t *dest, uint32_t length,
                                         uint8_t c) {
  return run_unary(kMultByByte, src1, dest, length, c);
}
// The shift comes first and loses its remainder: 10 with n = 2 and c = 3 gives 2 * 3 = 6. The
// product saturates at 255.
extern "C" int ZYN_imageFilterShiftRightAndMultByByte(const uint8_t *src1, uint8_t *dest,
                                                      uint32_t length, uint8_t n, uint8_t c) {
  if (!shift8_ok(n)) return -1;
  return run_unary(kShiftRightAndMultByByte, src1, dest, length, n, c);
}
// Bits shifted out at the top are dropped, so 200 by 1 gives 144; ZYN_imageFilterShiftLeft
// saturates the same input to 255.
extern "C" int ZYN_imageFilterShiftLeftByte(const uint8_t *src1, uint8_t *dest, uint32_t length,
                                            uint8_t n) {
  if (!shift8_ok(n)) return -1;
  return run_unary(kShiftLeftByte, src1, dest, length, n);
}
extern "C" int ZYN_imageFilterShiftLeftUint(const uint8_t *src1, uint8_t *dest, uint32_t length,
                                            uint8_t n) {
  if (!shift32_ok(n)) return -1;
  return run_unary(kShiftLeftUint, src1, dest, length, n);
}
extern "C" int ZYN_imageFilterShiftLeft(const uint8_t *src1, uint8_t *dest, uint32_t length,
                                        uint8_t n) {
  if (!shift8_ok(n)) return -1;
  return run_unary(kShiftLeft, src1, dest, length, n);
}
// The threshold is inclusive, so t = 0 turns the whole image to 255.
extern "C" int ZYN_imageFilterBinarizeUsingThreshold(const uint8_t *src1, uint8_t *dest,
                                                     uint32_t length, uint8_t t) {
  return run_unary(kBinarize, src1, dest, length, t);
}
// The bounds are passed on without an order check; swapped ones are not exchanged.
extern "C" int ZYN_imageFilterClipToRange(const uint8_t *src1, uint8_t *dest, uint32_t length,
                                          uint8_t tmin, uint8_t tmax) {
  return run_unary(kClipToRange, src1, dest, length, tmin, tmax);
}

namespace zyndraw {

// One byte of the linear normalization, in 64-bit arithmetic that saturates
// instead of overflowing: values above 255 become 255, negative values keep
// their low 8 bits.
uint8_t normalize_byte(int s, int32_t cmin, int32_t cmax, int32_t nmin, int32_t nmax) {
  // The factor is a truncated integer: mapping 0..100 to 0..255 uses 2, so 100 becomes 200. The
  // differences are taken in 64 bits because two int32_t values can lie further apart than 32 bits
  // hold. cmin must differ from cmax, or this divides by zero.
  int64_t factor = (static_cast<int64_t>(nmax) - nmin) / (static_cast<int64_t>(cmax) - cmin);
  int64_t prod, v;
  int64_t delta = static_cast<int64_t>(s) - cmin;
  // On overflow the signs of the operands tell which end of the range the true product lies
  // beyond.
  if (__builtin_mul_overflow(factor, delta, &prod))
    prod = ((factor < 0) != (delta < 0)) ? INT64_MIN : INT64_MAX;
  if (__builtin_add_overflow(prod, static_cast<int64_t>(nmin), &v))
    v = prod < 0 ? INT64_MIN : INT64_MAX;
  if (v > 255) v = 255;
  // The mask keeps the low byte of a negative result: -10 becomes 246.
  return static_cast<uint8_t>(static_cast<uint64_t>(v) & 0xFF);
}

// Looks for constants with which linear_bytes_sse2 reproduces the table. Each candidate is
// compared with the 256 entries until one differs, so success means an exact match; on false, mul,
// add, mode and edge are not written.
bool LinearBytes::fit() {
  // The step from 0 to 1 gives mul (mod 256) unless 0 or 1 saturates; try
  // both ends as the unsaturated reference.
  for (int ref = 0; ref < 2; ++ref) {
    int s0 = ref ? 254 : 0;
    uint16_t m = static_cast<uint8_t>(table[s0 + 1] - table[s0]);
    // Solves table[s0] = m * s0 + a modulo 256: with m = 1 and table[254] = 10, a is 12, because
    // 254 + 12 = 266 wraps to 10.
    uint16_t a = static_cast<uint8_t>(table[s0] - m * s0);
    auto lin = [&](int s) { return static_cast<uint8_t>(m * s + a); };
    for (Mode md : {kNoSaturation, kSaturateAbove, kSaturateBelow}) {
      for (int e = 0; e < 256; ++e) {
        // Without saturation the edge plays no part, so one round is enough.
        if (md == kNoSaturation && e) break;
        bool ok = true;
        for (int s = 0; s < 256 && ok; ++s) {
          bool sat = md == kSaturateAbove ? s >= e : md == kSaturateBelow ? s <= e : false;
          ok = table[s] == (sat ? 255 : lin(s));
        }
        if (ok) {
          mul = m;
          add = a;
          mode = md;
          edge = static_cast<uint8_t>(e);
          return true;
        }
      }
    }
  }
  return false;
}

}  // namespace zyndraw

extern "C" int ZYN_imageFilterNormalizeLinear(const uint8_t *src, uint8_t *dest, uint32_t length,
                                              int32_t cmin, int32_t cmax, int32_t nmin,
                                              int32_t nmax) {
  if (!src || !dest) return -1;
  // An empty source range has no slope: the call succeeds and leaves dest untouched, which also
  // keeps normalize_byte from dividing by zero.
  if (cmin == cmax) return 0;
  LinearBytes f;
  // After this the parameters are no longer needed: both paths below work from the 256 finished
  // results.
  for (int s = 0; s < 256; ++s) f.table[s] = normalize_byte(s, cmin, cmax, nmin, nmax);
  // Fitting the vector form costs about as much as mapping 64 KiB.
  if (length >= 65536 && sse2_filter_kernels() && f.fit()) linear_bytes_sse2(src, dest, length, f);
  else apply_table(f.table, src, dest, length);
  return 0;
}

namespace {

// The convolution entry points have no implementation behind them: whatever
// their arguments, they refuse and write nothing.
int refuse_convolution(const uint8_t *, uint8_t *, int, int, const int16_t *, int, int, int) {
  return -1;
}

}  // namespace

// The divide and shift families share one refusal; each passes -1 for the operand it does not
// have.
#define ZYN_CONVOLVE_DIVIDE(name, size)                                                       \
  extern "C" int name(const uint8_t *src, uint8_t *dest, int rows, int columns,               \
                      const int16_t *kernel, uint8_t divisor) {                               \
    return refuse_convolution(src, dest, rows, columns, kernel, size, divisor, -1);           \
  }
#define ZYN_CONVOLVE_SHIFT(name, size)                                                        \
  extern "C" int name(const uint8_t *src, uint8_t *dest, int rows, int columns,               \
                      const int16_t *kernel, uint8_t shift) {                                 \
    return refuse_convolution(src, dest, rows, columns, kernel, size, -1, shift);             \
  }

ZYN_CONVOLVE_DIVIDE(ZYN_imageFilterConvolveKernel3x3Divide, 3)
ZYN_CONVOLVE_DIVIDE(ZYN_imageFilterConvolveKernel5x5Divide, 5)
ZYN_CONVOLVE_DIVIDE(ZYN_imageFilterConvolveKernel7x7Divide, 7)
ZYN_CONVOLVE_DIVIDE(ZYN_imageFilterConvolveKernel9x9Divide, 9)
ZYN_CONVOLVE_SHIFT(ZYN_imageFilterConvolveKernel3x3ShiftRight, 3)
ZYN_CONVOLVE_SHIFT(ZYN_imageFilterConvolveKernel5x5ShiftRight, 5)
ZYN_CONVOLVE_SHIFT(ZYN_imageFilterConvolveKernel7x7ShiftRight, 7)
ZYN_CONVOLVE_SHIFT(ZYN_imageFilterConvolveKernel9x9ShiftRight, 9)

extern "C" int ZYN_imageFilterSobelX(const uint8_t *src, uint8_t *dest, int rows, int columns) {
  (void)src;
  (void)dest;
  (void)rows;
  (void)columns;
  // Callers must test the result, since dest still holds its old contents.
  return -1;
}

extern "C" int ZYN_imageFilterSobelXShiftRight(const uint8_t *src, uint8_t *dest, int rows,
                                               int columns, uint8_t shift) {
  (void)src;
  (void)dest;
  (void)rows;
  (void)columns;
  (void)shift;
  return -1;
}
