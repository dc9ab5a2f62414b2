// Codebooks: description reading and writing, codeword assignment, the
// decode-ready and encode-ready forms, entry and vector decoding.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <bit>

#include "sonav/decode/bitread.h"
#include "sonav/decode/codec_internal.h"

// Counts the bits needed to hold v: 0 gives 0, 7 gives 3 and 8 gives 4. The ordered length lists
// depend on the exact result, because it sets the width of their count fields.
int32_t vorbis_ilog(uint32_t v) {
  int32_t r = 0;
  while (v) {
    r++;
    v >>= 1;
  }
  return r;
}

// ---------------------------------------------------------------- packed floats
#define VQ_FEXP_BIAS 768
#define VQ_FMAN 21

// The low 21 bits are the mantissa, the next 10 a biased exponent and the top bit the sign.
// 0x60100000 has mantissa 2^20 and exponent 768, so it yields 2^20 * 2^(768 - 20 - 768) = 1.0.
float vorbis_unpack_float(int32_t val) {
  uint32_t v = (uint32_t)val;
  double mant = (double)(v & 0x1FFFFFu);
  int32_t exp = (int32_t)((v & 0x7FE00000u) >> VQ_FMAN);
  if (v & 0x80000000u) mant = -mant;
  return (float)ldexp(mant, exp - (VQ_FMAN - 1) - VQ_FEXP_BIAS);
}

// Inverse of vorbis_unpack_float, rounding to a 21-bit mantissa. Zero is handled before the
// logarithm, which has no finite value there.
int32_t vorbis_pack_float(float val) {
  uint32_t sign = 0;
  if (val < 0) {
    sign = 0x80000000u;
    val = -val;
  }
  if (val == 0.0f) return 0;
  int32_t exp = (int32_t)floor(log2((double)val));
  // Scaling by 2^(20 - exp) puts the mantissa in 2^20..2^21, so its top bit is normally bit 20.
  // For 0.75, exp is -1 and the mantissa is 0.75 * 2^21 = 1572864.
  int64_t mant = (int64_t)floor(ldexp((double)val, (VQ_FMAN - 1) - exp) + 0.5);
  if (mant >> VQ_FMAN) {  // rounding carried into the next power of two
    mant >>= 1;
    exp++;
  }
  exp += VQ_FEXP_BIAS;
  // Clamping keeps the exponent inside its 10 bits so that it cannot spill into the sign; a value
  // outside the range changes magnitude.
  if (exp < 0) exp = 0;
  if (exp > 1023) exp = 1023;
  return (int32_t)(sign | ((uint32_t)exp << VQ_FMAN) | (uint32_t)mant);
}

// ---------------------------------------------------------------- lattice size
static int64_t pow_capped(int64_t r, int32_t dim, int64_t cap) {
  // Stopping as soon as the product passes cap keeps acc at or below cap before each
  // multiplication, so the 64-bit product cannot overflow for the sizes used here. The result cap
  // + 1 just means "too large".
  int64_t acc = 1;
  for (int32_t i = 0; i < dim; i++) {
    acc *= r;
    if (acc > cap) return cap + 1;
  }
  return acc;
}

// Number of distinct values per dimension in a type 1 lookup: 81 entries in 4 dimensions give 3,
// since 3^4 = 81. Reader, writer and build_values must agree on it, because it is also the length
// of quant_values.
int32_t vorbis_book_lattice_size(const vorbis_book_desc *d) {
  if (d->dimensions <= 0 || d->entry_total <= 0) return 0;
  int64_t entries = d->entry_total;
  // The floating-point root is just a first guess. A cube root of 125 that came out slightly below
  // 5 would floor to 4, and the integer loops then bring it back to 5.
  int64_t r = (int64_t)floor(pow((double)entries, 1.0 / d->dimensions));
  if (r < 1) r = 1;
  // settle on the largest r with r^dim <= entries < (r+1)^dim
  while (r > 1 && pow_capped(r, d->dimensions, entries) > entries) r--;
  while (pow_capped(r + 1, d->dimensions, entries) <= entries) r++;
  return (int32_t)r;
}

// ---------------------------------------------------------------- description
void vorbis_book_release_desc(vorbis_book_desc *d) {
  // Zeroing the struct after the frees makes a second release harmless, and read_desc uses this
  // for its partly filled failures.
  if (!d) return;
  free(d->code_lengths);
  free(d->quant_values);
  memset(d, 0, sizeof(*d));
}

