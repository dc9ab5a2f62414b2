// Pixel formats, palettes, colour mapping and the per-surface blit map.
#include <cstdlib>
#include <cstring>

#include "zyn/video/video_internal.h"

namespace {

// Creates and frees pixel formats with their palettes, converts between colours and pixel values,
// and prepares the map a surface needs to blit to another. ZYN_AllocFormat derives the shifts and
// losses that the mapping functions use, or a palette searched by ZYN_FindColor. ZYN_MapSurface
// compares two formats, builds a translation table where one is needed, and records the target
// with its format stamp. This counter supplies those stamps: ZYN_FormatChanged takes a new one for
// each change, so a map holding the old stamp can be told to be stale.
uint32_t format_counter = 0;

// Gives 32 for an empty mask; set_channel handles that case before calling, as shifting by 32
// would be undefined.
int trailing_zeros(uint32_t m) {
  int n = 0;
  while (n < 32 && !(m & (1u << n))) ++n;
  return n;
}

// Field width from the lowest set bit upwards (consecutive ones only).
int field_width(uint32_t m, int shift) {
  int n = 0;
  while (shift + n < 32 && (m & (1u << (shift + n)))) ++n;
  return n;
}

// Loss is how many low bits an 8-bit value drops to fit the field: 0xF800 gives shift 11, width 5
// and loss 3. An empty mask gets loss 8, which shifts every 8-bit value to 0.
void set_channel(uint32_t mask, uint8_t *shift, uint8_t *loss) {
  if (mask == 0) {
    *shift = 0;
    *loss = 8;
    return;
  }
  int s = trailing_zeros(mask);
  int w = field_width(mask, s);
  *shift = static_cast<uint8_t>(s);
  // Fields wider than 8 bits keep their top 8 bits out of reach rather than
  // producing a negative loss.
  *loss = static_cast<uint8_t>(w >= 8 ? 0 : 8 - w);
}

// A field value of width 8 - loss, repeated downwards to fill 8 bits.
uint8_t replicate(uint32_t v, int loss) {
  if (loss >= 8) return 0;
  if (loss <= 0) return static_cast<uint8_t>(v);
  int w = 8 - loss;
  uint32_t rep = 0;
  // Each set bit of rep places one more copy of the field. For width 2 and loss 6, rep has bits 6,
  // 4 and 2 (84); v = 1 gives 64 | (84 >> 2) = 85, the pattern 01 four times.
  for (int k = loss; k > 0; k -= w) rep |= 1u << k;
  return static_cast<uint8_t>((v << loss) | ((v * rep) >> w));
}

uint8_t expand_field(uint32_t pixel, uint32_t mask, int shift, int loss) {
  uint32_t v = (pixel & mask) >> shift;
  // The field's top bits fill the gap below it, so 31 in 5 bits becomes 248 + 7 = 255. Above a
  // loss of 4 the shift count would be negative, so the lower part is 0.
  uint32_t lo = 2 * loss > 8 ? 0 : (v >> (8 - 2 * loss));
  return static_cast<uint8_t>((v << loss) + lo);
}

// Byte-for-byte identity of the source palette with the start of the
// destination palette, or a table of nearest destination colours (one entry
// for every possible source pixel value; values past the source palette map
// to 0). Returns null with *identical set, or the table, or null on no memory.
uint8_t *map_1to1(const ZYN_Palette *src, const ZYN_Palette *dst, int src_entries,
                  int *identical) {
  *identical = 0;
  // The comparison covers whole ZYN_Color entries, the unused byte included, so palettes differing
  // only there still get a table. An empty source palette counts as identical.
  if (src->color_count <= dst->color_count &&
      (src->color_count <= 0 ||
       std::memcmp(src->entries, dst->entries, sizeof(ZYN_Color) * src->color_count) == 0)) {
    *identical = 1;
    return nullptr;
  }
  uint8_t *map = static_cast<uint8_t *>(std::calloc(src_entries, 1));
  if (!map) {
    ZYN_Error(ZYN_ERR_NOMEM);
    return nullptr;
  }
  // Bounded by the table size as well, so a palette longer than the pixel depth allows cannot
  // write past the table.
  int n = src->color_count < src_entries ? src->color_count : src_entries;
  for (int i = 0; i < n; ++i)
    map[i] = ZYN_FindColor(dst, src->entries[i].red, src->entries[i].green,
                           src->entries[i].blue);
  return map;
}

// Makes a table of ready destination pixels indexed by source value. The caller owns it; null
// means no memory.
uint8_t *map_1toN(const ZYN_PixelFormat *src, const ZYN_PixelFormat *dst) {
  // Three-byte destinations use 4-byte entries, so entry i lies at 4 * i.
  int bpp = dst->bytes_per_pixel == 3 ? 4 : dst->bytes_per_pixel;
  int entries = zyn_table_entries(src->bits_per_pixel);
  uint8_t *map = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(entries), bpp));
  if (!map) {
    ZYN_Error(ZYN_ERR_NOMEM);
    return nullptr;
  }
  // The source's surface alpha is baked into each entry, so a later change to it shows only once
  // the table is rebuilt.
  uint32_t alpha = dst->alpha_mask ? src->surface_alpha : 0;
  const ZYN_Palette *pal = src->palette;
  // Without a palette no entry is filled, and the table stays all zero from calloc.
  int n = pal ? (pal->color_count < entries ? pal->color_count : entries) : 0;
  for (int i = 0; i < n; ++i) {
    const ZYN_Color &c = pal->entries[i];
    uint32_t p = zyn_pack(dst, c.red, c.green, c.blue, alpha);
    switch (bpp) {
      case 1: map[i] = static_cast<uint8_t>(p); break;
      case 2: { uint16_t v = static_cast<uint16_t>(p); std::memcpy(map + 2 * i, &v, 2); break; }
      default: std::memcpy(map + 4 * i, &p, 4); break;
    }
  }
  return map;
}

