// The bit reader and derived Huffman tables shared by the sequential and
// progressive entropy decoders.
#pragma once

#include "pictal/decompress/dinternal.h"

namespace pictal {

constexpr int kLookBits = 11;  // look-ahead resolves codes of up to 11 bits at once

struct DerivedTable {
  int32_t code_limit[18];     // [1..17]: largest code of each length, -1 if none
  int32_t symbol_offset[17];  // [1..16]
  const jpeg_huff_table *table;
  // For each look-ahead value: code length << 8 | symbol (length 0: longer code).
  uint16_t look[1 << kLookBits];
  // For AC tables: codes whose length plus value bits fit the look-ahead,
  // resolved completely: value << 8 | run << 4 | total bits (0 = not here).
  int16_t fast_ac[1 << kLookBits];
  // The same entries for the sequential decoder, up to two steps of the
  // walk through the block per look-up, when both fit the look-ahead. A
  // step is a coefficient (an advance of run + 1 and its value) or, alone or
  // second, the end of block or sixteen zeros (a zero stored ahead of the
  // decoded coefficients, where every one is zero still, and an advance of
  // 64 or 16). Layout: bits of both steps | bits of the first << 8 |
  // first advance << 16 | second advance << 24 | first value << 32 |
  // second value << 48. An entry of one step has a second advance of 0 and
  // the first value twice (storing it again changes nothing).
  uint64_t fast_pair[1 << kLookBits];
  // For AC refinement scans: codes of a new coefficient (magnitude 1)
  // with their sign bit, and sixteen zeros, of up to kLookBits bits in
  // all: total bits | run << 4 | 0x100 for a positive sign | 0x200 for no
  // new coefficient (0 = not here).
  uint16_t fast_refine[1 << kLookBits];
};

// Builds the derived table of a DC (is_dc) or AC table slot.
void build_derived_table(jpeg_decompressor *d, bool is_dc, int32_t slot, DerivedTable **pt);

// Working copy of the bit-reader state during one MCU.
struct BitReader {
  const uint8_t *next;
  uint64_t left;
  uint64_t buf;   // the valid bits are the low `bits` bits, first bit highest
  int32_t bits;
  jpeg_decompressor *d;
  jpeg_boolean *insufficient;  // the decoder's insufficient-data flag
};

// Loads bytes; guarantees at least `need` bits unless it suspends (false).
bool fill_bits(BitReader &br, int32_t need);

// fill_bits(br, 0) with its common case inline: eight bytes without an
// 0xFF among them.
inline bool refill(BitReader &br) {
  if (br.left >= 8 && br.d->pending_marker == 0) {
    uint64_t v;
    memcpy(&v, br.next, 8);
    v = __builtin_bswap64(v);
    uint64_t inv = ~v;
    if (((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) == 0) {
      int32_t n = (64 - br.bits) >> 3;
      if (n > 0) {
        br.buf = (n == 8 ? 0 : br.buf << (8 * n)) | (v >> (64 - 8 * n));
        br.bits += 8 * n;
        br.next += n;
        br.left -= static_cast<uint64_t>(n);
      }
      return true;
    }
  }
  return fill_bits(br, 0);
}

inline bool ensure_bits(BitReader &br, int32_t n) {
  return br.bits >= n || fill_bits(br, n);
}

inline int32_t peek_bits(const BitReader &br, int32_t n) {
  return static_cast<int32_t>((br.buf >> (br.bits - n)) & ((uint64_t(1) << n) - 1));
}

inline int32_t take_bits(BitReader &br, int32_t n) {
  int32_t v = peek_bits(br, n);
  br.bits -= n;
  return v;
}

// The sign extension of an s-bit magnitude category.
inline int32_t extend(int32_t v, int32_t s) {
  return v < (1 << (s - 1)) ? v - ((1 << s) - 1) : v;
}

int32_t decode_slow(BitReader &br, const DerivedTable *t, int32_t length);

// Decodes one Huffman symbol; -1 when suspended.
inline int32_t decode_symbol(BitReader &br, const DerivedTable *t) {
  if (br.bits < kLookBits) {
    if (!fill_bits(br, 0)) return -1;
    if (br.bits < kLookBits) return decode_slow(br, t, 1);
  }
  int32_t e = t->look[peek_bits(br, kLookBits)];
  if (e >> 8) {
    br.bits -= e >> 8;
    return e & 0xFF;
  }
  return decode_slow(br, t, kLookBits + 1);
}

}  // namespace pictal
