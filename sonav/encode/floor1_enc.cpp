// Floor type 1 encoder: least-squares fit of the posts to a masking curve,
// blending of two post sets, and writing the posts of one channel.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "sonav/encode/enc_kernels.h"
#include "sonav/encode/encoder_internal.h"

namespace {

struct fit_acc {
  int32_t x0, x1;
  // class A (lines above the mask) weighted, plus everything once
  double x, y, xx, yy, xy, n;
  int32_t an;
};

// The mask the fit follows is held to this depth below the spectrum: deeper
// floors buy nothing audible and would leave residues beyond the books'
// reach (3612, 71 dB) more often than the check after the fit
// (hold_floor_within_reach) should have to mend.
constexpr float kResidueReachDb = 58.0f;

// The lowest mask the fit takes into account: a line with something in it
// whose mask lies under the posts' range (the top qualities) would otherwise
// drop out of the fit, and the floor around it would follow only the louder
// lines (fewer bits for a deeper mask). Lines quieter than this stay out.
constexpr float kLowestMaskDb = -139.0f;

// level and above: per line, the mask held to kResidueReachDb below the
// spectrum and raised to kLowestMaskDb under a line with content, quantised,
// and whether the spectrum plus the attenuation reaches it
// (floor1_line_levels).
int32_t accumulate(const int32_t *level, const uint8_t *above, int32_t x0, int32_t x1, fit_acc *a, int32_t n,
                   const vorbis_floor1_setting *s) {
  int64_t xa = 0, ya = 0, x2a = 0, y2a = 0, xya = 0, na = 0;
  int64_t xb = 0, yb = 0, x2b = 0, y2b = 0, xyb = 0, nb = 0;
  memset(a, 0, sizeof(*a));
  a->x0 = x0;
  a->x1 = x1;
  if (x1 >= n) x1 = n - 1;
  for (int64_t i = x0; i <= x1; i++) {
    int64_t q = level[i];
    if (!q) continue;
    if (above[i]) {
      xa += i;
      ya += q;
      x2a += i * i;
      y2a += q * q;
      xya += i * q;
      na++;
    } else {
      xb += i;
      yb += q;
      x2b += i * i;
      y2b += q * q;
      xyb += i * q;
      nb++;
    }
  }
  double w = (double)(int64_t)((double)(na + nb) * s->twofit_weight / (double)(na + 1));
  a->x = (double)xa * w + (double)(xa + xb);
  a->y = (double)ya * w + (double)(ya + yb);
  a->xx = (double)x2a * w + (double)(x2a + x2b);
  a->yy = (double)y2a * w + (double)(y2a + y2b);
  a->xy = (double)xya * w + (double)(xya + xyb);
  a->n = (double)na * w + (double)(na + nb);
  a->an = (int32_t)na;
  return (int32_t)na;
}

inline int32_t clamp_post(double v) {
  double r = floor(v + 0.5);
  if (!(r >= 0.0)) return 0;
  if (r > 1023.0) return 1023;
  return (int32_t)r;
}

// Fit over `fits` consecutive gaps; y0/y1 >= 0 are added as points.
// Returns 1 when there was nothing to fit.
int32_t fit_line(const fit_acc *a, int32_t fits, int32_t *y0, int32_t *y1) {
  double x = 0, y = 0, xx = 0, xy = 0, n = 0;
  if (fits <= 0) {
    *y0 = *y1 = 0;
    return 1;
  }
  int32_t x0 = a[0].x0, x1 = a[fits - 1].x1;
  for (int32_t i = 0; i < fits; i++) {
    x += a[i].x;
    y += a[i].y;
    xx += a[i].xx;
    xy += a[i].xy;
    n += a[i].n;
  }
  if (*y0 >= 0) {
    x += x0;
    y += *y0;
    xx += (double)x0 * x0;
    xy += (double)*y0 * x0;
    n++;
  }
  if (*y1 >= 0) {
    x += x1;
    y += *y1;
    xx += (double)x1 * x1;
    xy += (double)*y1 * x1;
    n++;
  }
  if (n <= 0) {
    *y0 = *y1 = 0;
    return 1;
  }
  double denom = n * xx - x * x;
  if (denom > 0.0) {
    double ca = (y * xx - xy * x) / denom;
    double cb = (n * xy - x * y) / denom;
    *y0 = clamp_post(ca + cb * x0);
    *y1 = clamp_post(ca + cb * x1);
  } else {
    // every point at one x: a flat line through their mean
    *y0 = *y1 = clamp_post(y / n);
  }
  return 0;
}

inline int32_t post_y(const int32_t *A, const int32_t *B, int32_t pos) {
  if (A[pos] < 0) return B[pos];
  if (B[pos] < 0) return A[pos];
  return (A[pos] + B[pos]) >> 1;
}

// 1 when the straight line violates the error bounds.
int32_t inspect_error(int32_t x0, int32_t x1, int32_t y0, int32_t y1, const int32_t *level, const uint8_t *above,
                      const vorbis_floor1_setting *s) {
  floor1_line_bounds bounds = {s->max_over, s->max_under, s->max_error};
  return floor1_line_misfit(&bounds, x0, x1, y0, y1, level, above);
}

void render_line_int(int32_t n, int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t *d) {
  int32_t dy = y1 - y0;
  int32_t adx = x1 - x0;
  if (adx <= 0) return;
  int32_t ady = abs(dy);
  int32_t base = dy / adx;
  int32_t sy = dy < 0 ? base - 1 : base + 1;
  int32_t x = x0, y = y0, err = 0;
  ady -= abs(base * adx);
  if (n > x1) n = x1;
  if (x < n) d[x] = y;
  while (++x < n) {
    err += ady;
    if (err >= adx) {
      err -= adx;
      y += sy;
    } else {
      y += base;
    }
    d[x] = y;
  }
}

// Residues the books cannot reach are clamped and the line breaks up: after
// the fit, every line's spectrum must lie within this many dB above the
// floor. The books reach 3612 (71 dB); lossless coupling can double a value
// (6 dB) and the posts are coded in steps of about 1.1 dB.
constexpr float kFloorReachDb = 63.0f;

// The floor the decoder will draw from the posts, in the fit's units, at the
// post positions: a post sent as "predicted" takes the value its neighbours
// give it, as the writer and the decoder compute it.
void effective_posts(const vorbis_floor1_work *w, const int32_t *out, int32_t *eff) {
  const vorbis_floor1_setting *s = w->setting;
  eff[0] = out[0] & 0x7FFF;
  eff[1] = out[1] & 0x7FFF;
  for (int32_t i = 2; i < w->posts; i++) {
    int32_t ln = w->low_neighbour[i - 2], hn = w->high_neighbour[i - 2];
    int32_t predicted = vorbis_floor1_predict(s->post_x[ln], s->post_x[hn], eff[ln], eff[hn], s->post_x[i]);
    eff[i] = (out[i] & 0x8000) ? predicted : out[i];
  }
}

// Raises the posts around every stretch where the spectrum stands further
// above the floor than the residue books reach (narrow peaks between widely
// spaced posts, at the highest qualities), so those lines are coded instead
// of clamped. Posts that were left to prediction become coded.
void hold_floor_within_reach(const vorbis_floor1_work *w, const float *logmdct, int32_t n, int32_t *out) {
  const vorbis_floor1_setting *s = w->setting;
  const float reach = kFloorReachDb * 7.3142857f;
  int32_t posts = w->posts;
  int32_t eff[VORBIS_FLOOR1_MAX_POSTS];
  for (int32_t pass = 0; pass < 4; pass++) {
    effective_posts(w, out, eff);
    int32_t raised = 0;
    for (int32_t j = 0; j + 1 < posts; j++) {
      int32_t a = w->sorted_posts[j], b = w->sorted_posts[j + 1];
      int32_t x0 = s->post_x[a], x1 = s->post_x[b];
      if (j + 2 == posts) x1 = n;  // the last post's value holds to the end
      int32_t ya = eff[a], yb = eff[b];
      int32_t xe = s->post_x[b] > x0 ? s->post_x[b] : x0 + 1;
      // the segment never dips below its lower end: most stretches are
      // cleared by their loudest line alone
      int32_t xl = x1 < n ? x1 : n;
      float loudest = floor1_peak(logmdct + x0, xl > x0 ? xl - x0 : 0, -1e30f);
      if (loudest * 7.3142857f + 1023.5f - reach - (float)(ya < yb ? ya : yb) <= 0.0f) continue;
      float need = 0.0f;
      for (int32_t x = x0; x < x1 && x < n; x++) {
        float t = x >= xe ? 1.0f : (float)(x - x0) / (float)(xe - x0);
        float y = (float)ya + ((float)yb - (float)ya) * t;
        float d = logmdct[x] * 7.3142857f + 1023.5f - reach - y;
        if (d > need) need = d;
      }
      if (need <= 0.0f) continue;
      int32_t up = (int32_t)need + 1;
      const int32_t ends[2] = {a, b};
      for (int32_t p : ends) {
        int32_t v = eff[p] + up;
        out[p] = v > 1023 ? 1023 : v;
        eff[p] = out[p];
      }
      raised = 1;
    }
    if (!raised) break;
  }
}

}  // namespace