int32_t vorbis_book_read_desc(oggpack_state *opb, vorbis_book_desc *d) {
  memset(d, 0, sizeof(*d));
  int ok = 1;
  if (br_readu(opb, 24, &ok) != 0x564342u || !ok) goto fail;
  d->dimensions = (int32_t)br_readu(opb, 16, &ok);
  d->entry_total = (int32_t)br_readu(opb, 24, &ok);
  if (!ok) goto fail;
  if (d->entry_total <= 0) goto fail;
  // a codebook without values per entry is useless and would stall the vector decoders
  if (d->dimensions <= 0) goto fail;
  {
    int32_t ordered = br_read1(opb);
    if (ordered < 0) goto fail;
    d->code_lengths = (int32_t *)calloc((size_t)d->entry_total, sizeof(int32_t));
    if (!d->code_lengths) goto fail;
    if (!ordered) {
      int32_t sparse = br_read1(opb);
      if (sparse < 0) goto fail;
      // every entry needs at least one bit (sparse) or five (dense)
      if (br_bits_left(opb) < (int64_t)d->entry_total * (sparse ? 1 : 5)) goto fail;
      // while eight bytes remain the fields come from one load each; the
      // packer's reads take the rest
      int64_t pos = (int64_t)opb->byte_pos * 8 + opb->bit_pos;
      int64_t fast_end = ((int64_t)opb->capacity - 8) * 8;
      const unsigned char *data = opb->data;
      int32_t i = 0;
      for (; i < d->entry_total && pos <= fast_end; i++) {
        uint64_t w;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        w = 0;
        for (int k = 0; k < 8; k++) w |= (uint64_t)data[(pos >> 3) + k] << (8 * k);
#else
        memcpy(&w, data + (pos >> 3), 8);
#endif
        uint32_t v = (uint32_t)(w >> (pos & 7));
        if (sparse) {
          if (!(v & 1)) {
            d->code_lengths[i] = 0;
            pos += 1;
            continue;
          }
          v >>= 1;
          pos += 1;
        }
        d->code_lengths[i] = (int32_t)(v & 31) + 1;
        pos += 5;
      }
      opb->byte_pos = (int32_t)(pos >> 3);
      opb->bit_pos = (int32_t)(pos & 7);
      opb->cursor = opb->data + (pos >> 3);
      for (; i < d->entry_total; i++) {
        if (sparse) {
          int32_t used = br_read1(opb);
          if (used < 0) goto fail;
          if (!used) {
            d->code_lengths[i] = 0;
            continue;
          }
        }
        int32_t len = br_read(opb, 5);
        if (len < 0) goto fail;
        d->code_lengths[i] = len + 1;
      }
    } else {
      int32_t length = br_read(opb, 5);
      if (length < 0) goto fail;
      length++;
      int32_t i = 0;
      while (i < d->entry_total) {
        if (length > 32) goto fail;  // codewords are at most 32 bits
        int32_t num = br_read(opb, vorbis_ilog((uint32_t)(d->entry_total - i)));
        if (num < 0) goto fail;
        if (num > d->entry_total - i) num = d->entry_total - i;
        for (int32_t j = 0; j < num; j++) d->code_lengths[i + j] = length;
        i += num;
        length++;
      }
    }
  }
  d->lookup_type = br_read(opb, 4);
  if (d->lookup_type < 0) goto fail;
  if (d->lookup_type == 1 || d->lookup_type == 2) {
    // keep entries x dimensions within range of every table built from them
    if (vorbis_ilog((uint32_t)d->dimensions) + vorbis_ilog((uint32_t)d->entry_total) > 24) goto fail;
    d->min_packed = (int32_t)br_readu(opb, 32, &ok);
    d->delta_packed = (int32_t)br_readu(opb, 32, &ok);
    d->value_bits = br_read(opb, 4) + 1;
    d->cumulative = br_read1(opb);
    if (!ok || d->value_bits <= 0 || d->cumulative < 0) goto fail;
    int64_t count = d->lookup_type == 1 ? vorbis_book_lattice_size(d)
                                        : (int64_t)d->entry_total * d->dimensions;
    if (count <= 0) goto fail;
    if (br_bits_left(opb) < count * d->value_bits) goto fail;
    d->quant_values = (int32_t *)malloc((size_t)count * sizeof(int32_t));
    if (!d->quant_values) goto fail;
    for (int64_t i = 0; i < count; i++) {
      int32_t v = br_read(opb, d->value_bits);
      if (v < 0) goto fail;
      d->quant_values[i] = v;
    }
  } else if (d->lookup_type != 0) {
    goto fail;
  }
  d->owned = 1;
  return 0;
fail:
  vorbis_book_release_desc(d);
  return -1;
}

