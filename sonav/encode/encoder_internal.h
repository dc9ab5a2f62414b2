// Internal records of the encoder: psychoacoustic settings and work records,
// the transient detector, the bitrate manager, the high-level settings and
// the encoder's part of the codec back end.
#ifndef SONAV_ENCODE_ENCODER_INTERNAL_H
#define SONAV_ENCODE_ENCODER_INTERNAL_H

#include <stdint.h>
#include <string.h>

#include "sonav/decode/codec_internal.h"

#define ENC_PI 3.14159265358979323846

#define PSY_BANDS 17
#define PSY_CURVE_LEVELS 8
#define PSY_CURVE_POINTS 56
#define PSY_COMPANDER 40
#define ENV_BANDS 7
#define ENV_WINDOW 128
#define ENV_STEP 64
#define ENV_AMP_RING 17
#define ENV_NEAR_RING 15
#define ENV_MAX_STRETCH 24

// Fast dB estimate from the bits of a float.
static inline float enc_fast_db(float x) {
  uint32_t bits;
  memcpy(&bits, &x, 4);
  bits &= 0x7FFFFFFFu;
  return (float)bits * 7.17711438e-7f - 764.6161886f;
}

// ---------------------------------------------------------------- psychoacoustics
struct vorbis_psy_setting {
  int32_t block_flag;
  float ath_adjust;
  float ath_max_atten;
  float tone_master_att[3];
  float tone_centre_boost;
  float tone_decay;
  float tone_abs_limit;
  float tone_atten[PSY_BANDS];
  int32_t noise_mask_flag;
  float noise_max_supp;
  float noise_window_lo;
  float noise_window_hi;
  int32_t noise_window_lo_min;
  int32_t noise_window_hi_min;
  int32_t noise_window_fixed;
  float noise_offsets[3][PSY_BANDS];
  float noise_compander[PSY_COMPANDER];
  float max_curve_db;
  int32_t normal_channel_p;
  int32_t normal_point_p;
  int32_t normal_start;
  int32_t normal_partition;
  float normal_thresh;
};

struct vorbis_psy_global_setting {
  int32_t eighth_octave_lines;
  float preecho_thresh[ENV_BANDS];
  float postecho_thresh[ENV_BANDS];
  float stretch_penalty;
  float preecho_minenergy;
  float peak_decay;  // dB per second (negative: the peak falls)
  int32_t coupling_prepoint[VORBIS_PACKETS];
  int32_t coupling_postpoint[VORBIS_PACKETS];
  int32_t coupling_pointlimit[2][VORBIS_PACKETS];
  int32_t sliding_lowpass[2][VORBIS_PACKETS];
};

struct vorbis_psy_work {
  int32_t n;
  int32_t rate;
  const vorbis_psy_setting *setting;
  float *tone_curves;  // PSY_BANDS * PSY_CURVE_LEVELS * (2 + PSY_CURVE_POINTS)
  float *noise_offset[3];
  float *ath;
  int32_t *octave;
  int32_t *bark;
  int32_t first_octave;
  int32_t octave_shift;
  int32_t eighth_octave_lines;
  int32_t total_octave_lines;
  float m_factor;
};

static inline float *psy_curve(const vorbis_psy_work *p, int32_t band, int32_t level) {
  return p->tone_curves + ((int64_t)band * PSY_CURVE_LEVELS + level) * (2 + PSY_CURVE_POINTS);
}

int32_t psy_prepare(vorbis_psy_work *p, const vorbis_psy_setting *s, const vorbis_psy_global_setting *g, int32_t n,
                    int32_t rate);
void psy_release(vorbis_psy_work *p);
// work: 7 * n floats of scratch
void psy_noise_mask(const vorbis_psy_work *p, const float *logmdct, float *noise, float *work);
void psy_tone_mask(const vorbis_psy_work *p, const float *logfft, float *tone, float global_peak,
                   float channel_peak, float *seed_work, int32_t *stack_work);
