// Encoder set-up: template choice by quality or bitrate, the high-level
// settings and their adjustment, and freezing them into a complete codec
// set-up (books, floors, residues, mappings, modes, psychoacoustics).
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "sonav/encode/encode_tables.h"
#include "sonav/encode/enc_math.h"
#include "sonav/encode/encoder_internal.h"

// Turns a channel count, sample rate and quality or bitrate into a frozen codec set-up. A setup
// call picks a template and a fractional position between its points, and stores them with
// defaults in the high-level settings held by the codec set-up. Control calls may then adjust
// those settings, and vorbis_encode_setup_init reads them to build and check the books, floors,
// residues, mappings and modes, and to fill in the psychoacoustic and rate settings. It marks the
// settings frozen as its last step, after which another setup call is refused.
#define RESIDUE_REACH 3612.0f

// ---------------------------------------------------------------- encoder data of a set-up
void enc_release_setup_data(vorbis_codec_setup *ci) {
  // Goes over every slot instead of the first psy_count, because the count is set after the slots
  // are filled and a build that stopped half-way leaves it behind. Empty slots are harmless, as
  // free accepts null.
  for (int i = 0; i < VORBIS_MAX_PSY; i++) {
    free(ci->psy_settings[i]);
    ci->psy_settings[i] = nullptr;
  }
  ci->psy_count = 0;
  free(ci->psy_global);
  free(ci->bitrate);
  free(ci->highlevel);
  ci->psy_global = nullptr;
  ci->bitrate = nullptr;
  ci->highlevel = nullptr;
  ci->release_encoder_data = nullptr;
}

vorbis_highlevel_settings *enc_highlevel(vorbis_info *vi) {
  if (!vi || !vi->setup) return nullptr;
  return vi->setup->highlevel;
}

// Returns the existing settings or makes zeroed ones, and null when memory runs out. It also
// installs the hook through which the encoder's own data is freed with the rest of the set-up.
static vorbis_highlevel_settings *make_highlevel(vorbis_codec_setup *ci) {
  if (!ci->highlevel) {
    ci->highlevel = (vorbis_highlevel_settings *)calloc(1, sizeof(vorbis_highlevel_settings));
    if (!ci->highlevel) return nullptr;
    // Marks the settings as having no template yet; vorbis_encode_setup_init and vorbis_encode_ctl
    // refuse a negative index.
    ci->highlevel->template_index = -1;
  }
  ci->release_encoder_data = enc_release_setup_data;
  return ci->highlevel;
}

// ---------------------------------------------------------------- interpolation
static double interp(const double *t, double s) {
  int32_t i = (int32_t)s;
  double f = s - i;
  if (f <= 0.0) return t[i];
  return t[i] * (1.0 - f) + t[i + 1] * f;
}

// A tuning value at template setting point p: the master table at the
// point's quality.
template <typename F>
static double tuning_at_point(const enc_template *t, int32_t p, F get) {
  double q = t->quality[p];
  // Table points are 0.1 of quality apart, so a quality 0.25 above the first one gives a position
  // of about 2.5, half-way between points 2 and 3.
  double pos = (q - enc_tuning_quality[0]) / 0.1;
  if (pos < 0) pos = 0;
  if (pos > ENC_MAX_POINTS - 1) pos = ENC_MAX_POINTS - 1;
  int32_t i = (int32_t)pos;
  double f = pos - i;
  const enc_tuning_point *tp = enc_tuning();
  // The last point is returned by itself, since blending would read one past the table.
  if (i >= ENC_MAX_POINTS - 1) return get(tp[ENC_MAX_POINTS - 1]);
  return get(tp[i]) * (1.0 - f) + get(tp[i + 1]) * f;
}

// Here s counts template points. The index is held to settings - 1 so that point i + 1 exists, and
// f is taken after that: with 10 settings, s = 10 gives i = 9 and f = 1, which is point 10 itself.
template <typename F>
static double tuning_at(const enc_template *t, double s, F get) {
  int32_t i = (int32_t)s;
  if (i >= t->settings) i = t->settings - 1;
  if (i < 0) i = 0;
  double f = s - i;
  return tuning_at_point(t, i, get) * (1.0 - f) + tuning_at_point(t, i + 1, get) * f;
}

// The calibration of template tpl at setting s, between its points.
static double calibration_at(int32_t tpl, double s) {
  const enc_template *t = &enc_templates()[tpl];
  const float *row = enc_calibration_row(tpl);
  int32_t i = (int32_t)s;
  if (i >= t->settings) i = t->settings - 1;
  if (i < 0) i = 0;
  double f = s - i;
  return row[i] * (1.0 - f) + row[i + 1] * f;
}

// The table is copied because interp takes doubles; it holds one more point than t->settings.
static double lowpass_at(const enc_template *t, double s) {
  double v[ENC_MAX_POINTS];
  for (int32_t i = 0; i <= t->settings; i++) v[i] = t->family->lowpass_kHz[i];
  return interp(v, s);
}

// ---------------------------------------------------------------- template choice
static int32_t choose_template(int32_t channels, int32_t rate, double req, int32_t by_bitrate, double *base) {
  const enc_template *list = enc_templates();
  for (int32_t i = 0; i < enc_template_count(); i++) {
    const enc_template *t = &list[i];
    if (t->channels != -1 && t->channels != channels) continue;
    if (rate < t->rate_lo || rate > t->rate_hi) continue;
    const double *scale = by_bitrate ? t->bitrate : t->quality;
    if (!scale) continue;
    int32_t m = t->settings;
    if (req < scale[0] || req > scale[m]) continue;
    // The top of the scale is placed just under the last point, so the whole part of base is m - 1
    // and a point above it remains for blending.
    if (req == scale[m]) {
      *base = m - 0.001;
    } else {
      // Finds the interval that holds req: on a scale of 0.1, 0.2, 0.4 a request of 0.3 stops at j
      // = 1, half-way to the next point, and gives a base of about 1.5.
      int32_t j = 0;
      while (j < m - 1 && req >= scale[j + 1]) j++;
      float f = (float)((req - scale[j]) / (scale[j + 1] - scale[j]));
      *base = j + (double)f;
    }
    return i;
  }
  return -1;
}

