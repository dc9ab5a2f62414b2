// JPEG writing: `zynkit convert IN OUT.jpg ...` compresses BMP and TIFF
// pictures with pictal, and `zynkit jpeg-transcode IN.jpg OUT.jpg` rewrites
// a JPEG file from its coefficients without decoding it.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pictal/pictal.h"
#include "tagrim/tagrim.h"
#include "zyn/zyn.h"
#include "zynkit.h"

namespace zynkit {
namespace {

// The largest picture zynkit reads or transcodes, as for `info`.
constexpr uint64_t kMaxPixels = uint64_t(1) << 28;


// mgr has to stay first, because the callbacks turn the codec's error_manager pointer back into a
// Catcher.
struct Catcher {
  jpeg_error_manager mgr;
  jmp_buf jump;
  char text[JPEG_MSG_LENGTH];
};

// Leaves through the jump buffer, so the owner must have called setjmp before any codec call that
// can fail.
void on_fatal(jpeg_common *obj) {
  Catcher *c = reinterpret_cast<Catcher *>(obj->error_manager);
  obj->error_manager->compose_message(obj, c->text);
  longjmp(c->jump, 1);
}
// Warnings are counted in the manager without being printed; they don't stop the compression.
void on_message(jpeg_common *obj, int32_t level) {
  if (level < 0) obj->error_manager->warning_count++;
}

// Prepares a Catcher and returns the pointer for the codec's error_manager field; the Catcher must
// outlive that codec object. The text is emptied because transcode tells from it which of its two
// codecs failed.
jpeg_error_manager *install(Catcher *c) {
  jpeg_std_error(&c->mgr);
  c->mgr.on_fatal = on_fatal;
  c->mgr.on_message = on_message;
  c->text[0] = 0;
  return &c->mgr;
}

// Rows run from top to bottom without padding, so row y starts at y * width * channels. Both
// loaders produce this form and compress relies on it.
struct Picture {
  uint32_t width = 0, height = 0;
  int channels = 0;  // 1 grey, 3 RGB
  std::vector<unsigned char> pixels;
};

bool is_bmp(const unsigned char *h, size_t n) { return n >= 2 && h[0] == 'B' && h[1] == 'M'; }
// The byte order mark and the number 42 written in that order: "II" is little-endian with 42
// first, "MM" big-endian with 42 second.
bool is_tiff(const unsigned char *h, size_t n) {
  return n >= 4 && ((h[0] == 'I' && h[1] == 'I' && h[2] == 42 && h[3] == 0) ||
                    (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && h[3] == 42));
}

// Fills pic with three channels whatever the depth of the file. On false the message has already
// been printed, as in load_tiff.
bool load_bmp(const char *path, Picture &pic) {
  ZYN_Surface *s = ZYN_LoadBMP(path);
  if (!s) {
    fail("'%s': %s", path, ZYN_GetError());
    return false;
  }
  // 24-bit surface whose bytes are R, G, B in memory order.
  ZYN_Surface *like = ZYN_CreateRGBSurface(0, 1, 1, 24, 0x0000FF, 0x00FF00, 0xFF0000, 0);
  // If the model surface could not be made, rgb is null as well, so the single test below covers
  // both failures after the temporaries are gone.
  ZYN_Surface *rgb = like ? ZYN_ConvertSurface(s, like->format, 0) : nullptr;
  if (like) ZYN_FreeSurface(like);
  ZYN_FreeSurface(s);
  if (!rgb) {
    fail("'%s': cannot convert to 24-bit RGB: %s", path, ZYN_GetError());
    return false;
  }
  if (ZYN_MUSTLOCK(rgb)) ZYN_LockSurface(rgb);
  pic.width = uint32_t(rgb->w);
  pic.height = uint32_t(rgb->h);
  pic.channels = 3;
  pic.pixels.resize(size_t(pic.width) * pic.height * 3);
  // Copies row by row because pitch can exceed width * 3: a 5-pixel row holds 15 bytes but takes
  // 16 where rows are padded to four.
  for (uint32_t y = 0; y < pic.height; y++)
    std::memcpy(&pic.pixels[size_t(y) * pic.width * 3],
                static_cast<unsigned char *>(rgb->pixels) + size_t(y) * rgb->pitch,
                size_t(pic.width) * 3);
  if (ZYN_MUSTLOCK(rgb)) ZYN_UnlockSurface(rgb);
  ZYN_FreeSurface(rgb);
  return true;
}

bool load_tiff(const char *path, Picture &pic) {
  TIFF *t = TIFFOpen(path, "r");
  if (!t) {
    fail("'%s': cannot open as TIFF", path);
    return false;
  }
  uint32_t w = 0, h = 0;
  // These values stand when a tag is absent from the file. The 16-bit types matter, since
  // TIFFGetField writes through untyped pointers and the sizes have to match the tags.
  uint16_t spp = 1, bps = 1, planar = 1, photometric = 1;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetField(t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
  // Photometric 0 is grey with zero as white, 1 is grey with zero as black and 2 is RGB.
  bool grey = spp == 1 && (photometric == 0 || photometric == 1);
  bool rgb = spp == 3 && photometric == 2;
  if (bps != 8 || planar != 1 || !(grey || rgb) || w == 0 || h == 0 || w > 65500 || h > 65500) {
    TIFFClose(t);
    fail("'%s': only 8-bit contiguous RGB or grey TIFF images can be converted "
         "(this one: %u x %u, %u samples of %u bits, planar %u, photometric %u)",
         path, unsigned(w), unsigned(h), unsigned(spp), unsigned(bps), unsigned(planar),
         unsigned(photometric));
    return false;
  }
  pic.width = w;
  pic.height = h;
  pic.channels = spp;
  size_t row = size_t(w) * spp;
  long long line = static_cast<long long>(TIFFScanlineSize(t));
  // Each row is copied as row bytes out of a buffer of line bytes, so a shorter scanline would be
  // read past its end.
  if (line < static_cast<long long>(row)) {
    TIFFClose(t);
    fail("'%s': unexpected scanline size", path);
    return false;
  }
  // The side limit alone is not enough: 65500 x 65500 passes it but is 4,290,250,000 pixels, far
  // above the 268,435,456 allowed. The product is taken in 64 bits so that it can't wrap.
  if (uint64_t(w) * h > kMaxPixels) {
    TIFFClose(t);
    fail("'%s': %u x %u is larger than zynkit converts", path, unsigned(w), unsigned(h));
    return false;
  }
  std::vector<unsigned char> buf(static_cast<size_t>(line));
  // Rows are added as they are read, so a header that claims a huge picture
  // costs no more memory than the rows the file really holds.
  pic.pixels.clear();
  for (uint32_t y = 0; y < h; y++) {
    pic.pixels.resize(row * (size_t(y) + 1));
    if (TIFFReadScanline(t, buf.data(), y, 0) < 0) {
      TIFFClose(t);
      fail("'%s': cannot read row %u", path, unsigned(y));
      return false;
    }
    // Taken anew for each row, because the resize above may have moved the whole vector.
    unsigned char *dst = &pic.pixels[row * y];
    std::memcpy(dst, buf.data(), row);
    // Zero means white in these files, so the values are turned round: 0 becomes 255 and 255
    // becomes 0.
    if (grey && photometric == 0)
      for (size_t i = 0; i < row; i++) dst[i] = static_cast<unsigned char>(255 - dst[i]);
  }
  TIFFClose(t);
  return true;
}

// The choices of the command line, with the values that apply when an option is left out.
// restart_rows counts rows of MCUs and restart_mcus single MCUs.
struct EncodeOptions {
  int quality = 75;
  bool progressive = false;
  bool optimize = false;
  int restart_rows = 0;
  unsigned restart_mcus = 0;
  int sample = 2;  // 2 = 2x2 chroma subsampling, 1 = none
  bool grayscale = false;
};

// The part of a compression between the recovery point and the codec: it
// holds no object with a destructor, so a longjmp out of the codec skips
// nothing that must run.
int compress_rows(const Picture &pic, const EncodeOptions &o, FILE *out, jpeg_sample_row *rows,
                  Progress *progress) {
  Catcher catcher;
  jpeg_compressor c;
  std::memset(&c, 0, sizeof c);
  c.error_manager = install(&catcher);
  // A fatal error in any codec call below returns here with a nonzero value and the message in
  // catcher.text. The caller owns the stream and deals with the partial file.
  if (setjmp(catcher.jump)) {
    jpeg_destroy_compress(&c);
    return fail("JPEG compression failed: %s", catcher.text);
  }
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, out);
  c.width = pic.width;
  c.height = pic.height;
  c.input_channels = pic.channels;
  c.input_colour_space = pic.channels == 1 ? JPEG_CS_GRAYSCALE : JPEG_CS_RGB;
  // The defaults depend on the input colour space, so that has to be set first. The later calls
  // change these defaults and would be undone if they came earlier.
  jpeg_set_defaults(&c);
  if (o.grayscale) jpeg_set_colorspace(&c, JPEG_CS_GRAYSCALE);
  jpeg_set_quality(&c, o.quality, 1);
  // Only the luma component is changed: at 2x2 against chroma's default 1x1, chroma has half the
  // resolution in each direction, and at 1x1 both are equal. Grey files have no chroma, so the
  // option does nothing there.
  if (c.file_colour_space == JPEG_CS_YCBCR)
    c.components[0].h_factor = c.components[0].v_factor = o.sample;
  c.optimize_tables = o.optimize;
  c.restart_rows = o.restart_rows;
  c.restart_mcus = o.restart_mcus;
  // The scan script is made for the components of the file, so it comes after the choice of colour
  // space.
  if (o.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, 1);
  while (c.next_row < c.height) {
    // Rows go in groups of up to 16, with progress shown after each: 40 rows are written as 16, 16
    // and 8. jpeg_write_scanlines advances next_row, which drives the loop.
    uint32_t n = c.height - c.next_row < 16 ? c.height - c.next_row : 16;
    jpeg_write_scanlines(&c, rows + c.next_row, n);
    progress->update(c.next_row);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return 0;
}

// Compresses into an open stream; returns 0 or the failure status.
int compress(const Picture &pic, const EncodeOptions &o, FILE *out) {
  // The row table and the progress display are built here, outside the frame that a longjmp can
  // abandon, so they are destroyed normally. The pointers lead into pic.pixels, which must not be
  // resized meanwhile; the const_cast only meets the codec's row type.
  std::vector<jpeg_sample_row> rows(pic.height);
  for (uint32_t y = 0; y < pic.height; y++)
    rows[y] = const_cast<unsigned char *>(pic.pixels.data()) + size_t(y) * pic.width * size_t(pic.channels);
  Progress progress("compressing", pic.height);
  int rc = compress_rows(pic, o, out, rows.data(), &progress);
  if (rc == 0) progress.finish();
  return rc;
}

// Accepts a number only if it fills the whole string and lies within lo to hi; on false *v is left
// as it was. An empty string is caught by end == s, and for a number too large strtol returns the
// greatest long, which exceeds the bounds used here.
bool parse_int(const char *s, long lo, long hi, long *v) {
  char *end = nullptr;
  long x = std::strtol(s, &end, 10);
  if (!end || end == s || *end || x < lo || x > hi) return false;
  *v = x;
  return true;
}

const char kConvertUsage[] =
    "usage: zynkit convert IN OUT.jpg --quality Q [--progressive] [--optimize]\n"
    "                      [--restart N] [--sample 2x2|1x1] [--grayscale]\n\n"
    "Compresses a BMP or TIFF picture (8-bit RGB or grey) into a JPEG file.\n"
    "  --quality Q     1..100 (default 75)\n"
    "  --progressive   write a progressive file\n"
    "  --optimize      optimized Huffman tables\n"
    "  --restart N     a restart marker every N MCU rows (NB: every N MCUs)\n"
    "  --sample S      chroma sampling: 2x2 (default) or 1x1\n"
    "  --grayscale     write a one-component grey file\n";

int run_convert(int argc, char **argv) {
  const char *in = nullptr, *out = nullptr;
  EncodeOptions o;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    long v = 0;
    if (is_help(a)) {
      std::fputs(kConvertUsage, stdout);
      return 0;
    } else if (!std::strcmp(a, "--quality")) {
      // The increment runs only if another argument exists, so a trailing --quality gives the
      // message instead of a read past the list.
      if (i + 1 >= argc || !parse_int(argv[++i], 1, 100, &v))
        return fail("--quality needs a number from 1 to 100");
      o.quality = int(v);
    } else if (!std::strcmp(a, "--progressive")) {
      o.progressive = true;
    } else if (!std::strcmp(a, "--optimize")) {
      o.optimize = true;
    } else if (!std::strcmp(a, "--grayscale")) {
      o.grayscale = true;
    } else if (!std::strcmp(a, "--restart")) {
      if (i + 1 >= argc) return fail("--restart needs a count");
      std::string s = argv[++i];
      // A trailing B switches the unit: "--restart 8" sets 8 MCU rows, while "--restart 8B" sets 8
      // single MCUs.
      bool blocks = !s.empty() && (s.back() == 'B' || s.back() == 'b');
      if (blocks) s.pop_back();
      if (!parse_int(s.c_str(), 0, 65535, &v)) return fail("bad restart interval '%s'", argv[i]);
      if (blocks)
        o.restart_mcus = unsigned(v);
      else
        o.restart_rows = int(v);
    } else if (!std::strcmp(a, "--sample")) {
      if (i + 1 >= argc) return fail("--sample needs 2x2 or 1x1");
      const char *s = argv[++i];
      if (!std::strcmp(s, "2x2"))
        o.sample = 2;
      else if (!std::strcmp(s, "1x1"))
        o.sample = 1;
      else
        return fail("bad sampling '%s' (2x2 or 1x1)", s);
    } else if (!std::strcmp(a, "--depth")) {
      // cmd_convert hands over on the output extension alone, so its own option can turn up here
      // and gets a clearer message than an unknown one.
      return fail("--depth does not apply to JPEG output");
    } else if (a[0] == '-' && a[1]) {
      return fail("unknown option '%s'", a);
    } else if (!in) {
      in = a;
    } else if (!out) {
      out = a;
    } else {
      return fail("unexpected argument '%s'", a);
    }
  }
  if (!in || !out) return fail("usage: zynkit convert IN OUT.jpg --quality Q [options]");
  // The input type is taken from the content and not from the file name, so a misnamed picture
  // still loads.
  unsigned char head[64];
  size_t n = 0;
  if (FILE *f = std::fopen(in, "rb")) {
    n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
  } else {
    return fail("cannot open '%s'", in);
  }
  Picture pic;
  if (is_bmp(head, n)) {
    if (!load_bmp(in, pic)) return 1;
  } else if (is_tiff(head, n)) {
    if (!load_tiff(in, pic)) return 1;
  } else {
    return fail("'%s': not a BMP or TIFF picture", in);
  }
  // Repeats the side limit for BMP input, which load_bmp doesn't check, and applies it before the
  // output is created.
  if (pic.width == 0 || pic.height == 0 || pic.width > 65500 || pic.height > 65500)
    return fail("'%s': %u x %u is not a size JPEG can hold", in, unsigned(pic.width),
                unsigned(pic.height));
  // Opened only after the picture is in memory, so an unreadable input leaves an existing output
  // file untouched.
  FILE *f = std::fopen(out, "wb");
  if (!f) return fail("cannot create '%s'", out);
  int rc = compress(pic, o, f);
  // Buffered data may be written only at the close, so a full disk can show up here. An earlier
  // failure keeps its own status and is not reported twice.
  if (std::fclose(f) != 0 && rc == 0) rc = fail("cannot write '%s'", out);
  // No half-written file stays behind after a failure.
  if (rc) std::remove(out);
  return rc;
}

// ---- jpeg-transcode -------------------------------------------------------------

int transcode(const std::vector<unsigned char> &data, int mode, FILE *out, const char *in) {
  // Reader and writer each get a Catcher, so an error in either has its own jump target and text.
  Catcher cd, cc;
  jpeg_decompressor d;
  jpeg_compressor c;
  // Both objects are cleared before the recovery point because the cleanup destroys both, even
  // when the failure came before the second was created.
  std::memset(&d, 0, sizeof d);
  std::memset(&c, 0, sizeof c);
  d.error_manager = install(&cd);
  c.error_manager = install(&cc);
  if (setjmp(cd.jump) || setjmp(cc.jump)) {
    // install emptied both texts, so a non-empty one marks the codec that failed.
    const char *why = cd.text[0] ? cd.text : cc.text;
    jpeg_destroy_compress(&c);
    jpeg_destroy_decompress(&d);
    return fail("'%s': %s", in, why);
  }
  jpeg_create_decompress(&d);
  jpeg_create_compress(&c);
  d.max_pixels = kMaxPixels;
  jpeg_mem_src(&d, data.data(), data.size());
  // This failure comes back as a return value and not as a jump, so both objects have to be
  // released by hand.
  if (jpeg_read_header(&d, 1) != JPEG_HEADER_OK) {
    jpeg_destroy_compress(&c);
    jpeg_destroy_decompress(&d);
    return fail("'%s': no image in the file", in);
  }
  // The coefficient arrays belong to d, which therefore has to stay alive until the compressor has
  // finished; that fixes the order of the finish and destroy calls below.
  jpeg_virtual_block_array *arrays = jpeg_read_coefficients(&d);
  // Takes the size, sampling and quantization tables over from the source, so the coefficients
  // keep their meaning. The mode settings follow it because they adjust what it set up.
  jpeg_copy_critical_parameters(&d, &c);
  jpeg_stdio_dest(&c, out);
  if (mode == 1) jpeg_simple_progression(&c);
  if (mode == 2) c.optimize_tables = 1;
  jpeg_write_coefficients(&c, arrays);
  jpeg_finish_compress(&c);
  jpeg_finish_decompress(&d);
  jpeg_destroy_compress(&c);
  jpeg_destroy_decompress(&d);
  return 0;
}

const char kTranscodeUsage[] =
    "usage: zynkit jpeg-transcode IN.jpg OUT.jpg [--progressive|--optimize]\n\n"
    "Rewrites a JPEG file from its quantized coefficients, without decoding it:\n"
    "the picture is unchanged. --progressive writes a progressive file,\n"
    "--optimize a sequential one with optimized Huffman tables.\n";

int run_transcode(int argc, char **argv) {
  const char *in = nullptr, *out = nullptr;
  // 0 writes with the copied settings, 1 makes the file progressive and 2 optimizes the Huffman
  // tables.
  int mode = 0;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (is_help(a)) {
      std::fputs(kTranscodeUsage, stdout);
      return 0;
    } else if (!std::strcmp(a, "--progressive")) {
      // The test stands in both branches, so the conflict is found whichever option comes first.
      if (mode == 2) return fail("--progressive and --optimize exclude each other");
      mode = 1;
    } else if (!std::strcmp(a, "--optimize")) {
      if (mode == 1) return fail("--progressive and --optimize exclude each other");
      mode = 2;
    } else if (a[0] == '-' && a[1]) {
      return fail("unknown option '%s'", a);
    } else if (!in) {
      in = a;
    } else if (!out) {
      out = a;
    } else {
      return fail("unexpected argument '%s'", a);
    }
  }
  if (!in || !out) return fail("usage: zynkit jpeg-transcode IN.jpg OUT.jpg [--progressive|--optimize]");
  std::vector<unsigned char> data;
  // The whole input is in memory before the output is opened for writing.
  if (!read_file(in, data)) return 1;
  if (data.size() < 3 || data[0] != 0xFF || data[1] != 0xD8) return fail("'%s': not a JPEG file", in);
  FILE *f = std::fopen(out, "wb");
  if (!f) return fail("cannot create '%s'", out);
  int rc = transcode(data, mode, f, in);
  if (std::fclose(f) != 0 && rc == 0) rc = fail("cannot write '%s'", out);
  if (rc) std::remove(out);
  return rc;
}

// The lookup uses the exact lower-case extension, so both spellings need an entry for the same
// handler.
Register r_jpg(ConvertHandler{"jpg", run_convert});
Register r_jpeg(ConvertHandler{"jpeg", run_convert});
Register r_transcode(Command{"jpeg-transcode", "rewrite a JPEG file from its coefficients",
                             kTranscodeUsage, run_transcode});

}  // namespace
}  // namespace zynkit
