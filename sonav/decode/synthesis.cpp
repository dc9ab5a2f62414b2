// Decoder state, blocks and their scratch memory, audio packet decoding,
// overlap-add, granule bookkeeping and sample output.
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sonav/decode/bitread.h"
#include "sonav/decode/codec_internal.h"

// Granule positions come from the stream: differences of hostile values
// saturate instead of overflowing.
static inline int64_t sat_sub(int64_t a, int64_t b) {
  int64_t r;
  // A difference overflows only when the signs differ, so comparing a with b tells which end was
  // passed.
  if (__builtin_sub_overflow(a, b, &r)) return a > b ? INT64_MAX : INT64_MIN;
  return r;
}
static inline int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  // A sum overflows upward only when b is positive.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// Indexed by the type numbers in the setup with no range test at the point of use, so these must
// be valid before vorbis_dsp_start or vorbis_synthesis runs.
const struct vorbis_floor_ops *const _floor_P[2] = {&vorbis_floor0_ops, &vorbis_floor1_ops};
const struct vorbis_residue_ops *const _residue_P[3] = {&vorbis_residue0_ops, &vorbis_residue1_ops,
                                                        &vorbis_residue2_ops};
const struct vorbis_mapping_ops *const _mapping_P[1] = {&vorbis_mapping0_ops};

// ---------------------------------------------------------------- scratch memory
struct vorbis_arena_chunk {
  // Keeps an outgrown arena block alive until the next reset, because pointers handed out earlier
  // still lead into it.
  unsigned char *ptr;
  vorbis_arena_chunk *next;
};

static void *block_alloc(vorbis_block *vb, int64_t bytes);

// A failure is also marked on an encoder's block, whose analysis then reports
// it (a null result alone can mean "nothing to code" to some callers).
void *vorbis_block_alloc(vorbis_block *vb, int64_t bytes) {
  void *p = block_alloc(vb, bytes);
  if (!p && vb->encoder) vb->encoder->out_of_memory = 1;
  return p;
}

// Bump allocator for data that lives until the next arena reset; there is no way to free a single
// piece, and the memory is not cleared. When the block is full it is retired rather than resized,
// since a resize could move memory that callers still hold.
static void *block_alloc(vorbis_block *vb, int64_t bytes) {
  if (bytes < 0) return nullptr;
  // Rounds up to a multiple of 8, so 13 becomes 16 and the next piece stays aligned. A request for
  // 0 still takes 8 bytes and gets a pointer of its own.
  bytes = (bytes + 7) & ~(int64_t)7;
  if (bytes == 0) bytes = 8;
  if (bytes + vb->arena_used > vb->arena_size) {
    if (vb->arena) {
      vorbis_arena_chunk *link = (vorbis_arena_chunk *)malloc(sizeof(*link));
      if (!link) return nullptr;
      link->ptr = vb->arena;
      link->next = vb->arena_retired;
      vb->arena_retired = link;
      vb->arena_retired_bytes += vb->arena_size;
    }
    // The new block has just the size of this request, so a growing packet retires block after
    // block until vorbis_block_reset_arena merges them. On failure size and use are both 0, and
    // the next request tries again.
    vb->arena = (unsigned char *)malloc((size_t)bytes);
    vb->arena_size = vb->arena ? bytes : 0;
    vb->arena_used = 0;
    if (!vb->arena) return nullptr;
  }
  void *p = vb->arena + vb->arena_used;
  vb->arena_used += bytes;
  return p;
}

// Invalidates each pointer obtained from the block so far. The retired sizes are added to the
// current one so that a similar packet next time fits in one block: requests of 64, 128 and 256
// bytes on an empty arena leave a single block of 448.
void vorbis_block_reset_arena(vorbis_block *vb) {
  while (vb->arena_retired) {
    vorbis_arena_chunk *next = vb->arena_retired->next;
    free(vb->arena_retired->ptr);
    free(vb->arena_retired);
    vb->arena_retired = next;
  }
  if (vb->arena_retired_bytes) {
    int64_t size = vb->arena_size + vb->arena_retired_bytes;
    // The contents no longer matter here. If realloc fails, the old block and its smaller size
    // remain valid.
    unsigned char *p = (unsigned char *)realloc(vb->arena, (size_t)size);
    if (p) {
      vb->arena = p;
      vb->arena_size = size;
    }
    vb->arena_retired_bytes = 0;
  }
  vb->arena_used = 0;
}

