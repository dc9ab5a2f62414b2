// Random primitives under random clip rectangles, empty ones included, on
// surfaces of every depth whose memory is fenced by canary bytes: nothing may
// change outside the clip rectangle or outside the surface.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "draw_test_util.h"

namespace {

// Places a surface in the middle of a buffer filled with one byte value, draws random shapes on it
// under a random clip, then looks for changed bytes where none are allowed. Fenced holds the
// buffer, the surface over it and a small texture; draw_random picks a shape and its arguments;
// the test walks both margins and every row, padding included. One seeded generator is passed by
// reference through all of it, so an added or removed rng call changes every later case.
const int kMargin = 64;
const uint8_t kCanary = 0xA7;

struct Fenced {
  std::vector<uint8_t> mem;
  ZYN_Surface *s = nullptr;
  ZYN_Surface *texture = nullptr;
  int w, h, bpp, pitch;
  Fenced(int bytes, int w_, int h_) : w(w_), h(h_), bpp(bytes) {
    pitch = w * bpp + 3;  // padding at the end of every row is off limits too
    // The pixels start as canary bytes too, so the clipped-out part of the surface can be checked
    // like the margins.
    mem.assign(static_cast<size_t>(kMargin * 2 + pitch * h), kCanary);
    // Indexed by bytes per pixel; row 0 is a filler and row 1 is zero because indexed pixels have
    // no masks.
    static const uint32_t masks[5][3] = {
        {0, 0, 0}, {0, 0, 0}, {0xF800, 0x07E0, 0x001F}, {0xFF0000, 0xFF00, 0xFF}, {0xFF0000, 0xFF00, 0xFF}};
    s = ZYN_CreateRGBSurfaceFrom(mem.data() + kMargin, w, h, bpp * 8, pitch, masks[bpp][0],
                                 masks[bpp][1], masks[bpp][2], 0);
    texture = drawtest::rgb32(5, 3);
    // Texels are laid out row by row: i = 7 lands on (2, 1).
    for (int i = 0; i < 15; ++i)
      pixelColor(texture, static_cast<int16_t>(i % 5), static_cast<int16_t>(i / 5),
                 0x10203000u * static_cast<uint32_t>(i) | 0xFF);
  }
  ~Fenced() {
    // This runs before mem is destroyed, so the surface never outlives its pixels.
    ZYN_FreeSurface(s);
    ZYN_FreeSurface(texture);
  }
};

int16_t coord(std::mt19937 &rng, int limit) {
  std::uniform_int_distribution<int> near(-20, limit + 20);
  std::uniform_int_distribution<int> far(-32768, 32767);
  // Seven in eight coordinates fall on or within 20 of the surface, so shapes often cross its
  // edges; the rest span all 16 bits to provoke overflow.
  return static_cast<int16_t>((rng() % 8) ? near(rng) : far(rng));
}

// Draws one random primitive.
void draw_random(std::mt19937 &rng, Fenced &f) {
  ZYN_Surface *s = f.s;
  const uint32_t alphas[] = {255, 0, 128, 37};
  uint32_t color = (static_cast<uint32_t>(rng()) & 0xFFFFFF00u) | alphas[rng() % 4];
  auto X = [&] { return coord(rng, f.w); };
  auto Y = [&] { return coord(rng, f.h); };
  // One radius in ten comes from 0 to 39999; values above 32767 turn negative in the cast, so
  // refused radii are tried as well.
  auto R = [&] { return static_cast<int16_t>((rng() % 10) ? rng() % 40 : rng() % 40000); };
  int16_t vx[8], vy[8];
  // Gives 3 to 8 vertices, which the arrays of 8 just hold.
  int n = 3 + static_cast<int>(rng() % 6);
  for (int i = 0; i < n; ++i) {
    vx[i] = X();
    vy[i] = Y();
  }
  // Return codes are ignored, since a refused shape is as good a case as a drawn one. Arguments of
  // one call may be evaluated in any order, so another compiler can draw other shapes from the
  // same seed.
  switch (rng() % 22) {
    case 0: pixelColor(s, X(), Y(), color); break;
    case 1: hlineColor(s, X(), X(), Y(), color); break;
    case 2: vlineColor(s, X(), Y(), Y(), color); break;
    case 3: rectangleColor(s, X(), Y(), X(), Y(), color); break;
    case 4: boxColor(s, X(), Y(), X(), Y(), color); break;
    case 5: lineColor(s, X(), Y(), X(), Y(), color); break;
    case 6: circleColor(s, X(), Y(), R(), color); break;
    case 7: filledCircleColor(s, X(), Y(), R(), color); break;
    case 8: ellipseColor(s, X(), Y(), R(), R(), color); break;
    case 9: filledEllipseColor(s, X(), Y(), R(), R(), color); break;
    case 10: characterColor(s, X(), Y(), static_cast<char>(rng()), color); break;
    case 11: stringColor(s, X(), Y(), "Zyn 0123", color); break;
    case 12: aalineColor(s, X(), Y(), X(), Y(), color); break;
    case 13: aacircleColor(s, X(), Y(), R(), color); break;
    case 14: aaellipseColor(s, X(), Y(), R(), R(), color); break;
    case 15: polygonColor(s, vx, vy, n, color); break;
    case 16: aapolygonColor(s, vx, vy, n, color); break;
    case 17: filledPolygonColor(s, vx, vy, n, color); break;
    case 18: texturedPolygon(s, vx, vy, n, f.texture, static_cast<int>(rng()), static_cast<int>(rng())); break;
    case 19: pieColor(s, X(), Y(), R(), static_cast<int16_t>(rng()), static_cast<int16_t>(rng()), color); break;
    case 20: filledPieColor(s, X(), Y(), R(), static_cast<int16_t>(rng()), static_cast<int16_t>(rng()), color); break;
    default: bezierColor(s, vx, vy, n, 2 + static_cast<int>(rng() % 5), color); break;
  }
}

TEST(Canary, RandomPrimitivesStayInsideTheClip) {
  std::mt19937 rng(20261221);
  for (int bytes = 1; bytes <= 4; ++bytes) {
    for (int round = 0; round < 150; ++round) {
      Fenced f(bytes, 23 + static_cast<int>(rng() % 9), 17 + static_cast<int>(rng() % 7));
      ASSERT_NE(f.s, nullptr);
      ZYN_Rect clip;
      // Origins run from -5 to 24, so the clip may hang over the surface edges.
      clip.x = static_cast<int16_t>(static_cast<int>(rng() % 30) - 5);
      clip.y = static_cast<int16_t>(static_cast<int>(rng() % 24) - 5);
      // Every fifth round has no width and every seventh no height, so empty clips are sure to
      // occur.
      clip.w = static_cast<uint16_t>((round % 5 == 0) ? 0 : rng() % 25);
      clip.h = static_cast<uint16_t>((round % 7 == 0) ? 0 : rng() % 20);
      ZYN_SetClipRect(f.s, &clip);
      // The check goes by the clip the surface holds after the call, not by the rectangle asked
      // for.
      ZYN_Rect c = f.s->clip;
      for (int k = 0; k < 20; ++k) draw_random(rng, f);
      for (int i = 0; i < kMargin; ++i) {
        ASSERT_EQ(f.mem[i], kCanary) << "before the surface, depth " << bytes;
        ASSERT_EQ(f.mem[f.mem.size() - 1 - i], kCanary) << "after the surface, depth " << bytes;
      }
      for (int y = 0; y < f.h; ++y) {
        const uint8_t *row = f.mem.data() + kMargin + y * f.pitch;
        for (int b = 0; b < f.pitch; ++b) {
          int x = b / bytes;
          // The first test excludes the padding, which b / bytes would otherwise count as further
          // columns: at 3 bytes and width 23, bytes 69 to 71 give x = 23.
          bool inside = b < f.w * bytes && x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
          if (inside) continue;
          ASSERT_EQ(row[b], kCanary) << "depth " << bytes << " round " << round << " x " << x
                                       << " y " << y << " clip " << c.x << "," << c.y << " "
                                       << c.w << "x" << c.h;
        }
      }
    }
  }
}

}  // namespace