void psy_offset_and_mix(const vorbis_psy_work *p, const float *noise, const float *tone, int32_t sel,
                        float *mask, float *mdct, const float *logmdct);
void psy_remove_floor(const vorbis_psy_work *p, const float *mdct, const int32_t *floor, float *residue,
                      int32_t lowpass);
void psy_normalise_sort(const vorbis_psy_work *p, const float *magnitudes, int32_t *order);
void psy_normalise(const vorbis_psy_work *p, const float *residue, float *quant, const int32_t *order);
// lossless and point coupling of one block for packet index k
struct psy_couple_input {
  float **mdct;      // per channel (attenuated MDCT spectrum)
  float **residue;   // per channel unquantised residue
  float **quant;     // per channel quantised residue (in and out)
  int32_t **floors;  // per channel integer floor curve
  int32_t *nonzero;
  float **memo;      // per coupling step
  int32_t **sort;    // per coupling step (normal point flag) or null
};
void psy_couple_memo(const vorbis_psy_work *p, const vorbis_psy_global_setting *g, const float *mag,
                     const float *ang, float *memo, int32_t limit);
void psy_couple_sort(const vorbis_psy_work *p, const float *memo, int32_t *order);
void psy_couple(const vorbis_psy_work *p, const vorbis_psy_global_setting *g, const vorbis_mapping0_setting *m,
                psy_couple_input *in, int32_t k, int32_t lowpass);

extern const float psy_stereo_thresh[9];
extern const float psy_stereo_thresh_limited[9];
extern const float psy_couple_factor[32];
extern const float psy_ath_table[88];
extern const vorbis_psy_setting psy_default_setting;

// ---------------------------------------------------------------- transient detector
struct envelope_band {
  int32_t begin;
  int32_t width;
  float window[8];
  float total;  // reciprocal of the window sum
};

struct envelope_filter {
  float amp[ENV_AMP_RING];
  float near_dc[ENV_NEAR_RING];
  float near_total;
  float near_partial;
  int32_t near_index;
  int32_t amp_index;
};

struct vorbis_envelope {
  int32_t channels;
  float minenergy;
  vorbis_mdct mdct;
  float window[ENV_WINDOW];
  envelope_band bands[ENV_BANDS];
  envelope_filter *filters;
  int32_t stretch;
  int32_t *mark_store;  // one mark per 64-sample step of the buffer
  int32_t mark_capacity;
  int32_t analysed_to;
  int32_t current_mark;
  int32_t search_pos;
};

static inline int32_t *env_marks(vorbis_envelope *e) { return e->mark_store; }

int32_t envelope_init(vorbis_envelope *e, const vorbis_psy_global_setting *g, int32_t channels, int32_t long_size);
void envelope_clear(vorbis_envelope *e);
// -1 undecided, 0 short, 1 long
int32_t envelope_search(vorbis_dsp_context *v);
void envelope_shift(vorbis_envelope *e, int32_t shift);
int32_t envelope_mark_in(vorbis_envelope *e, int32_t begin, int32_t end);

// ---------------------------------------------------------------- real FFT
struct vorbis_rfft {
  int32_t n;
  float *trig;     // 2n floats
  int32_t ifac[32];
  float *scratch;  // n floats
};
int32_t rfft_init(vorbis_rfft *f, int32_t n);
void rfft_clear(vorbis_rfft *f);
void rfft_forward(vorbis_rfft *f, float *data);
void rfft_forward_scalar(vorbis_rfft *f, float *data);

// ---------------------------------------------------------------- bitrate management
struct vorbis_bitrate_settings {
  int32_t avg_rate;
  int32_t min_rate;
  int32_t max_rate;
  int32_t reservoir_bits;
  double reservoir_bias;
  double slew_damp;
};

struct vorbis_bitrate_state {
  int32_t managed;
  int64_t avg_reservoir;
  int64_t minmax_reservoir;
  int64_t avg_bitsper;
  int64_t min_bitsper;
  int64_t max_bitsper;
  int64_t short_per_long;
  double avgfloat;
  vorbis_block *pending;
  int32_t choice;
};