int32_t *floor1_fit(vorbis_block *vb, vorbis_floor1_work *w, const float *logmdct, const float *logmask) {
  const vorbis_floor1_setting *s = w->setting;
  int32_t n = s->n;
  int32_t posts = w->posts;
  if (n <= 0 || posts < 2) return nullptr;
  fit_acc fits[VORBIS_FLOOR1_MAX_POSTS];
  int32_t va[VORBIS_FLOOR1_MAX_POSTS], vb_[VORBIS_FLOOR1_MAX_POSTS];
  int32_t lo_n[VORBIS_FLOOR1_MAX_POSTS], hi_n[VORBIS_FLOOR1_MAX_POSTS], memo[VORBIS_FLOOR1_MAX_POSTS];
  for (int32_t i = 0; i < posts; i++) {
    va[i] = vb_[i] = -200;
    lo_n[i] = 0;
    hi_n[i] = 1;
    memo[i] = -1;
  }
  // the error checks walk each segment up to its upper post, which for the
  // last one lies past n
  int32_t lines = n;
  for (int32_t i = 0; i < posts; i++)
    if (s->post_x[i] > lines) lines = s->post_x[i];
  int32_t *level = (int32_t *)vorbis_block_alloc(vb, (int64_t)sizeof(int32_t) * lines);
  uint8_t *above = (uint8_t *)vorbis_block_alloc(vb, lines);
  if (!level || !above) return nullptr;
  floor1_line_levels(logmask, logmdct, lines, kResidueReachDb, kLowestMaskDb, s->twofit_atten, level, above);
  int32_t nonzero = 0;
  for (int32_t i = 0; i < posts - 1; i++)
    nonzero += accumulate(level, above, w->sorted_x[i], w->sorted_x[i + 1], fits + i, n, s);
  if (!nonzero) return nullptr;

  int32_t y0 = -200, y1 = -200;
  fit_line(fits, posts - 1, &y0, &y1);
  va[0] = vb_[0] = y0;
  va[1] = vb_[1] = y1;

  for (int32_t i = 2; i < posts; i++) {
    int32_t sortpos = w->sorted_index[i];
    int32_t ln = lo_n[sortpos], hn = hi_n[sortpos];
    if (memo[ln] == hn) continue;
    int32_t lsortpos = w->sorted_index[ln], hsortpos = w->sorted_index[hn];
    memo[ln] = hn;
    int32_t lx = s->post_x[ln], hx = s->post_x[hn];
    int32_t ly = post_y(va, vb_, ln), hy = post_y(va, vb_, hn);
    if (ly < 0 || hy < 0) continue;
    if (!inspect_error(lx, hx, ly, hy, level, above, s)) {
      va[i] = vb_[i] = -200;
      continue;
    }
    int32_t ly0 = -200, ly1 = -200, hy0 = -200, hy1 = -200;
    int32_t r0 = fit_line(fits + lsortpos, sortpos - lsortpos, &ly0, &ly1);
    int32_t r1 = fit_line(fits + sortpos, hsortpos - sortpos, &hy0, &hy1);
    if (r0) {
      ly0 = ly;
      ly1 = hy0;
    }
    if (r1) {
      hy0 = ly1;
      hy1 = hy;
    }
    if (r0 && r1) {
      va[i] = vb_[i] = -200;
      continue;
    }
    vb_[ln] = ly0;
    if (ln == 0) va[ln] = ly0;
    va[i] = ly1;
    vb_[i] = hy0;
    va[hn] = hy1;
    if (hn == 1) vb_[hn] = hy1;
    if (ly1 >= 0 || hy0 >= 0) {
      for (int32_t j = sortpos - 1; j >= 0; j--) {
        if (hi_n[j] != hn) break;
        hi_n[j] = i;
      }
      for (int32_t j = sortpos + 1; j < posts; j++) {
        if (lo_n[j] != ln) break;
        lo_n[j] = i;
      }
    }
  }

  int32_t *out = (int32_t *)vorbis_block_alloc(vb, (int64_t)sizeof(int32_t) * posts);
  if (!out) return nullptr;
  out[0] = post_y(va, vb_, 0);
  out[1] = post_y(va, vb_, 1);
  if (out[0] < 0) out[0] = 0;
  if (out[1] < 0) out[1] = 0;
  for (int32_t i = 2; i < posts; i++) {
    int32_t ln = w->low_neighbour[i - 2], hn = w->high_neighbour[i - 2];
    int32_t predicted = vorbis_floor1_predict(s->post_x[ln], s->post_x[hn], out[ln], out[hn], s->post_x[i]);
    int32_t vx = post_y(va, vb_, i);
    out[i] = (vx >= 0 && predicted != vx) ? vx : (predicted | 0x8000);
  }
  hold_floor_within_reach(w, logmdct, n, out);
  return out;
}

