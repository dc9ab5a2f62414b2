#ifndef SONAV_SONAV_H
#define SONAV_SONAV_H

/* sonav: the Vorbis audio codec. Stream parameters and comments with their
   three header packets, and the decoder that turns audio packets into PCM
   (codebooks, floors, residues, the inverse MDCT and windows); on the
   encoding side, the analysis of PCM into blocks, the psychoacoustic model,
   block encoding, encoder set-up by quality or bitrate, and bitrate
   management. Packets travel in pagra's ogg_packet; reading whole files is
   sonavfile's job. Calls return 0 or a negative status code.

   Example: examples/encode_wav.c encodes a WAV file; sonavfile reads whole files. */

#include <stddef.h>
#include <stdint.h>

#include "pagra/pagra.h"

#if defined(_WIN32)
#  if defined(SONAV_BUILD)
#    define SONAV_EXPORT __declspec(dllexport)
#  elif defined(ZYN_NO_DLLIMPORT)
#    define SONAV_EXPORT
#  else
/* Users of the DLL need the import form above all for the exported data tables, which cannot be
   reached through a linker thunk as functions can. */
#    define SONAV_EXPORT __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
/* Keeps the symbol exported even when the library is built with hidden visibility. */
#  define SONAV_EXPORT __attribute__((visibility("default")))
#else
#  define SONAV_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status codes shared by the codec and the file reader ---- */
#define VB_ERR_FAIL (-1)
/* The codes are all negative, which leaves zero and positive results free for success and for
   counts. Compiled callers hold the numbers as constants, so renumbering breaks them. */
#define VB_ERR_END (-2)
#define VB_ERR_GAP (-3)
#define VB_ERR_READ (-128)
#define VB_ERR_STATE (-129)
#define VB_ERR_UNSUPPORTED (-130)
#define VB_ERR_ARGUMENT (-131)
#define VB_ERR_NOT_VORBIS (-132)
#define VB_ERR_HEADER (-133)
#define VB_ERR_VERSION (-134)
#define VB_ERR_NOT_AUDIO (-135)
#define VB_ERR_PACKET (-136)
#define VB_ERR_LINK (-137)
#define VB_ERR_NO_SEEK (-138)

/* Callers only hold pointers to these records, so their layout can change without rebuilding the
   callers. The public structs below are laid out in the caller's own memory, so adding or moving a
   field there does break them. */
struct vorbis_codec_setup;
struct vorbis_codec_state;
struct vorbis_arena_chunk;
struct vorbis_block_encoder;

/* Stream parameters; owns the codec set-up record. */
typedef struct vorbis_info {
  int32_t format_version;
  int32_t channels;
  int32_t rate; /* 0 until an identification header has been read */
  int32_t max_bitrate;
  int32_t nominal_bitrate;
  int32_t min_bitrate;
  int32_t averaging_window;
  /* Also holds the halfrate flag that vorbis_window reads; that call returns null while this
     pointer is null. */
  struct vorbis_codec_setup *setup;
} vorbis_info;

/* User comments and vendor string. */
typedef struct vorbis_comment {
  char **entries;         /* entry_count strings and a null entry */
  int32_t *entry_lengths; /* byte length of each entry */
  int32_t entry_count;
  char *vendor;           /* null until a comment header has been read */
} vorbis_comment;

/* Decoder or encoder state. */
typedef struct vorbis_dsp_context {
  int32_t is_encoder;
  vorbis_info *info;
  float **channel_pcm; /* per channel, pcm_capacity floats */
  /* A separate pointer array, so callers can be handed positions inside the buffers while
     channel_pcm keeps the start of each one. */
  float **pcm_view;    /* per channel, handed out by pcmout/lapout */
  int32_t pcm_capacity;
  int32_t pcm_end;
  int32_t pcm_read;
  int32_t extrapolated; /* encoder: start of stream extrapolated */
  int32_t at_end;
  /* Block size choices for three neighbouring blocks, 0 for short and 1 for long. The window needs
     all three because each slope depends on the neighbour it overlaps. */
  int32_t prev_long;
  int32_t cur_long;
  int32_t next_long;
  int32_t center;
  /* Position in the stream counted in samples, as Vorbis defines it; vorbis_granule_time turns
     such a position into seconds. */
  int64_t granule;
  int64_t block_seq;
  int64_t mode_bits_spent;
  int64_t time_bits_spent;
  int64_t floor_bits_spent;
  int64_t residue_bits_spent;
  struct vorbis_codec_state *backend;
} vorbis_dsp_context;

