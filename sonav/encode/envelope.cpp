// Transient detector: a 128-point MDCT every 64 samples per channel, band
// amplitudes compared against their recent past, marks per step and the
// search for the next block size.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "sonav/encode/enc_kernels.h"
#include "sonav/encode/enc_math.h"
#include "sonav/encode/encoder_internal.h"

// Finds transients so that the encoder can choose its next block size. envelope_search runs
// envelope_amp over each new step of every channel, ORs the channels' bits into marks, then walks
// the marks from search_pos until it can decide. Band history is kept per channel in filters,
// while stretch, the capped count of steps since the last attack, is shared by the channels. Marks
// and positions count from the start of the PCM buffer, so envelope_shift has to follow whenever
// that buffer is moved down.
static const int32_t kBandBegin[ENV_BANDS] = {2, 4, 6, 9, 13, 17, 22};
// Begin and width count coefficient pairs, of which there are ENV_WINDOW / 4 = 32. The last band
// reads pairs 22 to 29; neighbouring bands overlap.
static const int32_t kBandWidth[ENV_BANDS] = {4, 5, 6, 8, 8, 8, 8};

// Zeroes e first, so e must not own buffers on entry. After a -1, earlier allocations stay in e
// for envelope_clear to free.
int32_t envelope_init(vorbis_envelope *e, const vorbis_psy_global_setting *g, int32_t channels,
                      int32_t long_size) {
  memset(e, 0, sizeof(*e));
  e->channels = channels;
  e->minenergy = g->preecho_minenergy;
  vorbis_mdct_init(&e->mdct, ENV_WINDOW);
  if (!e->mdct.scratch || enc_mdct_own_tables(&e->mdct) < 0) return -1;
  for (int32_t i = 0; i < ENV_WINDOW; i++) {
    float s = (float)enc_sinpi((double)i / (ENV_WINDOW - 1.0));
    e->window[i] = s * s;
  }
  for (int32_t b = 0; b < ENV_BANDS; b++) {
    envelope_band *band = &e->bands[b];
    band->begin = kBandBegin[b];
    band->width = kBandWidth[b];
    float sum = 0.0f;
    for (int32_t i = 0; i < band->width; i++) {
      band->window[i] = (float)enc_sinpi(((double)i + 0.5) / (double)band->width);
      sum += band->window[i];
    }
    // Makes the weights sum to 1, so a band whose points are all equal yields that same value
    // whatever its width.
    band->total = 1.0f / sum;
  }
  e->filters = (envelope_filter *)calloc((size_t)channels * ENV_BANDS, sizeof(envelope_filter));
  e->mark_capacity = 128;
  e->mark_store = (int32_t *)calloc((size_t)e->mark_capacity, sizeof(int32_t));
  if (!e->filters || !e->mark_store) return -1;
  e->current_mark = -1;
  e->search_pos = long_size / 2;
  return 0;
}

void envelope_clear(vorbis_envelope *e) {
  vorbis_mdct_clear(&e->mdct);
  free(e->filters);
  free(e->mark_store);
  memset(e, 0, sizeof(*e));
}

// Bits of one channel at one step: 1 pre-echo, 2 post-echo, 4 stretch reset.
static int32_t envelope_amp(vorbis_envelope *e, const vorbis_psy_global_setting *g, const float *data,
                            envelope_filter *filters) {
  float vec[ENV_WINDOW];
  float coeff[ENV_WINDOW / 2];
  int32_t ret = 0;
  int32_t lookback = e->stretch / 2;
  if (lookback < 2) lookback = 2;
  // Triggering again soon after an attack is made harder. Up to stretch 5 the full penalty
  // applies; at stretch 10 it is 10 / 2 - 2 = 3 lower, and it never falls below 0.
  float penalty = g->stretch_penalty - (float)(e->stretch / 2 - 2);
  if (penalty < 0.0f) penalty = 0.0f;
  if (penalty > g->stretch_penalty) penalty = g->stretch_penalty;
  for (int32_t i = 0; i < ENV_WINDOW; i++) vec[i] = data[i] * e->window[i];
  enc_mdct_forward(&e->mdct, vec, coeff);

  envelope_filter *f = &filters[0];
  float temp = coeff[0] * coeff[0] + 0.7f * coeff[1] * coeff[1] + 0.2f * coeff[2] * coeff[2];
  float decay;
  int32_t ptr = f->near_index;
  // near_total is a running sum over the ring. Once per lap it is rebuilt from near_partial, the
  // plain sum of the last lap, so rounding errors from the repeated add and subtract cannot pile
  // up. decay is taken before the oldest entry is subtracted, hence the division by ENV_NEAR_RING
  // + 1.
  if (ptr == 0) {
    decay = f->near_total = f->near_partial + temp;
    f->near_partial = temp;
  } else {
    decay = f->near_total += temp;
    f->near_partial += temp;
  }
  f->near_total -= f->near_dc[ptr];
  f->near_dc[ptr] = temp;
  decay *= 1.0f / (ENV_NEAR_RING + 1);
  f->near_index = ptr + 1 >= ENV_NEAR_RING ? 0 : ptr + 1;
  decay = enc_fast_db(decay) * 0.5f - 15.0f;

  float points[ENV_WINDOW / 4];
  for (int32_t i = 0; i < ENV_WINDOW / 2; i += 2) {
    float val = coeff[i] * coeff[i] + coeff[i + 1] * coeff[i + 1];
    val = enc_fast_db(val) * 0.5f;
    if (val < decay) val = decay;
    if (val < e->minenergy) val = e->minenergy;
    points[i >> 1] = val;
    // The lower limit falls by 8 per point: it starts 15 under the near average and is 39 under it
    // at the fourth point.
    decay -= 8.0f;
  }

  for (int32_t b = 0; b < ENV_BANDS; b++) {
    const envelope_band *band = &e->bands[b];
    envelope_filter *bf = &filters[b];
    float acc = 0.0f;
    for (int32_t i = 0; i < band->width; i++) acc += points[i + band->begin] * band->window[i];
    acc *= band->total;
    int32_t self = bf->amp_index;
    int32_t p = self - 1;
    if (p < 0) p += ENV_AMP_RING;
    // Compares the louder and the quieter of the newest two steps with the extremes of the
    // lookback steps before them, so a rise or fall spread over two steps still counts.
    float postmax = acc > bf->amp[p] ? acc : bf->amp[p];
    float postmin = acc < bf->amp[p] ? acc : bf->amp[p];
    float premax = -99999.0f, premin = 99999.0f;
    for (int32_t i = 0; i < lookback; i++) {
      p--;
      if (p < 0) p += ENV_AMP_RING;
      if (bf->amp[p] > premax) premax = bf->amp[p];
      if (bf->amp[p] < premin) premin = bf->amp[p];
    }
    bf->amp[self] = acc;
    bf->amp_index = self + 1 >= ENV_AMP_RING ? 0 : self + 1;
    if (postmax - premax > g->preecho_thresh[b] + penalty) ret |= 1 | 4;
    if (postmin - premin < g->postecho_thresh[b] - penalty) ret |= 2;
  }
  return ret;
}

