/* Draws with zyndraw on a zyn surface, rotates and zooms a copy of it, and
   saves both as BMP files.

     draw_shapes OUT.bmp [ROTATED.bmp]                                     */
#include <stdio.h>

#include <zyn/zyn.h>
#include <zyndraw/zyndraw.h>

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s OUT.bmp [ROTATED.bmp]\n", argv[0]);
    return 2;
  }
  ZYN_Surface *s = ZYN_CreateRGBSurface(0, 320, 240, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
  if (!s) {
    fprintf(stderr, "%s\n", ZYN_GetError());
    return 1;
  }
  /* Colours are 0xRRGGBBAA; the RGBA forms take the four parts. */
  boxColor(s, 0, 0, 319, 239, 0x202840FF);
  filledCircleRGBA(s, 80, 90, 50, 240, 180, 40, 255);
  aacircleRGBA(s, 80, 90, 56, 255, 255, 255, 255);
  const int16_t vx[5] = {180, 300, 280, 200, 170}, vy[5] = {40, 60, 180, 200, 120};
  filledPolygonRGBA(s, vx, vy, 5, 60, 160, 220, 200);
  aapolygonRGBA(s, vx, vy, 5, 255, 255, 255, 255);
  filledPieRGBA(s, 90, 200, 30, 30, 300, 200, 60, 90, 255);
  for (int i = 0; i < 10; i++) aalineRGBA(s, 0, (int16_t)(i * 24), 319, (int16_t)(239 - i * 24), 255, 255, 255, 80);
  stringRGBA(s, 8, 8, "zyndraw", 255, 255, 255, 255);

  int ok = ZYN_SaveBMP(s, argv[1]) == 0;
  printf("%s: %s\n", argv[1], ok ? "written" : ZYN_GetError());
  if (argc > 2) {
    ZYN_Surface *r = rotozoomSurface(s, 30.0, 0.75, 1); /* degrees, zoom, smoothing on */
    ok = ok && r && ZYN_SaveBMP(r, argv[2]) == 0;
    printf("%s: %dx%d, %s\n", argv[2], r ? r->w : 0, r ? r->h : 0, ok ? "written" : ZYN_GetError());
    if (r) ZYN_FreeSurface(r);
  }
  ZYN_FreeSurface(s);
  return ok ? 0 : 1;
}
