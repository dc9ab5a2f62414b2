// Printing the current directory in human-readable form.
#include <cstdlib>
#include <cstring>

#include "tagrim/tiffint.h"

namespace {

// Writes a readable dump of the current TIFF directory to a stdio stream. TIFFPrintDirectory is
// the entry point: it walks the fixed fields, printing a field when its bit is set, then passes
// the tag list to print_custom, calls an optional printdir hook and ends with the strip or tile
// table. print_custom offers a value to print_special first and falls back to print_value, which
// formats by the declared type of the tag. Long tables appear in full when the matching bit in
// flags is set.
const char *const kPhotoNames[] = {
    "min-is-white", "min-is-black", "RGB color", "palette color (RGB from colormap)", "transparency mask",
    "separated", "YCbCr", "7 (0x7)", "CIE L*a*b*",
};

// Indexed directly by the orientation value. TIFF numbers orientations from 1 to 8, so slot 0 is a
// filler that prints the bare number and keeps the other entries lined up: 6 gives "row 0 rhs, col
// 0 top".
const char *const kOrientNames[] = {
    "0 (0x0)", "row 0 top, col 0 lhs", "row 0 top, col 0 rhs", "row 0 bottom, col 0 rhs",
    "row 0 bottom, col 0 lhs", "row 0 lhs, col 0 top", "row 0 rhs, col 0 top", "row 0 rhs, col 0 bottom",
    "row 0 lhs, col 0 bottom",
};

// Formats count elements of raw as one comma-separated line. The type in fip decides how raw is
// cast, so the stored array must already have that element layout. With count 0 the loop is
// skipped and raw is never touched, which is why print_custom may pass a null pointer.
void print_value(FILE *fd, const TIFFFieldInfo *fip, uint32_t count, const void *raw) {
  std::fprintf(fd, "  %s: ", fip->name ? fip->name : "");
  for (uint32_t j = 0; j < count; ++j) {
    switch (fip->type) {
      case TIFF_BYTE: std::fprintf(fd, "%u", ((const uint8_t *)raw)[j]); break;
      case TIFF_UNDEFINED: std::fprintf(fd, "0x%x", (unsigned)((const uint8_t *)raw)[j]); break;
      case TIFF_SBYTE: std::fprintf(fd, "%d", ((const int8_t *)raw)[j]); break;
      case TIFF_SHORT: std::fprintf(fd, "%u", ((const uint16_t *)raw)[j]); break;
      case TIFF_SSHORT: std::fprintf(fd, "%d", ((const int16_t *)raw)[j]); break;
      case TIFF_LONG: std::fprintf(fd, "%lu", (unsigned long)((const uint32_t *)raw)[j]); break;
      case TIFF_SLONG: std::fprintf(fd, "%ld", (long)((const int32_t *)raw)[j]); break;
      // Rationals are held in memory as float, not as numerator and denominator pairs, so the
      // three types share one cast.
      case TIFF_RATIONAL: case TIFF_SRATIONAL: case TIFF_FLOAT:
        std::fprintf(fd, "%f", (double)((const float *)raw)[j]);
        break;
      case TIFF_DOUBLE: std::fprintf(fd, "%f", ((const double *)raw)[j]); break;
      case TIFF_IFD: std::fprintf(fd, "0x%lx", (unsigned long)((const uint32_t *)raw)[j]); break;
      case TIFF_ASCII:
        std::fprintf(fd, "%s", (const char *)raw);
        // The whole string went out in one call, so the loop must stop here. Setting j to count
        // also makes the comma test below fail: with count 5, j is 5 and 5 < 4 is false.
        j = count;
        break;
      default:
        std::fprintf(fd, "<unsupported data type in TIFFPrint>");
        // An unknown type has no known element size, so the message is printed once instead of
        // once per element.
        j = count;
        break;
    }
    // Puts a comma after each element but the last: for count 3, after j = 0 and j = 1. The
    // unsigned count - 1 cannot wrap here, because the loop body runs only when count is at least
    // 1.
    if (j < count - 1) std::fprintf(fd, ",");
  }
  std::fprintf(fd, "\n");
}

// The special forms of some custom tags; false to print generically.
bool print_special(TIFF *tif, FILE *fd, uint32_t tag, uint32_t count, const void *raw) {
  TIFFDirRecord &td = tif->dir;
  switch (tag) {
    case TIFFTAG_WHITEPOINT:
      // Two elements are read below. A shorter value goes back to the caller, which prints it in
      // the generic form instead.
      if (count < 2) return false;
      std::fprintf(fd, "  White Point: %g-%g\n", (double)((const float *)raw)[0], (double)((const float *)raw)[1]);
      return true;
    case TIFFTAG_INKSET: {
      // Reads one element without checking count. This relies on print_custom having dropped empty
      // and null values before the call.
      uint16_t v = *(const uint16_t *)raw;
      std::fprintf(fd, "  Ink Set: ");
      if (v == INKSET_CMYK) std::fprintf(fd, "CMYK\n");
      else std::fprintf(fd, "%u (0x%x)\n", v, v);
      return true;
    }
    case TIFFTAG_DOTRANGE:
      if (count < 2) return false;
      std::fprintf(fd, "  Dot Range: %u-%u\n", ((const uint16_t *)raw)[0], ((const uint16_t *)raw)[1]);
      return true;
    case TIFFTAG_REFERENCEBLACKWHITE: {
      std::fprintf(fd, "  Reference Black/White:\n");
      // At most three pairs are printed, one per sample. The loop also needs both halves of a pair
      // to be present: with 3 samples and count 5, i = 1 reads elements 2 and 3, and i = 2 stops
      // because 5 < 5 is false.
      uint32_t n = td.samples_per_pixel < 3 ? td.samples_per_pixel : 3;
      for (uint32_t i = 0; i < n && 2 * i + 1 < count; ++i)
        std::fprintf(fd, "    %2d: %5g %5g\n", (int)i, (double)((const float *)raw)[2 * i],
                     (double)((const float *)raw)[2 * i + 1]);
      return true;
    }
    case TIFFTAG_XMLPACKET:
      std::fprintf(fd, "  XMLPacket (XMP Metadata):\n");
      // Written by length, since the packet is a block of count bytes and need not end in a NUL.
      // The bytes go out as they are, without the escaping that _TIFFprintAscii does.
      std::fwrite(raw, 1, count, fd);
      std::fprintf(fd, "\n");
      return true;
    case TIFFTAG_RICHTIFFIPTC:
      // The count for this tag is in 32-bit units, hence the factor: a count of 10 is reported as
      // 40 bytes. The two block tags below count in bytes already.
      std::fprintf(fd, "  RichTIFFIPTC Data: <present>, %lu bytes\n", (unsigned long)count * 4);
      return true;
    case TIFFTAG_PHOTOSHOP:
      std::fprintf(fd, "  Photoshop Data: <present>, %lu bytes\n", (unsigned long)count);
      return true;
    case TIFFTAG_ICCPROFILE:
      std::fprintf(fd, "  ICC Profile: <present>, %lu bytes\n", (unsigned long)count);
      return true;
    case TIFFTAG_STONITS:
      std::fprintf(fd, "  Sample to Nits conversion factor: %.4e\n", *(const double *)raw);
      return true;
    default: return false;
  }
}

// Prints the entries of the custom tag list in list order. An entry is either skipped, taken by
// print_special, or printed generically, so it appears at most once.
void print_custom(TIFF *tif, FILE *fd) {
  TIFFDirRecord &td = tif->dir;
  for (int32_t i = 0; i < td.custom_count; ++i) {
    const TIFFTagValue &tv = td.custom_values[i];
    const TIFFFieldInfo *fip = tv.info;
    // The entry's own description is not enough: the tag must also still be found in the field
    // table of this handle, or the entry is passed over.
    if (!fip || !TIFFFindFieldInfo(tif, fip->tag, TIFF_NOTYPE)) continue;
    // The values as the get-field call would hand them out, straight from
    // the list entry.
    uint32_t count = tv.count < 0 ? 0 : (uint32_t)tv.count;
    if (!tv.value && count > 0) continue;
    if (count == 0) {
      // An empty value is shown as a bare name line, and only for tags whose count is passed along
      // with the value. Leaving through continue keeps a zero count away from print_special, which
      // reads the first element of some tags unchecked.
      if (fip->count_passed) print_value(fd, fip, 0, nullptr);
      continue;
    }
    if (print_special(tif, fd, fip->tag, count, tv.value)) continue;
    print_value(fd, fip, count, tv.value);
  }
}

}  // namespace

