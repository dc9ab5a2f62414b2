// The exported decompression calls and their state checks.
#include "pictal/decompress/dinternal.h"

using namespace pictal;

// Runs decompression as a state machine: the calls check d->state, do their step and move it on.
// The usual path is create, set a source, read the header, start, read rows and finish;
// buffered-image mode instead repeats start-output and finish-output between start and finish.
// When the source runs dry a call returns early and leaves the state so that repeating the same
// call resumes the work. The memory source at the end supplies input from one block held by the
// caller.
extern "C" void jpeg_CreateDecompress(jpeg_decompressor *d, int32_t version, uint64_t size) {
  // Cleared before the checks, because either can fail before memory_create has run and clean-up
  // must not find a stray pointer.
  d->memory = nullptr;
  if (version != JPEG_VERSION_NUMBER) fail(d, M_BAD_VERSION, JPEG_VERSION_NUMBER, version);
  if (size != decompressor_size)
    fail(d, M_BAD_STRUCT_SIZE, static_cast<int32_t>(decompressor_size),
         static_cast<int32_t>(size));
  // The caller sets these two fields before creation, so they are saved across the memset.
  jpeg_error_manager *err = d->error_manager;
  void *user = d->user_data;
  memset(static_cast<void *>(d), 0, sizeof *d);
  d->error_manager = err;
  d->user_data = user;
  d->decoding = 1;
  memory_create(common(d));
  d->progress_reporter = nullptr;
  d->source = nullptr;
  for (int i = 0; i < JPEG_NUM_QUANT_TBLS; i++) d->quant_tables[i] = nullptr;
  for (int i = 0; i < JPEG_NUM_HUFF_TBLS; i++) d->dc_tables[i] = d->ac_tables[i] = nullptr;
  d->saved_markers = nullptr;
  marker_reader_create(d);
  input_controller_create(d);
  d->state = JPEG_STATE_D_START;
}

extern "C" int32_t jpeg_consume_input(jpeg_decompressor *d) {
  int32_t v = JPEG_SUSPENDED;
  switch (d->state) {
    case JPEG_STATE_D_START:
      // The source is initialised once here. If the header then suspends, the next call enters at
      // JPEG_STATE_D_INHEADER and does not start over.
      d->input_ctl->reset(d);
      d->source->init(d);
      d->state = JPEG_STATE_D_INHEADER;
      [[fallthrough]];
    case JPEG_STATE_D_INHEADER:
      v = d->input_ctl->consume(d);
      if (v == JPEG_REACHED_SOS) {
        apply_default_parameters(d);
        d->state = JPEG_STATE_D_READY;
      }
      break;
    case JPEG_STATE_D_READY:
      // Input stands still at the first scan until decompression is started, which leaves the
      // caller time to change the default parameters. Repeated calls just report the same SOS.
      v = JPEG_REACHED_SOS;
      break;
    case JPEG_STATE_D_PRELOAD:
    case JPEG_STATE_D_PRESCAN:
    case JPEG_STATE_D_SCANNING:
    case JPEG_STATE_D_RAW_OK:
    case JPEG_STATE_D_BUFIMAGE:
    case JPEG_STATE_D_BUFPOST:
    case JPEG_STATE_D_STOPPING:
      v = d->input_ctl->consume(d);
      break;
    default:
      bad_state(d);
  }
  return v;
}

extern "C" int32_t jpeg_read_header(jpeg_decompressor *d, jpeg_boolean require_image) {
  if (d->state != JPEG_STATE_D_START && d->state != JPEG_STATE_D_INHEADER) bad_state(d);
  int32_t v = jpeg_consume_input(d);
  switch (v) {
    case JPEG_REACHED_SOS: return JPEG_HEADER_OK;
    // The end came before any scan, so the file holds tables only. The abort readies the object
    // for another file.
    case JPEG_REACHED_EOI:
      if (require_image) fail(d, M_NO_IMAGE);
      jpeg_abort(common(d));
      return JPEG_HEADER_TABLES_ONLY;
    default: return JPEG_SUSPENDED;
  }
}

namespace {

// Runs the output pass set-up, including a whole dummy (histogram) pass.
bool output_pass_setup(jpeg_decompressor *d) {
  // Finding JPEG_STATE_D_PRESCAN means an earlier call suspended inside a dummy pass, so the pass
  // must not be prepared again and rows_delivered keeps its place.
  if (d->state != JPEG_STATE_D_PRESCAN) {
    d->master->prepare_output_pass(d);
    d->rows_delivered = 0;
    d->state = JPEG_STATE_D_PRESCAN;
  }
  while (d->master->is_dummy_pass) {
    while (d->rows_delivered < d->scaled_height) {
      uint32_t last = d->rows_delivered;
      if (d->progress_reporter) {
        d->progress_reporter->done_units = static_cast<int32_t>(d->rows_delivered);
        d->progress_reporter->total_units = static_cast<int32_t>(d->scaled_height);
        d->progress_reporter->on_progress(common(d));
      }
      d->main_ctl->pull_rows(d, nullptr, &d->rows_delivered, 0);
      // No row was gained, so the input has suspended; the caller has to repeat the call.
      if (d->rows_delivered == last) return false;
    }
    d->master->finish_output_pass(d);
    // Preparing the next pass updates is_dummy_pass, which the outer loop tests again, and the row
    // count restarts for the real output.
    d->master->prepare_output_pass(d);
    d->rows_delivered = 0;
  }
  d->state = d->raw_output ? JPEG_STATE_D_RAW_OK : JPEG_STATE_D_SCANNING;
  return true;
}

}  // namespace