// ---------------------------------------------------------------- blocks
extern "C" int32_t vorbis_block_init(vorbis_dsp_context *v, vorbis_block *vb) {
  if (!vb) return VB_ERR_ARGUMENT;
  memset(vb, 0, sizeof(*vb));
  vb->state = v;
  if (v && v->is_encoder) {
    vorbis_block_encoder *e = (vorbis_block_encoder *)calloc(1, sizeof(*e));
    // an encoder's block cannot work without its record: say so rather than
    // hand back a block that every later call would have to trip over
    if (!e) return VB_ERR_STATE;
    {
      vb->encoder = e;
      for (int i = 0; i < VORBIS_PACKETS; i++) {
        // This slot has no writer of its own but shares vb->reader, so vorbis_block_clear releases
        // that buffer through the same loop as the others.
        if (i == 7) {
          e->writers[i] = &vb->reader;
          oggpack_writeinit(&vb->reader);
        } else {
          e->writers[i] = &e->own_writers[i];
          oggpack_writeinit(&e->own_writers[i]);
        }
      }
      e->peak_amplitude = -9999.0f;
    }
    // Runs after the slots are set up, so that vorbis_block_clear can release them alike when one
    // of them has no buffer.
    for (int i = 0; i < VORBIS_PACKETS; i++)
      if (!e->writers[i]->data) {
        vorbis_block_clear(vb);
        return VB_ERR_STATE;
      }
  }
  return 0;
}

// The encoder's release_more hook runs while the block and its writers are still intact.
// Everything is zeroed at the end, so clearing the block a second time does nothing.
extern "C" int32_t vorbis_block_clear(vorbis_block *vb) {
  if (!vb) return 0;
  vorbis_block_reset_arena(vb);
  free(vb->arena);
  if (vb->encoder) {
    vorbis_block_encoder *e = vb->encoder;
    if (e->release_more) e->release_more(vb);
    for (int i = 0; i < VORBIS_PACKETS; i++)
      if (e->writers[i]) oggpack_writeclear(e->writers[i]);
    free(e);
  }
  memset(vb, 0, sizeof(*vb));
  return 0;
}

// ---------------------------------------------------------------- start-up
static void release_backend(vorbis_dsp_context *v) {
  vorbis_codec_state *b = v->backend;
  if (!b) return;
  vorbis_codec_setup *ci = v->info ? v->info->setup : nullptr;
  if (b->release_encoder) b->release_encoder(v);
  for (int i = 0; i < 2; i++) vorbis_mdct_clear(&b->transforms[i]);
  if (ci) {
    for (int32_t i = 0; i < ci->floor_count; i++)
      if (b->floor_work[i]) _floor_P[ci->floor_types[i]]->release_prepared(b->floor_work[i]);
    for (int32_t i = 0; i < ci->residue_count; i++)
      if (b->residue_work[i]) _residue_P[ci->residue_types[i]]->release_prepared(b->residue_work[i]);
  }
  for (int i = 0; i < 3; i++) free(b->header_bytes[i]);
  free(b);
  v->backend = nullptr;
}