/* One packet's worth of decoding (or encoding) work. */
typedef struct vorbis_block {
  /* Points into the arena, so it is good only until that memory is reused for another packet. */
  float **channel_pcm; /* per channel, pcm_len floats from the scratch memory */
  oggpack_state reader;
  int32_t prev_long;
  int32_t cur_long;
  int32_t next_long;
  int32_t pcm_len;
  int32_t mode_number;
  int32_t at_end;
  int64_t granule;
  int64_t block_seq;
  /* vorbis_synthesis receives just a block and a packet and reaches the stream's set-up through
     this pointer, so the context must outlive the block. */
  vorbis_dsp_context *state;
  /* scratch memory for one packet */
  unsigned char *arena;
  int64_t arena_used;
  int64_t arena_size;
  int64_t arena_retired_bytes;
  struct vorbis_arena_chunk *arena_retired;
  int32_t mode_bits_spent;
  int32_t time_bits_spent;
  int32_t floor_bits_spent;
  int32_t residue_bits_spent;
  struct vorbis_block_encoder *encoder; /* encoder only */
} vorbis_block;

/* Operation tables by type number, exported as data: floor types 0 and 1,
   residue types 0..2, mapping type 0. The records are internal to the codec. */
struct vorbis_floor_ops;
struct vorbis_residue_ops;
struct vorbis_mapping_ops;
/* The type number is the index. A number read from a stream has to be range-checked first: floor
   type 2 would already lie past the end. */
SONAV_EXPORT extern const struct vorbis_floor_ops *const _floor_P[2];
SONAV_EXPORT extern const struct vorbis_residue_ops *const _residue_P[3];
SONAV_EXPORT extern const struct vorbis_mapping_ops *const _mapping_P[1];

/* ---- Version ---- */
SONAV_EXPORT const char *vorbis_version_string(void);

/* ---- Info, comments and header packets ---- */
SONAV_EXPORT void vorbis_info_init(vorbis_info *vi);
SONAV_EXPORT void vorbis_info_clear(vorbis_info *vi);
SONAV_EXPORT int32_t vorbis_info_blocksize(vorbis_info *vi, int32_t which);
SONAV_EXPORT void vorbis_comment_init(vorbis_comment *vc);
SONAV_EXPORT void vorbis_comment_add(vorbis_comment *vc, const char *comment);
SONAV_EXPORT void vorbis_comment_add_tag(vorbis_comment *vc, const char *tag, const char *contents);
/* The index counts matches of one tag, from 0 up to the result of vorbis_comment_query_count minus
   one. The returned text belongs to the comment record and must not be freed. */
SONAV_EXPORT char *vorbis_comment_query(vorbis_comment *vc, const char *tag, int32_t index);
SONAV_EXPORT int32_t vorbis_comment_query_count(vorbis_comment *vc, const char *tag);
SONAV_EXPORT void vorbis_comment_clear(vorbis_comment *vc);
SONAV_EXPORT int32_t vorbis_synthesis_idheader(ogg_packet *op);
/* Call it once per header packet, in stream order: identification, comments, then codec set-up. */
SONAV_EXPORT int32_t vorbis_synthesis_headerin(vorbis_info *vi, vorbis_comment *vc, ogg_packet *op);
SONAV_EXPORT int32_t vorbis_commentheader_out(vorbis_comment *vc, ogg_packet *op);
SONAV_EXPORT int32_t vorbis_analysis_headerout(vorbis_dsp_context *v, vorbis_comment *vc, ogg_packet *op,
                                               ogg_packet *op_comm, ogg_packet *op_code);
SONAV_EXPORT double vorbis_granule_time(vorbis_dsp_context *v, int64_t granulepos);

/* ---- Synthesis ---- */
SONAV_EXPORT int32_t vorbis_synthesis_init(vorbis_dsp_context *v, vorbis_info *vi);
SONAV_EXPORT int32_t vorbis_synthesis_restart(vorbis_dsp_context *v);
SONAV_EXPORT int32_t vorbis_block_init(vorbis_dsp_context *v, vorbis_block *vb);
SONAV_EXPORT int32_t vorbis_block_clear(vorbis_block *vb);
SONAV_EXPORT void vorbis_dsp_clear(vorbis_dsp_context *v);
SONAV_EXPORT int32_t vorbis_synthesis(vorbis_block *vb, ogg_packet *op);
SONAV_EXPORT int32_t vorbis_synthesis_trackonly(vorbis_block *vb, ogg_packet *op);
SONAV_EXPORT int32_t vorbis_synthesis_blockin(vorbis_dsp_context *v, vorbis_block *vb);
SONAV_EXPORT int32_t vorbis_synthesis_pcmout(vorbis_dsp_context *v, float ***pcm);
/* Tells the context how many samples the caller has used. Without it, the next
   vorbis_synthesis_pcmout offers the same samples again. */
SONAV_EXPORT int32_t vorbis_synthesis_read(vorbis_dsp_context *v, int32_t samples);
SONAV_EXPORT int32_t vorbis_synthesis_lapout(vorbis_dsp_context *v, float ***pcm);
/* Set this after the headers and before vorbis_synthesis_init, since the choice changes block
   lengths and window tables. */
