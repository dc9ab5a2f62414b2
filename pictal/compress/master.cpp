// Compression master control: parameter and scan-script checks, the pass
// sequence, and the exported start/write/finish calls.
#include "pictal/compress/cinternal.h"

namespace pictal {
namespace {

// Drives a compression as a series of passes over the scans. jpeg_start_compress checks the image
// and scan script, builds the other modules and prepares the first pass; the write calls feed that
// pass, and jpeg_finish_compress closes it and runs the remaining ones from saved coefficients.
// prepare_pass acts on pass_type and scan_number and finish_pass moves them on, so the two must
// alternate. c->master points at pub, and the cast back to Master works because pub is its first
// member.
struct Master {
  pictal_cmaster pub;
  int32_t pass_type;
  int32_t pass_number;
  int32_t total_passes;
  int32_t scan_number;
  bool transcode;
};

Master *master(jpeg_compressor *c) { return reinterpret_cast<Master *>(c->master); }

void image_checks(jpeg_compressor *c) {
  if (c->height == 0 || c->width == 0 || c->component_count <= 0 || c->input_channels <= 0)
    fail(c, M_EMPTY_IMAGE);
  if (c->height > JPEG_MAX_DIMENSION || c->width > JPEG_MAX_DIMENSION)
    fail(c, M_IMAGE_TOO_BIG, int32_t(JPEG_MAX_DIMENSION));
  if (c->precision != 8) fail(c, M_BAD_PRECISION, c->precision);
  if (c->component_count > JPEG_MAX_COMPONENTS)
    fail(c, M_COMPONENT_COUNT, c->component_count, JPEG_MAX_COMPONENTS);
  // A frame that gives one id to two components cannot be read back: a scan
  // could not say which of them it holds.
  for (int32_t i = 0; i < c->component_count; i++)
    for (int32_t j = 0; j < i; j++)
      if (c->components[i].id == c->components[j].id) fail(c, M_BAD_COMPONENT_ID, c->components[i].id);
  c->max_h_factor = 1;
  c->max_v_factor = 1;
  for (int32_t i = 0; i < c->component_count; i++) {
    jpeg_component *p = &c->components[i];
    if (p->h_factor < 1 || p->h_factor > 4 || p->v_factor < 1 || p->v_factor > 4)
      fail(c, M_BAD_SAMPLING);
    if (p->h_factor > c->max_h_factor) c->max_h_factor = p->h_factor;
    if (p->v_factor > c->max_v_factor) c->max_v_factor = p->v_factor;
  }
  // A second loop, because each component is scaled against the sampling maxima, which are final
  // only now.
  for (int32_t i = 0; i < c->component_count; i++) {
    jpeg_component *p = &c->components[i];
    p->index = i;
    p->block_size = 8;
    uint64_t w = uint64_t(c->width) * uint64_t(p->h_factor);
    uint64_t h = uint64_t(c->height) * uint64_t(p->v_factor);
    // Both sizes round up. With a width of 100 and a largest factor of 2, a component of factor 2
    // gets 200 / 16 = 13 blocks and 100 samples, one of factor 1 gets 7 blocks and 50 samples.
    // Padding that completes the last MCU is not counted.
    p->width_blocks = uint32_t(div_round_up64(w, uint64_t(c->max_h_factor) * 8));
    p->height_blocks = uint32_t(div_round_up64(h, uint64_t(c->max_v_factor) * 8));
    p->sampled_width = uint32_t(div_round_up64(w, uint64_t(c->max_h_factor)));
    p->sampled_height = uint32_t(div_round_up64(h, uint64_t(c->max_v_factor)));
    p->needed = 1;
  }
  c->mcu_row_count = uint32_t(div_round_up64(c->height, uint64_t(c->max_v_factor) * 8));
}

void validate_script(jpeg_compressor *c) {
  if (c->scan_count <= 0) fail(c, M_BAD_SCAN_SCRIPT, 0);
  const jpeg_scan_entry *s = c->scan_script;
  int32_t ncomp = c->component_count;
  // Progressive bookkeeping: the last bit position sent per coefficient.
  int32_t last_bit[JPEG_MAX_COMPONENTS][64];
  bool comp_sent[JPEG_MAX_COMPONENTS];
  // The first entry alone picks the mode, and the later entries are held to that mode's rules.
  // Only that mode's bookkeeping is initialised, so the other array must not be read.
  if (s[0].Ss != 0 || s[0].Se != 63) {
    c->progressive = 1;
    for (int32_t i = 0; i < ncomp; i++)
      for (int k = 0; k < 64; k++) last_bit[i][k] = -1;
  } else {
    c->progressive = 0;
    for (int32_t i = 0; i < ncomp; i++) comp_sent[i] = false;
  }
  for (int32_t n = 1; n <= c->scan_count; n++, s++) {
    int32_t count = s->count;
    if (count < 1 || count > JPEG_MAX_COMPS_IN_SCAN)
      fail(c, M_COMPONENT_COUNT, count, JPEG_MAX_COMPS_IN_SCAN);
    for (int32_t i = 0; i < count; i++) {
      int32_t ci = s->component_indexes[i];
      if (ci < 0 || ci >= ncomp) fail(c, M_BAD_SCAN_SCRIPT, n);
      // Strictly rising indexes also rule out a component listed twice in one scan.
      if (i > 0 && ci <= s->component_indexes[i - 1]) fail(c, M_BAD_SCAN_SCRIPT, n);
    }
    int32_t Ss = s->Ss, Se = s->Se, Ah = s->Ah, Al = s->Al;
    if (c->progressive) {
      if (Ss < 0 || Ss > 63 || Se < Ss || Se > 63 || Ah < 0 || Ah > 10 || Al < 0 || Al > 10)
        fail(c, M_BAD_PROG_SCRIPT, n);
      if (Ss == 0) {
        if (Se != 0) fail(c, M_BAD_PROG_SCRIPT, n);
      } else if (count != 1) {
        fail(c, M_BAD_PROG_SCRIPT, n);
      }
      for (int32_t i = 0; i < count; i++) {
        int32_t *bits = last_bit[s->component_indexes[i]];
        if (Ss != 0 && bits[0] < 0) fail(c, M_BAD_PROG_SCRIPT, n);
        for (int32_t k = Ss; k <= Se; k++) {
          // The first scan of a coefficient has Ah 0; a later one must take up where the last
          // stopped and add one bit. Al 2 is followed by Ah 2 with Al 1, then Ah 1 with Al 0.
          // After that nothing fits, since Al would have to be -1, which the range check rejects.
          if (bits[k] < 0) {
            if (Ah != 0) fail(c, M_BAD_PROG_SCRIPT, n);
          } else if (Ah != bits[k] || Al != Ah - 1) {
            fail(c, M_BAD_PROG_SCRIPT, n);
          }
          bits[k] = Al;
        }
      }
    } else {
      if (Ss != 0 || Se != 63 || Ah != 0 || Al != 0) fail(c, M_BAD_PROG_SCRIPT, n);
      for (int32_t i = 0; i < count; i++) {
        int32_t ci = s->component_indexes[i];
        if (comp_sent[ci]) fail(c, M_BAD_SCAN_SCRIPT, n);
        comp_sent[ci] = true;
      }
    }
  }
  for (int32_t i = 0; i < ncomp; i++) {
    // A progressive script need only send the DC of each component; AC coefficients left out of it
    // are accepted.
    if (c->progressive ? last_bit[i][0] < 0 : !comp_sent[i]) fail(c, M_MISSING_DATA);
  }
}

void select_scan(jpeg_compressor *c) {
  Master *m = master(c);
  if (c->scan_script) {
    const jpeg_scan_entry *s = &c->scan_script[m->scan_number];
    c->scan_component_count = s->count;
    for (int32_t i = 0; i < s->count; i++)
      c->scan_components[i] = &c->components[s->component_indexes[i]];
    c->Ss = s->Ss;
    c->Se = s->Se;
    c->Ah = s->Ah;
    c->Al = s->Al;
  } else {
    if (c->component_count > JPEG_MAX_COMPS_IN_SCAN)
      fail(c, M_COMPONENT_COUNT, c->component_count, JPEG_MAX_COMPS_IN_SCAN);
    c->scan_component_count = c->component_count;
    for (int32_t i = 0; i < c->component_count; i++) c->scan_components[i] = &c->components[i];
    c->Ss = 0;
    c->Se = 63;
    c->Ah = 0;
    c->Al = 0;
  }
}

// Starts a pass that writes a scan from saved coefficients. Its tables are settled by now, so the
// headers go out at once, and markers_due is cleared because nothing is left for pass_startup to
// write.
void start_output(jpeg_compressor *c, Master *m) {
  c->entropy->begin_pass(c, 0);
  c->coef_ctl->begin_pass(c, CMODE_FROM_SAVED);
  if (m->scan_number == 0) c->marker_writer->frame_header(c);
  c->marker_writer->scan_header(c);
  m->pub.markers_due = 0;
}

void prepare_pass(jpeg_compressor *c) {
  Master *m = master(c);
  switch (m->pass_type) {
    case PASS_MAIN:
      cmaster_scan_setup(c);
      if (!c->raw_input) {
        c->colour_converter->begin_pass(c);
        c->downsampler->begin_pass(c);
        c->prep_ctl->begin_pass(c, CMODE_PASS_THROUGH);
      }
      c->fdct->begin_pass(c);
      c->entropy->begin_pass(c, c->optimize_tables);
      // Coefficients are kept when another pass will read them, either to write scan 0 after its
      // statistics or to code further scans.
      c->coef_ctl->begin_pass(c, m->total_passes > 1 ? CMODE_SAVE_AND_PASS : CMODE_PASS_THROUGH);
      c->main_ctl->begin_pass(c, CMODE_PASS_THROUGH);
      // With fixed tables this pass writes data, and its headers are left to the first write call.
      // Optimised tables depend on the statistics gathered here, so their headers wait for
      // start_output.
      m->pub.markers_due = !c->optimize_tables;
      break;
    case PASS_HUFF_STATS:
      cmaster_scan_setup(c);
      if (c->Ss == 0 && c->Ah != 0) {
        // A DC refinement scan needs no table: go straight to its output pass.
        m->pass_type = PASS_OUTPUT;
        // The skipped statistics pass still counts, as total_passes allots two passes to each
        // scan; without this last_pass would be set too late.
        m->pass_number++;
        start_output(c, m);
      } else {
        c->entropy->begin_pass(c, 1);
        c->coef_ctl->begin_pass(c, CMODE_FROM_SAVED);
        m->pub.markers_due = 0;
      }
      break;
    case PASS_OUTPUT:
      // With optimised tables the pass before this one dealt with the same scan and has already
      // set it up.
      if (!c->optimize_tables) cmaster_scan_setup(c);
      start_output(c, m);
      break;
    default:
      fail(c, M_NOT_IMPLEMENTED);
  }
  m->pub.last_pass = m->pass_number == m->total_passes - 1;
  if (c->progress_reporter) {
    c->progress_reporter->passes_done = m->pass_number;
    c->progress_reporter->passes_total = m->total_passes;
  }
}

void pass_startup(jpeg_compressor *c) {
  master(c)->pub.markers_due = 0;
  c->marker_writer->frame_header(c);
  c->marker_writer->scan_header(c);
}

void finish_pass(jpeg_compressor *c) {
  Master *m = master(c);
  c->entropy->finish_pass(c);
  // scan_number moves on only once a scan has been written. Two scans with optimised tables run as
  // main (0), output (0), statistics (1), output (1); with fixed tables the main pass writes scan
  // 0 and one output pass writes scan 1.
  switch (m->pass_type) {
    case PASS_MAIN:
      m->pass_type = PASS_OUTPUT;
      if (!c->optimize_tables) m->scan_number++;
      break;
    case PASS_HUFF_STATS:
      m->pass_type = PASS_OUTPUT;
      break;
    case PASS_OUTPUT:
      if (c->optimize_tables) m->pass_type = PASS_HUFF_STATS;
      m->scan_number++;
      break;
  }
  m->pass_number++;
}

}  // namespace

// Lays out the MCUs of the scan that scan_number selects. With one component an MCU is a single
// block and only the component's own blocks are covered; with several, MCUs are whole sampling
// groups and may need padding at the right and bottom edges.
void cmaster_scan_setup(jpeg_compressor *c) {
  select_scan(c);
  if (c->scan_component_count == 1) {
    jpeg_component *p = c->scan_components[0];
    c->mcu_columns = p->width_blocks;
    c->scan_mcu_rows = p->height_blocks;
    p->mcu_block_cols = 1;
    p->mcu_block_rows = 1;
    p->mcu_block_count = 1;
    p->mcu_sample_cols = 8;
    p->edge_block_cols = 1;
    int32_t t = int32_t(p->height_blocks % uint32_t(p->v_factor));
    p->edge_block_rows = t ? t : p->v_factor;
    c->blocks_per_mcu = 1;
    c->mcu_block_component[0] = 0;
  } else {
    c->mcu_columns = uint32_t(div_round_up64(c->width, uint64_t(c->max_h_factor) * 8));
    c->scan_mcu_rows = uint32_t(div_round_up64(c->height, uint64_t(c->max_v_factor) * 8));
    c->blocks_per_mcu = 0;
    for (int32_t i = 0; i < c->scan_component_count; i++) {
      jpeg_component *p = c->scan_components[i];
      p->mcu_block_cols = p->h_factor;
      p->mcu_block_rows = p->v_factor;
      p->mcu_block_count = p->h_factor * p->v_factor;
      p->mcu_sample_cols = p->h_factor * 8;
      int32_t t = int32_t(p->width_blocks % uint32_t(p->h_factor));
      // A remainder of 0 means the last MCU is full: 13 blocks at factor 2 leave 1 useful block
      // there, 14 leave 2.
      p->edge_block_cols = t ? t : p->h_factor;
      t = int32_t(p->height_blocks % uint32_t(p->v_factor));
      p->edge_block_rows = t ? t : p->v_factor;
      // Checked before the entries are written, to keep the index in bounds. Factors 2x2, 1x1 and
      // 1x1 give 0, 0, 0, 0, 1, 2, which are positions in the scan, not component indexes.
      if (c->blocks_per_mcu + p->mcu_block_count > JPEG_MAX_BLOCKS_IN_MCU) fail(c, M_BAD_MCU_SIZE);
      for (int32_t b = 0; b < p->mcu_block_count; b++)
        c->mcu_block_component[c->blocks_per_mcu++] = i;
    }
  }
  if (c->restart_rows > 0) {
    // Worked out anew for each scan, because mcu_columns can differ. The cap is the largest 16-bit
    // restart interval: 10 rows of 7000 MCUs make 70000 and become 65535.
    uint64_t r = uint64_t(c->restart_rows) * c->mcu_columns;
    c->restart_mcus = uint32_t(r < 65535 ? r : 65535);
  }
}

void cmaster_create(jpeg_compressor *c, bool transcode) {
  Master *m = alloc_small<Master>(c, JPEG_POOL_IMAGE);
  memset(m, 0, sizeof *m);
  c->master = &m->pub;
  m->pub.prepare_pass = prepare_pass;
  m->pub.pass_startup = pass_startup;
  m->pub.finish_pass = finish_pass;
  m->transcode = transcode;
  image_checks(c);
  if (c->scan_script) {
    validate_script(c);
  } else {
    c->progressive = 0;
    c->scan_count = 1;
  }
  if (c->progressive) c->optimize_tables = 1;
  int32_t scans = c->scan_script ? c->scan_count : 1;
  if (transcode)
    m->pass_type = c->optimize_tables ? PASS_HUFF_STATS : PASS_OUTPUT;
  else
    m->pass_type = PASS_MAIN;
  m->scan_number = 0;
  m->pass_number = 0;
  // Three scans take 6 passes with optimised tables and 3 without; the main pass stands in for the
  // first pass of scan 0.
  m->total_passes = c->optimize_tables ? scans * 2 : scans;
}

}  // namespace pictal

