// Inline LSb-first bit reading on an oggpack_state, with the same results as
// the packer's own look/read calls but without a call per field.
#ifndef SONAV_DECODE_BITREAD_H
#define SONAV_DECODE_BITREAD_H

#include <stdint.h>
#include <string.h>

#include "pagra/pagra.h"

static inline int64_t br_bits_left(const oggpack_state *b) {
  return (int64_t)b->capacity * 8 - ((int64_t)b->byte_pos * 8 + b->bit_pos);
}

// The next 32 bits, the first bit in bit 0; bits past the end read as 0.
static inline uint32_t br_peek32(const oggpack_state *b) {
  int64_t remaining = (int64_t)b->capacity - b->byte_pos;
  uint64_t w = 0;
  if (remaining >= 8) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    for (int i = 0; i < 8; i++) w |= (uint64_t)b->cursor[i] << (8 * i);
#else
    memcpy(&w, b->cursor, 8);
#endif
  } else {
    for (int64_t i = 0; i < remaining; i++) w |= (uint64_t)b->cursor[i] << (8 * i);
  }
  return (uint32_t)(w >> b->bit_pos);
}

static inline void br_adv(oggpack_state *b, int32_t n) {
  int32_t t = n + b->bit_pos;
  b->byte_pos += t >> 3;
  b->cursor += t >> 3;
  b->bit_pos = t & 7;
}

// Read n bits (0..32); -1 past the end (the position still moves).
static inline int32_t br_read(oggpack_state *b, int32_t n) {
  if (n <= 0) return 0;
  if (br_bits_left(b) < n) {
    // keep the position within a sane range so repeated failures cannot overflow
    if (b->byte_pos <= b->capacity) br_adv(b, n);
    return -1;
  }
  uint32_t v = br_peek32(b);
  if (n < 32) v &= (1u << n) - 1u;
  br_adv(b, n);
  return (int32_t)v;
}

static inline int32_t br_read1(oggpack_state *b) { return br_read(b, 1); }

// Read n bits as an unsigned value; sets *ok to 0 past the end.
static inline uint32_t br_readu(oggpack_state *b, int32_t n, int *ok) {
  if (n <= 0) return 0;
  if (br_bits_left(b) < n) {
    if (b->byte_pos <= b->capacity) br_adv(b, n);
    *ok = 0;
    return 0;
  }
  uint32_t v = br_peek32(b);
  if (n < 32) v &= (1u << n) - 1u;
  br_adv(b, n);
  return v;
}

static inline uint32_t br_reverse32(uint32_t x) {
  x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
  x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
  x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
  x = ((x >> 8) & 0x00FF00FFu) | ((x & 0x00FF00FFu) << 8);
  return (x >> 16) | (x << 16);
}

#endif
