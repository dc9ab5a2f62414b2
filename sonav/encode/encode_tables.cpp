// Tuning data of the encoder (a first design: the noise offsets, thresholds
// and shapes are meant to be trained and calibrated against a corpus).
#include "sonav/encode/encode_tables.h"

#include <atomic>

// ---------------------------------------------------------------- books
static const enc_book_plan kBooks[BOOK_COUNT] = {
    /* BOOK_FLOOR_MASTER */ {0, 1, 64, 0.0f, 0.45, 4, 3, 16},
    /* BOOK_FLOOR_SUB4   */ {0, 1, 4, 0.0f, 0.6, 0, 0, 8},
    /* BOOK_FLOOR_SUB16  */ {0, 1, 16, 0.0f, 0.8, 0, 0, 12},
    /* BOOK_FLOOR_SUB128 */ {0, 1, 128, 0.0f, 0.96, 0, 0, 16},
    /* BOOK_RES_CLASS    */ {0, 2, 64, 0.0f, 0.6, 8, 2, 16},
    /* BOOK_RES_1        */ {1, 4, 3, 1.0f, 0.3, 0, 0, 16},
    /* BOOK_RES_2        */ {1, 2, 5, 1.0f, 0.45, 0, 0, 16},
    /* BOOK_RES_4        */ {1, 2, 9, 1.0f, 0.6, 0, 0, 16},
    /* BOOK_RES_7        */ {1, 2, 15, 1.0f, 0.75, 0, 0, 18},
    /* BOOK_RES_12       */ {1, 2, 25, 1.0f, 0.85, 0, 0, 18},
    /* BOOK_RES_S25      */ {1, 2, 17, 25.0f, 0.5, 0, 0, 18},
    /* BOOK_RES_S425     */ {1, 2, 17, 425.0f, 0.4, 0, 0, 18},
};

// Rows are indexed by enc_book_id, so a book has to sit at the same position in the enum and in
// kBooks. BOOK_COUNT fixes the array size, which means a forgotten last row is filled with zeros
// and not reported by the compiler.
const enc_book_plan *enc_book_plans(void) { return kBooks; }
int32_t enc_book_count(void) { return BOOK_COUNT; }

// ---------------------------------------------------------------- residue classes
static const enc_residue_class kClasses[ENC_RES_CLASSES] = {
    {0.0f, {-1, -1, -1}},
    {1.0f, {BOOK_RES_1, -1, -1}},
    {2.0f, {BOOK_RES_2, -1, -1}},
    {4.0f, {BOOK_RES_4, -1, -1}},
    {7.0f, {BOOK_RES_7, -1, -1}},
    {12.0f, {BOOK_RES_12, -1, -1}},
    {212.0f, {BOOK_RES_S25, BOOK_RES_12, -1}},
    {3612.0f, {BOOK_RES_S425, BOOK_RES_S25, BOOK_RES_12}},
};

// Each limit is the joint reach of the class's books, a lattice of v points and step s reaching s
// * (v - 1) / 2. BOOK_RES_S25 gives 25 * 8 = 200 and BOOK_RES_12 gives 12, hence 212;
// BOOK_RES_S425 adds 425 * 8 = 3400, hence 3612. The stages go from coarse to fine: a whole number
// is at most 12 from the nearest multiple of 25, which the last book covers. Changing a book's
// step or size means changing the limits too.
const enc_residue_class *enc_residue_classes(void) { return kClasses; }

// ---------------------------------------------------------------- floor layouts
int32_t enc_floor_posts(int32_t half) {
  // a multiple of the 3 posts per partition, at most 63
  if (half <= 32) return 6;
  if (half <= 64) return 6;
  if (half <= 128) return 9;
  // Half 256, a block of 512, gets 15 posts, which is five partitions of 3.
  if (half <= 256) return 15;
  if (half <= 512) return 27;
  if (half <= 1024) return 27;
  // Halves of 2048 and 4096 both end here, with ten partitions.
  return 30;
}

// ---------------------------------------------------------------- templates
static const double kQ11[12] = {-0.1, 0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0};
// Four points for templates with settings = 3; the bitrate scales used with it need four values as
// well.
static const double kQ3[4] = {-0.1, 0.05, 0.5, 1.0};
static const double kQ2[3] = {-0.1, 0.0, 1.0};

