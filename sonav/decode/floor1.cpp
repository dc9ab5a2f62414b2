// Floor type 1: setting record, header section, prediction and rendering.
#include <stdlib.h>
#include <string.h>

#include "sonav/decode/bitread.h"
#include "sonav/decode/codec_internal.h"

// Carries a floor curve from header bits to a multiply over the spectrum. The header section
// becomes a setting record, and the prepare step adds a work record with sorted posts, neighbours
// and reciprocals; decoding and rendering only read both. For a block, packet decoding returns an
// array of post heights, or null, and rendering takes that result as its memo. In a height, bit
// 0x8000 marks a post that merely follows its prediction: rendering skips it, while a 0x7FFF mask
// still yields its value for later predictions. The table turns heights 0 to 255 into gains, about
// 6.5 percent apart and ending at 1.0.
const float vorbis_floor1_inverse_db[256] = {
    1.064986321e-07f, 1.134195102e-07f, 1.207901477e-07f, 1.286397691e-07f,
    1.369995175e-07f, 1.459025043e-07f, 1.553840718e-07f, 1.654818078e-07f,
    1.762357442e-07f, 1.876885420e-07f, 1.998856050e-07f, 2.128752925e-07f,
    2.267091332e-07f, 2.414419669e-07f, 2.571322284e-07f, 2.738421188e-07f,
    2.916379174e-07f, 3.105901953e-07f, 3.307740997e-07f, 3.522696659e-07f,
    3.751621307e-07f, 3.995422730e-07f, 4.255067836e-07f, 4.531586342e-07f,
    4.826074473e-07f, 5.139699510e-07f, 5.473706324e-07f, 5.829418797e-07f,
    6.208247214e-07f, 6.611693948e-07f, 7.041359140e-07f, 7.498946388e-07f,
    7.986270134e-07f, 8.505263054e-07f, 9.057982879e-07f, 9.646621493e-07f,
    1.027351345e-06f, 1.094114396e-06f, 1.165216077e-06f, 1.240938445e-06f,
    1.321581635e-06f, 1.407465447e-06f, 1.498930374e-06f, 1.596339416e-06f,
    1.700078542e-06f, 1.810559183e-06f, 1.928219490e-06f, 2.053526032e-06f,
    2.186975735e-06f, 2.329097697e-06f, 2.480455578e-06f, 2.641649644e-06f,
    2.813318815e-06f, 2.996144303e-06f, 3.190850521e-06f, 3.398210083e-06f,
    3.619044719e-06f, 3.854230727e-06f, 4.104700565e-06f, 4.371446721e-06f,
    4.655528301e-06f, 4.958070804e-06f, 5.280273854e-06f, 5.623415746e-06f,
    5.988857083e-06f, 6.378046692e-06f, 6.792528438e-06f, 7.233944871e-06f,
    7.704047675e-06f, 8.204699952e-06f, 8.737887583e-06f, 9.305724234e-06f,
    9.910462722e-06f, 1.055450048e-05f, 1.124039136e-05f, 1.197085567e-05f,
    1.274878923e-05f, 1.357727706e-05f, 1.445960515e-05f, 1.539927143e-05f,
    1.640000301e-05f, 1.746576709e-05f, 1.860079101e-05f, 1.980957677e-05f,
    2.109691377e-05f, 2.246790973e-05f, 2.392800161e-05f, 2.548297743e-05f,
    2.713900540e-05f, 2.890265023e-05f, 3.078090958e-05f, 3.278122313e-05f,
    3.491153257e-05f, 3.718028165e-05f, 3.959646710e-05f, 4.216966772e-05f,
    4.491008804e-05f, 4.782859833e-05f, 5.093677100e-05f, 5.424693154e-05f,
    5.777220213e-05f, 6.152656715e-05f, 6.552490959e-05f, 6.978308375e-05f,
    7.431798440e-05f, 7.914758316e-05f, 8.429103764e-05f, 8.976874233e-05f,
    9.560242324e-05f, 1.018152107e-04f, 1.084317337e-04f, 1.154782367e-04f,
    1.229826594e-04f, 1.309747749e-04f, 1.394862484e-04f, 1.485508546e-04f,
    1.582045224e-04f, 1.684855379e-04f, 1.794346899e-04f, 1.910953579e-04f,
    2.035138168e-04f, 2.167392813e-04f, 2.308242256e-04f, 2.458244853e-04f,
    2.617995488e-04f, 2.788127458e-04f, 2.969315683e-04f, 3.162278736e-04f,
    3.367781464e-04f, 3.586638777e-04f, 3.819718841e-04f, 4.067945410e-04f,
    4.332303652e-04f, 4.613841011e-04f, 4.913674202e-04f, 5.232992698e-04f,
    5.573062226e-04f, 5.935230874e-04f, 6.320935790e-04f, 6.731705507e-04f,
    7.169169839e-04f, 7.635062793e-04f, 8.131232462e-04f, 8.659645682e-04f,
    9.222397930e-04f, 9.821722051e-04f, 1.045999234e-03f, 1.113974140e-03f,
    1.186366426e-03f, 1.263463288e-03f, 1.345570199e-03f, 1.433012891e-03f,
    1.526138163e-03f, 1.625315286e-03f, 1.730937394e-03f, 1.843423466e-03f,
    1.963219373e-03f, 2.090800554e-03f, 2.226672601e-03f, 2.371374285e-03f,
    2.525479533e-03f, 2.689599292e-03f, 2.864384791e-03f, 3.050528467e-03f,
    3.248769091e-03f, 3.459892469e-03f, 3.684735624e-03f, 3.924190532e-03f,
    4.179206677e-03f, 4.450794775e-03f, 4.740032833e-03f, 5.048066843e-03f,
    5.376118701e-03f, 5.725488998e-03f, 6.097563542e-03f, 6.493817549e-03f,
    6.915822625e-03f, 7.365251426e-03f, 7.843887433e-03f, 8.353627287e-03f,
    8.896492422e-03f, 9.474636987e-03f, 1.009035204e-02f, 1.074608043e-02f,
    1.144442055e-02f, 1.218814403e-02f, 1.298019849e-02f, 1.382372435e-02f,
    1.472206786e-02f, 1.567879133e-02f, 1.669768803e-02f, 1.778279617e-02f,
    1.893842407e-02f, 2.016914822e-02f, 2.147985436e-02f, 2.287573554e-02f,
    2.436232939e-02f, 2.594553120e-02f, 2.763161808e-02f, 2.942727506e-02f,
    3.133962676e-02f, 3.337625042e-02f, 3.554522991e-02f, 3.785515577e-02f,
    4.031519964e-02f, 4.293510690e-02f, 4.572527111e-02f, 4.869676009e-02f,
    5.186134949e-02f, 5.523158982e-02f, 5.882085115e-02f, 6.264336407e-02f,
    6.671427935e-02f, 7.104974985e-02f, 7.566696405e-02f, 8.058422804e-02f,
    8.582103997e-02f, 9.139817953e-02f, 9.733774513e-02f, 1.036633030e-01f,
    1.103999242e-01f, 1.175743341e-01f, 1.252149791e-01f, 1.333521605e-01f,
    1.420181245e-01f, 1.512472630e-01f, 1.610761583e-01f, 1.715438068e-01f,
    1.826916784e-01f, 1.945640147e-01f, 2.072078884e-01f, 2.206734270e-01f,
    2.350140214e-01f, 2.502865493e-01f, 2.665515840e-01f, 2.838736176e-01f,
    3.023213148e-01f, 3.219678700e-01f, 3.428911567e-01f, 3.651741445e-01f,
    3.889052272e-01f, 4.141784608e-01f, 4.410941005e-01f, 4.697588980e-01f,
    5.002864599e-01f, 5.327979326e-01f, 5.674220920e-01f, 6.042963862e-01f,
    6.435669661e-01f, 6.853895783e-01f, 7.299300432e-01f, 7.773650289e-01f,
    8.278825879e-01f, 8.816830516e-01f, 9.389798045e-01f, 1.000000000e+00f,};