// Maps 3-3-2 colour indexes to the destination palette by treating the 256 dither colours as a
// source palette. With no destination palette the index itself serves as the pixel, reported as
// identical.
uint8_t *map_Nto1(const ZYN_PixelFormat *dst, int *identical) {
  ZYN_Color colors[256];
  ZYN_Palette cube = {256, colors};
  ZYN_DitherColors(colors, 8);
  if (!dst->palette) {
    *identical = 1;
    return nullptr;
  }
  return map_1to1(&cube, dst->palette, 256, identical);
}

}  // namespace

extern "C" uint32_t ZYN_MapRGB(const ZYN_PixelFormat *fmt, uint8_t r, uint8_t g, uint8_t b) {
  if (!fmt) return 0;
  if (fmt->palette) return ZYN_FindColor(fmt->palette, r, g, b);
  // ORing in the whole alpha mask makes the pixel opaque. In a 5-6-5 format, 255, 128, 0 gives
  // 0xF800 | 0x0400 = 0xFC00.
  return ((static_cast<uint32_t>(r) >> fmt->red_loss) << fmt->red_shift) |
         ((static_cast<uint32_t>(g) >> fmt->green_loss) << fmt->green_shift) |
         ((static_cast<uint32_t>(b) >> fmt->blue_loss) << fmt->blue_shift) | fmt->alpha_mask;
}

extern "C" uint32_t ZYN_MapRGBA(const ZYN_PixelFormat *fmt, uint8_t r, uint8_t g, uint8_t b,
                                uint8_t a) {
  if (!fmt) return 0;
  // A palette match ignores alpha.
  if (fmt->palette) return ZYN_FindColor(fmt->palette, r, g, b);
  return ((static_cast<uint32_t>(r) >> fmt->red_loss) << fmt->red_shift) |
         ((static_cast<uint32_t>(g) >> fmt->green_loss) << fmt->green_shift) |
         ((static_cast<uint32_t>(b) >> fmt->blue_loss) << fmt->blue_shift) |
         (((static_cast<uint32_t>(a) >> fmt->alpha_loss) << fmt->alpha_shift) & fmt->alpha_mask);
}

