// LZW codec (compression scheme 5): set-up, per-strip state and clean-up
// around the coding loops of lzw_kernels.cpp.
#include <cstdlib>

#include "tagrim/codecs/lzw.h"

using namespace tagrim_lzw;

namespace {

State *lzw_state(TIFF *tif) { return (State *)tif->codec_state; }

// Builds the decoder's table once and keeps it for later strips. Entries 0 to 255 are the single
// bytes, and their null next is what ends a walk along the prefix links. pre_decode clears only
// from kCodeFirst up, so these entries must be filled here.
int setup_decode(TIFF *tif) {
  State *sp = lzw_state(tif);
  if (!sp->dec_codetab) {
    sp->dec_codetab = (Code *)_TIFFmalloc((tsize_t)(kTableSize * sizeof(Code)));
    if (!sp->dec_codetab) {
      TIFFErrorExt(tif->client_data, " LZWSetupDecode", "No space for LZW code table");
      return 0;
    }
    std::memset(sp->dec_codetab, 0, kTableSize * sizeof(Code));
    for (int code = 0; code < 256; ++code) {
      sp->dec_codetab[code].value = (uint8_t)code;
      sp->dec_codetab[code].firstchar = (uint8_t)code;
      sp->dec_codetab[code].length = 1;
      sp->dec_codetab[code].next = nullptr;
    }
  }
  return 1;
}

int pre_decode(TIFF *tif, tsample_t) {
  State *sp = lzw_state(tif);
  if (!sp->dec_codetab && !setup_decode(tif)) return 0;
  const uint8_t *raw = tif->raw_buffer;
  // A strip opens with the clear code 256 in 9 bits. Written least significant bit first, that
  // gives a zero byte and then a byte with its low bit set; most significant bit first, it gives
  // 0x80 instead.
  if (tif->raw_count >= 2 && raw[0] == 0 && (raw[1] & 0x1)) {
    if (!sp->warned_compat) {
      TIFFWarningExt(tif->client_data, tif->name, "Old-style LZW codes, convert file");
      sp->warned_compat = true;
    }
    sp->compat = true;
    sp->dec_nbitsmask = max_code(kBitsMin);
    sp->dec_maxcodep = sp->dec_codetab + sp->dec_nbitsmask;
  } else {
    sp->compat = false;
    sp->dec_nbitsmask = max_code(kBitsMin);
    // The limit is entry 510 here but 511 for old-style data, so the two formats widen their codes
    // one entry apart.
    sp->dec_maxcodep = sp->dec_codetab + sp->dec_nbitsmask - 1;
  }
  sp->nbits = kBitsMin;
  sp->nextbits = 0;
  sp->nextdata = 0;
  sp->dec_restart = 0;
  sp->dec_bitsleft = (int64_t)(tif->raw_count > 0 ? tif->raw_count : 0) * 8;
  // Zeroing the entries from 258 up gives them length 0, which the decoder treats as a string that
  // does not exist.
  sp->dec_free_entp = sp->dec_codetab + kCodeFirst;
  std::memset(sp->dec_free_entp, 0, (kTableSize - kCodeFirst) * sizeof(Code));
  sp->dec_oldcodep = nullptr;
  sp->dec_codep = nullptr;
  return 1;
}

int lzw_decode(TIFF *tif, uint8_t *op, tsize_t occ, tsample_t) {
  State *sp = lzw_state(tif);
  if (!sp->dec_codetab) return 0;
  return sp->compat ? decode_compat(tif, sp, op, occ) : decode(tif, sp, op, occ);
}

// The new table is left unset here; pre_encode empties it with clear_hash for each strip.
int setup_encode(TIFF *tif) {
  State *sp = lzw_state(tif);
  if (!sp->enc_hashtab) {
    sp->enc_hashtab = (HashEntry *)_TIFFmalloc((tsize_t)(kHashSize * sizeof(HashEntry)));
    if (!sp->enc_hashtab) {
      TIFFErrorExt(tif->client_data, "LZWSetupEncode", "No space for LZW hash table");
      return 0;
    }
  }
  return 1;
}

int pre_encode(TIFF *tif, tsample_t) {
  State *sp = lzw_state(tif);
  if (!sp->enc_hashtab && !setup_encode(tif)) return 0;
  sp->nbits = kBitsMin;
  sp->maxcode = max_code(kBitsMin);
  sp->free_ent = kCodeFirst;
  sp->nextbits = 0;
  sp->nextdata = 0;
  sp->enc_checkpoint = kCheckGap;
  sp->enc_ratio = 0;
  sp->enc_incount = 0;
  sp->enc_outcount = 0;
  // Leaves room for the two codes, at most two bytes each, that encode may write after one limit
  // check. raw_buffer must already be in place.
  sp->enc_rawlimit = tif->raw_buffer + tif->raw_buffer_size - 1 - 4;
  clear_hash(sp);
  // -1 makes the first encode call of the strip write a clear code.
  sp->enc_oldcode = -1;
  return 1;
}

int lzw_encode(TIFF *tif, uint8_t *bp, tsize_t cc, tsample_t) {
  State *sp = lzw_state(tif);
  if (!sp->enc_hashtab) return 0;
  return encode(tif, sp, bp, cc);
}

int lzw_post_encode(TIFF *tif) { return post_encode(tif, lzw_state(tif)); }

void cleanup(TIFF *tif) {
  State *sp = lzw_state(tif);
  if (!sp) return;
  // The predictor state is the first member of State, so it has to be cleaned up before the block
  // is freed.
  TIFFPredictorCleanup(tif);
  _TIFFfree(sp->dec_codetab);
  _TIFFfree(sp->enc_hashtab);
  _TIFFfree(sp);
  tif->codec_state = nullptr;
  _TIFFSetDefaultCompressionState(tif);
}

}  // namespace

int TIFFInitLZW(TIFF *tif, int) {
  State *sp = (State *)_TIFFmalloc((tsize_t)sizeof(State));
  if (!sp) {
    TIFFErrorExt(tif->client_data, "TIFFInitLZW", "No space for LZW state block");
    return 0;
  }
  // The null table pointers this leaves tell the set-up functions that nothing is allocated yet.
  std::memset(sp, 0, sizeof(State));
  tif->codec_state = (uint8_t *)sp;
  sp->enc_oldcode = -1;
  tif->setup_decode = setup_decode;
  tif->pre_decode = pre_decode;
  tif->decode_row = lzw_decode;
  tif->decode_strip = lzw_decode;
  tif->decode_tile = lzw_decode;
  tif->setup_encode = setup_encode;
  tif->pre_encode = pre_encode;
  tif->post_encode = lzw_post_encode;
  tif->encode_row = lzw_encode;
  tif->encode_strip = lzw_encode;
  tif->encode_tile = lzw_encode;
  tif->codec_cleanup = cleanup;
  return TIFFPredictorInit(tif);
}
