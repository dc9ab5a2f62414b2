// Internal records of the Vorbis codec: set-up, codebooks, floors, residues,
// mappings, the transform and the codec back end. Shared by the decoder
// (sonav/decode) and the encoder (sonav/encode).
#ifndef SONAV_DECODE_CODEC_INTERNAL_H
#define SONAV_DECODE_CODEC_INTERNAL_H

#include <stdint.h>

#include "sonav/sonav.h"

// ---------------------------------------------------------------- limits
#define VORBIS_MAX_MODES 64
#define VORBIS_MAX_MAPPINGS 64
#define VORBIS_MAX_FLOORS 64
#define VORBIS_MAX_RESIDUES 64
#define VORBIS_MAX_BOOKS 256
#define VORBIS_MAX_PSY 4
#define VORBIS_FLOOR1_MAX_POSTS 65
#define VORBIS_PACKETS 15 /* graded packets written per encoder block */
#define VORBIS_MAX_SETUP_ENTRIES (1 << 20) /* codebook entries over all books of a setup */

// ---------------------------------------------------------------- codebooks

// Encoder search aid: sorted quantisation thresholds of a lattice codebook.
struct vorbis_threshold_search {
  const float *thresholds;   // threshold_values - 1 cut points between quantised values
  const int32_t *quant_map;  // threshold_values entries: threshold slot -> lattice index
  int32_t quant_values;      // lattice size
  int32_t threshold_values;  // number of quantised values
};

struct vorbis_book_desc {
  int32_t dimensions;
  int32_t entry_total;
  int32_t *code_lengths;  // entry_total lengths, 0 = unused
  int32_t lookup_type;    // 0, 1 or 2
  int32_t min_packed;
  int32_t delta_packed;
  int32_t value_bits;
  int32_t cumulative;
  int32_t *quant_values;
  const vorbis_threshold_search *threshold_tree;  // encoder aid (not owned)
  const void *nearest_tree;                       // encoder aid (not owned)
  int32_t owned;  // 1: allocated by the reader, released with the set-up
};

// The decode form numbers the used entries in entry order: an entry's
// position is its rank among the entries that have a codeword.
struct vorbis_codebook {
  int32_t dimensions;
  int32_t entry_total;
  int32_t live_entries;
  const vorbis_book_desc *desc;
  float *values;            // rows of dimensions floats (decode: by position; encode: entry order)
  uint32_t *codewords;      // decode: MSb-first sorted codes longer than wide_bits; encode: LSb-first per entry
  int32_t *entry_map;       // decode: position -> entry (null when every entry is used: the same)
  uint8_t *lengths;         // decode: length per position
  int32_t *long_positions;  // decode: position of each of codewords[]
  int32_t long_count;       // decode: entries in codewords[] / long_positions[]
  int32_t max_length;
  // decode: direct table over the first wide_bits bits: 0 = not resolved,
  // else (position << 8) | length
  uint32_t *wide_table;
  int32_t wide_bits;
  void *storage;            // decode: one block holding every table above
};


// ---------------------------------------------------------------- floors, residues, mappings
struct vorbis_mode {
  int32_t is_long;
  int32_t window_kind;
  int32_t transform_kind;
  int32_t mapping_index;
};

struct vorbis_floor0_setting {
  int32_t lsp_order;
  int32_t rate;
  int32_t bark_map_size;
  int32_t amp_bits;
  int32_t amp_offset;
  int32_t book_count;
  int32_t floor0_books[16];
};

struct vorbis_floor0_work {
  int32_t ln;
  int32_t m;
  const vorbis_floor0_setting *setting;
  int32_t *bark_map[2];  // per block size, n + 1 entries (last is -1)
  int32_t map_n[2];
};

struct vorbis_floor1_setting {
  int32_t partitions;
  int32_t partition_classes[31];
  int32_t class_dims[16];
  int32_t class_subbits[16];
  int32_t class_masterbook[16];
  int32_t class_subbooks[16][8];
  int32_t multiplier;
  int32_t post_x[VORBIS_FLOOR1_MAX_POSTS];
  // encoder tuning (curve fit)
  float max_over;
  float max_under;
  float max_error;
  float twofit_weight;
  float twofit_atten;
  int32_t n;
};