extern "C" jpeg_boolean jpeg_start_decompress(jpeg_decompressor *d) {
  if (d->state == JPEG_STATE_D_READY) {
    master_create(d);
    // In buffered-image mode no output pass starts here; jpeg_start_output begins each one.
    if (d->buffered_mode) {
      d->state = JPEG_STATE_D_BUFIMAGE;
      return true;
    }
    d->state = JPEG_STATE_D_PRELOAD;
  }
  if (d->state == JPEG_STATE_D_PRELOAD) {
    // A file with several scans is absorbed completely before output, while a single scan is
    // decoded as rows are requested.
    if (d->input_ctl->has_multiple_scans) {
      for (;;) {
        if (d->progress_reporter) d->progress_reporter->on_progress(common(d));
        int32_t v = d->input_ctl->consume(d);
        if (v == JPEG_SUSPENDED) return false;
        if (v == JPEG_REACHED_EOI) break;
        if (d->progress_reporter && (v == JPEG_ROW_COMPLETED || v == JPEG_REACHED_SOS)) {
          jpeg_progress *p = d->progress_reporter;
          if (++p->done_units >= p->total_units)
            p->total_units += static_cast<int32_t>(d->mcu_row_count);
        }
      }
    }
    // Output shows the last scan that was read.
    d->out_scan = d->in_scan;
  } else if (d->state != JPEG_STATE_D_PRESCAN) {
    bad_state(d);
  }
  return output_pass_setup(d);
}

extern "C" uint32_t jpeg_read_scanlines(jpeg_decompressor *d, jpeg_sample_array rows,
                                        uint32_t max_rows) {
  if (d->state != JPEG_STATE_D_SCANNING) bad_state(d);
  if (d->rows_delivered >= d->scaled_height) {
    warn(d, W_TOO_MUCH_DATA);
    return 0;
  }
  if (d->progress_reporter) {
    d->progress_reporter->done_units = static_cast<int32_t>(d->rows_delivered);
    d->progress_reporter->total_units = static_cast<int32_t>(d->scaled_height);
    d->progress_reporter->on_progress(common(d));
  }
  // pull_rows adds to this count, so it starts at zero. The result may be below max_rows, and is
  // zero if nothing could be delivered.
  uint32_t count = 0;
  d->main_ctl->pull_rows(d, rows, &count, max_rows);
  d->rows_delivered += count;
  return count;
}

extern "C" uint32_t jpeg_read_raw_data(jpeg_decompressor *d, jpeg_sample_image data,
                                       uint32_t max_rows) {
  if (d->state != JPEG_STATE_D_RAW_OK) bad_state(d);
  if (d->rows_delivered >= d->scaled_height) {
    warn(d, W_TOO_MUCH_DATA);
    return 0;
  }
  if (d->progress_reporter) {
    d->progress_reporter->done_units = static_cast<int32_t>(d->rows_delivered);
    d->progress_reporter->total_units = static_cast<int32_t>(d->scaled_height);
    d->progress_reporter->on_progress(common(d));
  }
  // Raw data comes in whole MCU rows: a largest vertical factor of 2 with 8-row blocks gives 16
  // rows per call. For a height of 20 the second call takes rows_delivered to 32, past the image
  // height.
  uint32_t group = uint32_t(d->max_v_factor) * uint32_t(d->block_out_size);
  if (max_rows < group) fail(d, M_BUFFER_TOO_SMALL);
  // This goes directly to the coefficient controller, bypassing the main controller that
  // jpeg_read_scanlines uses.
  if (!d->coef_ctl->produce_row(d, data)) return 0;
  d->rows_delivered += group;
  return group;
}

extern "C" jpeg_boolean jpeg_start_output(jpeg_decompressor *d, int32_t scan) {
  if (d->state != JPEG_STATE_D_BUFIMAGE && d->state != JPEG_STATE_D_PRESCAN) bad_state(d);
  if (scan <= 0) scan = 1;
  // Once the input has ended, a request for scan 7 of a file with 5 scans becomes 5. Before that,
  // a higher number is kept, since the scan may still arrive.
  if (d->input_ctl->eoi_reached && scan > d->in_scan) scan = d->in_scan;
  d->out_scan = scan;
  return output_pass_setup(d);
}

