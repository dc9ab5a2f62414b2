// The mouse cursor: cursor records, the default arrow, the window-system
// cursor through the back-end, and the software painter that saves and
// restores the pixels under the cursor.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "zyn/events/events_internal.h"
#include "zyn/video/device/device_internal.h"

namespace {

// One bit per pixel, sixteen rows of two bytes, with the leftmost pixel in the highest bit. The
// length of 32 bytes must agree with the 16 by 16 size that cursor_start passes on.
const uint8_t kDefaultData[32] = {0x00, 0x00, 0x40, 0x00, 0x60, 0x00, 0x70, 0x00, 0x78, 0x00, 0x7C, 0x00,
                                  0x7E, 0x00, 0x7F, 0x00, 0x7F, 0x80, 0x7C, 0x00, 0x6C, 0x00, 0x46, 0x00,
                                  0x06, 0x00, 0x03, 0x00, 0x03, 0x00, 0x00, 0x00};
const uint8_t kDefaultMask[32] = {0xC0, 0x00, 0xE0, 0x00, 0xF0, 0x00, 0xF8, 0x00, 0xFC, 0x00, 0xFE, 0x00,
                                  0xFF, 0x00, 0xFF, 0x80, 0xFF, 0xC0, 0xFF, 0xE0, 0xFE, 0x00, 0xEF, 0x00,
                                  0xCF, 0x00, 0x87, 0x80, 0x07, 0x80, 0x03, 0x00};

// Largest cursor side accepted; the save buffers grow with its square.
constexpr int kMaxCursorSide = 1024;

// Drawing state shared by the whole layer. The saved pixels live in the cursor record, while the
// area they came from is kept here, so the two match only as long as current stays the same.
// ZYN_SetCursor therefore erases the old cursor first and then drops both saved areas.
struct CursorState {
  ZYN_Cursor *current = nullptr;
  ZYN_Cursor *fallback = nullptr;  // the default cursor
  // Holds kCursorVisible and kCursorSoftware. The software bit can stay set while the cursor is
  // hidden, so cursor_software_shown tests both.
  int state = 0;
  bool palette_changed = true;
  uint32_t black = 0, white = 0;
  // Where each save buffer was filled from (empty when nothing is saved).
  ZYN_Rect saved[2] = {};
  bool saved_valid[2] = {false, false};
};

CursorState g_cursor;

ZYN_VideoDevice *device() { return zyn::video::current_device(); }

// The cursor's area clipped to the surface.
bool cursor_rect(const ZYN_Cursor *c, const ZYN_Surface *s, ZYN_Rect *out) {
  // The sums are done in int, so they can't wrap. A 16 wide cursor at x = -5 gives x0 = 0 and x1 =
  // 11, hence a width of 11. When nothing is left, out is not written.
  int x0 = std::max(0, static_cast<int>(c->area.x)), y0 = std::max(0, static_cast<int>(c->area.y));
  int x1 = std::min(s->w, c->area.x + static_cast<int>(c->area.w));
  int y1 = std::min(s->h, c->area.y + static_cast<int>(c->area.h));
  if (x1 <= x0 || y1 <= y0) return false;
  out->x = static_cast<int16_t>(x0);
  out->y = static_cast<int16_t>(y0);
  out->w = static_cast<uint16_t>(x1 - x0);
  out->h = static_cast<uint16_t>(y1 - y0);
  return true;
}

void update_area(ZYN_VideoDevice *d, ZYN_Surface *s, ZYN_Rect r) {
  // The shadow is skipped here because its pixels reach the screen through blit_shadow in
  // video.cpp.
  if (!d || s != d->screen || (s->flags & ZYN_SURFACE_HARDWARE) || !d->UpdateRects) return;
  r.x = static_cast<int16_t>(r.x + d->offset_x);
  r.y = static_cast<int16_t>(r.y + d->offset_y);
  d->UpdateRects(d, 1, &r);
}

// Slot 0 belongs to the screen and slot 1 to any other surface, so drawing into the shadow during
// an update doesn't overwrite the pixels saved from the screen.
int save_index(const ZYN_Surface *s) {
  ZYN_VideoDevice *d = device();
  return d && s == d->screen ? 0 : 1;
}

// save[1] points into the block that starts at save[0], so freeing save[0] releases both. The
// platform cursor goes back through the current device, which is why this has to run before the
// device is cleared.
void free_cursor_record(ZYN_Cursor *c) {
  if (!c) return;
  ZYN_VideoDevice *d = device();
  if (c->platform_cursor && d && d->DropPlatformCursor) d->DropPlatformCursor(d, c->platform_cursor);
  std::free(c->data);
  std::free(c->mask);
  std::free(c->save[0]);
  std::free(c);
}

}  // namespace