// Mirrors vorbis_book_read_desc field by field, so a change to either layout has to be made in
// both. The two argument checks come before the first write, so a refused description emits
// nothing.
int32_t vorbis_book_write_desc(const vorbis_book_desc *d, oggpack_state *opb) {
  if (d->lookup_type < 0 || d->lookup_type > 2) return -1;
  if (d->lookup_type != 0 && !d->quant_values) return -1;
  oggpack_write(opb, 0x564342u, 24);
  oggpack_write(opb, (uint32_t)d->dimensions, 16);
  oggpack_write(opb, (uint32_t)d->entry_total, 24);
  int32_t i;
  for (i = 1; i < d->entry_total; i++)
    if (d->code_lengths[i - 1] == 0 || d->code_lengths[i] < d->code_lengths[i - 1]) break;
  // The ordered form needs every entry used and the lengths never falling. The loop above does not
  // run for a single entry, hence the separate test of the first length.
  bool ordered = i == d->entry_total && d->entry_total > 0 && d->code_lengths[0] > 0;
  if (ordered) {
    oggpack_write(opb, 1, 1);
    oggpack_write(opb, (uint32_t)(d->code_lengths[0] - 1), 5);
    int32_t count = 0;
    for (i = 1; i < d->entry_total; i++) {
      int32_t cur = d->code_lengths[i], last = d->code_lengths[i - 1];
      if (cur > last) {
        // One count is written for each length passed, so a jump from 1 to 3 emits a zero count
        // for length 2. Lengths 1,2,3,3 give the counts 1, 1 and 2 in fields of 3, 2 and 2 bits.
        for (int32_t j = last; j < cur; j++) {
          oggpack_write(opb, (uint32_t)(i - count), vorbis_ilog((uint32_t)(d->entry_total - count)));
          count = i;
        }
      }
    }
    // The last run has no following rise in length to trigger its count, so it is written here.
    oggpack_write(opb, (uint32_t)(i - count), vorbis_ilog((uint32_t)(d->entry_total - count)));
  } else {
    oggpack_write(opb, 0, 1);
    // One unused entry is enough to need the sparse form, since the dense 5-bit field cannot
    // express length 0.
    bool sparse = false;
    for (i = 0; i < d->entry_total; i++)
      if (d->code_lengths[i] == 0) sparse = true;
    oggpack_write(opb, sparse ? 1u : 0u, 1);
    for (i = 0; i < d->entry_total; i++) {
      if (sparse) {
        if (d->code_lengths[i] == 0) {
          oggpack_write(opb, 0, 1);
          continue;
        }
        oggpack_write(opb, 1, 1);
      }
      oggpack_write(opb, (uint32_t)(d->code_lengths[i] - 1), 5);
    }
  }
  oggpack_write(opb, (uint32_t)d->lookup_type, 4);
  if (d->lookup_type == 1 || d->lookup_type == 2) {
    oggpack_write(opb, (uint32_t)d->min_packed, 32);
    oggpack_write(opb, (uint32_t)d->delta_packed, 32);
    oggpack_write(opb, (uint32_t)(d->value_bits - 1), 4);
    oggpack_write(opb, (uint32_t)d->cumulative, 1);
    int64_t count = d->lookup_type == 1 ? vorbis_book_lattice_size(d)
                                        : (int64_t)d->entry_total * d->dimensions;
    for (int64_t k = 0; k < count; k++)
      oggpack_write(opb, (uint32_t)abs(d->quant_values[k]), d->value_bits);
  }
  return 0;
}

// ---------------------------------------------------------------- codewords
int32_t vorbis_make_codewords(const int32_t *l, int32_t n, uint32_t *out) {
  // Codewords are handed out in entry order, each taking the first free node
  // of its depth in the code tree. free_at[d] is the lowest free codeword of
  // length d (left-aligned in 32 bits), or 0 when none is free at that depth.
  uint32_t free_at[33];
  memset(free_at, 0, sizeof(free_at));
  int32_t i = 0;
  for (; i < n; i++) {
    if (l[i] > 0) break;
    out[i] = 0;
  }
  // A book with no used entry is accepted, with every codeword 0.
  if (i == n) return 0;
  if (l[i] > 32) return -1;
  out[i] = 0;
  // The first used entry takes the all-zero codeword, and the right-hand sibling at each level of
  // its path becomes free. For length 2 that leaves 1 and 01.
  for (int32_t d = 1; d <= l[i]; d++) free_at[d] = 1u << (32 - d);
  for (i++; i < n; i++) {
    int32_t len = l[i];
    if (len <= 0) {
      out[i] = 0;
      continue;
    }
    if (len > 32) return -1;
    // Looks for the deepest free node at or above the wanted depth. Lengths 1,2,3,3 yield 0, 10,
    // 110 and 111; a further entry would find nothing and fail. Lengths that leave code space
    // unused still succeed.
    int32_t z = len;
    while (z > 0 && !free_at[z]) z--;
    if (z == 0) return -1;  // the lengths overfill the code space
    uint32_t res = free_at[z];
    free_at[z] = 0;
    // the node at depth z splits: its right children at every depth down to len become free
    for (int32_t y = len; y > z; y--) free_at[y] = res + (1u << (32 - y));
    out[i] = br_reverse32(res);  // first bit in the least significant bit
  }
  return 0;
}

