// LZW decoding and encoding loops (TIFF variant: 9 to 12-bit codes, most
// significant bit first; the compatible decoder reads old bit-reversed data).
#include "tagrim/codecs/lzw.h"

namespace tagrim_lzw {

namespace {

// Writes a string of `len` bytes ending at op + len, walking the prefix
// links backwards. false when the links run out early or loop past the start.
// Entries are never changed once made and each one's length is its
// prefix's plus one, so a chain holds exactly `len` links; the checks
// guard against a table damaged anyway.
inline bool put_string(Code *codep, uint8_t *op, long len) {
  uint8_t *tp = op + len;
  // Four links are followed before any byte is stored, so a chain that ends within the group is
  // left whole for the bytewise loop below.
  while (tp - op >= 4 && codep) {
    Code *c1 = codep->next;
    if (!c1) break;
    Code *c2 = c1->next;
    if (!c2) break;
    Code *c3 = c2->next;
    if (!c3) break;
    tp[-1] = codep->value;
    tp[-2] = c1->value;
    tp[-3] = c2->value;
    tp[-4] = c3->value;
    tp -= 4;
    codep = c3->next;
  }
  while (tp > op && codep) {
    *--tp = codep->value;
    codep = codep->next;
  }
  // Both conditions are needed: a chain of two links for len 3 stops at op + 1, and a chain that
  // is too long still has codep set.
  return codep == nullptr && tp == op;
}

// Produces exactly occ0 bytes or fails. kCompat selects the bit order and the point where codes
// widen at compile time. A string that does not fit is remembered in dec_codep and dec_restart,
// and the next call starts with its remainder.
template <bool kCompat>
int decode_impl(TIFF *tif, State *sp, uint8_t *op0, tsize_t occ0) {
  const char *module = kCompat ? "LZWDecodeCompat" : "LZWDecode";
  uint8_t *op = op0;
  long occ = occ0;
  Code *const tab = sp->dec_codetab;

  // Deliver what is left of a string cut short by the previous call.
  if (sp->dec_restart) {
    Code *codep = sp->dec_codep;
    long residue = codep->length - sp->dec_restart;
    if (residue > occ) {
      sp->dec_restart += occ;
      // Links run from the last byte backwards, so the bytes that still do not fit are skipped
      // first. With 4 of 10 bytes delivered and occ 2, residue is 6: four links are skipped, bytes
      // 5 and 4 are written, and dec_restart becomes 6. No code is read, so the saved bit state
      // stays valid.
      for (long k = residue - occ; k > 0 && codep; --k) codep = codep->next;
      if (codep) {
        uint8_t *tp = op + occ;
        long n = occ;
        do {
          *--tp = codep->value;
          codep = codep->next;
        } while (--n && codep);
      }
      return 1;
    }
    {
      // The remaining bytes are the string's last `residue` ones.
      uint8_t *tp = op + residue;
      long n = residue;
      while (n-- > 0 && codep) {
        *--tp = codep->value;
        codep = codep->next;
      }
      if (tp != op) {
        TIFFErrorExt(tif->client_data, tif->name, "%s: Bogus encoding, loop in the code table; scanline %d",
                     module, (int)tif->row);
        sp->dec_restart = 0;
        return 0;
      }
    }
    op += residue;
    occ -= residue;
    sp->dec_restart = 0;
  }

  // Strings written earlier in this call are copied from the output
  // instead of being rebuilt from the prefix chain.
  if (++sp->dec_gen == 0) {
    // When the counter wraps, old marks could match a new call by chance. They are all reset, and
    // counting resumes at 1 because 0 means never written.
    for (int i = 0; i < kTableSize; ++i) tab[i].gen = 0;
    sp->dec_gen = 1;
  }
  const uint32_t gen = sp->dec_gen;
  // The bit and table state is worked on in locals and stored back after the loop, on corrupt data
  // too.
  const uint8_t *bp = tif->raw_cursor;
  int nbits = sp->nbits;
  uint32_t nextdata = sp->nextdata;
  int nextbits = sp->nextbits;
  int nbitsmask = sp->dec_nbitsmask;
  int64_t bitsleft = sp->dec_bitsleft;
  Code *oldcodep = sp->dec_oldcodep;
  Code *free_entp = sp->dec_free_entp;
  Code *maxcodep = sp->dec_maxcodep;
  int result = 1;

  auto next_code = [&](int &code) {
    // bitsleft also counts the bits waiting in nextdata, so testing it before any read keeps bp
    // within the input. Running out acts as an end code, which is an error only if output is still
    // owed.
    if (bitsleft < nbits) {
      TIFFWarningExt(tif->client_data, tif->name, "%s: Strip %d not terminated with EOI code", module,
                     (int)tif->current_strip);
      code = kCodeEOI;
      return;
    }
    if (kCompat) {
      nextdata |= (uint32_t)*bp++ << nextbits;
      nextbits += 8;
      if (nextbits < nbits) {
        nextdata |= (uint32_t)*bp++ << nextbits;
        nextbits += 8;
      }
      code = (int)(nextdata & (uint32_t)nbitsmask);
      nextdata >>= nbits;
      nextbits -= nbits;
    } else {
      // Fewer than 8 bits remain between codes, so one or two bytes suffice for 9 to 12 bits. From
      // 0x80 0x00, nextbits is 16, the shift is 7 and the code is 256, with 7 bits left over.
      // Older bits above the code are masked off.
      nextdata = (nextdata << 8) | *bp++;
      nextbits += 8;
      if (nextbits < nbits) {
        nextdata = (nextdata << 8) | *bp++;
        nextbits += 8;
      }
      code = (int)((nextdata >> (nextbits - nbits)) & (uint32_t)nbitsmask);
      nextbits -= nbits;
    }
    bitsleft -= nbits;
  };
  auto corrupt = [&]() {
    TIFFErrorExt(tif->client_data, tif->name, "%s: Corrupted LZW table at scanline %d", module,
                 (int)tif->row);
    result = 0;
  };

  while (occ > 0) {
    int code;
    next_code(code);
    if (code == kCodeEOI) break;
    if (code == kCodeClear) {
      free_entp = tab + kCodeFirst;
      std::memset(free_entp, 0, (kTableSize - kCodeFirst) * sizeof(Code));
      nbits = kBitsMin;
      nbitsmask = max_code(kBitsMin);
      maxcodep = tab + (kCompat ? nbitsmask : nbitsmask - 1);
      next_code(code);
      if (code == kCodeEOI) break;
      // Straight after a clear only the single bytes are defined, so any other code, even a second
      // clear, is an error.
      if (code >= kCodeClear) {
        corrupt();
        break;
      }
      tab[code].gen = gen;
      tab[code].off = (int32_t)(op - op0);
      *op++ = (uint8_t)code;
      occ--;
      oldcodep = tab + code;
      continue;
    }
    Code *codep = tab + code;
    // A code may name at most the entry about to be made.
    if (codep > free_entp || (oldcodep == nullptr && code >= 256)) {
      corrupt();
      break;
    }
    if (oldcodep != nullptr) {
      // Codes stop widening at 12 bits, but entries are still added while no clear arrives. The
      // table has spare room past 4095 for such streams, and this test stops them at its end.
      if (free_entp < tab || free_entp >= tab + kTableSize) {
        corrupt();
        break;
      }
      free_entp->next = oldcodep;
      free_entp->firstchar = oldcodep->firstchar;
      free_entp->length = (uint16_t)(oldcodep->length + 1);
      // The new string is the previous one plus the first byte of the current one. If the code
      // names the entry being made, that byte is the previous string's own first byte: after code
      // 65, code 258 yields "AA".
      free_entp->value = (codep < free_entp) ? codep->firstchar : free_entp->firstchar;
      // The new string is the previous one plus one byte: in the output it
      // starts where the previous string was just written.
      free_entp->gen = oldcodep->gen;
      free_entp->off = oldcodep->off;
      // The decoder makes each entry one code later than the encoder. Most significant bit first,
      // making entry 510 moves free_entp to 511, past the limit, and the next code has 10 bits;
      // the encoder has just added 511 by then.
      if (++free_entp > maxcodep) {
        if (++nbits > kBitsMax) nbits = kBitsMax;
        nbitsmask = max_code(nbits);
        maxcodep = tab + (kCompat ? nbitsmask : nbitsmask - 1);
      }
    }
    // Set before the string is delivered, so a call that ends in the middle of it still leaves the
    // right prefix for the next entry.
    oldcodep = codep;
    if (code >= 256) {
      if (codep->length == 0) {
        TIFFErrorExt(tif->client_data, tif->name,
                     "%s: Wrong length of decoded string: data probably corrupted at scanline %d", module,
                     (int)tif->row);
        result = 0;
        break;
      }
      if (codep->length > occ) {
        // Deliver the part that fits; the rest comes first next time.
        sp->dec_codep = codep;
        // With a 10-byte string and occ 4, six links are skipped, bytes 3 to 0 are written
        // backwards and dec_restart is 4.
        long skip = codep->length - occ;
        Code *c = codep;
        while (skip-- > 0 && c) c = c->next;
        if (c) {
          sp->dec_restart = occ;
          uint8_t *tp = op + occ;
          do {
            *--tp = c->value;
            c = c->next;
          } while (--occ && c);
        }
        occ = 0;
        break;
      }
      long len = codep->length;
      if (codep->gen == gen) {
        const uint8_t *src = op0 + codep->off;
        // The source overlaps only when the code names the entry just made. If "AB" was written
        // last and the new string is "ABA", its third source byte is op[0], so the copy must run
        // forwards, byte by byte.
        if (src + len <= op) {
          if (len <= 8 && occ >= 8) {
            // Short strings: one 8-byte move; the bytes past the string are
            // rewritten by the output that follows in this call.
            uint64_t v;
            std::memcpy(&v, src, 8);
            std::memcpy(op, &v, 8);
          } else {
            std::memcpy(op, src, (size_t)len);
          }
        } else {
          // The string being defined by this very code overlaps its source.
          for (long k = 0; k < len; ++k) op[k] = src[k];
        }
      } else if (!put_string(codep, op, len)) {
        TIFFErrorExt(tif->client_data, tif->name, "%s: Bogus encoding, loop in the code table; scanline %d",
                     module, (int)tif->row);
        result = 0;
        break;
      }
      // Moves the record to the newest copy; the entry made from the next code inherits this
      // position.
      codep->gen = gen;
      codep->off = (int32_t)(op - op0);
      op += len;
      occ -= len;
    } else {
      codep->gen = gen;
      codep->off = (int32_t)(op - op0);
      *op++ = (uint8_t)code;
      occ--;
    }
  }

  tif->raw_count -= (int32_t)(bp - tif->raw_cursor);
  tif->raw_cursor = const_cast<uint8_t *>(bp);
  sp->nbits = nbits;
  sp->nextdata = nextdata;
  sp->nextbits = nextbits;
  sp->dec_nbitsmask = nbitsmask;
  sp->dec_bitsleft = bitsleft;
  sp->dec_oldcodep = oldcodep;
  sp->dec_free_entp = free_entp;
  sp->dec_maxcodep = maxcodep;
  if (!result) return 0;
  if (occ > 0) {
    TIFFErrorExt(tif->client_data, tif->name, "%s: Not enough data at scanline %d (short %ld bytes)", module,
                 (int)tif->row, occ);
    return 0;
  }
  return 1;
}

}  // namespace

int decode(TIFF *tif, State *sp, uint8_t *op, tsize_t occ) { return decode_impl<false>(tif, sp, op, occ); }
int decode_compat(TIFF *tif, State *sp, uint8_t *op, tsize_t occ) {
  return decode_impl<true>(tif, sp, op, occ);
}

// -1 marks a free slot, which no real key can equal since keys are not negative.
void clear_hash(State *sp) {
  for (int i = 0; i < kHashSize; ++i) sp->enc_hashtab[i].hash = -1;
}

namespace {

struct BitWriter {
  uint8_t *op;
  uint32_t nextdata;
  int nextbits;
  long outcount;
  inline void put(int code, int nbits) {
    // With under 8 bits pending and a code of at least 9, one byte is certain to be complete. 7
    // pending bits plus 12 make 19: two bytes go out and 3 bits stay. Bits shifted off the top
    // were already written.
    nextdata = (nextdata << nbits) | (uint32_t)code;
    nextbits += nbits;
    *op++ = (uint8_t)(nextdata >> (nextbits - 8));
    nextbits -= 8;
    if (nextbits >= 8) {
      *op++ = (uint8_t)(nextdata >> (nextbits - 8));
      nextbits -= 8;
    }
    outcount += nbits;
  }
};

// Input bytes per output bit, scaled by 256: 10000 bytes in 40000 bits give 64. Above 0x007fffff
// the shift could pass 31 bits, so the output count is scaled down instead.
long calc_ratio(long incount, long outcount) {
  if (incount > 0x007fffff) {
    long rat = outcount >> 8;
    return rat == 0 ? 0x7fffffff : incount / rat;
  }
  return outcount ? (incount << 8) / outcount : 0x7fffffff;
}

}  // namespace

// Extends the current string while the table knows it, and otherwise emits its code and starts
// again from the new byte. The unfinished string stays in enc_oldcode between calls, so a strip
// may arrive in pieces; post_encode writes the last one.
int encode(TIFF *tif, State *sp, const uint8_t *bp, tsize_t cc) {
  long incount = sp->enc_incount;
  long checkpoint = sp->enc_checkpoint;
  int free_ent = sp->free_ent;
  int maxcode = sp->maxcode;
  int nbits = sp->nbits;
  int ent = sp->enc_oldcode;
  uint8_t *limit = sp->enc_rawlimit;
  BitWriter w{tif->raw_cursor, sp->nextdata, sp->nextbits, sp->enc_outcount};
  HashEntry *tab = sp->enc_hashtab;

  if (ent == -1 && cc > 0) {
    w.put(kCodeClear, nbits);
    ent = *bp++;
    cc--;
    incount++;
  }
  while (cc > 0) {
    int c = *bp++;
    cc--;
    incount++;
    // Codes stay below 4096, so byte and prefix code form a unique key: byte 65 after code 258
    // gives 266498. The slot is 2080 ^ 258 = 2338, and since both parts are below 8192, it lies
    // within the table.
    int32_t fcode = ((int32_t)c << kBitsMax) + ent;
    int h = (c << kHashShift) ^ ent;
    HashEntry *hp = &tab[h];
    if (hp->hash == fcode) {
      ent = hp->code;
      continue;
    }
    if (hp->hash >= 0) {
      // The table size 9001 is prime, so stepping by any displacement from 1 to 9000 reaches every
      // slot. From slot 2338 the step is 6663, which wraps to 4676. The table is emptied long
      // before it fills, so a free slot ends the search.
      int disp = h == 0 ? 1 : kHashSize - h;
      bool hit = false;
      do {
        hp -= disp;
        if (hp < tab) hp += kHashSize;
        if (hp->hash == fcode) {
          ent = hp->code;
          hit = true;
          break;
        }
      } while (hp->hash >= 0);
      if (hit) continue;
    }
    // New entry: emit the current code and add the string to the table.
    if (w.op > limit) {
      tif->raw_count = (int32_t)(w.op - tif->raw_buffer);
      if (!TIFFFlushData1(tif)) return 0;
      // Only whole bytes were flushed; the bits pending in w continue in the emptied buffer.
      w.op = tif->raw_buffer;
    }
    w.put(ent, nbits);
    ent = c;
    hp->code = (uint16_t)free_ent++;
    hp->hash = fcode;
    // Restarting at 4094 keeps codes within 12 bits. The clear code goes out at the old width,
    // because the decoder drops to 9 bits only after reading it.
    if (free_ent == kCodeMax - 1) {
      clear_hash(sp);
      sp->enc_ratio = 0;
      incount = 0;
      w.outcount = 0;
      free_ent = kCodeFirst;
      w.put(kCodeClear, nbits);
      nbits = kBitsMin;
      maxcode = max_code(kBitsMin);
    } else if (free_ent > maxcode) {
      nbits++;
      maxcode = max_code(nbits);
    } else if (incount >= checkpoint) {
      checkpoint = incount + kCheckGap;
      long rat = calc_ratio(incount, w.outcount);
      // Restarts the table once compression stops improving. If 10000 bytes took 40000 bits the
      // ratio is 64; 20000 bytes in 90000 bits give 56, so the strings are dropped and learned
      // afresh.
      if (rat <= sp->enc_ratio) {
        clear_hash(sp);
        sp->enc_ratio = 0;
        incount = 0;
        w.outcount = 0;
        free_ent = kCodeFirst;
        w.put(kCodeClear, nbits);
        nbits = kBitsMin;
        maxcode = max_code(kBitsMin);
      } else {
        sp->enc_ratio = rat;
      }
    }
  }
  sp->enc_incount = incount;
  sp->enc_outcount = w.outcount;
  sp->enc_checkpoint = checkpoint;
  sp->enc_oldcode = ent;
  sp->nextdata = w.nextdata;
  sp->nextbits = w.nextbits;
  sp->free_ent = free_ent;
  sp->maxcode = maxcode;
  sp->nbits = nbits;
  tif->raw_cursor = w.op;
  tif->raw_count = (int32_t)(w.op - tif->raw_buffer);
  return 1;
}

int post_encode(TIFF *tif, State *sp) {
  BitWriter w{tif->raw_cursor, sp->nextdata, sp->nextbits, sp->enc_outcount};
  if (w.op > sp->enc_rawlimit) {
    tif->raw_count = (int32_t)(w.op - tif->raw_buffer);
    if (!TIFFFlushData1(tif)) return 0;
    w.op = tif->raw_buffer;
  }
  if (sp->enc_oldcode != -1) {
    w.put(sp->enc_oldcode, sp->nbits);
    sp->enc_oldcode = -1;
  }
  w.put(kCodeEOI, sp->nbits);
  // The leftover bits move to the top of a last byte padded with zeros: 3 bits are shifted left by
  // 5.
  if (w.nextbits > 0) *w.op++ = (uint8_t)(w.nextdata << (8 - w.nextbits));
  tif->raw_cursor = w.op;
  tif->raw_count = (int32_t)(w.op - tif->raw_buffer);
  sp->nextbits = 0;
  sp->nextdata = 0;
  return 1;
}

}  // namespace tagrim_lzw