// Writes the header basics and resets the high-level settings to the defaults for this position.
// Adjustments made earlier are lost, so control calls belong after the setup call.
static int32_t top_level(vorbis_info *vi, int32_t channels, int32_t rate, int32_t tpl, double base) {
  vorbis_codec_setup *ci = vi->setup;
  vorbis_highlevel_settings *hi = make_highlevel(ci);
  if (!hi) return VB_ERR_ARGUMENT;
  const enc_template *t = &enc_templates()[tpl];
  vi->format_version = 0;
  vi->channels = channels;
  vi->rate = rate;
  memset(hi, 0, sizeof(*hi));
  hi->template_index = tpl;
  hi->base_setting = base;
  // The separate settings start from one position; vorbis_encode_setup_init later reads the
  // trigger, stereo and per-block ones independently.
  hi->long_setting = hi->short_setting = hi->trigger_setting = hi->stereo_point_setting = base;
  for (int k = 0; k < ENC_BLOCK_KINDS; k++)
    hi->block_tone_mask[k] = hi->block_tone_peak[k] = hi->block_noise_bias[k] = hi->block_noise_compand[k] = base;
  hi->managed = 0;
  // Values of zero or below mean no rate was given. With bitrate_av at -1, the nominal rate comes
  // from the template's bitrate scale if it has one.
  hi->bitrate_min = hi->bitrate_av = hi->bitrate_max = -1;
  hi->bitrate_av_damp = 1.5;
  hi->bitrate_reservoir = 0;
  hi->bitrate_reservoir_bias = 0.1;
  hi->impulse_block_p = 1;
  hi->noise_normalize_p = 1;
  hi->impulse_noisetune = 0.0;
  hi->lowpass_kHz = lowpass_at(t, base);
  hi->ath_floating_dB = tuning_at(t, base, [](const enc_tuning_point &p) { return (double)p.ath_floating; });
  hi->ath_absolute_dB = tuning_at(t, base, [](const enc_tuning_point &p) { return (double)p.ath_absolute; });
  hi->amplitude_track_dBpersec = -6.0;
  return 0;
}

// Returns 0 when the arguments can be used. Settings that are already frozen are refused, so a
// finished set-up cannot be replaced in place.
static int32_t check_args(vorbis_info *vi, int32_t channels, int32_t rate) {
  if (!vi || !vi->setup) return VB_ERR_ARGUMENT;
  if (channels < 1 || channels > 255 || rate < 1) return VB_ERR_ARGUMENT;
  if (vi->setup->highlevel && vi->setup->highlevel->frozen) return VB_ERR_ARGUMENT;
  return 0;
}

extern "C" int32_t vorbis_encode_setup_vbr(vorbis_info *vi, int32_t channels, int32_t rate, float quality) {
  int32_t rc = check_args(vi, channels, rate);
  if (rc) return rc;
  // The small addition lifts a float that lies just under a table point onto it: 0.7f is about
  // 0.69999999 and would otherwise fall in the interval below 0.7. The cap below turns a quality
  // of 1.0 into 0.9999.
  double q = (double)quality + 0.0000001;
  if (q >= 0.9999) q = 0.9999;
  // A value that is not a number differs from itself. It has to be stopped here because the range
  // tests in choose_template are false for it and would let it through.
  if (!(q == q)) return VB_ERR_ARGUMENT;
  double base = 0;
  int32_t tpl = choose_template(channels, rate, q, 0, &base);
  if (tpl < 0) return VB_ERR_UNSUPPORTED;
  return top_level(vi, channels, rate, tpl, base);
}

extern "C" int32_t vorbis_encode_setup_managed(vorbis_info *vi, int32_t channels, int32_t rate, int32_t max_bitrate,
                                               int32_t nominal_bitrate, int32_t min_bitrate) {
  int32_t rc = check_args(vi, channels, rate);
  if (rc) return rc;
  // The rate used for choosing is the nominal one if given, then the middle of maximum and
  // minimum, then 7/8 of the maximum, then the minimum. A maximum of 128000 alone gives 112000.
  double sel;
  if (nominal_bitrate > 0)
    sel = nominal_bitrate;
  else if (max_bitrate > 0 && min_bitrate > 0)
    sel = ((double)max_bitrate + min_bitrate) / 2;
  else if (max_bitrate > 0)
    sel = 0.875 * max_bitrate;
  else if (min_bitrate > 0)
    sel = min_bitrate;
  else
    return VB_ERR_ARGUMENT;
  double base = 0;
  // Bitrate scales are per channel, so 128000 for two channels is looked up as 64000.
  int32_t tpl = choose_template(channels, rate, sel / channels, 1, &base);
  if (tpl < 0) return VB_ERR_UNSUPPORTED;
  rc = top_level(vi, channels, rate, tpl, base);
  if (rc) return rc;
  vorbis_highlevel_settings *hi = vi->setup->highlevel;
  // These follow top_level because it resets the rate fields to their unmanaged defaults.
  hi->managed = 1;
  hi->bitrate_min = min_bitrate;
  hi->bitrate_max = max_bitrate;
  hi->bitrate_av = nominal_bitrate;
  hi->bitrate_av_damp = 1.5;
  // The reservoir holds two seconds at the chosen rate, 256000 bits for 128000, and is capped
  // where doubling would not fit in 32 bits.
  hi->bitrate_reservoir = sel * 2 > INT32_MAX ? INT32_MAX : (int32_t)(sel * 2);
  hi->bitrate_reservoir_bias = 0.1;
  return 0;
}