// Writes a NUL-terminated string with non-printing bytes escaped. Bytes 0x20 to 0x7e pass through
// unchanged, which includes quotes and backslashes, so the output is meant for reading and cannot
// be parsed back without ambiguity.
void _TIFFprintAscii(FILE *fd, const char *cp) {
  for (; *cp != '\0'; cp++) {
    // Made unsigned first, because a plain char may be signed: 0xe9 would otherwise be negative
    // and print as a long octal number instead of \351.
    unsigned char c = (unsigned char)*cp;
    if (c >= 0x20 && c < 0x7f) {
      std::fputc(c, fd);
      continue;
    }
    const char *tp;
    // The string is a table of pairs, the raw byte followed by the letter that names it. Stepping
    // by 2 compares raw bytes only, so a letter is never mistaken for a key. If nothing matches,
    // tp ends on the terminating NUL, which the next test uses.
    for (tp = "\tt\bb\rr\nn\vv"; *tp; tp += 2)
      if ((unsigned char)*tp == c) break;
    // A tab finds the first pair and prints as \t. A byte of 0x01 matches no pair and prints as
    // \001, always three octal digits so that a following digit is not read as part of it.
    if (*tp) std::fprintf(fd, "\\%c", tp[1]);
    else std::fprintf(fd, "\\%03o", c);
  }
}