SONAV_EXPORT int32_t vorbis_synthesis_halfrate(vorbis_info *vi, int32_t flag);
SONAV_EXPORT int32_t vorbis_synthesis_halfrate_p(vorbis_info *vi);
SONAV_EXPORT int32_t vorbis_packet_blocksize(vorbis_info *vi, ogg_packet *op);
/* Returns the rising half only, in shared memory that the caller must not free, or null when no
   table fits. */
SONAV_EXPORT const float *vorbis_window(vorbis_dsp_context *v, int32_t which);
SONAV_EXPORT void _analysis_output_always(const char *base, int32_t i, const float *v, int32_t n, int32_t bark,
                                          int32_t dB, int64_t off);

/* ---- Analysis (encoder) ---- */
SONAV_EXPORT int32_t vorbis_analysis_init(vorbis_dsp_context *v, vorbis_info *vi);
SONAV_EXPORT float **vorbis_analysis_buffer(vorbis_dsp_context *v, int32_t vals);
/* Follows vorbis_analysis_buffer and says how many samples were stored there; 0 marks the end of
   the input. */
SONAV_EXPORT int32_t vorbis_analysis_wrote(vorbis_dsp_context *v, int32_t vals);
SONAV_EXPORT int32_t vorbis_analysis_blockout(vorbis_dsp_context *v, vorbis_block *vb);
SONAV_EXPORT int32_t vorbis_analysis(vorbis_block *vb, ogg_packet *op);
SONAV_EXPORT int32_t vorbis_bitrate_addblock(vorbis_block *vb);
SONAV_EXPORT int32_t vorbis_bitrate_flushpacket(vorbis_dsp_context *vd, ogg_packet *op);

/* ---- Encoder set-up ---- */
SONAV_EXPORT int32_t vorbis_encode_setup_vbr(vorbis_info *vi, int32_t channels, int32_t rate, float quality);
SONAV_EXPORT int32_t vorbis_encode_init_vbr(vorbis_info *vi, int32_t channels, int32_t rate, float quality);
SONAV_EXPORT int32_t vorbis_encode_setup_managed(vorbis_info *vi, int32_t channels, int32_t rate,
                                                 int32_t max_bitrate, int32_t nominal_bitrate,
                                                 int32_t min_bitrate);
SONAV_EXPORT int32_t vorbis_encode_init(vorbis_info *vi, int32_t channels, int32_t rate, int32_t max_bitrate,
                                        int32_t nominal_bitrate, int32_t min_bitrate);
SONAV_EXPORT int32_t vorbis_encode_setup_init(vorbis_info *vi);
SONAV_EXPORT int32_t vorbis_encode_ctl(vorbis_info *vi, int32_t number, void *arg);

/* Requests of vorbis_encode_ctl. Those whose low four bits are nonzero change
   settings and are refused once the settings are frozen. */
#define VB_ENCODE_CTL_GET_RATE_MANAGE 0x10        /* rate_manage_args * */
#define VB_ENCODE_CTL_SET_RATE_MANAGE 0x11        /* rate_manage_args *, null: management off */
#define VB_ENCODE_CTL_SET_RATE_AVERAGE 0x12       /* rate_manage_args * */
#define VB_ENCODE_CTL_SET_RATE_HARD 0x13          /* rate_manage_args * */
#define VB_ENCODE_CTL_GET_RATE_MANAGE2 0x14       /* rate_manage2_args * */
#define VB_ENCODE_CTL_SET_RATE_MANAGE2 0x15       /* rate_manage2_args *, null: management off */
#define VB_ENCODE_CTL_GET_LOWPASS 0x20            /* double * (kHz) */
#define VB_ENCODE_CTL_SET_LOWPASS 0x21            /* double * (kHz, 2..99) */
#define VB_ENCODE_CTL_GET_IMPULSE_NOISETUNE 0x30  /* double * (dB) */
#define VB_ENCODE_CTL_SET_IMPULSE_NOISETUNE 0x31  /* double * (dB, -15..0) */

/* Bitrate management arguments: limits in bits per second. */
typedef struct rate_manage_args {
  int32_t active;
  int32_t hard_minimum;
  int32_t hard_maximum;
  double hard_window;    /* seconds */
  int32_t average_low;
  int32_t average_high;
  double average_window; /* seconds */
  double window_centre;
} rate_manage_args;

/* Bitrate management arguments: rates in kbit/s. */
typedef struct rate_manage2_args {
  int32_t active;
  int32_t minimum_kbps;
  int32_t maximum_kbps;
  int32_t reservoir_bits;
  double reservoir_bias; /* 0..1 */
  int32_t average_kbps;
  double damping;        /* > 0 */
} rate_manage2_args;

#ifdef __cplusplus
}
#endif

#endif
