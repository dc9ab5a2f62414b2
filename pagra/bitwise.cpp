// Bit packer: fields of 0..32 bits written to and read from a byte buffer,
// least significant bit first (oggpack_*) or most significant bit first
// (oggpackB_*). Every field is assembled from at most five whole bytes.
#include <cstdlib>
#include <cstring>

#include "pagra/pagra.h"

namespace {

// Packs and unpacks bit fields at a position held as whole bytes plus 0..7 used bits, with a
// cursor that moves in step. Writers check for room, OR the field into the cursor byte, overwrite
// the bytes after it and advance. This needs the unused bits of the cursor byte to be zero, which
// write set-up, truncation, copying and reset all maintain. Readers test the remaining length and
// assemble the field from the same layout; the look calls leave the position alone.
constexpr int32_t kGrowStep = 256;

// Entry n keeps the low n bits. Having an entry for 32 avoids computing 1u << 32, which is
// undefined.
constexpr uint32_t kMask[33] = {
    0x00000000u, 0x00000001u, 0x00000003u, 0x00000007u, 0x0000000Fu, 0x0000001Fu, 0x0000003Fu,
    0x0000007Fu, 0x000000FFu, 0x000001FFu, 0x000003FFu, 0x000007FFu, 0x00000FFFu, 0x00001FFFu,
    0x00003FFFu, 0x00007FFFu, 0x0000FFFFu, 0x0001FFFFu, 0x0003FFFFu, 0x0007FFFFu, 0x000FFFFFu,
    0x001FFFFFu, 0x003FFFFFu, 0x007FFFFFu, 0x00FFFFFFu, 0x01FFFFFFu, 0x03FFFFFFu, 0x07FFFFFFu,
    0x0FFFFFFFu, 0x1FFFFFFFu, 0x3FFFFFFFu, 0x7FFFFFFFu, 0xFFFFFFFFu};

// Indexed by the used bits of the last byte: 5 gives 0x1F here and 0xF8 in the MSB-first table.
constexpr unsigned char kTruncLsb[8] = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F};
constexpr unsigned char kTruncMsb[9] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};

void release(oggpack_state *b) {
  std::free(b->data);
  std::memset(b, 0, sizeof(*b));
}

// Resizes the write buffer to `cap` bytes. On failure the record is released
// and false returned; later writes then see a null buffer and do nothing.
bool resize_to(oggpack_state *b, int64_t cap) {
  if (cap > INT32_MAX) {
    release(b);
    return false;
  }
  void *p = std::realloc(b->data, static_cast<size_t>(cap));
  if (!p) {
    // A failed realloc leaves the old block allocated, so it still has to be freed.
    release(b);
    return false;
  }
  b->data = static_cast<unsigned char *>(p);
  b->capacity = static_cast<int32_t>(cap);
  // realloc may move the block, so the cursor is rebuilt from byte_pos.
  b->cursor = b->data + b->byte_pos;
  return true;
}

// Ensures room for a 32-bit field plus the byte after it.
bool grow_for_write(oggpack_state *b) {
  if (!b->data) return false;
  // A field starting at bit 7 can reach cursor[4], so byte_pos + 4 must be a valid index. A
  // 256-byte buffer grows to 512 once byte_pos reaches 252.
  if (b->byte_pos + 4 >= b->capacity)
    return resize_to(b, static_cast<int64_t>(b->capacity) + kGrowStep);
  return true;
}

// From bit_pos 6, n = 13 gives t = 19: two bytes on, bit_pos 3. The move is not checked against
// capacity.
void advance(oggpack_state *b, int32_t n) {
  int32_t t = n + b->bit_pos;
  b->cursor += t / 8;
  b->byte_pos += t / 8;
  b->bit_pos = t & 7;
}

// True when n bits starting at the current position would pass the end.
// The test only matters within the last five bytes of the packet.
inline bool past_end(const oggpack_state *b, int32_t n) {
  // Five remaining bytes hold 40 bits, and a field needs at most 7 + 32 = 39.
  if (b->byte_pos + 4 < b->capacity && b->byte_pos >= 0) return false;
  int64_t end = static_cast<int64_t>(b->byte_pos) * 8 + b->bit_pos + n;
  return end > static_cast<int64_t>(b->capacity) * 8;
}

