// Inner loops for palette sources: 1-bit bitmaps (most significant bit
// first) and 8-bit palette surfaces, onto destinations of 1 to 4 bytes per
// pixel, plain, keyed, blended with per-surface alpha, or both.
#include <cstring>

#include "zyn/video/video_internal.h"

namespace {

// Expands palette indices into destination pixels, row by row. The two functions at the end pick
// an instantiation of indexed_loop by source kind, mode and destination pixel size. That loop
// fetches an index with source_index and then either stores a ready table entry through put_entry
// or mixes the palette colour into the pixel already there. Modes are bit sets: bit 0 skips the
// key, bit 1 blends, so 3 does both.
enum Mode { kCopy = 0, kKey = 1, kBlend = 2, kBlendKey = 3 };

// bit0 lets a bitmap row start inside a byte: with bit0 = 3 and x = 6 the bit is 9, which is byte
// 1 shifted right by 6.
template <bool kBits>
inline uint32_t source_index(const uint8_t *row, int bit0, int x) {
  if (kBits) {
    int bit = bit0 + x;
    return (row[bit >> 3] >> (7 - (bit & 7))) & 1;
  }
  return row[x];
}

// Entries for 3-byte pixels are spaced 4 bytes apart like those for 4-byte pixels. A null table is
// accepted for 1-byte destinations alone, where the index is stored unchanged.
template <int DB>
inline void put_entry(uint8_t *d, const uint8_t *table, uint32_t idx) {
  if (DB == 1) {
    *d = table ? table[idx] : static_cast<uint8_t>(idx);
  } else if (DB == 2) {
    std::memcpy(d, table + 2 * idx, 2);
  } else if (DB == 3) {
    std::memcpy(d, table + 4 * idx, 3);
  } else {
    std::memcpy(d, table + 4 * idx, 4);
  }
}

template <bool kBits, int DB, int M>
void indexed_loop(ZYN_BlitParams *info) {
  // Local copies: the stores through byte pointers would otherwise make
  // the compiler reload every format field for every pixel.
  const ZYN_PixelFormat sfc = *info->src_format, dfc = *info->dst_format;
  const ZYN_PixelFormat *sf = &sfc, *df = &dfc;
  const uint8_t *table = info->translation;
  const uint32_t key = sf->color_key;
  const uint32_t alpha = sf->surface_alpha;
  const ZYN_Palette *pal = sf->palette;
  const uint32_t ncolors = pal && pal->color_count > 0 ? static_cast<uint32_t>(pal->color_count) : 0;
  const uint32_t opaque = df->alpha_mask;
  const int w = info->dst_width;
  for (int y = 0; y < info->dst_height; ++y) {
    const uint8_t *s = info->src_pixels + static_cast<ptrdiff_t>(y) * info->src_pitch;
    uint8_t *d = info->dst_pixels + static_cast<ptrdiff_t>(y) * info->dst_pitch;
    for (int x = 0; x < w; ++x, d += DB) {
      uint32_t idx = source_index<kBits>(s, info->src_bit, x);
      // The key is compared with the raw index, before any translation.
      if ((M & kKey) && idx == key) continue;
      if (!(M & kBlend)) {
        put_entry<DB>(d, table, idx);
        continue;
      }
      uint32_t sr = 0, sg = 0, sb = 0;
      // An index beyond the palette blends as black instead of reading past the entries; without a
      // palette ncolors is 0.
      if (idx < ncolors) {
        sr = pal->entries[idx].red;
        sg = pal->entries[idx].green;
        sb = pal->entries[idx].blue;
      }
      uint32_t p = zyn_read_pixel(d, DB);
      uint32_t dr = zyn_expand(p, df->red_mask, df->red_shift, df->red_loss);
      uint32_t dg = zyn_expand(p, df->green_mask, df->green_shift, df->green_loss);
      uint32_t db = zyn_expand(p, df->blue_mask, df->blue_shift, df->blue_loss);
      dr = zyn_blend(sr, dr, alpha);
      dg = zyn_blend(sg, dg, alpha);
      db = zyn_blend(sb, db, alpha);
      zyn_write_pixel(d, DB, zyn_pack(df, dr, dg, db, 0) | opaque);
    }
  }
}

template <bool kBits>
ZYN_PixelLoop choose(ZYN_Surface *surface, int index) {
  const ZYN_PixelFormat *df = surface->blit_map->target->format;
  // Must precede the lookup, whose column is bytes_per_pixel - 1. Callers also get null for
  // blending onto 1-byte pixels.
  if (df->bits_per_pixel < 8) return nullptr;
  static const ZYN_PixelLoop table[4][4] = {
      {indexed_loop<kBits, 1, kCopy>, indexed_loop<kBits, 2, kCopy>,
       indexed_loop<kBits, 3, kCopy>, indexed_loop<kBits, 4, kCopy>},
      {indexed_loop<kBits, 1, kKey>, indexed_loop<kBits, 2, kKey>, indexed_loop<kBits, 3, kKey>,
       indexed_loop<kBits, 4, kKey>},
      {nullptr, indexed_loop<kBits, 2, kBlend>, indexed_loop<kBits, 3, kBlend>,
       indexed_loop<kBits, 4, kBlend>},
      {nullptr, indexed_loop<kBits, 2, kBlendKey>, indexed_loop<kBits, 3, kBlendKey>,
       indexed_loop<kBits, 4, kBlendKey>},
  };
  return table[index & 3][df->bytes_per_pixel - 1];
}

}  // namespace

ZYN_PixelLoop ZYN_ChooseBitmapLoop(ZYN_Surface *surface, int index) {
  return choose<true>(surface, index);
}

ZYN_PixelLoop ZYN_ChoosePaletteLoop(ZYN_Surface *surface, int index) {
  return choose<false>(surface, index);
}