static void floor1_release_setup(void *p) {
  if (p) {
    memset(p, 0, sizeof(vorbis_floor1_setting));
    free(p);
  }
}

// Frees the work record alone; the setting it points to is released separately through
// floor1_release_setup.
static void floor1_release_prepared(void *p) {
  if (p) {
    memset(p, 0, sizeof(vorbis_floor1_work));
    free(p);
  }
}

// Writes the fields in the order floor1_read_setup takes them, with the same offsets: dimensions
// and multiplier go out less one, book numbers plus one.
static void floor1_write_setup(const void *vs, oggpack_state *opb) {
  const vorbis_floor1_setting *s = (const vorbis_floor1_setting *)vs;
  int32_t maxclass = -1;
  oggpack_write(opb, (uint32_t)s->partitions, 5);
  for (int32_t j = 0; j < s->partitions; j++) {
    oggpack_write(opb, (uint32_t)s->partition_classes[j], 4);
    if (maxclass < s->partition_classes[j]) maxclass = s->partition_classes[j];
  }
  // Classes are written up to the highest number in use, gaps included, because the reader derives
  // the same count from the partition list. With no partitions maxclass stays -1 and no class is
  // written.
  for (int32_t j = 0; j < maxclass + 1; j++) {
    oggpack_write(opb, (uint32_t)(s->class_dims[j] - 1), 3);
    oggpack_write(opb, (uint32_t)s->class_subbits[j], 2);
    if (s->class_subbits[j]) oggpack_write(opb, (uint32_t)s->class_masterbook[j], 8);
    for (int32_t k = 0; k < (1 << s->class_subbits[j]); k++)
      oggpack_write(opb, (uint32_t)(s->class_subbooks[j][k] + 1), 8);
  }
  oggpack_write(opb, (uint32_t)(s->multiplier - 1), 2);
  // The right end post is a power of two, so only its exponent is stored: 128 gives ilog(127) = 7,
  // and the reader rebuilds 1 << 7.
  int32_t rangebits = vorbis_ilog((uint32_t)s->post_x[1] - 1);
  oggpack_write(opb, (uint32_t)rangebits, 4);
  int32_t count = 0;
  for (int32_t j = 0, k = 0; j < s->partitions; j++) {
    count += s->class_dims[s->partition_classes[j]];
    for (; k < count; k++) oggpack_write(opb, (uint32_t)s->post_x[k + 2], rangebits);
  }
}