void writeinit(oggpack_state *b) {
  std::memset(b, 0, sizeof(*b));
  b->data = static_cast<unsigned char *>(std::malloc(kGrowStep));
  if (!b->data) return;
  b->cursor = b->data;
  // One cleared byte is enough: later bytes are stored whole before anything is ORed into them.
  b->data[0] = 0;
  b->capacity = kGrowStep;
}

void writetrunc(oggpack_state *b, int32_t bits, const unsigned char *mask) {
  if (!b->data) return;
  // Cutting back is only meaningful inside what has been written.
  int64_t written = static_cast<int64_t>(b->byte_pos) * 8 + b->bit_pos;
  if (bits < 0 || bits > written) return;
  b->byte_pos = bits >> 3;
  b->bit_pos = bits & 7;
  b->cursor = b->data + b->byte_pos;
  // Clears the bits after the cut, because the next write ORs into this byte. Cutting to 13 bits
  // leaves byte_pos 1 and bit_pos 5.
  b->cursor[0] &= mask[b->bit_pos];
}

// Bit counts outside 0..32 are refused: nothing is written, read or moved.
inline bool bad_count(int32_t n) { return static_cast<uint32_t>(n) > 32; }

void write_lsb(oggpack_state *b, uint32_t value, int32_t n) {
  if (bad_count(n) || !grow_for_write(b)) return;
  uint32_t v = value & kMask[n];
  int32_t bp = b->bit_pos;
  int32_t t = n + bp;
  unsigned char *c = b->cursor;
  // The 7-bit value 0x55 at bit 5 adds 0xA0 here and stores 0x0A in c[1].
  c[0] = static_cast<unsigned char>(c[0] | (v << bp));
  // The test includes 8 so that a field ending exactly on a byte boundary still zeroes the next
  // byte.
  if (t >= 8) {
    c[1] = static_cast<unsigned char>(v >> (8 - bp));
    if (t >= 16) {
      c[2] = static_cast<unsigned char>(v >> (16 - bp));
      if (t >= 24) {
        c[3] = static_cast<unsigned char>(v >> (24 - bp));
        // With bp = 0 the shift would be by 32, which is undefined; the next byte then only needs
        // clearing.
        if (t >= 32) c[4] = bp ? static_cast<unsigned char>(v >> (32 - bp)) : 0;
      }
    }
  }
  advance(b, n);
}

void write_msb(oggpack_state *b, uint32_t value, int32_t n) {
  if (bad_count(n) || !grow_for_write(b)) return;
  // Left-justify; a zero-width field stores nothing (and must not shift by 32).
  uint32_t v = n ? (value & kMask[n]) << (32 - n) : 0;
  int32_t bp = b->bit_pos;
  int32_t t = n + bp;
  unsigned char *c = b->cursor;
  // The 7-bit value 0x55 is now 0xAA000000; at bit 5 it adds 0x05 here and stores 0x50 in c[1].
  c[0] = static_cast<unsigned char>(c[0] | (v >> (24 + bp)));
  if (t >= 8) {
    c[1] = static_cast<unsigned char>(v >> (16 + bp));
    if (t >= 16) {
      c[2] = static_cast<unsigned char>(v >> (8 + bp));
      if (t >= 24) {
        c[3] = static_cast<unsigned char>(v >> bp);
        if (t >= 32) c[4] = bp ? static_cast<unsigned char>(v << (8 - bp)) : 0;
      }
    }
  }
  advance(b, n);
}

void writecopy(oggpack_state *b, const void *source, int32_t bits, bool msb) {
  if (!b->data || bits <= 0) return;
  const unsigned char *src = static_cast<const unsigned char *>(source);
  int32_t whole = bits / 8;
  int32_t rest = bits % 8;
  // Off a byte boundary each source byte straddles two buffer bytes, so it goes through the field
  // writer instead of a block copy.
  if (b->bit_pos) {
    for (int32_t i = 0; i < whole; ++i) {
      if (msb)
        write_msb(b, src[i], 8);
      else
        write_lsb(b, src[i], 8);
      // The write may have failed to grow the buffer and released it.
      if (!b->data) return;
    }
  } else if (whole > 0) {
    // The extra byte is the one cleared at the new cursor after the copy.
    if (static_cast<int64_t>(b->byte_pos) + whole + 1 >= b->capacity) {
      if (!resize_to(b, static_cast<int64_t>(b->byte_pos) + whole + kGrowStep)) return;
    }
    std::memmove(b->cursor, src, static_cast<size_t>(whole));
    b->cursor += whole;
    b->byte_pos += whole;
    b->cursor[0] = 0;
  }
  if (rest) {
    // The leftover bits are the top ones of the source byte in MSB-first order, so they are
    // shifted down: with rest = 3, 0xA0 becomes 5. In LSB-first order write_lsb masks them out
    // itself.
    if (msb)
      write_msb(b, static_cast<uint32_t>(src[whole] >> (8 - rest)), rest);
    else
      write_lsb(b, src[whole], rest);
  }
}

