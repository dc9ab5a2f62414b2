/* Decodes a BMP or JPEG file with stb_image into a raw file for the zynkit
 * tests: width, height and channels (3) as 32-bit little-endian numbers,
 * then the RGB pixels row by row. usage: stb_read IN OUT */
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#include <stb_image.h>
#include <stdio.h>

static int put32(FILE *f, unsigned v) {
  unsigned char b[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16), (unsigned char)(v >> 24)};
  return fwrite(b, 1, 4, f) == 4;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: stb_read IN OUT\n");
    return 2;
  }
  int w = 0, h = 0, n = 0;
  unsigned char *p = stbi_load(argv[1], &w, &h, &n, 3);
  if (!p) {
    fprintf(stderr, "stb_read: %s: %s\n", argv[1], stbi_failure_reason());
    return 1;
  }
  FILE *f = fopen(argv[2], "wb");
  int ok = f && put32(f, (unsigned)w) && put32(f, (unsigned)h) && put32(f, 3) &&
           fwrite(p, 1, (size_t)w * h * 3, f) == (size_t)w * h * 3;
  if (f && fclose(f) != 0) ok = 0;
  stbi_image_free(p);
  return ok ? 0 : 1;
}
