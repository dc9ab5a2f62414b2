// Floor type 0: line-spectral-pair envelope on a Bark-warped scale.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "sonav/decode/bitread.h"
#include "sonav/decode/codec_internal.h"

namespace {

// Decodes line-spectral coefficients from a packet and multiplies the envelope they describe into
// a spectrum. The setup reader validates the fields that later steps rely on; the working record
// then borrows that setting and caches one Bark map per block size. Packet decoding hands
// rendering a scratch array of coefficients followed by the amplitude, or null, which rendering
// turns into silence. Lookup tables replace cosine, square root and power calls per line.
const double kPi = 3.14159265358979323846;

struct Floor0Tables {
  float cosine[129];
  float invsqrt[33];
  float halfpow[65];
  float coarse[35];
  float fine[32];
  Floor0Tables() {
    for (int i = 0; i <= 128; i++) cosine[i] = (float)cos(i * kPi / 128.0);
    for (int i = 0; i <= 32; i++) invsqrt[i] = (float)(1.0 / sqrt(0.5 + i / 64.0));
    for (int i = 0; i <= 64; i++) halfpow[i] = (float)pow(2.0, -(i - 32) / 2.0);
    for (int i = 0; i < 35; i++) coarse[i] = (float)pow(10.0, -i / 5.0);
    for (int j = 0; j < 32; j++) fine[j] = (float)pow(10.0, -(j + 0.5) / 160.0);
  }
};

const Floor0Tables &tables() {
  static const Floor0Tables t;
  return t;
}

float cos_lookup(float x) {
  const Floor0Tables &t = tables();
  // The factor is 128/pi, so 0 to pi covers the 129 entries and pi/2 lands on entry 64. Returning
  // early at 128 keeps i + 1 inside the table.
  float a = x * 40.74366592f;
  if (!(a >= 0.0f)) a = 0.0f;  // also catches NaN
  if (a >= 128.0f) return t.cosine[128];
  int i = (int)a;
  return t.cosine[i] + (a - (float)i) * (t.cosine[i + 1] - t.cosine[i]);
}

float invsqrt_lookup(float x) {
  const Floor0Tables &t = tables();
  // Made for frexpf mantissas: 0.5 maps to entry 0 and 1.0 to entry 32.
  float a = x * 64.0f - 32.0f;
  if (!(a >= 0.0f)) a = 0.0f;
  if (a >= 32.0f) return t.invsqrt[32];
  int i = (int)a;
  return t.invsqrt[i] + (a - (float)i) * (t.invsqrt[i + 1] - t.invsqrt[i]);
}

float halfpow_lookup(int e) {
  int i = e + 32;
  if (i < 0) i = 0;
  if (i > 64) i = 64;
  return tables().halfpow[i];
}

float bark_of(float f) {
  return 13.1f * atanf(0.00074f * f) + 2.24f * atanf(1.85e-8f * f * f) + 1e-4f * f;
}

}  // namespace

float vorbis_floor0_from_db(float a) {
  const Floor0Tables &t = tables();
  // Works in steps of 1/8 dB, with 32 fine steps to each 4 dB coarse step. For a = -20, i is 160,
  // so coarse[5] = 0.1 is multiplied by fine[0], giving about 0.099.
  float fi = -8.0f * a;
  if (fi != fi) return 0.0f;  // NaN
  if (fi <= -1.0f) return 1.0f;
  if (fi >= 1120.0f) return 0.0f;
  int i = (int)fi;  // 0..1119
  return t.coarse[i >> 5] * t.fine[i & 31];
}

static void floor0_release_setup(void *p) {
  if (p) {
    memset(p, 0, sizeof(vorbis_floor0_setting));
    free(p);
  }
}

static void floor0_release_prepared(void *p) {
  vorbis_floor0_work *w = (vorbis_floor0_work *)p;
  if (!w) return;
  free(w->bark_map[0]);
  free(w->bark_map[1]);
  memset(w, 0, sizeof(*w));
  free(w);
}