// Common start for encoder and decoder. v is overwritten without being released, so a context in
// use must be cleared first. From the point where the backend is attached, a failure goes through
// vorbis_dsp_clear, which copes with whatever has been allocated.
int32_t vorbis_dsp_start(vorbis_dsp_context *v, vorbis_info *vi, int32_t encp) {
  if (!v || !vi) return VB_ERR_ARGUMENT;
  vorbis_codec_setup *ci = vi->setup;
  memset(v, 0, sizeof(*v));
  if (!ci || ci->mode_count <= 0 || ci->book_count <= 0 || vi->channels <= 0) return VB_ERR_STATE;
  int32_t hs = ci->halfrate ? 1 : 0;
  vorbis_codec_state *b = (vorbis_codec_state *)calloc(1, sizeof(*b));
  if (!b) return VB_ERR_STATE;
  v->backend = b;
  v->info = vi;
  v->is_encoder = encp ? 1 : 0;
  // Bits needed for the largest mode number: 1 mode takes 0 bits, 2 take 1, and 5 take 3.
  b->mode_bits = vorbis_ilog((uint32_t)ci->mode_count - 1);
  for (int i = 0; i < 2; i++) {
    vorbis_mdct_init(&b->transforms[i], ci->block_sizes[i] >> hs);
    // Window tables are numbered by block size, 64 giving 0 and 2048 giving 5. The index is kept
    // for the full size; vorbis_synthesis_blockin lowers it by one at half rate.
    b->window_index[i] = vorbis_ilog((uint32_t)ci->block_sizes[i]) - 7;
    if (!b->transforms[i].scratch) goto fail;
  }
  // The books belong to the setup and are built once; a later start on the same setup reuses them.
  // It could not rebuild them after decoding, as the descriptions are dropped below.
  if (!ci->books) {
    ci->books = (vorbis_codebook *)calloc((size_t)ci->book_count, sizeof(vorbis_codebook));
    if (!ci->books) goto fail;
    // value rows only for the books that residues and floor 0 read as vectors
    uint8_t vector_book[VORBIS_MAX_BOOKS];
    memset(vector_book, 0, sizeof(vector_book));
    for (int32_t i = 0; i < ci->residue_count; i++) {
      const vorbis_residue_setting *r = (const vorbis_residue_setting *)ci->residue_settings[i];
      if (!r) continue;
      int32_t stages = 0;
      // The number of set cascade bits is the number of stage_books entries in use.
      for (int32_t j = 0; j < r->classifications && j < 64; j++)
        for (uint32_t c = (uint32_t)r->cascade[j]; c; c >>= 1) stages += (int32_t)(c & 1);
      for (int32_t j = 0; j < stages && j < 256; j++)
        if (r->stage_books[j] >= 0 && r->stage_books[j] < VORBIS_MAX_BOOKS) vector_book[r->stage_books[j]] = 1;
    }
    for (int32_t i = 0; i < ci->floor_count; i++) {
      if (ci->floor_types[i] != 0 || !ci->floor_settings[i]) continue;
      const vorbis_floor0_setting *f = (const vorbis_floor0_setting *)ci->floor_settings[i];
      for (int32_t j = 0; j < f->book_count && j < 16; j++)
        if (f->floor0_books[j] >= 0 && f->floor0_books[j] < VORBIS_MAX_BOOKS) vector_book[f->floor0_books[j]] = 1;
    }
    for (int32_t i = 0; i < ci->book_count; i++) {
      if (!ci->book_descs[i]) continue;
      if (encp) {
        // the encoder's own books are sound: only memory can fail them
        if (vorbis_book_init_encode(&ci->books[i], ci->book_descs[i]) < 0) goto fail;
      } else {
        // a book whose lengths overfill the code space stays empty
        vorbis_book_init_decode_form(&ci->books[i], ci->book_descs[i], vector_book[i]);
        // Once built, a decoding book does without its description. Only owned descriptions are
        // freed, but the pointer is dropped in both cases so that nothing refers to it afterwards.
        if (ci->book_descs[i]->owned) {
          vorbis_book_release_desc(ci->book_descs[i]);
          free(ci->book_descs[i]);
        }
        ci->book_descs[i] = nullptr;
        ci->books[i].desc = nullptr;
      }
    }
  }
  // Room for two halves of a long block: one for finished samples and one for the half that waits
  // to be overlapped.
  v->pcm_capacity = ci->block_sizes[1];
  v->channel_pcm = (float **)calloc((size_t)vi->channels, sizeof(float *));
  v->pcm_view = (float **)calloc((size_t)vi->channels, sizeof(float *));
  if (!v->channel_pcm || !v->pcm_view) goto fail;
  for (int32_t i = 0; i < vi->channels; i++) {
    v->channel_pcm[i] = (float *)calloc((size_t)v->pcm_capacity, sizeof(float));
    if (!v->channel_pcm[i]) goto fail;
  }
  v->prev_long = v->cur_long = 0;
  v->center = ci->block_sizes[1] / 2;
  v->pcm_end = v->center;
  // Comes after the books, since the prepared residues hold pointers into them.
  for (int32_t i = 0; i < ci->floor_count; i++) {
    b->floor_work[i] = _floor_P[ci->floor_types[i]]->prepare(v, ci->floor_settings[i]);
    if (!b->floor_work[i]) goto fail;
  }
  for (int32_t i = 0; i < ci->residue_count; i++) {
    b->residue_work[i] = _residue_P[ci->residue_types[i]]->prepare(v, ci->residue_settings[i]);
    if (!b->residue_work[i]) goto fail;
  }
  return 0;
fail:
  vorbis_dsp_clear(v);
  return VB_ERR_STATE;
}