static int32_t ensure_marks(vorbis_envelope *e, int32_t entries) {
  if (entries <= e->mark_capacity) return 0;
  int32_t cap = entries * 2;
  int32_t *p = (int32_t *)realloc(e->mark_store, (size_t)cap * sizeof(int32_t));
  if (!p) return -1;
  // envelope_mark_in may read up to the capacity, so the new tail must hold zeros.
  memset(p + e->mark_capacity, 0, (size_t)(cap - e->mark_capacity) * sizeof(int32_t));
  e->mark_store = p;
  e->mark_capacity = cap;
  return 0;
}

int32_t envelope_search(vorbis_dsp_context *v) {
  vorbis_codec_setup *ci = v->info->setup;
  const vorbis_psy_global_setting *g = ci->psy_global;
  vorbis_encoder_state *es = enc_state(v);
  vorbis_envelope *e = &es->envelope;
  int32_t first = e->analysed_to / ENV_STEP;
  // Step j reads samples 64 j to 64 j + 127. With pcm_end 1024, last is 12 and the final step ends
  // at sample 831.
  int32_t last = v->pcm_end / ENV_STEP - 4;
  if (first < 0) first = 0;
  if (ensure_marks(e, last + 6) < 0) return -1;
  int32_t *mark = env_marks(e);
  for (int32_t j = first; j < last; j++) {
    int32_t ret = 0;
    e->stretch++;
    if (e->stretch > ENV_MAX_STRETCH) e->stretch = ENV_MAX_STRETCH;
    for (int32_t i = 0; i < e->channels; i++)
      ret |= envelope_amp(e, g, v->channel_pcm[i] + (int64_t)ENV_STEP * j, e->filters + i * ENV_BANDS);
    // Clears two ahead because this step may set mark[j + 1], which the next step must not wipe.
    mark[j + 2] = 0;
    if (ret & 1) {
      mark[j] = 1;
      mark[j + 1] = 1;
    }
    if (ret & 2) {
      mark[j] = 1;
      if (j > 0) mark[j - 1] = 1;
    }
    // The increment at the top of the next step brings this to 0.
    if (ret & 4) e->stretch = -1;
  }
  if (last > first) e->analysed_to = last * ENV_STEP;

  int32_t center = v->center;
  int32_t test = center + ci->block_sizes[v->cur_long] / 4 + ci->block_sizes[1] / 2 + ci->block_sizes[0] / 4;
  int32_t j = e->search_pos > 0 ? e->search_pos : 0;
  // Stops short of the newest analysed step, because the step after it can still set its mark
  // through mark[j - 1]. Running out of steps here returns -1, undecided.
  while (j < e->analysed_to - ENV_STEP) {
    if (j >= test) return 1;
    e->search_pos = j;
    if (mark[j / ENV_STEP] && j > center) {
      e->current_mark = j;
      return 0;
    }
    j += ENV_STEP;
  }
  return -1;
}

int32_t envelope_mark_in(vorbis_envelope *e, int32_t begin, int32_t end) {
  if (e->current_mark >= begin && e->current_mark < end) return 1;
  int32_t first = begin / ENV_STEP, last = end / ENV_STEP;
  if (first < 0) first = 0;
  int32_t limit = e->mark_capacity;
  if (last > limit) last = limit;
  const int32_t *mark = env_marks(e);
  for (int32_t i = first; i < last; i++)
    if (mark[i]) return 1;
  return 0;
}

void envelope_shift(vorbis_envelope *e, int32_t shift) {
  // The two extra entries were already set or cleared by the last step analysed, and the next
  // search builds on them.
  int32_t small_size = e->analysed_to / ENV_STEP + 2;
  // Marks move by whole steps but positions by samples, so shift should be a multiple of ENV_STEP:
  // 100 would move marks by 64 samples and positions by 100.
  int32_t small_shift = shift / ENV_STEP;
  if (small_size > e->mark_capacity) small_size = e->mark_capacity;
  if (small_shift > 0 && small_size > small_shift)
    memmove(e->mark_store, e->mark_store + small_shift, (size_t)(small_size - small_shift) * sizeof(int32_t));
  e->analysed_to -= shift;
  if (e->current_mark >= 0) e->current_mark -= shift;
  e->search_pos -= shift;
  if (e->search_pos < 0) e->search_pos = 0;
  if (e->analysed_to < 0) e->analysed_to = 0;
}
