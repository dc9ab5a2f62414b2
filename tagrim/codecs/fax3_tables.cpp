// The code tables of the fax standard: run-length codes of white and black
// runs and the two-dimensional mode codes, and the decoding tables built
// from them.
#include "tagrim/codecs/fax3.h"

// Leading zeros belong to a code but vanish in its numeric value, so bits and length must be read
// together: 000111, 0111 and 00111 all hold the number 7, yet mean runs of 1, 2 and 10. Entry i
// stands for a run of i pixels.
const FaxCode kFaxWhiteTerm[64] = {
    {0b00110101, 8, 0}, {0b000111, 6, 1}, {0b0111, 4, 2}, {0b1000, 4, 3}, {0b1011, 4, 4}, {0b1100, 4, 5},
    {0b1110, 4, 6}, {0b1111, 4, 7}, {0b10011, 5, 8}, {0b10100, 5, 9}, {0b00111, 5, 10}, {0b01000, 5, 11},
    {0b001000, 6, 12}, {0b000011, 6, 13}, {0b110100, 6, 14}, {0b110101, 6, 15}, {0b101010, 6, 16},
    {0b101011, 6, 17}, {0b0100111, 7, 18}, {0b0001100, 7, 19}, {0b0001000, 7, 20}, {0b0010111, 7, 21},
    {0b0000011, 7, 22}, {0b0000100, 7, 23}, {0b0101000, 7, 24}, {0b0101011, 7, 25}, {0b0010011, 7, 26},
    {0b0100100, 7, 27}, {0b0011000, 7, 28}, {0b00000010, 8, 29}, {0b00000011, 8, 30}, {0b00011010, 8, 31},
    {0b00011011, 8, 32}, {0b00010010, 8, 33}, {0b00010011, 8, 34}, {0b00010100, 8, 35}, {0b00010101, 8, 36},
    {0b00010110, 8, 37}, {0b00010111, 8, 38}, {0b00101000, 8, 39}, {0b00101001, 8, 40}, {0b00101010, 8, 41},
    {0b00101011, 8, 42}, {0b00101100, 8, 43}, {0b00101101, 8, 44}, {0b00000100, 8, 45}, {0b00000101, 8, 46},
    {0b00001010, 8, 47}, {0b00001011, 8, 48}, {0b01010010, 8, 49}, {0b01010011, 8, 50}, {0b01010100, 8, 51},
    {0b01010101, 8, 52}, {0b00100100, 8, 53}, {0b00100101, 8, 54}, {0b01011000, 8, 55}, {0b01011001, 8, 56},
    {0b01011010, 8, 57}, {0b01011011, 8, 58}, {0b01001010, 8, 59}, {0b01001011, 8, 60}, {0b00110010, 8, 61},
    {0b00110011, 8, 62}, {0b00110100, 8, 63},
};

// Multiples of 64: entry i stands for 64 * (i + 1) pixels. A long run is a make-up code followed
// by a terminating code, so white 200 is 192 (010111) plus 8 (10011), and exactly 64 still needs
// the code for 0 after it.
const FaxCode kFaxWhiteMakeup[27] = {
    {0b11011, 5, 64}, {0b10010, 5, 128}, {0b010111, 6, 192}, {0b0110111, 7, 256}, {0b00110110, 8, 320},
    {0b00110111, 8, 384}, {0b01100100, 8, 448}, {0b01100101, 8, 512}, {0b01101000, 8, 576},
    {0b01100111, 8, 640}, {0b011001100, 9, 704}, {0b011001101, 9, 768}, {0b011010010, 9, 832},
    {0b011010011, 9, 896}, {0b011010100, 9, 960}, {0b011010101, 9, 1024}, {0b011010110, 9, 1088},
    {0b011010111, 9, 1152}, {0b011011000, 9, 1216}, {0b011011001, 9, 1280}, {0b011011010, 9, 1344},
    {0b011011011, 9, 1408}, {0b010011000, 9, 1472}, {0b010011001, 9, 1536}, {0b010011010, 9, 1600},
    {0b011000, 6, 1664}, {0b010011011, 9, 1728},
};

