// The input controller: alternates between the marker reader and the
// coefficient controller, and sets up the frame and each scan.
#include "pictal/decompress/dinternal.h"

namespace pictal {
namespace {

// Input advances through one replaceable pointer, pub.consume, which is consume_markers between
// scans and the coefficient controller's absorb_row inside one. The first SOS only sizes the frame
// and returns, so start_input_pass must then be called from outside to begin that scan; later SOS
// markers start their scan directly. finish_input_pass hands control back to the marker reader,
// and once EOI is seen consume_markers keeps returning it. reset_input restores the header state
// for another image.
struct InputController {
  // Must stay the first member: d->input_ctl points at it, and input() casts that pointer back to
  // the whole struct.
  pictal_dinput pub;
  jpeg_boolean in_headers;
};

InputController *input(jpeg_decompressor *d) {
  return reinterpret_cast<InputController *>(d->input_ctl);
}

int32_t consume_markers(jpeg_decompressor *d);

void initial_setup(jpeg_decompressor *d) {
  if (d->height > JPEG_MAX_DIMENSION || d->width > JPEG_MAX_DIMENSION)
    fail(d, M_IMAGE_TOO_BIG, static_cast<int32_t>(JPEG_MAX_DIMENSION));
  // A max_pixels of zero disables the limit. The product is taken in 64 bits so that large
  // dimensions can't wrap below it.
  if (d->max_pixels && uint64_t(d->width) * d->height > d->max_pixels) {
    // The message argument is an int32_t, so a larger limit is capped for reporting only.
    uint64_t lim = d->max_pixels > INT32_MAX ? INT32_MAX : d->max_pixels;
    fail(d, M_IMAGE_TOO_BIG, static_cast<int32_t>(lim));
  }
  if (d->precision != 8) fail(d, M_BAD_PRECISION, d->precision);
  if (d->component_count > JPEG_MAX_COMPONENTS)
    fail(d, M_COMPONENT_COUNT, d->component_count, JPEG_MAX_COMPONENTS);
  // Both maxima must be final before the next loop, which divides every component's size by them.
  d->max_h_factor = 1;
  d->max_v_factor = 1;
  for (int32_t ci = 0; ci < d->component_count; ci++) {
    jpeg_component *c = &d->components[ci];
    if (c->h_factor <= 0 || c->h_factor > 4 || c->v_factor <= 0 || c->v_factor > 4)
      fail(d, M_BAD_SAMPLING);
    if (c->h_factor > d->max_h_factor) d->max_h_factor = c->h_factor;
    if (c->v_factor > d->max_v_factor) d->max_v_factor = c->v_factor;
  }
  d->block_out_size = 8;
  for (int32_t ci = 0; ci < d->component_count; ci++) {
    jpeg_component *c = &d->components[ci];
    c->block_size = 8;
    // Rounds up to whole blocks. With width 100, h_factor 1 and max_h_factor 2, this is 100 / 16
    // rounded up to 7 blocks, while sampled_width is 50 without the padding.
    c->width_blocks = static_cast<uint32_t>(
        div_round_up64(uint64_t(d->width) * c->h_factor, uint64_t(d->max_h_factor) * 8));
    c->height_blocks = static_cast<uint32_t>(
        div_round_up64(uint64_t(d->height) * c->v_factor, uint64_t(d->max_v_factor) * 8));
    c->sampled_width = static_cast<uint32_t>(
        div_round_up64(uint64_t(d->width) * c->h_factor, uint64_t(d->max_h_factor)));
    c->sampled_height = static_cast<uint32_t>(
        div_round_up64(uint64_t(d->height) * c->v_factor, uint64_t(d->max_v_factor)));
    c->needed = 1;
    // Null marks the table as not yet latched; latch_quant_tables depends on it.
    c->quant = nullptr;
  }
  d->mcu_row_count = static_cast<uint32_t>(
      div_round_up64(d->height, uint64_t(d->max_v_factor) * 8));
  // Reads the component count of the first scan, so it is valid only once the first SOS has been
  // parsed.
  input(d)->pub.has_multiple_scans =
      d->scan_component_count < d->component_count || d->progressive;
}

void per_scan_setup(jpeg_decompressor *d) {
  if (d->scan_component_count == 1) {
    jpeg_component *c = d->scan_components[0];
    // A scan with one component is not interleaved: its MCU is a single block whatever the
    // sampling factors, and its dimensions come from the component's own block counts.
    d->mcu_columns = c->width_blocks;
    d->scan_mcu_rows = c->height_blocks;
    c->mcu_block_cols = 1;
    c->mcu_block_rows = 1;
    c->mcu_block_count = 1;
    c->mcu_sample_cols = c->block_size;
    c->edge_block_cols = 1;
    // Still counted in groups of v_factor block rows: 7 block rows with v_factor 2 leave 1 in the
    // last group, while 8 leave a full 2.
    int32_t tmp = static_cast<int32_t>(c->height_blocks % uint32_t(c->v_factor));
    c->edge_block_rows = tmp == 0 ? c->v_factor : tmp;
    d->blocks_per_mcu = 1;
    d->mcu_block_component[0] = 0;
  } else {
    if (d->scan_component_count <= 0 || d->scan_component_count > JPEG_MAX_COMPS_IN_SCAN)
      fail(d, M_COMPONENT_COUNT, d->scan_component_count, JPEG_MAX_COMPS_IN_SCAN);
    d->mcu_columns = static_cast<uint32_t>(
        div_round_up64(d->width, uint64_t(d->max_h_factor) * 8));
    d->scan_mcu_rows = static_cast<uint32_t>(
        div_round_up64(d->height, uint64_t(d->max_v_factor) * 8));
    d->blocks_per_mcu = 0;
    for (int32_t i = 0; i < d->scan_component_count; i++) {
      jpeg_component *c = d->scan_components[i];
      c->mcu_block_cols = c->h_factor;
      c->mcu_block_rows = c->v_factor;
      c->mcu_block_count = c->h_factor * c->v_factor;
      c->mcu_sample_cols = c->h_factor * c->block_size;
      int32_t tmp = static_cast<int32_t>(c->width_blocks % uint32_t(c->h_factor));
      c->edge_block_cols = tmp == 0 ? c->h_factor : tmp;
      tmp = static_cast<int32_t>(c->height_blocks % uint32_t(c->v_factor));
      c->edge_block_rows = tmp == 0 ? c->v_factor : tmp;
      if (d->blocks_per_mcu + c->mcu_block_count > JPEG_MAX_BLOCKS_IN_MCU)
        fail(d, M_BAD_MCU_SIZE);
      // Maps each block of the MCU to its index in the scan. Factors of 2x2, 1x1 and 1x1 produce
      // 0, 0, 0, 0, 1, 2.
      for (int32_t b = 0; b < c->mcu_block_count; b++) d->mcu_block_component[d->blocks_per_mcu++] = i;
    }
  }
}

void latch_quant_tables(jpeg_decompressor *d) {
  for (int32_t i = 0; i < d->scan_component_count; i++) {
    jpeg_component *c = d->scan_components[i];
    // A component keeps the table from its first scan. The private copy is needed because the
    // stream may redefine the slot before a later scan.
    if (c->quant) continue;
    int32_t slot = c->quant_slot;
    if (slot < 0 || slot >= JPEG_NUM_QUANT_TBLS || !d->quant_tables[slot])
      fail(d, M_NO_QUANT_TABLE, slot);
    jpeg_quant_table *t = alloc_small<jpeg_quant_table>(d, JPEG_POOL_IMAGE);
    memcpy(t, d->quant_tables[slot], sizeof *t);
    c->quant = t;
  }
}

void start_input_pass(jpeg_decompressor *d) {
  // Comes first because it rejects a bad component count before the latching loop walks
  // scan_components.
  per_scan_setup(d);
  latch_quant_tables(d);
  d->entropy->begin_pass(d);
  d->coef_ctl->begin_input(d);
  input(d)->pub.consume = d->coef_ctl->absorb_row;
}

void finish_input_pass(jpeg_decompressor *d) { input(d)->pub.consume = consume_markers; }

int32_t consume_markers(jpeg_decompressor *d) {
  InputController *ic = input(d);
  if (ic->pub.eoi_reached) return JPEG_REACHED_EOI;
  int32_t v = d->marker_reader->parse_markers(d);
  switch (v) {
    case JPEG_REACHED_SOS:
      if (ic->in_headers) {
        initial_setup(d);
        ic->in_headers = 0;
      } else {
        if (!ic->pub.has_multiple_scans) fail(d, M_EOI_EXPECTED);
        // Zero or a negative max_scans means no limit.
        if (d->max_scans > 0 && d->in_scan > d->max_scans) fail(d, M_EOI_EXPECTED);
        start_input_pass(d);
      }
      break;
    case JPEG_REACHED_EOI:
      ic->pub.eoi_reached = 1;
      if (ic->in_headers) {
        // EOI during the headers is accepted when no SOF was seen, which allows a stream holding
        // only tables.
        if (reinterpret_cast<pictal_dmarker *>(d->marker_reader)->saw_sof)
          fail(d, M_SOF_NO_SOS);
      } else {
        // Output can't wait for a scan that will not come: a request for scan 5 becomes 3 if input
        // ended at 3.
        if (d->out_scan > d->in_scan) d->out_scan = d->in_scan;
      }
      break;
    default:
      break;
  }
  return v;
}

void reset_input(jpeg_decompressor *d) {
  InputController *ic = input(d);
  // Needed because an image abandoned in mid-scan would leave absorb_row installed.
  ic->pub.consume = consume_markers;
  ic->pub.has_multiple_scans = 0;
  ic->pub.eoi_reached = 0;
  ic->in_headers = 1;
  d->error_manager->clear(common(d));
  d->marker_reader->reset(d);
  d->coef_progress = nullptr;
}

}  // namespace

void input_controller_create(jpeg_decompressor *d) {
  // Taken from the permanent pool, so the controller outlives each image and is reused through
  // reset_input.
  InputController *ic = alloc_small<InputController>(d, JPEG_POOL_PERMANENT);
  memset(ic, 0, sizeof *ic);
  ic->pub.consume = consume_markers;
  ic->pub.reset = reset_input;
  ic->pub.start_input_pass = start_input_pass;
  ic->pub.finish_input_pass = finish_input_pass;
  ic->in_headers = 1;
  d->input_ctl = &ic->pub;
}

}  // namespace pictal
