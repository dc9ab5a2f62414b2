// The fax codecs (modified Huffman run lengths, Group 3 one- and
// two-dimensional coding, Group 4): tag numbers, the code tables and the
// run-filling kernel shared by the codec, its tests and its benchmark.
#pragma once

#include "tagrim/tiffint.h"

#ifndef TIFFTAG_GROUP3OPTIONS
#define TIFFTAG_GROUP3OPTIONS 292
#define GROUP3OPT_2DENCODING 0x1
#define GROUP3OPT_UNCOMPRESSED 0x2
#define GROUP3OPT_FILLBITS 0x4
#define TIFFTAG_GROUP4OPTIONS 293
#define GROUP4OPT_UNCOMPRESSED 0x2
#define TIFFTAG_BADFAXLINES 326
#define TIFFTAG_CLEANFAXDATA 327
#define CLEANFAXDATA_CLEAN 0
#define CLEANFAXDATA_REGENERATED 1
#define CLEANFAXDATA_UNCLEAN 2
#define TIFFTAG_CONSECUTIVEBADFAXLINES 328
#define TIFFTAG_FAXRECVPARAMS 34908
#define TIFFTAG_FAXSUBADDRESS 34909
#define TIFFTAG_FAXRECVTIME 34910
#define TIFFTAG_FAXDCS 34911
#define TIFFTAG_FAXMODE 65536
#define FAXMODE_CLASSIC 0x0000
#define FAXMODE_NORTC 0x0001
#define FAXMODE_NOEOL 0x0002
#define FAXMODE_BYTEALIGN 0x0004
#define FAXMODE_WORDALIGN 0x0008
#define FAXMODE_CLASSF FAXMODE_NORTC
#define TIFFTAG_FAXFILLFUNC 65540
#endif

// Turns alternating white and black runs (white first) into a row of bits,
// white 0 and black 1: (row, first run, end of runs, row width in pixels).
typedef void (*TIFFFaxFillFunc)(unsigned char *, uint32_t *, uint32_t *, uint32_t);

// The default fill operation (scalar).
void _TIFFFaxFillRuns(unsigned char *row, uint32_t *runs, uint32_t *erun, uint32_t width);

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
struct FaxDecodeTables {
  FaxEntry white[1 << kFaxRunBits];
  FaxEntry black[1 << kFaxRunBits];
  FaxEntry mode[1 << kFaxModeBits];
};
const FaxDecodeTables &_TIFFFaxDecodeTables();