int32_t *floor1_interpolate(vorbis_block *vb, vorbis_floor1_work *w, const int32_t *a, const int32_t *b,
                            int32_t del) {
  if (!a || !b) return nullptr;
  int32_t *out = (int32_t *)vorbis_block_alloc(vb, (int64_t)sizeof(int32_t) * w->posts);
  if (!out) return nullptr;
  for (int32_t i = 0; i < w->posts; i++) {
    out[i] = (int32_t)(((int64_t)(65536 - del) * (a[i] & 0x7FFF) + (int64_t)del * (b[i] & 0x7FFF) + 32768) >> 16);
    if ((a[i] & 0x8000) && (b[i] & 0x8000)) out[i] |= 0x8000;
  }
  return out;
}

int32_t floor1_encode(oggpack_state *opb, vorbis_block *vb, vorbis_floor1_work *w, const int32_t *in_post,
                      int32_t *ilogmask) {
  const vorbis_floor1_setting *s = w->setting;
  vorbis_codec_setup *ci = vb->state->info->setup;
  int32_t half = vb->pcm_len / 2;
  if (!in_post) {
    oggpack_write(opb, 0, 1);
    memset(ilogmask, 0, sizeof(int32_t) * (size_t)half);
    return 0;
  }
  int32_t posts = w->posts;
  int32_t post[VORBIS_FLOOR1_MAX_POSTS], out[VORBIS_FLOOR1_MAX_POSTS];
  for (int32_t i = 0; i < posts; i++) {
    int32_t val = in_post[i] & 0x7FFF;
    switch (s->multiplier) {
      case 1: val >>= 2; break;
      case 2: val >>= 3; break;
      case 3: val /= 12; break;
      default: val >>= 4; break;
    }
    if (val >= w->quant_range) val = w->quant_range - 1;
    post[i] = val | (in_post[i] & 0x8000);
  }
  out[0] = post[0] & 0x7FFF;
  out[1] = post[1] & 0x7FFF;
  post[0] = out[0];
  post[1] = out[1];
  for (int32_t i = 2; i < posts; i++) {
    int32_t ln = w->low_neighbour[i - 2], hn = w->high_neighbour[i - 2];
    int32_t predicted = vorbis_floor1_predict(s->post_x[ln], s->post_x[hn], post[ln], post[hn], s->post_x[i]);
    if ((post[i] & 0x8000) || predicted == post[i]) {
      post[i] = predicted | 0x8000;
      out[i] = 0;
    } else {
      int32_t room = w->quant_range - predicted < predicted ? w->quant_range - predicted : predicted;
      int32_t v = post[i] - predicted;
      if (v < 0)
        v = v < -room ? room - v - 1 : -1 - (v * 2);
      else
        v = v >= room ? v + room : v * 2;
      out[i] = v;
      post[ln] &= 0x7FFF;
      post[hn] &= 0x7FFF;
    }
  }

  oggpack_write(opb, 1, 1);
  int32_t bits = vorbis_ilog((uint32_t)w->quant_range - 1);
  oggpack_write(opb, (uint32_t)out[0], bits);
  oggpack_write(opb, (uint32_t)out[1], bits);
  w->frames++;
  w->post_bits += 2 * bits;
  vorbis_codebook *books = ci->books;
  for (int32_t i = 0, j = 2; i < s->partitions; i++) {
    int32_t cls = s->partition_classes[i];
    int32_t cdim = s->class_dims[cls];
    int32_t csubbits = s->class_subbits[cls];
    int32_t csub = 1 << csubbits;
    int32_t bookas[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    if (csubbits) {
      int32_t maxval[8];
      for (int32_t k = 0; k < csub; k++) {
        int32_t book = s->class_subbooks[cls][k];
        maxval[k] = book < 0 ? 1 : books[book].entry_total;
      }
      int32_t cval = 0, cshift = 0;
      for (int32_t k = 0; k < cdim; k++) {
        for (int32_t l = 0; l < csub; l++) {
          if (out[j + k] < maxval[l]) {
            bookas[k] = l;
            break;
          }
        }
        cval |= bookas[k] << cshift;
        cshift += csubbits;
      }
      w->class_bits += vorbis_book_encode(&books[s->class_masterbook[cls]], cval, opb);
    }
    for (int32_t k = 0; k < cdim; k++) {
      int32_t book = s->class_subbooks[cls][bookas[k]];
      if (book >= 0 && out[j + k] < books[book].entry_total)
        w->post_bits += vorbis_book_encode(&books[book], out[j + k], opb);
    }
    j += cdim;
  }

  int32_t hx = 0, lx = 0;
  int32_t ly = post[0] * s->multiplier;
  for (int32_t j = 1; j < posts; j++) {
    int32_t current = w->sorted_posts[j];
    int32_t hy = post[current] & 0x7FFF;
    if (hy == post[current]) {
      hy *= s->multiplier;
      hx = s->post_x[current];
      render_line_int(half, lx, hx, ly, hy, ilogmask);
      lx = hx;
      ly = hy;
    }
  }
  for (int32_t j = hx; j < half; j++) ilogmask[j] = ly;
  return 1;
}