using namespace pictal;

extern "C" void jpeg_start_compress(jpeg_compressor *c, jpeg_boolean write_all_tables) {
  if (c->state != JPEG_STATE_C_START) bad_cstate(c);
  if (write_all_tables) jpeg_suppress_tables(c, 0);
  c->error_manager->clear(common(c));
  c->destination->init(c);
  // Must precede the modules below, whose choice and set-up depend on the progressive, scan_count
  // and optimize_tables values it settles.
  cmaster_create(c, false);
  if (!c->raw_input) {
    ccolour_create(c);
    downsampler_create(c);
    cprep_create(c);
  }
  fdct_create(c);
  if (c->arithmetic) fail(c, M_ARITH_UNSUPPORTED);
  if (c->progressive)
    prog_encoder_create(c);
  else
    huff_encoder_create(c);
  ccoef_create(c, c->scan_count > 1 || c->optimize_tables);
  cmain_create(c);
  cmarker_create(c);
  // The arrays requested by the modules get their storage here, so this comes after their creation
  // and before prepare_pass starts using them.
  c->memory->materialize_arrays(common(c));
  c->marker_writer->file_header(c);
  c->master->prepare_pass(c);
  c->next_row = 0;
  c->state = c->raw_input ? JPEG_STATE_C_RAW_OK : JPEG_STATE_C_SCANNING;
}

