// The marker reader: finds markers, parses frame and scan headers, table
// definitions and the restart interval, examines JFIF and Adobe segments,
// skips or saves the others, and reads restart markers.
//
// Every read may suspend. The bytes of a segment are gathered into a work
// buffer as they arrive and the source position is committed after every
// piece, so a suspending source never has to hold a segment back; a segment is
// parsed once it is complete, so a retried call neither repeats messages nor
// re-reads bytes.
#include "pictal/decompress/dinternal.h"

namespace pictal {
namespace {

using Processor = jpeg_boolean (*)(jpeg_decompressor *d);

// A length field has 16 bits, so a segment holds at most 65535 bytes with that field included. Any
// segment fits, and the gathering code needs no bounds check of its own.
constexpr uint32_t kWorkSize = 65536 + 16;

// State that has to outlive a suspended call. While a handler waits for bytes, its progress sits
// here and in d->pending_marker, and a retry picks it up from there.
struct MarkerReader {
  // Must stay the first member, because reader() casts the public pointer straight back to the
  // whole struct.
  pictal_dmarker pub;
  Processor com_processor;
  Processor app_processor[16];
  uint32_t com_limit;
  uint32_t app_limit[16];
  // Segment being gathered into `work` (for the current pending marker).
  uint8_t *work;
  // Both counters stay at zero between segments. A nonzero `want` tells a retried handler that the
  // target was already worked out.
  uint32_t have;       // bytes gathered (length field included)
  uint32_t want;       // bytes wanted in all; 0 while the length is unknown
  // Segment being saved by the saving processor.
  jpeg_saved_marker *saving;
  // Bytes already copied into `saving`; meaningful while `saving` is not null.
  uint32_t saved_bytes;
  jpeg_saved_marker *last_saved;  // tail of d->saved_markers (appends stay O(1))
  // Kept across suspension, so input that ends between 0xFF and the marker code does not lose the
  // 0xFF.
  jpeg_boolean after_ff;  // the marker search has consumed an 0xFF
};

MarkerReader *reader(jpeg_decompressor *d) {
  return reinterpret_cast<MarkerReader *>(d->marker_reader);
}

// ---- Source access ----------------------------------------------------------

// Make at least one byte available; false to suspend.
bool ensure_byte(jpeg_decompressor *d) {
  // A fill() that reports success but leaves the buffer empty counts as a suspension, so callers
  // may read a byte whenever this returns true.
  jpeg_source *src = d->source;
  if (src->bytes_left > 0) return true;
  if (!src->fill(d)) return false;
  return src->bytes_left > 0;
}

bool read_byte(jpeg_decompressor *d, int32_t *v) {
  if (!ensure_byte(d)) return false;
  jpeg_source *src = d->source;
  *v = *src->next_byte++;
  src->bytes_left--;
  return true;
}

// Gather the segment's length field; false to suspend.
bool gather_length(jpeg_decompressor *d) {
  // On a retry `have` may be 1 or already past 2, so the loop reads just what is missing. Later
  // retries of the same segment pass straight through.
  MarkerReader *r = reader(d);
  while (r->have < 2) {
    int32_t b;
    if (!read_byte(d, &b)) return false;
    r->work[r->have++] = static_cast<uint8_t>(b);
  }
  return true;
}

// Big-endian, and the value counts its own two bytes: 0x00 0x11 means 17, which leaves 15 bytes of
// data. Valid once gather_length() has succeeded.
uint32_t gathered_length(MarkerReader *r) { return uint32_t(r->work[0]) << 8 | r->work[1]; }

// Gather bytes until `want` are in the work buffer; false to suspend.
bool gather(jpeg_decompressor *d) {
  // Copies whatever the source holds, capped at what is still missing, then asks for more. With
  // want = 17, have = 2 and 10 bytes buffered, it takes 10, refills, then takes at most 5, so
  // bytes after the segment stay in the source.
  MarkerReader *r = reader(d);
  jpeg_source *src = d->source;
  while (r->have < r->want) {
    if (!ensure_byte(d)) return false;
    uint64_t n = r->want - r->have;
    if (n > src->bytes_left) n = src->bytes_left;
    memcpy(r->work + r->have, src->next_byte, static_cast<size_t>(n));
    src->next_byte += n;
    src->bytes_left -= n;
    r->have += static_cast<uint32_t>(n);
  }
  return true;
}

// Each handler must call this once it has finished with the work buffer. Otherwise the next
// segment would take the old bytes for its own length field.
void segment_done(MarkerReader *r) {
  r->have = 0;
  r->want = 0;
}

// Skip the rest of a segment through the source.
void skip_bytes(jpeg_decompressor *d, int64_t n) {
  // A length field below 2 gives a negative count here; it is dropped, so the source is not asked
  // to move backwards.
  if (n > 0) d->source->skip(d, static_cast<int32_t>(n));
}

// ---- Marker search -------------------------------------------------------------

bool first_marker(jpeg_decompressor *d) {
  // The stream must start with exactly FF D8; unlike next_marker(), nothing is skipped to find it.
  // The two bytes go through the work buffer so that a suspension between them is harmless.
  MarkerReader *r = reader(d);
  r->want = 2;
  if (!gather(d)) return false;
  int32_t c1 = r->work[0], c2 = r->work[1];
  segment_done(r);
  if (c1 != 0xFF || c2 != 0xD8) fail(d, M_NO_SOI, c1, c2);
  d->pending_marker = c2;
  return true;
}

// Finds the next marker code and leaves it in d->pending_marker, which stays untouched if the
// search suspends. For 12 34 FF 00 FF D9 it counts two stray bytes and two for the stuffed zero,
// warns with 4 and returns with D9 pending.
bool next_marker(jpeg_decompressor *d) {
  MarkerReader *r = reader(d);
  jpeg_source *src = d->source;
  int32_t c;
  for (;;) {
    if (!ensure_byte(d)) return false;
    if (!r->after_ff) {
      // Skip anything that is not 0xFF, committing after every byte.
      while (src->bytes_left > 0 && *src->next_byte != 0xFF) {
        // The count lives in the reader, not in a local, so garbage split over several suspended
        // calls still gives one warning with the full total.
        r->pub.garbage++;
        src->next_byte++;
        src->bytes_left--;
      }
      // The buffer ran out before an 0xFF turned up; go round to ask the source for more.
      if (src->bytes_left == 0) continue;
      src->next_byte++;
      src->bytes_left--;
      r->after_ff = 1;
      continue;
    }
    c = *src->next_byte++;
    src->bytes_left--;
    // A marker may be preceded by several 0xFF bytes. after_ff stays set, so the next byte is
    // again tried as the code, and fill bytes are not counted as garbage.
    if (c == 0xFF) continue;  // fill byte
    r->after_ff = 0;
    if (c != 0) break;
    r->pub.garbage += 2;  // a stuffed zero
  }
  if (r->pub.garbage != 0) {
    warn(d, W_EXTRANEOUS_DATA, static_cast<int32_t>(r->pub.garbage), c);
    r->pub.garbage = 0;
  }
  d->pending_marker = c;
  return true;
}

// ---- Segments ------------------------------------------------------------------

uint32_t be16(const uint8_t *p) { return uint32_t(p[0]) << 8 | p[1]; }

// Reads a frame header and builds the component array that get_sos() later searches by id. The two
// flags come from the marker code and select the entropy decoder in master_create().
bool get_sof(jpeg_decompressor *d, bool progressive, bool arithmetic) {
  MarkerReader *r = reader(d);
  if (!gather_length(d)) return false;
  uint32_t length = gathered_length(r);
  // At least 8 bytes are gathered even if the length field claims fewer, so the fixed fields read
  // below are all present. A length that is too short is then rejected by the exact check.
  if (r->want == 0) r->want = length < 8 ? 8 : length;
  if (!gather(d)) return false;
  const uint8_t *p = r->work;
  d->progressive = progressive;
  d->arithmetic = arithmetic;
  d->precision = p[2];
  d->height = be16(p + 3);
  d->width = be16(p + 5);
  d->component_count = p[7];
  trace(d, 1, T_SOF, d->pending_marker, static_cast<int32_t>(d->width),
        static_cast<int32_t>(d->height), d->component_count);
  if (r->pub.saw_sof) fail(d, M_SOF_DUPLICATE);
  if (d->height == 0 || d->width == 0 || d->component_count <= 0) fail(d, M_EMPTY_IMAGE);
  // Eight fixed bytes plus three per component: a frame with three components must say 17. This
  // check also guarantees that the loop below stays inside the gathered bytes.
  if (length != uint32_t(8 + 3 * d->component_count)) fail(d, M_BAD_LENGTH);
  if (!d->components)
    d->components = alloc_small<jpeg_component>(d, JPEG_POOL_IMAGE, d->component_count);
  // Clears the fields this header does not supply, such as the table slots that get_sos() fills
  // in.
  memset(d->components, 0, sizeof(jpeg_component) * size_t(d->component_count));
  p += 8;
  for (int32_t i = 0; i < d->component_count; i++, p += 3) {
    jpeg_component *c = &d->components[i];
    c->index = i;
    c->id = p[0];
    // One byte holds both factors, horizontal in the high half: 0x21 gives 2 and 1.
    c->h_factor = p[1] >> 4;
    c->v_factor = p[1] & 15;
    c->quant_slot = p[2];
    trace(d, 1, T_SOF_COMPONENT, c->id, c->h_factor, c->v_factor, c->quant_slot);
  }
  r->pub.saw_sof = 1;
  segment_done(r);
  return true;
}

// Reads a scan header in two stages, told apart by `want`: 3 while the component count is awaited,
// the full length afterwards. A retry in the second stage therefore skips the length check and its
// trace message.
bool get_sos(jpeg_decompressor *d) {
  MarkerReader *r = reader(d);
  // The component ids below can be resolved only against a frame header that has already been
  // read.
  if (!r->pub.saw_sof) fail(d, M_SOS_NO_SOF);
  if (!gather_length(d)) return false;
  uint32_t length = gathered_length(r);
  if (r->want == 0) r->want = 3;
  if (!gather(d)) return false;
  if (r->want == 3) {
    // The component count is known: check the length before reading on.
    int32_t n = r->work[2];
    trace(d, 1, T_SOS, n);
    // Two bytes per component and six fixed ones: three components need 12. The smallest valid
    // length is 8, so `want` can no longer equal 3 once this has passed.
    if (length != uint32_t(n * 2 + 6) || n < 1 || n > JPEG_MAX_COMPS_IN_SCAN)
      fail(d, M_BAD_LENGTH);
    r->want = length;
    if (!gather(d)) return false;
  }
  const uint8_t *p = r->work + 2;
  int32_t n = *p++;
  d->scan_component_count = n;
  for (int32_t i = 0; i < n; i++, p += 2) {
    int32_t id = p[0], tables = p[1];
    jpeg_component *comp = nullptr;
    int32_t matches = 0;
    for (int32_t ci = 0; ci < d->component_count; ci++) {
      // The whole list is searched even after a hit, because `matches` has to reveal an id that
      // occurs twice.
      if (d->components[ci].id == id) {
        if (!comp) comp = &d->components[ci];
        ++matches;
      }
    }
    // An id that the frame gives to more than one component cannot say
    // which of them the scan holds; taking the first would leave another
    // one without data (and a copy of the file would not read back).
    if (!comp || matches > 1) fail(d, M_BAD_COMPONENT_ID, id);
    // A component listed twice would leave another one undecoded.
    for (int32_t j = 0; j < i; j++)
      if (d->scan_components[j] == comp) fail(d, M_BAD_COMPONENT_ID, id);
    d->scan_components[i] = comp;
    comp->dc_slot = tables >> 4;
    comp->ac_slot = tables & 15;
    trace(d, 1, T_SOS_COMPONENT, id, comp->dc_slot, comp->ac_slot);
  }
  // After the loop p stands just past the component list, at the last three bytes of the segment.
  // The third packs two values, so 0x21 gives Ah = 2 and Al = 1.
  d->Ss = p[0];
  d->Se = p[1];
  d->Ah = p[2] >> 4;
  d->Al = p[2] & 15;
  trace(d, 1, T_SOS_PARAMS, d->Ss, d->Se, d->Ah, d->Al);
  // Restart numbering starts again at 0 for each scan; expect_restart() advances it from here.
  r->pub.next_restart = 0;
  d->in_scan++;
  segment_done(r);
  return true;
}

// One segment may define several tables, each made of an index byte, 16 counts and the symbols. A
// later definition for the same slot overwrites the earlier one in place.
bool get_dht(jpeg_decompressor *d) {
  MarkerReader *r = reader(d);
  if (!gather_length(d)) return false;
  uint32_t length = gathered_length(r);
  if (r->want == 0) r->want = length < 2 ? 2 : length;
  if (!gather(d)) return false;
  int64_t left = int64_t(length) - 2;
  const uint8_t *p = r->work + 2;
  // A table needs at least 17 bytes, so a shorter remainder ends the loop and is rejected by the
  // check after it. A length below 2 makes `left` negative and ends there too.
  while (left > 16) {
    int32_t index = *p++;
    trace(d, 1, T_DHT, index);
    uint8_t counts[17];
    counts[0] = 0;
    int32_t count = 0;
    for (int i = 1; i <= 16; i++) {
      counts[i] = *p++;
      count += counts[i];
    }
    left -= 17;
    trace(d, 2, T_QUANT_VALUES, counts[1], counts[2], counts[3], counts[4], counts[5],
          counts[6], counts[7], counts[8]);
    trace(d, 2, T_QUANT_VALUES, counts[9], counts[10], counts[11], counts[12], counts[13],
          counts[14], counts[15], counts[16]);
    // Checked before any symbol is copied: the first test protects the symbol array, the second
    // keeps the read inside this segment. Sixteen counts of up to 255 could otherwise add up to
    // 4080.
    if (count > 256 || count > left) fail(d, M_BAD_HUFF_TABLE);
    jpeg_huff_table **slot;
    // Bit 4 picks AC over DC and the rest is the slot: 0x11 is AC table 1. Other high bits survive
    // the subtraction and fail the range test, as 0x20 does with index 32.
    if (index & 0x10) {
      index -= 0x10;
      if (index < 0 || index >= JPEG_NUM_HUFF_TBLS) fail(d, M_DHT_INDEX, index);
      slot = &d->ac_tables[index];
    } else {
      if (index < 0 || index >= JPEG_NUM_HUFF_TBLS) fail(d, M_DHT_INDEX, index);
      slot = &d->dc_tables[index];
    }
    if (!*slot) *slot = jpeg_alloc_huff_table(common(d));
    memcpy((*slot)->counts, counts, sizeof counts);
    // Symbols past the count are zero, never stale bytes of an older table.
    memset((*slot)->symbols, 0, sizeof(*slot)->symbols);
    memcpy((*slot)->symbols, p, size_t(count));
    p += count;
    left -= count;
  }
  if (left != 0) fail(d, M_BAD_LENGTH);
  segment_done(r);
  return true;
}

// One segment may hold several tables, of 65 bytes with 8-bit values or 129 with 16-bit values,
// index byte included. Two 8-bit tables give a length of 132, and `left` runs 130, 65, 0.
bool get_dqt(jpeg_decompressor *d) {
  MarkerReader *r = reader(d);
  if (!gather_length(d)) return false;
  uint32_t length = gathered_length(r);
  if (r->want == 0) r->want = length < 2 ? 2 : length;
  if (!gather(d)) return false;
  int64_t left = int64_t(length) - 2;
  const uint8_t *p = r->work + 2;
  while (left > 0) {
    int32_t n = *p++;
    int32_t prec = n >> 4;
    n &= 15;
    trace(d, 1, T_DQT, n, prec);
    if (n >= JPEG_NUM_QUANT_TBLS) fail(d, M_DQT_INDEX, n);
    int64_t need = prec ? 129 : 65;
    // Tested before the table is allocated or written, so a truncated definition leaves an
    // existing table as it was.
    if (left < need) fail(d, M_BAD_LENGTH);
    if (!d->quant_tables[n]) d->quant_tables[n] = jpeg_alloc_quant_table(common(d));
    jpeg_quant_table *t = d->quant_tables[n];
    for (int i = 0; i < 64; i++) {
      uint32_t v;
      if (prec) {
        v = be16(p);
        p += 2;
      } else {
        v = *p++;
      }
      // The file lists the values in zigzag order; natural_order turns each position into its
      // row-by-row place, which is how the table is stored.
      t->values[natural_order[i]] = static_cast<uint16_t>(v);
    }
    // Skips the eight-row loop when the messages would not be shown.
    if (d->error_manager->verbosity >= 2) {
      for (int i = 0; i < 64; i += 8)
        trace(d, 2, T_QUANT_VALUES, t->values[i], t->values[i + 1], t->values[i + 2],
              t->values[i + 3], t->values[i + 4], t->values[i + 5], t->values[i + 6],
              t->values[i + 7]);
    }
    left -= need;
  }
  if (left != 0) fail(d, M_BAD_LENGTH);
  segment_done(r);
  return true;
}

bool get_dri(jpeg_decompressor *d) {
  MarkerReader *r = reader(d);
  if (!gather_length(d)) return false;
  // The length is checked before anything more is gathered, so a wrong value fails without waiting
  // for further input.
  if (gathered_length(r) != 4) fail(d, M_BAD_LENGTH);
  r->want = 4;
  if (!gather(d)) return false;
  uint32_t interval = be16(r->work + 2);
  trace(d, 1, T_DRI, static_cast<int32_t>(interval));
  // Zero turns restart markers off, which is also the state on_soi() sets.
  d->restart_mcus = interval;
  segment_done(r);
  return true;
}

// ---- APPn examination -------------------------------------------------------------

void examine_app0(jpeg_decompressor *d, const uint8_t *b, uint32_t len, int64_t total) {
  // `b` holds `len` available bytes, while `total` is the full data length in the file. The tests
  // of `len` come first, so a short segment is reported as a plain APP0 and not read past its end.
  if (len >= 14 && b[0] == 'J' && b[1] == 'F' && b[2] == 'I' && b[3] == 'F' && b[4] == 0) {
    d->has_jfif = 1;
    d->jfif_major = b[5];
    d->jfif_minor = b[6];
    d->density_kind = b[7];
    d->density_x = static_cast<uint16_t>(b[8] << 8 | b[9]);
    d->density_y = static_cast<uint16_t>(b[10] << 8 | b[11]);
    // An unexpected major version earns just a warning; the density fields read above are kept.
    if (d->jfif_major != 1) warn(d, W_JFIF_MAJOR, d->jfif_major, d->jfif_minor);
    trace(d, 1, T_JFIF, d->jfif_major, d->jfif_minor, d->density_x, d->density_y,
          d->density_kind);
    if (b[12] | b[13]) trace(d, 1, T_JFIF_THUMB, b[12], b[13]);
    // Fourteen header bytes plus three per thumbnail pixel: a 10 by 10 thumbnail makes 314. A
    // mismatch is traced and has no other effect.
    int64_t thumb = 14 + 3 * int64_t(b[12]) * b[13];
    if (total != thumb) trace(d, 1, T_JFIF_BAD_THUMB, static_cast<int32_t>(total - 14));
  } else if (len >= 6 && b[0] == 'J' && b[1] == 'F' && b[2] == 'X' && b[3] == 'X' &&
             b[4] == 0) {
    int32_t t = static_cast<int32_t>(total);
    switch (b[5]) {
      case 0x10: trace(d, 1, T_THUMB_JPEG, t); break;
      case 0x11: trace(d, 1, T_THUMB_PALETTE, t); break;
      case 0x13: trace(d, 1, T_THUMB_RGB, t); break;
      default: trace(d, 1, T_JFIF_EXTENSION, b[5], t); break;
    }
  } else {
    trace(d, 1, T_APP0, static_cast<int32_t>(total));
  }
}

// Needs 12 bytes: the five letters, three 16-bit fields and the transform byte.
// apply_default_parameters() uses that last byte to choose the file colour space.
void examine_app14(jpeg_decompressor *d, const uint8_t *b, uint32_t len, int64_t total) {
  if (len >= 12 && b[0] == 'A' && b[1] == 'd' && b[2] == 'o' && b[3] == 'b' && b[4] == 'e') {
    int32_t version = b[5] << 8 | b[6];
    int32_t flags0 = b[7] << 8 | b[8];
    int32_t flags1 = b[9] << 8 | b[10];
    int32_t transform = b[11];
    trace(d, 1, T_ADOBE, version, flags0, flags1, transform);
    d->has_adobe = 1;
    d->adobe_colour_transform = static_cast<uint8_t>(transform);
  } else {
    trace(d, 1, T_APP14, static_cast<int32_t>(total));
  }
}

// Default handler for APP0 and APP14 when they are not being saved. It gathers at most the 14
// bytes the parsers look at and lets the source skip the rest: 100 data bytes give want = 16 and a
// skip of 86.
jpeg_boolean examine_app(jpeg_decompressor *d) {
  MarkerReader *r = reader(d);
  if (!gather_length(d)) return false;
  int64_t datalen = int64_t(gathered_length(r)) - 2;
  // A length field below 2 makes datalen negative, so nothing is kept and the skip at the end does
  // nothing.
  uint32_t keep = datalen < 1 ? 0 : (datalen < 14 ? static_cast<uint32_t>(datalen) : 14);
  if (r->want == 0) r->want = 2 + keep;
  if (!gather(d)) return false;
  const uint8_t *b = r->work + 2;
  switch (d->pending_marker) {
    case 0xE0: examine_app0(d, b, keep, datalen); break;
    case 0xEE: examine_app14(d, b, keep, datalen); break;
    default: fail(d, M_UNKNOWN_MARKER, d->pending_marker);
  }
  segment_done(r);
  skip_bytes(d, datalen - keep);
  return true;
}

// Needs nothing but the length field, so once that has arrived it finishes without another
// suspension point of its own.
jpeg_boolean skip_segment(jpeg_decompressor *d) {
  MarkerReader *r = reader(d);
  if (!gather_length(d)) return false;
  int64_t length = gathered_length(r);
  segment_done(r);
  trace(d, 1, T_MISC_MARKER, d->pending_marker, static_cast<int32_t>(length - 2));
  skip_bytes(d, length - 2);
  return true;
}

// Keeps up to the configured limit of a segment in a new list entry. Data goes directly into that
// entry and not through the work buffer; a non-null `saving` tells a retried call that the length
// was already read and the entry exists.
jpeg_boolean save_segment(jpeg_decompressor *d) {
  MarkerReader *r = reader(d);
  jpeg_source *src = d->source;
  jpeg_saved_marker *m = r->saving;
  if (!m) {
    if (!gather_length(d)) return false;
    int64_t datalen = int64_t(gathered_length(r)) - 2;
    segment_done(r);
    if (datalen < 0) return true;  // nothing to keep
    int32_t code = d->pending_marker;
    uint32_t limit = code == JPEG_COM ? r->com_limit : r->app_limit[code - JPEG_APP0];
    uint32_t keep = static_cast<uint32_t>(datalen) < limit ? static_cast<uint32_t>(datalen)
                                                           : limit;
    // The header and its bytes share one allocation from the image pool, so both are released
    // together with that pool.
    m = static_cast<jpeg_saved_marker *>(
        d->memory->new_large(common(d), JPEG_POOL_IMAGE, sizeof(jpeg_saved_marker) + keep));
    m->following = nullptr;
    m->code = static_cast<uint8_t>(code);
    m->file_length = static_cast<uint32_t>(datalen);
    m->kept_length = keep;
    m->bytes = reinterpret_cast<uint8_t *>(m + 1);
    r->saving = m;
    r->saved_bytes = 0;
  }
  while (r->saved_bytes < m->kept_length) {
    if (!ensure_byte(d)) return false;
    uint64_t n = m->kept_length - r->saved_bytes;
    if (n > src->bytes_left) n = src->bytes_left;
    memcpy(m->bytes + r->saved_bytes, src->next_byte, static_cast<size_t>(n));
    src->next_byte += n;
    src->bytes_left -= n;
    r->saved_bytes += static_cast<uint32_t>(n);
  }
  // Complete: append in file order.
  if (!d->saved_markers) r->last_saved = nullptr;
  if (r->last_saved)
    r->last_saved->following = m;
  else
    d->saved_markers = m;
  r->last_saved = m;
  r->saving = nullptr;
  // With 1000 data bytes and a limit of 200, 200 are kept, 800 are skipped, and `total` is again
  // the full 1000 for the parsers and messages.
  int64_t rest = int64_t(m->file_length) - m->kept_length;
  int64_t total = int64_t(m->kept_length) + rest;
  switch (d->pending_marker) {
    case 0xE0: examine_app0(d, m->bytes, m->kept_length, total); break;
    case 0xEE: examine_app14(d, m->bytes, m->kept_length, total); break;
    default:
      trace(d, 1, T_MISC_MARKER, d->pending_marker, static_cast<int32_t>(total));
      break;
  }
  skip_bytes(d, rest);
  return true;
}

// ---- The module ------------------------------------------------------------------

void reset_reader(jpeg_decompressor *d) {
  MarkerReader *r = reader(d);
  // Makes get_sof() allocate a new array, since the old one came from the image pool.
  d->components = nullptr;
  d->in_scan = 0;
  d->pending_marker = 0;
  r->pub.saw_soi = 0;
  r->pub.saw_sof = 0;
  r->pub.garbage = 0;
  r->saving = nullptr;
  r->last_saved = nullptr;
  r->after_ff = 0;
  segment_done(r);
}

// Puts back the values that later segments may override, so an image without those segments does
// not inherit them from the one before.
void on_soi(jpeg_decompressor *d) {
  MarkerReader *r = reader(d);
  trace(d, 1, T_SOI);
  if (r->pub.saw_soi) fail(d, M_SOI_DUPLICATE);
  for (int i = 0; i < JPEG_NUM_ARITH_TBLS; i++) {
    d->arith_dc_lower[i] = 0;
    d->arith_dc_upper[i] = 1;
    d->arith_ac_threshold[i] = 5;
  }
  d->restart_mcus = 0;
  d->file_colour_space = JPEG_CS_UNKNOWN;
  d->ccir601 = 0;
  d->has_jfif = 0;
  d->jfif_major = 1;
  d->jfif_minor = 1;
  d->density_kind = 0;
  d->density_x = 1;
  d->density_y = 1;
  d->has_adobe = 0;
  d->adobe_colour_transform = 0;
  r->pub.saw_soi = 1;
}

// Reads marker after marker until a scan header or the end of the image. pending_marker is cleared
// after its handler succeeds, so after a suspension the same handler runs again instead of a new
// search.
int32_t parse_markers(jpeg_decompressor *d) {
  MarkerReader *r = reader(d);
  for (;;) {
    if (d->pending_marker == 0) {
      if (!r->pub.saw_soi) {
        if (!first_marker(d)) return JPEG_SUSPENDED;
      } else {
        if (!next_marker(d)) return JPEG_SUSPENDED;
      }
    }
    int32_t code = d->pending_marker;
    bool ok = true;
    switch (code) {
      case 0xD8: on_soi(d); break;
      case 0xC0:
      case 0xC1: ok = get_sof(d, false, false); break;
      case 0xC2: ok = get_sof(d, true, false); break;
      case 0xC9: ok = get_sof(d, false, true); break;
      case 0xCA: ok = get_sof(d, true, true); break;
      case 0xC3: case 0xC5: case 0xC6: case 0xC7: case 0xC8:
      case 0xCB: case 0xCD: case 0xCE: case 0xCF:
        // There is no break here: the code relies on fail() not returning, or control would run on
        // into the Huffman table case.
        fail(d, M_SOF_UNSUPPORTED, code);
      case 0xC4: ok = get_dht(d); break;
      case 0xDB: ok = get_dqt(d); break;
      case 0xDD: ok = get_dri(d); break;
      case 0xCC:
      case 0xDC: ok = skip_segment(d); break;
      case 0xDA:
        if (!get_sos(d)) return JPEG_SUSPENDED;
        d->pending_marker = 0;
        return JPEG_REACHED_SOS;
      case 0xD9:
        trace(d, 1, T_EOI);
        d->pending_marker = 0;
        return JPEG_REACHED_EOI;
      case 0xFE: ok = r->com_processor(d); break;
      // These markers stand alone with no length field, so nothing may be skipped after them.
      case 0x01: case 0xD0: case 0xD1: case 0xD2: case 0xD3: case 0xD4: case 0xD5: case 0xD6:
      case 0xD7:
        trace(d, 1, T_PARAMLESS_MARKER, code);
        break;
      default:
        if (code >= 0xE0 && code <= 0xEF) {
          ok = r->app_processor[code - 0xE0](d);
          break;
        }
        fail(d, M_UNKNOWN_MARKER, code);
    }
    if (!ok) return JPEG_SUSPENDED;
    d->pending_marker = 0;
  }
}

// Consumes the restart marker due now, or lets the source recover when another one turns up. If
// either step suspends, next_restart is unchanged and the retry waits for the same number.
jpeg_boolean expect_restart(jpeg_decompressor *d) {
  MarkerReader *r = reader(d);
  if (d->pending_marker == 0 && !next_marker(d)) return false;
  if (d->pending_marker == JPEG_RST0 + r->pub.next_restart) {
    trace(d, 3, T_RST, r->pub.next_restart);
    d->pending_marker = 0;
  } else {
    if (!d->source->resync(d, r->pub.next_restart)) return false;
  }
  // Numbers run from 0 to 7 and wrap. The step is taken after a recovery too, so a marker left
  // pending by the resync can match on the next call.
  r->pub.next_restart = (r->pub.next_restart + 1) & 7;
  return true;
}

}  // namespace

// Uses the permanent pool, so the reader and its buffer serve many images.
void marker_reader_create(jpeg_decompressor *d) {
  MarkerReader *r = alloc_small<MarkerReader>(d, JPEG_POOL_PERMANENT);
  memset(r, 0, sizeof *r);
  r->pub.reset = reset_reader;
  r->pub.parse_markers = parse_markers;
  r->pub.expect_restart = expect_restart;
  r->work = static_cast<uint8_t *>(d->memory->new_large(common(d), JPEG_POOL_PERMANENT, kWorkSize));
  r->com_processor = skip_segment;
  for (int i = 0; i < 16; i++) r->app_processor[i] = skip_segment;
  r->app_processor[0] = examine_app;
  r->app_processor[14] = examine_app;
  // Must come before the reset, which finds the reader through this pointer.
  d->marker_reader = &r->pub;
  reset_reader(d);
}

}  // namespace pictal

