/* Writes the same picture twice: as a JPEG with pictal and as a Deflate-
   compressed TIFF with tagrim.

     write_images OUT.jpg OUT.tif                                           */
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>

#include <pictal/pictal.h>
#include <tagrim/tagrim.h>

/* Builds a picture in a static RGB array and hands it to two independent writers, each returning 1
   on success and 0 on failure. Both run even if the first fails, and the exit code is 0 only when
   both succeed. Fatal JPEG errors come back to write_jpeg through a jump rather than a return
   value. */
enum { W = 320, H = 200 };
static unsigned char pixels[H][W][3];

/* Valid only while write_jpeg is running, as that is where setjmp fills it. */
static jmp_buf jump;
static void on_fatal(jpeg_common *obj) {
  char text[JPEG_MSG_LENGTH];
  obj->error_manager->compose_message(obj, text);
  fprintf(stderr, "JPEG: %s\n", text);
  longjmp(jump, 1);
}

static int write_jpeg(const char *path) {
  /* Static storage keeps these values defined after longjmp; f is also usable there because it is
     not changed after setjmp. */
  static jpeg_error_manager err;
  static jpeg_compressor c;
  static jpeg_sample_row rows[H];
  FILE *f = fopen(path, "wb");
  if (!f) return 0;
  for (int y = 0; y < H; y++) rows[y] = pixels[y][0];
  c.error_manager = jpeg_std_error(&err);
  err.on_fatal = on_fatal;
  if (setjmp(jump)) {
    jpeg_destroy_compress(&c);
    fclose(f);
    return 0;
  }
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.width = W;
  c.height = H;
  c.input_channels = 3;
  c.input_colour_space = JPEG_CS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, 1);
  jpeg_start_compress(&c, 1);
  jpeg_write_scanlines(&c, rows, H);
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  /* Buffered data may be written out only here, so a failing close counts as a failed write. */
  return fclose(f) == 0;
}

static int write_tiff(const char *path) {
  TIFF *t = TIFFOpen(path, "w");
  if (!t) return 0;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, (uint32_t)W);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, (uint32_t)H);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  /* 200 rows make six strips of 32 and a last one of 8. */
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, (uint32_t)32);
  int ok = 1;
  for (uint32_t y = 0; y < H && ok; y++) ok = TIFFWriteScanline(t, pixels[y][0], y, 0) == 1;
  TIFFClose(t);
  return ok;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s OUT.jpg OUT.tif\n", argv[0]);
    return 2;
  }
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      pixels[y][x][0] = (unsigned char)(x * 255 / (W - 1));
      pixels[y][x][1] = (unsigned char)(y * 255 / (H - 1));
      /* Squares of 20 pixels alternate: (25, 5) gives 1 + 0, odd, so 200; (25, 25) gives 1 + 1,
         even, so 40. */
      pixels[y][x][2] = (unsigned char)(((x / 20 + y / 20) & 1) ? 200 : 40);
    }
  int ok = write_jpeg(argv[1]);
  printf("%s: %s\n", argv[1], ok ? "written" : "FAILED");
  int ok2 = write_tiff(argv[2]);
  printf("%s: %s\n", argv[2], ok2 ? "written" : "FAILED");
  return ok && ok2 ? 0 : 1;
}
