// The default fill operation of the fax decoders: runs of alternating
// colour, white first, become a row of bits (white 0, black 1).
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "tagrim/codecs/fax3.h"

namespace {

// Sets bits [x, x + n) of the row, most significant bit first.
inline void set_black(unsigned char *row, uint32_t x, uint32_t n) {
  if (n == 0) return;
  unsigned char *p = row + (x >> 3);
  const uint32_t bit = x & 7;
  if (bit + n <= 8) {
    *p |= (unsigned char)((0xFFu >> bit) & ~(0xFFu >> (bit + n)));
    return;
  }
  if (bit) {
    *p++ |= (unsigned char)(0xFFu >> bit);
    n -= 8 - bit;
  }
  // Whole bytes: runs are mostly short, so eight at a time by hand rather
  // than a call for each.
  uint32_t bytes = n >> 3;
  static const uint64_t ones = ~uint64_t{0};
  for (; bytes >= 8; bytes -= 8, p += 8) std::memcpy(p, &ones, 8);
  for (; bytes > 0; --bytes) *p++ = 0xFF;
  if (n & 7) *p |= (unsigned char)~(0xFFu >> (n & 7));
}

}  // namespace

void _TIFFFaxFillRuns(unsigned char *row, uint32_t *runs, uint32_t *erun, uint32_t width) {
  std::memset(row, 0, (width + 7) / 8);
  uint32_t x = 0;
  for (uint32_t *p = runs; p < erun && x < width; p += 2) {
    x += std::min(*p, width - x);  // white
    if (p + 1 == erun) break;
    const uint32_t black = std::min(p[1], width - x);
    set_black(row, x, black);
    x += black;
  }
}
