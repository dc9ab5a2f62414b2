// The fax codecs (modified Huffman run lengths, Group 3 one- and
// two-dimensional coding, Group 4): the code tables and the run-filling
// kernel shared by the codec, its tests and its benchmark.
#pragma once

#include "tagrim/tiffint.h"

// The default fill operation (scalar).
void _TIFFFaxFillRuns(unsigned char *row, uint32_t *runs, uint32_t *erun, uint32_t width);

// The decoders' own form of the default fill: `ends` holds where each of
// `n` runs of alternating colour (white first) ends, ascending, none past
// `width`. Writes the (width + 7) / 8 bytes of the row, bits past the width
// zero. Each variant gives the same bytes as _TIFFFaxFillRuns given the
// runs between the ends. This one sets each black run's bits.
void _TIFFFaxFillEndsScalar(unsigned char *row, const uint32_t *ends, uint32_t n, uint32_t width);

// The decoders keep the row as words of 64 pixels, the first pixel in the
// top bit (black 1); pixels past the width may hold anything.
// The (width + 63) / 64 words of the row the ends describe (as above): a
// mark at each change of colour in its word, turned into pixels with a
// running parity.
void _TIFFFaxEndsToWords(uint64_t *words, const uint32_t *ends, uint32_t n, uint32_t width);
// A row from the one before it: `changes` marks each pixel where the two
// rows' colour changes differ (a change in one row and not the other); the
// words are flipped from each mark up to the next. Clears the changes.
// The scalar variant takes the running parity by shifts, the other with
// carry-less multiplication (null where the processor has none); the
// plain name calls the best this processor runs.
typedef void (*FaxApplyChangesFunc)(uint64_t *words, uint64_t *changes, uint32_t nwords);
void _TIFFFaxApplyChangesScalar(uint64_t *words, uint64_t *changes, uint32_t nwords);
FaxApplyChangesFunc _TIFFFaxApplyChangesClmul();
void _TIFFFaxApplyChanges(uint64_t *words, uint64_t *changes, uint32_t nwords);
// The (width + 7) / 8 bytes of the row from its words, bits past the width 0.
void _TIFFFaxStoreWords(unsigned char *row, const uint64_t *words, uint32_t width);

// ---- Code tables ----------------------------------------------------------

// One code of the fax standard: its bits (right-aligned), length and value
// (run length, or the mode for two-dimensional codes).
struct FaxCode {
  uint16_t bits;
  uint8_t length;
  int16_t value;
};

// Run-length codes: terminating codes 0..63 and make-up codes 64..1728 of
// each colour, and the extended make-up codes 1792..2560 both colours share.
extern const FaxCode kFaxWhiteTerm[64];
extern const FaxCode kFaxWhiteMakeup[27];
extern const FaxCode kFaxBlackTerm[64];
extern const FaxCode kFaxBlackMakeup[27];
extern const FaxCode kFaxExtMakeup[13];

// Two-dimensional modes.
enum FaxMode2D : int16_t {
  kFaxPass = 0,
  kFaxHoriz = 1,
  kFaxV0 = 2,
  kFaxVR1, kFaxVR2, kFaxVR3,
  kFaxVL1, kFaxVL2, kFaxVL3,
  kFaxExt,  // 0000001: extensions (uncompressed mode)
};
extern const FaxCode kFaxModeCodes[10];
constexpr uint16_t kFaxEOL = 0x001;  // 000000000001
constexpr int kFaxEOLLength = 12;

// Decoding tables, indexed by the next 13 bits (run codes) or 7 bits
// (two-dimensional modes), built once on first use.
enum FaxEntryKind : uint8_t {
  kFaxInvalid = 0,
  kFaxTerm,     // terminating run code
  kFaxMakeup,   // make-up run code
  kFaxEOLCode,  // 000000000001
  kFaxZeros,    // at least 12 zero bits: fill before an EOL
  kFaxMode,     // a two-dimensional mode (value: FaxMode2D)
  kFaxEOLPrefix // 0000000: an EOL (or fill) when the code continues so
};
struct FaxEntry {
  uint16_t value;
  uint8_t length;
  uint8_t kind;
};
constexpr int kFaxRunBits = 13;
constexpr int kFaxModeBits = 7;
// The short tables answer for the next 9 bits; an entry of kind kFaxLong
// sends a longer code on to the full table.
constexpr int kFaxShortBits = 9;
constexpr uint8_t kFaxLong = 0xFF;
struct FaxDecodeTables {
  FaxEntry white[1 << kFaxRunBits];
  FaxEntry black[1 << kFaxRunBits];
  FaxEntry mode[1 << kFaxModeBits];
  FaxEntry white_short[1 << kFaxShortBits];
  FaxEntry black_short[1 << kFaxShortBits];
};
const FaxDecodeTables &_TIFFFaxDecodeTables();
