// Pictures into 32-bit RGBA surfaces: BMP (zyn), JPEG (pictal), TIFF (tagrim).
#include "images.h"

#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pictal/pictal.h"
#include "tagrim/tagrim.h"
#include "zynkit.h"

namespace zynkit {
namespace {

// Bytes R, G, B, A in memory order on a little-endian machine, which is the
// layout of tagrim's RGBA raster as well.
constexpr uint32_t kR = 0x000000FFu, kG = 0x0000FF00u, kB = 0x00FF0000u, kA = 0xFF000000u;

ZYN_Surface *new_rgba(int w, int h) { return ZYN_CreateRGBSurface(0, w, h, 32, kR, kG, kB, kA); }

// Empty pictures are refused here too. The side limits are tested before the product, which keeps
// it far from overflow: 8192x8192 is exactly the pixel limit and passes, 8193x8192 does not.
bool too_large(unsigned long long w, unsigned long long h) {
  return w == 0 || h == 0 || w > 32767 || h > 32767 || w * h > kMaxImagePixels;
}

// ---- BMP ----------------------------------------------------------------

ZYN_Surface *load_bmp(const unsigned char *data, size_t size, const char *name,
                      std::string &error) {
  // The size is passed on as an int below, so it must fit in 31 bits.
  if (size > 0x7FFFFFFF) {
    error = std::string(name) + ": too large";
    return nullptr;
  }
  ZYN_RWops *rw = ZYN_RWFromConstMem(data, static_cast<int>(size));
  ZYN_Surface *s = rw ? ZYN_LoadBMP_RW(rw, 1) : nullptr;
  if (!s) {
    error = std::string(name) + ": " + ZYN_GetError();
    return nullptr;
  }
  if (too_large(unsigned(s->w), unsigned(s->h))) {
    ZYN_FreeSurface(s);
    error = std::string(name) + ": the picture is larger than zynkit shows";
    return nullptr;
  }
  // This one-pixel surface serves only to supply the target pixel format, and must live until the
  // conversion is done.
  ZYN_Surface *like = new_rgba(1, 1);
  ZYN_Surface *out = like ? ZYN_ConvertSurface(s, like->format, 0) : nullptr;
  if (like) ZYN_FreeSurface(like);
  // The loaded surface is released whether or not the conversion worked; the caller receives only
  // the converted one.
  ZYN_FreeSurface(s);
  if (!out) error = std::string(name) + ": cannot convert: " + ZYN_GetError();
  return out;
}

// ---- JPEG ---------------------------------------------------------------

void jpeg_quiet(jpeg_common *, int32_t) {}

// Decodes into a new surface. Only plain records and pointers live in this
// frame, so a fatal error may come back here by longjmp; whatever was made
// before it is released on that path.
ZYN_Surface *decode_jpeg(const unsigned char *data, size_t size, JpegCatch *c,
                         jpeg_decompressor *d) {
  // Both pointers change after setjmp, and C leaves such locals indeterminate after longjmp unless
  // they are volatile. Without that, the cleanup could free a wrong pointer or miss the real one.
  ZYN_Surface *volatile surface = nullptr;
  unsigned char *volatile row = nullptr;
  // The record is static in load_jpeg and still holds the previous picture's state, so it is
  // cleared before the error manager is attached.
  std::memset(d, 0, sizeof *d);
  d->error_manager = catch_jpeg_errors(c);
  // This has to follow catch_jpeg_errors, which resets the whole manager.
  c->mgr.on_message = jpeg_quiet;
  // The first pass returns 0 and goes on. A fatal error in a later pictal call arrives here with a
  // non-zero value and its message already in c->text.
  if (setjmp(c->jump)) {
    jpeg_destroy_decompress(d);
    std::free(row);
    if (surface) ZYN_FreeSurface(surface);
    return nullptr;
  }
  jpeg_create_decompress(d);
  d->max_pixels = kMaxImagePixels;
  jpeg_mem_src(d, data, size);
  jpeg_read_header(d, true);
  d->target_colour_space = JPEG_CS_RGB;
  if (d->file_colour_space == JPEG_CS_CMYK || d->file_colour_space == JPEG_CS_YCCK) {
    // load_jpeg builds its error from c->text, so refusals made here put their reason there just
    // as fatal errors do.
    std::snprintf(c->text, sizeof c->text, "CMYK pictures are not shown");
    jpeg_destroy_decompress(d);
    return nullptr;
  }
  jpeg_start_decompress(d);
  // The size is checked before the surface is allocated, using the output dimensions, which set
  // both the surface size and the row length.
  if (too_large(d->scaled_width, d->scaled_height)) {
    std::snprintf(c->text, sizeof c->text, "the picture is larger than zynkit shows");
    jpeg_destroy_decompress(d);
    return nullptr;
  }
  surface = new_rgba(int(d->scaled_width), int(d->scaled_height));
  row = static_cast<unsigned char *>(std::malloc(size_t(d->scaled_width) * 4 + 16));
  if (!surface || !row) {
    std::snprintf(c->text, sizeof c->text, "out of memory");
    jpeg_destroy_decompress(d);
    std::free(row);
    if (surface) ZYN_FreeSurface(surface);
    return nullptr;
  }
  const int channels = d->pixel_channels;
  while (d->rows_delivered < d->scaled_height) {
    jpeg_sample_row rows[1] = {row};
    // The row number is taken before the read, because the read advances rows_delivered.
    uint32_t y = d->rows_delivered;
    // A read that delivers nothing ends the loop, which would otherwise never advance.
    if (jpeg_read_scanlines(d, rows, 1) == 0) break;
    // Rows are located by pitch and not by width * 4, since a surface may pad its rows.
    unsigned char *dst = static_cast<unsigned char *>(surface->pixels) + size_t(y) * surface->pitch;
    for (uint32_t x = 0; x < d->scaled_width; x++) {
      // With three channels, pixel 10 is read from bytes 30 to 32 and written to bytes 40 to 42,
      // with alpha 255 in byte 43. With fewer than three, the first sample is repeated as grey.
      const unsigned char *p = row + size_t(x) * channels;
      dst[4 * x + 0] = p[0];
      dst[4 * x + 1] = channels >= 3 ? p[1] : p[0];
      dst[4 * x + 2] = channels >= 3 ? p[2] : p[0];
      dst[4 * x + 3] = 255;
    }
  }
  jpeg_finish_decompress(d);
  jpeg_destroy_decompress(d);
  std::free(row);
  return surface;
}

// Both records are shared by all calls, so two JPEG loads must not overlap in time.
ZYN_Surface *load_jpeg(const unsigned char *data, size_t size, const char *name,
                       std::string &error) {
  // Static: the records must outlive no frame, and keep the stack small.
  static JpegCatch c;
  static jpeg_decompressor d;
  ZYN_Surface *s = decode_jpeg(data, size, &c, &d);
  if (!s) error = std::string(name) + ": " + c.text;
  return s;
}

// ---- TIFF ---------------------------------------------------------------

struct MemFile {
  // The bytes are borrowed from load_tiff's caller and must stay in place until the TIFF is
  // closed.
  const unsigned char *data;
  size_t size;
  size_t pos;
};

tsize_t mem_read(thandle_t h, tdata_t buf, tsize_t n) {
  MemFile *m = static_cast<MemFile *>(h);
  // A read near the end is shortened: at position 90 of 100, a request for 20 returns 10, and the
  // next one returns 0. The position may lie past the end after a seek, which also reads as 0.
  if (n <= 0 || m->pos >= m->size) return 0;
  size_t k = m->size - m->pos < size_t(n) ? m->size - m->pos : size_t(n);
  std::memcpy(buf, m->data + m->pos, k);
  m->pos += k;
  return tsize_t(k);
}
tsize_t mem_write(thandle_t, tdata_t, tsize_t) { return -1; }
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
  MemFile *m = static_cast<MemFile *>(h);
  // Relative seeks may go backwards: their offset is read as signed.
  long long to = whence == SEEK_SET   ? (long long)off
                 : whence == SEEK_CUR ? (long long)m->pos + (int32_t)off
                                      : (long long)m->size + (int32_t)off;
  // The target is checked before pos changes, so a failed seek leaves the position alone. From
  // position 100, a relative offset of 0xFFFFFFFC counts as -4 and gives 96.
  if (to < 0 || to > 0xFFFFFFFFll) return toff_t(-1);
  m->pos = size_t(to);
  return toff_t(to);
}
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return toff_t(static_cast<MemFile *>(h)->size); }
// Returning 0 says that no mapping is available, so the data is fetched through mem_read.
int mem_map(thandle_t, tdata_t *, toff_t *) { return 0; }
void mem_unmap(thandle_t, tdata_t, toff_t) {}