// Bits per second per channel, matched by index with kQ11: quality 0.5 is index 6, so 80000 here,
// or 160000 for a stereo stream. Each scale rises strictly from point to point.
static const double kB0[12] = {22500, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 250001};
static const double kB1[12] = {32000, 48000, 60000, 70000, 80000, 86000, 96000, 110000, 120000, 140000, 160000, 240001};
static const double kB2[12] = {18000, 28000, 35000, 45000, 56000, 60000, 75000, 90000, 100000, 115000, 150000, 190000};
static const double kB3[12] = {30000, 42000, 52000, 64000, 72000, 78000, 86000, 92000, 110000, 120000, 140000, 190000};
static const double kB4[4] = {15000, 20000, 44000, 86000};
static const double kB5[4] = {16000, 28000, 50000, 90000};
static const double kB6[4] = {12000, 20000, 44000, 86000};
static const double kB7[4] = {16000, 28000, 64000, 100000};
static const double kB8[3] = {8000, 13000, 44000};
static const double kB9[3] = {12000, 20000, 50000};
static const double kB10[3] = {6000, 9000, 32000};
static const double kB11[3] = {8000, 14000, 42000};

// From index 7 (quality 0.6) on, 99 kHz lies far above half of the 50000 Hz this family's
// templates reach, so there is no spectrum left to cut.
static const enc_rate_family kF44 = {{15.1f, 15.8f, 16.5f, 17.5f, 18.5f, 19.5f, 20.5f, 99, 99, 99, 99, 99}};
static const enc_rate_family kF32 = {{12.5f, 13.0f, 13.5f, 14.0f, 14.5f, 15.0f, 15.5f, 15.8f, 99, 99, 99, 99}};
// The eight places not listed are zero, so only indices 0 to settings (3 here) may be read; a
// higher one would give a lowpass of 0 kHz.
static const enc_rate_family kF22 = {{8.0f, 9.0f, 10.5f, 99}};
static const enc_rate_family kF16 = {{6.5f, 7.0f, 7.5f, 99}};
static const enc_rate_family kF11 = {{4.6f, 5.0f, 99}};
static const enc_rate_family kF8 = {{3.4f, 3.6f, 99}};
static const enc_rate_family kFHigh = {{15.1f, 15.8f, 16.5f, 17.5f, 18.5f, 19.5f, 20.5f, 22.0f, 99, 99, 99, 99}};
static const enc_rate_family kFLow = {{99, 99, 99}};

// The row number is also the row of the calibration table, so reordering templates means
// reordering that table with them. A null bitrate scale marks a template that has only a quality
// scale.
static const enc_template kTemplates[ENC_TEMPLATES] = {
    {11, kQ11, kB0, 2, 40000, 50000, 512, 4096, 256, 2048, &kF44},
    {11, kQ11, kB1, -1, 40000, 50000, 512, 4096, 256, 2048, &kF44},
    {11, kQ11, kB2, 2, 26000, 40000, 512, 4096, 256, 2048, &kF32},
    {11, kQ11, kB3, -1, 26000, 40000, 512, 4096, 256, 2048, &kF32},
    {3, kQ3, kB4, 2, 19000, 26000, 1024, 1024, 512, 1024, &kF22},
    {3, kQ3, kB5, -1, 19000, 26000, 1024, 1024, 512, 1024, &kF22},
    {3, kQ3, kB6, 2, 15000, 19000, 1024, 1024, 512, 1024, &kF16},
    {3, kQ3, kB7, -1, 15000, 19000, 1024, 1024, 512, 1024, &kF16},
    {2, kQ2, kB8, 2, 9000, 15000, 512, 512, 512, 512, &kF11},
    {2, kQ2, kB9, -1, 9000, 15000, 512, 512, 512, 512, &kF11},
    {2, kQ2, kB10, 2, 8000, 9000, 512, 512, 512, 512, &kF8},
    {2, kQ2, kB11, -1, 8000, 9000, 512, 512, 512, 512, &kF8},
    {11, kQ11, nullptr, 2, 50000, 200000, 512, 4096, 256, 2048, &kFHigh},
    {11, kQ11, nullptr, -1, 50000, 200000, 512, 4096, 256, 2048, &kFHigh},
    {2, kQ2, nullptr, 2, 0, 8000, 512, 512, 512, 512, &kFLow},
    {2, kQ2, nullptr, -1, 0, 8000, 512, 512, 512, 512, &kFLow},
};

