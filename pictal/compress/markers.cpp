// Marker writing: file header (JFIF, Adobe), tables, frame and scan headers,
// the trailer, caller markers and the tables-only stream.
#include "pictal/compress/cinternal.h"

namespace pictal {

// Writes the marker segments of a JPEG stream byte by byte into the destination buffer. When the
// buffer is full the destination is asked to empty it, and an output that cannot make room is an
// error, since a half-written header cannot be resumed. cmarker_create installs the writers as
// callbacks, and the extern "C" functions let the caller add markers or write a stream of tables
// alone. The written flag of each table and the last restart interval are kept between calls, so
// unchanged settings are not repeated.
void emit_byte(jpeg_compressor *c, int32_t value) {
  jpeg_destination *d = c->destination;
  if (d->bytes_left == 0) {
    if (!d->empty(c) || d->bytes_left == 0) fail(c, M_CANT_SUSPEND);
  }
  *d->next_byte++ = uint8_t(value);
  d->bytes_left--;
}

namespace {

struct MarkerWriter {
  pictal_cmarker pub;
};

void emit_marker(jpeg_compressor *c, int32_t code) {
  emit_byte(c, 0xFF);
  emit_byte(c, code);
}

void emit_2(jpeg_compressor *c, uint32_t v) {
  emit_byte(c, int32_t((v >> 8) & 0xFF));
  emit_byte(c, int32_t(v & 0xFF));
}

// Writes the DQT of a slot unless already written; returns whether the
// table needs 16-bit values.
bool emit_dqt(jpeg_compressor *c, int32_t n) {
  jpeg_quant_table *t = n >= 0 && n < JPEG_NUM_QUANT_TBLS ? c->quant_tables[n] : nullptr;
  if (!t) fail(c, M_NO_QUANT_TABLE, n);
  bool wide = false;
  // Checked even for a table already written, because frame_header needs the answer for every
  // component to choose the frame type.
  for (int i = 0; i < 64; i++)
    if (t->values[i] > 255) wide = true;
  if (!t->written) {
    emit_marker(c, 0xDB);
    // Length counts itself, the slot byte and 64 values of one or two bytes: 2 + 1 + 64 = 67, or 2
    // + 1 + 128 = 131.
    emit_2(c, wide ? 131 : 67);
    emit_byte(c, n + (wide ? 0x10 : 0));
    for (int i = 0; i < 64; i++) {
      // Values are stored in natural order but go out in zigzag order.
      uint32_t v = t->values[natural_order[i]];
      if (wide) emit_byte(c, int32_t(v >> 8));
      emit_byte(c, int32_t(v & 0xFF));
    }
    t->written = 1;
  }
  return wide;
}

void emit_dht(jpeg_compressor *c, int32_t n, bool ac) {
  jpeg_huff_table *t = nullptr;
  if (n >= 0 && n < JPEG_NUM_HUFF_TBLS) t = ac ? c->ac_tables[n] : c->dc_tables[n];
  int32_t index = n + (ac ? 0x10 : 0);
  if (!t) fail(c, M_NO_HUFF_TABLE, index);
  if (t->written) return;
  emit_marker(c, 0xC4);
  uint32_t total = 0;
  for (int i = 1; i <= 16; i++) total += t->counts[i];
  if (total > 256) fail(c, M_BAD_HUFF_TABLE);
  // 19 is the length field, the index byte and 16 counts; a table of 12 symbols gives 31.
  emit_2(c, 19 + total);
  emit_byte(c, index);
  for (int i = 1; i <= 16; i++) emit_byte(c, t->counts[i]);
  for (uint32_t i = 0; i < total; i++) emit_byte(c, t->symbols[i]);
  t->written = 1;
}

void file_header(jpeg_compressor *c) {
  // Zero stands for no restart interval, so the first scan header writes one only if restarts are
  // in use.
  reinterpret_cast<MarkerWriter *>(c->marker_writer)->pub.last_restart = 0;
  emit_marker(c, 0xD8);
  if (c->write_jfif) {
    emit_marker(c, 0xE0);
    emit_2(c, 16);
    emit_byte(c, 'J');
    emit_byte(c, 'F');
    emit_byte(c, 'I');
    emit_byte(c, 'F');
    emit_byte(c, 0);
    emit_byte(c, c->jfif_major);
    emit_byte(c, c->jfif_minor);
    emit_byte(c, c->density_kind);
    emit_2(c, c->density_x);
    emit_2(c, c->density_y);
    // Thumbnail width and height: none is stored.
    emit_byte(c, 0);
    emit_byte(c, 0);
  }
  if (c->write_adobe) {
    emit_marker(c, 0xEE);
    emit_2(c, 14);
    emit_byte(c, 'A');
    emit_byte(c, 'd');
    emit_byte(c, 'o');
    emit_byte(c, 'b');
    emit_byte(c, 'e');
    emit_2(c, 100);
    emit_2(c, 0);
    emit_2(c, 0);
    // Tells decoders the colour transform: 1 for YCbCr, 2 for YCCK, 0 for none.
    emit_byte(c, c->file_colour_space == JPEG_CS_YCBCR ? 1
                 : c->file_colour_space == JPEG_CS_YCCK ? 2
                                                        : 0);
  }
}

void frame_header(jpeg_compressor *c) {
  bool wide = false;
  // Writes the quantization tables ahead of the frame header. The loop must not stop at the first
  // wide table, or later ones would not be written.
  for (int32_t ci = 0; ci < c->component_count; ci++)
    if (emit_dqt(c, c->components[ci].quant_slot)) wide = true;
  bool baseline;
  if (c->arithmetic || c->progressive || c->precision != 8) {
    baseline = false;
  } else {
    baseline = true;
    // Baseline allows only Huffman slots 0 and 1 and 8-bit quantization values. Anything beyond
    // that in a sequential Huffman image is marked as extended, 0xC1.
    for (int32_t ci = 0; ci < c->component_count; ci++)
      if (c->components[ci].dc_slot > 1 || c->components[ci].ac_slot > 1) baseline = false;
    if (baseline && wide) {
      baseline = false;
      trace(c, 0, M_16BIT_TABLES);
    }
  }
  int32_t code = c->arithmetic ? 0xC9 : c->progressive ? 0xC2 : baseline ? 0xC0 : 0xC1;
  emit_marker(c, code);
  emit_2(c, 8 + 3 * uint32_t(c->component_count));
  if (c->height > 65535 || c->width > 65535) fail(c, M_IMAGE_TOO_BIG, 65535);
  emit_byte(c, c->precision);
  emit_2(c, c->height);
  emit_2(c, c->width);
  emit_byte(c, c->component_count);
  for (int32_t ci = 0; ci < c->component_count; ci++) {
    jpeg_component *p = &c->components[ci];
    emit_byte(c, p->id);
    emit_byte(c, (p->h_factor << 4) + p->v_factor);
    emit_byte(c, p->quant_slot);
  }
}

void scan_header(jpeg_compressor *c) {
  MarkerWriter *m = reinterpret_cast<MarkerWriter *>(c->marker_writer);
  for (int32_t i = 0; i < c->scan_component_count; i++) {
    jpeg_component *p = c->scan_components[i];
    if (!c->progressive) {
      emit_dht(c, p->dc_slot, false);
      emit_dht(c, p->ac_slot, true);
    } else if (c->Ss == 0) {
      // A DC refinement scan, with Ah nonzero, sends plain bits and needs no Huffman table.
      if (c->Ah == 0) emit_dht(c, p->dc_slot, false);
    } else {
      emit_dht(c, p->ac_slot, true);
    }
  }
  // The interval stays in force across scans, so it is written only when it changes, including a
  // change back to 0.
  if (c->restart_mcus != m->pub.last_restart) {
    emit_marker(c, 0xDD);
    emit_2(c, 4);
    emit_2(c, c->restart_mcus);
    m->pub.last_restart = c->restart_mcus;
  }
  emit_marker(c, 0xDA);
  // Two length bytes, the count, two bytes per component and three closing bytes: 12 for three
  // components.
  emit_2(c, 6 + 2 * uint32_t(c->scan_component_count));
  emit_byte(c, c->scan_component_count);
  for (int32_t i = 0; i < c->scan_component_count; i++) {
    jpeg_component *p = c->scan_components[i];
    int32_t td = p->dc_slot, ta = p->ac_slot;
    // Selectors of tables that a progressive scan does not use are written as 0.
    if (c->progressive) {
      if (c->Ss == 0) {
        ta = 0;
        if (c->Ah) td = 0;
      } else {
        td = 0;
      }
    }
    emit_byte(c, p->id);
    emit_byte(c, (td << 4) + ta);
  }
  emit_byte(c, c->Ss);
  emit_byte(c, c->Se);
  emit_byte(c, (c->Ah << 4) + c->Al);
}

void file_trailer(jpeg_compressor *c) { emit_marker(c, 0xD9); }

// Writes a stream with no image in it. Tables already marked as written are skipped, and those
// sent here become marked, so later headers leave them out while the flag stands.
void tables_only(jpeg_compressor *c) {
  emit_marker(c, 0xD8);
  for (int32_t i = 0; i < JPEG_NUM_QUANT_TBLS; i++)
    if (c->quant_tables[i]) emit_dqt(c, i);
  if (!c->arithmetic) {
    for (int32_t i = 0; i < JPEG_NUM_HUFF_TBLS; i++) {
      if (c->dc_tables[i]) emit_dht(c, i, false);
      if (c->ac_tables[i]) emit_dht(c, i, true);
    }
  }
  emit_marker(c, 0xD9);
}

void marker_header(jpeg_compressor *c, int32_t code, uint32_t length) {
  // The 16-bit length field includes its own two bytes, so the data is limited to 65535 - 2.
  if (length > 65533) fail(c, M_BAD_LENGTH);
  emit_marker(c, code);
  emit_2(c, length + 2);
}

void marker_byte(jpeg_compressor *c, int32_t value) { emit_byte(c, value); }

// Caller markers fit only between the start of compression and the first row; later they would
// land inside the coded data.
void check_marker_state(jpeg_compressor *c) {
  if (c->next_row != 0 ||
      (c->state != JPEG_STATE_C_SCANNING && c->state != JPEG_STATE_C_RAW_OK &&
       c->state != JPEG_STATE_C_WRCOEFS))
    bad_cstate(c);
}

}  // namespace

void cmarker_create(jpeg_compressor *c) {
  MarkerWriter *m = alloc_small<MarkerWriter>(c, JPEG_POOL_IMAGE);
  memset(m, 0, sizeof *m);
  c->marker_writer = &m->pub;
  m->pub.file_header = file_header;
  m->pub.frame_header = frame_header;
  m->pub.scan_header = scan_header;
  m->pub.file_trailer = file_trailer;
  m->pub.tables_only = tables_only;
  m->pub.marker_header = marker_header;
  m->pub.marker_byte = marker_byte;
}

}  // namespace pictal