struct vorbis_floor1_work {
  int32_t sorted_posts[VORBIS_FLOOR1_MAX_POSTS];
  int32_t sorted_index[VORBIS_FLOOR1_MAX_POSTS];  // post -> sorted position
  int32_t sorted_x[VORBIS_FLOOR1_MAX_POSTS];
  int32_t low_neighbour[VORBIS_FLOOR1_MAX_POSTS - 2];
  int32_t high_neighbour[VORBIS_FLOOR1_MAX_POSTS - 2];
  int32_t posts;
  int32_t range;
  int32_t quant_range;
  const vorbis_floor1_setting *setting;
  // encoder statistics
  int64_t post_bits;
  int64_t class_bits;
  int64_t frames;
  // decoder: per post from 2 on, the prediction's run (x - low x), span
  // (high x - low x) and the span's 40-bit reciprocal
  int32_t predict_dx[VORBIS_FLOOR1_MAX_POSTS];
  int32_t predict_span[VORBIS_FLOOR1_MAX_POSTS];
  uint64_t predict_recip[VORBIS_FLOOR1_MAX_POSTS];
};

struct vorbis_residue_setting {
  int32_t begin;
  int32_t end;
  int32_t partition_size;
  int32_t classifications;
  int32_t classbook;
  int32_t cascade[64];
  int32_t stage_books[256];
  float class_metric1[64];  // encoder
  float class_metric2[64];  // encoder
};

struct vorbis_residue_work {
  const vorbis_residue_setting *setting;
  int32_t classes;
  int32_t stages;
  vorbis_codebook *books;
  vorbis_codebook *class_book;
  int32_t class_dim;
  vorbis_codebook **stage_books[64];  // per class: stages pointers (or null)
  int32_t class_combinations;
  int32_t **class_table;
  // encoder statistics
  int64_t post_bits;
  int64_t class_bits;
  int64_t frames;
};

struct vorbis_mapping0_setting {
  int32_t submap_count;
  int32_t channel_submap[256];
  int32_t submap_floor[16];
  int32_t submap_residue[16];
  int32_t coupling_steps;
  int32_t coupling_magnitude[256];
  int32_t coupling_angle[256];
};

// ---------------------------------------------------------------- operation tables
struct vorbis_floor_ops {
  void (*write_setup)(const void *setting, oggpack_state *opb);  // null for type 0
  void *(*read_setup)(vorbis_info *vi, oggpack_state *opb);
  void *(*prepare)(vorbis_dsp_context *vd, void *setting);
  void (*release_setup)(void *setting);
  void (*release_prepared)(void *work);
  void *(*decode_packet)(vorbis_block *vb, void *work);
  int32_t (*render)(vorbis_block *vb, void *work, void *memo, float *out);
};

struct vorbis_residue_ops {
  void (*write_setup)(const void *setting, oggpack_state *opb);  // null for type 0
  void *(*read_setup)(vorbis_info *vi, oggpack_state *opb);
  void *(*prepare)(vorbis_dsp_context *vd, void *setting);
  void (*release_setup)(void *setting);
  void (*release_prepared)(void *work);
  int32_t **(*classify)(vorbis_block *vb, void *work, float **in, int32_t *nonzero, int32_t ch);  // null for type 0
  int32_t (*encode)(oggpack_state *opb, vorbis_block *vb, void *work, float **in, int32_t *nonzero,
                    int32_t ch, int32_t **partword);  // null for type 0
  int32_t (*decode)(vorbis_block *vb, void *work, float **in, int32_t *nonzero, int32_t ch);
};

struct vorbis_mapping_ops {
  void (*write_setup)(vorbis_info *vi, const void *setting, oggpack_state *opb);
  void *(*read_setup)(vorbis_info *vi, oggpack_state *opb);
  void (*release_setup)(void *setting);
  int32_t (*analyse)(vorbis_block *vb, void *setting);
  int32_t (*synthesise)(vorbis_block *vb, void *setting);
};

// encoder slots (block encoding)
int32_t **vorbis_residue1_classify(vorbis_block *vb, void *work, float **in, int32_t *nonzero, int32_t ch);
int32_t **vorbis_residue2_classify(vorbis_block *vb, void *work, float **in, int32_t *nonzero, int32_t ch);
int32_t vorbis_residue_encode(oggpack_state *opb, vorbis_block *vb, void *work, float **in, int32_t *nonzero,
                              int32_t ch, int32_t **partword);
int32_t vorbis_residue2_encode(oggpack_state *opb, vorbis_block *vb, void *work, float **in, int32_t *nonzero,
                               int32_t ch, int32_t **partword);