// Forgets the stream position, as needed at the start or after a seek. The value -1 means unknown
// in granule, block_seq and sample_count, and no output yet in pcm_read, so the next block with
// audio only primes the overlap and yields no samples.
extern "C" int32_t vorbis_synthesis_restart(vorbis_dsp_context *v) {
  if (!v || !v->backend || !v->info || !v->info->setup) return -1;
  vorbis_codec_setup *ci = v->info->setup;
  int32_t hs = ci->halfrate ? 1 : 0;
  v->center = ci->block_sizes[1] >> (hs + 1);
  v->pcm_end = v->center >> hs;
  v->pcm_read = -1;
  v->granule = -1;
  v->block_seq = -1;
  v->at_end = 0;
  v->backend->sample_count = -1;
  return 0;
}

extern "C" int32_t vorbis_synthesis_init(vorbis_dsp_context *v, vorbis_info *vi) {
  int32_t rc = vorbis_dsp_start(v, vi, 0);
  if (rc) return rc;
  vorbis_synthesis_restart(v);
  return 0;
}

extern "C" void vorbis_dsp_clear(vorbis_dsp_context *v) {
  if (!v) return;
  // The channel count comes from v->info, so the buffers go before the final memset. The
  // vorbis_info itself is not freed.
  if (v->channel_pcm) {
    int32_t ch = v->info ? v->info->channels : 0;
    for (int32_t i = 0; i < ch; i++) free(v->channel_pcm[i]);
    free(v->channel_pcm);
  }
  free(v->pcm_view);
  release_backend(v);
  memset(v, 0, sizeof(*v));
}

// ---------------------------------------------------------------- packets
static int32_t read_packet_header(vorbis_block *vb, ogg_packet *op) {
  // Shared by full decoding and tracking. It resets the arena, so the channel buffers of the
  // block's previous packet are gone once this has run.
  vorbis_dsp_context *vd = vb->state;
  if (!vd || !vd->backend || !vd->info || !vd->info->setup || !op) return VB_ERR_PACKET;
  vorbis_codec_setup *ci = vd->info->setup;
  vorbis_block_reset_arena(vb);
  oggpack_readinit(&vb->reader, op->payload, op->payload && op->size > 0 ? op->size : 0);
  // The first bit of an audio packet is 0. An empty packet fails the read and is reported as not
  // audio too.
  if (br_read1(&vb->reader) != 0) return VB_ERR_NOT_AUDIO;
  int32_t mode = br_read(&vb->reader, vd->backend->mode_bits);
  // The bits can express more than the modes in use: 5 modes take 3 bits, so 5, 6 and 7 must be
  // refused.
  if (mode < 0 || mode >= ci->mode_count) return VB_ERR_PACKET;
  vb->mode_number = mode;
  vb->cur_long = ci->modes[mode]->is_long;
  if (vb->cur_long) {
    vb->prev_long = br_read1(&vb->reader);
    vb->next_long = br_read1(&vb->reader);
    // Testing the second flag is enough: if the packet ended before the first, this read fails as
    // well.
    if (vb->next_long < 0) return VB_ERR_PACKET;
  } else {
    vb->prev_long = 0;
    vb->next_long = 0;
  }
  vb->granule = op->granule;
  vb->block_seq = op->sequence;
  vb->at_end = op->is_last ? 1 : 0;
  return 0;
}