using namespace pictal;

// Starts a marker whose data the caller then sends through jpeg_write_m_byte. Exactly length bytes
// must follow, as no count is kept here.
extern "C" void jpeg_write_m_header(jpeg_compressor *c, int32_t code, uint32_t length) {
  check_marker_state(c);
  c->marker_writer->marker_header(c, code, length);
}

extern "C" void jpeg_write_m_byte(jpeg_compressor *c, int32_t value) {
  // The marker writer lives only while a compression is under way.
  if (c->state != JPEG_STATE_C_SCANNING && c->state != JPEG_STATE_C_RAW_OK &&
      c->state != JPEG_STATE_C_WRCOEFS)
    bad_cstate(c);
  c->marker_writer->marker_byte(c, value);
}

extern "C" void jpeg_write_marker(jpeg_compressor *c, int32_t code, const uint8_t *data,
                                  uint32_t length) {
  check_marker_state(c);
  c->marker_writer->marker_header(c, code, length);
  for (uint32_t i = 0; i < length; i++) c->marker_writer->marker_byte(c, data[i]);
}

// Runs a complete init and term cycle on the destination, and creates its own marker writer
// because no compression has been started.
extern "C" void jpeg_write_tables(jpeg_compressor *c) {
  if (c->state != JPEG_STATE_C_START) bad_cstate(c);
  c->error_manager->clear(common(c));
  c->destination->init(c);
  cmarker_create(c);
  c->marker_writer->tables_only(c);
  c->destination->term(c);
}