// Runs both steps with no chance to adjust the settings in between. When either fails, vi is
// cleared and has to be initialised again before another try.
extern "C" int32_t vorbis_encode_init_vbr(vorbis_info *vi, int32_t channels, int32_t rate, float quality) {
  int32_t rc = vorbis_encode_setup_vbr(vi, channels, rate, quality);
  if (!rc) rc = vorbis_encode_setup_init(vi);
  if (rc && vi) vorbis_info_clear(vi);
  return rc;
}

extern "C" int32_t vorbis_encode_init(vorbis_info *vi, int32_t channels, int32_t rate, int32_t max_bitrate,
                                      int32_t nominal_bitrate, int32_t min_bitrate) {
  int32_t rc = vorbis_encode_setup_managed(vi, channels, rate, max_bitrate, nominal_bitrate, min_bitrate);
  if (!rc) rc = vorbis_encode_setup_init(vi);
  if (rc && vi) vorbis_info_clear(vi);
  return rc;
}

// ---------------------------------------------------------------- building the set-up
namespace {

// Interior posts log-spaced over the half block, listed in bisection order
// so that the greedy fit refines coarse to fine.
void make_floor(vorbis_floor1_setting *f, int32_t half, double lowpass_fraction) {
  memset(f, 0, sizeof(*f));
  int32_t count = enc_floor_posts(half);
  // A very small half block has fewer than count interior places, so the count drops to the
  // largest multiple of three that fits: 6 for a half of 8.
  if (count > half - 1) count = (half - 1) / 3 * 3;
  std::vector<int32_t> xs;
  double lo = 1.0, hi = (double)half;
  int32_t prev = 0;
  for (int32_t k = 1; k <= count; k++) {
    // With lo at 1 this is half raised to k / (count + 1): for a half of 1024 and 9 posts, post 5
    // lands on 32.
    double x = enc_exp(enc_log(lo) + (enc_log(hi) - enc_log(lo)) * (double)k / (count + 1));
    int32_t xi = (int32_t)floor(x + 0.5);
    // Near zero the spacing is under one line and rounding repeats positions. Values of 1.19, 1.41
    // and 1.68 round to 1, 1 and 2 and are pushed on to 1, 2 and 3, as a floor needs distinct
    // posts.
    if (xi <= prev) xi = prev + 1;
    xs.push_back(xi);
    prev = xi;
  }
  // keep every post inside (0, half)
  for (int32_t k = count - 1; k >= 0; k--) {
    // The pushes above can carry posts to the end of the range. Going backwards, the last may be
    // at most half - 1, the one before it half - 2, and so on, which leaves them distinct.
    int32_t limit = half - (count - k);
    if (xs[(size_t)k] > limit) xs[(size_t)k] = limit;
  }
  std::vector<int32_t> order;
  std::vector<std::pair<int32_t, int32_t>> queue{{0, count - 1}};
  // Works through ranges breadth first, taking the middle of each and queueing both halves: seven
  // posts come out in the order 3, 1, 5, 0, 2, 4, 6. The bounds are copied out before pushing,
  // since a push may move the queue's storage.
  for (size_t q = 0; q < queue.size(); q++) {
    int32_t a = queue[q].first, b = queue[q].second;
    if (a > b) continue;
    int32_t mid = (a + b) / 2;
    order.push_back(xs[(size_t)mid]);
    queue.push_back({a, mid - 1});
    queue.push_back({mid + 1, b});
  }
  // A partition covers three posts, so count has to be a multiple of three for every post to
  // belong to one.
  f->partitions = count / 3;
  for (int32_t i = 0; i < f->partitions; i++) f->partition_classes[i] = 0;
  f->class_dims[0] = 3;
  // Two bits select one of four sub-books per post, so the master book needs 4 * 4 * 4 = 64 words.
  // Sub-book -1 sends no code and stands for the value 0.
  f->class_subbits[0] = 2;
  f->class_masterbook[0] = BOOK_FLOOR_MASTER;
  f->class_subbooks[0][0] = -1;
  f->class_subbooks[0][1] = BOOK_FLOOR_SUB4;
  f->class_subbooks[0][2] = BOOK_FLOOR_SUB16;
  f->class_subbooks[0][3] = BOOK_FLOOR_SUB128;
  f->multiplier = 2;
  // The two ends of the curve take the first two places and the interior posts follow from index
  // 2, in bisection order.
  f->post_x[0] = 0;
  f->post_x[1] = half;
  for (int32_t i = 0; i < count; i++) f->post_x[i + 2] = order[(size_t)i];
  f->max_over = 60.0f;
  f->max_under = 30.0f;
  f->max_error = 500.0f;
  f->twofit_weight = 1.0f;
  f->twofit_atten = 18.0f;
  // Counts the lines below the lowpass, rounded up and kept within 1 to half: a half of 1024 and a
  // fraction of 0.75 give 768.
  int32_t n = (int32_t)ceil(lowpass_fraction * half);
  f->n = n < 1 ? 1 : (n > half ? half : n);
}

// Fills a zeroed residue for one block size. For type 2 the range counts interleaved values, so
// both the end and its cap are multiplied by the channel count.
void make_residue(vorbis_residue_setting *r, int32_t type, int32_t block, int32_t channels,
                  double lowpass_fraction) {
  memset(r, 0, sizeof(*r));
  int32_t half = block / 2;
  r->partition_size = block <= 256 ? 16 : 32;
  r->classifications = ENC_RES_CLASSES;
  r->classbook = BOOK_RES_CLASS;
  const enc_residue_class *cls = enc_residue_classes();
  int32_t acc = 0;
  for (int32_t c = 0; c < ENC_RES_CLASSES; c++) {
    int32_t cascade = 0;
    for (int32_t s = 0; s < ENC_RES_STAGES; s++) {
      // Unused stages take no place in stage_books. A class with books in stages 0 and 2 gets
      // cascade 5 and two consecutive places, and enc_residue_complete relies on this order when
      // it reads them back.
      if (cls[c].stage_books[s] < 0) continue;
      cascade |= 1 << s;
      r->stage_books[acc++] = cls[c].stage_books[s];
    }
    r->cascade[c] = cascade;
    r->class_metric1[c] = cls[c].max_value;
    // For type 2 this is the limit on the angle maximum. For the other types -1 turns off the
    // entropy test in classify_01, leaving the maximum to decide the class.
    r->class_metric2[c] = type == 2 ? cls[c].max_value : -1.0f;
  }
  double end = lowpass_fraction * half;
  if (type == 2) end *= channels;
  int32_t p = r->partition_size;
  // Rounds up to a whole partition unless the excess is under a tenth of one. With p = 32, an end
  // of 650 becomes 21 partitions or 672, while 642 becomes 20 or 640.
  int32_t rounded = p * (int32_t)floor(end / p + 0.9);
  int32_t cap = type == 2 ? half * channels : half;
  if (rounded > cap) rounded = cap;
  r->begin = 0;
  r->end = rounded;
}

// 1-D values a lattice book reaches, sorted.
std::vector<float> book_points(const vorbis_book_desc *d) {
  std::vector<float> v;
  if (!d || d->lookup_type != 1 || !d->quant_values) return v;
  int32_t q = vorbis_book_lattice_size(d);
  float mn = vorbis_unpack_float(d->min_packed), del = vorbis_unpack_float(d->delta_packed);
  // A minimum of -2 with a step of 1 and multipliers 0 to 4 gives the points -2 to 2. A book
  // without such a lattice returns an empty list, which the caller treats as incomplete.
  for (int32_t i = 0; i < q; i++) v.push_back((float)abs(d->quant_values[i]) * del + mn);
  std::sort(v.begin(), v.end());
  return v;
}

// True when the first entries codewords exist; a length of zero or less marks an entry without
// one. Entries beyond that number are not looked at.
bool all_lengths(const vorbis_book_desc *d, int32_t entries) {
  if (!d || d->entry_total < entries) return false;
  for (int32_t e = 0; e < entries; e++)
    if (d->code_lengths[e] <= 0) return false;
  return true;
}

// Releases the codec parts but keeps the encoder's own data. The hook is taken away during the
// release because it would free the high-level settings that vorbis_encode_setup_init is still
// using, and is put back afterwards.
void release_codec_parts(vorbis_codec_setup *ci) {
  void (*hook)(vorbis_codec_setup *) = ci->release_encoder_data;
  ci->release_encoder_data = nullptr;
  vorbis_setup_release(ci);
  ci->release_encoder_data = hook;
}

}  // namespace

