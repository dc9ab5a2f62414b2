// The decompressor's internal modules. Each module is a record that starts
// with its operations, allocated from the object's pools; the private state
// of each lives in a larger record of its own source file.
#pragma once

#include "pictal/common/internal.h"

namespace pictal {

// Buffer modes of the controllers' begin_pass operations.
enum : int32_t { MODE_PASS_THROUGH = 0, MODE_FROM_SAVED = 2, MODE_SAVE_AND_PASS = 3 };

using IdctFn = void (*)(jpeg_decompressor *d, jpeg_component *comp, const jpeg_coef *block,
                        jpeg_sample_array out, uint32_t col);

}  // namespace pictal

struct pictal_dmaster {
  void (*prepare_output_pass)(jpeg_decompressor *d);
  void (*finish_output_pass)(jpeg_decompressor *d);
  jpeg_boolean is_dummy_pass;
};

struct pictal_dinput {
  int32_t (*consume)(jpeg_decompressor *d);
  void (*reset)(jpeg_decompressor *d);
  void (*start_input_pass)(jpeg_decompressor *d);
  void (*finish_input_pass)(jpeg_decompressor *d);
  jpeg_boolean has_multiple_scans;
  jpeg_boolean eoi_reached;
};

struct pictal_dmain {
  void (*begin_pass)(jpeg_decompressor *d, int32_t mode);
  void (*pull_rows)(jpeg_decompressor *d, jpeg_sample_array out, uint32_t *out_ctr,
                    uint32_t avail);
};

struct pictal_dcoef {
  void (*begin_input)(jpeg_decompressor *d);
  int32_t (*absorb_row)(jpeg_decompressor *d);
  void (*begin_output)(jpeg_decompressor *d);
  int32_t (*produce_row)(jpeg_decompressor *d, jpeg_sample_image out);
  jpeg_virtual_block_array *coef_arrays;  // whole-image mode only
};

struct pictal_dpost {
  void (*begin_pass)(jpeg_decompressor *d, int32_t mode);
  // The counters come by pointer and the limits by value, so a call can stop when either side is
  // full and the next can resume from the updated counters.
  void (*post_rows)(jpeg_decompressor *d, jpeg_sample_image in, uint32_t *in_group_ctr,
                    uint32_t in_groups_avail, jpeg_sample_array out, uint32_t *out_ctr,
                    uint32_t out_avail);
};

struct pictal_dmarker {
  void (*reset)(jpeg_decompressor *d);
  int32_t (*parse_markers)(jpeg_decompressor *d);
  // When this returns false, read_mcu returns false too and its restart count stays at zero, so
  // the next call tries the restart again.
  jpeg_boolean (*expect_restart)(jpeg_decompressor *d);
  jpeg_boolean saw_soi;
  jpeg_boolean saw_sof;
  int32_t next_restart;
  // The sequential decoder also adds the whole bytes left in its bit buffer at a restart: 19
  // leftover bits count as 2 bytes. It empties the buffer at once, so a repeated attempt does not
  // count them twice.
  uint32_t garbage;  // bytes skipped before the current marker
};

struct pictal_dentropy {
  void (*begin_pass)(jpeg_decompressor *d);
  jpeg_boolean (*read_mcu)(jpeg_decompressor *d, jpeg_block **blocks);
  // Null, or in a scan of one component (one block an MCU) read_mcu over
  // `count` blocks in a row from `first`: the number read, fewer when the
  // source suspended.
  uint32_t (*read_blocks)(jpeg_decompressor *d, jpeg_block *first, uint32_t count);
  jpeg_boolean insufficient_data;
};

struct pictal_idct {
  void (*begin_pass)(jpeg_decompressor *d);
  pictal::IdctFn routine[JPEG_MAX_COMPONENTS];
  // Two adjacent blocks (128 coefficients) into 2 x block_size columns, or
  // null where the component has no such form.
  pictal::IdctFn pair_routine[JPEG_MAX_COMPONENTS];
  // Four adjacent blocks at once, or null (only where pair_routine is set).
  pictal::IdctFn quad_routine[JPEG_MAX_COMPONENTS];
};

struct pictal_upsampler {
  void (*begin_pass)(jpeg_decompressor *d);
  void (*expand)(jpeg_decompressor *d, jpeg_sample_image in, uint32_t *in_group_ctr,
                 uint32_t in_groups_avail, jpeg_sample_array out, uint32_t *out_ctr,
                 uint32_t out_avail);
  jpeg_boolean need_context_rows;
};

struct pictal_dcolour {
  void (*begin_pass)(jpeg_decompressor *d);
  // Samples are addressed as in[component][in_row][x]. There are no progress counters: a call
  // converts exactly `rows` rows, and the caller must have that many ready on both sides.
  void (*convert_rows)(jpeg_decompressor *d, jpeg_sample_image in, uint32_t in_row,
                       jpeg_sample_array out, int32_t rows);
};

struct pictal_quantizer {
  void (*begin_pass)(jpeg_decompressor *d, jpeg_boolean dummy);
  // The input is one array of rows, not one per component, so the pixels must already be
  // interleaved.
  void (*map_rows)(jpeg_decompressor *d, jpeg_sample_array in, jpeg_sample_array out,
                   int32_t rows);
  void (*end_pass)(jpeg_decompressor *d);
  void (*new_map)(jpeg_decompressor *d);
};

namespace pictal {

// Module creation.
void marker_reader_create(jpeg_decompressor *d);
void input_controller_create(jpeg_decompressor *d);
void master_create(jpeg_decompressor *d);
// The tables are built in the decoder's begin_pass, which must run before the first read_mcu.
void huffman_decoder_create(jpeg_decompressor *d);
void progressive_decoder_create(jpeg_decompressor *d);
void coef_controller_create(jpeg_decompressor *d, bool whole_image);
// Gives each component its multiplier table, so component_count and the component array must be
// set before the call.
void idct_create(jpeg_decompressor *d);
void main_controller_create(jpeg_decompressor *d, bool whole_image);
void post_controller_create(jpeg_decompressor *d, bool whole_image);
void upsampler_create(jpeg_decompressor *d);
void merged_upsampler_create(jpeg_decompressor *d);
// Reads the file and target colour spaces, component_count and quantize, so these must be settled
// first. It sets target_channels and pixel_channels, and may clear `needed` on components.
void colour_converter_create(jpeg_decompressor *d);
void quantizer1_create(jpeg_decompressor *d);
void quantizer2_create(jpeg_decompressor *d);

// Master control's pieces that other modules (and transcoding) use.
void range_limit_setup(jpeg_decompressor *d);
bool use_merged_upsampling(jpeg_decompressor *d);
void apply_default_parameters(jpeg_decompressor *d);
void master_new_colormap(jpeg_decompressor *d);

// The standard error exit for a call in a state it does not accept.
[[noreturn]] inline void bad_state(jpeg_decompressor *d) { fail(d, M_BAD_STATE, d->state); }

}  // namespace pictal
