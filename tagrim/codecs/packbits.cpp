// PackBits run-length codec (compression scheme 32773).
#include "tagrim/tiffint.h"

namespace {

struct PackBitsState {
  tsize_t rowsize;
};

// Records the row length that encode_chunk splits by, so it must run before strips or tiles are
// encoded.
int pre_encode(TIFF *tif, tsample_t) {
  PackBitsState *sp = (PackBitsState *)tif->codec_state;
  sp->rowsize = isTiled(tif) ? TIFFTileRowSize(tif) : TIFFScanlineSize(tif);
  return 1;
}

// encode_row leaves only complete packets in the buffer, so nothing is pending at the end.
int post_encode(TIFF *) { return 1; }

// What the last packet allows: BASE has nothing to extend, LITERAL has an open literal, RUN
// follows a run, and LITERAL_RUN follows a run that came right after a literal and may still be
// merged into it.
enum { BASE, LITERAL, RUN, LITERAL_RUN };

// Splits the input into runs of equal bytes and writes each according to the state left by the one
// before. The state is local, so no packet continues into the next call. Returns -1 when a flush
// fails.
int encode_row(TIFF *tif, uint8_t *bp, tsize_t cc, tsample_t) {
  uint8_t *op = tif->raw_cursor;
  uint8_t *ep = tif->raw_buffer + tif->raw_buffer_size;
  uint8_t *lastliteral = nullptr;
  int state = BASE;
  while (cc > 0) {
    // The longest run of one byte value.
    int b = *bp++;
    cc--;
    long n = 1;
    for (; cc > 0 && b == *bp; cc--, bp++) n++;
  again:
    // One pass through the switch stores at most two bytes, and every jump back to this label
    // checks the room again.
    if (op + 2 >= ep) {
      // Keep an open literal packet together: carry it to the new buffer.
      if (state == LITERAL || state == LITERAL_RUN) {
        long slop = (long)(op - lastliteral);
        // Counts only the bytes before the open literal; its count byte and what follows are
        // copied to the start of the new buffer.
        tif->raw_count += (int32_t)(lastliteral - tif->raw_cursor);
        if (!TIFFFlushData1(tif)) return -1;
        op = tif->raw_cursor;
        while (slop-- > 0) *op++ = *lastliteral++;
        lastliteral = tif->raw_cursor;
      } else {
        tif->raw_count += (int32_t)(op - tif->raw_cursor);
        if (!TIFFFlushData1(tif)) return -1;
        op = tif->raw_cursor;
      }
    }
    switch (state) {
      case BASE:
        if (n > 1) {
          state = RUN;
          // A packet holds at most 128 copies, with header -127. A run of 300 becomes 128, 128 and
          // 44, the last with header -43.
          if (n > 128) {
            *op++ = (uint8_t)-127;
            *op++ = (uint8_t)b;
            n -= 128;
            goto again;
          }
          *op++ = (uint8_t)(-(n - 1));
          *op++ = (uint8_t)b;
        } else {
          // The count byte is one less than the length, so 0 stands for one byte; lastliteral
          // keeps its place for later increments.
          lastliteral = op;
          *op++ = 0;
          *op++ = (uint8_t)b;
          state = LITERAL;
        }
        break;
      case LITERAL:
        if (n > 1) {
          state = LITERAL_RUN;
          if (n > 128) {
            *op++ = (uint8_t)-127;
            *op++ = (uint8_t)b;
            n -= 128;
            goto again;
          }
          *op++ = (uint8_t)(-(n - 1));
          *op++ = (uint8_t)b;
        } else {
          // At 127 the literal holds 128 bytes and is full, so the next byte must open a new
          // packet.
          if (++(*lastliteral) == 127) state = BASE;
          *op++ = (uint8_t)b;
        }
        break;
      case RUN:
        if (n > 1) {
          if (n > 128) {
            *op++ = (uint8_t)-127;
            *op++ = (uint8_t)b;
            n -= 128;
            goto again;
          }
          *op++ = (uint8_t)(-(n - 1));
          *op++ = (uint8_t)b;
        } else {
          lastliteral = op;
          *op++ = 0;
          *op++ = (uint8_t)b;
          state = LITERAL;
        }
        break;
      case LITERAL_RUN:
        // A literal, a run of two and a single byte become one literal.
        if (n == 1 && op[-2] == (uint8_t)-1 && *lastliteral < 126) {
          // For X, A, A, B the packets 0 X and -1 A become the literal 2 X A A, and B then raises
          // its count to 3. The limit of 126 keeps the count from passing 127.
          state = ((*lastliteral) += 2) == 127 ? BASE : LITERAL;
          op[-2] = op[-1];
        } else {
          state = RUN;
        }
        // The current run has not been written yet, so it goes through the switch again under the
        // new state.
        goto again;
    }
  }
  tif->raw_count += (int32_t)(op - tif->raw_cursor);
  tif->raw_cursor = op;
  return 1;
}

// Strips and tiles are encoded row by row so that no packet spans rows.
int encode_chunk(TIFF *tif, uint8_t *bp, tsize_t cc, tsample_t s) {
  tsize_t rowsize = ((PackBitsState *)tif->codec_state)->rowsize;
  // Without a usable row length the whole block counts as one row; a chunk of 0 would never
  // advance.
  if (rowsize <= 0) rowsize = cc;
  while (cc > 0) {
    tsize_t chunk = rowsize < cc ? rowsize : cc;
    if (encode_row(tif, bp, chunk, s) < 0) return -1;
    bp += chunk;
    cc -= chunk;
  }
  return 1;
}

int decode(TIFF *tif, uint8_t *op, tsize_t occ, tsample_t) {
  const uint8_t *bp = tif->raw_cursor;
  long cc = tif->raw_count;
  while (cc > 0 && occ > 0) {
    // The header is signed: 254 reads as -2 and repeats the next byte 3 times, while 2 copies 3
    // literal bytes. -128 carries no data.
    long n = (int8_t)*bp++;
    cc--;
    if (n < 0) {
      if (n == -128) continue;
      n = -n + 1;
      if (cc == 0) break;  // the repeated byte is missing
      uint8_t b = *bp++;
      cc--;
      if (occ < n) {
        TIFFWarningExt(tif->client_data, tif->name, "PackBitsDecode: discarding %ld bytes to avoid buffer overrun",
                       n - occ);
        n = occ;
      }
      std::memset(op, b, (size_t)n);
      op += n;
      occ -= n;
    } else {
      n += 1;
      long take = n;
      // take is what the input supplies and put what the output can hold. The cursor moves by
      // take, so surplus bytes are not mistaken for headers.
      if (take > cc) take = cc;  // the input ends inside the literal
      long put = take;
      if (occ < put) {
        TIFFWarningExt(tif->client_data, tif->name, "PackBitsDecode: discarding %ld bytes to avoid buffer overrun",
                       put - occ);
        put = occ;
      }
      std::memcpy(op, bp, (size_t)put);
      op += put;
      occ -= put;
      bp += take;
      cc -= take;
    }
  }
  // Stored before the shortage test, so the position is up to date after a failure as well.
  tif->raw_cursor = const_cast<uint8_t *>(bp);
  tif->raw_count = (int32_t)cc;
  if (occ > 0) {
    TIFFErrorExt(tif->client_data, tif->name, "PackBitsDecode: Not enough data for scanline %ld", (long)tif->row);
    return 0;
  }
  return 1;
}

void cleanup(TIFF *tif) {
  _TIFFfree(tif->codec_state);
  tif->codec_state = nullptr;
  _TIFFSetDefaultCompressionState(tif);
}

}  // namespace

int TIFFInitPackBits(TIFF *tif, int) {
  PackBitsState *sp = (PackBitsState *)_TIFFmalloc((tsize_t)sizeof(PackBitsState));
  if (!sp) {
    TIFFErrorExt(tif->client_data, "TIFFInitPackBits", "No space for PackBits state block");
    return 0;
  }
  sp->rowsize = 0;
  tif->codec_state = (uint8_t *)sp;
  tif->decode_row = decode;
  tif->decode_strip = decode;
  tif->decode_tile = decode;
  tif->pre_encode = pre_encode;
  tif->post_encode = post_encode;
  tif->encode_row = encode_row;
  // Strips and tiles go through encode_chunk to be split into rows; a single row goes to
  // encode_row directly.
  tif->encode_strip = encode_chunk;
  tif->encode_tile = encode_chunk;
  tif->codec_cleanup = cleanup;
  return 1;
}