const enc_template *enc_templates(void) { return kTemplates; }
int32_t enc_template_count(void) { return ENC_TEMPLATES; }

// ---------------------------------------------------------------- calibration
#include "sonav/encode/encode_tables.gen.inc"

// Null stands for the generated table. Only the pointer is atomic, not the values behind it.
static std::atomic<const float (*)[ENC_MAX_POINTS]> g_calibration{nullptr};

// tpl is not checked and must lie in 0..ENC_TEMPLATES - 1. The result points at ENC_MAX_POINTS
// floats inside the table in force at the time of the call.
const float *enc_calibration_row(int32_t tpl) {
  const float(*t)[ENC_MAX_POINTS] = g_calibration.load(std::memory_order_acquire);
  return (t ? t : enc_calibration)[tpl];
}

// The table is not copied, so it must hold ENC_TEMPLATES rows and outlive every row pointer taken
// from it. The release store pairs with the acquire load in enc_calibration_row: a thread that
// sees the new pointer also sees the values written before this call.
void enc_replace_calibration(const float (*table)[ENC_MAX_POINTS]) {
  g_calibration.store(table, std::memory_order_release);
}

// ---------------------------------------------------------------- tuning
const double enc_tuning_quality[ENC_MAX_POINTS] = {-0.1, 0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0};

// Row i belongs to enc_tuning_quality[i], so both arrays must change together.
static const enc_tuning_point kTuning[ENC_MAX_POINTS] = {
    /* bias  athF    athA    tone  limit  supp   thresh comp  pre post kHz */
    {5.0f, -100.0f, -100.0f, -2.0f, -30.0f, -8.0f, 1.0f, 0.95f, 2, 8, 3.0f},
    {3.0f, -105.0f, -102.0f, -3.0f, -31.0f, -9.0f, 1.2f, 0.93f, 2, 8, 4.0f},
    {1.0f, -110.0f, -105.0f, -4.0f, -32.0f, -10.0f, 1.5f, 0.91f, 2, 8, 5.0f},
    {-1.0f, -115.0f, -108.0f, -5.0f, -33.0f, -11.0f, 2.0f, 0.80f, 1, 8, 6.0f},
    {-3.0f, -120.0f, -110.0f, -7.0f, -34.0f, -12.0f, 3.0f, 0.60f, 1, 8, 7.0f},
    {-5.0f, -125.0f, -113.0f, -10.0f, -35.0f, -14.0f, 4.0f, 0.30f, 1, 7, 8.0f},
    // from 0.5 on the compander lowers the mask over tonal peaks instead of
    // lifting it, and the tone curves sit deeper: sustained tones keep 35 dB
    {-7.0f, -130.0f, -116.0f, -20.0f, -36.0f, -16.0f, 6.0f, -1.5f, 0, 6, 9.0f},
    {-9.0f, -135.0f, -120.0f, -21.0f, -37.0f, -18.0f, 9.0f, -1.5f, 0, 5, 11.0f},
    {-12.0f, -140.0f, -124.0f, -22.0f, -38.0f, -20.0f, 99.0f, -1.5f, 0, 4, 13.0f},
    {-16.0f, -145.0f, -128.0f, -23.0f, -40.0f, -24.0f, 99.0f, -1.5f, 0, 0, 16.0f},
    {-20.0f, -150.0f, -132.0f, -24.0f, -42.0f, -28.0f, 999.0f, -1.5f, 0, 0, 99.0f},
    {-26.0f, -160.0f, -140.0f, -28.0f, -46.0f, -32.0f, 9999.0f, -1.5f, 0, 0, 99.0f},
};

// Index the rows by position in enc_tuning_quality, not by a template's own point number: point 2
// of kQ3 is quality 0.5, which is row 6 here.
const enc_tuning_point *enc_tuning(void) { return kTuning; }

// Noise offsets per half-octave band (dB): low bands kept cleaner than the top.
const float enc_noise_offset_shape[17] = {-14, -14, -13, -12, -11, -10, -9, -8, -8, -7, -6, -5, -4, -2, 0, 2, 4};
// Offsets of the three grades (smaller packets, middle, larger packets).
const float enc_grade_offset[3] = {8.0f, 0.0f, -10.0f};