extern "C" void ZYN_GetRGBA(uint32_t pixel, const ZYN_PixelFormat *fmt, uint8_t *r, uint8_t *g,
                            uint8_t *b, uint8_t *a) {
  // These defaults, opaque black, are the answer for a null format and for an index past the
  // palette.
  uint8_t rr = 0, gg = 0, bb = 0, aa = 255;
  if (fmt && fmt->palette) {
    const ZYN_Palette *pal = fmt->palette;
    // A negative count is raised to 0 first; cast directly, -1 would become the largest unsigned
    // value and let every index but that one through.
    if (pixel < static_cast<uint32_t>(pal->color_count > 0 ? pal->color_count : 0)) {
      rr = pal->entries[pixel].red;
      gg = pal->entries[pixel].green;
      bb = pal->entries[pixel].blue;
    }
  } else if (fmt) {
    rr = expand_field(pixel, fmt->red_mask, fmt->red_shift, fmt->red_loss);
    gg = expand_field(pixel, fmt->green_mask, fmt->green_shift, fmt->green_loss);
    bb = expand_field(pixel, fmt->blue_mask, fmt->blue_shift, fmt->blue_loss);
    if (fmt->alpha_mask) aa = expand_field(pixel, fmt->alpha_mask, fmt->alpha_shift, fmt->alpha_loss);
  }
  if (r) *r = rr;
  if (g) *g = gg;
  if (b) *b = bb;
  if (a) *a = aa;
}

extern "C" void ZYN_GetRGB(uint32_t pixel, const ZYN_PixelFormat *fmt, uint8_t *r, uint8_t *g,
                           uint8_t *b) {
  ZYN_GetRGBA(pixel, fmt, r, g, b, nullptr);
}

// Returns a format the caller frees with ZYN_FreeFormat, or null with an error set. Depths up to 8
// get a palette, with or without masks.
ZYN_PixelFormat *ZYN_AllocFormat(int depth, uint32_t rmask, uint32_t gmask, uint32_t bmask,
                                 uint32_t amask) {
  if (depth < 1 || depth > 32) {
    ZYN_SetError("Invalid pixel depth %d", depth);
    return nullptr;
  }
  ZYN_PixelFormat *f = static_cast<ZYN_PixelFormat *>(std::calloc(1, sizeof(ZYN_PixelFormat)));
  if (!f) {
    ZYN_Error(ZYN_ERR_NOMEM);
    return nullptr;
  }
  f->surface_alpha = 255;
  f->bits_per_pixel = static_cast<uint8_t>(depth);
  f->bytes_per_pixel = static_cast<uint8_t>((depth + 7) / 8);
  // The alpha mask does not count here: given without colour masks, it is dropped and the default
  // layout applies.
  bool masks_given = (rmask | gmask | bmask) != 0;
  if (masks_given) {
    set_channel(rmask, &f->red_shift, &f->red_loss);
    set_channel(gmask, &f->green_shift, &f->green_loss);
    set_channel(bmask, &f->blue_shift, &f->blue_loss);
    set_channel(amask, &f->alpha_shift, &f->alpha_loss);
    f->red_mask = rmask;
    f->green_mask = gmask;
    f->blue_mask = bmask;
    f->alpha_mask = amask;
  } else if (depth <= 8) {
    f->red_loss = f->green_loss = f->blue_loss = f->alpha_loss = 8;
  } else {
    // Depth 16 gives fw 5 and g 3; the odd bit goes to green, for masks 0xF800, 0x07E0 and 0x001F.
    // Depths above 24 use the 8-8-8 layout and leave the upper bits unused.
    int d = depth < 24 ? depth : 24;
    int fw = d / 3, g = 8 - fw;
    f->red_loss = static_cast<uint8_t>(g);
    // Green takes the bits left over, but no channel holds more than 8: at
    // depth 23 one bit stays unused instead of giving green a loss of -1.
    int green_loss = g - d % 3;
    f->green_loss = static_cast<uint8_t>(green_loss < 0 ? 0 : green_loss);
    f->blue_loss = static_cast<uint8_t>(g);
    f->alpha_loss = 8;
    f->red_shift = static_cast<uint8_t>(d % 3 + 2 * fw);
    f->green_shift = static_cast<uint8_t>(fw);
    f->blue_shift = 0;
    f->red_mask = (0xFFu >> g) << f->red_shift;
    f->green_mask = (0xFFu >> f->green_loss) << fw;
    f->blue_mask = 0xFFu >> g;
  }
  if (depth <= 8) {
    int n = 1 << depth;
    ZYN_Palette *pal = static_cast<ZYN_Palette *>(std::calloc(1, sizeof(ZYN_Palette)));
    ZYN_Color *entries = static_cast<ZYN_Color *>(std::calloc(n, sizeof(ZYN_Color)));
    if (!pal || !entries) {
      // Either allocation may have failed; free accepts null, so one path releases whatever
      // exists.
      std::free(pal);
      std::free(entries);
      std::free(f);
      ZYN_Error(ZYN_ERR_NOMEM);
      return nullptr;
    }
    pal->color_count = n;
    pal->entries = entries;
    f->palette = pal;
    // The palette spells out the colours the masks describe. With 3-3-2 masks, index 0x49 holds
    // fields 2, 2 and 1, which become 73, 73 and 85.
    if (masks_given) {
      for (int i = 0; i < n; ++i) {
        uint32_t u = static_cast<uint32_t>(i);
        entries[i].red = replicate((u & rmask) >> f->red_shift, f->red_loss);
        entries[i].green = replicate((u & gmask) >> f->green_shift, f->green_loss);
        entries[i].blue = replicate((u & bmask) >> f->blue_shift, f->blue_loss);
        entries[i].unused = 0;
      }
    } else if (depth == 1) {
      // Index 0 is white, and index 1 stays black from calloc.
      entries[0].red = entries[0].green = entries[0].blue = 255;
    }
  }
  return f;
}

