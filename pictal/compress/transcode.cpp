// Transcoding: reading a file's quantized coefficients, copying the
// parameters that must not change, and writing coefficients to a new file.
#include "pictal/compress/cinternal.h"
#include "pictal/decompress/dinternal.h"

using namespace pictal;

// Carries quantized coefficients from one file to another without turning them into pixels. The
// reading call consumes the input to its end and returns the decoder's coefficient arrays, the
// copying call gives a compressor the matching size, sampling and quantization, and the writing
// call builds an encoder over a set of arrays and writes the file header. Parameters must be
// copied before writing starts, since both compressor calls demand the start state and the writing
// call leaves it.
extern "C" jpeg_virtual_block_array *jpeg_read_coefficients(jpeg_decompressor *d) {
  // Set-up runs once. After a suspension the state is already JPEG_STATE_D_RDCOEFS, so the next
  // call goes straight back to the reading loop.
  if (d->state == JPEG_STATE_D_READY) {
    d->buffered_mode = 1;
    if (d->arithmetic) fail(d, M_ARITH_UNSUPPORTED);
    if (d->progressive)
      progressive_decoder_create(d);
    else
      huffman_decoder_create(d);
    coef_controller_create(d, true);
    d->memory->materialize_arrays(common(d));
    d->input_ctl->start_input_pass(d);
    if (d->progress_reporter) {
      jpeg_progress *p = d->progress_reporter;
      // The scan count is a guess for progress reports: a progressive file with 3 components is
      // taken to have 2 + 3 * 3 = 11 scans.
      int32_t scans = d->progressive                  ? 2 + 3 * d->component_count
                      : d->input_ctl->has_multiple_scans ? d->component_count
                                                         : 1;
      p->done_units = 0;
      p->total_units = int32_t(d->mcu_row_count) * scans;
      p->passes_done = 0;
      p->passes_total = 1;
    }
    d->state = JPEG_STATE_D_RDCOEFS;
  }
  if (d->state == JPEG_STATE_D_RDCOEFS) {
    for (;;) {
      if (d->progress_reporter) d->progress_reporter->on_progress(common(d));
      int32_t v = d->input_ctl->consume(d);
      // A null result means more input is needed; the caller can supply it and call again.
      if (v == JPEG_SUSPENDED) return nullptr;
      if (v == JPEG_REACHED_EOI) break;
      if (d->progress_reporter && (v == JPEG_ROW_COMPLETED || v == JPEG_REACHED_SOS)) {
        jpeg_progress *p = d->progress_reporter;
        // When a file has more scans than guessed, the total grows by one scan's rows, so progress
        // does not pass its end.
        if (++p->done_units >= p->total_units) p->total_units += int32_t(d->mcu_row_count);
      }
    }
    d->state = JPEG_STATE_D_STOPPING;
  }
  if (d->state == JPEG_STATE_D_STOPPING || (d->state == JPEG_STATE_D_BUFIMAGE && d->buffered_mode))
    return d->coef_ctl->coef_arrays;
  fail(d, M_BAD_STATE, d->state);
}

extern "C" void jpeg_copy_critical_parameters(const jpeg_decompressor *src, jpeg_compressor *dst) {
  if (dst->state != JPEG_STATE_C_START) bad_cstate(dst);
  dst->width = src->width;
  dst->height = src->height;
  dst->input_channels = src->component_count;
  dst->input_colour_space = src->file_colour_space;
  // Defaults come first because the source's precision, tables and sampling factors, copied below,
  // must override them.
  jpeg_set_defaults(dst);
  jpeg_set_colorspace(dst, src->file_colour_space);
  dst->precision = src->precision;
  dst->ccir601 = src->ccir601;
  for (int32_t n = 0; n < JPEG_NUM_QUANT_TBLS; n++) {
    if (!src->quant_tables[n]) continue;
    if (!dst->quant_tables[n]) dst->quant_tables[n] = jpeg_alloc_quant_table(common(dst));
    memcpy(dst->quant_tables[n]->values, src->quant_tables[n]->values,
           sizeof dst->quant_tables[n]->values);
    // Clearing this flag lets the table be written to the new file.
    dst->quant_tables[n]->written = 0;
  }
  int32_t n = src->component_count;
  if (n < 1 || n > JPEG_MAX_COMPONENTS) fail(dst, M_COMPONENT_COUNT, n, JPEG_MAX_COMPONENTS);
  dst->component_count = n;
  for (int32_t ci = 0; ci < n; ci++) {
    const jpeg_component *s = &src->components[ci];
    jpeg_component *p = &dst->components[ci];
    p->id = s->id;
    p->h_factor = s->h_factor;
    p->v_factor = s->v_factor;
    int32_t q = s->quant_slot;
    p->quant_slot = q;
    if (q < 0 || q >= JPEG_NUM_QUANT_TBLS || !src->quant_tables[q]) fail(dst, M_NO_QUANT_TABLE, q);
    // A slot can be redefined between scans. If the component's saved table differs from what the
    // slot now holds, one table per slot cannot describe the image, so the copy fails.
    if (s->quant &&
        memcmp(s->quant->values, src->quant_tables[q]->values, sizeof s->quant->values) != 0)
      fail(dst, M_MISMATCHED_QUANT, q);
  }
  if (src->has_jfif) {
    // The version is taken over only for major version 1, but the density is copied either way.
    if (src->jfif_major == 1) {
      dst->jfif_major = src->jfif_major;
      dst->jfif_minor = src->jfif_minor;
    }
    dst->density_kind = src->density_kind;
    dst->density_x = src->density_x;
    dst->density_y = src->density_y;
  }
}

extern "C" void jpeg_write_coefficients(jpeg_compressor *c, jpeg_virtual_block_array *arrays) {
  if (c->state != JPEG_STATE_C_START) bad_cstate(c);
  jpeg_suppress_tables(c, 0);
  c->error_manager->clear(common(c));
  c->destination->init(c);
  c->input_channels = 1;  // no pixel input: the image checks only need it positive
  cmaster_create(c, true);
  if (c->arithmetic) fail(c, M_ARITH_UNSUPPORTED);
  if (c->progressive)
    prog_encoder_create(c);
  else
    huff_encoder_create(c);
  ccoef_transcode_create(c, arrays);
  cmarker_create(c);
  // The arrays can be given storage only after the modules created above have registered their
  // requests.
  c->memory->materialize_arrays(common(c));
  c->marker_writer->file_header(c);
  c->next_row = 0;
  c->state = JPEG_STATE_C_WRCOEFS;
}