extern "C" jpeg_boolean jpeg_finish_output(jpeg_decompressor *d) {
  if ((d->state == JPEG_STATE_D_SCANNING || d->state == JPEG_STATE_D_RAW_OK) &&
      d->buffered_mode) {
    d->master->finish_output_pass(d);
    // Recording JPEG_STATE_D_BUFPOST keeps the output pass from being finished twice if the loop
    // below suspends.
    d->state = JPEG_STATE_D_BUFPOST;
  } else if (d->state != JPEG_STATE_D_BUFPOST) {
    bad_state(d);
  }
  // Reads on until input is past the scan just shown: after showing scan 2, it stops at scan 3 or
  // at EOI.
  while (d->in_scan <= d->out_scan && !d->input_ctl->eoi_reached) {
    if (d->input_ctl->consume(d) == JPEG_SUSPENDED) return false;
  }
  d->state = JPEG_STATE_D_BUFIMAGE;
  return true;
}

extern "C" jpeg_boolean jpeg_input_complete(jpeg_decompressor *d) {
  // The range test relies on the numeric order of the state constants.
  if (d->state < JPEG_STATE_D_START || d->state > JPEG_STATE_D_STOPPING) bad_state(d);
  return d->input_ctl->eoi_reached;
}

extern "C" jpeg_boolean jpeg_has_multiple_scans(jpeg_decompressor *d) {
  // The lower bound is the ready state because the answer is known only after the header has been
  // read.
  if (d->state < JPEG_STATE_D_READY || d->state > JPEG_STATE_D_STOPPING) bad_state(d);
  return d->input_ctl->has_multiple_scans;
}

extern "C" void jpeg_new_colormap(jpeg_decompressor *d) {
  if (d->state != JPEG_STATE_D_BUFIMAGE) bad_state(d);
  master_new_colormap(d);
}

extern "C" jpeg_boolean jpeg_finish_decompress(jpeg_decompressor *d) {
  if ((d->state == JPEG_STATE_D_SCANNING || d->state == JPEG_STATE_D_RAW_OK) &&
      !d->buffered_mode) {
    // Finishing demands that all rows were delivered; a caller that wants to stop early has to
    // abort instead.
    if (d->rows_delivered < d->scaled_height) fail(d, M_TOO_LITTLE_DATA);
    d->master->finish_output_pass(d);
    d->state = JPEG_STATE_D_STOPPING;
  } else if (d->state == JPEG_STATE_D_BUFIMAGE) {
    d->state = JPEG_STATE_D_STOPPING;
  } else if (d->state != JPEG_STATE_D_STOPPING) {
    bad_state(d);
  }
  // Reads any trailing data up to EOI. On suspension the state is JPEG_STATE_D_STOPPING, so a
  // repeated call resumes here.
  while (!d->input_ctl->eoi_reached) {
    if (d->input_ctl->consume(d) == JPEG_SUSPENDED) return false;
  }
  d->source->term(d);
  jpeg_abort(common(d));
  return true;
}

// ---- A source over one memory block ------------------------------------------------

namespace {

// pub comes first so that the public source pointer can be cast back to this record.
struct MemorySource {
  jpeg_source pub;
  const uint8_t *data;
  uint64_t size;
};

// Static storage is needed because next_byte points here after the call returns.
const uint8_t kFakeEoi[2] = {0xFF, 0xD9};

void mem_init(jpeg_decompressor *) {}

jpeg_boolean mem_fill(jpeg_decompressor *d) {
  // The block is exhausted: the data was cut short. Supply an EOI marker.
  warn(d, W_PREMATURE_EOF);
  d->source->next_byte = kFakeEoi;
  d->source->bytes_left = 2;
  return true;
}

void mem_skip(jpeg_decompressor *d, int32_t count) {
  jpeg_source *src = d->source;
  if (count <= 0) return;
  uint64_t n = static_cast<uint64_t>(count);
  // There is no later data to load, so one fill replaces the refill loop a stream source needs.
  if (n > src->bytes_left) {
    // Skipping past the end: what follows is the supplied EOI.
    src->bytes_left = 0;
    src->fill(d);
    return;
  }
  src->next_byte += n;
  src->bytes_left -= n;
}

void mem_term(jpeg_decompressor *) {}

}  // namespace

extern "C" void jpeg_mem_src(jpeg_decompressor *d, const uint8_t *data, uint64_t size) {
  if (size == 0 || !data) fail(d, M_INPUT_EMPTY);
  MemorySource *s;
  // The address of mem_init identifies a record allocated by this function, even though the
  // function itself does nothing.
  if (!d->source || d->source->init != mem_init) {
    // A source of another kind is never reused: its record may be smaller.
    s = alloc_small<MemorySource>(d, JPEG_POOL_PERMANENT);
    d->source = &s->pub;
  } else {
    s = reinterpret_cast<MemorySource *>(d->source);
  }
  s->pub.init = mem_init;
  s->pub.fill = mem_fill;
  s->pub.skip = mem_skip;
  s->pub.resync = jpeg_resync_to_restart;
  s->pub.term = mem_term;
  // The block is referenced, not copied, so it must stay valid until decompression is over.
  s->data = data;
  s->size = size;
  s->pub.next_byte = data;
  s->pub.bytes_left = size;
}
