// Structured blits of the surfaces that BMP images and programs make:
// formats, sizes (across the run-length count splits), colour keys,
// per-surface and per-pixel alpha, run-length requests, source, clip and
// destination rectangles and self-blits all come from the input. Checks
// that nothing outside the reported destination rectangle changes (canary
// rows and columns around the destination, and the rest of its pixels),
// and that a colour-key run-length surface locks back to its pixels.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zyn/video/blit_kernels.h"
#include "zyn/video/video_internal.h"
#include "zyn/zyn.h"

namespace {

struct Fmt {
  int depth;
  uint32_t r, g, b, a;
};

const Fmt kFormats[] = {
    {8, 0, 0, 0, 0},
    {1, 0, 0, 0, 0},
    {4, 0, 0, 0, 0},
    {15, 0x7C00, 0x03E0, 0x001F, 0},
    {16, 0xF800, 0x07E0, 0x001F, 0},
    {16, 0x001F, 0x07E0, 0xF800, 0},
    {16, 0x0F00, 0x00F0, 0x000F, 0xF000},
    {24, 0xFF0000, 0x00FF00, 0x0000FF, 0},
    {24, 0x0000FF, 0x00FF00, 0xFF0000, 0},
    {32, 0xFF0000, 0x00FF00, 0x0000FF, 0},
    {32, 0xFF0000, 0x00FF00, 0x0000FF, 0xFF000000},
    {32, 0x0000FF, 0x00FF00, 0xFF0000, 0xFF000000},
    {32, 0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF},
    {8, 0xE0, 0x1C, 0x03, 0},
};
const int kNumFormats = sizeof kFormats / sizeof kFormats[0];

struct Reader {
  const uint8_t *p;
  size_t n, i = 0;
  uint8_t u8() { return i < n ? p[i++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
};

uint32_t get(const ZYN_Surface *s, const uint8_t *pixels, int x, int y) {
  const uint8_t *row = pixels + static_cast<size_t>(y) * s->pitch;
  int bits = s->format->bits_per_pixel;
  if (bits == 1) return (row[x / 8] >> (7 - x % 8)) & 1;
  if (bits == 4) return (row[x / 2] >> (x % 2 ? 0 : 4)) & 0xF;
  uint32_t v = 0;
  for (int i = 0; i < s->format->bytes_per_pixel; ++i) v |= static_cast<uint32_t>(row[x * s->format->bytes_per_pixel + i]) << (8 * i);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Reader in{data, size};
  const Fmt &sf = kFormats[in.u8() % kNumFormats];
  const Fmt &df = kFormats[in.u8() % kNumFormats];
  int sw = 1 + in.u16() % 520, sh = 1 + in.u8() % 12;
  int dw = 1 + in.u16() % 520, dh = 1 + in.u8() % 12;
  uint8_t flags = in.u8(), alpha = in.u8();
  bool self = flags & 0x08;
  zyn_set_simd((flags >> 6) % 3);

  ZYN_Surface *src = ZYN_CreateRGBSurface(0, sw, sh, sf.depth, sf.r, sf.g, sf.b, sf.a);
  if (!src) return 0;
  // The destination lives inside a larger buffer: one canary row above and
  // below, and canary bytes after each row.
  const int dbits = df.depth, dbpp = (dbits + 7) / 8;
  int pitch = ((dbits == 1 ? (dw + 7) / 8 : dbits == 4 ? (dw + 1) / 2 : dw * dbpp) + 3) / 4 * 4 + 8;
  std::vector<uint8_t> buf(static_cast<size_t>(pitch) * (dh + 2));
  ZYN_Surface *dst = self ? src
                          : ZYN_CreateRGBSurfaceFrom(buf.data() + pitch, dw, dh, df.depth, pitch, df.r, df.g,
                                                     df.b, df.a);
  if (!dst) {
    ZYN_FreeSurface(src);
    return 0;
  }
  if (self) {
    dw = sw;
    dh = sh;
  }
  // Pixels and palettes from the input.
  auto fill = [&](ZYN_Surface *s) {
    uint8_t *p = static_cast<uint8_t *>(s->pixels);
    for (size_t i = 0; i < static_cast<size_t>(s->pitch) * s->h; ++i) p[i] = in.u8() ^ static_cast<uint8_t>(i * 131);
    if (s->format->palette) {
      int n = zyn_table_entries(s->format->bits_per_pixel);
      for (int i = 0; i < n; ++i)
        s->format->palette->entries[i] = {in.u8(), static_cast<uint8_t>(i), static_cast<uint8_t>(i * 3), 0};
      s->format->palette->color_count = 1 + in.u8() % n;
    }
  };
  std::memset(buf.data(), 0xA5, buf.size());
  fill(src);
  if (!self) fill(dst);
  if (!self && (flags & 0x10) && src->format->palette && dst->format->palette)
    std::memcpy(dst->format->palette->entries, src->format->palette->entries,
                sizeof(ZYN_Color) * static_cast<size_t>(std::min(zyn_table_entries(sf.depth), zyn_table_entries(df.depth))));
  uint32_t key = get(src, static_cast<uint8_t *>(src->pixels), 0, 0);
  uint32_t rle = (flags & 0x04) ? ZYN_SURFACE_RLE_REQUESTED : 0;
  if (flags & 0x01) ZYN_SetColorKey(src, ZYN_SURFACE_COLORKEY | rle, key);
  if (flags & 0x02) ZYN_SetAlpha(src, ZYN_SURFACE_ALPHA | rle, alpha);
  else if (sf.a && !(flags & 0x20)) ZYN_SetAlpha(src, 0, 255);

  ZYN_Rect clip = {static_cast<int16_t>(static_cast<int8_t>(in.u8())), static_cast<int16_t>(static_cast<int8_t>(in.u8())),
                   in.u16(), static_cast<uint16_t>(in.u8())};
  if (flags & 0x20) ZYN_SetClipRect(dst, &clip);
  ZYN_Rect from = {static_cast<int16_t>(in.u16() % 600 - 40), static_cast<int16_t>(static_cast<int8_t>(in.u8())), in.u16(),
                   static_cast<uint16_t>(in.u8())};
  ZYN_Rect to = {static_cast<int16_t>(in.u16() % 600 - 40), static_cast<int16_t>(static_cast<int8_t>(in.u8())), 0, 0};

  std::vector<uint8_t> before(buf);
  std::vector<uint8_t> src_before(static_cast<uint8_t *>(src->pixels),
                                  static_cast<uint8_t *>(src->pixels) + static_cast<size_t>(src->pitch) * src->h);
  for (int round = 0; round < 2; ++round) {
    ZYN_Rect t = to;
    int rc = ZYN_UpperBlit(src, (flags & 0x80) ? nullptr : &from, dst, &t);
    if (rc != 0 || self) continue;
    // Pixels outside the reported rectangle, the row padding and the
    // canaries are as they were.
    for (size_t i = 0; i < static_cast<size_t>(pitch); ++i)
      if (buf[i] != before[i] || buf[buf.size() - 1 - i] != before[buf.size() - 1 - i]) std::abort();
    const uint8_t *now = buf.data() + pitch, *was = before.data() + pitch;
    for (int y = 0; y < dh; ++y) {
      int used = dbits == 1 ? (dw + 7) / 8 : dbits == 4 ? (dw + 1) / 2 : dw * dbpp;
      for (int i = used; i < pitch; ++i)
        if (now[y * pitch + i] != was[y * pitch + i]) std::abort();
      for (int x = 0; x < dw; ++x) {
        bool inside = x >= t.x && x < t.x + t.w && y >= t.y && y < t.y + t.h;
        if (!inside && get(dst, now, x, y) != get(dst, was, x, y)) std::abort();
      }
    }
    std::memcpy(before.data(), buf.data(), buf.size());
  }
  // A colour-key run-length surface gives back its pixels when locked.
  if ((src->flags & ZYN_SURFACE_RLE_ACTIVE) && src->blit_map->soft_data->rle_kind == 1 && !self) {
    if (ZYN_LockSurface(src) == 0) {
      // Transparent pixels (alpha bits aside) come back as the key itself.
      const uint32_t ck = ~src->format->alpha_mask, k = src->format->color_key;
      for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) {
          uint32_t was = get(src, src_before.data(), x, y), now = get(src, static_cast<uint8_t *>(src->pixels), x, y);
          if (now != (((was & ck) == (k & ck)) ? k : was)) std::abort();
        }
      ZYN_UnlockSurface(src);
    }
  }
  if (!self) ZYN_FreeSurface(dst);
  ZYN_FreeSurface(src);
  zyn_set_simd(2);
  return 0;
}