// Returns a record owned by the caller, or null after freeing a partly filled one. A negative
// result from br_read counts as a failed read, so each value is checked before it serves as an
// index, a shift or a loop bound.
static void *floor1_read_setup(vorbis_info *vi, oggpack_state *opb) {
  vorbis_codec_setup *ci = vi->setup;
  vorbis_floor1_setting *s = (vorbis_floor1_setting *)calloc(1, sizeof(*s));
  if (!s) return nullptr;
  int32_t maxclass = -1;
  s->partitions = br_read(opb, 5);
  if (s->partitions < 0) goto bad;
  for (int32_t j = 0; j < s->partitions; j++) {
    s->partition_classes[j] = br_read(opb, 4);
    if (s->partition_classes[j] < 0) goto bad;
    if (maxclass < s->partition_classes[j]) maxclass = s->partition_classes[j];
  }
  for (int32_t j = 0; j < maxclass + 1; j++) {
    s->class_dims[j] = br_read(opb, 3) + 1;
    s->class_subbits[j] = br_read(opb, 2);
    // A failed read of the dimension arrives here as -1 + 1 = 0, hence the test for <= 0. Testing
    // the subbits here also keeps a negative count out of the shift below.
    if (s->class_dims[j] <= 0 || s->class_subbits[j] < 0) goto bad;
    if (s->class_subbits[j]) s->class_masterbook[j] = br_read(opb, 8);
    // Without subbits the master book keeps the zero from calloc, so this test covers both cases.
    if (s->class_masterbook[j] < 0 || s->class_masterbook[j] >= ci->book_count) goto bad;
    for (int32_t k = 0; k < (1 << s->class_subbits[j]); k++) {
      int32_t v = br_read(opb, 8);
      if (v < 0) goto bad;
      // A stored 0 becomes -1, meaning no book: floor1_decode_packet then sets the delta to zero
      // without reading bits.
      s->class_subbooks[j][k] = v - 1;
      if (s->class_subbooks[j][k] >= ci->book_count) goto bad;
    }
  }
  s->multiplier = br_read(opb, 2) + 1;
  {
    // The enclosing braces end the scope of these locals before the bad label, since C++ forbids a
    // goto that enters the scope of an initialised variable.
    int32_t rangebits = br_read(opb, 4);
    if (s->multiplier <= 0 || rangebits < 0) goto bad;
    int32_t count = 0;
    for (int32_t j = 0, k = 0; j < s->partitions; j++) {
      // The count grows by a whole partition and is tested before that partition's posts are
      // stored, so post_x cannot be overrun.
      count += s->class_dims[s->partition_classes[j]];
      // the records hold the two end posts and at most 63 more
      if (count > VORBIS_FLOOR1_MAX_POSTS - 2) goto bad;
      for (; k < count; k++) {
        int32_t t = br_read(opb, rangebits);
        if (t < 0 || t >= (1 << rangebits)) goto bad;
        s->post_x[k + 2] = t;
      }
    }
    s->post_x[0] = 0;
    // Each coded position is below this value, and the duplicate test rules out a second 0, so all
    // inner posts lie strictly between the two end posts. The neighbour search in floor1_prepare
    // depends on that.
    s->post_x[1] = 1 << rangebits;
    // posts sharing an x-position would make a zero-length segment
    int32_t n = count + 2;
    for (int32_t i = 0; i < n; i++)
      for (int32_t j = i + 1; j < n; j++)
        if (s->post_x[i] == s->post_x[j]) goto bad;
  }
  return s;
bad:
  floor1_release_setup(s);
  return nullptr;
}