// Every value a floor can send has a codeword.
bool enc_floor_complete(const vorbis_codec_setup *ci, const vorbis_floor1_setting *f) {
  // The multiplier sets how many values a post can take; the 2 from make_floor gives 0 to 127.
  int32_t range = f->multiplier == 1 ? 256 : f->multiplier == 2 ? 128 : f->multiplier == 3 ? 86 : 64;
  for (int32_t j = 0; j < f->partitions; j++) {
    int32_t c = f->partition_classes[j];
    int32_t sub = 1 << f->class_subbits[c];
    if (f->class_subbits[c]) {
      int64_t combos = 1;
      for (int32_t k = 0; k < f->class_dims[c]; k++) combos *= sub;
      if (!all_lengths(ci->book_descs[f->class_masterbook[c]], (int32_t)combos)) return false;
    }
    for (int32_t v = 0; v < range; v++) {
      int32_t l = 0;
      // Looks for the first sub-book large enough for v, with -1 covering just the value 0. If
      // none is large enough the value cannot be sent and the floor is rejected.
      for (; l < sub; l++) {
        int32_t b = f->class_subbooks[c][l];
        int32_t maxval = b < 0 ? 1 : ci->book_descs[b]->entry_total;
        if (v < maxval) break;
      }
      if (l == sub) return false;
      int32_t b = f->class_subbooks[c][l];
      if (b >= 0 && ci->book_descs[b]->code_lengths[v] <= 0) return false;
    }
  }
  return true;
}

// Every class word has a codeword, and every class's stages reach every
// integer up to its limit exactly.
bool enc_residue_complete(const vorbis_codec_setup *ci, const vorbis_residue_setting *r) {
  const vorbis_book_desc *cb = ci->book_descs[r->classbook];
  if (!cb) return false;
  int64_t combos = 1;
  // One word is needed per combination of classes: 10 classes in words of two partitions would
  // need 100.
  for (int32_t k = 0; k < cb->dimensions; k++) combos *= r->classifications;
  if (combos > cb->entry_total || !all_lengths(cb, (int32_t)combos)) return false;
  int32_t acc = 0;
  for (int32_t c = 0; c < r->classifications; c++) {
    std::vector<const vorbis_book_desc *> stages;
    for (int32_t s = 0; s < 8; s++) {
      if (!(r->cascade[c] & (1 << s))) continue;
      const vorbis_book_desc *d = ci->book_descs[r->stage_books[acc++]];
      // Vectors must fill a partition exactly, because encode_consecutive codes whole vectors and
      // would leave a remainder of the partition unsent.
      if (!d || d->lookup_type != 1 || r->partition_size % d->dimensions) return false;
      if (!all_lengths(d, d->entry_total)) return false;
      stages.push_back(d);
    }
    std::vector<std::vector<float>> points;
    for (const vorbis_book_desc *d : stages) {
      points.push_back(book_points(d));
      if (points.back().empty()) return false;
    }
    // The last class has no upper limit when partitions are sorted, so it is tested over a fixed
    // range instead of its own maximum.
    float limit = c == r->classifications - 1 ? RESIDUE_REACH : r->class_metric1[c];
    // The limit is cut to a whole number. A limit under 1 tests 0 alone, which is the one value a
    // class without stages can pass.
    for (int32_t v = -(int32_t)limit; v <= (int32_t)limit; v++) {
      float x = (float)v;
      // Follows the stages as the encoder does, each coding what the last one left. With points
      // -10, 0, 10 and then -5 to 5 in steps of 1, the value 7 takes 10, leaves -3, and ends at 0.
      for (const std::vector<float> &pts : points) {
        // nearest point of the sorted values (the lower one on a tie)
        size_t hi = (size_t)(std::lower_bound(pts.begin(), pts.end(), x) - pts.begin());
        float best = hi < pts.size() ? pts[hi] : pts.back();
        if (hi > 0 && fabsf(pts[hi - 1] - x) <= fabsf(best - x)) best = pts[hi - 1];
        x -= best;
      }
      if (x != 0.0f) return false;
    }
  }
  return true;
}

