// `zynkit jpeg-transcode IN.jpg OUT.jpg` rewrites a JPEG file from its
// coefficients without decoding it. (Writing JPEG from other pictures is
// `zynkit convert`'s.)
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pictal/pictal.h"
#include "zynkit.h"

namespace zynkit {
namespace {

// The largest picture zynkit reads or transcodes, as for `info`.
constexpr uint64_t kMaxPixels = uint64_t(1) << 28;


// One per JPEG object: the library's error manager, the place to jump back to and the message
// text. mgr must stay the first member, because on_fatal receives a pointer to it and casts that
// to the whole Catcher.
struct Catcher {
  jpeg_error_manager mgr;
  jmp_buf jump;
  char text[JPEG_MSG_LENGTH];
};

// Never returns to the library: it saves the message and jumps back to the setjmp in transcode.
// longjmp runs no destructors, so transcode must not gain locals that need one.
void on_fatal(jpeg_common *obj) {
  Catcher *c = reinterpret_cast<Catcher *>(obj->error_manager);
  obj->error_manager->compose_message(obj, c->text);
  longjmp(c->jump, 1);
}
void on_message(jpeg_common *obj, int32_t level) {
  if (level < 0) obj->error_manager->warning_count++;
}

// The standard set-up goes first, since it fills the whole manager and the two handlers then
// replace its own. The empty text lets transcode tell which object failed.
jpeg_error_manager *install(Catcher *c) {
  jpeg_std_error(&c->mgr);
  c->mgr.on_fatal = on_fatal;
  c->mgr.on_message = on_message;
  c->text[0] = 0;
  return &c->mgr;
}

// ---- jpeg-transcode -------------------------------------------------------------

int transcode(const std::vector<unsigned char> &data, int mode, FILE *out, const char *in) {
  Catcher cd, cc;
  jpeg_decompressor d;
  jpeg_compressor c;
  // Zeroed before anything can fail, so the error branch can destroy an object whose create call
  // was never reached. The error_manager pointers have to be set after this.
  std::memset(&d, 0, sizeof d);
  std::memset(&c, 0, sizeof c);
  d.error_manager = install(&cd);
  c.error_manager = install(&cc);
  if (setjmp(cd.jump) || setjmp(cc.jump)) {
    const char *why = cd.text[0] ? cd.text : cc.text;
    jpeg_destroy_compress(&c);
    jpeg_destroy_decompress(&d);
    return fail("'%s': %s", in, why);
  }
  jpeg_create_decompress(&d);
  jpeg_create_compress(&c);
  // Set before the header is read, so the limit is in force when the size becomes known: 1 << 28
  // is 268435456 pixels, for instance 16384 by 16384.
  d.max_pixels = kMaxPixels;
  jpeg_mem_src(&d, data.data(), data.size());
  if (jpeg_read_header(&d, 1) != JPEG_HEADER_OK) {
    jpeg_destroy_compress(&c);
    jpeg_destroy_decompress(&d);
    return fail("'%s': no image in the file", in);
  }
  // The coefficient arrays belong to d, so d is finished and destroyed only after c has written
  // them.
  jpeg_virtual_block_array *arrays = jpeg_read_coefficients(&d);
  jpeg_copy_critical_parameters(&d, &c);
  jpeg_stdio_dest(&c, out);
  // Mode 0 adds nothing to the copied parameters. The progressive script depends on the
  // components, so it follows the copy.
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
  int mode = 0;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (is_help(a)) {
      std::fputs(kTranscodeUsage, stdout);
      return 0;
    } else if (!std::strcmp(a, "--progressive")) {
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
  if (!read_file(in, data)) return 1;
  // Checked before OUT is opened, because "wb" empties an existing file: input that is unreadable
  // or not a JPEG leaves OUT untouched.
  if (data.size() < 3 || data[0] != 0xFF || data[1] != 0xD8) return fail("'%s': not a JPEG file", in);
  FILE *f = std::fopen(out, "wb");
  if (!f) return fail("cannot create '%s'", out);
  int rc = transcode(data, mode, f, in);
  // fclose flushes the last bytes, so a full disk may show only here. An earlier error keeps its
  // own message.
  if (std::fclose(f) != 0 && rc == 0) rc = fail("cannot write '%s'", out);
  if (rc) std::remove(out);
  return rc;
}

Register r_transcode(Command{"jpeg-transcode", "rewrite a JPEG file from its coefficients",
                             kTranscodeUsage, run_transcode});

}  // namespace
}  // namespace zynkit
