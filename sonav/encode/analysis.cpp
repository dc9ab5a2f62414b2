// Analysis front end: encoder start-up, input buffering with start and end
// extrapolation, block decisions and cutting the buffer into blocks, and
// turning an analysed block into a packet.
//
// The buffer slides lazily: a produced block only advances `lag`, the amount
// by which every buffer position is ahead of its slid value; the data and the
// detector's marks are moved in one go when room is needed or when the dead
// prefix outgrows the live data. The positions seen by a caller differ from
// their slid values by `lag`; every decision uses differences of positions
// (or positions relative to the lag) and so is unchanged.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "sonav/encode/enc_kernels.h"
#include "sonav/encode/enc_math.h"
#include "sonav/encode/encoder_internal.h"

#define LPC_ORDER 32

static void release_encoder(vorbis_dsp_context *v) {
  vorbis_encoder_state *es = enc_state(v);
  if (!es) return;
  envelope_clear(&es->envelope);
  for (int i = 0; i < 2; i++) rfft_clear(&es->fft[i]);
  for (int32_t i = 0; i < es->psy_count; i++) psy_release(&es->psy[i]);
  bitrate_clear(&es->bitrate);
  free(es);
  v->backend->encoder = nullptr;
}

static inline int32_t &lag_of(vorbis_encoder_state *es) { return es->lag; }

extern "C" int32_t vorbis_analysis_init(vorbis_dsp_context *v, vorbis_info *vi) {
  if (!v || !vi) return VB_ERR_ARGUMENT;
  vorbis_codec_setup *ci = vi->setup;
  if (!ci || !ci->highlevel || !ci->highlevel->frozen || !ci->psy_global || ci->psy_count <= 0) {
    memset(v, 0, sizeof(*v));
    return 1;
  }
  int32_t rc = vorbis_dsp_start(v, vi, 1);
  if (rc) return rc;
  vorbis_encoder_state *es = (vorbis_encoder_state *)calloc(1, sizeof(*es));
  if (!es) {
    vorbis_dsp_clear(v);
    return VB_ERR_STATE;
  }
  v->backend->encoder = es;
  v->backend->release_encoder = release_encoder;
  es->channels = vi->channels;
  es->peak_amplitude = -9999.0f;
  // the shared transform tables come from the C library's sin and cos, whose
  // last bits differ between platforms: the encoder computes its own
  for (int i = 0; i < 2; i++)
    if (enc_mdct_own_tables(&v->backend->transforms[i]) < 0) goto fail;
  if (envelope_init(&es->envelope, ci->psy_global, vi->channels, ci->block_sizes[1]) < 0) goto fail;
  for (int i = 0; i < 2; i++)
    if (rfft_init(&es->fft[i], ci->block_sizes[i]) < 0) goto fail;
  for (int32_t i = 0; i < ci->psy_count; i++) {
    const vorbis_psy_setting *s = ci->psy_settings[i];
    if (!s) goto fail;
    es->psy_count = i + 1;
    if (psy_prepare(&es->psy[i], s, ci->psy_global, ci->block_sizes[s->block_flag] / 2, vi->rate) < 0) goto fail;
  }
  bitrate_init(vi, &es->bitrate);
  v->block_seq = 3;
  return 0;
fail:
  vorbis_dsp_clear(v);
  return VB_ERR_STATE;
}

// Moves the live data to the front of the buffers (the deferred slide).
static void compact(vorbis_dsp_context *v) {
  vorbis_encoder_state *es = enc_state(v);
  int32_t lag = lag_of(es);
  if (lag <= 0) return;
  int32_t live = v->pcm_end - lag;
  for (int32_t i = 0; i < v->info->channels; i++)
    memmove(v->channel_pcm[i], v->channel_pcm[i] + lag, sizeof(float) * (size_t)live);
  envelope_shift(&es->envelope, lag);
  v->pcm_end -= lag;
  v->center -= lag;
  if (v->at_end > 0) v->at_end -= lag;
  lag_of(es) = 0;
}

static int32_t grow(vorbis_dsp_context *v, int64_t capacity) {
  if (capacity > INT32_MAX / 2) return -1;
  for (int32_t i = 0; i < v->info->channels; i++) {
    float *p = (float *)realloc(v->channel_pcm[i], sizeof(float) * (size_t)capacity);
    if (!p) return -1;
    memset(p + v->pcm_capacity, 0, sizeof(float) * (size_t)(capacity - v->pcm_capacity));
    v->channel_pcm[i] = p;
  }
  v->pcm_capacity = (int32_t)capacity;
  return 0;
}

// Room for `want` more samples after pcm_end.
static int32_t make_room(vorbis_dsp_context *v, int64_t want) {
  vorbis_encoder_state *es = enc_state(v);
  if (v->pcm_end + want < v->pcm_capacity) return 0;
  compact(v);
  if (v->pcm_end + want < v->pcm_capacity) return 0;
  int64_t cap = (int64_t)v->pcm_end + 2 * want;
  // keep a compacted buffer at least twice its live size, so that the
  // deferred slides cost a bounded amount per sample
  if (cap < 2 * (int64_t)v->pcm_end) cap = 2 * (int64_t)v->pcm_end;
  (void)es;
  return grow(v, cap);
}