// Black runs have codes of their own, so a decoder has to know the current colour before it looks
// anything up. Short runs of 2 and 3 get the two-bit codes.
const FaxCode kFaxBlackTerm[64] = {
    {0b0000110111, 10, 0}, {0b010, 3, 1}, {0b11, 2, 2}, {0b10, 2, 3}, {0b011, 3, 4}, {0b0011, 4, 5},
    {0b0010, 4, 6}, {0b00011, 5, 7}, {0b000101, 6, 8}, {0b000100, 6, 9}, {0b0000100, 7, 10}, {0b0000101, 7, 11},
    {0b0000111, 7, 12}, {0b00000100, 8, 13}, {0b00000111, 8, 14}, {0b000011000, 9, 15}, {0b0000010111, 10, 16},
    {0b0000011000, 10, 17}, {0b0000001000, 10, 18}, {0b00001100111, 11, 19}, {0b00001101000, 11, 20},
    {0b00001101100, 11, 21}, {0b00000110111, 11, 22}, {0b00000101000, 11, 23}, {0b00000010111, 11, 24},
    {0b00000011000, 11, 25}, {0b000011001010, 12, 26}, {0b000011001011, 12, 27}, {0b000011001100, 12, 28},
    {0b000011001101, 12, 29}, {0b000001101000, 12, 30}, {0b000001101001, 12, 31}, {0b000001101010, 12, 32},
    {0b000001101011, 12, 33}, {0b000011010010, 12, 34}, {0b000011010011, 12, 35}, {0b000011010100, 12, 36},
    {0b000011010101, 12, 37}, {0b000011010110, 12, 38}, {0b000011010111, 12, 39}, {0b000001101100, 12, 40},
    {0b000001101101, 12, 41}, {0b000011011010, 12, 42}, {0b000011011011, 12, 43}, {0b000001010100, 12, 44},
    {0b000001010101, 12, 45}, {0b000001010110, 12, 46}, {0b000001010111, 12, 47}, {0b000001100100, 12, 48},
    {0b000001100101, 12, 49}, {0b000001010010, 12, 50}, {0b000001010011, 12, 51}, {0b000000100100, 12, 52},
    {0b000000110111, 12, 53}, {0b000000111000, 12, 54}, {0b000000100111, 12, 55}, {0b000000101000, 12, 56},
    {0b000001011000, 12, 57}, {0b000001011001, 12, 58}, {0b000000101011, 12, 59}, {0b000000101100, 12, 60},
    {0b000001011010, 12, 61}, {0b000001100110, 12, 62}, {0b000001100111, 12, 63},
};

// Same run lengths in the same order as the white make-up codes. The 13-bit codes here are the
// longest in these tables, so kFaxRunBits cannot be smaller than 13.
const FaxCode kFaxBlackMakeup[27] = {
    {0b0000001111, 10, 64}, {0b000011001000, 12, 128}, {0b000011001001, 12, 192}, {0b000001011011, 12, 256},
    {0b000000110011, 12, 320}, {0b000000110100, 12, 384}, {0b000000110101, 12, 448}, {0b0000001101100, 13, 512},
    {0b0000001101101, 13, 576}, {0b0000001001010, 13, 640}, {0b0000001001011, 13, 704},
    {0b0000001001100, 13, 768}, {0b0000001001101, 13, 832}, {0b0000001110010, 13, 896},
    {0b0000001110011, 13, 960}, {0b0000001110100, 13, 1024}, {0b0000001110101, 13, 1088},
    {0b0000001110110, 13, 1152}, {0b0000001110111, 13, 1216}, {0b0000001010010, 13, 1280},
    {0b0000001010011, 13, 1344}, {0b0000001010100, 13, 1408}, {0b0000001010101, 13, 1472},
    {0b0000001011010, 13, 1536}, {0b0000001011011, 13, 1600}, {0b0000001100100, 13, 1664},
    {0b0000001100101, 13, 1728},
};

// Make-up codes from 1792 to 2560 in steps of 64. Both colours share them, which is why put_runs
// adds them to either table.
const FaxCode kFaxExtMakeup[13] = {
    {0b00000001000, 11, 1792}, {0b00000001100, 11, 1856}, {0b00000001101, 11, 1920}, {0b000000010010, 12, 1984},
    {0b000000010011, 12, 2048}, {0b000000010100, 12, 2112}, {0b000000010101, 12, 2176},
    {0b000000010110, 12, 2240}, {0b000000010111, 12, 2304}, {0b000000011100, 12, 2368},
    {0b000000011101, 12, 2432}, {0b000000011110, 12, 2496}, {0b000000011111, 12, 2560},
};