extern "C" int32_t vorbis_synthesis(vorbis_block *vb, ogg_packet *op) {
  if (!vb) return VB_ERR_PACKET;
  int32_t rc = read_packet_header(vb, op);
  if (rc) return rc;
  vorbis_dsp_context *vd = vb->state;
  vorbis_codec_setup *ci = vd->info->setup;
  int32_t ch = vd->info->channels;
  // The buffers come from the arena without being cleared and stay valid until the block takes its
  // next packet. The mapping fills them, and vorbis_synthesis_blockin then adds them to the
  // output.
  vb->pcm_len = ci->block_sizes[vb->cur_long];
  vb->channel_pcm = (float **)vorbis_block_alloc(vb, (int64_t)sizeof(float *) * ch);
  if (!vb->channel_pcm) return VB_ERR_PACKET;
  for (int32_t i = 0; i < ch; i++) {
    vb->channel_pcm[i] = (float *)vorbis_block_alloc(vb, (int64_t)sizeof(float) * vb->pcm_len);
    if (!vb->channel_pcm[i]) return VB_ERR_PACKET;
  }
  int32_t mapping = ci->modes[vb->mode_number]->mapping_index;
  return _mapping_P[ci->mapping_types[mapping]]->synthesise(vb, ci->mapping_settings[mapping]);
}

// Reads just the packet header. With no channel buffers, vorbis_synthesis_blockin skips the
// overlap-add but still advances the sample and granule counts, so a position can be followed
// without decoding audio.
extern "C" int32_t vorbis_synthesis_trackonly(vorbis_block *vb, ogg_packet *op) {
  if (!vb) return VB_ERR_PACKET;
  int32_t rc = read_packet_header(vb, op);
  if (rc) return rc;
  vb->pcm_len = 0;
  vb->channel_pcm = nullptr;
  return 0;
}

// Finds the block size with a reader of its own, so neither a block nor a decoder is needed. The
// size is the full-rate one even when half rate is set.
extern "C" int32_t vorbis_packet_blocksize(vorbis_info *vi, ogg_packet *op) {
  if (!vi || !vi->setup || !op) return VB_ERR_PACKET;
  vorbis_codec_setup *ci = vi->setup;
  oggpack_state opb;
  oggpack_readinit(&opb, op->payload, op->payload && op->size > 0 ? op->size : 0);
  if (br_read1(&opb) != 0) return VB_ERR_NOT_AUDIO;
  if (ci->mode_count <= 0) return VB_ERR_PACKET;
  int32_t mode = br_read(&opb, vorbis_ilog((uint32_t)ci->mode_count - 1));
  if (mode < 0 || mode >= ci->mode_count) return VB_ERR_PACKET;
  return ci->block_sizes[ci->modes[mode]->is_long];
}