using namespace pictal;

// A limit of zero stops saving and brings back the default handler for that marker.
extern "C" void jpeg_save_markers(jpeg_decompressor *d, int32_t code, uint32_t limit) {
  MarkerReader *r = reader(d);
  // Leaves room for the entry header within the largest chunk the memory manager hands out.
  uint64_t cap = uint64_t(d->memory->max_chunk) - sizeof(jpeg_saved_marker);
  if (limit > cap) limit = static_cast<uint32_t>(cap);
  Processor p;
  if (limit) {
    p = save_segment;
    // Raises small limits so that saved segments still hold the bytes examine_app0() and
    // examine_app14() need; a limit of 5 for APP0 becomes 14.
    if (code == 0xE0 && limit < 14) limit = 14;
    if (code == 0xEE && limit < 12) limit = 12;
  } else {
    p = (code == 0xE0 || code == 0xEE) ? examine_app : skip_segment;
  }
  if (code == JPEG_COM) {
    r->com_processor = p;
    r->com_limit = limit;
  } else if (code >= 0xE0 && code <= 0xEF) {
    r->app_processor[code - 0xE0] = p;
    r->app_limit[code - 0xE0] = limit;
  } else {
    fail(d, M_UNKNOWN_MARKER, code);
  }
}

extern "C" void jpeg_set_marker_processor(jpeg_decompressor *d, int32_t code,
                                          jpeg_boolean (*routine)(jpeg_decompressor *d)) {
  MarkerReader *r = reader(d);
  if (code == JPEG_COM)
    r->com_processor = routine;
  else if (code >= 0xE0 && code <= 0xEF)
    r->app_processor[code - 0xE0] = routine;
  else
    fail(d, M_UNKNOWN_MARKER, code);
}

