// Constant tables of the psychoacoustic model.
#ifndef SONAV_ENCODE_PSY_TABLES_H
#define SONAV_ENCODE_PSY_TABLES_H

struct tone_model {
  float peak;
  float peak_step;
  float flat;
  float fall;
  float rise;
  float rise_step;
  float low_band_widen;
  float cut;
};

// 256 entries: 0 for entry 0, else the reciprocal of the floor amplitude.
const float *psy_inverse_floor_table(void);
// PSY_BANDS x 6 levels x PSY_CURVE_POINTS values.
const float *psy_tone_masks(void);

#endif