// Needs a setup call first and succeeds once. Codec parts from an earlier attempt are dropped at
// the start, and the settings stay unfrozen on failure. Running out of memory is reported with the
// same code as a bad argument.
extern "C" int32_t vorbis_encode_setup_init(vorbis_info *vi) {
  if (!vi || !vi->setup) return VB_ERR_ARGUMENT;
  vorbis_codec_setup *ci = vi->setup;
  vorbis_highlevel_settings *hi = ci->highlevel;
  if (!hi || hi->template_index < 0 || hi->frozen) return VB_ERR_ARGUMENT;
  if (hi->ath_floating_dB < -200) hi->ath_floating_dB = -200;
  if (hi->ath_floating_dB > -80) hi->ath_floating_dB = -80;
  if (hi->amplitude_track_dBpersec > 0) hi->amplitude_track_dBpersec = 0;
  if (hi->amplitude_track_dBpersec < -99999) hi->amplitude_track_dBpersec = -99999;
  const enc_template *t = &enc_templates()[hi->template_index];
  int32_t ch = vi->channels, rate = vi->rate;
  double base = hi->base_setting;
  release_codec_parts(ci);
  // release_codec_parts leaves the encoder's data alone, so settings from an attempt that stopped
  // half-way are freed here before new ones take their slots.
  for (int i = 0; i < VORBIS_MAX_PSY; i++) {
    free(ci->psy_settings[i]);
    ci->psy_settings[i] = nullptr;
  }

  // block sizes
  int32_t setting = (int32_t)base;
  ci->block_sizes[0] = setting == 0 ? t->short0 : t->short1;
  ci->block_sizes[1] = setting == 0 ? t->long0 : t->long1;
  int32_t sizes = ci->block_sizes[0] == ci->block_sizes[1] ? 1 : 2;

  // books
  for (int32_t i = 0; i < BOOK_COUNT; i++) ci->book_descs[i] = (vorbis_book_desc *)enc_book(i);
  ci->book_count = BOOK_COUNT;

  // Half the sample rate in kHz, 22.05 for 44100. A lowpass of 16 then gives a fraction of about
  // 0.726, and one above this limit is pulled down to it.
  double nyquist = rate / 2000.0;
  double lowpass = hi->lowpass_kHz < nyquist ? hi->lowpass_kHz : nyquist;
  double fraction = lowpass / nyquist;
  // Both conditions count: a two-channel input served by a template for any channel count stays
  // uncoupled.
  int32_t coupled = t->channels == 2 && ch == 2;

  // floors, residues, mappings and modes, one of each per block size
  for (int32_t s = 0; s < sizes; s++) {
    int32_t block = ci->block_sizes[s];
    vorbis_floor1_setting *f = (vorbis_floor1_setting *)calloc(1, sizeof(*f));
    vorbis_residue_setting *r = (vorbis_residue_setting *)calloc(1, sizeof(*r));
    vorbis_mapping0_setting *m = (vorbis_mapping0_setting *)calloc(1, sizeof(*m));
    vorbis_mode *md = (vorbis_mode *)calloc(1, sizeof(*md));
    // Nothing has been attached yet, so these four are freed by hand while the parts of an earlier
    // pass go through release_codec_parts.
    if (!f || !r || !m || !md) {
      free(f);
      free(r);
      free(m);
      free(md);
      release_codec_parts(ci);
      return VB_ERR_ARGUMENT;
    }
    make_floor(f, block / 2, fraction);
    ci->floor_types[s] = 1;
    ci->floor_settings[s] = f;
    // The count is raised as soon as the pointer is in place, so a release after a later failure
    // sees a consistent list. The same holds for residues, mappings and modes.
    ci->floor_count = s + 1;
    int32_t rtype = coupled ? 2 : 1;
    make_residue(r, rtype, block, ch, fraction);
    ci->residue_types[s] = rtype;
    ci->residue_settings[s] = r;
    ci->residue_count = s + 1;
    m->submap_count = 1;
    m->submap_floor[0] = s;
    m->submap_residue[0] = s;
    if (coupled) {
      m->coupling_steps = 1;
      m->coupling_magnitude[0] = 0;
      m->coupling_angle[0] = 1;
    }
    ci->mapping_types[s] = 0;
    ci->mapping_settings[s] = m;
    ci->mapping_count = s + 1;
    md->is_long = s;
    md->mapping_index = s;
    ci->modes[s] = md;
    ci->mode_count = s + 1;
  }

  // completeness of everything a block can send
  for (int32_t s = 0; s < sizes; s++) {
    // Comes after the loop above because it needs the finished floors and residues as well as the
    // books. A missing codeword stops the set-up here instead of during encoding.
    if (!enc_floor_complete(ci, (vorbis_floor1_setting *)ci->floor_settings[s]) ||
        !enc_residue_complete(ci, (vorbis_residue_setting *)ci->residue_settings[s])) {
      release_codec_parts(ci);
      return VB_ERR_ARGUMENT;
    }
  }

  // global psychoacoustics
  if (!ci->psy_global) ci->psy_global = (vorbis_psy_global_setting *)calloc(1, sizeof(vorbis_psy_global_setting));
  if (!ci->bitrate) ci->bitrate = (vorbis_bitrate_settings *)calloc(1, sizeof(vorbis_bitrate_settings));
  if (!ci->psy_global || !ci->bitrate) {
    release_codec_parts(ci);
    return VB_ERR_ARGUMENT;
  }
  vorbis_psy_global_setting *g = ci->psy_global;
  memset(g, 0, sizeof(*g));
  g->eighth_octave_lines = 8;
  static const float pre[ENV_BANDS] = {20, 14, 12, 12, 12, 12, 12};
  static const float post[ENV_BANDS] = {-60, -30, -40, -40, -40, -40, -40};
  // the trigger setting sharpens the detector slightly at higher qualities
  float sharpen = (float)(hi->trigger_setting / (t->settings > 0 ? t->settings : 1));
  for (int i = 0; i < ENV_BANDS; i++) {
    // Sharpening affects the first four bands: half-way up the template it is 0.5, which lowers
    // the first threshold from 20 to 19.
    g->preecho_thresh[i] = pre[i] - (i < 4 ? 2.0f * sharpen : 0.0f);
    g->postecho_thresh[i] = post[i];
  }
  g->stretch_penalty = 2.0f;
  g->preecho_minenergy = -80.0f;
  g->peak_decay = (float)hi->amplitude_track_dBpersec;
  {
    double sp = hi->stereo_point_setting;
    int32_t prepoint = (int32_t)floor(tuning_at(t, sp, [](const enc_tuning_point &p) { return (double)p.prepoint; }) + 0.5);
    int32_t postpoint =
        (int32_t)floor(tuning_at(t, sp, [](const enc_tuning_point &p) { return (double)p.postpoint; }) + 0.5);
    double point_kHz = tuning_at(t, sp, [](const enc_tuning_point &p) { return (double)p.point_kHz; });
    for (int32_t k = 0; k < VORBIS_PACKETS; k++) {
      // Without rate management every packet size gets the values of grade 7, so the choice of
      // slot makes no difference.
      int32_t kk = hi->managed ? k : 7;
      double grade = (double)kk / (VORBIS_PACKETS - 1);  // 0 smallest packets .. 1 largest
      // The coupling point runs from 0.6 to 1.4 times its tuned value: 10 kHz becomes 6 for the
      // smallest packets and 14 for the largest. The lowpass moves less, from 0.9 to 1.1 times,
      // and stops at half the sample rate.
      double ck = point_kHz * (0.6 + 0.8 * grade);
      double lk = lowpass * (0.9 + 0.2 * grade);
      if (lk > nyquist) lk = nyquist;
      g->coupling_prepoint[k] = prepoint < 0 ? 0 : (prepoint > 8 ? 8 : prepoint);
      g->coupling_postpoint[k] = postpoint < 0 ? 0 : (postpoint > 8 ? 8 : postpoint);
      for (int32_t b = 0; b < 2; b++) {
        int32_t block = ci->block_sizes[b];
        // Turns kHz into a position in the block: 10 kHz at a rate of 44100 and a block of 2048
        // gives 464. Half the sample rate would give half the block.
        double lim = ck * 1000.0 / rate * block;
        g->coupling_pointlimit[b][k] = lim > block ? block : (int32_t)lim;
        if (coupled) {
          double lp = lk * 1000.0 / rate * block;
          g->sliding_lowpass[b][k] = lp > block ? block : (int32_t)lp;
        } else {
          // Without coupling the limit is the whole block, so nothing is cut here.
          g->sliding_lowpass[b][k] = block;
        }
      }
    }
  }

  // psychoacoustic settings: impulse, padding, transition, long
  int32_t psy_count = sizes == 2 ? 4 : 2;
  for (int32_t i = 0; i < psy_count; i++) {
    vorbis_psy_setting *p = (vorbis_psy_setting *)malloc(sizeof(*p));
    if (!p) {
      release_codec_parts(ci);
      return VB_ERR_ARGUMENT;
    }
    *p = psy_default_setting;
    // Two settings belong to each block size, giving flags 0, 0, 1, 1. With one block size the
    // loop ends after the first two.
    p->block_flag = i / 2;
    int32_t is_long = p->block_flag && sizes == 2;
    double s = hi->block_noise_bias[i];
    // When the impulse block is not wanted, its setting takes the noise bias of the padding one.
    if (i == 0 && !hi->impulse_block_p) s = hi->block_noise_bias[1];
    if (hi->noise_normalize_p) {
      p->normal_channel_p = 1;
      p->normal_point_p = 1;
      p->normal_start = is_long ? 64 : 16;
      p->normal_partition = is_long ? 16 : 8;
      p->normal_thresh =
          (float)tuning_at(t, s, [](const enc_tuning_point &q) { return (double)q.normal_thresh; });
    }
    // A calibration of 2 raises the noise bias by 2 and leaves the tone curves alone, while -2
    // lowers both by 2.
    float cal = (float)calibration_at(hi->template_index, s);
    // the tone curves follow the calibration only where it asks for more
    // bits: where the corpus needs fewer, the noise offsets alone rise and
    // tonal material keeps the precision the tuning gives it
    float tone = (float)tuning_at(t, hi->block_tone_mask[i], [](const enc_tuning_point &q) { return (double)q.tone_att; }) +
                 (cal < 0.0f ? cal : 0.0f);
    for (int k = 0; k < 3; k++) p->tone_master_att[k] = tone + enc_grade_offset[k] * 0.5f;
    p->tone_abs_limit =
        (float)tuning_at(t, hi->block_tone_peak[i], [](const enc_tuning_point &q) { return (double)q.tone_limit; });
    // With a slope of 0.5, step 5 of the compander is 2.5; with -0.5 it is (5 - 3) * -0.5 = -1,
    // and steps 0 to 3 stay at 0.
    float slope = (float)tuning_at(t, hi->block_noise_compand[i],
                                   [](const enc_tuning_point &q) { return (double)q.compander_slope; });
    // a positive slope lifts the noise estimate where the spectrum stands
    // above it; a negative one lowers it over tonal peaks (lines more than
    // 3 dB above the estimate), which keeps sustained tones precise
    for (int32_t c = 0; c < PSY_COMPANDER; c++)
      p->noise_compander[c] = slope >= 0.0f ? (float)c * slope : (c > 3 ? (float)(c - 3) * slope : 0.0f);
    p->noise_max_supp =
        (float)tuning_at(t, s, [](const enc_tuning_point &q) { return (double)q.noise_max_supp; });
    if (is_long) {
      p->noise_window_lo_min = 8;
      p->noise_window_hi_min = 8;
      p->noise_window_fixed = 64;
    } else {
      p->noise_window_lo_min = 2;
      p->noise_window_hi_min = 2;
      p->noise_window_fixed = 8;
    }
    float bias = (float)tuning_at(t, s, [](const enc_tuning_point &q) { return (double)q.noise_bias; }) + cal;
    // The impulse adjustment reaches the first setting alone. vorbis_encode_ctl keeps it between
    // -15 and 0, so it can only lower the offsets.
    float user = i == 0 ? (float)hi->impulse_noisetune : 0.0f;
    for (int k = 0; k < 3; k++) {
      // No band may lie more than 6 above the first band's offset: if that is -4, a band that
      // works out at 5 is stored as 2. The cap leaves out the user's adjustment and so does not
      // move with it.
      float row0 = enc_noise_offset_shape[0] + bias + enc_grade_offset[k];
      float limit = row0 + 6.0f;
      for (int b = 0; b < PSY_BANDS; b++) {
        float v = enc_noise_offset_shape[b] + bias + enc_grade_offset[k] + user;
        p->noise_offsets[k][b] = v < limit ? limit : v;
      }
    }
    p->ath_adjust = (float)hi->ath_floating_dB;
    p->ath_max_atten = (float)hi->ath_absolute_dB;
    ci->psy_settings[i] = p;
  }
  ci->psy_count = psy_count;

  // rates in the header and for the manager
  if (hi->bitrate_av > 0)
    vi->nominal_bitrate = hi->bitrate_av;
  else if (t->bitrate)
    vi->nominal_bitrate = (int32_t)(interp(t->bitrate, base) * ch);
  else
    vi->nominal_bitrate = -1;
  vi->min_bitrate = hi->bitrate_min;
  vi->max_bitrate = hi->bitrate_max;
  // Whole seconds of average rate that the reservoir holds, such as 256000 / 128000 = 2, or 0
  // without an average.
  vi->averaging_window = hi->bitrate_av > 0 ? (int32_t)((double)hi->bitrate_reservoir / hi->bitrate_av) : 0;
  vorbis_bitrate_settings *bi = ci->bitrate;
  memset(bi, 0, sizeof(*bi));
  // Without management the rate settings stay zero from the memset above.
  if (hi->managed) {
    bi->avg_rate = hi->bitrate_av;
    bi->min_rate = hi->bitrate_min;
    bi->max_rate = hi->bitrate_max;
    bi->reservoir_bits = hi->bitrate_reservoir;
    bi->reservoir_bias = hi->bitrate_reservoir_bias;
    bi->slew_damp = hi->bitrate_av_damp;
  }
  // Set last, so that the error returns before it leave the settings open to change and another
  // attempt.
  hi->frozen = 1;
  return 0;
}

