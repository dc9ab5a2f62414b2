/* Loads a JPEG (pictal) or TIFF (tagrim's RGBA reader) into a zyn surface
   and shows it in a window until a key is pressed or the window is closed.
   With ZYN_VIDEODRIVER=dummy it draws on an invisible screen and ends;
   SCREENSHOT.bmp, when given, receives what was shown.

     show_image FILE.jpg|FILE.tif [SCREENSHOT.bmp]                          */
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <pictal/pictal.h>
#include <tagrim/tagrim.h>
#include <zyn/zyn.h>

/* Bytes R, G, B, A in memory order (little-endian masks), as tagrim's
   RGBA raster lays them out. */
static ZYN_Surface *new_rgba(int w, int h) {
  return ZYN_CreateRGBSurface(0, w, h, 32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000);
}

struct catcher {
  jpeg_error_manager mgr;
  jmp_buf jump;
};
static void on_fatal(jpeg_common *obj) {
  char text[JPEG_MSG_LENGTH];
  obj->error_manager->compose_message(obj, text);
  fprintf(stderr, "JPEG: %s\n", text);
  longjmp(((struct catcher *)obj->error_manager)->jump, 1);
}

static ZYN_Surface *load_jpeg(FILE *f) {
  static struct catcher c; /* static: nothing to lose on the longjmp path */
  static jpeg_decompressor d;
  static ZYN_Surface *s;
  static unsigned char *row;
  s = NULL;
  row = NULL;
  d.error_manager = jpeg_std_error(&c.mgr);
  c.mgr.on_fatal = on_fatal;
  if (setjmp(c.jump)) {
    jpeg_destroy_decompress(&d);
    free(row);
    if (s) ZYN_FreeSurface(s);
    return NULL;
  }
  jpeg_create_decompress(&d);
  jpeg_stdio_src(&d, f);
  jpeg_read_header(&d, 1);
  d.target_colour_space = JPEG_CS_RGB;
  jpeg_start_decompress(&d);
  s = new_rgba((int)d.scaled_width, (int)d.scaled_height);
  row = malloc((size_t)d.scaled_width * 3);
  while (s && row && d.rows_delivered < d.scaled_height) {
    uint8_t *dst = (uint8_t *)s->pixels + (size_t)d.rows_delivered * s->pitch;
    jpeg_read_scanlines(&d, &row, 1);
    for (uint32_t x = 0; x < d.scaled_width; x++) {
      memcpy(dst + 4 * x, row + 3 * x, 3);
      dst[4 * x + 3] = 255;
    }
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  free(row);
  return s;
}

static ZYN_Surface *load_tiff(const char *path) {
  TIFF *t = TIFFOpen(path, "r");
  if (!t) return NULL;
  uint32_t w = 0, h = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  ZYN_Surface *s = w && h && w <= 16384 && h <= 16384 ? new_rgba((int)w, (int)h) : NULL;
  if (s && !TIFFReadRGBAImageOriented(t, w, h, s->pixels, ORIENTATION_TOPLEFT, 1)) {
    ZYN_FreeSurface(s);
    s = NULL;
  }
  TIFFClose(t);
  return s;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s FILE.jpg|FILE.tif [SCREENSHOT.bmp]\n", argv[0]);
    return 2;
  }
  FILE *f = fopen(argv[1], "rb");
  if (!f) {
    perror(argv[1]);
    return 1;
  }
  unsigned char magic[2] = {0, 0};
  size_t got = fread(magic, 1, 2, f);
  rewind(f);
  ZYN_Surface *pic = got == 2 && magic[0] == 0xFF && magic[1] == 0xD8 ? load_jpeg(f) : load_tiff(argv[1]);
  fclose(f);
  if (!pic) {
    fprintf(stderr, "%s: cannot load the picture\n", argv[1]);
    return 1;
  }
  if (ZYN_Init(ZYN_INIT_VIDEO) < 0) {
    fprintf(stderr, "no display: %s (try ZYN_VIDEODRIVER=dummy)\n", ZYN_GetError());
    ZYN_FreeSurface(pic);
    return 1;
  }
  ZYN_Surface *screen = ZYN_SetVideoMode(pic->w, pic->h, 32, 0);
  if (!screen) {
    fprintf(stderr, "cannot open a %dx%d window: %s\n", pic->w, pic->h, ZYN_GetError());
    ZYN_FreeSurface(pic);
    ZYN_Quit();
    return 1;
  }
  ZYN_WM_SetCaption(argv[1], NULL);
  ZYN_UpperBlit(pic, NULL, screen, NULL); /* converts to the screen's format */
  ZYN_Flip(screen);
  if (argc > 2 && ZYN_SaveBMP(screen, argv[2]) < 0) fprintf(stderr, "%s: %s\n", argv[2], ZYN_GetError());

  char driver[32];
  ZYN_VideoDriverName(driver, sizeof driver);
  printf("%s: %dx%d shown on \"%s\"\n", argv[1], pic->w, pic->h, driver);
  if (strcmp(driver, "dummy") != 0) {
    ZYN_Event e;
    while (ZYN_WaitEvent(&e) && e.type != ZYN_EV_QUIT && e.type != ZYN_EV_KEYDOWN) {
    }
  }
  ZYN_FreeSurface(pic);
  ZYN_Quit();
  return 0;
}