namespace zyn::video {

int cursor_state() { return g_cursor.state; }

bool cursor_software_shown() {
  return g_cursor.current &&
         (g_cursor.state & (kCursorVisible | kCursorSoftware)) == (kCursorVisible | kCursorSoftware);
}

void cursor_clear_software() { g_cursor.state &= ~kCursorSoftware; }

void cursor_palette_changed() { g_cursor.palette_changed = true; }

// Copies the covered pixels into the save buffer, then paints. Drawing twice on one surface
// without cursor_erase in between would save the cursor's own pixels as background.
void cursor_draw(ZYN_Surface *s) {
  ZYN_Cursor *c = g_cursor.current;
  if (!c || !s || !s->format || s->format->bytes_per_pixel < 1 || s->format->bits_per_pixel < 8) return;
  ZYN_Rect r;
  if (!cursor_rect(c, s, &r)) return;
  if (ZYN_LockSurface(s) < 0) return;
  if (!s->pixels) {
    ZYN_UnlockSurface(s);
    return;
  }
  int bpp = s->format->bytes_per_pixel;
  if (s->format->palette) {
    if (g_cursor.palette_changed) {
      g_cursor.black = ZYN_FindColor(s->format->palette, 0, 0, 0);
      g_cursor.white = ZYN_FindColor(s->format->palette, 255, 255, 255);
      g_cursor.palette_changed = false;
    }
  } else {
    // All bits set is white under any channel masks, so true-colour surfaces need no lookup.
    g_cursor.black = 0;
    g_cursor.white = 0xFFFFFFFFu;
  }
  int idx = save_index(s);
  uint8_t *save = c->save[idx];
  uint8_t *pixels = static_cast<uint8_t *>(s->pixels);
  size_t row_bytes = static_cast<size_t>(r.w) * bpp;
  for (int y = 0; y < r.h; ++y)
    std::memcpy(save + y * row_bytes, pixels + static_cast<size_t>(r.y + y) * s->pitch + r.x * bpp,
                row_bytes);
  g_cursor.saved[idx] = r;
  g_cursor.saved_valid[idx] = true;
  // The division is exact because ZYN_CreateCursor rounds the width up to a multiple of 8.
  int stride = c->area.w / 8;
  for (int y = 0; y < r.h; ++y) {
    int cy = r.y + y - c->area.y;
    uint8_t *row = pixels + static_cast<size_t>(r.y + y) * s->pitch;
    for (int x = 0; x < r.w; ++x) {
      // Translates a surface column into a bitmap column. With area.x = -5 the first visible
      // column is cx = 5, tested with 0x80 >> 5 = 0x04.
      int cx = r.x + x - c->area.x;
      uint8_t bit = static_cast<uint8_t>(0x80 >> (cx & 7));
      bool m = c->mask[cy * stride + cx / 8] & bit;
      // A clear mask bit leaves the background alone; otherwise the data bit picks black or white.
      if (!m) continue;
      bool dbit = c->data[cy * stride + cx / 8] & bit;
      zyn_write_pixel(row + (r.x + x) * bpp, bpp, dbit ? g_cursor.black : g_cursor.white);
    }
  }
  ZYN_UnlockSurface(s);
  update_area(device(), s, r);
}

void cursor_erase(ZYN_Surface *s) {
  ZYN_Cursor *c = g_cursor.current;
  if (!c || !s || !s->format) return;
  int idx = save_index(s);
  if (!g_cursor.saved_valid[idx]) return;
  ZYN_Rect r = g_cursor.saved[idx];
  // Cleared before the checks below, so a failed restore is not tried again later with outdated
  // pixels.
  g_cursor.saved_valid[idx] = false;
  if (r.x + r.w > s->w || r.y + r.h > s->h) return;  // the surface changed since
  if (ZYN_LockSurface(s) < 0) return;
  if (s->pixels) {
    int bpp = s->format->bytes_per_pixel;
    uint8_t *pixels = static_cast<uint8_t *>(s->pixels);
    size_t row_bytes = static_cast<size_t>(r.w) * bpp;
    for (int y = 0; y < r.h; ++y)
      std::memcpy(pixels + static_cast<size_t>(r.y + y) * s->pitch + r.x * bpp,
                  c->save[idx] + y * row_bytes, row_bytes);
  }
  ZYN_UnlockSurface(s);
  update_area(device(), s, r);
}

void cursor_move(int x, int y) {
  ZYN_Cursor *c = g_cursor.current;
  ZYN_VideoDevice *d = device();
  if (!c || !d) return;
  if (cursor_software_shown()) {
    cursor_erase(d->screen);
    // area is the top left corner, so the hot spot is subtracted. The order is erase, move, draw,
    // because drawing refills the save buffer that erasing needs.
    c->area.x = static_cast<int16_t>(x - c->hotspot_x);
    c->area.y = static_cast<int16_t>(y - c->hotspot_y);
    cursor_draw(d->screen);
  } else if (d->MovePlatformCursor) {
    d->MovePlatformCursor(d, x, y);
  }
}

void cursor_reset() {
  ZYN_Cursor *c = g_cursor.current;
  g_cursor.saved_valid[0] = g_cursor.saved_valid[1] = false;
  g_cursor.palette_changed = true;
  if (!c) return;
  c->area.x = c->area.y = 0;
  // Covers both halves of the block: four bytes per pixel, two buffers.
  std::memset(c->save[0], 0, static_cast<size_t>(c->area.w) * c->area.h * 4 * 2);
}

int cursor_start() {
  g_cursor = CursorState{};
  // Must be set before ZYN_SetCursor runs, which would otherwise take its hiding branch.
  g_cursor.state = kCursorVisible;
  g_cursor.fallback = ZYN_CreateCursor(const_cast<uint8_t *>(kDefaultData),
                                       const_cast<uint8_t *>(kDefaultMask), 16, 16, 0, 0);
  if (!g_cursor.fallback) return -1;
  ZYN_SetCursor(g_cursor.fallback);
  return 0;
}

void cursor_stop() {
  if (g_cursor.current) {
    // Hiding comes first, so the saved pixels go back while the cursor record and the screen still
    // exist. Cursors that are not current are left to whoever created them.
    ZYN_ShowCursor(ZYN_CURSOR_HIDE);
    if (g_cursor.current != g_cursor.fallback) free_cursor_record(g_cursor.current);
  }
  if (g_cursor.fallback) free_cursor_record(g_cursor.fallback);
  g_cursor = CursorState{};
}

}  // namespace zyn::video

