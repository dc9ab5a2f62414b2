// LZW codec state shared by the codec glue (lzw.cpp) and the coding loops
// (lzw_kernels.cpp).
#pragma once

#include "tagrim/codecs/predict.h"

namespace tagrim_lzw {

constexpr int kBitsMin = 9;
constexpr int kBitsMax = 12;
constexpr int kCodeClear = 256;
constexpr int kCodeEOI = 257;
constexpr int kCodeFirst = 258;
constexpr int kCodeMax = (1 << kBitsMax) - 1;
constexpr int kHashSize = 9001;
constexpr int kHashShift = 13 - 8;
constexpr int kTableSize = kCodeMax + 1024;  // 5119 entries
constexpr long kCheckGap = 10000;

inline int max_code(int n) { return (1 << n) - 1; }

struct Code {
  Code *next;       // prefix entry, null for single bytes
  uint16_t length;  // string length
  uint8_t value;    // last byte of the string
  uint8_t firstchar;
  uint32_t gen;     // decode call in which `off` is valid (0: never)
  int32_t off;      // where that call last wrote the string in its output
};

struct HashEntry {
  int32_t hash;
  uint16_t code;
};

struct State {
  TIFFPredictorState predict;  // must stay first
  // Shared bit state.
  int nbits;
  uint32_t nextdata;
  int nextbits;
  // Decoder.
  int dec_nbitsmask;
  long dec_restart;       // bytes of the pending string already delivered
  int64_t dec_bitsleft;   // bits of input not yet read
  Code *dec_codep;        // pending string
  Code *dec_oldcodep;     // previous code, null when none
  Code *dec_free_entp;
  Code *dec_maxcodep;
  Code *dec_codetab;
  uint32_t dec_gen;       // counts decode calls, for Code::gen
  bool compat;            // old-style bit-reversed codes
  bool warned_compat;
  // Encoder.
  int enc_oldcode;        // current string code, -1 when none
  long enc_checkpoint;
  long enc_ratio;
  long enc_incount;
  long enc_outcount;
  int free_ent;
  int maxcode;
  uint8_t *enc_rawlimit;
  HashEntry *enc_hashtab;
};

// Decodes into op (occ bytes) from the handle's raw buffer; 1 on success.
int decode(TIFF *tif, State *sp, uint8_t *op, tsize_t occ);
int decode_compat(TIFF *tif, State *sp, uint8_t *op, tsize_t occ);
// Encodes cc bytes into the raw buffer, flushing it when full; 1 on success.
int encode(TIFF *tif, State *sp, const uint8_t *bp, tsize_t cc);
// Ends the strip: pending code, end code and the last bits.
int post_encode(TIFF *tif, State *sp);
void clear_hash(State *sp);

}  // namespace tagrim_lzw