// ---------------------------------------------------------------- value tables
// Fills rows (one per listed entry) of dim floats. entries == null: all entries in order.
static int32_t build_values(const vorbis_book_desc *d, const int32_t *entries, int32_t rows, float *out) {
  float mindel = vorbis_unpack_float(d->min_packed);
  float delta = vorbis_unpack_float(d->delta_packed);
  int32_t dim = d->dimensions;
  if (d->lookup_type == 1) {
    int32_t r = vorbis_book_lattice_size(d);
    if (r <= 0) return -1;
    // each lattice value once; an entry's digits (least significant first)
    // counted up from the previous row's instead of divided out
    float stackbase[64];
    float *base = r <= 64 ? stackbase : (float *)malloc((size_t)r * sizeof(float));
    uint32_t stackdigits[32];
    uint32_t *digits = dim <= 32 ? stackdigits : (uint32_t *)calloc((size_t)dim, sizeof(uint32_t));
    if (!base || !digits) {
      if (base != stackbase) free(base);
      if (digits != stackdigits) free(digits);
      return -1;
    }
    for (int32_t v = 0; v < r; v++) base[v] = (float)abs(d->quant_values[v]) * delta + mindel;
    uint32_t at = 0;  // the entry number the digits spell
    memset(digits, 0, sizeof(uint32_t) * (size_t)dim);
    for (int32_t row = 0; row < rows; row++) {
      uint32_t entry = (uint32_t)(entries ? entries[row] : row);
      if (entry - at > 8) {
        uint32_t rem = entry;
        for (int32_t k = 0; k < dim; k++) {
          digits[k] = rem % (uint32_t)r;
          rem /= (uint32_t)r;
        }
        at = entry;
      }
      for (; at < entry; at++)
        for (int32_t k = 0; k < dim && ++digits[k] == (uint32_t)r; k++) digits[k] = 0;
      float last = 0.0f;
      float *o = out + (int64_t)row * dim;
      if (d->cumulative) {
        for (int32_t k = 0; k < dim; k++) {
          float v = base[digits[k]] + last;
          last = v;
          o[k] = v;
        }
      } else {
        for (int32_t k = 0; k < dim; k++) o[k] = base[digits[k]] + last;
      }
    }
    if (base != stackbase) free(base);
    if (digits != stackdigits) free(digits);
  } else if (d->lookup_type == 2) {
    for (int32_t row = 0; row < rows; row++) {
      int64_t j = entries ? entries[row] : row;
      float last = 0.0f;
      for (int32_t k = 0; k < dim; k++) {
        float v = (float)abs(d->quant_values[j * dim + k]) * delta + mindel + last;
        if (d->cumulative) last = v;
        out[(int64_t)row * dim + k] = v;
      }
    }
  }
  return 0;
}

void vorbis_book_clear(vorbis_codebook *b) {
  if (!b) return;
  if (b->storage) {
    free(b->storage);
  } else {
    free(b->values);
    free(b->codewords);
  }
  memset(b, 0, sizeof(*b));
}

int32_t vorbis_book_init_encode(vorbis_codebook *b, const vorbis_book_desc *d) {
  memset(b, 0, sizeof(*b));
  b->dimensions = d->dimensions;
  b->entry_total = d->entry_total;
  b->live_entries = d->entry_total;
  b->desc = d;
  b->codewords = (uint32_t *)calloc((size_t)d->entry_total, sizeof(uint32_t));
  if (!b->codewords || vorbis_make_codewords(d->code_lengths, d->entry_total, b->codewords) < 0) {
    vorbis_book_clear(b);
    return -1;
  }
  if (d->lookup_type == 1 || d->lookup_type == 2) {
    b->values = (float *)malloc((size_t)d->entry_total * (size_t)d->dimensions * sizeof(float));
    if (!b->values) {
      vorbis_book_clear(b);
      return -1;
    }
    build_values(d, nullptr, d->entry_total, b->values);
  }
  int32_t maxlen = 0;
  for (int32_t i = 0; i < d->entry_total; i++) maxlen = std::max(maxlen, d->code_lengths[i]);
  b->max_length = maxlen;
  return 0;
}

#define WIDE_BITS_MAX 10
#define SCALAR_WIDE_BITS_MAX 8

static inline size_t round_up16(size_t v) { return (v + 15) & ~(size_t)15; }