void ZYN_FreeFormat(ZYN_PixelFormat *fmt) {
  if (!fmt) return;
  // The format owns its palette and the entries, so pointers to either end with it.
  if (fmt->palette) {
    std::free(fmt->palette->entries);
    std::free(fmt->palette);
  }
  std::free(fmt);
}

void ZYN_FormatChanged(ZYN_Surface *s) {
  ++format_counter;
  // Restarting at 1 once the top bit is set keeps stamps between 1 and 0x7FFFFFFF, clear of the
  // ~0u that marks an unbuilt map.
  if (static_cast<int32_t>(format_counter) < 0) format_counter = 1;
  s->format_stamp = format_counter;
  if (s->blit_map) ZYN_InvalidateMap(s->blit_map);
}

// The old format is freed before the new one is made, so on failure the surface is left with a
// null format, which is also the return value. The stamp changes either way.
ZYN_PixelFormat *ZYN_ReallocFormat(ZYN_Surface *s, int depth, uint32_t rmask, uint32_t gmask,
                                   uint32_t bmask, uint32_t amask) {
  if (s->format) {
    ZYN_FreeFormat(s->format);
    s->format = nullptr;
  }
  s->format = ZYN_AllocFormat(depth, rmask, gmask, bmask, amask);
  ZYN_FormatChanged(s);
  return s->format;
}

// Finds the entry with the smallest squared RGB distance. The strict comparison lets the earliest
// entry win a tie; a null or empty palette gives 0.
uint8_t ZYN_FindColor(const ZYN_Palette *pal, uint8_t r, uint8_t g, uint8_t b) {
  if (!pal) return 0;
  uint32_t best = ~0u;
  int pixel = 0;
  for (int i = 0; i < pal->color_count; ++i) {
    int dr = pal->entries[i].red - r, dg = pal->entries[i].green - g,
        db = pal->entries[i].blue - b;
    uint32_t dist = static_cast<uint32_t>(dr * dr + dg * dg + db * db);
    if (dist < best) {
      pixel = i;
      if (dist == 0) break;
      best = dist;
    }
  }
  return static_cast<uint8_t>(pixel);
}

void ZYN_DitherColors(ZYN_Color *colors, int bpp) {
  if (bpp != 8) return;
  for (int i = 0; i < 256; ++i) {
    // Multiplying three bits by 36 writes them twice, at bits 5 and 2, and the OR fills the last
    // two bits with their top ones: 2 becomes 72 | 1 = 73, and 7 becomes 255.
    colors[i].red = static_cast<uint8_t>(((i >> 5) & 7) * 36 | ((i >> 6) & 3));
    colors[i].green = static_cast<uint8_t>(((i >> 2) & 7) * 36 | ((i >> 3) & 3));
    colors[i].blue = static_cast<uint8_t>((i & 3) * 85);
  }
}