int32_t vorbis_mapping0_analyse(vorbis_block *vb, void *setting);
// Common start-up of a decoder (encp 0) or encoder (encp 1) state: transforms,
// ready codebooks, output buffers and floor/residue working records. 0 or a
// negative code. An encoder then adds its own back end (backend->encoder).
int32_t vorbis_dsp_start(vorbis_dsp_context *vd, vorbis_info *vi, int32_t encp);

extern const vorbis_floor_ops vorbis_floor0_ops;
extern const vorbis_floor_ops vorbis_floor1_ops;
extern const vorbis_residue_ops vorbis_residue0_ops;
extern const vorbis_residue_ops vorbis_residue1_ops;
extern const vorbis_residue_ops vorbis_residue2_ops;
extern const vorbis_mapping_ops vorbis_mapping0_ops;

// ---------------------------------------------------------------- set-up record
struct vorbis_psy_setting;
struct vorbis_psy_global_setting;
struct vorbis_bitrate_settings;
struct vorbis_highlevel_settings;

struct vorbis_codec_setup {
  int32_t block_sizes[2];
  int32_t mode_count;
  int32_t mapping_count;
  int32_t floor_count;
  int32_t residue_count;
  int32_t book_count;
  int32_t psy_count;
  vorbis_mode *modes[VORBIS_MAX_MODES];
  int32_t mapping_types[VORBIS_MAX_MAPPINGS];
  void *mapping_settings[VORBIS_MAX_MAPPINGS];
  int32_t floor_types[VORBIS_MAX_FLOORS];
  void *floor_settings[VORBIS_MAX_FLOORS];
  int32_t residue_types[VORBIS_MAX_RESIDUES];
  void *residue_settings[VORBIS_MAX_RESIDUES];
  vorbis_book_desc *book_descs[VORBIS_MAX_BOOKS];
  vorbis_codebook *books;  // book_count ready forms, or null
  // encoder data (records defined by the encoder); released through the hook
  vorbis_psy_setting *psy_settings[VORBIS_MAX_PSY];
  vorbis_psy_global_setting *psy_global;
  vorbis_bitrate_settings *bitrate;
  vorbis_highlevel_settings *highlevel;
  void (*release_encoder_data)(vorbis_codec_setup *ci);
  int32_t halfrate;
};

// ---------------------------------------------------------------- transform
struct vorbis_mdct {
  int32_t n;
  int32_t log2n;
  float *rotations;     // pre/post twiddles exp(-i pi (k + 1/8) / (n/2)): n/4 re then n/4 im
  int32_t *bit_reverse; // n/4 entries: FFT output order
  float out_scale;      // 4 / n
  float *fft_twiddle;   // n/4 re then n/4 im; slot h + j holds exp(-2 pi i j / 2h)
  float *fft_twiddle3;  // n/4 re then n/4 im; slot h + j holds exp(-2 pi i 3j / 4h)
  float *scratch;       // n floats of working space
  int32_t owns_tables;  // 0: the tables are shared by every transform of this size
};

void vorbis_mdct_init(vorbis_mdct *m, int32_t n);
void vorbis_mdct_clear(vorbis_mdct *m);
// Inverse: n/2 coefficients in, n samples out. in may equal out.
void vorbis_mdct_backward(vorbis_mdct *m, const float *in, float *out);
// Forward (encoder): n samples in, n/2 coefficients out (scaled by 4/n).
void vorbis_mdct_forward(vorbis_mdct *m, const float *in, float *out);
// Variant selection for tests: 0 = scalar reference, 1 = SIMD (when available).
void vorbis_mdct_backward_scalar(vorbis_mdct *m, const float *in, float *out);
void vorbis_mdct_backward_simd(vorbis_mdct *m, const float *in, float *out);
int32_t vorbis_mdct_simd_available(void);
// The AVX2 form of the SIMD variant (the same results; runs the SSE2 one
// where AVX2 is missing) and whether this processor runs it.
void vorbis_mdct_backward_avx2(vorbis_mdct *m, const float *in, float *out);
int32_t vorbis_mdct_avx2_available(void);

// Window tables: index 0..7 for sizes 64..8192, rising half (size/2 floats).
const float *vorbis_window_table(int32_t index);
// Encoder: shape an analysis block of size n in place.
void vorbis_window_apply(float *d, const int32_t *window_index, const int32_t *block_sizes, int32_t lW,
                         int32_t W, int32_t nW);

// inverse channel coupling of n spectral values
void vorbis_decouple(float *pcmM, float *pcmA, int32_t n);
void vorbis_decouple_scalar(float *pcmM, float *pcmA, int32_t n);