// The handlers get no pointer to the load in progress, so the message passes through this
// variable; load_tiff clears it at the start.
std::string tiff_message;
void tiff_error(const char *module, const char *fmt, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  // Only the first message is kept, so the report names the earliest error and not those that
  // follow from it.
  if (tiff_message.empty()) tiff_message = module && *module ? std::string(module) + ": " + text : text;
}
void tiff_warning(const char *, const char *, va_list) {}

ZYN_Surface *load_tiff(const unsigned char *data, size_t size, const char *name,
                       std::string &error) {
  if (size > 0xFFFFFFF0u) {
    error = std::string(name) + ": too large";
    return nullptr;
  }
  tiff_message.clear();
  // The handlers are global to the library. They are put back at the single exit below, so do not
  // add a return in between.
  TIFFErrorHandler old_error = TIFFSetErrorHandler(tiff_error);
  TIFFErrorHandler old_warning = TIFFSetWarningHandler(tiff_warning);
  MemFile m{data, size, 0};
  ZYN_Surface *s = nullptr;
  TIFF *t = TIFFClientOpen(name, "rm", &m, mem_read, mem_write, mem_seek, mem_close, mem_size,
                           mem_map, mem_unmap);
  if (t) {
    // A tag that is absent leaves its zero in place, and too_large then rejects the picture.
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    char why[1024] = "";
    // Each condition does the next step only if the ones before it succeeded, so the size is
    // checked before anything is allocated.
    if (too_large(w, h)) {
      error = std::string(name) + ": the picture is larger than zynkit shows";
    } else if (!TIFFRGBAImageOK(t, why)) {
      error = std::string(name) + ": " + why;
    } else if (!(s = new_rgba(int(w), int(h)))) {
      error = std::string(name) + ": " + ZYN_GetError();
    } else if (!TIFFReadRGBAImageOriented(t, w, h, static_cast<uint32_t *>(s->pixels),
                                          ORIENTATION_TOPLEFT, 1)) {
      ZYN_FreeSurface(s);
      // The common return at the end hands out s, so it must not keep pointing at the freed
      // surface.
      s = nullptr;
      error = std::string(name) + ": " + (tiff_message.empty() ? "cannot read the picture" : tiff_message);
    }
    // Closing may still call back into m and the message handlers, so it comes before either goes
    // away.
    TIFFClose(t);
  } else {
    error = std::string(name) + ": " + (tiff_message.empty() ? "not a TIFF file" : tiff_message);
  }
  TIFFSetErrorHandler(old_error);
  TIFFSetWarningHandler(old_warning);
  return s;
}

}  // namespace

