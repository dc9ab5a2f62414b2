// `zynkit convert IN OUT --depth N`: loads an image, converts it to a
// surface of the given depth through the blitters and writes it in the
// format named by the output file's extension. Readers and writers are
// tables keyed by extension, so more formats slot in beside BMP.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zyn/zyn.h"
#include "zynkit.h"

namespace zynkit {
namespace {

// Returns the text after the last dot in lower case, so "Pic.BMP" gives "bmp". The results are
// compared with the lower-case keys of the writer table and handed to find_convert, which is why
// the case is folded here.
std::string extension(const char *path) {
  const char *dot = std::strrchr(path, '.');
  const char *slash = std::strrchr(path, '/');
  // A dot before the last slash belongs to a directory name: "a.b/out" has no extension and gives
  // an empty string.
  if (!dot || (slash && dot < slash)) return "";
  std::string e(dot + 1);
  // tolower is defined only for unsigned char values and EOF, so a byte above 127 in a path must
  // lose its sign before the call.
  for (char &c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

// The caller owns the surface returned. On null the message has already been printed through fail,
// so cmd_convert just returns 1.
ZYN_Surface *read_bmp(const char *path) {
  ZYN_RWops *rw = ZYN_RWFromFile(path, "rb");
  if (!rw) {
    fail("cannot open '%s': %s", path, ZYN_GetError());
    return nullptr;
  }
  // The final 1 hands the stream over to the call, so neither path below closes it; write_bmp does
  // the same when saving.
  ZYN_Surface *s = ZYN_LoadBMP_RW(rw, 1);
  if (!s) fail("'%s': %s", path, ZYN_GetError());
  return s;
}

int write_bmp(ZYN_Surface *s, const char *path) {
  ZYN_RWops *rw = ZYN_RWFromFile(path, "wb");
  if (!rw) return fail("cannot create '%s': %s", path, ZYN_GetError());
  if (ZYN_SaveBMP_RW(s, rw, 1) < 0) return fail("cannot write '%s': %s", path, ZYN_GetError());
  return 0;
}

// One input format. match gets the first bytes of the file and their count, which may be small or
// zero, so it must check n before it looks at a byte.
struct Reader {
  const char *name;
  bool (*match)(const unsigned char *head, size_t n);
  ZYN_Surface *(*read)(const char *path);
};
// One output format. ext is written in lower case without the dot, as extension() returns it.
struct Writer {
  const char *ext;
  int (*write)(ZYN_Surface *s, const char *path);
};

bool is_bmp(const unsigned char *h, size_t n) { return n >= 2 && h[0] == 'B' && h[1] == 'M'; }

// Inputs are recognised by their first bytes, outputs by their extension.
const Reader kReaders[] = {{"bmp", is_bmp, read_bmp}};
const Writer kWriters[] = {{"bmp", write_bmp}};

// The layout used for each depth: 3-3-2 colour cube palette at 8 bits,
// 5-5-5, 5-6-5, 8-8-8 and 8-8-8 in 32 bits.
ZYN_Surface *target_like(int depth, const ZYN_Surface *src) {
  // The masks stay zero for 8 bits, where pixels are palette indices rather than packed channels.
  uint32_t r = 0, g = 0, b = 0;
  switch (depth) {
    case 8: break;
    // Five bits per channel: red in bits 10 to 14, green in 5 to 9, blue in 0 to 4. The 16-bit
    // layout gives green a sixth bit, which moves red up by one.
    case 15: r = 0x7C00, g = 0x03E0, b = 0x001F; break;
    case 16: r = 0xF800, g = 0x07E0, b = 0x001F; break;
    case 24:
    case 32: r = 0xFF0000, g = 0x00FF00, b = 0x0000FF; break;
    // cmd_convert tests the depth against the same list before it calls here, so a new depth has
    // to be added in both places.
    default: return nullptr;
  }
  // A single pixel is enough, because the surface serves only to carry the pixel format that
  // ZYN_ConvertSurface takes as its model.
  ZYN_Surface *like = ZYN_CreateRGBSurface(0, 1, 1, depth, r, g, b, 0);
  if (like && depth == 8) {
    ZYN_Palette *p = like->format->palette;
    // An 8-bit source lends its own palette, so its colours survive the conversion. Sources of
    // other depths get the cube, in which index bits 7 to 5 are red, 4 to 2 green and 1 to 0 blue.
    if (src->format->palette && src->format->bits_per_pixel == 8) {
      std::memcpy(p->entries, src->format->palette->entries,
                  sizeof(ZYN_Color) * static_cast<size_t>(src->format->palette->color_count));
      p->color_count = src->format->palette->color_count;
    } else {
      for (int i = 0; i < 256; ++i) {
        // The top step 7 * 36 = 252 falls short of full brightness, so the two high bits of the
        // level fill the low bits: index 0xE0 gives 252 | 3 = 255, and index 0x80 gives 144 | 2 =
        // 146.
        p->entries[i].red = static_cast<uint8_t>(((i >> 5) & 7) * 36 | ((i >> 6) & 3));
        p->entries[i].green = static_cast<uint8_t>(((i >> 2) & 7) * 36 | ((i >> 3) & 3));
        p->entries[i].blue = static_cast<uint8_t>((i & 3) * 85);
      }
      p->color_count = 256;
    }
  }
  return like;
}

// Declared early because the registration below needs its address before the definition.
int cmd_convert(int argc, char **argv);

const char kUsage[] =
    "usage: zynkit convert IN OUT --depth N\n\n"
    "Loads IN, converts it to N bits per pixel (8, 15, 16, 24 or 32) through zyn's\n"
    "blitters and writes OUT in the format named by its extension (bmp). BMP files\n"
    "hold 8-bit palette or 24-bit pixels: other depths are stored as 24-bit after\n"
    "the conversion, so they keep its precision. At 8 bits the image keeps its own\n"
    "palette when it has one, else gets the 3-3-2 colour cube.\n"
    "\n"
    "usage: zynkit convert IN OUT.jpg --quality Q [--progressive] [--optimize]\n"
    "                     [--restart N] [--sample 2x2|1x1] [--grayscale]\n\n"
    "Compresses a BMP or TIFF image IN to the JPEG file OUT.\n";

Register r_convert(Command{"convert", "convert an image to another depth or format", kUsage,
                           cmd_convert});

// The output path of a convert command line: its second operand, where the
// options that take a value are skipped with their value.
const char *output_operand(int argc, char **argv) {
  // Each option that takes a value must be listed, for the JPEG handler's options too. In "a.bmp
  // --quality 90 b.jpg" the 90 would otherwise count as the second operand and hide the real
  // output name.
  static const char *const kWithValue[] = {"--depth", "--quality", "--restart", "--sample"};
  int seen = 0;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-' && argv[i][1] == '-') {
      for (const char *o : kWithValue)
        if (std::strcmp(argv[i], o) == 0) ++i;
      continue;
    }
    if (++seen == 2) return argv[i];
  }
  return nullptr;
}

int cmd_convert(int argc, char **argv) {
  // Output formats with options of their own (JPEG) take over the command.
  if (const char *target = output_operand(argc, argv)) {
    std::string ext = extension(target);
    // The handler gets the untouched argument list and parses it again from the start, so nothing
    // found here needs passing on.
    if (const ConvertHandler *h = find_convert(ext.c_str())) return h->run(argc, argv);
  }
  const char *in = nullptr, *out = nullptr;
  // Zero means that no depth was given; the parser below refuses 0 as a value, so the two can't be
  // confused.
  int depth = 0;
  for (int i = 1; i < argc; ++i) {
    if (is_help(argv[i])) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--depth") == 0) {
      if (i + 1 >= argc) return fail("--depth needs a value");
      char *end = nullptr;
      long v = std::strtol(argv[++i], &end, 10);
      // The test on *end rejects trailing text such as "16x". An empty value parses as 0 and fails
      // the lower bound.
      if (!end || *end || v <= 0 || v > 32) return fail("bad depth '%s'", argv[i]);
      depth = static_cast<int>(v);
    } else if (!in) {
      in = argv[i];
    } else if (!out) {
      out = argv[i];
    } else {
      return fail("unexpected argument '%s'", argv[i]);
    }
  }
  if (!in || !out || !depth) return fail("usage: zynkit convert IN OUT --depth N");
  if (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32)
    return fail("depth %d not supported (8, 15, 16, 24 or 32)", depth);
  std::string oe = extension(out);
  unsigned char head[64];
  size_t n = 0;
  if (FILE *f = std::fopen(in, "rb")) {
    n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
  } else {
    return fail("cannot open '%s'", in);
  }
  const Reader *reader = nullptr;
  // There is no break, so if several entries matched, the last one would be used. The writer loop
  // below works the same way.
  for (const Reader &r : kReaders)
    if (r.match(head, n)) reader = &r;
  if (!reader) return fail("'%s': not an image format zynkit can read (known: bmp)", in);
  const Writer *writer = nullptr;
  for (const Writer &w : kWriters)
    if (oe == w.ext) writer = &w;
  // Both formats are settled before any pixels are loaded, so a bad output name costs no decoding
  // and creates no file.
  if (!writer) return fail("'%s': unknown output format '%s' (known: bmp)", out, oe.c_str());

  ZYN_Surface *src = reader->read(in);
  if (!src) return 1;
  // src must still be alive here, since its palette may be copied into the model surface.
  ZYN_Surface *like = target_like(depth, src);
  if (!like) {
    ZYN_FreeSurface(src);
    return fail("cannot make a %d-bit surface: %s", depth, ZYN_GetError());
  }
  ZYN_Surface *conv = ZYN_ConvertSurface(src, like->format, 0);
  ZYN_FreeSurface(like);
  ZYN_FreeSurface(src);
  if (!conv) return fail("cannot convert '%s' to %d bits: %s", in, depth, ZYN_GetError());
  // The status is kept so that the converted surface is freed whether or not the write succeeded.
  int rc = writer->write(conv, out);
  ZYN_FreeSurface(conv);
  return rc;
}

}  // namespace
}  // namespace zynkit