// Pass, horizontal, vertical 0, right 1..3, left 1..3, extension.
const FaxCode kFaxModeCodes[10] = {
    {0b0001, 4, kFaxPass},    {0b001, 3, kFaxHoriz},    {0b1, 1, kFaxV0},       {0b011, 3, kFaxVR1},
    {0b000011, 6, kFaxVR2},   {0b0000011, 7, kFaxVR3},  {0b010, 3, kFaxVL1},    {0b000010, 6, kFaxVL2},
    {0b0000010, 7, kFaxVL3},  {0b0000001, 7, kFaxExt},
};

namespace {

// Every index whose leading bits are the code gets the entry.
template <size_t N>
void put(FaxEntry (&table)[N], int index_bits, const FaxCode &c, uint8_t kind) {
  // The code must not be longer than the index, or the shift count turns negative. With a 7-bit
  // index, the code 011 leaves 4 free bits, so first is 48 and entries 48 to 63 all receive it.
  const int free = index_bits - c.length;
  const uint32_t first = (uint32_t)c.bits << free;
  for (uint32_t i = 0; i < (1u << free); ++i)
    table[first + i] = FaxEntry{(uint16_t)c.value, c.length, kind};
}

// The array sizes are lost in the pointer parameters, so the loop bounds 64 and 27 must match the
// tables passed in. No run code is the beginning of another, so the ranges written by put do not
// overlap.
template <size_t N>
void put_runs(FaxEntry (&table)[N], const FaxCode *term, const FaxCode *makeup) {
  for (int i = 0; i < 64; ++i) put(table, kFaxRunBits, term[i], kFaxTerm);
  for (int i = 0; i < 27; ++i) put(table, kFaxRunBits, makeup[i], kFaxMakeup);
  for (int i = 0; i < 13; ++i) put(table, kFaxRunBits, kFaxExtMakeup[i], kFaxMakeup);
  put(table, kFaxRunBits, FaxCode{kFaxEOL, kFaxEOLLength, 0}, kFaxEOLCode);
  // Twelve zero bits begin none of the run codes above, so these indexes are free to carry a kind
  // of their own instead of staying invalid.
  put(table, kFaxRunBits, FaxCode{0, 12, 0}, kFaxZeros);
}

// Each short entry is the full table's answer when every code starting
// with its 9 bits is the same code of at most 9 bits (or all are invalid).
template <size_t N, size_t M>
void shorten(FaxEntry (&short_table)[M], const FaxEntry (&full)[N]) {
  // Number of low index bits that the short table drops. Each short entry summarises 1 << extra
  // neighbouring entries of the full table.
  constexpr int extra = kFaxRunBits - kFaxShortBits;
  for (uint32_t i = 0; i < M; ++i) {
    const FaxEntry &first = full[i << extra];
    // White 00110101 has 8 bits, so short entries 106 and 107 both hold run 0. Black 0000110111
    // has 10 bits, so its 9-bit beginning, 27, is refused here without comparing further.
    bool same = first.kind == kFaxInvalid || first.length <= kFaxShortBits;
    for (uint32_t k = 1; same && k < (1u << extra); ++k) {
      const FaxEntry &e = full[(i << extra) + k];
      same = e.kind == first.kind && e.length == first.length && e.value == first.value;
    }
    // A kFaxLong entry has neither length nor value, so the answer must be looked up in the full
    // table.
    short_table[i] = same ? first : FaxEntry{0, 0, kFaxLong};
  }
}

// `t` starts zeroed: every index no code claims is invalid.
void build(FaxDecodeTables &t) {
  // The full tables must be complete before shorten reads them, otherwise the short tables would
  // record codes as invalid.
  put_runs(t.white, kFaxWhiteTerm, kFaxWhiteMakeup);
  put_runs(t.black, kFaxBlackTerm, kFaxBlackMakeup);
  shorten(t.white_short, t.white);
  shorten(t.black_short, t.black);
  for (const FaxCode &c : kFaxModeCodes) put(t.mode, kFaxModeBits, c, kFaxMode);
  // Each mode code has a one among its first seven bits, so the all-zero index is still unclaimed
  // and can mark the possible start of an end-of-line code.
  put(t.mode, kFaxModeBits, FaxCode{0, 7, 0}, kFaxEOLPrefix);
}

}  // namespace

const FaxDecodeTables &_TIFFFaxDecodeTables() {
  static FaxDecodeTables tables;  // zero-initialised static storage
  // The comma expression turns the call into an initialiser, which C++ runs once even when several
  // threads arrive together. Later calls only return the finished tables.
  static const bool built = (build(tables), true);  // once, other threads wait for it
  (void)built;
  return tables;
}
