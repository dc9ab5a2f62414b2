// Drawing calls chosen by the input, with coordinates, radii, colours and a
// clip rectangle taken from it, on a small surface of any depth fenced by
// canary bytes; any write outside the clip rectangle or the surface traps.
// Rotated and zoomed copies of the surface are made with bounded factors.
// Work is bounded: at most 48 calls on at most 40 x 40 pixels.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zyndraw/zyndraw.h"

namespace {

struct Reader {
  const uint8_t *p;
  size_t n;
  uint8_t u8() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
  uint32_t u32() { return u16() | (static_cast<uint32_t>(u16()) << 16); }
  // Mostly near the surface, sometimes anywhere in 16 bits.
  int16_t coord(int limit) {
    uint8_t mode = u8();
    if (mode & 0x80) return static_cast<int16_t>(u16());
    // For a limit of 40 this gives -20 to 59, which covers positions just off both edges.
    return static_cast<int16_t>(static_cast<int>(u8() % (limit + 40)) - 20);
  }
};

// Fills the whole buffer before drawing, surface included, so an altered byte reveals a write
// wherever none is allowed.
const uint8_t kCanary = 0x5A;
const int kMargin = 32;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Reader in{data, size};
  int bytes = 1 + in.u8() % 4;
  int w = 1 + in.u8() % 40, h = 1 + in.u8() % 40;
  // Up to 3 spare bytes end each row, which gives unaligned rows and padding that the final check
  // can watch.
  int pitch = w * bytes + (in.u8() % 4);
  std::vector<uint8_t> mem(static_cast<size_t>(2 * kMargin + pitch * h), kCanary);
  // Indexed by bytes per pixel, 1 to 4, so the first row is only a placeholder. The second is the
  // 8-bit case without masks.
  static const uint32_t masks[5][4] = {{0, 0, 0, 0},
                                       {0, 0, 0, 0},
                                       {0xF800, 0x07E0, 0x001F, 0},
                                       {0xFF0000, 0xFF00, 0xFF, 0},
                                       {0x00FF0000, 0xFF00, 0xFF, 0xFF000000}};
  // The surface draws directly into mem, which must stay allocated and unresized until s is freed.
  ZYN_Surface *s = ZYN_CreateRGBSurfaceFrom(mem.data() + kMargin, w, h, bytes * 8, pitch,
                                            masks[bytes][0], masks[bytes][1], masks[bytes][2],
                                            masks[bytes][3]);
  if (!s) return 0;
  // The origin runs from -10 to 49 and each side from 0 to 49, so the clip can be empty or partly
  // off the surface.
  ZYN_Rect clip = {static_cast<int16_t>(static_cast<int>(in.u8() % 60) - 10),
                   static_cast<int16_t>(static_cast<int>(in.u8() % 60) - 10),
                   static_cast<uint16_t>(in.u8() % 50), static_cast<uint16_t>(in.u8() % 50)};
  ZYN_SetClipRect(s, &clip);
  // The final check uses the rectangle as the surface stored it, not as it was requested.
  const ZYN_Rect c = s->clip;
  ZYN_Surface *texture = ZYN_CreateRGBSurface(0, 1 + in.u8() % 5, 1 + in.u8() % 5, 32,
                                              0xFF0000, 0xFF00, 0xFF, 0);
  if (texture) std::memset(texture->pixels, 0x77, static_cast<size_t>(texture->pitch) * texture->h);