extern "C" ZYN_Cursor *ZYN_CreateCursor(uint8_t *data, uint8_t *mask, int w, int h, int hotspot_x,
                                        int hotspot_y) {
  if (!data || !mask || w <= 0 || h <= 0 || w > kMaxCursorSide || h > kMaxCursorSide) {
    ZYN_SetError("Cursor size is out of range");
    return nullptr;
  }
  // Rows are whole bytes, so a width of 9 becomes 16. The caller's bitmaps must be padded the same
  // way, and the hot spot is checked against the rounded width.
  w = (w + 7) & ~7;
  if (hotspot_x < 0 || hotspot_y < 0 || hotspot_x >= w || hotspot_y >= h) {
    ZYN_SetError("Cursor hot spot doesn't lie within cursor");
    return nullptr;
  }
  ZYN_Cursor *c = static_cast<ZYN_Cursor *>(std::calloc(1, sizeof(ZYN_Cursor)));
  size_t bytes = static_cast<size_t>(w / 8) * h;
  // Four bytes is the largest pixel size, so the buffer fits a surface of any depth.
  size_t save_len = static_cast<size_t>(w) * h * 4;
  if (c) {
    c->data = static_cast<uint8_t *>(std::malloc(bytes));
    c->mask = static_cast<uint8_t *>(std::malloc(bytes));
    c->save[0] = static_cast<uint8_t *>(std::calloc(2, save_len));
  }
  if (!c || !c->data || !c->mask || !c->save[0]) {
    if (c) {
      std::free(c->data);
      std::free(c->mask);
      std::free(c->save[0]);
      std::free(c);
    }
    ZYN_Error(ZYN_ERR_NOMEM);
    return nullptr;
  }
  c->save[1] = c->save[0] + save_len;
  c->area.w = static_cast<uint16_t>(w);
  c->area.h = static_cast<uint16_t>(h);
  c->hotspot_x = static_cast<int16_t>(hotspot_x);
  c->hotspot_y = static_cast<int16_t>(hotspot_y);
  std::memcpy(c->data, data, bytes);
  // cursor_draw skips pixels whose mask bit is clear, so data bits are merged into the mask to
  // make them paint black.
  for (size_t i = 0; i < bytes; ++i) c->mask[i] = static_cast<uint8_t>(mask[i] | data[i]);
  ZYN_VideoDevice *d = device();
  if (d && d->BuildPlatformCursor)
    c->platform_cursor = d->BuildPlatformCursor(d, c->data, c->mask, w, h, hotspot_x, hotspot_y);
  return c;
}