// Precomputes what depends on the setting alone, so that packets need no search and rarely a
// division. The work record keeps a pointer to the setting, which must therefore outlive it.
static void *floor1_prepare(vorbis_dsp_context *, void *vs) {
  vorbis_floor1_setting *s = (vorbis_floor1_setting *)vs;
  vorbis_floor1_work *w = (vorbis_floor1_work *)calloc(1, sizeof(*w));
  if (!w) return nullptr;
  w->setting = s;
  int32_t n = 0;
  for (int32_t i = 0; i < s->partitions; i++) n += s->class_dims[s->partition_classes[i]];
  n += 2;
  w->posts = n;
  w->range = s->post_x[1];
  for (int32_t i = 0; i < n; i++) w->sorted_posts[i] = i;
  // stable insertion sort by x
  for (int32_t i = 1; i < n; i++) {
    int32_t v = w->sorted_posts[i], j = i;
    while (j > 0 && s->post_x[w->sorted_posts[j - 1]] > s->post_x[v]) {
      w->sorted_posts[j] = w->sorted_posts[j - 1];
      j--;
    }
    w->sorted_posts[j] = v;
  }
  // The inverse permutation: sorted_posts maps rank to post, sorted_index maps post to rank.
  for (int32_t i = 0; i < n; i++) w->sorted_index[w->sorted_posts[i]] = i;
  for (int32_t i = 0; i < n; i++) w->sorted_x[i] = s->post_x[w->sorted_posts[i]];
  // The number of height steps is 256 divided by the multiplier, rounded up, so 3 gives 86. Scaled
  // back by the multiplier, the heights span the 256-entry table.
  switch (s->multiplier) {
    case 1: w->quant_range = 256; break;
    case 2: w->quant_range = 128; break;
    case 3: w->quant_range = 86; break;
    case 4: w->quant_range = 64; break;
  }
  // Finds the closest posts on either side among those earlier in coded order, as only their
  // heights are known when this one is decoded. With x = 0, 128, 32, 64, 16, the last post gets
  // neighbours 0 and 2 (x = 0 and 32), dx 16 and span 32.
  for (int32_t i = 0; i < n - 2; i++) {
    int32_t lo = 0, hi = 1;
    int32_t lx = 0, hx = w->range;
    int32_t currentx = s->post_x[i + 2];
    for (int32_t j = 0; j < i + 2; j++) {
      int32_t x = s->post_x[j];
      if (x > lx && x < currentx) {
        lo = j;
        lx = x;
      }
      if (x < hx && x > currentx) {
        hi = j;
        hx = x;
      }
    }
    w->low_neighbour[i] = lo;
    w->high_neighbour[i] = hi;
    w->predict_dx[i + 2] = currentx - s->post_x[lo];
    w->predict_span[i + 2] = s->post_x[hi] - s->post_x[lo];
    // The added one makes up for the truncated quotient. For span 7 and dividend 7 the plain
    // quotient gives 7 * 157073089682, just under 2^40, and the shift would yield 0 instead of 1.
    w->predict_recip[i + 2] = ((uint64_t)1 << 40) / (uint64_t)w->predict_span[i + 2] + 1;
  }
  return w;
}