extern "C" float **vorbis_analysis_buffer(vorbis_dsp_context *v, int32_t vals) {
  vorbis_encoder_state *es = enc_state(v);
  if (!es || vals < 0) return nullptr;
  if (make_room(v, vals) < 0) return nullptr;
  for (int32_t i = 0; i < v->info->channels; i++) v->pcm_view[i] = v->channel_pcm[i] + v->pcm_end;
  return v->pcm_view;
}

// The padding before the first sample is predicted backwards from the start
// of the input. The fit uses at most one long block of samples, so the result
// does not depend on how the input was split into writes.
// -1 when its working memory cannot be had (nothing is changed then).
static int32_t extrapolate_start(vorbis_dsp_context *v) {
  int32_t real = v->pcm_end - v->center;
  if (real <= 2 * LPC_ORDER) {
    v->extrapolated = 1;
    return 0;
  }
  int32_t n = real < v->info->setup->block_sizes[1] ? real : v->info->setup->block_sizes[1];
  int32_t pad = v->center;
  float lpc[LPC_ORDER];
  float *work = (float *)malloc(sizeof(float) * (size_t)(n + pad));
  if (!work) return -1;
  v->extrapolated = 1;
  for (int32_t i = 0; i < v->info->channels; i++) {
    float *pcm = v->channel_pcm[i];
    for (int32_t j = 0; j < n; j++) work[j] = pcm[pad + n - 1 - j];
    lpc_from_data(work, lpc, n, LPC_ORDER);
    lpc_predict(lpc, work + n - LPC_ORDER, LPC_ORDER, work + n, pad);
    for (int32_t j = 0; j < pad; j++) pcm[pad - 1 - j] = work[n + j];
  }
  free(work);
  return 0;
}

extern "C" int32_t vorbis_analysis_wrote(vorbis_dsp_context *v, int32_t vals) {
  vorbis_encoder_state *es = enc_state(v);
  if (!es || vals < 0 || v->at_end) return VB_ERR_ARGUMENT;
  vorbis_codec_setup *ci = v->info->setup;
  int32_t lw = ci->block_sizes[1];
  if (vals > 0) {
    if ((int64_t)v->pcm_end + vals > v->pcm_capacity) return VB_ERR_ARGUMENT;
    for (int32_t i = 0; i < v->info->channels; i++) enc_sanitise(v->channel_pcm[i] + v->pcm_end, vals);
    v->pcm_end += vals;
    if (!v->extrapolated && v->pcm_end - v->center > lw && extrapolate_start(v) < 0) return VB_ERR_STATE;
    return 0;
  }
  if (!v->extrapolated && extrapolate_start(v) < 0) return VB_ERR_STATE;
  if (make_room(v, 3 * (int64_t)lw + 1) < 0) return VB_ERR_ARGUMENT;
  int32_t lag = lag_of(es);
  v->at_end = v->pcm_end;
  v->pcm_end += 3 * lw;
  int32_t real_end = v->at_end - lag;  // slid index of the end of input
  for (int32_t i = 0; i < v->info->channels; i++) {
    float *pcm = v->channel_pcm[i] + lag;
    int32_t count = v->pcm_end - v->at_end;
    if (real_end > 2 * LPC_ORDER) {
      float lpc[LPC_ORDER];
      int32_t n = real_end < lw ? real_end : lw;
      lpc_from_data(pcm + real_end - n, lpc, n, LPC_ORDER);
      lpc_predict(lpc, pcm + real_end - LPC_ORDER, LPC_ORDER, pcm + real_end, count);
    } else {
      memset(pcm + real_end, 0, sizeof(float) * (size_t)count);
    }
  }
  return 0;
}