// The gamma argument holds three tables of 256 16-bit values, red, green, then blue; the high byte
// is kept, so 0x8000 gives 128. The unused byte of out is not written.
void ZYN_ApplyGamma(const uint16_t *gamma, const ZYN_Color *in, ZYN_Color *out, int ncolors) {
  for (int i = 0; i < ncolors; ++i) {
    out[i].red = static_cast<uint8_t>(gamma[0 * 256 + in[i].red] >> 8);
    out[i].green = static_cast<uint8_t>(gamma[1 * 256 + in[i].green] >> 8);
    out[i].blue = static_cast<uint8_t>(gamma[2 * 256 + in[i].blue] >> 8);
  }
}

ZYN_BlitCache *ZYN_AllocBlitMap(void) {
  ZYN_BlitCache *map = static_cast<ZYN_BlitCache *>(std::calloc(1, sizeof(ZYN_BlitCache)));
  if (!map) {
    ZYN_Error(ZYN_ERR_NOMEM);
    return nullptr;
  }
  map->soft_data = static_cast<ZYN_SoftData *>(std::calloc(1, sizeof(ZYN_SoftData)));
  if (!map->soft_data) {
    std::free(map);
    ZYN_Error(ZYN_ERR_NOMEM);
    return nullptr;
  }
  // No surface is stamped ~0u, so a new map matches no target.
  map->format_stamp = ~0u;
  return map;
}

// Drops the target and its table but keeps the map and soft_data for reuse. same_layout is left
// alone; ZYN_MapSurface resets it.
void ZYN_InvalidateMap(ZYN_BlitCache *map) {
  if (!map) return;
  map->target = nullptr;
  map->format_stamp = ~0u;
  std::free(map->translation);
  map->translation = nullptr;
}

void ZYN_FreeBlitMap(ZYN_BlitCache *map) {
  if (!map) return;
  // The translation table has to be released while the map still holds its pointer.
  ZYN_InvalidateMap(map);
  std::free(map->soft_data);
  std::free(map);
}

// Rebuilds the source's map for this destination. The source must already have a blit map. Returns
// -1 when a table cannot be allocated, otherwise what ZYN_CalculateBlit returns.
int ZYN_MapSurface(ZYN_Surface *src, ZYN_Surface *dst) {
  if (src->flags & ZYN_SURFACE_RLE_ACTIVE) ZYN_UnRLESurface(src, 1);
  ZYN_BlitCache *map = src->blit_map;
  ZYN_InvalidateMap(map);
  map->same_layout = 0;
  const ZYN_PixelFormat *sf = src->format, *df = dst->format;
  int identical = 0;
  if (sf->bytes_per_pixel == 1) {
    if (df->bytes_per_pixel == 1) {
      if ((src->flags & ZYN_SURFACE_HARDWARE) && (dst->flags & ZYN_SURFACE_HARDWARE)) {
        map->same_layout = 1;
      } else if (sf->palette && df->palette) {
        map->translation =
            map_1to1(sf->palette, df->palette, zyn_table_entries(sf->bits_per_pixel), &identical);
        // Null has two meanings here: with identical set no table is needed, without it memory ran
        // out.
        if (!identical && !map->translation) return -1;
        map->same_layout = identical;
      } else {
        map->same_layout = 1;
      }
      // Equal palettes are not enough: 4-bit and 8-bit pixels both report one byte per pixel but
      // are not the same depth.
      if (sf->bits_per_pixel != df->bits_per_pixel) map->same_layout = 0;
    } else {
      map->translation = map_1toN(sf, df);
      if (!map->translation) return -1;
    }
  } else {
    if (df->bytes_per_pixel == 1) {
      map->translation = map_Nto1(df, &identical);
      if (!identical && !map->translation) return -1;
      // Here identical only says the 3-3-2 index needs no translation; the pixels still differ in
      // size, so the layouts are not the same.
      map->same_layout = 0;
    } else {
      map->same_layout = sf->bits_per_pixel == df->bits_per_pixel &&
                         sf->red_mask == df->red_mask && sf->green_mask == df->green_mask &&
                         sf->blue_mask == df->blue_mask && sf->alpha_mask == df->alpha_mask;
    }
  }
  // Set only after the tables succeed, so an early return leaves the map without a target and with
  // the unbuilt stamp. ZYN_CalculateBlit comes last, when the map is filled in.
  map->target = dst;
  map->format_stamp = dst->format_stamp;
  return ZYN_CalculateBlit(src);
}