void _TIFFprintAsciiTag(FILE *fd, const char *name, const char *value) {
  std::fprintf(fd, "  %s: \"", name);
  _TIFFprintAscii(fd, value);
  std::fprintf(fd, "\"\n");
}

// Only the bits of flags tested below have an effect here, though the printdir hook receives the
// full value. The order of the blocks is the order of the output, so moving one changes the dump.
extern "C" void TIFFPrintDirectory(TIFF *tif, FILE *fd, long flags) {
  TIFFDirRecord &td = tif->dir;
  std::fprintf(fd, "TIFF Directory at offset 0x%lx (%lu)\n", (unsigned long)tif->current_dir_offset,
               (unsigned long)tif->current_dir_offset);
  if (TIFFFieldSet(td, FIELD_SUBFILETYPE)) {
    std::fprintf(fd, "  Subfile Type:");
    // The separator starts as a space and becomes a slash after the first name. A value of 3
    // therefore prints as "reduced-resolution image/multi-page document (3 = 0x3)", and 0 prints
    // just the numbers.
    const char *sep = " ";
    if (td.subfile_type & FILETYPE_REDUCEDIMAGE) {
      std::fprintf(fd, "%sreduced-resolution image", sep);
      sep = "/";
    }
    if (td.subfile_type & FILETYPE_PAGE) {
      std::fprintf(fd, "%smulti-page document", sep);
      sep = "/";
    }
    if (td.subfile_type & FILETYPE_MASK) std::fprintf(fd, "%stransparency mask", sep);
    std::fprintf(fd, " (%lu = 0x%lx)\n", (unsigned long)td.subfile_type, (unsigned long)td.subfile_type);
  }
  if (TIFFFieldSet(td, FIELD_IMAGEDIMENSIONS)) {
    std::fprintf(fd, "  Image Width: %lu Image Length: %lu", (unsigned long)td.image_width,
                 (unsigned long)td.image_length);
    if (TIFFFieldSet(td, FIELD_IMAGEDEPTH)) std::fprintf(fd, " Image Depth: %lu", (unsigned long)td.image_depth);
    std::fprintf(fd, "\n");
  }
  if (TIFFFieldSet(td, FIELD_TILEDIMENSIONS)) {
    std::fprintf(fd, "  Tile Width: %lu Tile Length: %lu", (unsigned long)td.tile_width,
                 (unsigned long)td.tile_length);
    if (TIFFFieldSet(td, FIELD_TILEDEPTH)) std::fprintf(fd, " Tile Depth: %lu", (unsigned long)td.tile_depth);
    std::fprintf(fd, "\n");
  }
  if (TIFFFieldSet(td, FIELD_RESOLUTION)) {
    std::fprintf(fd, "  Resolution: %g, %g", (double)td.x_resolution, (double)td.y_resolution);
    // The unit is nested here because it only has meaning next to a resolution. With no unit set,
    // the two numbers stand alone on the line.
    if (TIFFFieldSet(td, FIELD_RESOLUTIONUNIT)) {
      switch (td.resolution_unit) {
        case RESUNIT_NONE: std::fprintf(fd, " (unitless)"); break;
        case RESUNIT_INCH: std::fprintf(fd, " pixels/inch"); break;
        case RESUNIT_CENTIMETER: std::fprintf(fd, " pixels/cm"); break;
        default: std::fprintf(fd, " (unit %u = 0x%x)", td.resolution_unit, td.resolution_unit); break;
      }
    }
    std::fprintf(fd, "\n");
  }
  if (TIFFFieldSet(td, FIELD_POSITION))
    std::fprintf(fd, "  Position: %g, %g\n", (double)td.x_position, (double)td.y_position);
  if (TIFFFieldSet(td, FIELD_BITSPERSAMPLE)) std::fprintf(fd, "  Bits/Sample: %u\n", td.bits_per_sample);
  if (TIFFFieldSet(td, FIELD_SAMPLEFORMAT)) {
    std::fprintf(fd, "  Sample Format: ");
    switch (td.sample_format) {
      case SAMPLEFORMAT_VOID: std::fprintf(fd, "void\n"); break;
      case SAMPLEFORMAT_INT: std::fprintf(fd, "signed integer\n"); break;
      case SAMPLEFORMAT_UINT: std::fprintf(fd, "unsigned integer\n"); break;
      case SAMPLEFORMAT_IEEEFP: std::fprintf(fd, "IEEE floating point\n"); break;
      case SAMPLEFORMAT_COMPLEXINT: std::fprintf(fd, "complex signed integer\n"); break;
      case SAMPLEFORMAT_COMPLEXIEEEFP: std::fprintf(fd, "complex IEEE floating point\n"); break;
      default: std::fprintf(fd, "%u (0x%x)\n", td.sample_format, td.sample_format); break;
    }
  }
  if (TIFFFieldSet(td, FIELD_COMPRESSION)) {
    // The name comes from the codec table; a scheme with no codec there is shown by number
    // instead.
    const TIFFCodec *c = TIFFFindCODEC(td.compression);
    std::fprintf(fd, "  Compression Scheme: ");
    if (c) std::fprintf(fd, "%s\n", c->name);
    else std::fprintf(fd, "%u (0x%x)\n", td.compression, td.compression);
  }
  if (TIFFFieldSet(td, FIELD_PHOTOMETRIC)) {
    std::fprintf(fd, "  Photometric Interpretation: ");
    // The bound comes from the size of the table, so adding a name needs no other change. Values 0
    // to 8 are looked up directly, with 7 as a filler. The two Log2 values lie far outside the
    // table and are tested one by one, and anything else, such as 9, prints as "9 (0x9)".
    if (td.photometric < sizeof(kPhotoNames) / sizeof(kPhotoNames[0]))
      std::fprintf(fd, "%s\n", kPhotoNames[td.photometric]);
    else if (td.photometric == PHOTOMETRIC_LOGL)
      std::fprintf(fd, "CIE Log2(L)\n");
    else if (td.photometric == PHOTOMETRIC_LOGLUV)
      std::fprintf(fd, "CIE Log2(L) (u',v')\n");
    else
      std::fprintf(fd, "%u (0x%x)\n", td.photometric, td.photometric);
  }
  if (TIFFFieldSet(td, FIELD_EXTRASAMPLES) && td.extra_samples) {
    std::fprintf(fd, "  Extra Samples: %u<", td.extra_samples);
    const char *sep = "";
    for (uint16_t i = 0; i < td.extra_samples; ++i) {
      std::fprintf(fd, "%s", sep);
      // The count can be set without a list of kinds. Each extra sample then counts as kind 0,
      // which prints as "unspecified".
      uint16_t k = td.extra_sample_kinds ? td.extra_sample_kinds[i] : 0;
      switch (k) {
        case EXTRASAMPLE_UNSPECIFIED: std::fprintf(fd, "unspecified"); break;
        case EXTRASAMPLE_ASSOCALPHA: std::fprintf(fd, "assoc-alpha"); break;
        case EXTRASAMPLE_UNASSALPHA: std::fprintf(fd, "unassoc-alpha"); break;
        default: std::fprintf(fd, "%u (0x%x)", k, k); break;
      }
      sep = ", ";
    }
    std::fprintf(fd, ">\n");
  }
  if (TIFFFieldSet(td, FIELD_INKNAMES) && td.ink_names) {
    std::fprintf(fd, "  Ink Names: ");
    const char *cp = td.ink_names;
    const char *end = cp + td.ink_names_length;
    const char *sep = "";
    // The names lie back to back, each ended by a NUL. Two limits end the walk: one name per
    // sample, and the end of the stored block.
    for (uint16_t i = td.samples_per_pixel; i > 0 && cp < end; --i) {
      std::fputs(sep, fd);
      _TIFFprintAscii(fd, cp);
      // Skips the name and its NUL. For a 13-byte block holding "cyan" and "magenta", cp moves
      // from 0 to 5 and then to 13, which equals end and stops the loop even if more samples
      // remain.
      cp += std::strlen(cp) + 1;
      sep = ", ";
    }
    std::fputs("\n", fd);
  }
  if (TIFFFieldSet(td, FIELD_THRESHHOLDING)) {
    std::fprintf(fd, "  Thresholding: ");
    switch (td.thresholding) {
      case 1: std::fprintf(fd, "bilevel art scan\n"); break;
      case 2: std::fprintf(fd, "halftone or dithered scan\n"); break;
      case 3: std::fprintf(fd, "error diffused\n"); break;
      default: std::fprintf(fd, "%u (0x%x)\n", td.thresholding, td.thresholding); break;
    }
  }
  if (TIFFFieldSet(td, FIELD_FILLORDER)) {
    std::fprintf(fd, "  FillOrder: ");
    switch (td.fill_order) {
      case FILLORDER_MSB2LSB: std::fprintf(fd, "msb-to-lsb\n"); break;
      case FILLORDER_LSB2MSB: std::fprintf(fd, "lsb-to-msb\n"); break;
      default: std::fprintf(fd, "%u (0x%x)\n", td.fill_order, td.fill_order); break;
    }
  }
  if (TIFFFieldSet(td, FIELD_YCBCRSUBSAMPLING)) {
    // Filled from the directory first, so h and v already hold printable values if the lookup
    // below leaves them alone.
    uint16_t h = td.ycbcr_subsampling[0], v = td.ycbcr_subsampling[1];
    TIFFGetField(tif, TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
    std::fprintf(fd, "  YCbCr Subsampling: %u, %u\n", h, v);
  }
  if (TIFFFieldSet(td, FIELD_YCBCRPOSITIONING)) {
    std::fprintf(fd, "  YCbCr Positioning: ");
    switch (td.ycbcr_positioning) {
      case 1: std::fprintf(fd, "centered\n"); break;
      case 2: std::fprintf(fd, "cosited\n"); break;
      default: std::fprintf(fd, "%u (0x%x)\n", td.ycbcr_positioning, td.ycbcr_positioning); break;
    }
  }
  if (TIFFFieldSet(td, FIELD_HALFTONEHINTS))
    std::fprintf(fd, "  Halftone Hints: light %u dark %u\n", td.halftone_hints[0], td.halftone_hints[1]);
  if (TIFFFieldSet(td, FIELD_ORIENTATION)) {
    std::fprintf(fd, "  Orientation: ");
    if (td.orientation < sizeof(kOrientNames) / sizeof(kOrientNames[0]))
      std::fprintf(fd, "%s\n", kOrientNames[td.orientation]);
    else
      std::fprintf(fd, "%u (0x%x)\n", td.orientation, td.orientation);
  }
  if (TIFFFieldSet(td, FIELD_SAMPLESPERPIXEL)) std::fprintf(fd, "  Samples/Pixel: %u\n", td.samples_per_pixel);
  if (TIFFFieldSet(td, FIELD_ROWSPERSTRIP)) {
    std::fprintf(fd, "  Rows/Strip: ");
    // The all-ones value is the TIFF default meaning that the whole image is one strip, so it is
    // shown as a word and not as 4294967295.
    if (td.rows_per_strip == 0xFFFFFFFFu) std::fprintf(fd, "(infinite)\n");
    else std::fprintf(fd, "%lu\n", (unsigned long)td.rows_per_strip);
  }
  if (TIFFFieldSet(td, FIELD_MINSAMPLEVALUE)) std::fprintf(fd, "  Min Sample Value: %u\n", td.min_sample);
  if (TIFFFieldSet(td, FIELD_MAXSAMPLEVALUE)) std::fprintf(fd, "  Max Sample Value: %u\n", td.max_sample);
  if (TIFFFieldSet(td, FIELD_SMINSAMPLEVALUE)) std::fprintf(fd, "  SMin Sample Value: %g\n", td.smin_sample);
  if (TIFFFieldSet(td, FIELD_SMAXSAMPLEVALUE)) std::fprintf(fd, "  SMax Sample Value: %g\n", td.smax_sample);
  if (TIFFFieldSet(td, FIELD_PLANARCONFIG)) {
    std::fprintf(fd, "  Planar Configuration: ");
    switch (td.planar_config) {
      case PLANARCONFIG_CONTIG: std::fprintf(fd, "single image plane\n"); break;
      case PLANARCONFIG_SEPARATE: std::fprintf(fd, "separate image planes\n"); break;
      default: std::fprintf(fd, "%u (0x%x)\n", td.planar_config, td.planar_config); break;
    }
  }
  if (TIFFFieldSet(td, FIELD_PAGENUMBER))
    std::fprintf(fd, "  Page Number: %u-%u\n", td.page_number[0], td.page_number[1]);
  if (TIFFFieldSet(td, FIELD_COLORMAP)) {
    std::fprintf(fd, "  Color Map: ");
    // The full table needs both the flag and a loaded first channel; otherwise the line only says
    // that a map is present.
    if ((flags & TIFFPRINT_COLORMAP) && td.colormap[0]) {
      std::fprintf(fd, "\n");
      for (uint32_t l = 0; l < td.colormap_length; ++l)
        std::fprintf(fd, "   %5lu: %5u %5u %5u\n", (unsigned long)l, td.colormap[0][l], td.colormap[1][l],
                     td.colormap[2][l]);
    } else {
      std::fprintf(fd, "(present)\n");
    }
  }
  if (TIFFFieldSet(td, FIELD_TRANSFERFUNCTION)) {
    std::fprintf(fd, "  Transfer Function: ");
    if ((flags & TIFFPRINT_CURVES) && td.transfer_function[0]) {
      std::fprintf(fd, "\n");
      // Counts the colour samples without the extra ones. Four samples with one extra leave 3, so
      // three curves are printed; gray plus alpha leaves 1, so a single curve is printed.
      int tables = (td.samples_per_pixel - td.extra_samples) > 1 ? 3 : 1;
      for (uint32_t l = 0; l < td.transfer_length; ++l) {
        std::fprintf(fd, "    %2lu: %5u", (unsigned long)l, td.transfer_function[0][l]);
        // The first curve was checked before the loop. The others may be absent, in which case
        // their column is left out.
        for (int i = 1; i < tables; ++i)
          if (td.transfer_function[i]) std::fprintf(fd, " %5u", td.transfer_function[i][l]);
        std::fputc('\n', fd);
      }
    } else {
      std::fprintf(fd, "(present)\n");
    }
  }
  if (TIFFFieldSet(td, FIELD_SUBIFD) && td.subifd_offsets) {
    std::fprintf(fd, "  SubIFD Offsets:");
    for (uint16_t i = 0; i < td.subifd_count; ++i) std::fprintf(fd, " %5lu", (unsigned long)td.subifd_offsets[i]);
    std::fputc('\n', fd);
  }
  print_custom(tif, fd);
  // The hook runs after the generic tags and before the strip table, so what it prints lands
  // between the two. It may be null.
  if (tif->tag_methods.printdir) tif->tag_methods.printdir(tif, fd, flags);
  // Strips and tiles share the same offset and count arrays, so one loop serves both and only the
  // heading differs. If the byte counts are absent, each size is printed as 0.
  if ((flags & TIFFPRINT_STRIPS) && TIFFFieldSet(td, FIELD_STRIPOFFSETS) && td.strip_offsets) {
    std::fprintf(fd, "  %lu %s:\n", (unsigned long)td.strip_count, isTiled(tif) ? "Tiles" : "Strips");
    for (uint32_t s = 0; s < td.strip_count; ++s)
      std::fprintf(fd, "    %3lu: [%8lu, %8lu]\n", (unsigned long)s, (unsigned long)td.strip_offsets[s],
                   td.strip_byte_counts ? (unsigned long)td.strip_byte_counts[s] : 0ul);
  }
}