// ---------------------------------------------------------------- overlap-add
extern "C" int32_t vorbis_synthesis_blockin(vorbis_dsp_context *v, vorbis_block *vb) {
  if (!v || !vb || !v->backend || !v->info || !v->info->setup) return VB_ERR_ARGUMENT;
  // Refuses a block while samples are still waiting, as it would write over them. They must first
  // be taken with vorbis_synthesis_read.
  if (v->pcm_read != -1 && v->pcm_read < v->pcm_end) return VB_ERR_ARGUMENT;
  vorbis_codec_setup *ci = v->info->setup;
  vorbis_codec_state *b = v->backend;
  int32_t hs = ci->halfrate ? 1 : 0;
  const int32_t *bs = ci->block_sizes;

  v->prev_long = v->cur_long;
  v->cur_long = vb->cur_long;
  v->next_long = -1;

  // After a gap in packet numbers the position is unknown until a packet brings a granule again.
  if (v->block_seq == -1 || v->block_seq + 1 != vb->block_seq) {
    v->granule = -1;
    b->sample_count = -1;
  }
  v->block_seq = vb->block_seq;

  if (vb->channel_pcm && vb->pcm_len > 0) {
    // Half block lengths in output samples: blocks of 256 and 2048 give n0 = 128 and n1 = 1024, or
    // half of that at half rate.
    int32_t n = bs[v->cur_long] >> (hs + 1);
    int32_t n0 = bs[0] >> (hs + 1);
    int32_t n1 = bs[1] >> (hs + 1);
    int32_t thisCenter, prevCenter;
    // The two halves of the buffer swap roles with each block: prevCenter holds the saved half of
    // the last block and receives the finished samples, while thisCenter takes the second half of
    // the new block.
    if (v->center) {
      thisCenter = n1;
      prevCenter = 0;
    } else {
      thisCenter = 0;
      prevCenter = n1;
    }
    const float *wl = vorbis_window_table(b->window_index[1] - hs);
    const float *ws = vorbis_window_table(b->window_index[0] - hs);
    for (int32_t j = 0; j < v->info->channels; j++) {
      float *pcm = v->channel_pcm[j] + prevCenter;
      const float *p = vb->channel_pcm[j];
      if (v->prev_long) {
        if (v->cur_long) {
          // The saved half fades out on the mirrored window while the new half fades in.
          for (int32_t i = 0; i < n1; i++) pcm[i] = pcm[i] * wl[n1 - i - 1] + p[i] * wl[i];
        } else {
          // Long to short: the short overlap sits in the middle of the long half, 448 samples in
          // for sizes 1024 and 128. The samples before it are already final and stay as they are.
          pcm += n1 / 2 - n0 / 2;
          for (int32_t i = 0; i < n0; i++) pcm[i] = pcm[i] * ws[n0 - i - 1] + p[i] * ws[i];
        }
      } else {
        if (v->cur_long) {
          // Short to long: the first 448 values of the new block lie before the overlap and are
          // skipped. After 128 blended samples the rest, up to 576, is copied as it is.
          p += n1 / 2 - n0 / 2;
          int32_t i;
          for (i = 0; i < n0; i++) pcm[i] = pcm[i] * ws[n0 - i - 1] + p[i] * ws[i];
          for (; i < n1 / 2 + n0 / 2; i++) pcm[i] = p[i];
        } else {
          for (int32_t i = 0; i < n0; i++) pcm[i] = pcm[i] * ws[n0 - i - 1] + p[i] * ws[i];
        }
      }
      // Saved without a window, since its fade-out depends on the size of the next block. This
      // must follow the blending, which reads the other half.
      memcpy(v->channel_pcm[j] + thisCenter, vb->channel_pcm[j] + n, sizeof(float) * (size_t)n);
    }
    v->center = v->center ? 0 : n1;
    if (v->pcm_read == -1) {
      v->pcm_read = thisCenter;
      v->pcm_end = thisCenter;
    } else {
      v->pcm_read = prevCenter;
      // Output runs from the centre of the last block to the centre of this one: 576 samples
      // between sizes 2048 and 256, and 1024 between two long blocks.
      v->pcm_end = prevCenter + ((bs[v->prev_long] / 4 + bs[v->cur_long] / 4) >> hs);
    }
  }

  // Counted at full rate, as granules are; the shift by hs converts to buffer samples. The first
  // block after a restart or gap counts 0, having no predecessor to overlap.
  int64_t step = bs[v->prev_long] / 4 + bs[v->cur_long] / 4;
  if (b->sample_count == -1)
    b->sample_count = 0;
  else
    b->sample_count = sat_add(b->sample_count, step);

  if (v->granule == -1) {
    if (vb->granule != -1) {
      v->granule = vb->granule;
      // More samples were counted than the first known granule allows. The surplus is cut from the
      // end in a last block and from the front otherwise: a count of 1152 against granule 1000
      // skips 152 samples at full rate.
      if (b->sample_count > v->granule) {
        int64_t extra = sat_sub(b->sample_count, v->granule) >> hs;
        if (vb->at_end) {
          // never drop more than is waiting
          int64_t avail = v->pcm_end - (v->pcm_read < 0 ? v->pcm_end : v->pcm_read);
          if (extra > avail) extra = avail;
          if (extra > 0) v->pcm_end -= (int32_t)extra;
        } else {
          if (v->pcm_read >= 0) {
            int64_t room = (int64_t)v->pcm_end - v->pcm_read;
            // Stops at pcm_end, so the read position cannot pass the samples that exist.
            v->pcm_read = extra > room ? v->pcm_end : (int32_t)(v->pcm_read + extra);
          }
        }
      }
    }
  } else {
    v->granule = sat_add(v->granule, step);
    if (vb->granule != -1 && v->granule != vb->granule) {
      // A last packet may end inside its block: with 5000 expected and 4900 given, the final 100
      // samples are cut at full rate. In other blocks a mismatch drops nothing, and the stream's
      // value simply replaces the count.
      if (v->granule > vb->granule && vb->at_end) {
        int64_t extra = sat_sub(v->granule, vb->granule) >> hs;
        int64_t avail = v->pcm_end - (v->pcm_read < 0 ? v->pcm_end : v->pcm_read);
        if (extra > avail) extra = avail;
        if (extra > 0) v->pcm_end -= (int32_t)extra;
      }
      v->granule = vb->granule;
    }
  }
  if (vb->at_end) v->at_end = 1;
  return 0;
}