void bitrate_init(vorbis_info *vi, vorbis_bitrate_state *bm);
void bitrate_clear(vorbis_bitrate_state *bm);

// ---------------------------------------------------------------- high-level settings
#define ENC_BLOCK_KINDS 4

struct vorbis_highlevel_settings {
  int32_t template_index;  // -1: none
  int32_t frozen;
  double base_setting;
  double long_setting;
  double short_setting;
  double trigger_setting;
  double stereo_point_setting;
  double impulse_noisetune;
  int32_t managed;
  int32_t bitrate_min;
  int32_t bitrate_av;
  int32_t bitrate_max;
  double bitrate_av_damp;
  int32_t bitrate_reservoir;
  double bitrate_reservoir_bias;
  int32_t impulse_block_p;
  int32_t noise_normalize_p;
  double lowpass_kHz;
  double ath_floating_dB;
  double ath_absolute_dB;
  double amplitude_track_dBpersec;
  double block_tone_mask[ENC_BLOCK_KINDS];
  double block_tone_peak[ENC_BLOCK_KINDS];
  double block_noise_bias[ENC_BLOCK_KINDS];
  double block_noise_compand[ENC_BLOCK_KINDS];
};

// ---------------------------------------------------------------- encoder back end
struct vorbis_encoder_state {
  vorbis_envelope envelope;
  vorbis_rfft fft[2];
  vorbis_psy_work psy[VORBIS_MAX_PSY];
  int32_t psy_count;
  int32_t channels;
  float peak_amplitude;
  vorbis_bitrate_state bitrate;
  // the slide not yet done: buffer positions are ahead of their slid values
  // by this many samples until the buffer is compacted
  int32_t lag;
};

// Encoder part of a block beyond the shared record.
struct vorbis_block_extra {
  int32_t block_kind;
  int32_t is_first_of_stream;
};

static inline vorbis_encoder_state *enc_state(vorbis_dsp_context *v) {
  return v && v->backend ? (vorbis_encoder_state *)v->backend->encoder : nullptr;
}
static inline vorbis_block_extra *block_extra(vorbis_block *vb) {
  return vb->encoder ? (vorbis_block_extra *)vb->encoder->more : nullptr;
}

// ---------------------------------------------------------------- set-up helpers
// Release hook of the encoder data of a set-up record.
void enc_release_setup_data(vorbis_codec_setup *ci);
vorbis_highlevel_settings *enc_highlevel(vorbis_info *vi);
// Completeness of a floor or residue against the set-up's books: every value
// the encoder can produce for it has a codeword.
bool enc_floor_complete(const vorbis_codec_setup *ci, const vorbis_floor1_setting *f);
bool enc_residue_complete(const vorbis_codec_setup *ci, const vorbis_residue_setting *r);

// Floor-1 encoder (block encoding)
int32_t *floor1_fit(vorbis_block *vb, vorbis_floor1_work *w, const float *logmdct, const float *logmask);
int32_t *floor1_interpolate(vorbis_block *vb, vorbis_floor1_work *w, const int32_t *a, const int32_t *b,
                            int32_t del);
int32_t floor1_encode(oggpack_state *opb, vorbis_block *vb, vorbis_floor1_work *w, const int32_t *post,
                      int32_t *ilogmask);

// Residue type 0 (spread layout); not used by the built-in templates.
int32_t **vorbis_residue0_classify(vorbis_block *vb, void *work, float **in, int32_t *nonzero, int32_t ch);
int32_t vorbis_residue0_encode(oggpack_state *opb, vorbis_block *vb, void *work, float **in, int32_t *nonzero,
                               int32_t ch, int32_t **partword);

// Linear prediction
void lpc_from_data(const float *data, float *lpc, int32_t n, int32_t m);
void lpc_predict(const float *coeff, const float *prime, int32_t m, float *data, int64_t n);

#endif