// One pass over the entries in order: each used entry takes the first free
// node of its depth in the code tree (free_at[d]: lowest free codeword of
// length d, left-aligned, 0 when none), codes of at most wide_bits bits go
// straight into the direct table and longer ones into a list sorted
// afterwards. Everything lives in one block.
int32_t vorbis_book_init_decode_form(vorbis_codebook *b, const vorbis_book_desc *d, int32_t with_values) {
  memset(b, 0, sizeof(*b));
  b->dimensions = d->dimensions;
  b->entry_total = d->entry_total;
  b->desc = d;
  const int32_t *l = d->code_lengths;
  int32_t total = d->entry_total;
  int32_t n = 0, maxlen = 0;
  for (int32_t i = 0; i < total; i++) {
    n += l[i] > 0;
    maxlen = std::max(maxlen, l[i]);
  }
  if (n == 0) return 0;
  if (maxlen > 32) return -1;
  // books read for entry numbers only (floor and class books) are used a few
  // times a packet: a smaller table costs less to build than it would save
  int32_t wb_max = with_values ? WIDE_BITS_MAX : SCALAR_WIDE_BITS_MAX;
  int32_t wb = std::min(std::min(maxlen, wb_max), std::max(vorbis_ilog((uint32_t)n) + 3, 6));
  if (wb < 1) wb = 1;
  // codes per length: those of at most wb bits fill the table a length at a
  // time afterwards (a fixed number of slots per code in each run)
  int32_t per_length[34];
  memset(per_length, 0, sizeof(per_length));
  for (int32_t i = 0; i < total; i++) per_length[l[i] > 0 ? l[i] : 0]++;
  int32_t longs = 0;
  for (int32_t len = wb + 1; len <= 32; len++) longs += per_length[len];
  int32_t shorts = n - longs;
  bool values = with_values && (d->lookup_type == 1 || d->lookup_type == 2);
  bool mapped = n != total;
  size_t slots = (size_t)1 << wb;
  size_t off_table = 0;
  size_t off_values = round_up16(off_table + slots * sizeof(uint32_t));
  size_t off_codes = round_up16(off_values + (values ? (size_t)n * (size_t)d->dimensions * sizeof(float) : 0));
  size_t off_keys = round_up16(off_codes + (size_t)longs * sizeof(uint32_t));
  size_t off_longpos = round_up16(off_keys + ((size_t)longs + 1) * sizeof(uint64_t));
  size_t off_fill = round_up16(off_longpos + (size_t)longs * sizeof(int32_t));
  size_t off_map = round_up16(off_fill + ((size_t)shorts + 1) * 2 * sizeof(uint32_t));
  size_t off_len = round_up16(off_map + (mapped ? ((size_t)n + 1) * sizeof(int32_t) : 0));
  size_t bytes = off_len + (size_t)n;
  unsigned char *block = (unsigned char *)malloc(bytes);
  if (!block) return -1;
  b->storage = block;
  uint32_t *table = (uint32_t *)(block + off_table);
  memset(table, 0, slots * sizeof(uint32_t));
  // the long list is built as (code << 32 | position) keys, sorted, then split
  uint64_t *keys = (uint64_t *)(block + off_keys);
  uint32_t *codes = (uint32_t *)(block + off_codes);
  int32_t *longpos = (int32_t *)(block + off_longpos);
  // short codes as (code, table entry) pairs, grouped by length; the pair
  // after the last takes the writes of long codes
  uint32_t *fill = (uint32_t *)(block + off_fill);
  int32_t fill_at[34];
  for (int32_t len = 0, at = 0; len <= 33; len++) {
    fill_at[len] = len >= 1 && len <= wb ? at : shorts;
    if (len >= 1 && len <= wb) at += per_length[len];
  }
  int32_t *map = mapped ? (int32_t *)(block + off_map) : nullptr;
  uint8_t *lens = block + off_len;
  if (map) {
    // the used entries in order (map has room for one write past them)
    int32_t q = 0;
    for (int32_t i = 0; i < total; i++) {
      map[q] = i;
      q += l[i] > 0;
    }
  }

  // free_at[d + 3]: lowest free codeword of length d, left-aligned; avail has
  // bit d set while that depth has one (three spare slots below depth 1 let
  // the split below write a fixed four depths)
  uint32_t free_at[36];
  memset(free_at, 0, sizeof(free_at));
  uint64_t avail = 0;
  int32_t k = 0;
  for (int32_t p = 0; p < n; p++) {
    int32_t len = l[map ? map[p] : p];
    uint32_t res;
    if (p == 0) {
      res = 0;
      for (int32_t y = 1; y <= len; y++) free_at[y + 3] = 1u << (32 - y);
      avail = ((2ull << len) - 1) & ~1ull;
    } else {
      uint64_t cand = avail & ((2ull << len) - 1);
      if (!cand) {  // the lengths overfill the code space
        vorbis_book_clear(b);
        b->dimensions = d->dimensions;
        b->entry_total = d->entry_total;
        b->desc = d;
        return -1;
      }
      int32_t z = (int32_t)std::bit_width(cand) - 1;  // the deepest free node not below len
      res = free_at[z + 3];
      free_at[z + 3] = 0;
      // the node at depth z splits: its right children at every depth down to len become free
      avail = (avail & ~(1ull << z)) | (((2ull << len) - 1) & ~((2ull << z) - 1));
      if (len - z <= 4) {
        for (int32_t j = 0; j < 4; j++) {
          int32_t y = len - j;
          uint32_t child = res + (uint32_t)(1ull << (32 - y));
          free_at[y + 3] = y > z ? child : free_at[y + 3];
        }
      } else {
        for (int32_t y = len; y > z; y--) free_at[y + 3] = res + (1u << (32 - y));
      }
    }
    lens[p] = (uint8_t)len;
    int32_t at = fill_at[len];
    fill[2 * at] = br_reverse32(res);  // first bit in the least significant bit
    fill[2 * at + 1] = ((uint32_t)p << 8) | (uint32_t)len;
    fill_at[len] = at + (len <= wb);
    keys[k] = ((uint64_t)res << 32) | (uint32_t)p;
    k += len > wb;
  }
  // codes of at most wb bits fill their table slots, a length at a time
  for (int32_t len = 1, at = 0; len <= wb; len++) {
    size_t step = (size_t)1 << len;
    for (int32_t j = 0; j < per_length[len]; j++, at++) {
      uint32_t e = fill[2 * at + 1];
      for (size_t s = fill[2 * at]; s < slots; s += step) table[s] = e;
    }
  }
  if (n == 1) {
    // a single entry takes its length in bits whatever they hold
    uint32_t e = (uint32_t)lens[0];
    for (size_t s = 0; s < slots; s++) table[s] = e;
  }
  if (longs > 1) std::sort(keys, keys + longs);
  for (int32_t j = 0; j < longs; j++) {
    uint64_t key = keys[j];
    longpos[j] = (int32_t)(uint32_t)key;
    codes[j] = (uint32_t)(key >> 32);
  }
  b->wide_table = table;
  b->wide_bits = wb;
  b->codewords = codes;
  b->long_positions = longpos;
  b->long_count = longs;
  b->entry_map = map;
  b->lengths = lens;
  b->max_length = maxlen;
  b->live_entries = n;
  if (values) {
    b->values = (float *)(block + off_values);
    build_values(d, map, n, b->values);
  }
  return 0;
}

