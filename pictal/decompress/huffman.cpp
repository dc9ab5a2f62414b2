// Huffman decoding: derived tables, the bit reader, and the sequential
// (baseline and extended) entropy decoder.
#include "pictal/decompress/bitreader.h"
#include "pictal/decompress/idct_kernels.h"

namespace pictal {

void build_derived_table(jpeg_decompressor *d, bool is_dc, int32_t slot, DerivedTable **pt) {
  if (slot < 0 || slot >= JPEG_NUM_HUFF_TBLS) fail(d, M_NO_HUFF_TABLE, slot);
  const jpeg_huff_table *h = is_dc ? d->dc_tables[slot] : d->ac_tables[slot];
  if (!h) fail(d, M_NO_HUFF_TABLE, slot);
  if (!*pt) *pt = alloc_small<DerivedTable>(d, JPEG_POOL_IMAGE);
  DerivedTable *t = *pt;
  t->table = h;

  uint8_t sizes[257];
  int32_t p = 0;
  for (int l = 1; l <= 16; l++) {
    int32_t n = h->counts[l];
    if (p + n > 256) fail(d, M_BAD_HUFF_TABLE);
    while (n--) sizes[p++] = static_cast<uint8_t>(l);
  }
  sizes[p] = 0;
  int32_t count = p;

  uint32_t codes[256];
  uint32_t code = 0;
  int32_t si = sizes[0];
  p = 0;
  while (sizes[p]) {
    while (sizes[p] == si) codes[p++] = code++;
    // The last code of this length may be all ones, but no more.
    if (code > (uint32_t(1) << si)) fail(d, M_BAD_HUFF_TABLE);
    code <<= 1;
    si++;
  }

  p = 0;
  for (int l = 1; l <= 16; l++) {
    if (h->counts[l]) {
      t->symbol_offset[l] = p - static_cast<int32_t>(codes[p]);
      p += h->counts[l];
      t->code_limit[l] = static_cast<int32_t>(codes[p - 1]);
    } else {
      t->symbol_offset[l] = 0;
      t->code_limit[l] = -1;
    }
  }
  t->code_limit[17] = 0xFFFFF;

  memset(t->look, 0, sizeof t->look);
  p = 0;
  for (int l = 1; l <= kLookBits; l++) {
    for (int i = 0; i < h->counts[l]; i++, p++) {
      int32_t base = static_cast<int32_t>(codes[p]) << (kLookBits - l);
      for (int j = 0; j < (1 << (kLookBits - l)); j++)
        t->look[base + j] = static_cast<uint16_t>(l << 8 | h->symbols[p]);
    }
  }

  if (is_dc) {
    for (int i = 0; i < count; i++)
      if (h->symbols[i] > 15) fail(d, M_BAD_HUFF_TABLE);
  }

  memset(t->fast_ac, 0, sizeof t->fast_ac);
  memset(t->fast_refine, 0, sizeof t->fast_refine);
  if (is_dc) memset(t->fast_pair, 0, sizeof t->fast_pair);
  if (!is_dc) {
    for (int i = 0; i < (1 << kLookBits); i++) {
      int32_t e = t->look[i];
      int32_t len = e >> 8, rs = e & 0xFF;
      if (len == 0) continue;
      if (rs == 0xF0) {
        t->fast_refine[i] = static_cast<uint16_t>(0x200 | 15 << 4 | len);
      } else if ((rs & 15) == 1 && len < kLookBits) {
        int32_t positive = (i >> (kLookBits - len - 1)) & 1;
        t->fast_refine[i] = static_cast<uint16_t>(positive << 8 | (rs >> 4) << 4 | (len + 1));
      }
    }
    for (int i = 0; i < (1 << kLookBits); i++) {
      int32_t e = t->look[i];
      int32_t len = e >> 8, rs = e & 0xFF;
      int32_t r = rs >> 4, s = rs & 15;
      if (len == 0 || s == 0 || len + s > kLookBits) continue;
      int32_t extra = (i >> (kLookBits - len - s)) & ((1 << s) - 1);
      int32_t v = extend(extra, s);
      // The entry keeps the value in its top byte: larger values (eight
      // value bits behind a code of three or fewer, as optimized tables
      // give) take the ordinary path.
      if (v < -128 || v > 127) continue;
      t->fast_ac[i] = static_cast<int16_t>(v * 256 + (r << 4 | (len + s)));
    }
    // One step: value << 16 | advance << 8 | bits (0 = not here).
    uint32_t step[1 << kLookBits];
    for (int i = 0; i < (1 << kLookBits); i++) {
      int32_t fa = t->fast_ac[i];
      step[i] = fa ? static_cast<uint32_t>(fa >> 8) << 16 |
                         (static_cast<uint32_t>((fa >> 4) & 15) + 1) << 8 | uint32_t(fa & 15)
                   : 0;
    }
    for (int i = 0; i < (1 << kLookBits); i++) {
      int32_t e = t->look[i];
      int32_t len = e >> 8, rs = e & 0xFF;
      if (len == 0 || (rs & 15) != 0) continue;
      step[i] = (rs == 0xF0 ? 16u : 64u) << 8 | static_cast<uint32_t>(len);
    }
    for (int i = 0; i < (1 << kLookBits); i++) {
      uint32_t a = step[i];
      if (!a) {
        t->fast_pair[i] = 0;
        continue;
      }
      uint32_t bits1 = a & 0xFF, adv1 = (a >> 8) & 0xFF;
      uint64_t v1 = (a >> 16) & 0xFFFF;
      uint64_t entry = uint64_t(bits1) | uint64_t(bits1) << 8 | uint64_t(adv1) << 16 | v1 << 32 |
                       v1 << 48;
      // A second step follows a coefficient when its bits are all known.
      if (adv1 <= 16 && !(adv1 == 16 && v1 == 0) && bits1 < uint32_t(kLookBits)) {
        uint32_t b = step[(uint32_t(i) << bits1) & ((1u << kLookBits) - 1)];
        uint32_t bits2 = b & 0xFF;
        if (b && bits1 + bits2 <= uint32_t(kLookBits))
          entry = uint64_t(bits1 + bits2) | uint64_t(bits1) << 8 | uint64_t(adv1) << 16 |
                  uint64_t((b >> 8) & 0xFF) << 24 | v1 << 32 | uint64_t((b >> 16) & 0xFFFF) << 48;
      }
      t->fast_pair[i] = entry;
    }
  }
}

bool fill_bits(BitReader &br, int32_t need) {
  jpeg_decompressor *d = br.d;
  if (d->pending_marker == 0) {
    // Fast path: eight bytes without an 0xFF among them load at once.
    if (br.left >= 8 && br.bits <= 56) {
      uint64_t v;
      memcpy(&v, br.next, 8);
      v = __builtin_bswap64(v);
      uint64_t inv = ~v;
      // A byte of v is 0xFF exactly when that byte of ~v is zero.
      bool has_ff = ((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) != 0;
      if (!has_ff) {
        int32_t n = (64 - br.bits) / 8;  // whole bytes that fit
        if (n > 0) {
          br.buf = (n == 8 ? 0 : br.buf << (8 * n)) | (v >> (64 - 8 * n));
          br.bits += 8 * n;
          br.next += n;
          br.left -= static_cast<uint64_t>(n);
        }
        if (br.bits > 56) return true;
      }
    }
    while (br.bits <= 56) {
      if (br.left == 0) {
        if (!d->source->fill(d)) return false;
        br.next = d->source->next_byte;
        br.left = d->source->bytes_left;
        if (br.left == 0) return false;
      }
      int32_t c = *br.next++;
      br.left--;
      if (c == 0xFF) {
        do {
          if (br.left == 0) {
            if (!d->source->fill(d)) return false;
            br.next = d->source->next_byte;
            br.left = d->source->bytes_left;
            if (br.left == 0) return false;
          }
          c = *br.next++;
          br.left--;
        } while (c == 0xFF);
        if (c == 0) {
          c = 0xFF;
        } else {
          d->pending_marker = c;
          break;
        }
      }
      br.buf = br.buf << 8 | uint32_t(c);
      br.bits += 8;
    }
  }
  if (d->pending_marker != 0 && br.bits < need) {
    // The segment has ended: go on with zero bits.
    if (!*br.insufficient) {
      warn(d, W_HIT_MARKER);
      *br.insufficient = 1;
    }
    br.buf <<= 57 - br.bits;
    br.bits = 57;
  }
  return true;
}

int32_t decode_slow(BitReader &br, const DerivedTable *t, int32_t l) {
  if (!ensure_bits(br, l)) return -1;
  int32_t code = take_bits(br, l);
  while (code > t->code_limit[l]) {
    if (!ensure_bits(br, 1)) return -1;
    code = code << 1 | take_bits(br, 1);
    l++;
  }
  if (l > 16) {
    warn(br.d, W_BAD_HUFF_CODE);
    return 0;
  }
  return t->table->symbols[(code + t->symbol_offset[l]) & 0xFF];
}

namespace {

struct SavedState {
  uint64_t buf;
  int32_t bits;
  int32_t last_dc[JPEG_MAX_COMPS_IN_SCAN];
};

struct SequentialDecoder {
  pictal_dentropy pub;
  SavedState saved;
  uint32_t restarts_to_go;
  DerivedTable *dc_derived[JPEG_NUM_HUFF_TBLS];
  DerivedTable *ac_derived[JPEG_NUM_HUFF_TBLS];
  DerivedTable *block_dc[JPEG_MAX_BLOCKS_IN_MCU];
  DerivedTable *block_ac[JPEG_MAX_BLOCKS_IN_MCU];
  jpeg_boolean dc_needed[JPEG_MAX_BLOCKS_IN_MCU];
  jpeg_boolean ac_needed[JPEG_MAX_BLOCKS_IN_MCU];
};

SequentialDecoder *seq(jpeg_decompressor *d) {
  return reinterpret_cast<SequentialDecoder *>(d->entropy);
}

void begin_pass(jpeg_decompressor *d) {
  SequentialDecoder *e = seq(d);
  if (d->Ss != 0 || d->Se != 63 || d->Ah != 0 || d->Al != 0) warn(d, W_NOT_SEQUENTIAL);
  for (int32_t i = 0; i < d->scan_component_count; i++) {
    jpeg_component *c = d->scan_components[i];
    build_derived_table(d, true, c->dc_slot, &e->dc_derived[c->dc_slot & 3]);
    build_derived_table(d, false, c->ac_slot, &e->ac_derived[c->ac_slot & 3]);
    e->saved.last_dc[i] = 0;
  }
  for (int32_t b = 0; b < d->blocks_per_mcu; b++) {
    jpeg_component *c = d->scan_components[d->mcu_block_component[b]];
    e->block_dc[b] = e->dc_derived[c->dc_slot];
    e->block_ac[b] = e->ac_derived[c->ac_slot];
    e->dc_needed[b] = c->needed;
    e->ac_needed[b] = c->needed && c->block_size > 1;
  }
  e->saved.bits = 0;
  e->saved.buf = 0;
  e->pub.insufficient_data = 0;
  e->restarts_to_go = d->restart_mcus;
}

// The decoding loop's bit buffer: left-aligned in `lb` with `nb` valid
// bits, and the input position in `next` with `room` bytes the quick
// top-up may read (none once a marker is pending). Kept in locals, so that
// they stay in registers; the reader is brought up to date around the calls
// that load bytes.
struct LeftBits {
  uint64_t lb;
  int32_t nb;
  const uint8_t *next;
  uint64_t room;
};

// Moves the bit buffer between the reader's right-aligned form and the
// left-aligned one of the decoding loop.
inline void to_left(const BitReader &br, LeftBits &f) {
  f.nb = br.bits;
  f.lb = f.nb ? br.buf << (64 - f.nb) : 0;
  f.next = br.next;
  f.room = br.d->pending_marker == 0 ? br.left : 0;
}
inline void to_right(BitReader &br, const LeftBits &f) {
  br.bits = f.nb;
  br.buf = f.nb ? f.lb >> (64 - f.nb) : 0;
  br.left -= static_cast<uint64_t>(f.next - br.next);
  br.next = f.next;
}

// Takes s (1..16) bits from the left-aligned buffer.
inline int32_t take_left(uint64_t &lb, int32_t &nb, int32_t s) {
  int32_t v = static_cast<int32_t>(lb >> (64 - s));
  lb <<= s;
  nb -= s;
  return v;
}

// Tops up a left-aligned buffer holding fewer than 32 bits with the next
// whole bytes, when eight bytes without an 0xFF among them are at hand;
// false leaves the work to the full reader. The bytes of the last load
// that did not fit whole are put below the valid bits too: the next load
// starts with them and ORs the same bits over them.
inline bool fast_fill(LeftBits &f) {
  if (f.room < 8) return false;
  uint64_t v;
  memcpy(&v, f.next, 8);
  v = __builtin_bswap64(v);
  uint64_t inv = ~v;
  if (((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) != 0) return false;
  int32_t n = (64 - f.nb) >> 3;
  f.lb |= v >> f.nb;
  f.nb += 8 * n;
  f.next += n;
  f.room -= static_cast<uint64_t>(n);
  return true;
}

bool process_restart(jpeg_decompressor *d) {
  SequentialDecoder *e = seq(d);
  d->marker_reader->garbage += static_cast<uint32_t>(e->saved.bits / 8);
  e->saved.bits = 0;
  if (!d->marker_reader->expect_restart(d)) return false;
  for (int32_t i = 0; i < d->scan_component_count; i++) e->saved.last_dc[i] = 0;
  e->restarts_to_go = d->restart_mcus;
  if (d->pending_marker == 0) e->pub.insufficient_data = 0;
  return true;
}

// Inlined whole into each form of read_mcu below, so that each is compiled
// for its own instruction set.
[[gnu::always_inline]] inline jpeg_boolean read_mcu_body(jpeg_decompressor *d,
                                                         jpeg_block **blocks) {
  SequentialDecoder *e = seq(d);
  if (d->restart_mcus && e->restarts_to_go == 0) {
    if (!process_restart(d)) return false;
  }
  if (!e->pub.insufficient_data) {
    BitReader br;
    br.next = d->source->next_byte;
    br.left = d->source->bytes_left;
    br.buf = e->saved.buf;
    br.bits = e->saved.bits;
    br.d = d;
    br.insufficient = &e->pub.insufficient_data;
    int32_t last_dc[JPEG_MAX_COMPS_IN_SCAN];
    memcpy(last_dc, e->saved.last_dc, sizeof last_dc);
    jpeg_block scratch;

    for (int32_t b = 0; b < d->blocks_per_mcu; b++) {
      jpeg_coef *blk = *blocks[b];
      int32_t s;
      // Fast path: with 32 bits in hand a symbol and its value need no checks.
      // (A failed fill may have taken part of a byte pair: give up the MCU.)
      // The bits are held left-aligned in `f.lb` here, so that a look-up
      // index is a single shift of the buffer; `f.nb` counts the valid ones.
      // Below them `f.lb` holds zeros or the bits that follow in the stream.
      LeftBits f;
      to_left(br, f);
      ptrdiff_t k = 1;  // full width: the table index takes no extension
      if (f.nb < 32 && !fast_fill(f)) {
        to_right(br, f);
        if (!refill(br)) return false;
        to_left(br, f);
      }
      if (f.nb >= 32) {
        const DerivedTable *t = e->block_dc[b];
        int32_t look = t->look[f.lb >> (64 - kLookBits)];
        if (look >> 8) {
          f.lb <<= look >> 8;
          f.nb -= look >> 8;
          s = look & 0xFF;
        } else {
          to_right(br, f);
          s = decode_slow(br, t, kLookBits + 1);
          to_left(br, f);
        }
        if (s) s = extend(take_left(f.lb, f.nb, s), s);
      } else {
        to_right(br, f);
        s = decode_symbol(br, e->block_dc[b]);
        if (s < 0) return false;
        if (s) {
          if (!ensure_bits(br, s)) return false;
          s = extend(take_bits(br, s), s);
        }
        to_left(br, f);
      }
      if (e->dc_needed[b]) {
        int32_t ci = d->mcu_block_component[b];
        // The predictor wraps at 16 bits, like the coefficient it feeds.
        s = static_cast<int16_t>(static_cast<uint32_t>(s) + static_cast<uint32_t>(last_dc[ci]));
        last_dc[ci] = s;
        blk[0] = static_cast<jpeg_coef>(s);
      }
      const DerivedTable *ac = e->block_ac[b];
      // A block nobody needs is decoded into scratch space.
      jpeg_coef *dst = e->ac_needed[b] ? blk : scratch;
      while (k < 64) {
        if (f.nb < 32 && !fast_fill(f)) {
          to_right(br, f);
          if (!refill(br)) return false;
          to_left(br, f);
          if (f.nb < 32) break;
        }
        uint32_t peek = static_cast<uint32_t>(f.lb >> (64 - kLookBits));
        uint64_t fa = ac->fast_pair[peek];
        if (fa) {
          k += static_cast<ptrdiff_t>((fa >> 16) & 0xFF);
          dst[natural_order[k - 1]] = static_cast<jpeg_coef>(fa >> 32);
          if (__builtin_expect(k < 64, 1)) {
            // The second step (or the first again).
            k += static_cast<ptrdiff_t>((fa >> 24) & 0xFF);
            dst[natural_order[k - 1]] = static_cast<jpeg_coef>(fa >> 48);
            f.lb <<= fa & 63;
            f.nb -= int32_t(fa & 0xFF);
          } else {
            // The block ended with the first step.
            f.lb <<= (fa >> 8) & 63;
            f.nb -= int32_t((fa >> 8) & 0xFF);
          }
          continue;
        }
        int32_t rs;
        int32_t look = ac->look[peek];
        if (look >> 8) {
          f.lb <<= look >> 8;
          f.nb -= look >> 8;
          rs = look & 0xFF;
        } else {
          to_right(br, f);
          rs = decode_slow(br, ac, kLookBits + 1);
          to_left(br, f);
        }
        int32_t r = rs >> 4;
        s = rs & 15;
        if (s) {
          k += r;
          int32_t v = extend(take_left(f.lb, f.nb, s), s);
          dst[natural_order[k]] = static_cast<jpeg_coef>(v);
          k++;
        } else {
          if (r != 15) {
            k = 64;
            break;
          }
          k += 16;
        }
      }
      to_right(br, f);
      // Near the end of the segment: symbol by symbol with every check.
      for (; k < 64; k++) {
        int32_t rs = decode_symbol(br, ac);
        if (rs < 0) return false;
        int32_t r = rs >> 4;
        s = rs & 15;
        if (s) {
          k += r;
          if (!ensure_bits(br, s)) return false;
          int32_t v = extend(take_bits(br, s), s);
          dst[natural_order[k]] = static_cast<jpeg_coef>(v);
        } else {
          if (r != 15) break;
          k += 15;
        }
      }
    }
    d->source->next_byte = br.next;
    d->source->bytes_left = br.left;
    e->saved.buf = br.buf;
    e->saved.bits = br.bits;
    memcpy(e->saved.last_dc, last_dc, sizeof last_dc);
  }
  e->restarts_to_go--;
  return true;
}

jpeg_boolean read_mcu(jpeg_decompressor *d, jpeg_block **blocks) {
  return read_mcu_body(d, blocks);
}

// The same decoder with single-instruction variable shifts (the bit
// buffer's shifts are its critical path), chosen at run time.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
__attribute__((target("bmi,bmi2"))) jpeg_boolean read_mcu_bmi2(jpeg_decompressor *d,
                                                               jpeg_block **blocks) {
  return read_mcu_body(d, blocks);
}
#define PICTAL_HAVE_READ_BMI2 1
#endif

}  // namespace

void huffman_decoder_create(jpeg_decompressor *d) {
  SequentialDecoder *e = alloc_small<SequentialDecoder>(d, JPEG_POOL_IMAGE);
  memset(e, 0, sizeof *e);
  e->pub.begin_pass = begin_pass;
  e->pub.read_mcu = read_mcu;
#if defined(PICTAL_HAVE_READ_BMI2)
  if (simd_allowed() && __builtin_cpu_supports("bmi2")) e->pub.read_mcu = read_mcu_bmi2;
#endif
  d->entropy = &e->pub;
}

}  // namespace pictal