void jpeg_catch_fatal(jpeg_common *obj) {
  JpegCatch *c = reinterpret_cast<JpegCatch *>(obj->error_manager);
  // The message is composed before the jump, because decode_jpeg destroys the decompressor as soon
  // as it lands.
  obj->error_manager->compose_message(obj, c->text);
  longjmp(c->jump, 1);
}

jpeg_error_manager *catch_jpeg_errors(JpegCatch *c) {
  std::memset(c, 0, sizeof *c);
  jpeg_std_error(&c->mgr);
  // The override must come after jpeg_std_error, which fills in the default handlers. The returned
  // pointer points into c, so c has to outlive the decompressor.
  c->mgr.on_fatal = jpeg_catch_fatal;
  return &c->mgr;
}

ZYN_Surface *load_image_memory(const unsigned char *data, size_t size, const char *name,
                               std::string &error) {
  error.clear();
  // Each signature test checks the size first, so short or empty data is never read past its end
  // and ends in the message below.
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return load_bmp(data, size, name, error);
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
    return load_jpeg(data, size, name, error);
  if (size >= 4 && ((data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0) ||
                    (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42)))
    return load_tiff(data, size, name, error);
  error = std::string(name) + ": not a picture zynkit shows (BMP, JPEG or TIFF)";
  return nullptr;
}

ZYN_Surface *load_image_file(const char *path, std::string &error) {
  FILE *f = std::fopen(path, "rb");
  if (!f) {
    error = std::string("cannot open '") + path + "': " + std::strerror(errno);
    return nullptr;
  }
  std::vector<unsigned char> bytes;
  unsigned char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + n);
    // Reading stops once more than 1 GiB is held, so memory use stays bounded for endless input; a
    // file of exactly 1 GiB is still accepted.
    if (bytes.size() > (size_t(1) << 30)) break;
  }
  std::fclose(f);
  if (bytes.size() > (size_t(1) << 30)) {
    error = std::string(path) + ": file too large";
    return nullptr;
  }
  return load_image_memory(bytes.data(), bytes.size(), path, error);
}

}  // namespace zynkit