// ---------------------------------------------------------------- sample output
extern "C" int32_t vorbis_synthesis_pcmout(vorbis_dsp_context *v, float ***pcm) {
  if (!v || !v->info || !v->channel_pcm) return 0;
  // Returns how many samples are ready without consuming them; a null pcm just asks for the count.
  // The pointers lead into the decoder's own buffers and hold until the next blockin or lapout
  // call changes them.
  if (v->pcm_read >= 0 && v->pcm_read < v->pcm_end) {
    if (pcm) {
      for (int32_t i = 0; i < v->info->channels; i++) v->pcm_view[i] = v->channel_pcm[i] + v->pcm_read;
      *pcm = v->pcm_view;
    }
    return v->pcm_end - v->pcm_read;
  }
  return 0;
}

extern "C" int32_t vorbis_synthesis_read(vorbis_dsp_context *v, int32_t samples) {
  if (!v || samples < 0) return VB_ERR_ARGUMENT;
  // The sum is formed in 64 bits so that a huge request cannot wrap and pass. A request for 0 is
  // accepted even before there is output.
  if (samples && (v->pcm_read < 0 || (int64_t)v->pcm_read + samples > v->pcm_end)) return VB_ERR_ARGUMENT;
  v->pcm_read += samples;
  return 0;
}