// Keeps the allocation and its capacity for the next packet.
void reset(oggpack_state *b) {
  if (!b->data) return;
  b->cursor = b->data;
  b->data[0] = 0;
  b->byte_pos = 0;
  b->bit_pos = 0;
}

// The bytes are borrowed, not copied, so buf must stay valid while the record reads from it.
void readinit(oggpack_state *b, unsigned char *buf, int32_t bytes) {
  std::memset(b, 0, sizeof(*b));
  b->data = b->cursor = buf;
  b->capacity = bytes;
}

// A 32-bit field of all ones also comes back as -1, so the result alone cannot tell it from the
// end of the packet.
int32_t look_lsb(oggpack_state *b, int32_t n) {
  if (bad_count(n)) return -1;
  // A zero-width field is 0 wherever the position is, even at the very end.
  if (n == 0) return 0;
  if (past_end(b, n)) return -1;
  uint32_t m = kMask[n];
  int32_t bp = b->bit_pos;
  int32_t t = n + bp;
  const unsigned char *c = b->cursor;
  uint32_t r = static_cast<uint32_t>(c[0]) >> bp;
  // Each further byte is loaded only if the field reaches into it. Bytes 0xA0, 0x0A at bit 5 with
  // n = 7 give 0x05 | 0x50 = 0x55.
  if (t > 8) {
    r |= static_cast<uint32_t>(c[1]) << (8 - bp);
    if (t > 16) {
      r |= static_cast<uint32_t>(c[2]) << (16 - bp);
      if (t > 24) {
        r |= static_cast<uint32_t>(c[3]) << (24 - bp);
        if (t > 32 && bp) r |= static_cast<uint32_t>(c[4]) << (32 - bp);
      }
    }
  }
  return static_cast<int32_t>(r & m);
}

int32_t look_msb(oggpack_state *b, int32_t n) {
  if (bad_count(n)) return -1;
  if (n == 0) return 0;
  if (past_end(b, n)) return -1;
  int32_t bp = b->bit_pos;
  int32_t t = n + bp;
  const unsigned char *c = b->cursor;
  // The shift pushes the bits already consumed off the top.
  uint32_t r = static_cast<uint32_t>(c[0]) << (24 + bp);
  if (t > 8) {
    r |= static_cast<uint32_t>(c[1]) << (16 + bp);
    if (t > 16) {
      r |= static_cast<uint32_t>(c[2]) << (8 + bp);
      if (t > 24) {
        r |= static_cast<uint32_t>(c[3]) << bp;
        if (t > 32 && bp) r |= static_cast<uint32_t>(c[4]) >> (8 - bp);
      }
    }
  }
  // The two shifts add up to 32 - n: for n = 7 they are 12 and 13, turning 0xAA000000 into 0x55.
  int32_t s = 32 - n;
  return static_cast<int32_t>((r >> (s / 2)) >> ((s + 1) / 2));
}

int32_t read_lsb(oggpack_state *b, int32_t n) {
  if (bad_count(n)) return -1;
  int32_t r = (n > 0 && past_end(b, n)) ? -1 : look_lsb(b, n);
  // The position moves even after a failed read, so a shorter read cannot then succeed on the
  // leftover bits.
  advance(b, n);
  return r;
}

int32_t read_msb(oggpack_state *b, int32_t n) {
  if (bad_count(n)) return -1;
  int32_t r = (n > 0 && past_end(b, n)) ? -1 : look_msb(b, n);
  advance(b, n);
  return r;
}

void adv1(oggpack_state *b) {
  if (++b->bit_pos > 7) {
    b->bit_pos = 0;
    b->cursor++;
    b->byte_pos++;
  }
}

int32_t look1_lsb(oggpack_state *b) {
  // A single bit lies wholly in the cursor byte, so checking byte_pos is enough.
  if (b->byte_pos >= b->capacity || b->byte_pos < 0) return -1;
  return (b->cursor[0] >> b->bit_pos) & 1;
}