static void *floor0_read_setup(vorbis_info *vi, oggpack_state *opb) {
  vorbis_codec_setup *ci = vi->setup;
  vorbis_floor0_setting *s = (vorbis_floor0_setting *)calloc(1, sizeof(*s));
  if (!s) return nullptr;
  s->lsp_order = br_read(opb, 8);
  s->rate = br_read(opb, 16);
  s->bark_map_size = br_read(opb, 16);
  s->amp_bits = br_read(opb, 6);
  s->amp_offset = br_read(opb, 8);
  s->book_count = br_read(opb, 4) + 1;
  // A book count read as -1 has become 0 by now, so testing below 1 refuses it.
  if (s->lsp_order < 1 || s->rate < 1 || s->bark_map_size < 1 || s->book_count < 1) goto bad;
  // the amplitude is one packer field of at most 32 bits
  if (s->amp_bits < 0 || s->amp_bits > 32 || s->amp_offset < 0) goto bad;
  for (int32_t j = 0; j < s->book_count; j++) {
    s->floor0_books[j] = br_read(opb, 8);
    if (s->floor0_books[j] < 0 || s->floor0_books[j] >= ci->book_count) goto bad;
    // coefficient books must carry values
    const vorbis_book_desc *d = ci->book_descs[s->floor0_books[j]];
    if (!d || d->lookup_type == 0 || d->dimensions < 1) goto bad;
  }
  return s;
bad:
  floor0_release_setup(s);
  return nullptr;
}

static void *floor0_prepare(vorbis_dsp_context *, void *vs) {
  vorbis_floor0_setting *s = (vorbis_floor0_setting *)vs;
  vorbis_floor0_work *w = (vorbis_floor0_work *)calloc(1, sizeof(*w));
  if (!w) return nullptr;
  w->setting = s;
  w->ln = s->bark_map_size;
  w->m = s->lsp_order;
  return w;
}

// Map from spectral line to Bark point for a block of size blocksize, built on first use.
static const int32_t *floor0_map(vorbis_floor0_work *w, int32_t which, int32_t blocksize) {
  // The cache is keyed by which alone, so a given index must keep the same block size for the life
  // of the record.
  if (w->bark_map[which]) return w->bark_map[which];
  const vorbis_floor0_setting *s = w->setting;
  int32_t n = blocksize / 2;
  int32_t *map = (int32_t *)malloc(((size_t)n + 1) * sizeof(int32_t));
  if (!map) return nullptr;
  float half_rate = (float)s->rate / 2.0f;
  // The scale puts half of rate at point ln; rounding near there could reach ln itself, hence the
  // clamp to ln - 1.
  float scale = (float)w->ln / bark_of(half_rate);
  for (int32_t j = 0; j < n; j++) {
    int32_t val = (int32_t)floorf(bark_of(half_rate / (float)n * (float)j) * scale);
    if (val >= w->ln) val = w->ln - 1;
    if (val < 0) val = 0;
    map[j] = val;
  }
  map[n] = -1;
  w->bark_map[which] = map;
  w->map_n[which] = n;
  return map;
}