// Interpolates between two posts, rounding the offset toward y0. From y 100 at x 0 to y 60 at x
// 128, x = 32 gives 40 * 32 / 128 = 10 and so 90. The masks drop the 0x8000 mark, and an empty
// span returns y0 instead of dividing by zero.
int32_t vorbis_floor1_predict(int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t x) {
  y0 &= 0x7FFF;
  y1 &= 0x7FFF;
  int32_t dy = y1 - y0;
  int32_t adx = x1 - x0;
  if (adx <= 0) return y0;
  int32_t ady = dy < 0 ? -dy : dy;
  int32_t err = ady * (x - x0);
  int32_t off = err / adx;
  return dy < 0 ? y0 - off : y0 + off;
}

// Returns heights in coded order, in memory taken from the block. A clear first bit, a failed
// allocation or a failed read gives null, which floor1_render turns into a zeroed spectrum.
static void *floor1_decode_packet(vorbis_block *vb, void *vw) {
  vorbis_floor1_work *w = (vorbis_floor1_work *)vw;
  const vorbis_floor1_setting *s = w->setting;
  vorbis_codec_setup *ci = vb->state->info->setup;
  vorbis_codebook *books = ci->books;
  oggpack_state *opb = &vb->reader;
  if (br_read1(opb) != 1) return nullptr;
  int32_t *fit = (int32_t *)vorbis_block_alloc(vb, (int64_t)w->posts * (int64_t)sizeof(int32_t));
  if (!fit) return nullptr;
  // The width covers the largest step but may allow more: 86 steps take 7 bits, so an end post can
  // reach 127. The clamp in floor1_render handles the excess after scaling.
  int32_t bits = vorbis_ilog((uint32_t)w->quant_range - 1);
  fit[0] = br_read(opb, bits);
  fit[1] = br_read(opb, bits);
  if (fit[0] < 0 || fit[1] < 0) return nullptr;
  for (int32_t i = 0, j = 2; i < s->partitions; i++) {
    int32_t cls = s->partition_classes[i];
    int32_t cdim = s->class_dims[cls];
    int32_t csubbits = s->class_subbits[cls];
    int32_t csub = (1 << csubbits) - 1;
    int32_t cval = 0;
    if (csubbits) {
      cval = vorbis_book_decode(&books[s->class_masterbook[cls]], opb);
      if (cval < 0) return nullptr;
    }
    for (int32_t k = 0; k < cdim; k++) {
      // One master value packs the book choices for the whole partition, lowest bits first. With 2
      // subbits, 27 selects subbooks 3, 2, 1 and then 0. With no subbits the mask is 0 and subbook
      // 0 serves every dimension.
      int32_t book = s->class_subbooks[cls][cval & csub];
      cval >>= csubbits;
      if (book >= 0) {
        int32_t v = vorbis_book_decode(&books[book], opb);
        if (v < 0) return nullptr;
        fit[j + k] = v;
      } else {
        fit[j + k] = 0;
      }
    }
    j += cdim;
  }
  // unwrap the deltas against the predictions
  for (int32_t i = 2; i < w->posts; i++) {
    // Neighbours have lower post numbers, so ascending order guarantees that their entries already
    // hold heights and not raw deltas.
    int32_t lo = w->low_neighbour[i - 2], hi = w->high_neighbour[i - 2];
    // the prediction of vorbis_floor1_predict, its quotient by the span's
    // reciprocal (exact while the dividend is below 2^23)
    int32_t y0 = fit[lo] & 0x7FFF, dy = (fit[hi] & 0x7FFF) - y0;
    int32_t err = (dy < 0 ? -dy : dy) * w->predict_dx[i];
    int32_t off = err < (1 << 23) ? (int32_t)(((uint64_t)err * w->predict_recip[i]) >> 40) : err / w->predict_span[i];
    int32_t predicted = dy < 0 ? y0 - off : y0 + off;
    int32_t hiroom = w->quant_range - predicted;
    int32_t loroom = predicted;
    // Below room, deltas alternate in sign around the prediction; from room on, only the roomier
    // side is left. With 128 steps and prediction 100, room is 56: 5 gives 97, 6 gives 103, and 60
    // gives -1 - (60 - 28) = -33, so 67.
    int32_t room = (hiroom < loroom ? hiroom : loroom) << 1;
    int32_t val = fit[i];
    if (val) {
      if (val >= room) {
        if (hiroom > loroom)
          val = val - loroom;
        else
          val = -1 - (val - hiroom);
      } else {
        if (val & 1)
          val = -((val + 1) >> 1);
        else
          val >>= 1;
      }
      // keep hostile deltas inside the value range of the curve
      fit[i] = (val + predicted) & 0x7FFF;
      // A coded post makes both neighbours real corners of the curve, so any mark they carry is
      // removed, even if their own deltas were zero.
      fit[lo] &= 0x7FFF;
      fit[hi] &= 0x7FFF;
    } else {
      fit[i] = predicted | 0x8000;
    }
  }
  return fit;
}

