// Sequential Huffman encoding, statistics gathering and the construction of
// optimal tables from symbol frequencies.
#include "pictal/common/coef_kernels.h"
#include "pictal/compress/bitwriter.h"


namespace pictal {

// Turns quantized coefficient blocks into entropy-coded bytes, or only counts the symbols they
// would need and builds tables from those counts. huff_encoder_create hooks the encoder into
// c->entropy; begin_pass then selects gathering or coding, and finish_pass either builds the
// tables or flushes the last bits. A gathering pass leaves its tables in c->dc_tables and
// c->ac_tables, where huff_make_codes reads them at the start of a later coding pass. Coded bytes
// go through a staging buffer that is drained to the output, so an MCU can be suspended and
// resumed without being coded twice.
void huff_make_codes(jpeg_compressor *c, bool dc, int32_t slot, HuffCodes *out) {
  if (slot < 0 || slot >= JPEG_NUM_HUFF_TBLS) fail(c, M_NO_HUFF_TABLE, slot);
  const jpeg_huff_table *t = dc ? c->dc_tables[slot] : c->ac_tables[slot];
  if (!t) fail(c, M_NO_HUFF_TABLE, slot);
  uint8_t lengths[257];
  int32_t n = 0;
  for (int32_t len = 1; len <= 16; len++) {
    int32_t k = t->counts[len];
    if (n + k > 256) fail(c, M_BAD_HUFF_TABLE);
    while (k--) lengths[n++] = uint8_t(len);
  }
  uint32_t codes[256];
  uint32_t code = 0;
  int32_t p = 0;
  // Codes start at zero in the shortest length used and gain a zero bit per extra length. Two
  // codes of length 2 and one of length 3 become 00, 01 and 100. An empty table skips the loop and
  // leaves all sizes zero.
  int32_t si = n ? lengths[0] : 0;
  while (p < n) {
    while (p < n && lengths[p] == si) codes[p++] = code++;
    // The codes of this length must fit in it.
    if (code > (uint32_t(1) << si)) fail(c, M_BAD_HUFF_TABLE);
    code <<= 1;
    si++;
  }
  // Size zero means that a symbol has no code. The loop below also relies on it to detect a symbol
  // listed twice.
  memset(out->size, 0, sizeof out->size);
  int32_t max_symbol = dc ? 15 : 255;
  for (int32_t i = 0; i < n; i++) {
    int32_t s = t->symbols[i];
    if (s > max_symbol || out->size[s]) fail(c, M_BAD_HUFF_TABLE);
    out->code[s] = codes[i];
    out->size[s] = lengths[i];
  }
}

// Repeatedly merges the two least frequent trees, then limits the code lengths to 16 bits. The
// counts in freq are destroyed by the merging, so a second call needs freshly gathered ones. Entry
// 256 must exist besides the 256 real symbols.
void huff_optimal_table(jpeg_compressor *c, jpeg_huff_table *table, uint64_t freq[257]) {
  int32_t codesize[257];
  int32_t others[257];
  int32_t bits[33];
  memset(codesize, 0, sizeof codesize);
  memset(bits, 0, sizeof bits);
  for (int i = 0; i < 257; i++) others[i] = -1;
  freq[256] = 1;  // reserved: keeps real symbols off the all-ones code
  for (;;) {
    int32_t c1 = -1, c2 = -1;
    uint64_t v = UINT64_MAX;
    // On equal counts the higher index wins, so the reserved symbol, with count 1, is in the first
    // merge and ends up among the longest codes.
    for (int32_t i = 0; i <= 256; i++)
      if (freq[i] && freq[i] <= v) {
        v = freq[i];
        c1 = i;
      }
    v = UINT64_MAX;
    for (int32_t i = 0; i <= 256; i++)
      if (freq[i] && freq[i] <= v && i != c1) {
        v = freq[i];
        c2 = i;
      }
    if (c2 < 0) break;
    freq[c1] += freq[c2];
    freq[c2] = 0;
    codesize[c1]++;
    // others links the symbols of one tree into a chain. Each member moves one level deeper, and
    // the walk ends at the tail, where the second tree is appended.
    while (others[c1] >= 0) {
      c1 = others[c1];
      codesize[c1]++;
    }
    others[c1] = c2;
    codesize[c2]++;
    while (others[c2] >= 0) {
      c2 = others[c2];
      codesize[c2]++;
    }
  }
  for (int32_t i = 0; i <= 256; i++) {
    if (codesize[i]) {
      if (codesize[i] > 32) fail(c, M_HUFF_CLEN_OVERFLOW);
      bits[codesize[i]]++;
    }
  }
  // Shortens codes above 16 bits in pairs. One of the pair takes over their common prefix, one bit
  // shorter; the other shares a split shorter code at length j. With two codes of length 17, none
  // of 16 and one of 15, the result is three codes of length 16: the number of codes and the code
  // space used stay the same.
  for (int32_t i = 32; i > 16; i--) {
    while (bits[i] > 0) {
      int32_t j = i - 2;
      while (bits[j] == 0) j--;
      bits[i] -= 2;
      bits[i - 1]++;
      bits[j + 1] += 2;
      bits[j]--;
    }
  }
  int32_t i = 16;
  while (bits[i] == 0) i--;
  // Drops the reserved symbol's code, which is one of the longest.
  bits[i]--;
  table->counts[0] = 0;
  for (int32_t k = 1; k <= 16; k++) table->counts[k] = uint8_t(bits[k]);
  memset(table->symbols, 0, sizeof table->symbols);
  int32_t p = 0;
  // Sorts by the lengths before limiting, hence up to 32. Only the order matters here: counts
  // assigns the final lengths, and frequent symbols still come first.
  for (int32_t len = 1; len <= 32; len++)
    for (int32_t s = 0; s <= 255; s++)
      if (codesize[s] == len) table->symbols[p++] = uint8_t(s);
  table->written = 0;
}

namespace {

struct HuffEnc {
  // Must stay the first member, because enc() casts the c->entropy pointer back to the whole
  // struct.
  pictal_centropy pub;
  BitWriter bw;         // committed bit state (out is set per MCU)
  Stage stage;
  bool pending_commit;  // the last MCU is coded but its bytes are staged
  int32_t last_dc[JPEG_MAX_COMPS_IN_SCAN];
  uint32_t restarts_to_go;
  int32_t next_restart;
  bool gather;
  // These tables and counters are indexed by slot, allocated on first use and kept for later
  // passes. Components with the same slot share them.
  HuffCodes *dc_codes[JPEG_NUM_HUFF_TBLS];
  HuffCodes *ac_codes[JPEG_NUM_HUFF_TBLS];
  uint64_t *dc_freq[JPEG_NUM_HUFF_TBLS];
  uint64_t *ac_freq[JPEG_NUM_HUFF_TBLS];
  ZigzagNonzeroFn nonzero;
};

HuffEnc *enc(jpeg_compressor *c) { return reinterpret_cast<HuffEnc *>(c->entropy); }

[[noreturn]] void missing_code(jpeg_compressor *c) { fail(c, M_HUFF_MISSING_CODE); }

inline void put_code(jpeg_compressor *c, BitWriter &w, const HuffCodes *t, int32_t sym) {
  int32_t size = t->size[sym];
  if (!size) missing_code(c);
  put_bits(w, t->code[sym], size);
}

// Inlined whole into each form of encode_mcu below, so that each is compiled
// for its own instruction set.
[[gnu::always_inline]] inline void encode_block(jpeg_compressor *c, BitWriter &w,
                                                ZigzagNonzeroFn nonzero,
                                                const jpeg_coef *block, int32_t last_dc,
                  const HuffCodes *dct, const HuffCodes *act) {
  // The nonzero coefficients (bit k for zigzag position k): the coder
  // jumps from one to the next.
  uint64_t mask = nonzero(block) & ~uint64_t(1);
  int32_t d = int32_t(block[0]) - last_dc;
  // sign is -1 for negative values and 0 otherwise, giving the magnitude without a branch. For d =
  // -5 the magnitude 5 needs 3 bits, and d + sign = -6 masked to 3 bits is 010, the complement of
  // 101.
  int32_t sign = d >> 31;
  int32_t nbits = bit_count(uint32_t((d ^ sign) - sign));
  if (nbits > 11) fail(c, M_BAD_DCT_COEF);
  {
    // A zero difference has nbits 0, so only the code itself is written.
    int32_t size = dct->size[nbits];
    if (!size) missing_code(c);
    uint32_t bits = uint32_t(d + sign) & ((uint32_t(1) << nbits) - 1);
    put_bits(w, (dct->code[nbits] << nbits) | bits, size + nbits);
  }
  int32_t last = 0;
  while (mask) {
    int32_t k = __builtin_ctzll(mask);
    mask &= mask - 1;
    int32_t r = k - last - 1;
    last = k;
    // Symbol 0xF0 stands for sixteen zeros. With nonzero positions 1 and 20 the run is 18, giving
    // one 0xF0 and a remaining run of 2. Zeros at the end of the block never get here; the
    // end-of-block symbol covers them.
    while (r > 15) {
      put_code(c, w, act, 0xF0);
      r -= 16;
    }
    int32_t v = block[natural_order[k]];
    int32_t sg = v >> 31;
    // v is not zero here.
    int32_t nb = 32 - __builtin_clz(uint32_t((v ^ sg) - sg));
    if (nb > 10) fail(c, M_BAD_DCT_COEF);
    int32_t sym = (r << 4) + nb;
    int32_t size = act->size[sym];
    if (!size) missing_code(c);
    uint32_t bits = uint32_t(v + sg) & ((uint32_t(1) << nb) - 1);
    // Codes of a table fit their sizes, so nothing needs masking.
    put_bits_exact(w, (act->code[sym] << nb) | bits, size + nb);
  }
  if (last != 63) put_code(c, w, act, 0);
}

// Must count exactly the symbols that encode_block emits, including 0xF0 and end of block. A
// symbol missed here could be left without a code in the optimal table, and coding would then
// fail.
void count_block(jpeg_compressor *c, const jpeg_coef *block, int32_t last_dc, uint64_t *dcf,
                 uint64_t *acf) {
  int32_t d = int32_t(block[0]) - last_dc;
  int32_t nbits = bit_count(uint32_t(d < 0 ? -d : d));
  if (nbits > 11) fail(c, M_BAD_DCT_COEF);
  dcf[nbits]++;
  int32_t r = 0;
  for (int32_t k = 1; k < 64; k++) {
    int32_t v = block[natural_order[k]];
    if (v == 0) {
      r++;
      continue;
    }
    while (r > 15) {
      acf[0xF0]++;
      r -= 16;
    }
    int32_t nb = bit_count(uint32_t(v < 0 ? -v : v));
    if (nb > 10) fail(c, M_BAD_DCT_COEF);
    acf[(r << 4) + nb]++;
    r = 0;
  }
  if (r > 0) acf[0]++;
}

// Returns 0 when the output cannot take the bytes yet; the caller then has to present the same MCU
// again.
[[gnu::always_inline]] inline jpeg_boolean encode_mcu_body(jpeg_compressor *c,
                                                           jpeg_block **blocks) {
  HuffEnc *e = enc(c);
  // This MCU was already coded and its state committed by the previous call. Only its bytes are
  // still owed, so coding it again would duplicate it.
  if (e->pending_commit) {
    if (!stage_drain(c, e->stage)) return 0;
    e->pending_commit = false;
    return 1;
  }
  if (!stage_drain(c, e->stage)) return 0;
  // Works on a copy of the writer, stored back once the whole MCU is coded. Bits that do not yet
  // fill a byte carry over to the next MCU this way.
  BitWriter w = e->bw;
  w.out = e->stage.buf;
  if (c->restart_mcus) {
    if (e->restarts_to_go == 0) {
      // A marker must begin on a byte boundary, so pending bits are flushed first. The marker
      // bytes then bypass the bit writer.
      flush_bits(w);
      *w.out++ = 0xFF;
      *w.out++ = uint8_t(JPEG_RST0 + e->next_restart);
      for (int32_t ci = 0; ci < c->scan_component_count; ci++) e->last_dc[ci] = 0;
    }
  }
  for (int32_t b = 0; b < c->blocks_per_mcu; b++) {
    int32_t ci = c->mcu_block_component[b];
    jpeg_component *p = c->scan_components[ci];
    encode_block(c, w, e->nonzero, blocks[b][0], e->last_dc[ci], e->dc_codes[p->dc_slot],
                 e->ac_codes[p->ac_slot]);
    // Updated per block, since a component with several blocks in the MCU predicts each from the
    // one before.
    e->last_dc[ci] = blocks[b][0][0];
  }
  e->stage.start = 0;
  e->stage.end = uint32_t(w.out - e->stage.buf);
  e->bw = w;
  if (c->restart_mcus) {
    // The counter is still zero if a marker was written above. With an interval of 4, the fifth
    // MCU is preceded by a marker, resets the counter to 4 and leaves it at 3. Marker numbers
    // cycle through 0 to 7.
    if (e->restarts_to_go == 0) {
      e->restarts_to_go = c->restart_mcus;
      e->next_restart = (e->next_restart + 1) & 7;
    }
    e->restarts_to_go--;
  }
  if (!stage_drain(c, e->stage)) {
    e->pending_commit = true;
    return 0;
  }
  return 1;
}

jpeg_boolean encode_mcu(jpeg_compressor *c, jpeg_block **blocks) {
  return encode_mcu_body(c, blocks);
}

// The same coder with single-instruction variable shifts and bit scans
// (the bit writer's shifts are its critical path), chosen at run time.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
__attribute__((target("bmi,bmi2"))) jpeg_boolean encode_mcu_bmi2(jpeg_compressor *c,
                                                                 jpeg_block **blocks) {
  return encode_mcu_body(c, blocks);
}
#define PICTAL_HAVE_ENCODE_BMI2 1
#endif

using EncodeMcuFn = jpeg_boolean (*)(jpeg_compressor *c, jpeg_block **blocks);
EncodeMcuFn best_encode_mcu() {
#if defined(PICTAL_HAVE_ENCODE_BMI2)
  if (simd_allowed() && __builtin_cpu_supports("bmi2")) return encode_mcu_bmi2;
#endif
  return encode_mcu;
}

// Resets the DC predictions at the same MCUs as the encoder, so both see the same differences. It
// writes nothing and therefore never suspends.
jpeg_boolean gather_mcu(jpeg_compressor *c, jpeg_block **blocks) {
  HuffEnc *e = enc(c);
  if (c->restart_mcus) {
    if (e->restarts_to_go == 0) {
      for (int32_t ci = 0; ci < c->scan_component_count; ci++) e->last_dc[ci] = 0;
      e->restarts_to_go = c->restart_mcus;
    }
    e->restarts_to_go--;
  }
  for (int32_t b = 0; b < c->blocks_per_mcu; b++) {
    int32_t ci = c->mcu_block_component[b];
    jpeg_component *p = c->scan_components[ci];
    count_block(c, blocks[b][0], e->last_dc[ci], e->dc_freq[p->dc_slot], e->ac_freq[p->ac_slot]);
    e->last_dc[ci] = blocks[b][0][0];
  }
  return 1;
}

void check_slot(jpeg_compressor *c, int32_t slot) {
  if (slot < 0 || slot >= JPEG_NUM_HUFF_TBLS) fail(c, M_NO_HUFF_TABLE, slot);
}

// Components may share a slot; clearing its counters or deriving its codes twice does no harm, as
// no block has been processed yet.
void begin_pass(jpeg_compressor *c, jpeg_boolean gather) {
  HuffEnc *e = enc(c);
  e->gather = gather;
  e->pub.encode_mcu = gather ? gather_mcu : best_encode_mcu();
  for (int32_t ci = 0; ci < c->scan_component_count; ci++) {
    jpeg_component *p = c->scan_components[ci];
    int32_t dc = p->dc_slot, ac = p->ac_slot;
    if (gather) {
      check_slot(c, dc);
      check_slot(c, ac);
      if (!e->dc_freq[dc]) e->dc_freq[dc] = alloc_small<uint64_t>(c, JPEG_POOL_IMAGE, 257);
      if (!e->ac_freq[ac]) e->ac_freq[ac] = alloc_small<uint64_t>(c, JPEG_POOL_IMAGE, 257);
      memset(e->dc_freq[dc], 0, 257 * sizeof(uint64_t));
      memset(e->ac_freq[ac], 0, 257 * sizeof(uint64_t));
    } else {
      check_slot(c, dc);
      check_slot(c, ac);
      if (!e->dc_codes[dc]) e->dc_codes[dc] = alloc_small<HuffCodes>(c, JPEG_POOL_IMAGE);
      if (!e->ac_codes[ac]) e->ac_codes[ac] = alloc_small<HuffCodes>(c, JPEG_POOL_IMAGE);
      huff_make_codes(c, true, dc, e->dc_codes[dc]);
      huff_make_codes(c, false, ac, e->ac_codes[ac]);
    }
    e->last_dc[ci] = 0;
  }
  e->bw.acc = 0;
  e->bw.bits = 0;
  e->stage.start = e->stage.end = 0;
  e->pending_commit = false;
  e->restarts_to_go = c->restart_mcus;
  e->next_restart = 0;
}

void finish_pass(jpeg_compressor *c) {
  HuffEnc *e = enc(c);
  if (!e->gather) {
    // There is no way to resume from here, so output that cannot be drained is an error. The stage
    // must be empty before the final bits reuse its buffer.
    if (!stage_drain(c, e->stage)) fail(c, M_CANT_SUSPEND);
    e->pending_commit = false;
    BitWriter w = e->bw;
    w.out = e->stage.buf;
    flush_bits(w);
    e->stage.start = 0;
    e->stage.end = uint32_t(w.out - e->stage.buf);
    e->bw.acc = 0;
    e->bw.bits = 0;
    if (!stage_drain(c, e->stage)) fail(c, M_CANT_SUSPEND);
    return;
  }
  // Each slot is built once even if components share it: huff_optimal_table consumes the counts,
  // so a second run would produce a wrong table.
  bool dc_done[JPEG_NUM_HUFF_TBLS] = {}, ac_done[JPEG_NUM_HUFF_TBLS] = {};
  for (int32_t ci = 0; ci < c->scan_component_count; ci++) {
    jpeg_component *p = c->scan_components[ci];
    int32_t dc = p->dc_slot, ac = p->ac_slot;
    if (!dc_done[dc]) {
      if (!c->dc_tables[dc]) c->dc_tables[dc] = jpeg_alloc_huff_table(common(c));
      huff_optimal_table(c, c->dc_tables[dc], e->dc_freq[dc]);
      dc_done[dc] = true;
    }
    if (!ac_done[ac]) {
      if (!c->ac_tables[ac]) c->ac_tables[ac] = jpeg_alloc_huff_table(common(c));
      huff_optimal_table(c, c->ac_tables[ac], e->ac_freq[ac]);
      ac_done[ac] = true;
    }
  }
}

}  // namespace

void huff_encoder_create(jpeg_compressor *c) {
  HuffEnc *e = alloc_small<HuffEnc>(c, JPEG_POOL_IMAGE);
  // The zeroed table and counter pointers tell begin_pass what it still has to allocate.
  memset(e, 0, sizeof *e);
  c->entropy = &e->pub;
  e->pub.begin_pass = begin_pass;
  e->pub.encode_mcu = best_encode_mcu();
  e->pub.finish_pass = finish_pass;
  e->nonzero = simd_allowed() && zigzag_nonzero_simd() ? zigzag_nonzero_simd() : zigzag_nonzero_scalar;
  e->stage.buf = alloc_large<uint8_t>(c, JPEG_POOL_IMAGE, kStageBytes);
}

}  // namespace pictal
