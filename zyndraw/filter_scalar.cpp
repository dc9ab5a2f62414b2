// Scalar reference byte filters: one plain loop per filter.
#include <algorithm>
#include <cstring>

#include "zyndraw/filter_kernels.h"

namespace zyndraw {

namespace {

// Supplies plain per-byte filters and gathers them in one table of function pointers, the fallback
// when no vector set is available. Two loop templates carry the work: a filter hands them a small
// function on unsigned ints, whose result is cut to a byte. Word shifts go through a loop of their
// own, four bytes at a time. The selector at the end settles on a table at its first call and
// returns that one from then on.
template <typename F>
void each2(const uint8_t *a, const uint8_t *b, uint8_t *d, size_t n, F f) {
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(f(a[i], b[i]));
}

// Also passes the index, which the filters with a four-byte constant need to choose their byte.
template <typename F>
void each1(const uint8_t *s, uint8_t *d, size_t n, F f) {
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(f(s[i], i));
}

// Caps the upper end alone. A negative difference would wrap to a huge unsigned value and come out
// as 255, so the subtracting filters compare first.
inline unsigned sat(unsigned v) { return v > 255 ? 255 : v; }

void add(const uint8_t *a, const uint8_t *b, uint8_t *d, size_t n) {
  each2(a, b, d, n, [](unsigned x, unsigned y) { return sat(x + y); });
}
// Halves before adding, so both low bits are dropped: 3 and 5 give 1 + 2 = 3, and 1 and 1 give 0.
void mean(const uint8_t *a, const uint8_t *b, uint8_t *d, size_t n) {
  each2(a, b, d, n, [](unsigned x, unsigned y) { return x / 2 + y / 2; });
}
void sub(const uint8_t *a, const uint8_t *b, uint8_t *d, size_t n) {
  each2(a, b, d, n, [](unsigned x, unsigned y) { return x > y ? x - y : 0; });
}
void absdiff(const uint8_t *a, const uint8_t *b, uint8_t *d, size_t n) {
  each2(a, b, d, n, [](unsigned x, unsigned y) { return x > y ? x - y : y - x; });
}
void mult(const uint8_t *a, const uint8_t *b, uint8_t *d, size_t n) {
  each2(a, b, d, n, [](unsigned x, unsigned y) { return sat(x * y); });
}
// Keeps the low byte of the product: 16 * 16 gives 0 here but 255 in mult.
void multnor(const uint8_t *a, const uint8_t *b, uint8_t *d, size_t n) {
  each2(a, b, d, n, [](unsigned x, unsigned y) { return (x * y) & 0xFF; });
}
// The first operand loses its low bit before the product: 3 and 100 give 1 * 100 = 100, not 150.
void multdivby2(const uint8_t *a, const uint8_t *b, uint8_t *d, size_t n) {
  each2(a, b, d, n, [](unsigned x, unsigned y) { return sat((x / 2) * y); });
}
void multdivby4(const uint8_t *a, const uint8_t *b, uint8_t *d, size_t n) {
  each2(a, b, d, n, [](unsigned x, unsigned y) { return sat((x / 2) * (y / 2)); });
}
void bitand_(const uint8_t *a, const uint8_t *b, uint8_t *d, size_t n) {
  each2(a, b, d, n, [](unsigned x, unsigned y) { return x & y; });
}
void bitor_(const uint8_t *a, const uint8_t *b, uint8_t *d, size_t n) {
  each2(a, b, d, n, [](unsigned x, unsigned y) { return x | y; });
}
// A zero divisor gives 255, even for 0 / 0; vector versions must match this.
void div_(const uint8_t *a, const uint8_t *b, uint8_t *d, size_t n) {
  each2(a, b, d, n, [](unsigned x, unsigned y) { return y ? x / y : 255u; });
}

// Counts from the low byte: for c 0x04030201, index 0 gives 1 and index 5 gives 2. The index
// starts at 0 in each call, so a buffer processed in pieces must be split at multiples of 4.
inline unsigned byte_of(uint32_t c, size_t i) { return (c >> (8 * (i & 3))) & 0xFF; }

void negate(const uint8_t *s, uint8_t *d, size_t n, uint32_t, uint32_t) {
  each1(s, d, n, [](unsigned x, size_t) { return ~x & 0xFF; });
}
void addbyte(const uint8_t *s, uint8_t *d, size_t n, uint32_t c, uint32_t) {
  each1(s, d, n, [c](unsigned x, size_t) { return sat(x + c); });
}
void adduint(const uint8_t *s, uint8_t *d, size_t n, uint32_t c, uint32_t) {
  each1(s, d, n, [c](unsigned x, size_t i) { return sat(x + byte_of(c, i)); });
}
void addbytetohalf(const uint8_t *s, uint8_t *d, size_t n, uint32_t c, uint32_t) {
  each1(s, d, n, [c](unsigned x, size_t) { return sat(x / 2 + c); });
}
void subbyte(const uint8_t *s, uint8_t *d, size_t n, uint32_t c, uint32_t) {
  each1(s, d, n, [c](unsigned x, size_t) { return x > c ? x - c : 0; });
}
void subuint(const uint8_t *s, uint8_t *d, size_t n, uint32_t c, uint32_t) {
  each1(s, d, n, [c](unsigned x, size_t i) {
    unsigned k = byte_of(c, i);
    return x > k ? x - k : 0;
  });
}
// k may be 8, which gives 0, because x is widened to unsigned before the shift.
void shiftright(const uint8_t *s, uint8_t *d, size_t n, uint32_t k, uint32_t) {
  each1(s, d, n, [k](unsigned x, size_t) { return x >> k; });
}
void multbybyte(const uint8_t *s, uint8_t *d, size_t n, uint32_t c, uint32_t) {
  each1(s, d, n, [c](unsigned x, size_t) { return sat(x * c); });
}
// Shifts first and saturates last: 200 with k 3 and c 20 gives 25 * 20 = 500, stored as 255.
void shiftrightmult(const uint8_t *s, uint8_t *d, size_t n, uint32_t k, uint32_t c) {
  each1(s, d, n, [k, c](unsigned x, size_t) { return sat((x >> k) * c); });
}
// Bits pushed past the top are dropped: 0xC0 with k 1 gives 0x80, where shiftleft gives 255.
void shiftleftbyte(const uint8_t *s, uint8_t *d, size_t n, uint32_t k, uint32_t) {
  each1(s, d, n, [k](unsigned x, size_t) { return (x << k) & 0xFF; });
}
void shiftleft(const uint8_t *s, uint8_t *d, size_t n, uint32_t k, uint32_t) {
  each1(s, d, n, [k](unsigned x, size_t) { return sat(x << k); });
}
void binarize(const uint8_t *s, uint8_t *d, size_t n, uint32_t t, uint32_t) {
  each1(s, d, n, [t](unsigned x, size_t) { return x >= t ? 255u : 0u; });
}
// The lower bound is tested first, so with lo above hi, inputs below lo give lo and the rest give
// hi.
void cliptorange(const uint8_t *s, uint8_t *d, size_t n, uint32_t lo, uint32_t hi) {
  each1(s, d, n, [lo, hi](unsigned x, size_t) { return x < lo ? lo : x > hi ? hi : x; });
}

void word_shift(const uint8_t *s, uint8_t *d, size_t n, uint32_t k, bool left) {
  // Shifting a 32-bit value by 32 or more is undefined; the mask makes a count of 32 leave the
  // words unchanged.
  k &= 31;
  // One to three bytes left after the last whole word are not written.
  for (size_t i = 0; i + 4 <= n; i += 4) {
    // Builds the word low byte first, whatever the host order or alignment, so bits cross byte
    // borders: 01 00 00 00 shifted left by 8 becomes 00 01 00 00.
    uint32_t w = static_cast<uint32_t>(s[i]) | (static_cast<uint32_t>(s[i + 1]) << 8) |
                 (static_cast<uint32_t>(s[i + 2]) << 16) | (static_cast<uint32_t>(s[i + 3]) << 24);
    w = left ? w << k : w >> k;
    d[i] = static_cast<uint8_t>(w);
    d[i + 1] = static_cast<uint8_t>(w >> 8);
    d[i + 2] = static_cast<uint8_t>(w >> 16);
    d[i + 3] = static_cast<uint8_t>(w >> 24);
  }
}
void shiftrightuint(const uint8_t *s, uint8_t *d, size_t n, uint32_t k, uint32_t) {
  word_shift(s, d, n, k, false);
}
void shiftleftuint(const uint8_t *s, uint8_t *d, size_t n, uint32_t k, uint32_t) {
  word_shift(s, d, n, k, true);
}

// Entries are found by position, so their order must follow BinaryOp and UnaryOp exactly; a new
// operation needs its entry at the same place.
const FilterKernels kScalar = {
    {add, mean, sub, absdiff, mult, multnor, multdivby2, multdivby4, bitand_, bitor_, div_},
    {negate, addbyte, adduint, addbytetohalf, subbyte, subuint, shiftright, multbybyte,
     shiftrightmult, shiftleftbyte, shiftleft, binarize, cliptorange, shiftrightuint,
     shiftleftuint},
};

}  // namespace

const FilterKernels &scalar_filter_kernels() { return kScalar; }

void apply_table(const uint8_t *table, const uint8_t *s, uint8_t *d, size_t n) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint8_t a = table[s[i]], b = table[s[i + 1]], c = table[s[i + 2]], e = table[s[i + 3]];
    d[i] = a;
    d[i + 1] = b;
    d[i + 2] = c;
    d[i + 3] = e;
  }
  // Handles the last zero to three bytes.
  for (; i < n; ++i) d[i] = table[s[i]];
}

const FilterKernels &active_filter_kernels() {
  // A local static is initialised once, even if several threads make the first call together. AVX2
  // is preferred, then SSE2, then the scalar table, so the pointer is not null.
  static const FilterKernels *k = [] {
    if (const FilterKernels *v = avx2_filter_kernels()) return v;
    const FilterKernels *v = sse2_filter_kernels();
    return v ? v : &kScalar;
  }();
  return *k;
}

}  // namespace zyndraw