  for (int call = 0; call < 48 && in.n; ++call) {
    uint8_t op = in.u8();
    // The common arguments are read before op is examined, so their layout is the same for every
    // call. Cases 23 to 25 read extra bytes of their own.
    uint32_t color = in.u32();
    int16_t x1 = in.coord(w), y1 = in.coord(h), x2 = in.coord(w), y2 = in.coord(h);
    // r1 covers all signed 16-bit values, negatives included, while r2 stays within 0 to 255. The
    // outlined and filled ellipses take them in opposite order, so each axis gets the wide range.
    int16_t r1 = static_cast<int16_t>(in.u16()), r2 = static_cast<int16_t>(in.u8());
    int16_t vx[8], vy[8];
    // At most 8 points, the size of vx and vy. Counts of 0 to 2 also reach the polygon calls.
    int n = in.u8() % 9;
    for (int i = 0; i < n; ++i) {
      vx[i] = in.coord(w);
      vy[i] = in.coord(h);
    }
    switch (op % 26) {
      case 0: pixelColor(s, x1, y1, color); break;
      case 1: hlineColor(s, x1, x2, y1, color); break;
      case 2: vlineColor(s, x1, y1, y2, color); break;
      case 3: rectangleColor(s, x1, y1, x2, y2, color); break;
      case 4: boxColor(s, x1, y1, x2, y2, color); break;
      case 5: lineColor(s, x1, y1, x2, y2, color); break;
      case 6: circleColor(s, x1, y1, r1, color); break;
      case 7: filledCircleColor(s, x1, y1, r1, color); break;
      case 8: ellipseColor(s, x1, y1, r1, r2, color); break;
      case 9: filledEllipseColor(s, x1, y1, r2, r1, color); break;
      case 10: characterColor(s, x1, y1, static_cast<char>(r2), color); break;
      case 11: stringColor(s, x1, y1, "fuzz", color); break;
      case 12: aalineColor(s, x1, y1, x2, y2, color); break;
      case 13: aacircleColor(s, x1, y1, r1, color); break;
      case 14: aaellipseColor(s, x1, y1, r2, r1, color); break;
      case 15: polygonColor(s, vx, vy, n, color); break;
      case 16: aapolygonColor(s, vx, vy, n, color); break;
      case 17: filledPolygonColor(s, vx, vy, n, color); break;
      case 18: texturedPolygon(s, vx, vy, n, texture, x2, y2); break;
      case 19: pieColor(s, x1, y1, r1, x2, y2, color); break;
      case 20: filledPieColor(s, x1, y1, r1, x2, y2, color); break;
      case 21: bezierColor(s, vx, vy, n, 2 + r2 % 30, color); break;
      // The step count is 2 to 31, since r2 is never negative.
      case 22: filledTrigonColor(s, x1, y1, x2, y2, r2, y2, color); break;
      // The second and third corners share y2, so one side of the triangle is horizontal.
      case 23: {
        // The angle spans -2048 to just under 2048, and each zoom -4 to just under 4, which bounds
        // the copy. A byte of 128 makes a zoom of zero.
        double angle = static_cast<int16_t>(in.u16()) / 16.0, zoom = (in.u8() - 128) / 32.0;
        ZYN_Surface *r = rotozoomSurfaceXY(s, angle, zoom, (in.u8() - 128) / 32.0, op & 1);
        ZYN_FreeSurface(r);
        break;
      }
      case 24: {
        ZYN_Surface *r = zoomSurface(s, (in.u8() - 128) / 32.0, (in.u8() - 128) / 32.0, op & 1);
        ZYN_FreeSurface(r);
        break;
      }
      default: {
        // Factors run from -1 to 6, so zero and negative ones are passed as well.
        ZYN_Surface *r = shrinkSurface(s, static_cast<int>(in.u8() % 8) - 1, static_cast<int>(in.u8() % 8) - 1);
        ZYN_FreeSurface(r);
        break;
      }
    }
  }
  // Checks the first and last 32 bytes of the buffer together, one index counting inwards from
  // both ends.
  for (int i = 0; i < kMargin; ++i)
    if (mem[i] != kCanary || mem[mem.size() - 1 - i] != kCanary) __builtin_trap();
  for (int y = 0; y < h; ++y)
    for (int b = 0; b < pitch; ++b) {
      int x = b / bytes;
      // Maps a byte to its pixel column. With 3 bytes per pixel, width 2 and pitch 8, byte 4
      // belongs to x = 1, while bytes 6 and 7 are padding and must be unchanged. Changes inside
      // the clip are not judged.
      bool inside = b < w * bytes && x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
      if (!inside && mem[static_cast<size_t>(kMargin + y * pitch + b)] != kCanary) __builtin_trap();
    }
  ZYN_FreeSurface(texture);
  ZYN_FreeSurface(s);
  return 0;
}
