// Mapping type 0: setup section and the decode of one audio packet's
// floors, residues, channel coupling and inverse transform.
#include <stdlib.h>
#include <string.h>

#include "sonav/decode/bitread.h"
#include "sonav/decode/codec_internal.h"

// Reads, writes and frees the type 0 mapping, which assigns channels to submaps and lists the
// channel pairs to decouple, and uses it to turn one audio packet into time-domain samples. The
// setup reader checks every index it stores, and the synthesis code then uses those indexes
// unchecked. Synthesis order is fixed: floors come first in the packet, then residues, followed by
// decoupling, floor rendering and the inverse transform. The functions are reached through the
// operations table at the end.
static void mapping0_release_setup(void *p) {
  if (p) {
    memset(p, 0, sizeof(vorbis_mapping0_setting));
    free(p);
  }
}

static void mapping0_write_setup(vorbis_info *vi, const void *vs, oggpack_state *opb) {
  const vorbis_mapping0_setting *s = (const vorbis_mapping0_setting *)vs;
  if (s->submap_count > 1) {
    oggpack_write(opb, 1, 1);
    oggpack_write(opb, (uint32_t)(s->submap_count - 1), 4);
  } else {
    oggpack_write(opb, 0, 1);
  }
  // Channel numbers take just enough bits for the highest one: 2 channels need 1 bit, 6 channels
  // need 3. The reader computes the same width, so both must change together.
  int32_t bits = vorbis_ilog((uint32_t)vi->channels - 1);
  if (s->coupling_steps > 0) {
    oggpack_write(opb, 1, 1);
    oggpack_write(opb, (uint32_t)(s->coupling_steps - 1), 8);
    for (int32_t i = 0; i < s->coupling_steps; i++) {
      oggpack_write(opb, (uint32_t)s->coupling_magnitude[i], bits);
      oggpack_write(opb, (uint32_t)s->coupling_angle[i], bits);
    }
  } else {
    oggpack_write(opb, 0, 1);
  }
  oggpack_write(opb, 0, 2);
  // With a single submap the channel assignments are left out, and the reader leaves them at 0.
  if (s->submap_count > 1)
    for (int32_t i = 0; i < vi->channels; i++) oggpack_write(opb, (uint32_t)s->channel_submap[i], 4);
  for (int32_t i = 0; i < s->submap_count; i++) {
    oggpack_write(opb, 0, 8);
    oggpack_write(opb, (uint32_t)s->submap_floor[i], 8);
    oggpack_write(opb, (uint32_t)s->submap_residue[i], 8);
  }
}

// Returns a newly allocated setting, or null after freeing it if any field is invalid or the data
// runs out. Floors and residues must already have been read, since their counts bound the indexes
// here.
static void *mapping0_read_setup(vorbis_info *vi, oggpack_state *opb) {
  vorbis_codec_setup *ci = vi->setup;
  vorbis_mapping0_setting *s = (vorbis_mapping0_setting *)calloc(1, sizeof(*s));
  if (!s) return nullptr;
  int32_t bits = vorbis_ilog((uint32_t)vi->channels - 1);
  int32_t flag = br_read1(opb);
  if (flag < 0) goto bad;
  if (flag) {
    s->submap_count = br_read(opb, 4) + 1;
    if (s->submap_count <= 0) goto bad;
  } else {
    s->submap_count = 1;
  }
  flag = br_read1(opb);
  if (flag < 0) goto bad;
  if (flag) {
    s->coupling_steps = br_read(opb, 8) + 1;
    if (s->coupling_steps <= 0) goto bad;
    for (int32_t i = 0; i < s->coupling_steps; i++) {
      int32_t m = s->coupling_magnitude[i] = br_read(opb, bits);
      int32_t a = s->coupling_angle[i] = br_read(opb, bits);
      // The two channels of a pair must differ and both exist. A mono stream can therefore have no
      // coupling steps, as no two distinct numbers lie below 1.
      if (m < 0 || a < 0 || m == a || m >= vi->channels || a >= vi->channels) goto bad;
    }
  }
  if (br_read(opb, 2) != 0) goto bad;  // reserved
  // When there is one submap nothing is read, and calloc has already put each channel in submap 0.
  if (s->submap_count > 1) {
    for (int32_t i = 0; i < vi->channels; i++) {
      s->channel_submap[i] = br_read(opb, 4);
      if (s->channel_submap[i] < 0 || s->channel_submap[i] >= s->submap_count) goto bad;
    }
  }
  for (int32_t i = 0; i < s->submap_count; i++) {
    if (br_read(opb, 8) < 0) goto bad;  // unused time value
    s->submap_floor[i] = br_read(opb, 8);
    if (s->submap_floor[i] < 0 || s->submap_floor[i] >= ci->floor_count) goto bad;
    s->submap_residue[i] = br_read(opb, 8);
    if (s->submap_residue[i] < 0 || s->submap_residue[i] >= ci->residue_count) goto bad;
  }
  return s;
bad:
  mapping0_release_setup(s);
  return nullptr;
}

