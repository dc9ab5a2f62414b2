// Inner loops of the alpha family: per-pixel alpha (source alpha channel)
// and per-surface alpha, with and without colour key, for direct-colour
// sources of 2 to 4 bytes per pixel.
#include <cstring>

#include "zyn/video/blit_kernels.h"
#include "zyn/video/video_internal.h"

namespace {

// Opaque source channels replace the destination exactly; otherwise the
// blend rule.
inline uint32_t blend_pixel_channel(uint32_t s, uint32_t d, uint32_t a) {
  // The special case is needed for exact copies: with the rule (d * (256 - a) + s * a) >> 8, a
  // source of 255 over 0 at alpha 255 would give only 254.
  return a == 255 ? s : zyn_blend(s, d, a);
}

// Packs the top 3 bits of red, 3 of green and 2 of blue into one index. Inputs must be 0 to 255.
// Red 255, green 128 and blue 64 give 224 + 16 + 1 = 241.
inline uint8_t reduce_index(uint32_t r, uint32_t g, uint32_t b) {
  return static_cast<uint8_t>((r & 0xE0) | ((g >> 5) << 2) | (b >> 6));
}

// kPerPixel: alpha from the source's alpha field; else the per-surface alpha.
// kKeyed: keyed pixels are skipped (per-surface alpha only).
template <int SB, int DB, bool kPerPixel, bool kKeyed>
void blend_loop(ZYN_BlitParams *info) {
  // Local copies: the stores through byte pointers would otherwise make
  // the compiler reload every format field for every pixel.
  const ZYN_PixelFormat sfc = *info->src_format, dfc = *info->dst_format;
  const ZYN_PixelFormat *sf = &sfc, *df = &dfc;
  // Alpha bits are removed from both the key and the pixel, so two pixels of the same colour match
  // the key whatever their alpha.
  const uint32_t ckmask = ~sf->alpha_mask, key = sf->color_key & ckmask;
  const uint32_t surface_alpha = sf->surface_alpha;
  if (!kPerPixel && surface_alpha == 0) return;
  const uint8_t *table = info->translation;
  const ZYN_Palette *dpal = df->palette;
  // Without a palette the count is 0, and any index at or past the count is blended as black
  // instead of reading beyond the entries.
  const uint32_t dcount = dpal && dpal->color_count > 0 ? static_cast<uint32_t>(dpal->color_count) : 0;
  for (int y = 0; y < info->dst_height; ++y) {
    const uint8_t *s = info->src_pixels + static_cast<ptrdiff_t>(y) * info->src_pitch;
    uint8_t *d = info->dst_pixels + static_cast<ptrdiff_t>(y) * info->dst_pitch;
    for (int x = 0; x < info->dst_width; ++x, s += SB, d += DB) {
      uint32_t p = zyn_read_pixel(s, SB);
      // Skipping with continue still advances both pointers, because the loop header does that.
      if (kKeyed && (p & ckmask) == key) continue;
      uint32_t a = kPerPixel ? zyn_expand(p, sf->alpha_mask, sf->alpha_shift, sf->alpha_loss)
                             : surface_alpha;
      if (a == 0) continue;
      uint32_t sr = zyn_expand(p, sf->red_mask, sf->red_shift, sf->red_loss);
      uint32_t sg = zyn_expand(p, sf->green_mask, sf->green_shift, sf->green_loss);
      uint32_t sb = zyn_expand(p, sf->blue_mask, sf->blue_shift, sf->blue_loss);
      // An 8-bit destination holds indices, so the old colour is looked up, blended in full
      // channels and reduced to a cube index. The translation table then maps it to a palette
      // index; without a table the cube index is stored directly.
      if (DB == 1) {
        uint32_t idx = *d, dr = 0, dg = 0, db = 0;
        if (idx < dcount) {
          dr = dpal->entries[idx].red;
          dg = dpal->entries[idx].green;
          db = dpal->entries[idx].blue;
        }
        uint8_t cube = reduce_index(blend_pixel_channel(sr, dr, a), blend_pixel_channel(sg, dg, a),
                                    blend_pixel_channel(sb, db, a));
        *d = table ? table[cube] : cube;
        continue;
      }
      uint32_t q = zyn_read_pixel(d, DB);
      uint32_t dr = zyn_expand(q, df->red_mask, df->red_shift, df->red_loss);
      uint32_t dg = zyn_expand(q, df->green_mask, df->green_shift, df->green_loss);
      uint32_t db = zyn_expand(q, df->blue_mask, df->blue_shift, df->blue_loss);
      uint32_t out = zyn_pack(df, blend_pixel_channel(sr, dr, a), blend_pixel_channel(sg, dg, a),
                              blend_pixel_channel(sb, db, a), 0);
      // Per-pixel blends keep the destination's alpha field; per-surface
      // blends make it opaque.
      out |= kPerPixel ? (q & df->alpha_mask) : df->alpha_mask;
      zyn_write_pixel(d, DB, out);
    }
  }
}

template <bool kPerPixel, bool kKeyed>
ZYN_PixelLoop pick_blend(int sb, int db) {
  // Rows are source sizes 2 to 4 and columns destination sizes 1 to 4. A 3-byte source onto 2
  // bytes reads table[1][1], which is blend_loop<3, 2>.
  static const ZYN_PixelLoop table[3][4] = {
      {blend_loop<2, 1, kPerPixel, kKeyed>, blend_loop<2, 2, kPerPixel, kKeyed>,
       blend_loop<2, 3, kPerPixel, kKeyed>, blend_loop<2, 4, kPerPixel, kKeyed>},
      {blend_loop<3, 1, kPerPixel, kKeyed>, blend_loop<3, 2, kPerPixel, kKeyed>,
       blend_loop<3, 3, kPerPixel, kKeyed>, blend_loop<3, 4, kPerPixel, kKeyed>},
      {blend_loop<4, 1, kPerPixel, kKeyed>, blend_loop<4, 2, kPerPixel, kKeyed>,
       blend_loop<4, 3, kPerPixel, kKeyed>, blend_loop<4, 4, kPerPixel, kKeyed>},
  };
  // A size outside the table yields null, which ZYN_CalculateBlit turns into an error.
  if (sb < 2 || sb > 4 || db < 1 || db > 4) return nullptr;
  return table[sb - 2][db - 1];
}

// The processor test runs on each blit, not when the loop is chosen, so a mapped surface keeps one
// pointer whichever variant runs.
void blend_8888_888(ZYN_BlitParams *info) {
  if (zyn_avx2_enabled()) zyn_avx2_blend_8888_888(info);
  else if (zyn_simd_enabled()) zyn_sse2_blend_8888_888(info);
  else zyn_scalar_blend_8888_888(info);
}
void blend_8888_565(ZYN_BlitParams *info) {
  if (zyn_simd_enabled()) zyn_sse2_blend_8888_565(info);
  else zyn_scalar_blend_8888_565(info);
}
void blend_8888_555(ZYN_BlitParams *info) {
  if (zyn_simd_enabled()) zyn_sse2_blend_8888_555(info);
  else zyn_scalar_blend_8888_555(info);
}
// A per-surface alpha of 0 leaves the destination alone, as in the generic
// per-surface blend.
void blend_surface_888(ZYN_BlitParams *info) {
  if (info->src_format->surface_alpha == 0) return;
  if (zyn_simd_enabled()) zyn_sse2_blend_surface_888(info);
  else zyn_scalar_blend_surface_888(info);
}

}  // namespace