int32_t vorbis_book_init_decode(vorbis_codebook *b, const vorbis_book_desc *d) {
  return vorbis_book_init_decode_form(b, d, 1);
}

// ---------------------------------------------------------------- decoding
// Near the end of a packet or for codes the direct table does not hold: the
// entry whose codeword begins the next bits (missing bits read as 0), or -1
// with the reader moved by up to max_length bits.
static int32_t decode_slow(const vorbis_codebook *b, oggpack_state *opb) {
  int64_t left = br_bits_left(opb);
  if (left <= 0) return -1;
  uint32_t peek = br_peek32(opb);
  int32_t nbits = b->max_length;
  if (left < nbits) nbits = (int32_t)left;
  uint32_t e = b->wide_table[peek & ((1u << b->wide_bits) - 1u)];
  if (e) {
    int32_t len = (int32_t)(e & 0xFF);
    if (len <= nbits) {
      br_adv(opb, len);
      return (int32_t)(e >> 8);
    }
    br_adv(opb, nbits);
    return -1;
  }
  int32_t lo = 0, hi = b->long_count;
  if (hi > 0) {
    uint32_t bits = nbits < 32 ? (peek & ((1u << nbits) - 1u)) : peek;
    uint32_t w = br_reverse32(bits);
    if (b->codewords[0] <= w) {
      while (hi - lo > 1) {
        int32_t half = (hi - lo) >> 1;
        if (b->codewords[lo + half] > w)
          hi -= half;
        else
          lo += half;
      }
      int32_t p = b->long_positions[lo];
      int32_t len = b->lengths[p];
      // an under-full code space leaves codes that belong to no entry
      if (len <= nbits && (w & (0xFFFFFFFFu << (32 - len))) == b->codewords[lo]) {
        br_adv(opb, len);
        return p;
      }
    }
  }
  br_adv(opb, nbits);
  return -1;
}

static inline int32_t decode_pos(const vorbis_codebook *b, oggpack_state *opb) {
  if (br_bits_left(opb) >= 32) {
    uint32_t peek = br_peek32(opb);
    uint32_t e = b->wide_table[peek & ((1u << b->wide_bits) - 1u)];
    if (e) {
      br_adv(opb, (int32_t)(e & 0xFF));
      return (int32_t)(e >> 8);
    }
  }
  return decode_slow(b, opb);
}

// Returns the sorted position, not the entry number; vorbis_book_decode maps it through entry_map.
int32_t vorbis_book_decode_position(const vorbis_codebook *b, oggpack_state *opb) {
  if (b->live_entries <= 0 || !b->wide_table) return -1;
  return decode_pos(b, opb);
}

int32_t vorbis_book_decode(const vorbis_codebook *b, oggpack_state *opb) {
  if (b->live_entries <= 0 || !b->wide_table) return -1;  // empty, or an encode-form book
  int32_t p = decode_pos(b, opb);
  if (p < 0) return -1;
  return b->entry_map ? b->entry_map[p] : p;
}

// A register copy of the reader for the vector decoders: the position and up
// to 64 bits ahead of it in a word, so that a codeword costs a table look-up
// and a shift; written back when it goes out of scope (and around the slow
// path).
struct LocalBits {
  oggpack_state *opb;
  const unsigned char *data;
  int64_t pos;         // bits consumed
  int64_t fast_limit;  // while pos <= fast_limit, eight bytes can be loaded at pos / 8
  uint64_t word = 0;   // the bits from pos on, first bit in bit 0
  int32_t held = 0;    // how many of them are valid
  explicit LocalBits(oggpack_state *o)
      : opb(o), data(o->data), pos((int64_t)o->byte_pos * 8 + o->bit_pos),
        fast_limit(((int64_t)o->capacity - 8) * 8) {}
  ~LocalBits() { store(); }
  LocalBits(const LocalBits &) = delete;
  LocalBits &operator=(const LocalBits &) = delete;
  void store() {
    opb->byte_pos = (int32_t)(pos >> 3);
    opb->bit_pos = (int32_t)(pos & 7);
    opb->cursor = opb->data + (pos >> 3);
  }
  void load() {
    pos = (int64_t)opb->byte_pos * 8 + opb->bit_pos;
    held = 0;
  }
  // At least 32 valid bits, or false near the end of the packet.
  bool fill() {
    if (held >= 32) return true;
    if (pos > fast_limit) return false;
    uint64_t w;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = 0;
    for (int i = 0; i < 8; i++) w |= (uint64_t)data[(pos >> 3) + i] << (8 * i);
#else
    memcpy(&w, data + (pos >> 3), 8);
#endif
    word = w >> (pos & 7);
    held = 64 - (int32_t)(pos & 7);
    return true;
  }
};