static int32_t mapping0_synthesise(vorbis_block *vb, void *vs) {
  const vorbis_mapping0_setting *s = (const vorbis_mapping0_setting *)vs;
  vorbis_dsp_context *vd = vb->state;
  vorbis_info *vi = vd->info;
  vorbis_codec_setup *ci = vi->setup;
  vorbis_codec_state *b = vd->backend;
  int32_t ch = vi->channels;
  int32_t n = vb->pcm_len;
  int32_t half = n / 2;

  // These per-channel work arrays come from the block's own allocator, so nothing here frees them.
  float **pcmbundle = (float **)vorbis_block_alloc(vb, (int64_t)sizeof(float *) * ch);
  int32_t *zerobundle = (int32_t *)vorbis_block_alloc(vb, (int64_t)sizeof(int32_t) * ch);
  int32_t *nonzero = (int32_t *)vorbis_block_alloc(vb, (int64_t)sizeof(int32_t) * ch);
  void **floormemo = (void **)vorbis_block_alloc(vb, (int64_t)sizeof(void *) * ch);
  if (!pcmbundle || !zerobundle || !nonzero || !floormemo) return VB_ERR_PACKET;

  // Floor data for all channels precedes the residue data in the packet, so this loop has to
  // finish before any residue is decoded. A null result means the channel has no floor in this
  // packet. The first half of its buffer is cleared for the residue's spectrum.
  for (int32_t i = 0; i < ch; i++) {
    int32_t submap = s->channel_submap[i];
    int32_t floorno = s->submap_floor[submap];
    floormemo[i] = _floor_P[ci->floor_types[floorno]]->decode_packet(vb, b->floor_work[floorno]);
    nonzero[i] = floormemo[i] ? 1 : 0;
    memset(vb->channel_pcm[i], 0, sizeof(float) * (size_t)half);
  }
  for (int32_t i = 0; i < s->coupling_steps; i++) {
    int32_t m = s->coupling_magnitude[i], a = s->coupling_angle[i];
    // Decoupling mixes both vectors of a pair, so if either channel is active the residue of both
    // must be decoded: flags 1 and 0 become 1 and 1. floormemo is left alone and still tells which
    // channels really had a floor.
    if (nonzero[m] || nonzero[a]) nonzero[m] = nonzero[a] = 1;
  }
  for (int32_t i = 0; i < s->submap_count; i++) {
    int32_t chs = 0;
    // Gathers the channels of this submap into compact arrays. With channel_submap 0, 1, 0, submap
    // 0 gets channels 0 and 2 and chs is 2.
    for (int32_t j = 0; j < ch; j++) {
      if (s->channel_submap[j] == i) {
        zerobundle[chs] = nonzero[j];
        pcmbundle[chs++] = vb->channel_pcm[j];
      }
    }
    int32_t resno = s->submap_residue[i];
    _residue_P[ci->residue_types[resno]]->decode(vb, b->residue_work[resno], pcmbundle, zerobundle, chs);
  }
  // Steps are undone last to first, because a channel may appear in several pairs and a later step
  // may have used an earlier one's output.
  for (int32_t i = s->coupling_steps - 1; i >= 0; i--) {
    float *pcmM = vb->channel_pcm[s->coupling_magnitude[i]];
    float *pcmA = vb->channel_pcm[s->coupling_angle[i]];
    vorbis_decouple(pcmM, pcmA, half);
  }
  // Rendering the floor must follow decoupling, which works on residue values before the spectral
  // envelope is applied.
  for (int32_t i = 0; i < ch; i++) {
    int32_t submap = s->channel_submap[i];
    int32_t floorno = s->submap_floor[submap];
    _floor_P[ci->floor_types[floorno]]->render(vb, b->floor_work[floorno], floormemo[i], vb->channel_pcm[i]);
  }
  vorbis_mdct *t = &b->transforms[vb->cur_long ? 1 : 0];
  // Runs in place: the half-length spectrum at the start of each buffer is replaced by the block's
  // time-domain samples.
  for (int32_t i = 0; i < ch; i++) vorbis_mdct_backward(t, vb->channel_pcm[i], vb->channel_pcm[i]);
  return 0;
}

// The entries are matched by position, so their order must follow the members of
// vorbis_mapping_ops.
const vorbis_mapping_ops vorbis_mapping0_ops = {
    mapping0_write_setup, mapping0_read_setup, mapping0_release_setup, vorbis_mapping0_analyse,
    mapping0_synthesise,
};