static void *floor0_decode_packet(vorbis_block *vb, void *vw) {
  vorbis_floor0_work *w = (vorbis_floor0_work *)vw;
  const vorbis_floor0_setting *s = w->setting;
  oggpack_state *opb = &vb->reader;
  int ok = 1;
  uint32_t raw = br_readu(opb, s->amp_bits, &ok);
  if (!ok || raw == 0) return nullptr;
  uint64_t maxval = ((uint64_t)1 << s->amp_bits) - 1;
  float amp = (float)raw / (float)maxval * (float)s->amp_offset;
  int32_t booknum = br_read(opb, vorbis_ilog((uint32_t)s->book_count));
  if (booknum < 0 || booknum >= s->book_count) return nullptr;
  vorbis_codec_setup *ci = vb->state->info->setup;
  const vorbis_codebook *b = &ci->books[s->floor0_books[booknum]];
  int32_t dim = b->dimensions;
  if (dim < 1 || b->live_entries <= 0 || !b->values) return nullptr;
  int32_t m = w->m;
  // Whole codebook vectors are decoded, so up to dim - 1 floats may land past m. With m = 10 and
  // dim = 4, 12 floats are written into room for 15, and slot 10 is later overwritten with the
  // amplitude.
  float *lsp = (float *)vorbis_block_alloc(vb, ((int64_t)m + dim + 1) * (int64_t)sizeof(float));
  if (!lsp) return nullptr;
  for (int32_t j = 0; j < m; j += dim)
    if (vorbis_book_decode_seq_set(b, lsp + j, opb, dim) < 0) return nullptr;
  // Each vector is relative to the last coefficient of the one before: (0.1, 0.3) and (0.2, 0.4)
  // become 0.1, 0.3, 0.5, 0.7.
  float last = 0.0f;
  for (int32_t j = 0; j < m;) {
    for (int32_t k = 0; j < m && k < dim; k++, j++) lsp[j] += last;
    last = lsp[j - 1];
  }
  lsp[m] = amp;
  return lsp;
}

static int32_t floor0_render(vorbis_block *vb, void *vw, void *memo, float *out) {
  vorbis_floor0_work *w = (vorbis_floor0_work *)vw;
  int32_t n = vb->pcm_len / 2;
  if (!memo) {
    memset(out, 0, sizeof(float) * (size_t)n);
    return 0;
  }
  const int32_t *map = floor0_map(w, vb->cur_long ? 1 : 0, vb->pcm_len);
  if (!map) {
    memset(out, 0, sizeof(float) * (size_t)n);
    return 0;
  }
  float *lsp = (float *)memo;
  int32_t m = w->m;
  float amp = lsp[m];
  float ampoffset = (float)w->setting->amp_offset;
  float wdel = 3.1415927f / (float)w->ln;
  // This overwrites the coefficients with their cosines, so a memo can be rendered just once.
  for (int32_t i = 0; i < m; i++) lsp[i] = cos_lookup(lsp[i]);
  int32_t i = 0;
  while (i < n) {
    int32_t k = map[i];
    float wv = cos_lookup(wdel * (float)k);
    float p = 0.70710677f, q = 0.70710677f;
    int32_t j;
    for (j = 0; j + 1 < m; j += 2) {
      q *= lsp[j] - wv;
      p *= lsp[j + 1] - wv;
    }
    if (m & 1) {
      q *= lsp[m - 1] - wv;
      q *= q;
      p *= p * (1.0f - wv * wv);
    } else {
      q *= q * (1.0f + wv);
      p *= p * (1.0f - wv);
    }
    int qexp = 0;
    float mant = frexpf(p + q, &qexp);
    float g;
    if (!(mant == mant) || mant == 0.0f || !isfinite(p + q)) {
      g = mant == 0.0f ? 1.0f : 0.0f;  // a zero product means an infinite gain; keep it finite
    } else {
      // mant and qexp split p + q, so the two lookups multiply to about 1 / sqrt((p + q) * 2^m);
      // adding m to the exponent supplies a factor of 2 per coefficient that the products left
      // out.
      g = vorbis_floor0_from_db(amp * invsqrt_lookup(mant) * halfpow_lookup(qexp + m) - ampoffset);
    }
    // Lines on one Bark point share a gain. The body runs before its test, so i moves on at least
    // one line each time round.
    do {
      out[i] *= g;
      i++;
    } while (i < n && map[i] == k);
  }
  return 1;
}

const vorbis_floor_ops vorbis_floor0_ops = {
    nullptr, floor0_read_setup, floor0_prepare, floor0_release_setup, floor0_release_prepared,
    floor0_decode_packet, floor0_render,
};
