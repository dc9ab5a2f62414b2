// Master control of decompression: output dimensions, module selection and
// the sequence of output passes.
#include "pictal/decompress/dinternal.h"

namespace pictal {
namespace {

// State kept from one output pass to the next. `pub` must stay first because master() casts from
// it.
struct Master {
  pictal_dmaster pub;
  // Counts finished passes for progress reports, including a histogram pass and, for multi-scan
  // files outside buffered mode, the input pass.
  int32_t pass_number;
  // Decided once in master_create(), which then builds either the merged upsampler or the separate
  // converter and upsampler. Later passes must follow this choice.
  jpeg_boolean using_merged;
  pictal_quantizer *quantizer_1pass;
  // Serves both the two-pass method and colour maps supplied by the application.
  pictal_quantizer *quantizer_2pass;
};

Master *master(jpeg_decompressor *d) { return reinterpret_cast<Master *>(d->master); }

int32_t channels_of(jpeg_decompressor *d, jpeg_colour_space cs) {
  switch (cs) {
    case JPEG_CS_GRAYSCALE: return 1;
    case JPEG_CS_RGB:
    case JPEG_CS_YCBCR: return 3;
    case JPEG_CS_CMYK:
    case JPEG_CS_YCCK: return 4;
    // An unknown colour space passes its components through unchanged, one channel each.
    default: return d->component_count;
  }
}

// Picks the smallest of 1/8, 1/4, 1/2 and 1 that is not below the requested scale. A request of
// 3/8 gives 1/2, 3/4 gives full size, and anything above 1 also gives full size.
void output_dimensions(jpeg_decompressor *d) {
  uint64_t num = d->scale_numerator, den = d->scale_denominator;
  if (den >= num * 8) {
    // Rounds up so that a partial block at the edge still yields pixels: a width of 1001 at 1/8
    // becomes 126.
    d->scaled_width = static_cast<uint32_t>(div_round_up64(d->width, 8));
    d->scaled_height = static_cast<uint32_t>(div_round_up64(d->height, 8));
    d->block_out_size = 1;
  } else if (den >= num * 4) {
    d->scaled_width = static_cast<uint32_t>(div_round_up64(d->width, 4));
    d->scaled_height = static_cast<uint32_t>(div_round_up64(d->height, 4));
    d->block_out_size = 2;
  } else if (den >= num * 2) {
    d->scaled_width = static_cast<uint32_t>(div_round_up64(d->width, 2));
    d->scaled_height = static_cast<uint32_t>(div_round_up64(d->height, 2));
    d->block_out_size = 4;
  } else {
    d->scaled_width = d->width;
    d->scaled_height = d->height;
    d->block_out_size = 8;
  }
  for (int32_t ci = 0; ci < d->component_count; ci++) {
    jpeg_component *c = &d->components[ci];
    int32_t size = d->block_out_size;
    // Lets the inverse transform do upsampling work for subsampled components. At half scale with
    // 2x2 luma and 1x1 chroma, block_out_size is 4; chroma passes 1*4*2 <= 2*4 and doubles to 8,
    // while luma stays at 4. Both directions must allow the step, because blocks are square.
    while (size < 8 && c->h_factor * size * 2 <= d->max_h_factor * d->block_out_size &&
           c->v_factor * size * 2 <= d->max_v_factor * d->block_out_size)
      size *= 2;
    c->block_size = size;
    c->sampled_width = static_cast<uint32_t>(div_round_up64(
        uint64_t(d->width) * c->h_factor * size, uint64_t(d->max_h_factor) * 8));
    c->sampled_height = static_cast<uint32_t>(div_round_up64(
        uint64_t(d->height) * c->v_factor * size, uint64_t(d->max_v_factor) * 8));
  }
  // This and the block sizes above must be set before use_merged_upsampling() is asked, since it
  // reads both.
  d->target_channels = channels_of(d, d->target_colour_space);
  // A quantized pixel is a single colour map index, whatever the target colour space.
  d->pixel_channels = d->quantize ? 1 : d->target_channels;
  d->preferred_rows = use_merged_upsampling(d) ? d->max_v_factor : 1;
}

// Starts one output pass. Two-pass quantization calls this twice: the first call starts a dummy
// pass that gathers statistics and saves the rows, the second replays the saved rows through the
// finished map, so the transform and coefficient stages are not restarted.
void prepare_output_pass(jpeg_decompressor *d) {
  Master *m = master(d);
  if (m->pub.is_dummy_pass) {
    // The histogram pass is done: now the real (mapping) pass.
    m->pub.is_dummy_pass = 0;
    d->colour_quantizer->begin_pass(d, false);
    d->post_ctl->begin_pass(d, MODE_FROM_SAVED);
    d->main_ctl->begin_pass(d, MODE_FROM_SAVED);
  } else {
    // An existing map means that the quantizer is already settled, so no choice is made.
    if (d->quantize && !d->colour_map) {
      if (d->two_pass && d->allow_two_pass) {
        d->colour_quantizer = m->quantizer_2pass;
        m->pub.is_dummy_pass = 1;
      } else if (d->allow_one_pass) {
        d->colour_quantizer = m->quantizer_1pass;
      } else {
        fail(d, M_MODE_CHANGE);
      }
    }
    d->idct->begin_pass(d);
    d->coef_ctl->begin_output(d);
    if (!d->raw_output) {
      // The merged upsampler converts colours itself, and no separate converter exists in that
      // case.
      if (!m->using_merged) d->colour_converter->begin_pass(d);
      d->upsampler->begin_pass(d);
      if (d->quantize) d->colour_quantizer->begin_pass(d, m->pub.is_dummy_pass);
      d->post_ctl->begin_pass(d, m->pub.is_dummy_pass ? MODE_SAVE_AND_PASS : MODE_PASS_THROUGH);
      d->main_ctl->begin_pass(d, MODE_PASS_THROUGH);
    }
  }
  if (d->progress_reporter) {
    jpeg_progress *p = d->progress_reporter;
    p->passes_done = m->pass_number;
    // A dummy pass still has its mapping pass to come, hence 2.
    p->passes_total = m->pass_number + (m->pub.is_dummy_pass ? 2 : 1);
    // Until the end of the image has been read, at least one further output pass is assumed.
    if (d->buffered_mode && !d->input_ctl->eoi_reached)
      p->passes_total += d->allow_two_pass ? 2 : 1;
  }
}

void finish_output_pass(jpeg_decompressor *d) {
  Master *m = master(d);
  if (d->quantize) d->colour_quantizer->end_pass(d);
  m->pass_number++;
}

}  // namespace

// Tells whether upsampling and YCbCr to RGB conversion can run as one step. That takes simple
// upsampling and luma at twice the chroma width and one or two times its height.
bool use_merged_upsampling(jpeg_decompressor *d) {
  if (d->smooth_upsampling || d->ccir601) return false;
  if (d->file_colour_space != JPEG_CS_YCBCR || d->component_count != 3 ||
      d->target_colour_space != JPEG_CS_RGB || d->target_channels != 3)
    return false;
  jpeg_component *c = d->components;
  if (c[0].h_factor != 2 || c[1].h_factor != 1 || c[2].h_factor != 1 || c[0].v_factor > 2 ||
      c[1].v_factor != 1 || c[2].v_factor != 1)
    return false;
  // Scaling can give chroma larger blocks than luma, as at half scale. Chroma then no longer needs
  // the fixed 2:1 expansion, so the merged path does not apply.
  for (int i = 0; i < 3; i++)
    if (c[i].block_size != d->block_out_size) return false;
  return true;
}

// Builds a clamping table that may be indexed from -256. Indexes -256 to -1 give 0, 0 to 255 give
// themselves, and 256 to 639 give 255.
void range_limit_setup(jpeg_decompressor *d) {
  uint8_t *t = static_cast<uint8_t *>(
      d->memory->new_small(common(d), JPEG_POOL_IMAGE, 5 * 256 + 128));
  memset(t, 0, 256);
  t += 256;
  d->range_limit = t;
  for (int i = 0; i < 256; i++) t[i] = static_cast<uint8_t>(i);
  memset(t + 256, 255, 384);
  // The last two parts serve indexes that wrapped under a 10-bit mask. Counted from t + 128, -1
  // becomes 1023 and reads 127, just below the midpoint, while large negative values read 0.
  memset(t + 640, 0, 384);
  for (int i = 0; i < 128; i++) t[1024 + i] = static_cast<uint8_t>(i);
}

// Guesses the file's colour space from the component count and the markers seen, then sets all
// options to defaults. It needs the parsed headers and overwrites earlier settings.
void apply_default_parameters(jpeg_decompressor *d) {
  switch (d->component_count) {
    case 1:
      d->file_colour_space = JPEG_CS_GRAYSCALE;
      d->target_colour_space = JPEG_CS_GRAYSCALE;
      break;
    case 3:
      // A JFIF marker outranks an Adobe one, since JFIF prescribes YCbCr for three components.
      if (d->has_jfif) {
        d->file_colour_space = JPEG_CS_YCBCR;
      } else if (d->has_adobe) {
        switch (d->adobe_colour_transform) {
          case 0: d->file_colour_space = JPEG_CS_RGB; break;
          case 1: d->file_colour_space = JPEG_CS_YCBCR; break;
          default:
            warn(d, W_ADOBE_TRANSFORM, d->adobe_colour_transform);
            d->file_colour_space = JPEG_CS_YCBCR;
            break;
        }
      } else {
        int32_t a = d->components[0].id, b = d->components[1].id, c = d->components[2].id;
        if (a == 1 && b == 2 && c == 3) {
          d->file_colour_space = JPEG_CS_YCBCR;
        } else if (a == 82 && b == 71 && c == 66) {
          d->file_colour_space = JPEG_CS_RGB;
        } else {
          trace(d, 1, T_UNKNOWN_IDS, a, b, c);
          d->file_colour_space = JPEG_CS_YCBCR;
        }
      }
      d->target_colour_space = JPEG_CS_RGB;
      break;
    case 4:
      if (d->has_adobe) {
        switch (d->adobe_colour_transform) {
          case 0: d->file_colour_space = JPEG_CS_CMYK; break;
          case 2: d->file_colour_space = JPEG_CS_YCCK; break;
          default:
            warn(d, W_ADOBE_TRANSFORM, d->adobe_colour_transform);
            d->file_colour_space = JPEG_CS_YCCK;
            break;
        }
      } else {
        d->file_colour_space = JPEG_CS_CMYK;
      }
      d->target_colour_space = JPEG_CS_CMYK;
      break;
    default:
      d->file_colour_space = JPEG_CS_UNKNOWN;
      d->target_colour_space = JPEG_CS_UNKNOWN;
      break;
  }
  d->scale_numerator = 1;
  d->scale_denominator = 1;
  d->gamma = 1.0;
  d->buffered_mode = 0;
  d->raw_output = 0;
  d->idct_method = JPEG_DCT_ISLOW;
  d->smooth_upsampling = 1;
  d->block_smoothing = 1;
  d->quantize = 0;
  d->dither = JPEG_DITHER_FS;
  d->two_pass = 1;
  d->wanted_colours = 256;
  d->colour_map = nullptr;
  d->allow_one_pass = 0;
  d->allow_external_map = 0;
  d->allow_two_pass = 0;
}

// Chooses and creates the modules for one image. The sizes come first, because the choice of
// upsampler depends on the block sizes.
void master_create(jpeg_decompressor *d) {
  Master *m = alloc_small<Master>(d, JPEG_POOL_IMAGE);
  memset(m, 0, sizeof *m);
  d->master = &m->pub;
  m->pub.prepare_output_pass = prepare_output_pass;
  m->pub.finish_output_pass = finish_output_pass;
  m->pub.is_dummy_pass = 0;

  output_dimensions(d);
  range_limit_setup(d);
  m->pass_number = 0;
  m->using_merged = use_merged_upsampling(d);

  m->quantizer_1pass = nullptr;
  m->quantizer_2pass = nullptr;
  // Outside buffered mode the quantizer is chosen here alone. In buffered mode the caller's flags
  // stay, so that quantizers it may switch to later are created as well.
  if (!d->quantize || !d->buffered_mode) {
    d->allow_one_pass = 0;
    d->allow_external_map = 0;
    d->allow_two_pass = 0;
  }
  if (d->quantize) {
    if (d->raw_output) fail(d, M_NOT_IMPLEMENTED);
    if (d->target_channels != 3) {
      d->allow_one_pass = 1;
      d->allow_external_map = 0;
      d->allow_two_pass = 0;
      d->colour_map = nullptr;
    } else if (d->colour_map) {
      d->allow_external_map = 1;
    } else if (d->two_pass) {
      d->allow_two_pass = 1;
    } else {
      d->allow_one_pass = 1;
    }
    if (d->allow_one_pass) {
      quantizer1_create(d);
      // Saved at once, because creating the second quantizer replaces d->colour_quantizer.
      m->quantizer_1pass = d->colour_quantizer;
    }
    if (d->allow_two_pass || d->allow_external_map) {
      quantizer2_create(d);
      m->quantizer_2pass = d->colour_quantizer;
    }
  }
  if (!d->raw_output) {
    if (m->using_merged) {
      merged_upsampler_create(d);
    } else {
      colour_converter_create(d);
      upsampler_create(d);
    }
    post_controller_create(d, d->allow_two_pass);
  }
  idct_create(d);
  // The marker reader accepts arithmetic frames, so their headers can be read; decoding them is
  // refused here.
  if (d->arithmetic) fail(d, M_ARITH_UNSUPPORTED);
  if (d->progressive)
    progressive_decoder_create(d);
  else
    huffman_decoder_create(d);
  // With several scans, or in buffered mode, coefficients must be held for the whole image, as one
  // scan may not complete a block.
  bool whole = d->input_ctl->has_multiple_scans || d->buffered_mode;
  coef_controller_create(d, whole);
  if (!d->raw_output) main_controller_create(d, false);

  // Waits until the modules above exist, so that the arrays they requested are allocated together.
  d->memory->materialize_arrays(common(d));
  d->input_ctl->start_input_pass(d);

  if (d->progress_reporter && !d->buffered_mode && d->input_ctl->has_multiple_scans) {
    jpeg_progress *p = d->progress_reporter;
    // A rough guess, as the real scan count is unknown: 11 for a progressive image with three
    // components, 3 for a sequential one.
    int32_t scans = d->progressive ? 2 + 3 * d->component_count : d->component_count;
    p->done_units = 0;
    p->total_units = static_cast<int32_t>(d->mcu_row_count) * scans;
    p->passes_done = 0;
    p->passes_total = d->allow_two_pass ? 3 : 2;
    m->pass_number++;
  }
}

// Switches to a new application map between buffered passes. It requires that external maps were
// allowed when master_create() ran, as otherwise no suitable quantizer may exist.
void master_new_colormap(jpeg_decompressor *d) {
  Master *m = master(d);
  if (d->quantize && d->allow_external_map && d->colour_map && m->quantizer_2pass) {
    d->colour_quantizer = m->quantizer_2pass;
    d->colour_quantizer->new_map(d);
    // With a map in place there is nothing to gather, so the next pass maps directly.
    m->pub.is_dummy_pass = 0;
  } else {
    fail(d, M_MODE_CHANGE);
  }
}

}  // namespace pictal

// Lets an application learn the output size before decompression starts. It may be repeated after
// a change of scale, and master_create() computes the same values again.
extern "C" void jpeg_calc_output_dimensions(jpeg_decompressor *d) {
  if (d->state != JPEG_STATE_D_READY) pictal::bad_state(d);
  pictal::output_dimensions(d);
}