static inline int32_t decode_local(const vorbis_codebook *b, LocalBits &r) {
  if (r.fill()) {
    uint32_t e = b->wide_table[r.word & ((1u << b->wide_bits) - 1u)];
    if (e) {
      int32_t len = (int32_t)(e & 0xFF);
      r.word >>= len;
      r.held -= len;
      r.pos += len;
      return (int32_t)(e >> 8);
    }
  }
  r.store();
  int32_t p = decode_slow(b, r.opb);
  r.load();
  return p;
}

// Spreads each row across a: value j of row i is added to a[i + j * step]. With n = 8 and dim = 2,
// row 0 goes to a[0] and a[4]. An empty book reads no bits and changes nothing.
int32_t vorbis_book_decode_spread_add(const vorbis_codebook *b, float *a, oggpack_state *opb, int32_t n) {
  if (b->live_entries <= 0) return 0;
  if (!b->values || !b->wide_table) return -1;
  LocalBits rd(opb);
  int32_t dim = b->dimensions;
  int32_t step = n / dim;
  int32_t stackbuf[256];
  int32_t *pos = step <= 256 ? stackbuf : (int32_t *)malloc((size_t)step * sizeof(int32_t));
  if (!pos) return -1;
  int32_t rc = 0;
  for (int32_t i = 0; i < step; i++) {
    // All positions are decoded before anything is added, so a failed read leaves a untouched.
    pos[i] = decode_local(b, rd);
    if (pos[i] < 0) {
      rc = -1;
      break;
    }
  }
  if (rc == 0) {
    for (int32_t i = 0; i < step; i++) {
      const float *row = b->values + (int64_t)pos[i] * dim;
      for (int32_t j = 0, o = 0; j < dim; j++, o += step) a[o + i] += row[j];
    }
  }
  if (pos != stackbuf) free(pos);
  return rc;
}

// Adds rows one after another. On failure, rows already added stay in a. The cases for 2 and 4
// dimensions do the same as the default with the inner loop written out.
int32_t vorbis_book_decode_seq_add(const vorbis_codebook *b, float *a, oggpack_state *opb, int32_t n) {
  if (b->live_entries <= 0) return 0;
  if (!b->values || !b->wide_table) return -1;
  LocalBits rd(opb);
  int32_t dim = b->dimensions;
  int32_t i = 0;
  // whole rows while they fit
  switch (dim) {
    case 2:
      while (i + 2 <= n) {
        int32_t p = decode_local(b, rd);
        if (p < 0) return -1;
        const float *t = b->values + (int64_t)p * 2;
        a[i] += t[0];
        a[i + 1] += t[1];
        i += 2;
      }
      break;
    case 4:
      while (i + 4 <= n) {
        int32_t p = decode_local(b, rd);
        if (p < 0) return -1;
        const float *t = b->values + (int64_t)p * 4;
        a[i] += t[0];
        a[i + 1] += t[1];
        a[i + 2] += t[2];
        a[i + 3] += t[3];
        i += 4;
      }
      break;
    default:
      while (i + dim <= n) {
        int32_t p = decode_local(b, rd);
        if (p < 0) return -1;
        const float *t = b->values + (int64_t)p * dim;
        for (int32_t j = 0; j < dim; j++) a[i + j] += t[j];
        i += dim;
      }
      break;
  }
  // a final row that does not fit is cut at n
  if (i < n) {
    // With n = 10 and dim = 4, two rows fit and the third supplies 2 values, though its whole
    // codeword is consumed.
    int32_t p = decode_local(b, rd);
    if (p < 0) return -1;
    const float *t = b->values + (int64_t)p * dim;
    for (int32_t j = 0; i < n; j++) a[i++] += t[j];
  }
  return 0;
}

int32_t vorbis_book_decode_seq_set(const vorbis_codebook *b, float *a, oggpack_state *opb, int32_t n) {
  // This variant overwrites rather than adds, so an empty book must write zeros or old data would
  // remain.
  if (b->live_entries <= 0) {
    for (int32_t i = 0; i < n; i++) a[i] = 0.0f;
    return 0;
  }
  if (!b->values || !b->wide_table) return -1;
  LocalBits rd(opb);
  int32_t dim = b->dimensions;
  int32_t i = 0;
  while (i < n) {
    int32_t p = decode_local(b, rd);
    if (p < 0) return -1;
    const float *t = b->values + (int64_t)p * dim;
    for (int32_t j = 0; i < n && j < dim; j++) a[i++] = t[j];
  }
  return 0;
}

