// JPEG files: `zynkit info FILE.jpg` lists the marker segments, the frame
// with its components and sampling, every scan, the JFIF and Adobe data, and
// then decodes the image with pictal to report whether it is intact.
#include <cinttypes>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pictal/pictal.h"
#include "zynkit.h"

namespace zynkit {
namespace {

// Checks the SOI marker and the 0xFF that opens the next one. The count is tested first, so a file
// shorter than three bytes is simply no match.
bool match_jpeg(const unsigned char *h, size_t n) {
  return n >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF;
}

// Returns either a constant string or buf, so the result is good only as long as buf is and until
// the next call with it. The fixed names are tested first because DHT (0xC4) and DAC (0xCC) lie
// inside the 0xC0 to 0xCF range and would otherwise print as SOF4 and SOF12.
const char *marker_name(int code, char *buf, size_t size) {
  switch (code) {
    case 0xD8: return "SOI";
    case 0xD9: return "EOI";
    case 0xDA: return "SOS";
    case 0xDB: return "DQT";
    case 0xC4: return "DHT";
    case 0xDD: return "DRI";
    case 0xCC: return "DAC";
    case 0xDC: return "DNL";
    case 0xFE: return "COM";
    default: break;
  }
  if (code >= 0xE0 && code <= 0xEF) {
    std::snprintf(buf, size, "APP%d", code - 0xE0);
  } else if (code >= 0xC0 && code <= 0xCF) {
    std::snprintf(buf, size, "SOF%d", code - 0xC0);
  } else if (code >= 0xD0 && code <= 0xD7) {
    std::snprintf(buf, size, "RST%d", code - 0xD0);
  } else {
    std::snprintf(buf, size, "0x%02X", code);
  }
  return buf;
}

const char *frame_kind(int code) {
  switch (code) {
    case 0xC0: return "baseline sequential, Huffman";
    case 0xC1: return "extended sequential, Huffman";
    case 0xC2: return "progressive, Huffman";
    case 0xC3: return "lossless, Huffman";
    case 0xC9: return "extended sequential, arithmetic";
    case 0xCA: return "progressive, arithmetic";
    default: return "other";
  }
}

const char *space_name(int cs) {
  switch (cs) {
    case JPEG_CS_GRAYSCALE: return "grayscale";
    case JPEG_CS_RGB: return "RGB";
    case JPEG_CS_YCBCR: return "YCbCr";
    case JPEG_CS_CMYK: return "CMYK";
    case JPEG_CS_YCCK: return "YCCK";
    default: return "unknown";
  }
}

// Walks the marker segments; scans are skipped to their next marker.
void list_segments(const std::vector<unsigned char> &b, FILE *out) {
  // Starts behind the two SOI bytes, whose name is already in the line; print_jpeg gets here for
  // files that match_jpeg has accepted.
  size_t i = 2, n = b.size();
  std::string line = "  markers: SOI";
  int scans = 0, restarts = 0;
  // Scan details are collected apart and printed after the marker list, so they don't break up its
  // lines.
  std::string scan_lines;
  char name[16];
  while (i + 1 < n) {
    if (b[i] != 0xFF) {
      std::fprintf(out, "%s\n  (garbage at offset %zu)\n%s", line.c_str(), i, scan_lines.c_str());
      return;
    }
    while (i < n && b[i] == 0xFF) i++;
    // A marker may be preceded by extra 0xFF fill bytes; the loop above skips them all, and the
    // file can end within them.
    if (i >= n) break;
    int code = b[i++];
    // These markers stand alone with no length field, so reading one would take the following
    // bytes for a size.
    if (code == 0xD9 || code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
      line += " ";
      line += marker_name(code, name, sizeof name);
      if (code == 0xD9) break;
      continue;
    }
    if (i + 2 > n) break;
    // The length is big-endian and counts its own two bytes: 0x00 0x43 is 67, which leaves 65
    // bytes of payload. Adding len to i therefore lands on the next marker.
    size_t len = size_t(b[i]) << 8 | b[i + 1];
    const unsigned char *p = &b[i + 2];
    size_t avail = n - i - 2;
    line += " ";
    line += marker_name(code, name, sizeof name);
    line += "(" + std::to_string(len) + ")";
    if (line.size() > 72) {
      std::fprintf(out, "%s\n", line.c_str());
      line = "          ";
    }
    // Together the two conditions make p[0] to p[len - 3] readable. A scan header that is too
    // short or cut off is stepped over by its length like other segments.
    if (code == 0xDA && len >= 6 && avail >= len - 2) {
      scans++;
      size_t nc = p[0];
      std::string comps;
      // Each component takes two bytes, its id and its table selectors. The count comes from the
      // file, so the second condition stops the loop at the end of the header.
      for (size_t k = 0; k < nc && 2 + 2 * k < len - 2; k++) {
        if (k) comps += ",";
        comps += std::to_string(p[1 + 2 * k]);
      }
      // Offset of the three bytes after the component list. With three components t is 7, and a
      // header of length 12 has ten payload bytes, so 7 + 3 just fits.
      size_t t = 1 + 2 * nc;
      if (t + 3 <= len - 2) {
        // Ah and Al share one byte, Ah in the high half: 0x21 prints as Ah=2 Al=1.
        scan_lines += "    scan " + std::to_string(scans) + ": components " + comps +
                      ", Ss=" + std::to_string(p[t]) + " Se=" + std::to_string(p[t + 1]) +
                      " Ah=" + std::to_string(p[t + 2] >> 4) +
                      " Al=" + std::to_string(p[t + 2] & 15) + "\n";
      }
      // Entropy-coded data runs to the next marker other than RSTn.
      i += len;
      while (i + 1 < n) {
        // Inside coded data 0xFF 0x00 stands for a data byte 0xFF, and a second 0xFF is fill, so
        // neither ends the scan. At a real marker i stays on its 0xFF, where the outer loop
        // expects it.
        if (b[i] == 0xFF && b[i + 1] != 0 && b[i + 1] != 0xFF) {
          if (b[i + 1] >= 0xD0 && b[i + 1] <= 0xD7) {
            restarts++;
            i += 2;
            continue;
          }
          break;
        }
        i++;
      }
      continue;
    }
    i += len;
  }
  std::fprintf(out, "%s\n", line.c_str());
  std::fprintf(out, "  scans: %d, restart markers: %d\n%s", scans, restarts, scan_lines.c_str());
}

// mgr must remain the first member: the callbacks receive a pointer to it and cast that to the
// whole Catch.
struct Catch {
  jpeg_error_manager mgr;
  jmp_buf jump;
  char text[JPEG_MSG_LENGTH];
  int warnings;
  char first_warning[JPEG_MSG_LENGTH];
};

// Must not return to the codec, so it jumps back to describe. The message is composed first, while
// the codec object still holds the details of the error.
void on_fatal(jpeg_common *obj) {
  Catch *c = reinterpret_cast<Catch *>(obj->error_manager);
  obj->error_manager->compose_message(obj, c->text);
  longjmp(c->jump, 1);
}

// Negative levels are warnings; the rest is trace output and dropped. All warnings are counted,
// but only the text of the first is kept for the report.
void on_message(jpeg_common *obj, int32_t level) {
  Catch *c = reinterpret_cast<Catch *>(obj->error_manager);
  if (level >= 0) return;
  if (c->warnings++ == 0) obj->error_manager->compose_message(obj, c->first_warning);
}

// Reads the header and decodes the image. Only plain records live in this
// frame: a fatal error comes back here by longjmp.
int describe(const unsigned char *data, size_t size, FILE *out, Catch *c, jpeg_decompressor *d,
             std::vector<unsigned char> *row) {
  memset(c, 0, sizeof *c);
  memset(d, 0, sizeof *d);
  // Fills the whole manager with defaults, so the two callbacks have to be set after it.
  jpeg_std_error(&c->mgr);
  c->mgr.on_fatal = on_fatal;
  c->mgr.on_message = on_message;
  d->error_manager = &c->mgr;
  // The recovery point is set before the first codec call on d. Since d was zeroed above, the
  // cleanup finds null fields rather than stack or leftover data even if creation itself fails.
  if (setjmp(c->jump)) {
    jpeg_destroy_decompress(d);
    return -1;
  }
  jpeg_create_decompress(d);
  // 2^28 is 268,435,456 pixels, for example 16384 x 16384.
  d->max_pixels = uint64_t(1) << 28;
  jpeg_mem_src(d, data, size);
  jpeg_read_header(d, true);
  std::fprintf(out, "  frame: %s, %" PRIu32 "x%" PRIu32 ", %d-bit, %d component%s\n",
               d->progressive ? "progressive" : "sequential", d->width, d->height, d->precision,
               d->component_count, d->component_count == 1 ? "" : "s");
  for (int i = 0; i < d->component_count; i++) {
    const jpeg_component *k = &d->components[i];
    std::fprintf(out, "    component %d: id %d, sampling %dx%d, quantization table %d\n", i,
                 k->id, k->h_factor, k->v_factor, k->quant_slot);
  }
  std::fprintf(out, "  colour space: %s", space_name(d->file_colour_space));
  if (d->has_jfif)
    std::fprintf(out, ", JFIF %d.%02d, density %dx%d (unit %d)", d->jfif_major, d->jfif_minor,
                 d->density_x, d->density_y, d->density_kind);
  if (d->has_adobe) std::fprintf(out, ", Adobe transform %d", d->adobe_colour_transform);
  std::fprintf(out, "\n");
  if (d->restart_mcus) std::fprintf(out, "  restart interval: %" PRIu32 " MCUs\n", d->restart_mcus);
  jpeg_start_decompress(d);
  // The one row buffer is overwritten by each scanline: the pixels are not used, and decoding runs
  // only to bring out errors and warnings.
  row->resize(size_t(d->scaled_width) * d->pixel_channels + 16);
  jpeg_sample_row rows[1] = {row->data()};
  // A call that delivers no row ends the loop, which would otherwise never finish.
  while (d->rows_delivered < d->scaled_height)
    if (jpeg_read_scanlines(d, rows, 1) == 0) break;
  std::fprintf(out, "  decoded: %" PRIu32 "x%" PRIu32 ", %d channel%s as %s\n", d->scaled_width,
               d->scaled_height, d->pixel_channels, d->pixel_channels == 1 ? "" : "s",
               space_name(d->target_colour_space));
  jpeg_finish_decompress(d);
  jpeg_destroy_decompress(d);
  // Zero means intact and a positive number counts the warnings; -1 is kept for the fatal path
  // above.
  return c->warnings;
}

int print_jpeg(const char *path, FILE *out) {
  std::vector<unsigned char> b;
  if (!read_file(path, b)) return 1;
  std::fprintf(out, "%s: JPEG, %zu bytes\n", path, b.size());
  // The frame type, from the first SOF marker.
  for (size_t i = 2; i + 1 < b.size(); i++) {
    // Three codes in the SOF range are no frame headers and are left out: DHT (0xC4), the reserved
    // 0xC8 and DAC (0xCC).
    if (b[i] == 0xFF && b[i + 1] >= 0xC0 && b[i + 1] <= 0xCF && b[i + 1] != 0xC4 &&
        b[i + 1] != 0xC8 && b[i + 1] != 0xCC) {
      std::fprintf(out, "  process: %s (SOF%d)\n", frame_kind(b[i + 1]), b[i + 1] - 0xC0);
      break;
    }
  }
  list_segments(b, out);
  // Static storage keeps these records off the stack. describe clears both on entry, so files can
  // be printed one after another, but not from two threads at once.
  static Catch c;
  static jpeg_decompressor d;
  std::vector<unsigned char> row;
  // row lives in this frame and is passed by pointer, so a longjmp inside describe doesn't bypass
  // its destructor. The text in c also outlives the jump and can be printed below.
  int w = describe(b.data(), b.size(), out, &c, &d, &row);
  if (w < 0) return fail("'%s': %s", path, c.text);
  if (w > 0) std::fprintf(out, "  %d warning%s: %s\n", w, w == 1 ? "" : "s", c.first_warning);
  else std::fprintf(out, "  data intact\n");
  return 0;
}

Register r_jpeg(InfoHandler{"JPEG", match_jpeg, print_jpeg, 10});

}  // namespace
}  // namespace zynkit