static inline int32_t clamp_db_index(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Multiplies the spectrum in out by the curve, in place. Returns 0 when there is no curve and 1
// otherwise.
static int32_t floor1_render(vorbis_block *vb, void *vw, void *memo, float *out) {
  vorbis_floor1_work *w = (vorbis_floor1_work *)vw;
  const vorbis_floor1_setting *s = w->setting;
  int32_t n = vb->pcm_len / 2;
  if (!memo) {
    memset(out, 0, sizeof(float) * (size_t)n);
    return 0;
  }
  const int32_t *fit = (const int32_t *)memo;
  int32_t hx = 0, lx = 0;
  // End posts are read with at most 8 bits, so they never carry the 0x8000 mark and need no mask
  // here.
  int32_t ly = clamp_db_index(fit[0] * s->multiplier);
  // Walks the posts by x, starting after post 0. Each line includes its left end and excludes its
  // right, so adjoining lines scale no value twice.
  for (int32_t j = 1; j < w->posts; j++) {
    int32_t current = w->sorted_posts[j];
    int32_t hy = fit[current] & 0x7FFF;
    // Equality means the mark is absent. A marked post is passed over and the line runs on from
    // the last corner to the next unmarked one.
    if (hy == fit[current]) {
      hy = clamp_db_index(hy * s->multiplier);
      hx = s->post_x[current];
      vorbis_floor1_apply_line(n, lx, hx, ly, hy, out);
      lx = hx;
      ly = hy;
    }
  }
  // Beyond the last post the final height is held up to n. If the posts reach past n, this loop is
  // empty and the line routine has already clipped at n.
  for (int32_t j = hx; j < n; j++) out[j] *= vorbis_floor1_inverse_db[ly];
  return 1;
}

// encoder slots live with block encoding
const vorbis_floor_ops vorbis_floor1_ops = {
    floor1_write_setup,   floor1_read_setup,    floor1_prepare, floor1_release_setup,
    floor1_release_prepared, floor1_decode_packet, floor1_render,
};