// Chooses between three recoveries: 1 drops the marker and goes on, 2 searches for a later marker,
// 3 leaves it pending. With 3 wanted, RST4 and RST5 are left pending, RST1 and RST2 are passed
// over, and RST3, RST6, RST7 and RST0 are dropped.
extern "C" jpeg_boolean jpeg_resync_to_restart(jpeg_decompressor *d, int32_t wanted) {
  int32_t m = d->pending_marker;
  warn(d, W_MUST_RESYNC, m, wanted);
  for (;;) {
    int32_t action;
    if (m < 0xC0) {
      action = 2;
    } else if (m < 0xD0 || m > 0xD7) {
      // Codes from 0xC0 up that are not restart markers, such as the end of the image, stay
      // pending for parse_markers() to handle.
      action = 3;
    } else if (m == 0xD0 + ((wanted + 1) & 7) || m == 0xD0 + ((wanted + 2) & 7)) {
      // The marker is slightly ahead, which suggests that the wanted one was lost. It stays
      // pending so that a following expect_restart() can match it.
      action = 3;
    } else if (m == 0xD0 + ((wanted - 1) & 7) || m == 0xD0 + ((wanted - 2) & 7)) {
      // Slightly behind, so probably left over from earlier data. The mask handles the wrap: with
      // 0 wanted, these are RST7 and RST6.
      action = 2;
    } else {
      action = 1;
    }
    trace(d, 4, T_RECOVERY, m, action);
    switch (action) {
      case 1:
        d->pending_marker = 0;
        return true;
      case 2:
        // A suspension here leaves the old marker in pending_marker, so a retried call reaches the
        // same decision again.
        if (!next_marker(d)) return false;
        m = d->pending_marker;
        break;
      default:
        return true;
    }
  }
}
