// Bitmap text: the current font and a cache of one 32-bit glyph surface per
// character code, re-rendered only when the colour changes.
#include <cstring>

#include "zyndraw/draw_internal.h"
#include "zyndraw/font8x8.h"

namespace {

// Everything the text functions share. The glyph surfaces have the size of the current font, so
// font, sizes and cache have to change together.
struct TextState {
  const uint8_t *font = nullptr;  // null: the built-in font
  int width = 8, height = 8;
  int row_bytes = 1, glyph_bytes = 8;
  // A slot is null until its character is first drawn; its colour entry below has a meaning just
  // while the slot is filled.
  ZYN_Surface *cache[256] = {};
  uint32_t cache_color[256] = {};
  uint64_t renders = 0;
};

// One state for the whole process, without a lock of its own, so text drawing and font changes
// belong on one thread.
TextState g_text;

const uint8_t *font_data() { return g_text.font ? g_text.font : zyndraw::builtin_font(); }

// Draws glyph c in colour `color` into its cache surface.
int render_glyph(ZYN_Surface *glyph, unsigned c, uint32_t color) {
  if (ZYN_LockSurface(glyph) != 0) return -1;
  // Glyphs follow one another by character code: with 8 bytes each, 'A' (65) starts at byte 520.
  const uint8_t *bits = font_data() + static_cast<size_t>(c) * g_text.glyph_bytes;
  for (int y = 0; y < g_text.height; ++y) {
    uint32_t *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(glyph->pixels) +
                                                 static_cast<size_t>(y) * glyph->pitch);
    const uint8_t *src = bits + static_cast<size_t>(y) * g_text.row_bytes;
    uint8_t byte = 0;
    for (int x = 0; x < g_text.width; ++x) {
      // Loads a new byte at x = 0, 8, 16 and so on. A 12-pixel row uses two bytes, and the last
      // four bits are left unread.
      if ((x & 7) == 0) byte = *src++;
      // The glyph surface has the same channel order as the packed colour, so it is stored
      // unchanged. Zero has alpha 0 and leaves the background visible.
      row[x] = (byte & 0x80) ? color : 0;
      byte = static_cast<uint8_t>(byte << 1);
    }
  }
  ZYN_UnlockSurface(glyph);
  ++g_text.renders;
  return 0;
}

}  // namespace

namespace zyndraw {
uint64_t glyph_render_count() { return g_text.renders; }
}  // namespace zyndraw

using namespace zyndraw;

extern "C" void gfxPrimitivesSetFont(const void *fontdata, int width, int height) {
  // Sizes outside 1..256 cannot describe a font: fall back to the built-in one.
  if (fontdata && width >= 1 && width <= 256 && height >= 1 && height <= 256) {
    g_text.font = static_cast<const uint8_t *>(fontdata);
    g_text.width = width;
    g_text.height = height;
  } else {
    g_text.font = nullptr;
    g_text.width = 8;
    g_text.height = 8;
  }
  // Rounds up to whole bytes: width 8 needs one byte and width 9 needs two.
  g_text.row_bytes = (g_text.width + 7) / 8;
  g_text.glyph_bytes = g_text.row_bytes * g_text.height;
  // The cached glyphs show the old font at its old size, so the slots are emptied and filled again
  // on demand.
  for (int i = 0; i < 256; ++i) {
    if (g_text.cache[i]) ZYN_FreeSurface(g_text.cache[i]);
    g_text.cache[i] = nullptr;
  }
}

extern "C" int characterColor(ZYN_Surface *dst, int16_t x, int16_t y, char c, uint32_t color) {
  if (!dst) return -1;
  if (nothing_to_draw(dst)) return 0;
  Clip clip = clip_of(dst);
  // Computed as int, so a position close to 32767 does not wrap round.
  int x2 = x + g_text.width, y2 = y + g_text.height;
  // Leaves early when both ends lie beyond the same edge, which saves creating and rendering a
  // glyph that would not show.
  if ((x < clip.left && x2 < clip.left) || (x > clip.right && x2 > clip.right) ||
      (y < clip.top && y2 < clip.top) || (y > clip.bottom && y2 > clip.bottom))
    return 0;
  // char may be signed; without this cast a byte such as 0xE9 would become a negative index.
  unsigned code = static_cast<unsigned char>(c);
  // A reference to the slot, so creating or clearing the glyph below updates the cache itself.
  ZYN_Surface *&glyph = g_text.cache[code];
  bool fresh = false;
  if (!glyph) {
    glyph = ZYN_CreateRGBSurface(ZYN_SURFACE_HARDWARE | ZYN_SURFACE_ALPHA, g_text.width,
                                 g_text.height, 32, 0xFF000000u, 0x00FF0000u, 0x0000FF00u,
                                 0x000000FFu);
    if (!glyph) return -1;
    fresh = true;
  }
  if (fresh || g_text.cache_color[code] != color) {
    ZYN_SetAlpha(glyph, ZYN_SURFACE_ALPHA, 255);
    if (render_glyph(glyph, code, color) < 0) {
      // Leave no half-rendered glyph behind: it is recreated next time.
      ZYN_FreeSurface(glyph);
      glyph = nullptr;
      return -1;
    }
    // Recorded after a successful rendering, so a matching colour means that the surface really
    // holds it.
    g_text.cache_color[code] = color;
  }
  ZYN_Rect from = {0, 0, static_cast<uint16_t>(g_text.width), static_cast<uint16_t>(g_text.height)};
  ZYN_Rect to = {x, y, static_cast<uint16_t>(g_text.width), static_cast<uint16_t>(g_text.height)};
  return ZYN_UpperBlit(glyph, &from, dst, &to);
}

extern "C" int characterRGBA(ZYN_Surface *dst, int16_t x, int16_t y, char c, uint8_t r,
                             uint8_t g, uint8_t b, uint8_t a) {
  return characterColor(dst, x, y, c, pack_rgba(r, g, b, a));
}

// Draws one cell for each byte, left to right, without treating line breaks specially. A failed
// character does not stop the rest, but makes the result non-zero.
extern "C" int stringColor(ZYN_Surface *dst, int16_t x, int16_t y, const char *text,
                           uint32_t color) {
  if (!dst || !text) return -1;
  int result = 0;
  // Wider than the int16_t parameter, so the loop can notice that the next position no longer fits
  // and stop.
  int cx = x;
  for (const char *p = text; *p && cx <= 32767; ++p) {
    result |= characterColor(dst, static_cast<int16_t>(cx), y, *p, color);
    cx += g_text.width;
  }
  return result;
}

extern "C" int stringRGBA(ZYN_Surface *dst, int16_t x, int16_t y, const char *text, uint8_t r,
                          uint8_t g, uint8_t b, uint8_t a) {
  return stringColor(dst, x, y, text, pack_rgba(r, g, b, a));
}