extern "C" int32_t vorbis_analysis_blockout(vorbis_dsp_context *v, vorbis_block *vb) {
  vorbis_encoder_state *es = enc_state(v);
  if (!es || !vb || !vb->encoder || vb->state != v) return 0;
  vorbis_codec_setup *ci = v->info->setup;
  const int32_t *bs = ci->block_sizes;
  if (!v->extrapolated || v->at_end == -1) return 0;

  if (bs[0] < bs[1]) {
    int32_t next = envelope_search(v);
    if (next == -1) {
      if (!v->at_end) return 0;
      next = 0;
    }
    v->next_long = next;
  } else {
    v->next_long = 0;
  }
  int32_t center_next = v->center + bs[v->cur_long] / 4 + bs[v->next_long] / 4;
  if (v->pcm_end < center_next + bs[v->next_long] / 2) return 0;

  if (!vb->encoder->more) {
    vb->encoder->more = calloc(1, sizeof(vorbis_block_extra));
    if (!vb->encoder->more) return 0;
    vb->encoder->release_more = [](vorbis_block *b) {
      free(b->encoder->more);
      b->encoder->more = nullptr;
    };
  }
  vorbis_block_extra *bx = block_extra(vb);
  vorbis_block_reset_arena(vb);
  vb->prev_long = v->prev_long;
  vb->cur_long = v->cur_long;
  vb->next_long = v->next_long;
  if (v->cur_long) {
    bx->block_kind = (v->prev_long && v->next_long) ? 1 : 0;
  } else {
    int32_t begin = v->center - bs[0] / 4 - bs[0] / 4;
    int32_t end = v->center + bs[0] / 4 + bs[0] / 4;
    bx->block_kind = envelope_mark_in(&es->envelope, begin, end) ? 0 : 1;
  }
  vb->block_seq = v->block_seq++;
  vb->granule = v->granule;
  vb->pcm_len = bs[v->cur_long];
  vb->mode_number = ci->mode_count > 1 ? v->cur_long : 0;

  // the running peak, decaying by the amplitude tracking rate
  {
    const vorbis_psy_global_setting *g = ci->psy_global;
    if (vb->encoder->peak_amplitude > es->peak_amplitude) es->peak_amplitude = vb->encoder->peak_amplitude;
    float p = es->peak_amplitude + (float)(bs[v->cur_long] / 2) / (float)v->info->rate * g->peak_decay;
    es->peak_amplitude = p < -9999.0f ? -9999.0f : p;
    vb->encoder->peak_amplitude = es->peak_amplitude;
  }

  int32_t ch = v->info->channels;
  vb->channel_pcm = (float **)vorbis_block_alloc(vb, (int64_t)sizeof(float *) * ch);
  if (!vb->channel_pcm) return 0;
  int32_t begin = v->center - bs[v->cur_long] / 2;
  for (int32_t i = 0; i < ch; i++) {
    vb->channel_pcm[i] = (float *)vorbis_block_alloc(vb, (int64_t)sizeof(float) * vb->pcm_len);
    if (!vb->channel_pcm[i]) return 0;
    memcpy(vb->channel_pcm[i], v->channel_pcm[i] + begin, sizeof(float) * (size_t)vb->pcm_len);
  }

  if (v->at_end && v->center >= v->at_end) {
    v->at_end = -1;
    vb->at_end = 1;
    return 1;
  }
  vb->at_end = 0;

  int32_t lw = bs[1];
  int32_t &lag = lag_of(es);
  int32_t slid_center_next = center_next - lag;
  int32_t shift = slid_center_next - lw / 2;
  int64_t advance = 0;
  if (shift > 0) {
    lag += shift;
    advance = shift;
  }
  v->prev_long = v->cur_long;
  v->cur_long = v->next_long;
  v->center = center_next;
  if (v->at_end) {
    int32_t slid_end = v->at_end - lag;
    if (slid_end <= 0) {
      v->at_end = -1;
    } else if (v->center >= v->at_end) {
      advance = advance + v->at_end - v->center;
    }
  }
  v->granule += advance;
  // the deferred slide happens once the dead prefix outgrows the live data
  if (lag > v->pcm_end - lag) compact(v);
  return 1;
}

extern "C" int32_t vorbis_analysis(vorbis_block *vb, ogg_packet *op) {
  if (!vb || !vb->encoder || !vb->state || !block_extra(vb)) return VB_ERR_ARGUMENT;
  vorbis_dsp_context *v = vb->state;
  vorbis_encoder_state *es = enc_state(v);
  if (!es) return VB_ERR_ARGUMENT;
  vorbis_codec_setup *ci = v->info->setup;
  vb->mode_bits_spent = vb->time_bits_spent = vb->floor_bits_spent = vb->residue_bits_spent = 0;
  for (int i = 0; i < VORBIS_PACKETS; i++) oggpack_reset(vb->encoder->writers[i]);
  vb->encoder->out_of_memory = 0;
  int32_t mode = vb->mode_number;
  if (mode < 0 || mode >= ci->mode_count) return VB_ERR_ARGUMENT;
  int32_t mapping = ci->modes[mode]->mapping_index;
  int32_t rc = _mapping_P[ci->mapping_types[mapping]]->analyse(vb, ci->mapping_settings[mapping]);
  if (rc) return rc;
  // a packet writer that could not grow has dropped its packet, and a block
  // short of scratch memory has left some of it uncoded
  if (vb->encoder->out_of_memory) return VB_ERR_STATE;
  for (int i = 0; i < VORBIS_PACKETS; i++)
    if (!vb->encoder->writers[i]->data) return VB_ERR_STATE;
  if (op) {
    if (es->bitrate.managed) return VB_ERR_ARGUMENT;
    oggpack_state *w = vb->encoder->writers[7];
    op->payload = oggpack_get_buffer(w);
    op->size = oggpack_bytes(w);
    op->is_first = 0;
    op->is_last = vb->at_end;
    op->granule = vb->granule;
    op->sequence = vb->block_seq;
  }
  return 0;
}