int32_t look1_msb(oggpack_state *b) {
  if (b->byte_pos >= b->capacity || b->byte_pos < 0) return -1;
  return (b->cursor[0] >> (7 - b->bit_pos)) & 1;
}

// A partly used byte counts as whole: byte_pos 1 with bit_pos 5 gives 2.
int32_t bytes(const oggpack_state *b) { return b->byte_pos + (b->bit_pos + 7) / 8; }
int32_t bits(const oggpack_state *b) { return b->byte_pos * 8 + b->bit_pos; }

}  // namespace

extern "C" {

void oggpack_writeinit(oggpack_state *b) { writeinit(b); }
void oggpack_writetrunc(oggpack_state *b, int32_t n) { writetrunc(b, n, kTruncLsb); }
void oggpack_write(oggpack_state *b, uint32_t value, int32_t n) { write_lsb(b, value, n); }
void oggpack_writealign(oggpack_state *b) {
  // On a byte boundary k is 8 and nothing is written; at bit_pos 5, three zero bits are.
  int32_t k = 8 - b->bit_pos;
  if (k < 8) write_lsb(b, 0, k);
}
void oggpack_writecopy(oggpack_state *b, const void *source, int32_t n) {
  writecopy(b, source, n, false);
}
void oggpack_reset(oggpack_state *b) { reset(b); }
void oggpack_writeclear(oggpack_state *b) { release(b); }
void oggpack_readinit(oggpack_state *b, unsigned char *buf, int32_t n) { readinit(b, buf, n); }
int32_t oggpack_look(oggpack_state *b, int32_t n) { return look_lsb(b, n); }
int32_t oggpack_look1(oggpack_state *b) { return look1_lsb(b); }
void oggpack_adv(oggpack_state *b, int32_t n) {
  // Refusing negative counts keeps the position from moving backwards.
  if (!bad_count(n)) advance(b, n);
}
void oggpack_adv1(oggpack_state *b) { adv1(b); }
int32_t oggpack_read(oggpack_state *b, int32_t n) { return read_lsb(b, n); }
int32_t oggpack_read1(oggpack_state *b) {
  int32_t r = look1_lsb(b);
  adv1(b);
  return r;
}
int32_t oggpack_bytes(oggpack_state *b) { return bytes(b); }
int32_t oggpack_bits(oggpack_state *b) { return bits(b); }
// A later write that grows the buffer can make this pointer stale.
unsigned char *oggpack_get_buffer(oggpack_state *b) { return b->data; }

void oggpackB_writeinit(oggpack_state *b) { writeinit(b); }
void oggpackB_writetrunc(oggpack_state *b, int32_t n) { writetrunc(b, n, kTruncMsb); }
void oggpackB_write(oggpack_state *b, uint32_t value, int32_t n) { write_msb(b, value, n); }
void oggpackB_writealign(oggpack_state *b) {
  int32_t k = 8 - b->bit_pos;
  if (k < 8) write_msb(b, 0, k);
}
void oggpackB_writecopy(oggpack_state *b, const void *source, int32_t n) {
  writecopy(b, source, n, true);
}
void oggpackB_reset(oggpack_state *b) { reset(b); }
void oggpackB_writeclear(oggpack_state *b) { release(b); }
void oggpackB_readinit(oggpack_state *b, unsigned char *buf, int32_t n) { readinit(b, buf, n); }
int32_t oggpackB_look(oggpack_state *b, int32_t n) { return look_msb(b, n); }
int32_t oggpackB_look1(oggpack_state *b) { return look1_msb(b); }
void oggpackB_adv(oggpack_state *b, int32_t n) {
  if (!bad_count(n)) advance(b, n);
}
void oggpackB_adv1(oggpack_state *b) { adv1(b); }
int32_t oggpackB_read(oggpack_state *b, int32_t n) { return read_msb(b, n); }
int32_t oggpackB_read1(oggpack_state *b) {
  int32_t r = look1_msb(b);
  // Advances even when the look gave -1, as the multi-bit read does.
  adv1(b);
  return r;
}
int32_t oggpackB_bytes(oggpack_state *b) { return bytes(b); }
int32_t oggpackB_bits(oggpack_state *b) { return bits(b); }
unsigned char *oggpackB_get_buffer(oggpack_state *b) { return b->data; }

}  // extern "C"