extern "C" uint32_t jpeg_write_scanlines(jpeg_compressor *c, jpeg_sample_array rows,
                                         uint32_t count) {
  if (c->state != JPEG_STATE_C_SCANNING) bad_cstate(c);
  if (c->next_row >= c->height) warn(c, W_TOO_MUCH_DATA);
  if (c->progress_reporter) {
    c->progress_reporter->done_units = int32_t(c->next_row);
    c->progress_reporter->total_units = int32_t(c->height);
    c->progress_reporter->on_progress(common(c));
  }
  if (c->master->markers_due) c->master->pass_startup(c);
  uint32_t left = c->height - (c->next_row < c->height ? c->next_row : c->height);
  if (count > left) count = left;
  uint32_t done = 0;
  c->main_ctl->process(c, rows, &done, count);
  c->next_row += done;
  return done;
}

extern "C" uint32_t jpeg_write_raw_data(jpeg_compressor *c, jpeg_sample_image data,
                                        uint32_t count) {
  if (c->state != JPEG_STATE_C_RAW_OK) bad_cstate(c);
  if (c->next_row >= c->height) {
    warn(c, W_TOO_MUCH_DATA);
    return 0;
  }
  if (c->progress_reporter) {
    c->progress_reporter->done_units = int32_t(c->next_row);
    c->progress_reporter->total_units = int32_t(c->height);
    c->progress_reporter->on_progress(common(c));
  }
  if (c->master->markers_due) c->master->pass_startup(c);
  // One call takes exactly one MCU row, 16 lines at a largest vertical factor of 2. An image of
  // 100 lines needs 7 calls and leaves next_row at 112, past the height.
  uint32_t need = uint32_t(c->max_v_factor) * 8;
  if (count < need) fail(c, M_BUFFER_TOO_SMALL);
  // next_row does not advance on suspension, so the caller must pass the same rows again.
  if (!c->coef_ctl->compress(c, data)) return 0;
  c->next_row += need;
  return need;
}

extern "C" void jpeg_finish_compress(jpeg_compressor *c) {
  // Only these two states have a pass open that needs closing before the loop below.
  if (c->state == JPEG_STATE_C_SCANNING || c->state == JPEG_STATE_C_RAW_OK) {
    if (c->next_row < c->height) fail(c, M_TOO_LITTLE_DATA);
    c->master->finish_pass(c);
  } else if (c->state != JPEG_STATE_C_WRCOEFS) {
    bad_cstate(c);
  }
  while (!c->master->last_pass) {
    c->master->prepare_pass(c);
    for (uint32_t row = 0; row < c->mcu_row_count; row++) {
      if (c->progress_reporter) {
        c->progress_reporter->done_units = int32_t(row);
        c->progress_reporter->total_units = int32_t(c->mcu_row_count);
        c->progress_reporter->on_progress(common(c));
      }
      // The null input means saved coefficients are used. Suspension is an error because this loop
      // keeps no place to resume from.
      if (!c->coef_ctl->compress(c, nullptr)) fail(c, M_CANT_SUSPEND);
    }
    c->master->finish_pass(c);
  }
  c->marker_writer->file_trailer(c);
  c->destination->term(c);
  jpeg_abort(common(c));
}
