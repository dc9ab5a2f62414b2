// Tuning data of the encoder: book table, residue classes, floor layouts,
// the template list and the tuning values per setting point.
#ifndef SONAV_ENCODE_ENCODE_TABLES_H
#define SONAV_ENCODE_ENCODE_TABLES_H

#include <stdint.h>

#include "sonav/decode/codec_internal.h"

// A built-in codebook: a scalar book (lookup 0) of `values` entries, or a
// lattice (lookup 1) of `values` points per dimension spaced by `step` and
// centred on 0. The probability model: rho^|value| per dimension (lattice),
// rho^entry (scalar), or for a scalar book of packed digits the product of
// rho^digit over `digit_count` digits of base `digit_base`.
struct enc_book_plan {
  int32_t lookup;
  int32_t dims;
  int32_t values;
  float step;
  double rho;
  int32_t digit_base;
  int32_t digit_count;
  int32_t max_length;
};

enum enc_book_id {
  BOOK_FLOOR_MASTER,  // 3 posts x 2 subclass bits
  BOOK_FLOOR_SUB4,
  BOOK_FLOOR_SUB16,
  BOOK_FLOOR_SUB128,
  BOOK_RES_CLASS,     // 2 partitions x 8 classes
  BOOK_RES_1,
  BOOK_RES_2,
  BOOK_RES_4,
  BOOK_RES_7,
  BOOK_RES_12,
  BOOK_RES_S25,
  BOOK_RES_S425,
  BOOK_COUNT
};

const enc_book_plan *enc_book_plans(void);
int32_t enc_book_count(void);
const vorbis_book_desc *enc_book(int32_t id);  // books.cpp

// Residue classes: the class limits and the book of each stage.
#define ENC_RES_CLASSES 8
#define ENC_RES_STAGES 3
struct enc_residue_class {
  float max_value;  // largest magnitude the class takes (last class: anything)
  int32_t stage_books[ENC_RES_STAGES];  // -1: no book in that stage
};
const enc_residue_class *enc_residue_classes(void);

// Floor layout: interior post count per half-block size 32..4096.
int32_t enc_floor_posts(int32_t half);

// Template list.
#define ENC_MAX_POINTS 12
struct enc_rate_family {
  float lowpass_kHz[ENC_MAX_POINTS];
};

struct enc_template {
  int32_t settings;  // m; scales have m + 1 points
  const double *quality;
  const double *bitrate;  // per channel, or null
  int32_t channels;       // 2 or -1 (any)
  int32_t rate_lo, rate_hi;
  int32_t short0, long0;  // block sizes of the first setting
  int32_t short1, long1;  // from the second on
  const enc_rate_family *family;
};
const enc_template *enc_templates(void);
int32_t enc_template_count(void);

// Tuning values along the quality axis (12 points: -0.1, 0.0 ... 1.0); each
// template's setting point takes the values at its quality.
struct enc_tuning_point {
  float noise_bias;       // dB added to the noise offsets
  float ath_floating;     // dB
  float ath_absolute;     // dB
  float tone_att;         // tone master attenuation of the middle grade
  float tone_limit;       // ceiling of tonal seeds
  float noise_max_supp;   // ceiling of the noise estimate
  float normal_thresh;    // noise normalisation energy per partition
  float compander_slope;  // noise compander gain
  int32_t prepoint;       // stereo threshold indices
  int32_t postpoint;
  float point_kHz;        // point stereo above this frequency
};
const enc_tuning_point *enc_tuning(void);
extern const double enc_tuning_quality[ENC_MAX_POINTS];

// Calibration of every template's setting points: dB added to the noise
// offsets and the tone attenuation (negative: more bits), so that the
// average bitrate over the tuning corpus meets the template's scale. The
// values are generated (encode_tables.gen.inc, written by the design tool).
#define ENC_TEMPLATES 16
extern const float enc_calibration[ENC_TEMPLATES][ENC_MAX_POINTS];
// The row set-up reads: the generated table unless a design run put another
// in its place (null restores the generated one).
const float *enc_calibration_row(int32_t tpl);
void enc_replace_calibration(const float (*table)[ENC_MAX_POINTS]);

// Shapes shared by every template.
extern const float enc_noise_offset_shape[17];
extern const float enc_grade_offset[3];

#endif