// ---------------------------------------------------------------- adjustments
extern "C" int32_t vorbis_encode_ctl(vorbis_info *vi, int32_t number, void *arg) {
  if (!vi) return VB_ERR_ARGUMENT;
  // Unknown codes are turned away before the settings are looked at, so they report unsupported
  // even when no setup call has been made.
  switch (number) {
    case VB_ENCODE_CTL_GET_RATE_MANAGE:
    case VB_ENCODE_CTL_SET_RATE_MANAGE:
    case VB_ENCODE_CTL_SET_RATE_AVERAGE:
    case VB_ENCODE_CTL_SET_RATE_HARD:
    case VB_ENCODE_CTL_GET_RATE_MANAGE2:
    case VB_ENCODE_CTL_SET_RATE_MANAGE2:
    case VB_ENCODE_CTL_GET_LOWPASS:
    case VB_ENCODE_CTL_SET_LOWPASS:
    case VB_ENCODE_CTL_GET_IMPULSE_NOISETUNE:
    case VB_ENCODE_CTL_SET_IMPULSE_NOISETUNE:
      break;
    default:
      return VB_ERR_UNSUPPORTED;
  }
  vorbis_highlevel_settings *hi = enc_highlevel(vi);
  if (!hi || hi->template_index < 0) return VB_ERR_ARGUMENT;
  // Once frozen, codes with any of their low four bits set are refused.
  if (hi->frozen && (number & 0xF)) return VB_ERR_ARGUMENT;
  switch (number) {
    case VB_ENCODE_CTL_GET_RATE_MANAGE: {
      rate_manage_args *a = (rate_manage_args *)arg;
      if (!a) return VB_ERR_ARGUMENT;
      a->active = hi->managed;
      a->hard_minimum = hi->bitrate_min;
      a->hard_maximum = hi->bitrate_max;
      a->hard_window = a->average_window = (double)hi->bitrate_reservoir / vi->rate;
      a->average_low = a->average_high = hi->bitrate_av;
      a->window_centre = 1.0;
      return 0;
    }
    case VB_ENCODE_CTL_SET_RATE_MANAGE: {
      rate_manage_args *a = (rate_manage_args *)arg;
      if (!a) {
        hi->managed = 0;
        return 0;
      }
      hi->managed = a->active;
      // Passes the same arguments on to the two narrower codes, so the averaging and limit rules
      // are kept in one place. A null argument has already returned, having turned management off.
      vorbis_encode_ctl(vi, VB_ENCODE_CTL_SET_RATE_AVERAGE, arg);
      vorbis_encode_ctl(vi, VB_ENCODE_CTL_SET_RATE_HARD, arg);
      return 0;
    }
    case VB_ENCODE_CTL_SET_RATE_AVERAGE: {
      rate_manage_args *a = (rate_manage_args *)arg;
      // The sum is made in 64 bits because two large rates could overflow 32. Limits of 96000 and
      // 160000 give 128000, and a null argument clears the average.
      hi->bitrate_av = a ? (int32_t)(((int64_t)a->average_low + a->average_high) / 2) : 0;
      return 0;
    }
    case VB_ENCODE_CTL_SET_RATE_HARD: {
      rate_manage_args *a = (rate_manage_args *)arg;
      if (!a) {
        hi->bitrate_min = hi->bitrate_max = 0;
        return 0;
      }
      hi->bitrate_min = a->hard_minimum;
      hi->bitrate_max = a->hard_maximum;
      // Window seconds times the middle of the two limits: 2 seconds with 96000 and 160000 give
      // 256000 bits.
      double res = a->hard_window * ((double)hi->bitrate_min + hi->bitrate_max) / 2;
      // Written as a negated test so that a result that is not a number also becomes 128.
      if (!(res >= 128)) res = 128;
      if (res > INT32_MAX) res = INT32_MAX;
      hi->bitrate_reservoir = (int32_t)res;
      return 0;
    }
    case VB_ENCODE_CTL_GET_RATE_MANAGE2: {
      rate_manage2_args *a = (rate_manage2_args *)arg;
      if (!a) return VB_ERR_ARGUMENT;
      a->active = hi->managed;
      // Whole division drops the remainder, so 128500 reads back as 128.
      a->minimum_kbps = hi->bitrate_min / 1000;
      a->maximum_kbps = hi->bitrate_max / 1000;
      a->reservoir_bits = hi->bitrate_reservoir;
      a->reservoir_bias = hi->bitrate_reservoir_bias;
      a->average_kbps = hi->bitrate_av / 1000;
      a->damping = hi->bitrate_av_damp;
      return 0;
    }
    case VB_ENCODE_CTL_SET_RATE_MANAGE2: {
      rate_manage2_args *a = (rate_manage2_args *)arg;
      if (!a) {
        hi->managed = 0;
        return 0;
      }
      const int32_t kmax = INT32_MAX / 1000;
      // Rates above 2147483 kbps would overflow when multiplied by 1000. The checks from here on
      // come before the first assignment, so a refused call leaves the settings as they were.
      if (a->minimum_kbps > kmax || a->maximum_kbps > kmax || a->average_kbps > kmax) return VB_ERR_ARGUMENT;
      // Zero or a negative rate counts as not given, so the order of minimum, average and maximum
      // is checked just between positive ones.
      if (a->average_kbps > 0) {
        if (a->minimum_kbps > 0 && a->average_kbps < a->minimum_kbps) return VB_ERR_ARGUMENT;
        if (a->maximum_kbps > 0 && a->average_kbps > a->maximum_kbps) return VB_ERR_ARGUMENT;
      }
      if (a->minimum_kbps > 0 && a->maximum_kbps > 0 && a->minimum_kbps > a->maximum_kbps) return VB_ERR_ARGUMENT;
      // The negated form also refuses a value that is not a number, as does the bias test below.
      if (!(a->damping > 0.0)) return VB_ERR_ARGUMENT;
      if (a->reservoir_bits < 0) return VB_ERR_ARGUMENT;
      if (!(a->reservoir_bias >= 0.0 && a->reservoir_bias <= 1.0)) return VB_ERR_ARGUMENT;
      hi->managed = a->active;
      hi->bitrate_min = a->minimum_kbps * 1000;
      hi->bitrate_max = a->maximum_kbps * 1000;
      hi->bitrate_av = a->average_kbps * 1000;
      hi->bitrate_av_damp = a->damping;
      hi->bitrate_reservoir = a->reservoir_bits;
      hi->bitrate_reservoir_bias = a->reservoir_bias;
      return 0;
    }
    case VB_ENCODE_CTL_GET_LOWPASS:
      if (!arg) return VB_ERR_ARGUMENT;
      *(double *)arg = hi->lowpass_kHz;
      return 0;
    case VB_ENCODE_CTL_SET_LOWPASS: {
      if (!arg) return VB_ERR_ARGUMENT;
      double v = *(double *)arg;
      // Keeps the lowpass within 2 to 99 kHz, with a value that is not a number going to 2.
      // vorbis_encode_setup_init later lowers it to half the sample rate if needed.
      if (!(v >= 2)) v = 2;
      if (v > 99) v = 99;
      hi->lowpass_kHz = v;
      return 0;
    }
    case VB_ENCODE_CTL_GET_IMPULSE_NOISETUNE:
      if (!arg) return VB_ERR_ARGUMENT;
      *(double *)arg = hi->impulse_noisetune;
      return 0;
    case VB_ENCODE_CTL_SET_IMPULSE_NOISETUNE: {
      if (!arg) return VB_ERR_ARGUMENT;
      double v = *(double *)arg;
      // The range is -15 to 0, and a value that is not a number becomes -15.
      if (!(v >= -15)) v = -15;
      if (v > 0) v = 0;
      hi->impulse_noisetune = v;
      return 0;
    }
  }
  return VB_ERR_UNSUPPORTED;
}
