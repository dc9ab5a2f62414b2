// `zynkit draw-test OUT.bmp`: renders a test card with every drawing
// primitive of zyndraw, rotated, zoomed and shrunk copies of a sample, and
// the built-in font, and saves it as a BMP file to look at.
#include <cmath>
#include <cstring>

#include "zyn/zyn.h"
#include "zyndraw/zyndraw.h"
#include "zynkit.h"

namespace {

using zynkit::fail;

const char kUsage[] =
    "usage: zynkit draw-test OUT.bmp\n"
    "\n"
    "Draws a 640 x 560 test card: points, lines, rectangles, boxes, circles,\n"
    "ellipses, their anti-aliased forms, polygons (outlined, anti-aliased,\n"
    "filled, textured), trigons, pies, Bezier curves, translucent shapes,\n"
    "clipped shapes, rotated and zoomed copies of a sample and every glyph of\n"
    "the built-in font, and writes it to OUT.bmp.\n";

const double kPi = 3.14159265358979323846;
// Colours for the drawing calls are written as 0xRRGGBBAA, with the alpha in the lowest byte: FF
// is opaque, and the 80 used for the translucent shapes is about half.
const uint32_t kInk = 0xF0F0F0FFu;
const uint32_t kLabel = 0xA0C8FFFFu;

// One cell of the card: a frame and a caption under it.
void cell(ZYN_Surface *s, int cx, int cy, const char *caption) {
  // The frame covers 100 x 80 pixels, from cx to cx + 99 and cy to cy + 79. The caption starts at
  // cy + 82, two pixels clear of it, so draw_card must write it before clipping to the inside.
  rectangleColor(s, static_cast<int16_t>(cx), static_cast<int16_t>(cy), static_cast<int16_t>(cx + 99),
                 static_cast<int16_t>(cy + 79), 0x505868FFu);
  stringColor(s, static_cast<int16_t>(cx + 2), static_cast<int16_t>(cy + 82), caption, kLabel);
}

// Builds the 80 x 60 picture that is used as texture and as source of the rotated and zoomed
// copies. Its stripes, lettering and one diagonal are not symmetrical, so a mirrored or turned
// copy can be told from the original. The caller owns the result, and null means that the surface
// could not be made.
ZYN_Surface *make_sample() {
  // Red sits in the lowest byte and alpha in the highest here, while the card has red in bits 16
  // to 23 and no alpha mask, so the two surfaces differ in layout.
  ZYN_Surface *p = ZYN_CreateRGBSurface(0, 80, 60, 32, 0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0xFF000000u);
  if (!p) return nullptr;
  boxColor(p, 0, 0, 79, 59, 0x204080FFu);
  for (int i = 0; i < 80; i += 10) vlineColor(p, static_cast<int16_t>(i), 0, 59, 0x6080C0FFu);
  filledCircleColor(p, 40, 30, 20, 0xE0A020FFu);
  stringColor(p, 4, 4, "Zyn", 0xFFFFFFFFu);
  stringColor(p, 44, 48, "draw", 0xFFFFFFFFu);
  lineColor(p, 0, 59, 79, 0, 0xFF3030FFu);
  return p;
}

void blit_at(ZYN_Surface *src, ZYN_Surface *dst, int x, int y) {
  // Lets draw_card pass the result of a rotation or zoom straight in: a copy that could not be
  // made leaves a gap on the card instead of stopping it.
  if (!src) return;
  ZYN_Rect to = {static_cast<int16_t>(x), static_cast<int16_t>(y), 0, 0};
  // This sets the blending state on src itself rather than for one blit, so the sample keeps it
  // after its first copy.
  ZYN_SetAlpha(src, 0, 255);
  ZYN_UpperBlit(src, nullptr, dst, &to);
}

void draw_card(ZYN_Surface *s) {
  boxColor(s, 0, 0, 639, 559, 0x182030FFu);
  stringColor(s, 8, 6, "zyndraw test card", 0xFFFFFFFFu);
  stringColor(s, 200, 6, ZYN_DrawVersionString(), kLabel);

  // A caption and the function that draws the cell's content; the two int16_t arguments are the
  // top left corner of the frame.
  struct Cell {
    const char *caption;
    void (*draw)(ZYN_Surface *, int16_t, int16_t);
  };
  // The lambdas capture nothing, which is what lets them convert to the plain function pointer in
  // Cell. They can still use kInk and kPi because those live at namespace scope.
  static const Cell cells[] = {
      {"pixel h/v", [](ZYN_Surface *s, int16_t x, int16_t y) {
         // Twenty dots four pixels apart, from x + 10 to x + 86. The horizontal lines follow at y
         // + 20 to y + 44 and the vertical ones begin at y + 52, so the three groups don't touch.
         for (int i = 0; i < 20; ++i) pixelColor(s, static_cast<int16_t>(x + 10 + 4 * i), static_cast<int16_t>(y + 10), kInk);
         for (int i = 0; i < 5; ++i) hlineColor(s, static_cast<int16_t>(x + 10), static_cast<int16_t>(x + 90), static_cast<int16_t>(y + 20 + 6 * i), 0x40E040FFu);
         for (int i = 0; i < 8; ++i) vlineColor(s, static_cast<int16_t>(x + 14 + 10 * i), static_cast<int16_t>(y + 52), static_cast<int16_t>(y + 72), 0xE04040FFu);
       }},
      {"rect/box", [](ZYN_Surface *s, int16_t x, int16_t y) {
         rectangleColor(s, static_cast<int16_t>(x + 8), static_cast<int16_t>(y + 8), static_cast<int16_t>(x + 60), static_cast<int16_t>(y + 50), kInk);
         boxColor(s, static_cast<int16_t>(x + 30), static_cast<int16_t>(y + 30), static_cast<int16_t>(x + 90), static_cast<int16_t>(y + 70), 0x3070F0FFu);
         // Alpha 80 makes this box translucent, and it is drawn last so that both the outline and
         // the blue box show through it.
         boxColor(s, static_cast<int16_t>(x + 20), static_cast<int16_t>(y + 20), static_cast<int16_t>(x + 75), static_cast<int16_t>(y + 60), 0xF0303080u);
       }},
      {"lines", [](ZYN_Surface *s, int16_t x, int16_t y) {
         for (int i = 0; i < 12; ++i) {
           // Twelve spokes 15 degrees apart fan over the upper half circle. The sine is subtracted
           // because y grows downwards: at i = 6 the angle is 90 degrees and the spoke ends at x +
           // 50, y + 4.
           double a = i * kPi / 12;
           lineColor(s, static_cast<int16_t>(x + 50), static_cast<int16_t>(y + 40),
                     static_cast<int16_t>(x + 50 + 45 * std::cos(a)), static_cast<int16_t>(y + 40 - 36 * std::sin(a)),
                     i & 1 ? 0xF0F040FFu : kInk);
         }
       }},
      {"aa lines", [](ZYN_Surface *s, int16_t x, int16_t y) {
         for (int i = 0; i < 12; ++i) {
           double a = i * kPi / 12;
           // Uses the same end points and colours as the "lines" cell, so the two cells can be
           // compared directly for the effect of anti-aliasing.
           aalineColor(s, static_cast<int16_t>(x + 50), static_cast<int16_t>(y + 40),
                       static_cast<int16_t>(x + 50 + 45 * std::cos(a)), static_cast<int16_t>(y + 40 - 36 * std::sin(a)),
                       i & 1 ? 0xF0F040FFu : kInk);
         }
       }},
      {"circles", [](ZYN_Surface *s, int16_t x, int16_t y) {
         filledCircleColor(s, static_cast<int16_t>(x + 30), static_cast<int16_t>(y + 40), 25, 0x30A0F0FFu);
         circleColor(s, static_cast<int16_t>(x + 30), static_cast<int16_t>(y + 40), 30, kInk);
         aacircleColor(s, static_cast<int16_t>(x + 72), static_cast<int16_t>(y + 40), 22, kInk);
         // The translucent disc comes last because it overlaps both the blue disc and the
         // anti-aliased circle, and should blend with what they left.
         filledCircleColor(s, static_cast<int16_t>(x + 60), static_cast<int16_t>(y + 50), 18, 0xF0408080u);
       }},
      {"ellipses", [](ZYN_Surface *s, int16_t x, int16_t y) {
         filledEllipseColor(s, static_cast<int16_t>(x + 50), static_cast<int16_t>(y + 22), 42, 14, 0xE08030FFu);
         ellipseColor(s, static_cast<int16_t>(x + 50), static_cast<int16_t>(y + 22), 46, 18, kInk);
         aaellipseColor(s, static_cast<int16_t>(x + 50), static_cast<int16_t>(y + 58), 40, 14, kInk);
         aaellipseColor(s, static_cast<int16_t>(x + 50), static_cast<int16_t>(y + 58), 12, 18, 0x80F080FFu);
       }},
      {"polygons", [](ZYN_Surface *s, int16_t x, int16_t y) {
         int16_t vx[10], vy[10];
         for (int i = 0; i < 10; ++i) {
           // A five-pointed star: even vertices lie at radius 34 and odd ones at 14, in steps of
           // 36 degrees starting from the top. Vertex 0 lands at x + 50, y + 6 and vertex 1 at x +
           // 58, y + 28 after truncation.
           double a = i * kPi / 5 - kPi / 2, r = (i & 1) ? 14 : 34;
           vx[i] = static_cast<int16_t>(x + 50 + r * std::cos(a));
           vy[i] = static_cast<int16_t>(y + 40 + r * std::sin(a));
         }
         filledPolygonColor(s, vx, vy, 10, 0xF0D020FFu);
         // The outline goes over the fill along the same vertices; in the other order the fill
         // could cover it.
         polygonColor(s, vx, vy, 10, 0xE03020FFu);
         for (int i = 0; i < 10; ++i) vx[i] = static_cast<int16_t>(vx[i] + 0);
       }},
      {"aa/trigons", [](ZYN_Surface *s, int16_t x, int16_t y) {
         int16_t vx[5], vy[5];
         for (int i = 0; i < 5; ++i) {
           // Five vertices 72 degrees apart, the first straight above the centre at y + 15.
           double a = i * 2 * kPi / 5 - kPi / 2;
           vx[i] = static_cast<int16_t>(x + 30 + 25 * std::cos(a));
           vy[i] = static_cast<int16_t>(y + 40 + 25 * std::sin(a));
         }
         aapolygonColor(s, vx, vy, 5, kInk);
         filledTrigonColor(s, static_cast<int16_t>(x + 60), static_cast<int16_t>(y + 70), static_cast<int16_t>(x + 95),
                           static_cast<int16_t>(y + 70), static_cast<int16_t>(x + 78), static_cast<int16_t>(y + 10), 0x40C0A0FFu);
         trigonColor(s, static_cast<int16_t>(x + 60), static_cast<int16_t>(y + 70), static_cast<int16_t>(x + 95),
                     static_cast<int16_t>(y + 70), static_cast<int16_t>(x + 78), static_cast<int16_t>(y + 10), kInk);
         aatrigonColor(s, static_cast<int16_t>(x + 8), static_cast<int16_t>(y + 74), static_cast<int16_t>(x + 50),
                       static_cast<int16_t>(y + 74), static_cast<int16_t>(x + 30), static_cast<int16_t>(y + 66), 0xF0F040FFu);
       }},
      {"pies", [](ZYN_Surface *s, int16_t x, int16_t y) {
         // The three slices share their boundary angles, 0 to 120, 120 to 250 and 250 to 360, so
         // together they close the disc and a gap or overlap at a joint would be visible.
         filledPieColor(s, static_cast<int16_t>(x + 35), static_cast<int16_t>(y + 40), 30, 0, 120, 0xF04040FFu);
         filledPieColor(s, static_cast<int16_t>(x + 35), static_cast<int16_t>(y + 40), 30, 120, 250, 0x40F040FFu);
         filledPieColor(s, static_cast<int16_t>(x + 35), static_cast<int16_t>(y + 40), 30, 250, 360, 0x4040F0FFu);
         // The start angle is larger than the end angle, so this outline covers an arc that passes
         // through 0 degrees.
         pieColor(s, static_cast<int16_t>(x + 75), static_cast<int16_t>(y + 40), 20, 300, 60, kInk);
       }},
      {"bezier", [](ZYN_Surface *s, int16_t x, int16_t y) {
         const int16_t vx[] = {static_cast<int16_t>(x + 5), static_cast<int16_t>(x + 30), static_cast<int16_t>(x + 70), static_cast<int16_t>(x + 95)};
         const int16_t vy[] = {static_cast<int16_t>(y + 70), static_cast<int16_t>(y + 0), static_cast<int16_t>(y + 80), static_cast<int16_t>(y + 10)};
         // The control polygon is drawn first in a dull colour, so the curve stands out on top and
         // can be checked against its four control points.
         polygonColor(s, vx, vy, 4, 0x506070FFu);
         bezierColor(s, vx, vy, 4, 20, 0xF0F040FFu);
       }},
  };
  // The bound is the number of entries in cells and has to grow with it. Ten cells fill two rows
  // of five; a third row would start at y = 224 and run into the clipping sample below.
  for (int i = 0; i < 10; ++i) {
    // Columns are 125 pixels apart and rows 100: cell 7 is column 2 of row 1, so its corner is at
    // 260, 124.
    int cx = 10 + (i % 5) * 125, cy = 24 + (i / 5) * 100;
    cell(s, cx, cy, cells[i].caption);
    // The clip leaves out the one-pixel frame on each side, so a shape that is too large can't
    // damage the frame, the caption or a neighbouring cell.
    ZYN_Rect clip = {static_cast<int16_t>(cx + 1), static_cast<int16_t>(cy + 1), 98, 78};
    ZYN_SetClipRect(s, &clip);
    cells[i].draw(s, static_cast<int16_t>(cx), static_cast<int16_t>(cy));
    // A null rectangle lifts the clip again; without this the next frame and caption would be cut
    // to the previous cell.
    ZYN_SetClipRect(s, nullptr);
  }

  // A clipped shape: the clip rectangle is drawn in grey.
  ZYN_Rect clip = {20, 236, 90, 60};
  // The clip spans x 20 to 109 and y 236 to 295, and this outline lies one pixel outside it, so it
  // has to be drawn before the clip is set.
  rectangleColor(s, 19, 235, 110, 296, 0x808080FFu);
  ZYN_SetClipRect(s, &clip);
  // Both circles are placed to cross the edges: this one reaches from x = -15 to 75, and the next
  // goes past the right and bottom sides.
  filledCircleColor(s, 30, 250, 45, 0xC060F0FFu);
  aacircleColor(s, 100, 290, 30, kInk);
  ZYN_SetClipRect(s, nullptr);
  stringColor(s, 20, 300, "clipped", kLabel);

  // Textured polygon from the sample.
  ZYN_Surface *sample = make_sample();
  // Without a sample the textured shape and the copies are left out, while the font table below is
  // still drawn.
  if (sample) {
    // Corner i is tx[i], ty[i], so the four points run 135,236 then 235,246 then 215,296 then
    // 145,290.
    const int16_t tx[] = {135, 235, 215, 145}, ty[] = {236, 246, 296, 290};
    texturedPolygon(s, tx, ty, 4, sample, 0, 0);
    stringColor(s, 135, 300, "textured", kLabel);

    // Rotated, zoomed and shrunk copies.
    blit_at(sample, s, 250, 236);
    stringColor(s, 250, 300, "sample", kLabel);
    ZYN_Surface *r30 = rotozoomSurface(sample, 30, 1, 1);
    blit_at(r30, s, 340, 216);
    stringColor(s, 350, 330, "30 smooth", kLabel);
    ZYN_Surface *r45 = rotozoomSurface(sample, -45, 0.8, 0);
    blit_at(r45, s, 460, 224);
    stringColor(s, 470, 330, "-45 x0.8", kLabel);
    // The copy of the 80 x 60 sample becomes 160 x 90 and ends at y = 435, just above its caption
    // at 440 and left of the mirror image at x = 180.
    ZYN_Surface *z2 = zoomSurface(sample, 2, 1.5, 1);
    blit_at(z2, s, 10, 346);
    stringColor(s, 10, 440, "zoom 2 x 1.5", kLabel);
    // The negative horizontal factor flips the sample left to right at its original size.
    ZYN_Surface *mirror = zoomSurface(sample, -1, 1, 0);
    blit_at(mirror, s, 180, 346);
    stringColor(s, 180, 410, "mirror", kLabel);
    ZYN_Surface *shrink = shrinkSurface(sample, 2, 2);
    blit_at(shrink, s, 270, 346);
    stringColor(s, 270, 380, "shrink", kLabel);
    ZYN_Surface *r90 = rotozoomSurface(sample, 90, 0.75, 0);
    blit_at(r90, s, 340, 346);
    stringColor(s, 340, 420, "90 x0.75", kLabel);
    // Each transformed copy is a surface of its own and is released here, after its blit. The
    // sample goes last, having been the source of them all.
    ZYN_FreeSurface(r30);
    ZYN_FreeSurface(r45);
    ZYN_FreeSurface(z2);
    ZYN_FreeSurface(mirror);
    ZYN_FreeSurface(shrink);
    ZYN_FreeSurface(r90);
    ZYN_FreeSurface(sample);
  }

  // Every glyph of the built-in font, 32 to a row.
  for (int c = 0; c < 256; ++c) {
    // Glyphs sit on a grid of 10 x 11 pixels: code 65 falls in column 1 of row 2, at 20, 482. Row
    // 7 starts at y = 537, so the table still fits the card, and it ends left of the text at x =
    // 340.
    int gx = 10 + (c % 32) * 10, gy = 460 + (c / 32) * 11;
    characterColor(s, static_cast<int16_t>(gx + 340 - 340), static_cast<int16_t>(gy), static_cast<char>(c), kInk);
  }
  stringColor(s, 340, 470, "The quick brown fox", 0xF0F040FFu);
  stringColor(s, 340, 482, "jumps over the lazy dog.", 0xF0F040FFu);
  stringColor(s, 340, 494, "0123456789 !\"#$%&'()*+,-./", kLabel);
  stringColor(s, 340, 506, ":;<=>?@[\\]^_`{|}~", kLabel);
  stringColor(s, 340, 518, "translucent text", 0xFFFFFF80u);
}

// Returns 0 on success or help, 2 for a wrong argument count, and the value of fail when the card
// can't be made or saved.
int cmd_draw_test(int argc, char **argv) {
  if (argc >= 2 && zynkit::is_help(argv[1])) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 2) {
    fail("draw-test: %s (see 'zynkit help draw-test')",
         argc < 2 ? "missing arguments" : "one OUT.bmp expected");
    std::fputs(kUsage, stderr);
    return 2;
  }
  ZYN_Surface *card = ZYN_CreateRGBSurface(0, 640, 560, 32, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0);
  if (!card) return fail("cannot create the test card: %s", ZYN_GetError());
  draw_card(card);
  gfxPrimitivesSetFont(nullptr, 8, 8);  // releases the glyph cache
  ZYN_RWops *out = ZYN_RWFromFile(argv[1], "wb");
  if (!out) {
    ZYN_FreeSurface(card);
    return fail("cannot create '%s': %s", argv[1], ZYN_GetError());
  }
  // The result is held back so that the card is released on both outcomes before the error is
  // reported. The final 1 gives the stream to the call, which is why no close follows.
  int r = ZYN_SaveBMP_RW(card, out, 1);
  ZYN_FreeSurface(card);
  if (r < 0) return fail("cannot write '%s': %s", argv[1], ZYN_GetError());
  return 0;
}

zynkit::Register draw_cmd(zynkit::Command{"draw-test", "render a test card of zyndraw's primitives to a BMP file",
                                          kUsage, cmd_draw_test});

}  // namespace
