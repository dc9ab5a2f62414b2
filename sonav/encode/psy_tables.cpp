// Constant tables of the psychoacoustic model: threshold of hearing, stereo
// thresholds, coupled-magnitude factors, inverse floor amplitudes and the
// tone masking curves (generated from the spreading model below).
#include <math.h>

#include "sonav/encode/encoder_internal.h"
#include "sonav/encode/psy_tables.h"

const float psy_ath_table[88] = {
    -51,  -52,  -53,  -54,  -55,  -56,  -57,  -58,  -59,  -60,  -61,  -62,  -63,  -64,  -65,  -66,  -67, -68,
    -69,  -70,  -71,  -72,  -73,  -74,  -75,  -76,  -77,  -78,  -80,  -81,  -82,  -83,  -84,  -85,  -86,  -87,
    -88,  -88,  -89,  -89,  -90,  -91,  -91,  -92,  -93,  -94,  -95,  -96,  -96,  -97,  -98,  -98,  -99,  -99,
    -100, -100, -101, -102, -103, -104, -106, -107, -107, -107, -107, -105, -103, -102, -101, -99,  -98,  -96,
    -95,  -95,  -96,  -97,  -96,  -95,  -93,  -90,  -80,  -70,  -50,  -40,  -30,  -30,  -30,  -30,
};

const float psy_stereo_thresh[9] = {0.0f, 0.5f, 1.0f, 1.5f, 2.5f, 4.5f, 8.5f, 16.5f, 9e10f};
const float psy_stereo_thresh_limited[9] = {0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 2.5f, 4.5f, 8.5f, 9e10f};

const float psy_couple_factor[32] = {
    -0.009935f, -0.011245f, -0.012726f, -0.014397f, -0.016282f, -0.018407f, -0.0208f,   -0.023494f,
    -0.026522f, -0.029923f, -0.033737f, -0.03801f,  -0.042787f, -0.048121f, -0.054064f, -0.060671f,
    -0.068f,    -0.076109f, -0.085054f, -0.094892f, -0.105675f, -0.117451f, -0.13026f,  -0.144134f,
    -0.159093f, -0.175146f, -0.192286f, -0.21049f,  -0.229718f, -0.249913f, -0.271001f, -0.292893f,
};

const float *psy_inverse_floor_table(void) {
  static const struct table {
    float v[256];
    table() {
      v[0] = 0.0f;
      for (int i = 1; i < 256; i++) v[i] = 1.0f / vorbis_floor1_inverse_db[i];
    }
  } t;
  return t.v;
}

// Tone masking curves, in dB relative to the masker, per half-octave band and
// level (20 dB apart, lowest first), over 56 eighth-octave points with the
// masker at point 16. The shape: a flat top around the masker, a steep fall
// below it and a level-dependent slope above it; where the curve would fall
// below the cut it does not reach (-999). Inputs of the model:
static const tone_model kToneModel = {
    /* peak below the masker at the lowest level, per level step */ -68.0f, 10.0f,
    /* half-width of the flat top (points) */ 1.0f,
    /* fall below the masker, dB per octave */ 70.0f,
    /* rise above: dB per octave at the lowest level, change per level */ 44.0f, -5.5f,
    /* low bands mask wider: slope factor per band below band 4 */ 0.06f,
    /* depth at which a curve is cut (dB below its peak) */ 62.0f,
};

const float *psy_tone_masks(void) {
  static const struct table {
    float v[PSY_BANDS * 6 * PSY_CURVE_POINTS];
    table() {
      const tone_model &m = kToneModel;
      for (int b = 0; b < PSY_BANDS; b++) {
        float widen = b < 4 ? 1.0f - m.low_band_widen * (float)(4 - b) : 1.0f;
        for (int l = 0; l < 6; l++) {
          float peak = m.peak + m.peak_step * (float)l;
          float up = (m.rise + m.rise_step * (float)l) * widen;
          float down = m.fall * widen;
          for (int j = 0; j < PSY_CURVE_POINTS; j++) {
            float d = (float)(j - 16);
            float val;
            if (fabsf(d) <= m.flat)
              val = peak;
            else if (d < 0)
              val = peak - down * (-d - m.flat) / 8.0f;
            else
              val = peak - up * (d - m.flat) / 8.0f;
            if (val < peak - m.cut) val = -999.0f;
            v[(b * 6 + l) * PSY_CURVE_POINTS + j] = val;
          }
        }
      }
    }
  } t;
  return t.v;
}

// The setting every psychoacoustic setting of a template starts from.
const vorbis_psy_setting psy_default_setting = {
    /* block_flag */ 0,
    /* ath_adjust, ath_max_atten */ -140.0f, -140.0f,
    /* tone_master_att */ {0.0f, 0.0f, 0.0f},
    /* tone_centre_boost, tone_decay */ 0.0f, 0.0f,
    /* tone_abs_limit */ -40.0f,
    /* tone_atten */ {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /* noise_mask_flag */ 1,
    /* noise_max_supp */ -10.0f,
    /* noise_window_lo, noise_window_hi (Bark) */ 0.5f, 0.5f,
    /* noise_window_lo_min, noise_window_hi_min, noise_window_fixed */ 2, 2, 8,
    /* noise_offsets */ {{0}, {0}, {0}},
    /* noise_compander */ {0},
    /* max_curve_db */ 100.0f,
    /* normal_channel_p, normal_point_p */ 0, 0,
    /* normal_start, normal_partition */ 16, 8,
    /* normal_thresh */ 1e9f,
};
