// The entropy encoders' bit writer and the staging buffer between them and
// the destination. Each MCU is coded into the staging buffer; its bytes are
// then handed to the destination. Bytes once handed over are never produced
// again: when the destination suspends, the rest stays staged and the next
// call delivers it before anything new is coded.
#pragma once

#include "pictal/compress/cinternal.h"

namespace pictal {

// Room for the worst-case MCU (10 blocks of longest codes, every byte
// stuffed) plus a restart marker, pending correction bits and a flush.
constexpr uint32_t kStageBytes = 16384;

struct BitWriter {
  uint64_t acc;   // pending bits in the low `bits` positions
  int32_t bits;
  uint8_t *out;   // next free staging byte
};

inline void emit_out_bytes(BitWriter &w) {
  while (w.bits >= 8) {
    w.bits -= 8;
    uint8_t b = uint8_t(w.acc >> w.bits);
    *w.out++ = b;
    if (b == 0xFF) *w.out++ = 0;
  }
}

// Appends `size` bits; `code` must have no bits above them.
inline void put_bits_exact(BitWriter &w, uint32_t code, int32_t size) {
  w.acc = (w.acc << size) | code;
  w.bits += size;
  if (w.bits >= 32) {
    // Four whole bytes; the common case has no 0xFF among them.
    uint32_t word = uint32_t(w.acc >> (w.bits - 32));
    uint32_t inv = ~word;  // a 0xFF byte is a zero byte here
    if (((inv - 0x01010101u) & ~inv & 0x80808080u) == 0) {
      w.out[0] = uint8_t(word >> 24);
      w.out[1] = uint8_t(word >> 16);
      w.out[2] = uint8_t(word >> 8);
      w.out[3] = uint8_t(word);
      w.out += 4;
      w.bits -= 32;
    } else {
      emit_out_bytes(w);
    }
  }
}

inline void put_bits(BitWriter &w, uint32_t code, int32_t size) {
  put_bits_exact(w, code & ((uint32_t(1) << size) - 1), size);
}

// Completes the last byte with 1 bits and outputs everything held.
inline void flush_bits(BitWriter &w) {
  put_bits(w, 0x7F, 7);
  emit_out_bytes(w);
  w.acc = 0;
  w.bits = 0;
}

struct Stage {
  uint8_t *buf;
  uint32_t start, end;  // staged bytes not yet delivered
};

// Delivers staged bytes; false if the destination suspended first.
inline bool stage_drain(jpeg_compressor *c, Stage &s) {
  jpeg_destination *d = c->destination;
  while (s.start < s.end) {
    if (d->bytes_left == 0) {
      if (!d->empty(c)) return false;
      if (d->bytes_left == 0) return false;
    }
    uint64_t n = s.end - s.start;
    if (n > d->bytes_left) n = d->bytes_left;
    memcpy(d->next_byte, s.buf + s.start, size_t(n));
    d->next_byte += n;
    d->bytes_left -= n;
    s.start += uint32_t(n);
  }
  s.start = s.end = 0;
  return true;
}

}  // namespace pictal
