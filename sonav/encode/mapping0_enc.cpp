// Mapping type 0, forward: transforms, masking curves and floor fits per
// channel, then per packet grade the packet header, floors, coupled and
// quantised residues and residue codewords.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "sonav/encode/enc_kernels.h"
#include "sonav/encode/encoder_internal.h"

// The largest residue magnitude the built-in residue books reach; values are
// held inside it after coupling so that every value stays encodable.
#define RESIDUE_REACH 3612.0f

// Turns one windowed block into finished packets: a single packet normally, or fifteen
// alternatives when the bitrate is managed. Work that does not depend on the grade, namely
// spectra, masks, floor fits and sort orders, is done once, and the last loop then writes each
// grade from it. The channel's sample buffer is reused in place throughout, holding samples, then
// log spectra, then residues, so the stages cannot be reordered. Scratch memory comes from the
// block's own allocator and is not freed here. Failures return VB_ERR_FAIL before any packet bit
// is written.
int32_t vorbis_mapping0_analyse(vorbis_block *vb, void *vs) {
  const vorbis_mapping0_setting *m = (const vorbis_mapping0_setting *)vs;
  vorbis_dsp_context *vd = vb->state;
  vorbis_info *vi = vd->info;
  vorbis_codec_setup *ci = vi->setup;
  vorbis_codec_state *b = vd->backend;
  vorbis_encoder_state *es = enc_state(vd);
  vorbis_block_extra *bx = block_extra(vb);
  if (!es || !bx || !m || !ci->psy_global) return VB_ERR_FAIL;
  const vorbis_psy_global_setting *g = ci->psy_global;
  int32_t ch = vi->channels;
  int32_t n = vb->pcm_len, half = n / 2;
  int32_t W = vb->cur_long;
  // Long blocks use the entries from 2 up: block_kind 1 gives index 1 when short and 3 when long.
  // An index past the end falls back to the last entry, so with two entries that 3 becomes 1.
  int32_t psy_index = bx->block_kind + (W ? 2 : 0);
  if (psy_index >= es->psy_count) psy_index = es->psy_count - 1;
  const vorbis_psy_work *psy = &es->psy[psy_index];
  // The tables must cover exactly half the block, since the buffers below are sized by half and
  // handed to the psy calls without a length.
  if (psy->n != half) return VB_ERR_FAIL;
  int32_t managed = es->bitrate.managed;
  int32_t mode = vb->mode_number;

  // The floor work pointers are cast to the type 1 struct further down, so any other floor type
  // has to be refused first.
  for (int32_t i = 0; i < ch; i++) {
    int32_t floorno = m->submap_floor[m->channel_submap[i]];
    if (ci->floor_types[floorno] != 1) return VB_ERR_FAIL;
  }

  float **mdct = (float **)vorbis_block_alloc(vb, (int64_t)sizeof(float *) * ch);
  int32_t **ilog = (int32_t **)vorbis_block_alloc(vb, (int64_t)sizeof(int32_t *) * ch);
  int32_t ***posts = (int32_t ***)vorbis_block_alloc(vb, (int64_t)sizeof(int32_t **) * ch);
  int32_t **sorted = (int32_t **)vorbis_block_alloc(vb, (int64_t)sizeof(int32_t *) * ch);
  float *noise = (float *)vorbis_block_alloc(vb, (int64_t)sizeof(float) * half);
  float *tone = (float *)vorbis_block_alloc(vb, (int64_t)sizeof(float) * half);
  float *mask = (float *)vorbis_block_alloc(vb, (int64_t)sizeof(float) * half);
  float *work = (float *)vorbis_block_alloc(vb, (int64_t)sizeof(float) * half * 7);
  float *seed = (float *)vorbis_block_alloc(vb, (int64_t)sizeof(float) * psy->total_octave_lines);
  int32_t *stack = (int32_t *)vorbis_block_alloc(vb, (int64_t)sizeof(int32_t) * psy->total_octave_lines * 2);
  float *local_peak = (float *)vorbis_block_alloc(vb, (int64_t)sizeof(float) * ch);
  int32_t *nonzero = (int32_t *)vorbis_block_alloc(vb, (int64_t)sizeof(int32_t) * ch);
  float **bundle = (float **)vorbis_block_alloc(vb, (int64_t)sizeof(float *) * ch);
  int32_t *zerobundle = (int32_t *)vorbis_block_alloc(vb, (int64_t)sizeof(int32_t) * ch);
  float **residue = (float **)vorbis_block_alloc(vb, (int64_t)sizeof(float *) * ch);
  float **quant = (float **)vorbis_block_alloc(vb, (int64_t)sizeof(float *) * ch);
  if (!mdct || !ilog || !posts || !sorted || !noise || !tone || !mask || !work || !seed || !stack || !local_peak ||
      !nonzero || !bundle || !zerobundle || !residue || !quant)
    return VB_ERR_FAIL;

  // transforms and the log FFT spectrum
  float scale_db = enc_fast_db(4.0f / (float)n) + 0.345f;
  // The loudest peak carries over from earlier blocks, and this block can only raise it.
  float global_peak = vb->encoder->peak_amplitude;
  vorbis_rfft *fft = &es->fft[W];
  for (int32_t i = 0; i < ch; i++) {
    float *pcm = vb->channel_pcm[i];
    mdct[i] = (float *)vorbis_block_alloc(vb, (int64_t)sizeof(float) * half);
    ilog[i] = (int32_t *)vorbis_block_alloc(vb, (int64_t)sizeof(int32_t) * half);
    posts[i] = (int32_t **)vorbis_block_alloc(vb, (int64_t)sizeof(int32_t *) * VORBIS_PACKETS);
    if (!mdct[i] || !ilog[i] || !posts[i]) return VB_ERR_FAIL;
    // Grades that get no fit must read as null, because the packet loop passes posts[i][k] to
    // floor1_encode whatever it holds.
    memset(posts[i], 0, sizeof(int32_t *) * VORBIS_PACKETS);
    // The window comes first because both transforms read the windowed samples. The MDCT then has
    // to run before the FFT, which overwrites pcm with its result.
    vorbis_window_apply(pcm, b->window_index, ci->block_sizes, vb->prev_long, W, vb->next_long);
    enc_mdct_forward(&b->transforms[W], pcm, mdct[i]);
    rfft_forward(fft, pcm);
    float peak = enc_log_power(pcm, n, scale_db);
    if (peak > 0.0f) peak = 0.0f;
    local_peak[i] = peak;
    // The tone masks need the peak over all channels, which is why masking waits for a second
    // loop.
    if (peak > global_peak) global_peak = peak;
  }

  // masking curves and floor fits
  for (int32_t i = 0; i < ch; i++) {
    int32_t floorno = m->submap_floor[m->channel_submap[i]];
    vorbis_floor1_work *fw = (vorbis_floor1_work *)b->floor_work[floorno];
    float *logfft = vb->channel_pcm[i];
    // The lower half of the buffer still holds the log FFT spectrum; the upper half is free to
    // take the log MDCT.
    float *logmdct = logfft + half;
    enc_log_magnitude(mdct[i], logmdct, half);
    psy_noise_mask(psy, logmdct, noise, work);
    psy_tone_mask(psy, logfft, tone, global_peak, local_peak[i], seed, stack);
    // The noise and tone curves are computed once and only mixed again for each fit. Mask is
    // overwritten by every mix, so each fit must directly follow its own.
    psy_offset_and_mix(psy, noise, tone, 1, mask, mdct[i], logmdct);
    posts[i][7] = floor1_fit(vb, fw, logmdct, mask);
    // Without a middle fit the channel has no floor in any grade, and all its slots stay null.
    if (managed && posts[i][7]) {
      psy_offset_and_mix(psy, noise, tone, 2, mask, mdct[i], logmdct);
      posts[i][14] = floor1_fit(vb, fw, logmdct, mask);
      psy_offset_and_mix(psy, noise, tone, 0, mask, mdct[i], logmdct);
      posts[i][0] = floor1_fit(vb, fw, logmdct, mask);
      // Only slots 0, 7 and 14 are fitted; the rest are blended with weights in 65536ths. Slot 3
      // lies 3 * 65536 / 7 = 28086 of the way from 0 to 7, and slot 10 equally far from 7 to 14.
      for (int32_t k = 1; k < 7; k++) posts[i][k] = floor1_interpolate(vb, fw, posts[i][0], posts[i][7], k * 65536 / 7);
      for (int32_t k = 8; k < 14; k++)
        posts[i][k] = floor1_interpolate(vb, fw, posts[i][7], posts[i][14], (k - 7) * 65536 / 7);
    }
  }
  vb->encoder->peak_amplitude = global_peak;

  // coupling memos and normalisation orders (from the attenuated spectra)
  float **memo = nullptr;
  int32_t **msort = nullptr;
  if (m->coupling_steps > 0) {
    memo = (float **)vorbis_block_alloc(vb, (int64_t)sizeof(float *) * m->coupling_steps);
    msort = (int32_t **)vorbis_block_alloc(vb, (int64_t)sizeof(int32_t *) * m->coupling_steps);
    if (!memo || !msort) return VB_ERR_FAIL;
    for (int32_t i = 0; i < m->coupling_steps; i++) {
      memo[i] = (float *)vorbis_block_alloc(vb, (int64_t)sizeof(float) * half);
      if (!memo[i]) return VB_ERR_FAIL;
      // One memo serves every grade, built with the point limit of the middle one.
      psy_couple_memo(psy, g, mdct[m->coupling_magnitude[i]], mdct[m->coupling_angle[i]], memo[i],
                      g->coupling_pointlimit[W][7]);
      msort[i] = nullptr;
      if (psy->setting->normal_point_p) {
        msort[i] = (int32_t *)vorbis_block_alloc(vb, (int64_t)sizeof(int32_t) * half);
        if (!msort[i]) return VB_ERR_FAIL;
        psy_couple_sort(psy, memo[i], msort[i]);
      }
    }
  }
  for (int32_t i = 0; i < ch; i++) {
    sorted[i] = nullptr;
    if (psy->setting->normal_channel_p) {
      sorted[i] = (int32_t *)vorbis_block_alloc(vb, (int64_t)sizeof(int32_t) * half);
      if (!sorted[i]) return VB_ERR_FAIL;
      psy_normalise_sort(psy, mdct[i], sorted[i]);
    }
    // The log spectra are finished with once the floors are fitted, so the two halves of the
    // buffer now become residue and quantised output.
    residue[i] = vb->channel_pcm[i];
    quant[i] = vb->channel_pcm[i] + half;
  }

  // Both ends are inclusive: 0 to 14 when managed, otherwise grade 7 alone.
  int32_t k0 = managed ? 0 : 7, k1 = managed ? 14 : 7;
  for (int32_t k = k0; k <= k1; k++) {
    oggpack_state *opb = vb->encoder->writers[k];
    int32_t lowpass = g->sliding_lowpass[W][k];
    // A leading 0 bit marks an audio packet in Vorbis; header packets start with 1.
    oggpack_write(opb, 0, 1);
    oggpack_write(opb, (uint32_t)mode, b->mode_bits);
    // Only long blocks carry the neighbour sizes, since their window shape depends on them.
    if (W) {
      oggpack_write(opb, (uint32_t)vb->prev_long, 1);
      oggpack_write(opb, (uint32_t)vb->next_long, 1);
    }
    for (int32_t i = 0; i < ch; i++) {
      int32_t floorno = m->submap_floor[m->channel_submap[i]];
      vorbis_floor1_work *fw = (vorbis_floor1_work *)b->floor_work[floorno];
      // Encoding the floor comes before removing it, because psy_remove_floor works from the curve
      // left in ilog. Residue and quant are refilled for every grade.
      nonzero[i] = floor1_encode(opb, vb, fw, posts[i][k], ilog[i]);
      psy_remove_floor(psy, mdct[i], ilog[i], residue[i], lowpass);
      psy_normalise(psy, residue[i], quant[i], sorted[i]);
    }
    // Coupling mixes channels, so it waits until all of them have been normalised.
    if (m->coupling_steps > 0) {
      psy_couple_input in = {mdct, residue, quant, ilog, nonzero, memo, msort};
      psy_couple(psy, g, m, &in, k, lowpass);
    }
    for (int32_t i = 0; i < ch; i++) enc_clamp(quant[i], half, RESIDUE_REACH);
    for (int32_t s = 0; s < m->submap_count; s++) {
      int32_t count = 0;
      for (int32_t j = 0; j < ch; j++) {
        if (m->channel_submap[j] != s) continue;
        // Channels of this submap are packed together: with submaps 0, 1, 0, submap 0 gets
        // channels 0 and 2 and a count of 2. Despite the name, a 1 here marks a channel whose
        // floor was nonzero.
        zerobundle[count] = nonzero[j] ? 1 : 0;
        bundle[count++] = quant[j];
      }
      int32_t resno = m->submap_residue[s];
      const vorbis_residue_ops *ops = _residue_P[ci->residue_types[resno]];
      void *rw = b->residue_work[resno];
      int32_t **classes;
      if (ci->residue_types[resno] == 0) {
        // A null classification is not treated as an error; the submap simply adds no residue bits
        // to the packet.
        classes = vorbis_residue0_classify(vb, rw, bundle, zerobundle, count);
        if (classes) vorbis_residue0_encode(opb, vb, rw, bundle, zerobundle, count, classes);
      } else {
        classes = ops->classify(vb, rw, bundle, zerobundle, count);
        if (classes) ops->encode(opb, vb, rw, bundle, zerobundle, count, classes);
      }
    }
  }
  return 0;
}