int32_t vorbis_book_decode_interleaved_add(const vorbis_codebook *b, float **a, int64_t offset, int32_t ch,
                                           oggpack_state *opb, int32_t n) {
  if (b->live_entries <= 0) return 0;
  if (!b->values || !b->wide_table) return -1;
  LocalBits rd(opb);
  int32_t dim = b->dimensions;
  int64_t i = offset / ch;
  int64_t end = (offset + n) / ch;
  // the first value of every call goes to channel 0
  int32_t chptr = 0;
  if (ch == 2) {
    // the common stereo layout: values alternate left, right
    float *l = a[0], *r = a[1];
    if (dim == 2) {
      while (i < end) {
        int32_t p = decode_local(b, rd);
        if (p < 0) return -1;
        const float *t = b->values + (int64_t)p * 2;
        l[i] += t[0];
        r[i] += t[1];
        i++;
      }
      return 0;
    }
    if (dim == 4) {
      // two frames a row; a row cut by the end stops on a frame boundary
      while (i < end) {
        int32_t p = decode_local(b, rd);
        if (p < 0) return -1;
        const float *t = b->values + (int64_t)p * 4;
        l[i] += t[0];
        r[i] += t[1];
        if (++i == end) break;
        l[i] += t[2];
        r[i] += t[3];
        i++;
      }
      return 0;
    }
    if ((dim & 1) == 0) {
      int32_t frames = dim / 2;
      while (i < end) {
        int32_t p = decode_local(b, rd);
        if (p < 0) return -1;
        const float *t = b->values + (int64_t)p * dim;
        int64_t stop = end - i < frames ? end - i : frames;
        for (int64_t j = 0; j < stop; j++) {
          l[i + j] += t[2 * j];
          r[i + j] += t[2 * j + 1];
        }
        i += stop;
      }
      return 0;
    }
    while (i < end) {
      int32_t p = decode_local(b, rd);
      if (p < 0) return -1;
      const float *t = b->values + (int64_t)p * dim;
      for (int32_t j = 0; j < dim && i < end; j++) {
        if (chptr == 0) {
          l[i] += t[j];
          chptr = 1;
        } else {
          r[i] += t[j];
          chptr = 0;
          i++;
        }
      }
    }
    return 0;
  }
  while (i < end) {
    int32_t p = decode_local(b, rd);
    if (p < 0) return -1;
    const float *t = b->values + (int64_t)p * dim;
    for (int32_t j = 0; j < dim && i < end; j++) {
      a[chptr++][i] += t[j];
      if (chptr == ch) {
        chptr = 0;
        i++;
      }
    }
  }
  return 0;
}

// ---------------------------------------------------------------- encoding
int32_t vorbis_book_encode(const vorbis_codebook *b, int32_t entry, oggpack_state *opb) {
  if (entry < 0 || entry >= b->entry_total || !b->codewords) return 0;
  int32_t len = b->desc->code_lengths[entry];
  if (len <= 0) return 0;
  oggpack_write(opb, b->codewords[entry], len);
  return len;
}

// Compares squared distances over the used entries; step is the spacing of the input values. On a
// tie the lower entry number wins, and a book with no used entry gives -1.
static int32_t nearest_brute(const vorbis_codebook *b, const float *a, int32_t step) {
  const vorbis_book_desc *d = b->desc;
  int32_t dim = b->dimensions;
  int32_t best = -1;
  float bestf = 0.0f;
  for (int32_t i = 0; i < b->entry_total; i++) {
    if (d->code_lengths[i] <= 0) continue;
    const float *e = b->values + (int64_t)i * dim;
    float this_dist = 0.0f;
    for (int32_t j = 0; j < dim; j++) {
      float v = e[j] - a[j * step];
      this_dist += v * v;
    }
    if (best == -1 || this_dist < bestf) {
      bestf = this_dist;
      best = i;
    }
  }
  return best;
}

// Returns the chosen entry and also replaces the input vector with that entry's values, so a
// caller that needs the original or the residual must save it first.
int32_t vorbis_book_nearest(const vorbis_codebook *b, float *a, int32_t step) {
  const vorbis_book_desc *d = b->desc;
  if (!b->values || !d) return -1;
  int32_t dim = b->dimensions;
  const vorbis_threshold_search *tt = d->threshold_tree;
  int32_t best = -1;
  if (tt && tt->threshold_values > 0) {
    int32_t index = 0;
    // Runs from the last dimension to the first because the first is the least significant digit
    // in build_values. With 3 values per dimension, digits 2 then 1 give 1 * 3 + 2 = 5.
    for (int32_t k = 0, o = step * (dim - 1); k < dim; k++, o -= step) {
      // Starts in the middle and walks linearly to the interval holding the value; quant_map then
      // turns that interval into a digit.
      int32_t i = tt->threshold_values >> 1;
      if (a[o] < tt->thresholds[i]) {
        for (; i > 0; i--)
          if (a[o] >= tt->thresholds[i - 1]) break;
      } else {
        for (i++; i < tt->threshold_values - 1; i++)
          if (a[o] < tt->thresholds[i]) break;
      }
      index = index * tt->quant_values + tt->quant_map[i];
    }
    // The computed entry may be unused and so have no codeword; the full search then picks the
    // nearest used one.
    if (index >= 0 && index < b->entry_total && d->code_lengths[index] > 0) best = index;
  }
  if (best < 0) best = nearest_brute(b, a, step);
  if (best >= 0) {
    const float *e = b->values + (int64_t)best * dim;
    for (int32_t j = 0; j < dim; j++) a[j * step] = e[j];
  }
  return best;
}
