// BMP files: `zynkit info FILE.bmp` prints the file and info headers, the
// colour masks and the palette size, then checks that zyn loads the image.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "zyn/zyn.h"
#include "zynkit.h"

namespace zynkit {
namespace {

uint32_t le32(const unsigned char *p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint16_t le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

bool match_bmp(const unsigned char *h, size_t n) { return n >= 2 && h[0] == 'B' && h[1] == 'M'; }

const char *compression_name(uint32_t c) {
  switch (c) {
    case 0: return "none";
    case 1: return "8-bit run-length";
    case 2: return "4-bit run-length";
    case 3: return "bit fields";
    case 4: return "JPEG";
    case 5: return "PNG";
    // The caller prints the number as well, so an unknown code can still be read.
    default: return "unknown";
  }
}

const char *header_name(uint32_t size) {
  switch (size) {
    case 12: return "core";
    case 40: return "info";
    case 52: return "info with masks";
    case 56: return "info with alpha mask";
    case 64: return "OS/2 2.x";
    case 108: return "version 4";
    case 124: return "version 5";
    default: return "unusual";
  }
}

int print_bmp(const char *path, FILE *out) {
  std::vector<unsigned char> b;
  if (!read_file(path, b)) return 1;
  // 14 bytes of file header and the 4-byte size that opens the info header, which decides how the
  // rest is read.
  if (b.size() < 18) return fail("'%s': BMP header truncated (%" PRIu64 " bytes)", path, static_cast<uint64_t>(b.size()));
  uint32_t file_size = le32(&b[2]), offset = le32(&b[10]), header = le32(&b[14]);
  std::fprintf(out, "%s: BMP, %" PRIu64 " bytes (header says %" PRIu32 "), pixel data at %" PRIu32 "\n",
               path, static_cast<uint64_t>(b.size()), file_size, offset);
  std::fprintf(out, "  info header: %" PRIu32 " bytes (%s)\n", header, header_name(header));
  int64_t width = 0, height = 0;
  unsigned planes = 0, bits = 0;
  uint32_t compression = 0, image_size = 0, xres = 0, yres = 0, used = 0, important = 0;
  // The core header has 16-bit unsigned sizes and ends at 14 + 12 = 26. From the 40-byte header on
  // width and height take 32 bits, and the common part ends at 14 + 40 = 54. Header sizes from 13
  // to 39 are refused.
  if (header == 12 && b.size() >= 26) {
    width = le16(&b[18]);
    height = le16(&b[20]);
    planes = le16(&b[22]);
    bits = le16(&b[24]);
  } else if (header >= 40 && b.size() >= 54) {
    width = static_cast<int32_t>(le32(&b[18]));
    // A negative height marks rows stored from the top down. The 64-bit variable lets -height work
    // even for the smallest 32-bit value.
    height = static_cast<int32_t>(le32(&b[22]));
    planes = le16(&b[26]);
    bits = le16(&b[28]);
    compression = le32(&b[30]);
    image_size = le32(&b[34]);
    xres = le32(&b[38]);
    yres = le32(&b[42]);
    used = le32(&b[46]);
    important = le32(&b[50]);
  } else {
    return fail("'%s': BMP info header truncated or of unknown size %" PRIu32, path, header);
  }
  std::fprintf(out, "  size: %" PRId64 " x %" PRId64 "%s, %u plane%s, %u bits per pixel\n", width,
               height < 0 ? -height : height, height < 0 ? " (top-down)" : "", planes,
               planes == 1 ? "" : "s", bits);
  if (header != 12) {
    std::fprintf(out, "  compression: %" PRIu32 " (%s), image size %" PRIu32 " bytes\n", compression,
                 compression_name(compression), image_size);
    std::fprintf(out, "  resolution: %" PRIu32 " x %" PRIu32 " pixels per metre\n", xres, yres);
    std::fprintf(out, "  colours used: %" PRIu32 ", important: %" PRIu32 "\n", used, important);
    // The masks fill bytes 54 to 65, right after the first 40 header bytes, hence the 66. Besides
    // bit fields, pixel data that does not start right after the header is taken as a sign of
    // them: a 40-byte header with pixels at 54 leaves no room for masks, with pixels at 66 it
    // does.
    if ((compression == 3 || offset != header + 14) && (bits == 15 || bits == 16 || bits == 32) &&
        b.size() >= 66)
      std::fprintf(out, "  masks: red 0x%08" PRIX32 ", green 0x%08" PRIX32 ", blue 0x%08" PRIX32 "\n",
                   le32(&b[54]), le32(&b[58]), le32(&b[62]));
  }
  // The load uses the bytes already in b, so it tests the same data as printed above. If it fails,
  // the header lines are already out.
  ZYN_RWops *rw = ZYN_RWFromConstMem(b.data(), static_cast<int>(b.size()));
  ZYN_Surface *s = rw ? ZYN_LoadBMP_RW(rw, 1) : nullptr;
  if (!s) return fail("'%s': cannot load: %s", path, ZYN_GetError());
  // f points at the surface's own format, so it may be read only before ZYN_FreeSurface.
  const ZYN_PixelFormat *f = s->format;
  std::fprintf(out, "  loads as: %d x %d, %d bits per pixel, pitch %d", static_cast<int>(s->w),
               static_cast<int>(s->h), f->bits_per_pixel, s->pitch);
  if (f->palette)
    std::fprintf(out, ", palette of %d colours\n", static_cast<int>(f->palette->color_count));
  else
    std::fprintf(out, ", masks 0x%08" PRIX32 " 0x%08" PRIX32 " 0x%08" PRIX32 "\n", f->red_mask,
                 f->green_mask, f->blue_mask);
  ZYN_FreeSurface(s);
  return 0;
}

// Built at program start, this object holds the one reference to match_bmp and print_bmp.
Register r_bmp_info(InfoHandler{"BMP", match_bmp, print_bmp, 10});

}  // namespace
}  // namespace zynkit