extern "C" void ZYN_SetCursor(ZYN_Cursor *cursor) {
  ZYN_VideoDevice *d = device();
  if (!d) return;
  // A null cursor changes nothing here and only shows or hides the current one again. For a new
  // one, the old drawing is removed while current still owns its saved pixels.
  if (cursor && cursor != g_cursor.current) {
    if (zyn::video::cursor_software_shown()) {
      zyn::video::cursor_erase(d->screen);
    } else if (d->ShowPlatformCursor && g_cursor.current && g_cursor.current->platform_cursor) {
      d->ShowPlatformCursor(d, nullptr);
    }
    g_cursor.current = cursor;
    g_cursor.saved_valid[0] = g_cursor.saved_valid[1] = false;
  }
  ZYN_Cursor *c = g_cursor.current;
  if (!c) return;
  if (g_cursor.state & zyn::video::kCursorVisible) {
    int shown = 0;
    // A nonzero result means the back-end shows the cursor; zero hands it to the software painter.
    if (c->platform_cursor && d->ShowPlatformCursor) shown = d->ShowPlatformCursor(d, c->platform_cursor);
    if (shown) {
      g_cursor.state &= ~zyn::video::kCursorSoftware;
    } else {
      // Take the old drawing away before drawing at the new place.
      if (zyn::video::cursor_software_shown()) zyn::video::cursor_erase(d->screen);
      g_cursor.state |= zyn::video::kCursorSoftware;
      if (d->ShowPlatformCursor) d->ShowPlatformCursor(d, nullptr);
      int x, y;
      // cursor_move updates area only for a software cursor, so the position may be outdated and
      // is taken from the mouse again.
      ZYN_GetMouseState(&x, &y);
      c->area.x = static_cast<int16_t>(x - c->hotspot_x);
      c->area.y = static_cast<int16_t>(y - c->hotspot_y);
      zyn::video::cursor_draw(d->screen);
    }
  } else {
    if (g_cursor.state & zyn::video::kCursorSoftware) zyn::video::cursor_erase(d->screen);
    else if (d->ShowPlatformCursor) d->ShowPlatformCursor(d, nullptr);
  }
}

extern "C" ZYN_Cursor *ZYN_GetCursor(void) { return g_cursor.current; }

extern "C" void ZYN_FreeCursor(ZYN_Cursor *cursor) {
  if (!cursor) return;
  if (cursor == g_cursor.current) ZYN_SetCursor(g_cursor.fallback);
  // The fallback is never freed here. Without a device ZYN_SetCursor does nothing, so the cursor
  // may still be current and must be kept.
  if (cursor == g_cursor.fallback || cursor == g_cursor.current) return;
  free_cursor_record(cursor);
}

extern "C" int ZYN_ShowCursor(int toggle) {
  int previous = (g_cursor.state & zyn::video::kCursorVisible) ? 1 : 0;
  // A negative toggle only queries the state.
  if (toggle >= 0) {
    if (toggle) g_cursor.state |= zyn::video::kCursorVisible;
    else g_cursor.state &= ~zyn::video::kCursorVisible;
    int now = (g_cursor.state & zyn::video::kCursorVisible) ? 1 : 0;
    if (now != previous) {
      ZYN_SetCursor(nullptr);
      ZYN_VideoDevice *d = device();
      if (d && d->RecheckMouseMode) d->RecheckMouseMode(d);
    }
  }
  return previous;
}

extern "C" void ZYN_WarpMouse(uint16_t x, uint16_t y) {
  ZYN_VideoDevice *d = device();
  if (!d || !d->visible) {
    ZYN_SetError("A video mode must be set before warping mouse");
    return;
  }
  // The caller counts from the centred picture, the back-end from the whole mode, so the offsets
  // are added.
  int wx = x + d->offset_x, wy = y + d->offset_y;
  if (d->WarpPlatformCursor)
    d->WarpPlatformCursor(d, static_cast<uint16_t>(wx), static_cast<uint16_t>(wy));
  else
    zyn::events::post_mouse_motion(0, 0, wx, wy);
}
