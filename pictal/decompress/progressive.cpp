// The progressive Huffman decoder: DC first and refinement scans, AC first
// and refinement scans with end-of-band runs.
#include "pictal/decompress/bitreader.h"
#include "pictal/common/coef_kernels.h"
#include "pictal/common/coef_avx512.h"
#include "pictal/decompress/idct_kernels.h"


namespace pictal {
namespace {

// Decodes progressive scans one MCU at a time. begin_pass checks the scan parameters, builds the
// tables and picks one of four decode functions; read_mcu handles a due restart and then calls
// that function. Decoders work on a local BitReader and write it back with store only on success,
// so a false return leaves the bit position, DC predictions and end-of-band run as they were and
// the same MCU can be decoded again from its start. Changes already made to coefficients must
// therefore survive a repeat.
struct SavedState {
  uint64_t buf;
  int32_t bits;
  uint32_t eob_run;
  int32_t last_dc[JPEG_MAX_COMPS_IN_SCAN];
};

struct ProgressiveDecoder {
  pictal_dentropy pub;
  SavedState saved;
  uint32_t restarts_to_go;
  DerivedTable *derived[JPEG_NUM_HUFF_TBLS];
  DerivedTable *ac_table;
  bool (*decode)(jpeg_decompressor *d, jpeg_block **blocks);
  ZigzagNonzeroFn nonzero;  // for refinement scans
  bool (*ac_refine)(jpeg_decompressor *d, jpeg_block **blocks);
  ApplyCorrectionsFn apply;
};

ProgressiveDecoder *prog(jpeg_decompressor *d) {
  return reinterpret_cast<ProgressiveDecoder *>(d->entropy);
}

void load(jpeg_decompressor *d, ProgressiveDecoder *e, BitReader &br) {
  br.next = d->source->next_byte;
  br.left = d->source->bytes_left;
  br.buf = e->saved.buf;
  br.bits = e->saved.bits;
  br.d = d;
  br.insufficient = &e->pub.insufficient_data;
}

// Commits the bit position; call it after the last point at which the MCU can still return false.
void store(jpeg_decompressor *d, ProgressiveDecoder *e, const BitReader &br) {
  d->source->next_byte = br.next;
  d->source->bytes_left = br.left;
  e->saved.buf = br.buf;
  e->saved.bits = br.bits;
}

// Coefficient values are kept as 16-bit words; shifting wraps like them.
inline jpeg_coef shifted(int32_t v, int32_t al) {
  // Shifting as unsigned keeps negative values well defined: -3 with al 2 becomes -12.
  return static_cast<jpeg_coef>(static_cast<uint32_t>(v) << al);
}

// The bit buffer held in locals while a block is decoded; the reader's
// copy is brought up to date only around the calls that load bytes.
struct Bits {
  uint64_t buf;
  int32_t bits;
};

inline void to_reader(BitReader &br, const Bits &b) {
  br.buf = b.buf;
  br.bits = b.bits;
}
inline void from_reader(const BitReader &br, Bits &b) {
  b.buf = br.buf;
  b.bits = br.bits;
}

// At least n bits, as ensure_bits.
inline bool need(BitReader &br, Bits &b, int32_t n) {
  if (b.bits >= n) return true;
  to_reader(br, b);
  bool ok = fill_bits(br, n);
  from_reader(br, b);
  return ok;
}

// As many bits as convenient (never a warning; false when suspended).
inline bool top_up(BitReader &br, Bits &b) {
  to_reader(br, b);
  bool ok = refill(br);
  from_reader(br, b);
  return ok;
}

inline int32_t get(Bits &b, int32_t n) {
  b.bits -= n;
  return static_cast<int32_t>((b.buf >> b.bits) & ((uint64_t(1) << n) - 1));
}

inline int32_t peek_look(const Bits &b) {
  return static_cast<int32_t>((b.buf >> (b.bits - kLookBits)) & ((1 << kLookBits) - 1));
}

// decode_symbol on the local bits.
inline int32_t symbol(BitReader &br, Bits &b, const DerivedTable *t) {
  if (b.bits >= kLookBits) {
    int32_t e = t->look[peek_look(b)];
    if (e >> 8) {
      b.bits -= e >> 8;
      return e & 0xFF;
    }
  }
  to_reader(br, b);
  int32_t s = decode_symbol(br, t);
  from_reader(br, b);
  return s;
}

bool decode_dc_first(jpeg_decompressor *d, jpeg_block **blocks) {
  ProgressiveDecoder *e = prog(d);
  if (e->pub.insufficient_data) return true;
  BitReader br;
  load(d, e, br);
  int32_t last_dc[JPEG_MAX_COMPS_IN_SCAN];
  memcpy(last_dc, e->saved.last_dc, sizeof last_dc);
  for (int32_t b = 0; b < d->blocks_per_mcu; b++) {
    int32_t ci = d->mcu_block_component[b];
    jpeg_component *c = d->scan_components[ci];
    const DerivedTable *t = e->derived[c->dc_slot];
    int32_t s;
    if (br.bits < 32 && !refill(br)) return false;
    int32_t look = br.bits >= 32 ? t->look[peek_bits(br, kLookBits)] : 0;
    if (look >> 8) {
      // With 32 bits in hand a code and its value (at most 15 bits) need
      // no checks.
      br.bits -= look >> 8;
      s = look & 0xFF;
      if (s) s = extend(take_bits(br, s), s);
    } else {
      s = decode_symbol(br, t);
      if (s < 0) return false;
      if (s) {
        if (!ensure_bits(br, s)) return false;
        s = extend(take_bits(br, s), s);
      }
    }
    s = static_cast<int16_t>(static_cast<uint32_t>(s) + static_cast<uint32_t>(last_dc[ci]));
    last_dc[ci] = s;
    (*blocks[b])[0] = shifted(s, d->Al);
  }
  store(d, e, br);
  memcpy(e->saved.last_dc, last_dc, sizeof last_dc);
  return true;
}

bool decode_dc_refine(jpeg_decompressor *d, jpeg_block **blocks) {
  ProgressiveDecoder *e = prog(d);
  BitReader br;
  load(d, e, br);
  jpeg_coef p1 = static_cast<jpeg_coef>(1u << d->Al);
  if (br.bits < d->blocks_per_mcu && !refill(br)) return false;
  if (br.bits >= d->blocks_per_mcu) {
    // One bit a block, all in hand.
    for (int32_t b = 0; b < d->blocks_per_mcu; b++) {
      jpeg_coef *c = *blocks[b];
      c[0] = static_cast<jpeg_coef>(c[0] | (take_bits(br, 1) ? p1 : 0));
    }
  } else {
    for (int32_t b = 0; b < d->blocks_per_mcu; b++) {
      if (!ensure_bits(br, 1)) return false;
      if (take_bits(br, 1)) (*blocks[b])[0] = static_cast<jpeg_coef>((*blocks[b])[0] | p1);
    }
  }
  store(d, e, br);
  return true;
}

bool decode_ac_first(jpeg_decompressor *d, jpeg_block **blocks) {
  ProgressiveDecoder *e = prog(d);
  if (e->pub.insufficient_data) return true;
  uint32_t eob = e->saved.eob_run;
  if (eob > 0) {
    e->saved.eob_run = eob - 1;
    return true;
  }
  BitReader br;
  load(d, e, br);
  Bits b;
  from_reader(br, b);
  jpeg_coef *blk = *blocks[0];
  const DerivedTable *t = e->ac_table;
  const int32_t al = d->Al, se = d->Se;
  for (int32_t k = d->Ss; k <= se; k++) {
    int32_t rs;
    if (b.bits < 32 && !top_up(br, b)) return false;
    if (b.bits >= 32) {
      // A code and its value bits need no further checks.
      int32_t peek = peek_look(b);
      // Up to two coefficients at once (the sequential decoder's steps;
      // here only those of coefficients, which are nonzero).
      uint64_t fa = t->fast_pair[peek];
      int32_t v1 = static_cast<int16_t>(fa >> 32);
      if (v1) {
        k += static_cast<int32_t>((fa >> 16) & 0xFF) - 1;
        blk[natural_order[k]] = shifted(v1, al);
        int32_t v2 = static_cast<int16_t>(fa >> 48);
        if (k < se && v2) {
          // The second coefficient (or the first again).
          k += static_cast<int32_t>((fa >> 24) & 0xFF);
          blk[natural_order[k]] = shifted(v2, al);
          b.bits -= static_cast<int32_t>(fa & 0xFF);
        } else {
          b.bits -= static_cast<int32_t>((fa >> 8) & 0xFF);
        }
        continue;
      }
      rs = symbol(br, b, t);
      if (rs < 0) return false;
      int32_t r = rs >> 4, s = rs & 15;
      if (s) {
        k += r;
        blk[natural_order[k]] = shifted(extend(get(b, s), s), al);
        continue;
      }
      if (r == 15) {
        k += 15;
        continue;
      }
      eob = (1u << r) + static_cast<uint32_t>(r ? get(b, r) : 0) - 1;
      break;
    }
    // Near the end of the segment: every read checked.
    rs = symbol(br, b, t);
    if (rs < 0) return false;
    int32_t r = rs >> 4, s = rs & 15;
    if (s) {
      k += r;
      if (!need(br, b, s)) return false;
      blk[natural_order[k]] = shifted(extend(get(b, s), s), al);
    } else if (r == 15) {
      k += 15;
    } else {
      eob = 1u << r;
      if (r) {
        if (!need(br, b, r)) return false;
        eob += static_cast<uint32_t>(get(b, r));
      }
      eob--;
      break;
    }
  }
  to_reader(br, b);
  store(d, e, br);
  e->saved.eob_run = eob;
  return true;
}

// Positions at or above k (k <= 63), and below k (k <= 64).
inline uint64_t from(int32_t k) { return ~uint64_t(0) << k; }
inline uint64_t below(int32_t k) { return k >= 64 ? ~uint64_t(0) : (uint64_t(1) << k) - 1; }

// Takes n (0..63) correction bits onto the low end of `corr`. False when
// the source suspended.
inline bool take_corrections(BitReader &br, Bits &b, uint64_t &corr, int32_t n) {
  if (__builtin_expect(n <= b.bits && n <= 32, 1)) {
    // No branch on the count, which is as good as random (0 takes none).
    b.bits -= n;
    uint64_t v = (b.buf >> b.bits) & ((uint64_t(1) << n) - 1);
    corr = (corr << n) | v;
    return true;
  }
  while (n > 0) {
    int32_t m = n > 32 ? 32 : n;
    if (b.bits < m && !need(br, b, m)) return false;
    corr = corr << m | static_cast<uint64_t>(static_cast<uint32_t>(get(b, m)));
    n -= m;
  }
  return true;
}

// The refinement of the band's nonzero coefficients of one block, in the
// bit-deposit form where the processor has a fast one, else the reference.
// Forms of the refinement decoder: the reference; bit deposit; bit deposit
// with the zero-history positions listed up front by a byte compress.
enum RefineForm { kRefineScalar, kRefineDeposit, kRefineCompress };

template <int kForm>
struct RefineOps;

template <>
struct RefineOps<kRefineScalar> {
  // The decoder's kernels, as chosen when it was made.
  static uint64_t nonzero(const ProgressiveDecoder *e, const jpeg_coef *blk) {
    return e->nonzero(blk);
  }
  static void apply(const ProgressiveDecoder *e, jpeg_coef *blk, uint64_t sel, int32_t p1) {
    e->apply(blk, sel, p1);
  }
  static int32_t count(uint64_t m) { return __builtin_popcountll(m); }
  static int32_t nth(uint64_t m, int32_t n) { return nth_bit_scalar(m, n); }
  static uint64_t corrected(uint64_t nz, uint64_t corr, int32_t n) {
    return correction_mask_scalar(nz, corr, n);
  }
};

#if defined(PICTAL_HAVE_DEPOSIT)
template <>
struct RefineOps<kRefineDeposit> {
  static uint64_t nonzero(const ProgressiveDecoder *e, const jpeg_coef *blk) {
    return e->nonzero(blk);
  }
  static void apply(const ProgressiveDecoder *e, jpeg_coef *blk, uint64_t sel, int32_t p1) {
    e->apply(blk, sel, p1);
  }
  PICTAL_DEPOSIT_TARGET static int32_t count(uint64_t m) { return int32_t(_mm_popcnt_u64(m)); }
  PICTAL_DEPOSIT_TARGET static int32_t nth(uint64_t m, int32_t n) {
    uint64_t b = _pdep_u64(uint64_t(1) << n, m);
    return b ? int32_t(_tzcnt_u64(b)) : 64;
  }
  PICTAL_DEPOSIT_TARGET static uint64_t corrected(uint64_t nz, uint64_t corr, int32_t n) {
    return correction_mask_deposit(nz, corr, n);
  }
};

#define PICTAL_COMPRESS_TARGET \
  __attribute__((target("popcnt,bmi,bmi2,avx512f,avx512bw,avx512vbmi2")))
template <>
struct RefineOps<kRefineCompress> : RefineOps<kRefineDeposit> {
  // The AVX-512 kernels inline (this form implies them).
  PICTAL_COMPRESS_TARGET static uint64_t nonzero(const ProgressiveDecoder *,
                                                 const jpeg_coef *blk) {
    return zigzag_nonzero_avx512_inline(blk);
  }
  PICTAL_COMPRESS_TARGET static void apply(const ProgressiveDecoder *, jpeg_coef *blk,
                                           uint64_t sel, int32_t p1) {
    apply_corrections_avx512_inline(blk, sel, p1);
  }
  // The positions of m (bits from `from` up, fewer than 64) in ascending
  // order, then `fill`, up to 128 bytes; and beside each the count of
  // other positions from `from` up to it (`others` in all past the end).
  PICTAL_COMPRESS_TARGET static void positions(uint8_t *out, uint8_t *before, uint64_t m,
                                               int32_t fill, int32_t from, int32_t others) {
    static const uint8_t kIndex[64] = {
        0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
        22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
        44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
    const __m512i index = _mm512_loadu_si512(kIndex);
    __m512i f = _mm512_set1_epi8(static_cast<char>(fill));
    __m512i pos = _mm512_mask_compress_epi8(f, m, index);
    _mm512_storeu_si512(out, pos);
    _mm512_storeu_si512(out + 64, f);
    // Position j of the list has j listed ones before it.
    __m512i all = _mm512_set1_epi8(static_cast<char>(others));
    __mmask64 listed = (uint64_t(1) << _mm_popcnt_u64(m)) - 1;
    __m512i n = _mm512_sub_epi8(pos, _mm512_add_epi8(index, _mm512_set1_epi8(static_cast<char>(from))));
    _mm512_storeu_si512(before, _mm512_mask_blend_epi8(listed, all, n));
    _mm512_storeu_si512(before + 64, all);
  }
};
#endif

// An AC refinement scan's block. Every coefficient of the band that is
// nonzero from earlier scans takes one correction bit, in zigzag order,
// wherever the stream puts it (within zero runs, or after the end of the
// band); the bits are gathered as they come and applied once the block is
// read, so a suspended block leaves the coefficients as they were.
template <int kForm>
[[gnu::always_inline]] inline bool ac_refine_body(jpeg_decompressor *d, jpeg_block **blocks) {
  using Ops = RefineOps<kForm>;
  ProgressiveDecoder *e = prog(d);
  if (e->pub.insufficient_data) return true;
  const int32_t se = d->Se;
  const int32_t p1 = 1 << d->Al;
  const int32_t m1 = -p1;
  jpeg_coef *blk = *blocks[0];
  BitReader br;
  load(d, e, br);
  Bits b;
  from_reader(br, b);
  uint32_t eob = e->saved.eob_run;
  int32_t k = d->Ss;
  uint64_t new_nz = 0;  // zigzag positions made nonzero in this block
  const DerivedTable *t = e->ac_table;
  // The band's coefficients that are nonzero from earlier scans. Refining
  // never makes one zero, and new ones appear only behind the walk, so the
  // mask stays true for every position still ahead.
  const uint64_t band = (uint64_t(2) << se) - 1 - below(k);
  const uint64_t nz = Ops::nonzero(e, blk) & band;
  const uint64_t zero_history = ~nz & band;
  uint64_t corr = 0;  // the correction bits read, the first the highest
  bool applied = false;
  // The compress form: zero-history positions in order (past them, the
  // end of the band), the count of them and of those passed.
  uint8_t zpos[128], nz_before[128];
  ptrdiff_t zh_passed = 0;
  int32_t corrections_taken = 0;
  if constexpr (kForm == kRefineCompress) {
    if (eob == 0) Ops::positions(zpos, nz_before, zero_history, se + 1, k, Ops::count(nz));
  }

#define PICTAL_SUSPEND()                                        \
  do {                                                          \
    for (; new_nz; new_nz &= new_nz - 1)                        \
      blk[natural_order[__builtin_ctzll(new_nz)]] = 0;          \
    return false;                                               \
  } while (0)

  if (eob == 0) {
    for (; k <= se; k++) {
      if (b.bits < 32 && !top_up(br, b)) PICTAL_SUSPEND();
      int32_t r, s;
      // A new coefficient's code with its sign, or sixteen zeros, at once.
      uint32_t fr = b.bits >= kLookBits ? t->fast_refine[peek_look(b)] : 0;
      if (fr) {
        b.bits -= int32_t(fr & 15);
        r = int32_t(fr >> 4) & 15;
        s = fr & 0x200 ? 0 : fr & 0x100 ? p1 : m1;
      } else {
        int32_t rs = symbol(br, b, t);
        if (rs < 0) PICTAL_SUSPEND();
        r = rs >> 4;
        s = rs & 15;
        if (s) {
          if (s != 1) warn(d, W_BAD_HUFF_CODE);
          if (!need(br, b, 1)) PICTAL_SUSPEND();
          s = get(b, 1) ? p1 : m1;
        } else if (r != 15) {
          eob = 1u << r;
          if (r) {
            if (!need(br, b, r)) PICTAL_SUSPEND();
            eob += static_cast<uint32_t>(get(b, r));
          }
          break;
        }
      }
      // Pass r zero-history positions, taking the correction bits of the
      // nonzero ones on the way: the walk stops at the next zero-history
      // position, or after the band.
      int32_t stop, n;
      if constexpr (kForm == kRefineCompress) {
        // The nonzero positions before the stop, less those passed.
        ptrdiff_t j = zh_passed + r;
        stop = zpos[j];
        n = nz_before[j] - corrections_taken;
        corrections_taken = nz_before[j];
        zh_passed = j + 1;
      } else {
        stop = Ops::nth(zero_history & from(k), r);
        if (stop > se) stop = se + 1;
        n = Ops::count(nz & from(k) & below(stop));
      }
      if (!take_corrections(br, b, corr, n)) PICTAL_SUSPEND();
      k = stop;
      if (s) {
        if (__builtin_expect(k > se, 0)) {
          // A damaged stream places the new value past the band, where
          // the padded order may alias the band's last coefficient: every
          // correction is in, and it comes first. Nothing is read after
          // this, so nothing can suspend.
          Ops::apply(e, blk, Ops::corrected(nz, corr, Ops::count(nz)), p1);
          applied = true;
        } else {
          new_nz |= uint64_t(1) << k;
        }
        blk[natural_order[k]] = static_cast<jpeg_coef>(s);
      }
    }
  }
  if (eob > 0) {
    // The rest of the band lies in an end-of-band run: only corrections.
    if (!take_corrections(br, b, corr, Ops::count(nz & from(k)))) PICTAL_SUSPEND();
    eob--;
  }
#undef PICTAL_SUSPEND
  if (!applied) {
    uint64_t sel = Ops::corrected(nz, corr, Ops::count(nz));
    if (sel) Ops::apply(e, blk, sel, p1);
  }
  to_reader(br, b);
  store(d, e, br);
  e->saved.eob_run = eob;
  return true;
}

bool decode_ac_refine(jpeg_decompressor *d, jpeg_block **blocks) {
  return ac_refine_body<kRefineScalar>(d, blocks);
}

#if defined(PICTAL_HAVE_DEPOSIT)
PICTAL_DEPOSIT_TARGET bool decode_ac_refine_deposit(jpeg_decompressor *d, jpeg_block **blocks) {
  return ac_refine_body<kRefineDeposit>(d, blocks);
}
PICTAL_COMPRESS_TARGET bool decode_ac_refine_compress(jpeg_decompressor *d, jpeg_block **blocks) {
  return ac_refine_body<kRefineCompress>(d, blocks);
}
#endif

template <bool (*Decode)(jpeg_decompressor *, jpeg_block **)>
uint32_t read_blocks(jpeg_decompressor *d, jpeg_block *first, uint32_t count);

void begin_pass(jpeg_decompressor *d) {
  ProgressiveDecoder *e = prog(d);
  bool is_dc = d->Ss == 0;
  bool bad = false;
  if (is_dc) {
    if (d->Se != 0) bad = true;
  } else {
    if (d->Se < d->Ss || d->Se > 63) bad = true;
    if (d->scan_component_count != 1) bad = true;
  }
  if (d->Ah != 0 && d->Al != d->Ah - 1) bad = true;
  if (d->Al > 13) bad = true;
  if (bad) fail(d, M_BAD_PROGRESSION, d->Ss, d->Se, d->Ah, d->Al);

  for (int32_t i = 0; i < d->scan_component_count; i++) {
    int32_t c = d->scan_components[i]->index;
    int32_t *progress = d->coef_progress[c];
    if (!is_dc && progress[0] < 0) warn(d, W_BOGUS_PROGRESSION, c, 0);
    for (int32_t k = d->Ss; k <= d->Se; k++) {
      int32_t expected = progress[k] < 0 ? 0 : progress[k];
      if (d->Ah != expected) warn(d, W_BOGUS_PROGRESSION, c, k);
      progress[k] = d->Al;
    }
  }

  if (is_dc)
    e->decode = d->Ah == 0 ? decode_dc_first : decode_dc_refine;
  else
    e->decode = d->Ah == 0 ? decode_ac_first : e->ac_refine;
  e->pub.read_blocks = e->decode == decode_dc_first    ? read_blocks<decode_dc_first>
                       : e->decode == decode_dc_refine ? read_blocks<decode_dc_refine>
                       : e->decode == decode_ac_first  ? read_blocks<decode_ac_first>
#if defined(PICTAL_HAVE_DEPOSIT)
                       : e->decode == decode_ac_refine_deposit ? read_blocks<decode_ac_refine_deposit>
                       : e->decode == decode_ac_refine_compress ? read_blocks<decode_ac_refine_compress>
#endif
                                                       : read_blocks<decode_ac_refine>;

  for (int32_t i = 0; i < d->scan_component_count; i++) {
    jpeg_component *c = d->scan_components[i];
    if (is_dc) {
      if (d->Ah == 0) build_derived_table(d, true, c->dc_slot, &e->derived[c->dc_slot & 3]);
    } else {
      build_derived_table(d, false, c->ac_slot, &e->derived[c->ac_slot & 3]);
      e->ac_table = e->derived[c->ac_slot];
    }
    e->saved.last_dc[i] = 0;
  }
  e->saved.bits = 0;
  e->saved.buf = 0;
  e->pub.insufficient_data = 0;
  e->saved.eob_run = 0;
  e->restarts_to_go = d->restart_mcus;
}

bool process_restart(jpeg_decompressor *d) {
  ProgressiveDecoder *e = prog(d);
  // Whole unread bytes in the bit buffer are counted as skipped data. Clearing bits right away
  // means that a retry after a false return does not count them again.
  d->marker_reader->garbage += static_cast<uint32_t>(e->saved.bits / 8);
  e->saved.bits = 0;
  if (!d->marker_reader->expect_restart(d)) return false;
  for (int32_t i = 0; i < d->scan_component_count; i++) e->saved.last_dc[i] = 0;
  e->saved.eob_run = 0;
  e->restarts_to_go = d->restart_mcus;
  // If a marker is still pending, the flag keeps its value, so a decoder that has run out of data
  // goes on skipping blocks.
  if (d->pending_marker == 0) e->pub.insufficient_data = 0;
  return true;
}

jpeg_boolean read_mcu(jpeg_decompressor *d, jpeg_block **blocks) {
  ProgressiveDecoder *e = prog(d);
  if (d->restart_mcus && e->restarts_to_go == 0) {
    if (!process_restart(d)) return false;
  }
  if (!e->decode(d, blocks)) return false;
  // With no restart interval this counter wraps around, which has no effect because read_mcu tests
  // restart_mcus first.
  e->restarts_to_go--;
  return true;
}

// read_mcu over a row of one-block MCUs, with the scan's decoder inlined.
template <bool (*Decode)(jpeg_decompressor *, jpeg_block **)>
uint32_t read_blocks(jpeg_decompressor *d, jpeg_block *first, uint32_t count) {
  ProgressiveDecoder *e = prog(d);
  for (uint32_t i = 0; i < count; i++) {
    if (d->restart_mcus && e->restarts_to_go == 0) {
      if (!process_restart(d)) return i;
    }
    jpeg_block *block = first + i;
    if (!Decode(d, &block)) return i;
    e->restarts_to_go--;
  }
  return count;
}

}  // namespace

void progressive_decoder_create(jpeg_decompressor *d) {
  ProgressiveDecoder *e = alloc_small<ProgressiveDecoder>(d, JPEG_POOL_IMAGE);
  memset(e, 0, sizeof *e);
  e->pub.begin_pass = begin_pass;
  e->pub.read_mcu = read_mcu;
  e->nonzero = simd_allowed() && zigzag_nonzero_simd() ? zigzag_nonzero_simd() : zigzag_nonzero_scalar;
  e->ac_refine = decode_ac_refine;
  e->apply = simd_allowed() && apply_corrections_simd() ? apply_corrections_simd()
                                                        : apply_corrections_scalar;
#if defined(PICTAL_HAVE_DEPOSIT)
  if (simd_allowed() && nth_bit_fast() && refine_form_cap() >= 1) {
    e->ac_refine = decode_ac_refine_deposit;
    if (refine_form_cap() >= 2 && __builtin_cpu_supports("avx512f") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2"))
      e->ac_refine = decode_ac_refine_compress;
  }
#endif
  d->entropy = &e->pub;
  d->coef_progress = reinterpret_cast<int32_t(*)[64]>(d->memory->new_small(
      common(d), JPEG_POOL_IMAGE, sizeof(int32_t) * 64 * uint64_t(d->component_count)));
  for (int32_t c = 0; c < d->component_count; c++)
    for (int k = 0; k < 64; k++) d->coef_progress[c][k] = -1;
}

}  // namespace pictal