// Tries the specialised kernels first and falls back to the generic templates. The order matters,
// since the generic loops would accept the same formats.
ZYN_PixelLoop ZYN_ChooseAlphaLoop(ZYN_Surface *surface, int index) {
  ZYN_BlitCache *map = surface->blit_map;
  const ZYN_PixelFormat *sf = surface->format, *df = map->target->format;
  if (df->bits_per_pixel < 8) return nullptr;
  int sb = sf->bytes_per_pixel, db = df->bytes_per_pixel;
  // A source with an alpha channel is blended by that channel; the key bit of index plays no part
  // on this path.
  if (sf->alpha_mask) {
    // Green is fixed in the middle, so finding red, or blue, in the lowest field of both formats
    // shows that their channel order agrees. Green's mask then tells 5-6-5 from 5-5-5, and other
    // layouts go on to the generic loop.
    if (db == 2 && sb == 4 && sf->alpha_mask == 0xFF000000 && sf->green_mask == 0x00FF00 &&
        ((sf->red_mask == 0xFF && df->red_mask == 0x1F) ||
         (sf->blue_mask == 0xFF && df->blue_mask == 0x1F))) {
      if (df->green_mask == 0x07E0) return blend_8888_565;
      if (df->green_mask == 0x03E0) return blend_8888_555;
    }
    // The kernel works on bytes in place, so the colour masks must be identical and alpha must
    // fill the top byte.
    if (db == 4 && sb == 4 && sf->alpha_mask == 0xFF000000 && sf->red_mask == df->red_mask &&
        sf->green_mask == df->green_mask && sf->blue_mask == df->blue_mask)
      return blend_8888_888;
    return pick_blend<true, false>(sb, db);
  }
  // Keyed blends always use the generic loop, because the special kernels below are chosen without
  // regard to a key.
  if (index & 1) return pick_blend<false, true>(sb, db);
  // Source and destination fields must coincide here, since the green mask of the destination
  // alone selects the kernel.
  if (db == 2 && map->same_layout) {
    if (df->green_mask == 0x07E0) return zyn_scalar_blend_surface_565;
    if (df->green_mask == 0x03E0) return zyn_scalar_blend_surface_555;
  }
  // The combined masks must fill exactly the low three bytes, which keeps the top byte free of
  // colour.
  if (db == 4 && sb == 4 && sf->red_mask == df->red_mask && sf->green_mask == df->green_mask &&
      sf->blue_mask == df->blue_mask && (sf->red_mask | sf->green_mask | sf->blue_mask) == 0xFFFFFF)
    return blend_surface_888;
  return pick_blend<false, false>(sb, db);
}