// Gives access to the waiting samples together with the saved half that has not been overlapped
// yet. The buffer is rearranged so that both follow each other without a gap, with the saved half
// starting at n1.
extern "C" int32_t vorbis_synthesis_lapout(vorbis_dsp_context *v, float ***pcm) {
  if (!v || !v->info || !v->info->setup || !v->channel_pcm) return 0;
  vorbis_codec_setup *ci = v->info->setup;
  int32_t hs = ci->halfrate ? 1 : 0;
  int32_t n = ci->block_sizes[v->cur_long] >> (hs + 1);
  int32_t n0 = ci->block_sizes[0] >> (hs + 1);
  int32_t n1 = ci->block_sizes[1] >> (hs + 1);
  if (v->pcm_read < 0) return 0;
  // Here the saved half lies first and the finished samples second, so the halves trade places and
  // the read range moves with them.
  if (v->center == n1) {
    for (int32_t j = 0; j < v->info->channels; j++) {
      float *p = v->channel_pcm[j];
      for (int32_t i = 0; i < n1; i++) {
        float t = p[i];
        p[i] = p[i + n1];
        p[i + n1] = t;
      }
    }
    v->pcm_end -= n1;
    v->pcm_read -= n1;
    v->center = 0;
  }
  // One long and one short block finish (n1 + n0) / 2 samples, which must end at n1: with 1024 and
  // 128, the 576 samples move up by 448. Two long blocks fill the half already and need no move.
  if (v->prev_long ^ v->cur_long) {
    int32_t shift = (n1 - n0) / 2;
    int32_t count = (n1 + n0) / 2;
    for (int32_t j = 0; j < v->info->channels; j++)
      memmove(v->channel_pcm[j] + shift, v->channel_pcm[j], sizeof(float) * (size_t)count);
    v->pcm_read += shift;
    v->pcm_end += shift;
  } else if (!v->prev_long && !v->cur_long) {
    // Two short blocks finish n0 samples, here moved up by 896 to end at 1024. The ranges may
    // overlap for other sizes, hence memmove.
    int32_t shift = n1 - n0;
    for (int32_t j = 0; j < v->info->channels; j++)
      memmove(v->channel_pcm[j] + shift, v->channel_pcm[j], sizeof(float) * (size_t)n0);
    v->pcm_read += shift;
    v->pcm_end += shift;
  }
  if (pcm) {
    for (int32_t i = 0; i < v->info->channels; i++) v->pcm_view[i] = v->channel_pcm[i] + v->pcm_read;
    *pcm = v->pcm_view;
  }
  // Counts up to the end of the saved half. For a short block followed by a long one with nothing
  // read, that is 1024 + 1024 - 448 = 1600, the 576 finished samples plus 1024 saved ones.
  return n1 + n - v->pcm_read;
}

extern "C" int32_t vorbis_synthesis_halfrate(vorbis_info *vi, int32_t flag) {
  if (!vi || !vi->setup) return -1;
  // A short block of 64 has window index 0, and half rate would lower it to -1. Set the flag
  // before vorbis_dsp_start, which sizes the transforms by it.
  if (vi->setup->block_sizes[0] <= 64 && flag) return -1;
  vi->setup->halfrate = flag ? 1 : 0;
  return 0;
}

extern "C" int32_t vorbis_synthesis_halfrate_p(vorbis_info *vi) {
  if (!vi || !vi->setup) return 0;
  return vi->setup->halfrate;
}

// ---------------------------------------------------------------- diagnostic dump
static float fast_db(float x) {
  // Taken as an integer, a float's bits grow roughly with its logarithm, so a scale and an offset
  // give decibels without calling log: 1.0 comes out near 0, and each doubling adds about 6.02.
  // The mask drops the sign.
  uint32_t bits;
  memcpy(&bits, &x, 4);
  bits &= 0x7FFFFFFFu;
  return (float)bits * 7.17711438e-7f - 764.6161886f;
}

// Writes one "x y" pair per line to a text file named from base and i, replacing an existing one.
// bark takes precedence over off for the x axis; with neither, x is the plain index.
extern "C" void _analysis_output_always(const char *base, int32_t i, const float *v, int32_t n, int32_t bark,
                                        int32_t dB, int64_t off) {
  if (!base || (!v && n > 0)) return;
  char name[512];
  snprintf(name, sizeof(name), "%s_%d.m", base, (int)i);
  FILE *of = fopen(name, "w");
  if (!of) {
    fprintf(stderr, "failed to open data dump file: %s\n", strerror(errno));
    return;
  }
  for (int32_t j = 0; j < n; j++) {
    double x;
    if (bark) {
      float f = 4000.0f * (float)j / (float)n + 0.25f;
      x = 13.1f * atanf(0.00074f * f) + 2.24f * atanf(1.85e-8f * f * f) + 1e-4f * f;
    } else if (off != 0) {
      x = (double)(off + j) / 8000.0;
    } else {
      x = (double)j;
    }
    double y;
    if (dB) {
      // Zero has no logarithm, and fast_db would give about -764 for it, so a floor of -140 is
      // written instead.
      y = v[j] == 0.0f ? -140.0 : (double)fast_db(v[j]);
    } else {
      y = (double)v[j];
    }
    fprintf(of, "%f ", x);
    fprintf(of, "%f\n", y);
  }
  fclose(of);
}
