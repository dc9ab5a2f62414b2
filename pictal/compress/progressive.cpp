// Progressive Huffman encoding: DC first and refinement scans, AC first scans
// with end-of-band runs and AC refinement scans with buffered correction bits,
// each also in a statistics mode for optimal tables.
#include "pictal/compress/bitwriter.h"

namespace pictal {
namespace {

// Encodes the scans of a progressive JPEG one MCU at a time. begin_pass picks one of four MCU
// coders from Ss and Ah and either clears symbol counters or builds code tables. The coders send
// symbols through emit_symbol and raw bits through emit_bits, so the same code serves for counting
// and for writing. AC scans also carry a run of finished blocks, and refinement its correction
// bits, from one MCU to the next; emit_eobrun must send these before any other symbol, a restart
// or the end of the scan. finish_pass then flushes the bits or turns the counts into optimal
// tables.
constexpr int32_t kMaxCorrBits = 1000;

struct ProgEnc {
  // Must stay first, since enc() casts the public pointer back to ProgEnc.
  pictal_centropy pub;
  bool gather;
  BitWriter bw;
  Stage stage;
  int32_t last_dc[JPEG_MAX_COMPS_IN_SCAN];
  int32_t ac_slot;             // AC table of the current scan
  // Blocks in a row that have nothing more to send in this band, not yet written.
  uint32_t eobrun;
  uint32_t be;                 // pending correction bits
  uint8_t *bit_buffer;
  uint32_t restarts_to_go;
  int32_t next_restart;
  HuffCodes *dc_codes[JPEG_NUM_HUFF_TBLS];
  HuffCodes *ac_codes[JPEG_NUM_HUFF_TBLS];
  uint64_t *dc_freq[JPEG_NUM_HUFF_TBLS];
  uint64_t *ac_freq[JPEG_NUM_HUFF_TBLS];
};

ProgEnc *enc(jpeg_compressor *c) { return reinterpret_cast<ProgEnc *>(c->entropy); }

// Output goes to the staging buffer; every MCU drains it (suspension is not
// possible in the passes that use this coder).
void drain(jpeg_compressor *c, ProgEnc *e) {
  e->stage.start = 0;
  // Only whole bytes leave the stage here. Bits of an unfinished byte stay in the bit writer for
  // the next MCU.
  e->stage.end = uint32_t(e->bw.out - e->stage.buf);
  if (!stage_drain(c, e->stage)) fail(c, M_CANT_SUSPEND);
  e->bw.out = e->stage.buf;
}

inline void emit_bits(ProgEnc *e, uint32_t code, int32_t size) {
  // Callers may pass values with higher bits set, such as negative numbers, so only the low size
  // bits are meant to count.
  if (!e->gather) put_bits(e->bw, code, size);
}

void emit_symbol(jpeg_compressor *c, ProgEnc *e, bool dc, int32_t slot, int32_t sym) {
  if (e->gather) {
    (dc ? e->dc_freq : e->ac_freq)[slot][sym]++;
    return;
  }
  const HuffCodes *t = (dc ? e->dc_codes : e->ac_codes)[slot];
  // Size 0 marks a symbol that has no code in this table.
  if (!t->size[sym]) fail(c, M_HUFF_MISSING_CODE);
  put_bits(e->bw, t->code[sym], t->size[sym]);
}

void emit_buffered_bits(ProgEnc *e, const uint8_t *bits, uint32_t n) {
  if (e->gather) return;
  for (uint32_t i = 0; i < n; i++) put_bits(e->bw, bits[i], 1);
}

// Writes the pending run as a symbol holding its bit length less one, then the low bits. A run of
// 5 gives nbits = 2, symbol 0x20 and the bits 01. The correction bits saved for those blocks must
// follow directly.
void emit_eobrun(jpeg_compressor *c, ProgEnc *e) {
  if (e->eobrun > 0) {
    int32_t nbits = bit_count(e->eobrun) - 1;
    if (nbits > 14) fail(c, M_HUFF_MISSING_CODE);
    emit_symbol(c, e, false, e->ac_slot, nbits << 4);
    if (nbits) emit_bits(e, e->eobrun, nbits);
    e->eobrun = 0;
    emit_buffered_bits(e, e->bit_buffer, e->be);
    e->be = 0;
  }
}

// Ends the current interval: the pending run goes out first because it may not cross a restart.
// Prediction is reset in counting mode too, so that the statistics match the later output.
void emit_restart(jpeg_compressor *c, ProgEnc *e, int32_t n) {
  emit_eobrun(c, e);
  if (!e->gather) {
    flush_bits(e->bw);
    *e->bw.out++ = 0xFF;
    *e->bw.out++ = uint8_t(JPEG_RST0 + n);
  }
  if (c->Ss == 0) {
    for (int32_t ci = 0; ci < c->scan_component_count; ci++) e->last_dc[ci] = 0;
  } else {
    e->eobrun = 0;
    e->be = 0;
  }
}

void restart_check(jpeg_compressor *c, ProgEnc *e) {
  if (c->restart_mcus && e->restarts_to_go == 0) emit_restart(c, e, e->next_restart);
}

// With an interval of 2 the counter goes 2, 1, 0, so the third MCU is preceded by a marker. The
// counter is reloaded here, after restart_check has acted on 0, and marker numbers cycle through 0
// to 7.
void restart_advance(jpeg_compressor *c, ProgEnc *e) {
  if (c->restart_mcus) {
    if (e->restarts_to_go == 0) {
      e->restarts_to_go = c->restart_mcus;
      e->next_restart = (e->next_restart + 1) & 7;
    }
    e->restarts_to_go--;
  }
}

// Codes the difference of each DC value from the previous one of the same component, after
// dropping the low Al bits.
jpeg_boolean dc_first(jpeg_compressor *c, jpeg_block **blocks) {
  ProgEnc *e = enc(c);
  e->bw.out = e->stage.buf;
  restart_check(c, e);
  for (int32_t b = 0; b < c->blocks_per_mcu; b++) {
    int32_t ci = c->mcu_block_component[b];
    jpeg_component *p = c->scan_components[ci];
    int32_t t = int32_t(blocks[b][0][0]) >> c->Al;
    int32_t d = t - e->last_dc[ci];
    e->last_dc[ci] = t;
    int32_t a = d < 0 ? -d : d;
    int32_t nbits = bit_count(uint32_t(a));
    if (nbits > 11) fail(c, M_BAD_DCT_COEF);
    emit_symbol(c, e, true, p->dc_slot, nbits);
    // Negative differences are sent as d - 1 in nbits bits: -3 has nbits = 2 and -4 ends in 00, so
    // 00 is sent.
    if (nbits) emit_bits(e, uint32_t(d < 0 ? d - 1 : d), nbits);
  }
  restart_advance(c, e);
  drain(c, e);
  return 1;
}

// Sends just bit Al of each DC value, without any Huffman symbol.
jpeg_boolean dc_refine(jpeg_compressor *c, jpeg_block **blocks) {
  ProgEnc *e = enc(c);
  e->bw.out = e->stage.buf;
  restart_check(c, e);
  for (int32_t b = 0; b < c->blocks_per_mcu; b++)
    emit_bits(e, uint32_t(blocks[b][0][0] >> c->Al) & 1, 1);
  restart_advance(c, e);
  drain(c, e);
  return 1;
}

// Codes one block of an AC band. AC scans have a single component, so the MCU is just blocks[0].
jpeg_boolean ac_first(jpeg_compressor *c, jpeg_block **blocks) {
  ProgEnc *e = enc(c);
  e->bw.out = e->stage.buf;
  restart_check(c, e);
  const jpeg_coef *block = blocks[0][0];
  int32_t Al = c->Al;
  int32_t r = 0;
  for (int32_t k = c->Ss; k <= c->Se; k++) {
    int32_t v = block[natural_order[k]];
    if (v == 0) {
      r++;
      continue;
    }
    int32_t t, t2;
    if (v < 0) {
      // The magnitude is shifted, not the signed value, so the result rounds toward zero. With Al
      // = 1, -5 becomes 2, and ~2 in two bits is 01.
      t = (-v) >> Al;
      t2 = ~t;
    } else {
      t = v >> Al;
      t2 = t;
    }
    // A coefficient too small to show at this precision counts as a zero; a later refinement scan
    // introduces it.
    if (t == 0) {
      r++;
      continue;
    }
    emit_eobrun(c, e);
    // A symbol holds a zero run of at most 15. A run of 18 sends one 0xF0 for 16 zeros and leaves
    // 2.
    while (r > 15) {
      emit_symbol(c, e, false, e->ac_slot, 0xF0);
      r -= 16;
    }
    int32_t nbits = bit_count(uint32_t(t));
    if (nbits > 10) fail(c, M_BAD_DCT_COEF);
    emit_symbol(c, e, false, e->ac_slot, (r << 4) + nbits);
    emit_bits(e, uint32_t(t2), nbits);
    r = 0;
  }
  if (r > 0) {
    e->eobrun++;
    // 0x7FFF is the longest run that fits in 14 extra bits, so it is sent at once.
    if (e->eobrun == 0x7FFF) emit_eobrun(c, e);
  }
  restart_advance(c, e);
  drain(c, e);
  return 1;
}

// Adds one bit of precision to a band. Coefficients already nonzero send a correction bit, and
// those that become 1 now are coded as new, with their sign.
jpeg_boolean ac_refine(jpeg_compressor *c, jpeg_block **blocks) {
  ProgEnc *e = enc(c);
  e->bw.out = e->stage.buf;
  restart_check(c, e);
  const jpeg_coef *block = blocks[0][0];
  int32_t Al = c->Al;
  int32_t absvalues[64];
  int32_t eob = 0;
  for (int32_t k = c->Ss; k <= c->Se; k++) {
    int32_t v = block[natural_order[k]];
    if (v < 0) v = -v;
    v >>= Al;
    absvalues[k] = v;
    // Position of the last newly nonzero coefficient. Zeros after it need no 0xF0 symbols, as the
    // end-of-band run covers them.
    if (v == 1) eob = k;
  }
  int32_t r = 0;
  uint32_t br = 0;  // correction bits gathered in this block
  // This block's bits are placed after those still pending from earlier blocks, so sending the
  // pending run does not disturb them.
  uint8_t *bbuf = e->bit_buffer + e->be;
  for (int32_t k = c->Ss; k <= c->Se; k++) {
    int32_t t = absvalues[k];
    if (t == 0) {
      r++;
      continue;
    }
    while (r > 15 && k <= eob) {
      emit_eobrun(c, e);
      emit_symbol(c, e, false, e->ac_slot, 0xF0);
      r -= 16;
      emit_buffered_bits(e, bbuf, br);
      // The pending bits are gone by now, so collecting can restart at the front of the buffer.
      bbuf = e->bit_buffer;
      br = 0;
    }
    // Above 1 means it was nonzero in the previous scan, so only its low bit is new. It does not
    // end the zero run, so r is kept.
    if (t > 1) {
      bbuf[br++] = uint8_t(t & 1);
      continue;
    }
    emit_eobrun(c, e);
    emit_symbol(c, e, false, e->ac_slot, (r << 4) + 1);
    emit_bits(e, block[natural_order[k]] < 0 ? 0 : 1, 1);
    emit_buffered_bits(e, bbuf, br);
    bbuf = e->bit_buffer;
    br = 0;
    r = 0;
  }
  if (r > 0 || br > 0) {
    e->eobrun++;
    e->be += br;
    // Sends the run while there is still room: at most 937 bits may stay pending, and one block
    // adds up to 63, which makes exactly 1000.
    if (e->eobrun == 0x7FFF || e->be > uint32_t(kMaxCorrBits - 64 + 1)) emit_eobrun(c, e);
  }
  restart_advance(c, e);
  drain(c, e);
  return 1;
}

void check_slot(jpeg_compressor *c, int32_t slot) {
  if (slot < 0 || slot >= JPEG_NUM_HUFF_TBLS) fail(c, M_NO_HUFF_TABLE, slot);
}

// Sets up the coder for one scan and resets the bit writer, runs and restart counters. Tables are
// rebuilt each pass, since a statistics pass may have replaced them.
void begin_pass(jpeg_compressor *c, jpeg_boolean gather) {
  ProgEnc *e = enc(c);
  e->gather = gather;
  bool is_dc = c->Ss == 0;
  if (c->Ah == 0)
    e->pub.encode_mcu = is_dc ? dc_first : ac_first;
  else
    e->pub.encode_mcu = is_dc ? dc_refine : ac_refine;
  if (c->Ah != 0 && !is_dc && !e->bit_buffer)
    e->bit_buffer = alloc_small<uint8_t>(c, JPEG_POOL_IMAGE, kMaxCorrBits);
  for (int32_t ci = 0; ci < c->scan_component_count; ci++) {
    jpeg_component *p = c->scan_components[ci];
    e->last_dc[ci] = 0;
    int32_t slot;
    if (is_dc) {
      // DC refinement sends raw bits and needs no table.
      if (c->Ah != 0) continue;
      slot = p->dc_slot;
    } else {
      slot = e->ac_slot = p->ac_slot;
    }
    check_slot(c, slot);
    if (gather) {
      uint64_t *&f = is_dc ? e->dc_freq[slot] : e->ac_freq[slot];
      // Buffers are allocated on first use and kept for later scans of the image, so the counts
      // must be cleared each time.
      if (!f) f = alloc_small<uint64_t>(c, JPEG_POOL_IMAGE, 257);
      memset(f, 0, 257 * sizeof(uint64_t));
    } else {
      HuffCodes *&h = is_dc ? e->dc_codes[slot] : e->ac_codes[slot];
      if (!h) h = alloc_small<HuffCodes>(c, JPEG_POOL_IMAGE);
      huff_make_codes(c, is_dc, slot, h);
    }
  }
  e->eobrun = 0;
  e->be = 0;
  e->bw.acc = 0;
  e->bw.bits = 0;
  e->bw.out = e->stage.buf;
  e->stage.start = e->stage.end = 0;
  e->restarts_to_go = c->restart_mcus;
  e->next_restart = 0;
}

// Sends the last pending run before flushing or building tables, so that its symbol is written or
// counted.
void finish_pass(jpeg_compressor *c) {
  ProgEnc *e = enc(c);
  e->bw.out = e->stage.buf;
  emit_eobrun(c, e);
  if (!e->gather) {
    flush_bits(e->bw);
    drain(c, e);
    return;
  }
  bool is_dc = c->Ss == 0;
  if (is_dc && c->Ah != 0) return;
  bool done[JPEG_NUM_HUFF_TBLS] = {};
  for (int32_t ci = 0; ci < c->scan_component_count; ci++) {
    jpeg_component *p = c->scan_components[ci];
    int32_t slot = is_dc ? p->dc_slot : p->ac_slot;
    // Components can share a slot, as the two chroma ones do by default. Their counts are already
    // combined, so the table is built once.
    if (done[slot]) continue;
    done[slot] = true;
    jpeg_huff_table *&t = is_dc ? c->dc_tables[slot] : c->ac_tables[slot];
    if (!t) t = jpeg_alloc_huff_table(common(c));
    huff_optimal_table(c, t, is_dc ? e->dc_freq[slot] : e->ac_freq[slot]);
  }
}

}  // namespace

void prog_encoder_create(jpeg_compressor *c) {
  ProgEnc *e = alloc_small<ProgEnc>(c, JPEG_POOL_IMAGE);
  // begin_pass takes null pointers to mean not yet allocated, so the zeroing is required.
  memset(e, 0, sizeof *e);
  c->entropy = &e->pub;
  e->pub.begin_pass = begin_pass;
  // An initial value only; begin_pass selects the coder for each scan.
  e->pub.encode_mcu = dc_first;
  e->pub.finish_pass = finish_pass;
  e->stage.buf = alloc_large<uint8_t>(c, JPEG_POOL_IMAGE, kStageBytes);
}

}  // namespace pictal