// ---------------------------------------------------------------- back end
struct vorbis_codec_state {
  int32_t window_index[2];
  vorbis_mdct transforms[2];
  int32_t mode_bits;
  void *floor_work[VORBIS_MAX_FLOORS];
  void *residue_work[VORBIS_MAX_RESIDUES];
  int64_t sample_count;
  // encoder: header packet bytes kept for vorbis_analysis_headerout
  unsigned char *header_bytes[3];
  // encoder: the rest of the back end (envelope, FFT, psy records, bitrate
  // manager), owned by the encoder and released through the hook
  void *encoder;
  void (*release_encoder)(vorbis_dsp_context *vd);
};

// Encoder part of a block.
struct vorbis_block_encoder {
  oggpack_state *writers[VORBIS_PACKETS];  // writers[7] is &vb->reader
  oggpack_state own_writers[VORBIS_PACKETS];
  float peak_amplitude;
  int32_t out_of_memory;  // a scratch allocation of this block failed
  void *more;  // further encoder data
  void (*release_more)(vorbis_block *vb);
};

// ---------------------------------------------------------------- helpers
int32_t vorbis_ilog(uint32_t v);

// scratch memory of a block
void *vorbis_block_alloc(vorbis_block *vb, int64_t bytes);
void vorbis_block_reset_arena(vorbis_block *vb);

// codebooks
int32_t vorbis_book_read_desc(oggpack_state *opb, vorbis_book_desc *d);
int32_t vorbis_book_write_desc(const vorbis_book_desc *d, oggpack_state *opb);
void vorbis_book_release_desc(vorbis_book_desc *d);
int32_t vorbis_book_init_decode(vorbis_codebook *b, const vorbis_book_desc *d);
// As above; with_values 0 leaves out the value rows of a book only ever read
// for its entry numbers.
int32_t vorbis_book_init_decode_form(vorbis_codebook *b, const vorbis_book_desc *d, int32_t with_values);
int32_t vorbis_book_init_encode(vorbis_codebook *b, const vorbis_book_desc *d);
void vorbis_book_clear(vorbis_codebook *b);
int32_t vorbis_book_lattice_size(const vorbis_book_desc *d);
float vorbis_unpack_float(int32_t v);
int32_t vorbis_pack_float(float v);
int32_t vorbis_book_decode(const vorbis_codebook *b, oggpack_state *opb);
int32_t vorbis_book_decode_position(const vorbis_codebook *b, oggpack_state *opb);
int32_t vorbis_book_decode_spread_add(const vorbis_codebook *b, float *a, oggpack_state *opb, int32_t n);
int32_t vorbis_book_decode_seq_add(const vorbis_codebook *b, float *a, oggpack_state *opb, int32_t n);
int32_t vorbis_book_decode_seq_set(const vorbis_codebook *b, float *a, oggpack_state *opb, int32_t n);
int32_t vorbis_book_decode_interleaved_add(const vorbis_codebook *b, float **a, int64_t offset, int32_t ch,
                                           oggpack_state *opb, int32_t n);
int32_t vorbis_book_encode(const vorbis_codebook *b, int32_t entry, oggpack_state *opb);
int32_t vorbis_book_nearest(const vorbis_codebook *b, float *a, int32_t step);
// codeword assignment from lengths: out receives one LSb-first code per entry (0 for unused)
int32_t vorbis_make_codewords(const int32_t *lengths, int32_t n, uint32_t *out);

// set-up
void vorbis_setup_release(vorbis_codec_setup *ci);
int32_t vorbis_write_setup_header(vorbis_info *vi, oggpack_state *opb);
int32_t vorbis_write_info_header(vorbis_info *vi, oggpack_state *opb);
int32_t vorbis_write_comment_header(vorbis_comment *vc, oggpack_state *opb);

// floor helpers shared with the encoder
extern const float vorbis_floor1_inverse_db[256];
int32_t vorbis_floor1_predict(int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t x);
// Multiplies d[x0 .. min(n, x1)) by the curve's line from (x0, y0) to (x1, y1):
// the step-by-step reference and the variant the decoder uses (the same results).
void vorbis_floor1_render_line(int32_t n, int32_t x0, int32_t x1, int32_t y0, int32_t y1, float *d);
void vorbis_floor1_apply_line(int32_t n, int32_t x0, int32_t x1, int32_t y0, int32_t y1, float *d);
float vorbis_floor0_from_db(float a);

#endif
