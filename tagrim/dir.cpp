// The directory record: setting and getting field values, defaults, fresh
// directories and freeing.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tagrim/fdio.h"
#include "tagrim/tiffint.h"

namespace {

// Shared by every TIFF handle in the process. TIFFDefaultDirectory calls it, when set, for each
// fresh directory.
TIFFExtendProc g_extender = nullptr;

// Tag numbers in a TIFF file are 16 bits wide, so anything above 0xFFFF can only be a library
// setting. TIFFVGetField uses this to skip the field-bit test for such tags.
bool is_pseudo(uint32_t tag) { return tag > 0xFFFF; }

// Copies n values of size s; false on allocation failure.
template <typename T>
bool set_array(T **dst, const T *src, size_t n) {
  // The old array goes first, so on each path out *dst is either null or a complete new copy,
  // never a stale pointer.
  if (*dst) {
    _TIFFfree(*dst);
    *dst = nullptr;
  }
  // A null source or a zero count is a request to clear the field, and counts as success with *dst
  // left null.
  if (!src || n == 0) return true;
  // Dividing the limit instead of multiplying n keeps the test itself from overflowing. For
  // uint16_t it refuses more than 1073741823 values.
  if (n > (size_t)INT32_MAX / sizeof(T)) return false;
  *dst = (T *)_TIFFmalloc((tsize_t)(n * sizeof(T)));
  if (!*dst) return false;
  std::memcpy(*dst, src, n * sizeof(T));
  return true;
}

// Picks the byte-swap routine to run on decoded samples. It depends on both BitsPerSample and
// SampleFormat, so _TIFFVSetField calls it from both cases and the two tags can arrive in either
// order. It replaces whatever handler was installed before.
void set_after_decode(TIFF *tif) {
  TIFFDirRecord &td = tif->dir;
  tif->after_decode = _TIFFNoPostDecode;
  // With the file in host byte order nothing needs swapping, so the no-op handler chosen above
  // stays.
  if (!isSwabbed(tif)) return;
  switch (td.bits_per_sample) {
    case 16: tif->after_decode = _TIFFSwab16BitData; break;
    case 24: tif->after_decode = _TIFFSwab24BitData; break;
    case 32: tif->after_decode = _TIFFSwab32BitData; break;
    // A 128-bit sample is swapped as two separate 64-bit halves, which suits a complex value made
    // of two doubles.
    case 64:
    case 128: tif->after_decode = _TIFFSwab64BitData; break;
    default: break;
  }
  // Complex samples hold two parts, and each part must be swapped within itself. A 32-bit complex
  // integer is therefore swapped as two 16-bit values and a 64-bit complex sample as two 32-bit
  // values. Swapping the whole width would also exchange the real and imaginary parts.
  if (td.sample_format == SAMPLEFORMAT_COMPLEXINT && td.bits_per_sample == 32 &&
      tif->after_decode == _TIFFSwab32BitData)
    tif->after_decode = _TIFFSwab16BitData;
  else if ((td.sample_format == SAMPLEFORMAT_COMPLEXINT ||
            td.sample_format == SAMPLEFORMAT_COMPLEXIEEEFP) &&
           td.bits_per_sample == 64 && tif->after_decode == _TIFFSwab64BitData)
    tif->after_decode = _TIFFSwab32BitData;
}

// Entries in a colour map or transfer table for the current BitsPerSample;
// 0 when the depth is too large for a table.
uint32_t table_entries(const TIFFDirRecord &td) {
  // The limit also keeps the shift below in range: 8 bits gives 256 entries, and 16 bits gives the
  // largest table, 65536.
  if (td.bits_per_sample > 16) return 0;
  return 1u << td.bits_per_sample;
}

int transfer_tables(const TIFFDirRecord &td) {
  // Extra samples such as alpha have no transfer curve, so they are taken off first. Four samples
  // with one extra leave 3 colour channels and need 3 tables; two samples with one extra leave 1
  // and need a single table. The subtraction is done in int, so a negative result also yields 1.
  return (td.samples_per_pixel - td.extra_samples) > 1 ? 3 : 1;
}

// Checks the InkNames text: returns the accepted length, or 0 with the
// number of names found in *found.
int32_t check_ink_names(const TIFFDirRecord &td, int32_t slen, const char *s, int *found) {
  const char *ep = s + slen;
  const char *cp = s;
  int i = td.samples_per_pixel;
  // Each pass consumes one name with its NUL, and one name per sample is required. With 2 samples,
  // "C\0M\0" and slen 4, cp ends 4 past s and 4 is returned. With 4 samples the same text runs out
  // with i at 2, so *found becomes 2 and the result is 0.
  for (; i > 0; --i) {
    for (; cp < ep && *cp != '\0'; ++cp) {
    }
    // Reaching the end here means the current name has no NUL inside slen bytes, so it isn't
    // counted.
    if (cp >= ep) break;
    ++cp;
  }
  // The length covers just the names that were needed; text after the last one is left out of the
  // stored copy.
  if (i == 0) return (int32_t)(cp - s);
  *found = td.samples_per_pixel - i;
  return 0;
}

}  // namespace

// Linear search by tag number, not by info pointer, so an entry is found even if it was stored
// under another description of the same tag. The result points into custom_values and goes stale
// once the list is grown, since growing reallocates it.
TIFFTagValue *_TIFFFindCustomValue(TIFF *tif, const TIFFFieldInfo *fi) {
  TIFFDirRecord &td = tif->dir;
  for (int32_t i = 0; i < td.custom_count; ++i)
    if (td.custom_values[i].info->tag == fi->tag) return &td.custom_values[i];
  return nullptr;
}

// These tags hold two values that callers pass, and receive, as two separate arguments. Other
// custom fields with more than one value go through a single array pointer, so both set_custom and
// _TIFFVGetField need this exception.
static bool is_pair_tag(uint32_t tag) {
  return tag == TIFFTAG_PAGENUMBER || tag == TIFFTAG_HALFTONEHINTS || tag == TIFFTAG_DOTRANGE ||
         tag == TIFFTAG_YCBCRSUBSAMPLING;
}

// Stores one value taken from the argument list in its storage width.
static void store_arg(TIFFDataType type, void *dst, va_list *ap) {
  // Variadic arguments arrive promoted: types narrower than int come as int and float comes as
  // double. Each case has to read the promoted type and then narrow it to the stored width.
  switch (type) {
    case TIFF_BYTE: case TIFF_UNDEFINED: *(uint8_t *)dst = (uint8_t)va_arg(*ap, int); break;
    case TIFF_SBYTE: *(int8_t *)dst = (int8_t)va_arg(*ap, int); break;
    case TIFF_SHORT: *(uint16_t *)dst = (uint16_t)va_arg(*ap, int); break;
    case TIFF_SSHORT: *(int16_t *)dst = (int16_t)va_arg(*ap, int); break;
    case TIFF_LONG: case TIFF_IFD: *(uint32_t *)dst = (uint32_t)va_arg(*ap, uint32_t); break;
    case TIFF_SLONG: *(int32_t *)dst = (int32_t)va_arg(*ap, int32_t); break;
    // Rationals are kept in memory as float, so they share the float case; no numerator or
    // denominator is stored.
    case TIFF_RATIONAL: case TIFF_SRATIONAL: case TIFF_FLOAT:
      *(float *)dst = (float)va_arg(*ap, double);
      break;
    case TIFF_DOUBLE: *(double *)dst = va_arg(*ap, double); break;
    default: break;
  }
}

// Stores a tag that has no member of its own in TIFFDirRecord. It works out the count and storage
// width from the field description, builds a private copy of the value, then replaces the existing
// entry or appends one. The caller, _TIFFVSetField, sets the field bit and the dirty flag when
// this returns 1.
static int set_custom(TIFF *tif, uint32_t tag, va_list ap) {
  static const char module[] = "_TIFFVSetField";
  TIFFDirRecord &td = tif->dir;
  const TIFFFieldInfo *fip = TIFFFindFieldInfo(tif, tag, TIFF_NOTYPE);
  // Built-in tags that _TIFFVSetField has no case for end up here too, and are refused because
  // their set_bit isn't FIELD_CUSTOM.
  if (!fip || fip->set_bit != FIELD_CUSTOM) {
    TIFFErrorExt(tif->client_data, module, "%s: Invalid %stag \"%s\" (not supported by codec)",
                 tif->name, is_pseudo(tag) ? "pseudo-" : "", fip && fip->name ? fip->name : "Unknown");
    return 0;
  }
  // Width of one value in memory, not in the file. Zero marks a type that can't be stored.
  int tv_size = _TIFFCustomStorageWidth(fip->type);
  if (tv_size == 0) {
    TIFFErrorExt(tif->client_data, module, "%s: Bad field type %d for \"%s\"", tif->name,
                 fip->type, fip->name ? fip->name : "");
    return 0;
  }
  int32_t count;
  // A passed count comes before the value in the argument list, so it has to be read first. The
  // variable markers are not real counts and stand for one value when no count is passed, while
  // TIFF_SPP means one value per sample as SamplesPerPixel stands now.
  if (fip->count_passed) count = (int32_t)va_arg(ap, int);
  else if (fip->write_count == TIFF_VARIABLE || fip->write_count == TIFF_VARIABLE2) count = 1;
  else if (fip->write_count == TIFF_SPP) count = td.samples_per_pixel;
  else count = fip->write_count;
  void *value = nullptr;
  // Strings are measured here, and the result replaces any count that was passed. The stored count
  // includes the NUL, so "abc" is kept with count 4.
  if (fip->type == TIFF_ASCII) {
    const char *s = va_arg(ap, const char *);
    if (!s) s = "";
    size_t n = std::strlen(s) + 1;
    if (n > (size_t)INT32_MAX) return 0;
    value = _TIFFmalloc((tsize_t)n);
    if (!value) goto nospace;
    std::memcpy(value, s, n);
    count = (int32_t)n;
  } else {
    if (count < 0) {
      TIFFErrorExt(tif->client_data, module, "%s: Bad value %d for \"%s\"", tif->name, count,
                   fip->name ? fip->name : "");
      return 0;
    }
    // A count of zero allocates nothing; the entry is still recorded, with a null value.
    if (count > 0) {
      // Guards the int multiplication on the next line. With 8-byte values, counts above 268435455
      // are refused.
      if ((size_t)count > (size_t)INT32_MAX / (size_t)tv_size) goto nospace;
      value = _TIFFmalloc(count * tv_size);
      if (!value) goto nospace;
      // Chooses between an array pointer and inline arguments. A field with a fixed count of 1 is
      // read inline, one with a fixed count of 3 through a pointer, and a pair tag inline although
      // its count is 2. A TIFF_SPP field is read inline when there is one sample and through a
      // pointer when there are more.
      if ((fip->count_passed || fip->write_count == TIFF_VARIABLE ||
           fip->write_count == TIFF_VARIABLE2 || count > 1) &&
          !is_pair_tag(tag)) {
        const void *src = va_arg(ap, const void *);
        // A null array still yields an entry, filled with zeros, so readers get count values that
        // are all defined.
        if (src) std::memcpy(value, src, (size_t)count * tv_size);
        else std::memset(value, 0, (size_t)count * tv_size);
      } else {
        va_list cp;
        va_copy(cp, ap);
        // At most two inline values are taken from the argument list; any slots beyond them are
        // zeroed below so that no uninitialised memory is kept.
        for (int32_t i = 0; i < count && i < 2; ++i) store_arg(fip->type, (char *)value + i * tv_size, &cp);
        va_end(cp);
        if (count > 2) std::memset((char *)value + 2 * tv_size, 0, (size_t)(count - 2) * tv_size);
      }
    }
  }
  {
    // The enclosing block keeps tv out of scope at the nospace label, because C++ doesn't allow a
    // goto to jump over an initialised variable.
    TIFFTagValue *tv = nullptr;
    // custom_max_tag is the highest tag in the list, so a larger tag can't be present and the
    // search is skipped. Tags added in ascending order never trigger a scan.
    if (td.custom_count > 0 && tag <= td.custom_max_tag) tv = _TIFFFindCustomValue(tif, fip);
    if (tv) {
      // The new value was fully built before this point, so a failure earlier on leaves the old
      // entry intact.
      _TIFFfree(tv->value);
    } else {
      void *p = _TIFFrealloc(td.custom_values,
                             (tsize_t)(sizeof(TIFFTagValue) * (size_t)(td.custom_count + 1)));
      if (!p || td.custom_count >= INT32_MAX / (int32_t)sizeof(TIFFTagValue) - 1) {
        _TIFFfree(value);
        TIFFErrorExt(tif->client_data, module, "%s: Failed to allocate space for list of custom values",
                     tif->name);
        // After a successful realloc the old block no longer exists, so the record must take the
        // new pointer even though the entry is being refused.
        if (p) td.custom_values = (TIFFTagValue *)p;
        return 0;
      }
      td.custom_values = (TIFFTagValue *)p;
      tv = &td.custom_values[td.custom_count++];
      if (tag > td.custom_max_tag) td.custom_max_tag = tag;
    }
    tv->info = fip;
    tv->count = count;
    tv->value = value;
  }
  return 1;
nospace:
  TIFFErrorExt(tif->client_data, module, "%s: Failed to allocate space for list of custom values",
               tif->name);
  return 0;
}

// Stores a custom value read from a file with the exact record matching the
// entry's type (values already in that record's storage width).
int _TIFFSetCustomValue(TIFF *tif, const TIFFFieldInfo *fip, int32_t count, void *value) {
  // Takes ownership of value without copying it: the list frees it later, and on failure it is
  // freed here, so the caller must not free it in either case. It must be a _TIFFmalloc block, or
  // null, in the layout _TIFFCustomStorageWidth describes for the type.
  TIFFDirRecord &td = tif->dir;
  TIFFTagValue *tv = nullptr;
  if (td.custom_count > 0 && fip->tag <= td.custom_max_tag) tv = _TIFFFindCustomValue(tif, fip);
  if (tv) {
    _TIFFfree(tv->value);
  } else {
    void *p = _TIFFrealloc(td.custom_values,
                           (tsize_t)(sizeof(TIFFTagValue) * (size_t)(td.custom_count + 1)));
    if (!p) {
      _TIFFfree(value);
      TIFFErrorExt(tif->client_data, "_TIFFVSetField",
                   "%s: Failed to allocate space for list of custom values", tif->name);
      return 0;
    }
    td.custom_values = (TIFFTagValue *)p;
    tv = &td.custom_values[td.custom_count++];
    if (fip->tag > td.custom_max_tag) td.custom_max_tag = fip->tag;
  }
  tv->info = fip;
  tv->count = count;
  tv->value = value;
  // set_custom leaves these two steps to _TIFFVSetField, but this function is an entry point of
  // its own and has to do them itself.
  TIFFSetFieldBit(td, FIELD_CUSTOM);
  tif->flags |= TIFF_DIRTYDIRECT;
  return 1;
}

// Default setter behind tag_methods.vsetfield. Each case reads its arguments in promoted form, int
// for 16-bit values and double for floats, so callers must pass exactly the types expected here.
// Cases that succeed leave the switch with status 1 and share the bookkeeping after it; rejected
// values jump to a label that reports the error and returns 0.
int _TIFFVSetField(TIFF *tif, uint32_t tag, va_list ap) {
  static const char module[] = "_TIFFVSetField";
  TIFFDirRecord &td = tif->dir;
  int status = 1;
  // Declared outside the switch and without initialisers so the error labels can print the
  // offending value and the gotos are legal.
  uint32_t v32;
  int v;
  const TIFFFieldInfo *fip;
  switch (tag) {
    case TIFFTAG_SUBFILETYPE: td.subfile_type = va_arg(ap, uint32_t); break;
    case TIFFTAG_IMAGEWIDTH: td.image_width = va_arg(ap, uint32_t); break;
    case TIFFTAG_IMAGELENGTH: td.image_length = va_arg(ap, uint32_t); break;
    case TIFFTAG_BITSPERSAMPLE:
      td.bits_per_sample = (uint16_t)va_arg(ap, int);
      // The swap routine depends on the sample width, so it is chosen again here.
      set_after_decode(tif);
      break;
    case TIFFTAG_COMPRESSION:
      v = va_arg(ap, int) & 0xffff;
      if (TIFFFieldSet(td, FIELD_COMPRESSION)) {
        // Setting the same scheme again keeps the codec and its state; only a real change goes
        // through cleanup.
        if (td.compression == v) break;
        // The old codec must release its state before another one is installed over it. Clearing
        // TIFF_CODERSETUP makes the new codec run its own setup.
        tif->codec_cleanup(tif);
        tif->flags &= ~TIFF_CODERSETUP;
      }
      status = TIFFSetCompressionScheme(tif, v);
      // Recorded only once the scheme has been accepted, so td.compression doesn't name a codec
      // that failed to install.
      if (status) td.compression = (uint16_t)v;
      break;
    case TIFFTAG_PHOTOMETRIC: td.photometric = (uint16_t)va_arg(ap, int); break;
    case TIFFTAG_THRESHHOLDING: td.thresholding = (uint16_t)va_arg(ap, int); break;
    case TIFFTAG_FILLORDER:
      v = va_arg(ap, int);
      if (v != FILLORDER_LSB2MSB && v != FILLORDER_MSB2LSB) goto badvalue;
      td.fill_order = (uint16_t)v;
      break;
    case TIFFTAG_ORIENTATION:
      v = va_arg(ap, int);
      // Unlike the other range checks this one only warns: the earlier orientation stays and the
      // call still returns 1.
      if (v < 1 || v > 8)
        TIFFWarningExt(tif->client_data, tif->name, "Bad value %lu for \"%s\" tag ignored",
                       (unsigned long)(unsigned)v, "Orientation");
      else
        td.orientation = (uint16_t)v;
      break;
    case TIFFTAG_SAMPLESPERPIXEL:
      v = va_arg(ap, int);
      if (v <= 0 || v > 0xFFFF) goto badvalue;
      td.samples_per_pixel = (uint16_t)v;
      break;
    case TIFFTAG_ROWSPERSTRIP:
      v32 = va_arg(ap, uint32_t);
      if (v32 == 0) goto badvalue32;
      td.rows_per_strip = v32;
      // Strips are treated as tiles as wide as the image, so code working in tiles can handle
      // both. The width is copied as it is now, so ImageWidth has to be set before RowsPerStrip.
      // Once tile dimensions have been set explicitly they are left alone.
      if (!TIFFFieldSet(td, FIELD_TILEDIMENSIONS)) {
        td.tile_length = v32;
        td.tile_width = td.image_width;
      }
      break;
    case TIFFTAG_MINSAMPLEVALUE: td.min_sample = (uint16_t)va_arg(ap, int); break;
    case TIFFTAG_MAXSAMPLEVALUE: td.max_sample = (uint16_t)va_arg(ap, int); break;
    case TIFFTAG_SMINSAMPLEVALUE: td.smin_sample = va_arg(ap, double); break;
    case TIFFTAG_SMAXSAMPLEVALUE: td.smax_sample = va_arg(ap, double); break;
    case TIFFTAG_XRESOLUTION: td.x_resolution = (float)va_arg(ap, double); break;
    case TIFFTAG_YRESOLUTION: td.y_resolution = (float)va_arg(ap, double); break;
    case TIFFTAG_PLANARCONFIG:
      v = va_arg(ap, int);
      if (v != PLANARCONFIG_CONTIG && v != PLANARCONFIG_SEPARATE) goto badvalue;
      td.planar_config = (uint16_t)v;
      break;
    case TIFFTAG_XPOSITION: td.x_position = (float)va_arg(ap, double); break;
    case TIFFTAG_YPOSITION: td.y_position = (float)va_arg(ap, double); break;
    case TIFFTAG_RESOLUTIONUNIT:
      v = va_arg(ap, int);
      if (v < RESUNIT_NONE || v > RESUNIT_CENTIMETER) goto badvalue;
      td.resolution_unit = (uint16_t)v;
      break;
    case TIFFTAG_PAGENUMBER:
      td.page_number[0] = (uint16_t)va_arg(ap, int);
      td.page_number[1] = (uint16_t)va_arg(ap, int);
      break;
    case TIFFTAG_HALFTONEHINTS:
      td.halftone_hints[0] = (uint16_t)va_arg(ap, int);
      td.halftone_hints[1] = (uint16_t)va_arg(ap, int);
      break;
    case TIFFTAG_COLORMAP: {
      // The table size comes from BitsPerSample, so that tag has to be set first. At 8 bits each
      // of the three source arrays must hold 256 entries.
      uint32_t n = table_entries(td);
      if (n == 0) {
        v = td.bits_per_sample;
        goto badvalue;
      }
      for (int i = 0; i < 3; ++i) {
        const uint16_t *src = va_arg(ap, const uint16_t *);
        if (!set_array(&td.colormap[i], src, n)) goto nospace;
      }
      td.colormap_length = n;
      break;
    }
    case TIFFTAG_EXTRASAMPLES: {
      v = va_arg(ap, int);
      const uint16_t *kinds = va_arg(ap, const uint16_t *);
      if (v < 0 || v > td.samples_per_pixel) goto badvalue;
      // The kinds are all checked before the old array is touched. A null pointer is accepted only
      // with a count of 0, which clears the list. On a bad kind the error shows the count in v,
      // not the kind.
      for (int i = 0; i < v; ++i)
        if (!kinds || kinds[i] > EXTRASAMPLE_UNASSALPHA) goto badvalue;
      if (!set_array(&td.extra_sample_kinds, kinds, (size_t)v)) goto nospace;
      td.extra_samples = (uint16_t)v;
      break;
    }
    case TIFFTAG_MATTEING:
      v = va_arg(ap, int);
      td.extra_samples = v != 0 ? 1 : 0;
      // Matteing is an older way of saying that there is one associated-alpha channel, so it is
      // stored in the ExtraSamples form. The getter derives it back from there.
      if (td.extra_samples) {
        uint16_t kind = EXTRASAMPLE_ASSOCALPHA;
        if (!set_array(&td.extra_sample_kinds, &kind, 1)) goto nospace;
      }
      break;
    case TIFFTAG_TILEWIDTH:
      v32 = va_arg(ap, uint32_t);
      // TIFF requires tile sizes that are multiples of 16. When writing, others are refused; when
      // reading, they are accepted with a warning so that existing files still open.
      if (v32 % 16) {
        if (tif->mode != TIFF_O_RDONLY) goto badvalue32;
        TIFFWarningExt(tif->client_data, tif->name, "Nonstandard tile width %d, convert file", (int)v32);
      }
      td.tile_width = v32;
      // Setting either tile dimension is enough to switch the handle from strips to tiles.
      tif->flags |= TIFF_ISTILED;
      break;
    case TIFFTAG_TILELENGTH:
      v32 = va_arg(ap, uint32_t);
      if (v32 % 16) {
        if (tif->mode != TIFF_O_RDONLY) goto badvalue32;
        TIFFWarningExt(tif->client_data, tif->name, "Nonstandard tile length %d, convert file", (int)v32);
      }
      td.tile_length = v32;
      tif->flags |= TIFF_ISTILED;
      break;
    case TIFFTAG_TILEDEPTH:
      v32 = va_arg(ap, uint32_t);
      if (v32 == 0) goto badvalue32;
      td.tile_depth = v32;
      break;
    case TIFFTAG_DATATYPE:
      v = va_arg(ap, int);
      // DataType numbers its formats differently from SampleFormat, so the value is translated and
      // only the SampleFormat form is kept.
      switch (v) {
        case 0: v = SAMPLEFORMAT_VOID; break;
        case 1: v = SAMPLEFORMAT_INT; break;
        case 2: v = SAMPLEFORMAT_UINT; break;
        case 3: v = SAMPLEFORMAT_IEEEFP; break;
        default: goto badvalue;
      }
      td.sample_format = (uint16_t)v;
      break;
    case TIFFTAG_SAMPLEFORMAT:
      v = va_arg(ap, int);
      if (v < SAMPLEFORMAT_UINT || v > SAMPLEFORMAT_COMPLEXIEEEFP) goto badvalue;
      td.sample_format = (uint16_t)v;
      set_after_decode(tif);
      break;
    case TIFFTAG_IMAGEDEPTH: td.image_depth = va_arg(ap, uint32_t); break;
    case TIFFTAG_SUBIFD:
      // A SubIFD can't list SubIFDs of its own. The flag is tested before any argument is read.
      if (!(tif->flags & TIFF_INSUBIFD)) {
        v = va_arg(ap, int);
        const uint32_t *offs = va_arg(ap, const uint32_t *);
        if (v < 0 || v > 0xFFFF) goto badvalue;
        if (!set_array(&td.subifd_offsets, offs, (size_t)v)) goto nospace;
        td.subifd_count = (uint16_t)v;
      } else {
        TIFFErrorExt(tif->client_data, module, "%s: Sorry, cannot nest SubIFDs", tif->name);
        status = 0;
      }
      break;
    case TIFFTAG_YCBCRPOSITIONING: td.ycbcr_positioning = (uint16_t)va_arg(ap, int); break;
    case TIFFTAG_YCBCRSUBSAMPLING:
      td.ycbcr_subsampling[0] = (uint16_t)va_arg(ap, int);
      td.ycbcr_subsampling[1] = (uint16_t)va_arg(ap, int);
      break;
    case TIFFTAG_TRANSFERFUNCTION: {
      uint32_t n = table_entries(td);
      if (n == 0) {
        v = td.bits_per_sample;
        goto badvalue;
      }
      // An RGB image supplies three pointers and a grey one a single pointer. For unused slots no
      // argument is read, and the null source makes set_array clear any table left there.
      int tables = transfer_tables(td);
      for (int i = 0; i < 3; ++i) {
        const uint16_t *src = i < tables ? va_arg(ap, const uint16_t *) : nullptr;
        if (!set_array(&td.transfer_function[i], src, n)) goto nospace;
      }
      td.transfer_length = n;
      break;
    }
    case TIFFTAG_INKNAMES: {
      v = va_arg(ap, int);
      const char *s = va_arg(ap, const char *);
      int found = 0;
      // v is the byte length of all the names together, not their number. A length that isn't
      // positive or a null string skips the scan and is reported as 0 names found.
      int32_t len = (v > 0 && s) ? check_ink_names(td, v, s, &found) : 0;
      if (len > 0) {
        if (!set_array(&td.ink_names, s, (size_t)len)) goto nospace;
        td.ink_names_length = len;
      } else {
        TIFFErrorExt(tif->client_data, "TIFFSetField",
                     "%s: Invalid InkNames value; expecting %d names, found %d", tif->name,
                     td.samples_per_pixel, found);
        status = 0;
      }
      break;
    }
    default:
      // Anything without a case above is handled as a custom tag or refused there.
      status = set_custom(tif, tag, ap);
      break;
  }
  // The field bit is what TIFFVGetField tests for presence, so it is set only on success.
  // FIELD_IGNORE fields have no bit to set.
  if (status) {
    fip = TIFFFindFieldInfo(tif, tag, TIFF_NOTYPE);
    if (fip && fip->set_bit != FIELD_IGNORE) TIFFSetFieldBit(td, fip->set_bit);
    tif->flags |= TIFF_DIRTYDIRECT;
  }
  return status;
badvalue:
  fip = TIFFFindFieldInfo(tif, tag, TIFF_NOTYPE);
  TIFFErrorExt(tif->client_data, module, "%s: Bad value %d for \"%s\"", tif->name, v,
               fip && fip->name ? fip->name : "Unknown");
  return 0;
badvalue32:
  fip = TIFFFindFieldInfo(tif, tag, TIFF_NOTYPE);
  TIFFErrorExt(tif->client_data, module, "%s: Bad value %ld for \"%s\"", tif->name, (long)v32,
               fip && fip->name ? fip->name : "Unknown");
  return 0;
nospace:
  TIFFErrorExt(tif->client_data, module, "%s: No space for \"%s\" values", tif->name,
               (fip = TIFFFindFieldInfo(tif, tag, TIFF_NOTYPE)) && fip->name ? fip->name : "Unknown");
  return 0;
}

// Gate in front of every public set: the tag must be known, and once writing has begun only fields
// marked changeable may be altered. ImageLength is exempt because an image can grow while rows are
// being appended.
static bool ok_to_change(TIFF *tif, uint32_t tag) {
  const TIFFFieldInfo *fip = TIFFFindFieldInfo(tif, tag, TIFF_NOTYPE);
  if (!fip) {
    TIFFErrorExt(tif->client_data, "TIFFSetField", "%s: Unknown %stag %u", tif->name,
                 is_pseudo(tag) ? "pseudo-" : "", (unsigned)tag);
    return false;
  }
  if (tag != TIFFTAG_IMAGELENGTH && (tif->flags & TIFF_BEENWRITING) && !fip->changeable) {
    TIFFErrorExt(tif->client_data, "TIFFSetField", "%s: Cannot modify tag \"%s\" while writing",
                 tif->name, fip->name ? fip->name : "");
    return false;
  }
  return true;
}

extern "C" int TIFFVSetField(TIFF *tif, uint32_t tag, va_list ap) {
  // Dispatch goes through tag_methods so that a codec or an extender can handle its own tags
  // first. TIFFDefaultDirectory installs _TIFFVSetField there, and must have run before any field
  // is set.
  return ok_to_change(tif, tag) ? tif->tag_methods.vsetfield(tif, tag, ap) : 0;
}

extern "C" int TIFFSetField(TIFF *tif, uint32_t tag, ...) {
  va_list ap;
  va_start(ap, tag);
  int r = TIFFVSetField(tif, tag, ap);
  va_end(ap);
  return r;
}

// Default getter behind tag_methods.vgetfield. It writes through the caller's pointers, whose
// types must match each case exactly. Arrays and strings are returned as pointers to the
// directory's own storage, not as copies, so the caller must not free them and they last only
// until the field is set again or the directory is freed. Presence of ordinary tags is tested
// earlier, in TIFFVGetField.
int _TIFFVGetField(TIFF *tif, uint32_t tag, va_list ap) {
  TIFFDirRecord &td = tif->dir;
  switch (tag) {
    case TIFFTAG_SUBFILETYPE: *va_arg(ap, uint32_t *) = td.subfile_type; break;
    case TIFFTAG_IMAGEWIDTH: *va_arg(ap, uint32_t *) = td.image_width; break;
    case TIFFTAG_IMAGELENGTH: *va_arg(ap, uint32_t *) = td.image_length; break;
    case TIFFTAG_BITSPERSAMPLE: *va_arg(ap, uint16_t *) = td.bits_per_sample; break;
    case TIFFTAG_COMPRESSION: *va_arg(ap, uint16_t *) = td.compression; break;
    case TIFFTAG_PHOTOMETRIC: *va_arg(ap, uint16_t *) = td.photometric; break;
    case TIFFTAG_THRESHHOLDING: *va_arg(ap, uint16_t *) = td.thresholding; break;
    case TIFFTAG_FILLORDER: *va_arg(ap, uint16_t *) = td.fill_order; break;
    case TIFFTAG_ORIENTATION: *va_arg(ap, uint16_t *) = td.orientation; break;
    case TIFFTAG_SAMPLESPERPIXEL: *va_arg(ap, uint16_t *) = td.samples_per_pixel; break;
    case TIFFTAG_ROWSPERSTRIP: *va_arg(ap, uint32_t *) = td.rows_per_strip; break;
    case TIFFTAG_MINSAMPLEVALUE: *va_arg(ap, uint16_t *) = td.min_sample; break;
    case TIFFTAG_MAXSAMPLEVALUE: *va_arg(ap, uint16_t *) = td.max_sample; break;
    case TIFFTAG_SMINSAMPLEVALUE: *va_arg(ap, double *) = td.smin_sample; break;
    case TIFFTAG_SMAXSAMPLEVALUE: *va_arg(ap, double *) = td.smax_sample; break;
    case TIFFTAG_XRESOLUTION: *va_arg(ap, float *) = td.x_resolution; break;
    case TIFFTAG_YRESOLUTION: *va_arg(ap, float *) = td.y_resolution; break;
    case TIFFTAG_PLANARCONFIG: *va_arg(ap, uint16_t *) = td.planar_config; break;
    case TIFFTAG_XPOSITION: *va_arg(ap, float *) = td.x_position; break;
    case TIFFTAG_YPOSITION: *va_arg(ap, float *) = td.y_position; break;
    case TIFFTAG_RESOLUTIONUNIT: *va_arg(ap, uint16_t *) = td.resolution_unit; break;
    case TIFFTAG_PAGENUMBER:
      *va_arg(ap, uint16_t *) = td.page_number[0];
      *va_arg(ap, uint16_t *) = td.page_number[1];
      break;
    case TIFFTAG_HALFTONEHINTS:
      *va_arg(ap, uint16_t *) = td.halftone_hints[0];
      *va_arg(ap, uint16_t *) = td.halftone_hints[1];
      break;
    case TIFFTAG_COLORMAP:
      *va_arg(ap, uint16_t **) = td.colormap[0];
      *va_arg(ap, uint16_t **) = td.colormap[1];
      *va_arg(ap, uint16_t **) = td.colormap[2];
      break;
    // Strips and tiles share one pair of arrays, so either tag name returns the same data.
    case TIFFTAG_STRIPOFFSETS:
    case TIFFTAG_TILEOFFSETS: *va_arg(ap, uint32_t **) = td.strip_offsets; break;
    case TIFFTAG_STRIPBYTECOUNTS:
    case TIFFTAG_TILEBYTECOUNTS: *va_arg(ap, uint32_t **) = td.strip_byte_counts; break;
    case TIFFTAG_MATTEING:
      *va_arg(ap, uint16_t *) =
          (td.extra_samples == 1 && td.extra_sample_kinds &&
           td.extra_sample_kinds[0] == EXTRASAMPLE_ASSOCALPHA) ? 1 : 0;
      break;
    case TIFFTAG_EXTRASAMPLES:
      *va_arg(ap, uint16_t *) = td.extra_samples;
      *va_arg(ap, uint16_t **) = td.extra_sample_kinds;
      break;
    case TIFFTAG_TILEWIDTH: *va_arg(ap, uint32_t *) = td.tile_width; break;
    case TIFFTAG_TILELENGTH: *va_arg(ap, uint32_t *) = td.tile_length; break;
    case TIFFTAG_TILEDEPTH: *va_arg(ap, uint32_t *) = td.tile_depth; break;
    case TIFFTAG_DATATYPE:
      // Reverses the DataType translation made when setting. Formats that DataType can't express,
      // such as the complex ones, are reported as 0.
      switch (td.sample_format) {
        case SAMPLEFORMAT_UINT: *va_arg(ap, uint16_t *) = 2; break;
        case SAMPLEFORMAT_INT: *va_arg(ap, uint16_t *) = 1; break;
        case SAMPLEFORMAT_IEEEFP: *va_arg(ap, uint16_t *) = 3; break;
        case SAMPLEFORMAT_VOID: *va_arg(ap, uint16_t *) = 0; break;
        default: *va_arg(ap, uint16_t *) = 0; break;
      }
      break;
    case TIFFTAG_SAMPLEFORMAT: *va_arg(ap, uint16_t *) = td.sample_format; break;
    case TIFFTAG_IMAGEDEPTH: *va_arg(ap, uint32_t *) = td.image_depth; break;
    case TIFFTAG_SUBIFD:
      *va_arg(ap, uint16_t *) = td.subifd_count;
      *va_arg(ap, uint32_t **) = td.subifd_offsets;
      break;
    case TIFFTAG_YCBCRPOSITIONING: *va_arg(ap, uint16_t *) = td.ycbcr_positioning; break;
    case TIFFTAG_YCBCRSUBSAMPLING:
      *va_arg(ap, uint16_t *) = td.ycbcr_subsampling[0];
      *va_arg(ap, uint16_t *) = td.ycbcr_subsampling[1];
      break;
    case TIFFTAG_TRANSFERFUNCTION:
      *va_arg(ap, uint16_t **) = td.transfer_function[0];
      // Callers must pass three pointers whenever there is more than one colour channel. With a
      // single channel only the first is read and written.
      if (transfer_tables(td) > 1) {
        *va_arg(ap, uint16_t **) = td.transfer_function[1];
        *va_arg(ap, uint16_t **) = td.transfer_function[2];
      }
      break;
    case TIFFTAG_INKNAMES: *va_arg(ap, char **) = td.ink_names; break;
    default: {
      const TIFFFieldInfo *fip = TIFFFindFieldInfo(tif, tag, TIFF_NOTYPE);
      if (!fip || fip->set_bit != FIELD_CUSTOM) {
        TIFFErrorExt(tif->client_data, "_TIFFVGetField",
                     "%s: Invalid %stag \"%s\" (not supported by codec)", tif->name,
                     is_pseudo(tag) ? "pseudo-" : "", fip && fip->name ? fip->name : "Unknown");
        return 0;
      }
      TIFFTagValue *tv = _TIFFFindCustomValue(tif, fip);
      // Custom tags share one field bit, so that bit only says that some custom tag is set. This
      // search decides whether the one asked for is there.
      if (!tv) return 0;
      const TIFFFieldInfo *ti = tv->info;
      // Fields with a passed count return the count and then the pointer. The count is written as
      // 32 bits for TIFF_VARIABLE2 and as 16 bits otherwise, so the caller's variable must have
      // that width.
      if (ti->count_passed) {
        if (ti->read_count == TIFF_VARIABLE2) *va_arg(ap, uint32_t *) = (uint32_t)tv->count;
        else *va_arg(ap, uint16_t *) = (uint16_t)tv->count;
        *va_arg(ap, void **) = tv->value;
        return 1;
      }
      // Decides whether the caller gets a pointer or the values themselves. A TIFF_SPP field is
      // returned by pointer even when it holds one value, although set_custom reads that single
      // value inline.
      if ((ti->type == TIFF_ASCII || ti->read_count == TIFF_VARIABLE ||
           ti->read_count == TIFF_VARIABLE2 || ti->read_count == TIFF_SPP || tv->count > 1) &&
          !is_pair_tag(tag)) {
        *va_arg(ap, void **) = tv->value;
        return 1;
      }
      if (ti->type == TIFF_ASCII) return 0;
      int w = _TIFFCustomStorageWidth(ti->type);
      // Scalars are copied into one caller variable and pair tags into two, each in the storage
      // width of the type.
      for (int32_t i = 0; i < tv->count && i < 2; ++i) {
        void *dst = va_arg(ap, void *);
        std::memcpy(dst, (const char *)tv->value + i * w, (size_t)w);
      }
      return 1;
    }
  }
  return 1;
}

extern "C" int TIFFVGetField(TIFF *tif, uint32_t tag, va_list ap) {
  const TIFFFieldInfo *fip = TIFFFindFieldInfo(tif, tag, TIFF_NOTYPE);
  if (!fip) return 0;
  // Pseudo-tags skip the presence test and go straight to the tag method. An ordinary tag that
  // hasn't been set returns 0 with the caller's variables untouched.
  if (!is_pseudo(tag) && (fip->set_bit == FIELD_IGNORE || !TIFFFieldSet(tif->dir, fip->set_bit)))
    return 0;
  return tif->tag_methods.vgetfield(tif, tag, ap);
}

extern "C" int TIFFGetField(TIFF *tif, uint32_t tag, ...) {
  va_list ap;
  va_start(ap, tag);
  int r = TIFFVGetField(tif, tag, ap);
  va_end(ap);
  return r;
}

// ---- Defaults -------------------------------------------------------------------

int _TIFFBuildDefaultTransfer(TIFF *tif) {
  // Builds a gamma 2.2 curve for each colour channel. The new tables are completed before any old
  // one is released, so running out of memory leaves the record as it was.
  TIFFDirRecord &td = tif->dir;
  uint32_t n = table_entries(td);
  if (n == 0) return 0;
  uint16_t *tf[3] = {nullptr, nullptr, nullptr};
  int tables = transfer_tables(td);
  for (int i = 0; i < tables; ++i) {
    tf[i] = (uint16_t *)_TIFFmalloc((tsize_t)(n * sizeof(uint16_t)));
    if (!tf[i]) {
      for (int k = 0; k < i; ++k) _TIFFfree(tf[k]);
      TIFFErrorExt(tif->client_data, "TIFFGetFieldDefaulted", "No space for \"TransferFunction\" tag");
      return 0;
    }
  }
  tf[0][0] = 0;
  for (uint32_t i = 1; i < n; ++i) {
    double t = (double)i / ((double)n - 1.);
    // Scales the curve to 16 bits and rounds to nearest. For 8-bit samples n is 256: entry 128
    // gives (128/255)^2.2, about 0.2195, stored as 14386, and entry 255 gives 65535.
    tf[0][i] = (uint16_t)std::floor(65535. * std::pow(t, 2.2) + .5);
  }
  for (int k = 1; k < tables; ++k) std::memcpy(tf[k], tf[0], n * sizeof(uint16_t));
  // All three slots are replaced even when one table was built, so leftover second and third
  // tables are freed and become null.
  for (int k = 0; k < 3; ++k) {
    _TIFFfree(td.transfer_function[k]);
    td.transfer_function[k] = tf[k];
  }
  td.transfer_length = n;
  return 1;
}

extern "C" int TIFFVGetFieldDefaulted(TIFF *tif, uint32_t tag, va_list ap) {
  va_list cp;
  // The first attempt works on a copy because a va_list can't be reused after another function has
  // read from it. The fallback below still needs to start at the first argument.
  va_copy(cp, ap);
  int got = TIFFVGetField(tif, tag, cp);
  va_end(cp);
  if (got) return 1;
  TIFFDirRecord &td = tif->dir;
  switch (tag) {
    // Many of these cases return the record member itself: TIFFDefaultDirectory has already stored
    // the default there, so an unset field reads as its default. RowsPerStrip, for example, gives
    // 0xFFFFFFFF, meaning the whole image is one strip.
    case TIFFTAG_SUBFILETYPE: *va_arg(ap, uint32_t *) = td.subfile_type; return 1;
    case TIFFTAG_BITSPERSAMPLE: *va_arg(ap, uint16_t *) = td.bits_per_sample; return 1;
    case TIFFTAG_THRESHHOLDING: *va_arg(ap, uint16_t *) = td.thresholding; return 1;
    case TIFFTAG_FILLORDER: *va_arg(ap, uint16_t *) = td.fill_order; return 1;
    case TIFFTAG_ORIENTATION: *va_arg(ap, uint16_t *) = td.orientation; return 1;
    case TIFFTAG_SAMPLESPERPIXEL: *va_arg(ap, uint16_t *) = td.samples_per_pixel; return 1;
    case TIFFTAG_ROWSPERSTRIP: *va_arg(ap, uint32_t *) = td.rows_per_strip; return 1;
    case TIFFTAG_MINSAMPLEVALUE: *va_arg(ap, uint16_t *) = td.min_sample; return 1;
    case TIFFTAG_MAXSAMPLEVALUE: *va_arg(ap, uint16_t *) = td.max_sample; return 1;
    case TIFFTAG_PLANARCONFIG: *va_arg(ap, uint16_t *) = td.planar_config; return 1;
    case TIFFTAG_RESOLUTIONUNIT: *va_arg(ap, uint16_t *) = td.resolution_unit; return 1;
    case TIFFTAG_PREDICTOR: {
      uint16_t p;
      if (!_TIFFPredictorGetDefault(tif, &p)) return 0;
      *va_arg(ap, uint16_t *) = p;
      return 1;
    }
    // The default range spans everything the depth can hold: 0 to 255 at 8 bits. From 16 bits up
    // it is fixed at 0xFFFF, the most the 16-bit result can carry.
    case TIFFTAG_DOTRANGE:
      *va_arg(ap, uint16_t *) = 0;
      *va_arg(ap, uint16_t *) =
          (uint16_t)(td.bits_per_sample >= 16 ? 0xFFFF : (1u << td.bits_per_sample) - 1);
      return 1;
    case TIFFTAG_INKSET: *va_arg(ap, uint16_t *) = INKSET_CMYK; return 1;
    case TIFFTAG_NUMBEROFINKS: *va_arg(ap, uint16_t *) = 4; return 1;
    case TIFFTAG_EXTRASAMPLES:
      *va_arg(ap, uint16_t *) = td.extra_samples;
      *va_arg(ap, uint16_t **) = td.extra_sample_kinds;
      return 1;
    case TIFFTAG_MATTEING:
      *va_arg(ap, uint16_t *) =
          (td.extra_samples == 1 && td.extra_sample_kinds &&
           td.extra_sample_kinds[0] == EXTRASAMPLE_ASSOCALPHA) ? 1 : 0;
      return 1;
    case TIFFTAG_TILEDEPTH: *va_arg(ap, uint32_t *) = td.tile_depth; return 1;
    case TIFFTAG_DATATYPE: *va_arg(ap, uint16_t *) = (uint16_t)(td.sample_format - 1); return 1;
    case TIFFTAG_SAMPLEFORMAT: *va_arg(ap, uint16_t *) = td.sample_format; return 1;
    case TIFFTAG_IMAGEDEPTH: *va_arg(ap, uint32_t *) = td.image_depth; return 1;
    case TIFFTAG_YCBCRCOEFFICIENTS: {
      // Static storage, because the caller receives a pointer that must outlive this call. All
      // handles share the array, so callers must treat it as read-only.
      static float coeffs[3] = {0.299f, 0.587f, 0.114f};
      *va_arg(ap, float **) = coeffs;
      return 1;
    }
    case TIFFTAG_YCBCRSUBSAMPLING:
      *va_arg(ap, uint16_t *) = td.ycbcr_subsampling[0];
      *va_arg(ap, uint16_t *) = td.ycbcr_subsampling[1];
      return 1;
    case TIFFTAG_YCBCRPOSITIONING: *va_arg(ap, uint16_t *) = td.ycbcr_positioning; return 1;
    case TIFFTAG_WHITEPOINT: {
      static float whitepoint[2] = {0.34574193f, 0.35856044f};
      *va_arg(ap, float **) = whitepoint;
      return 1;
    }
    case TIFFTAG_TRANSFERFUNCTION:
      // The default curve is built on first request and kept in the directory, so later calls
      // reuse it and TIFFFreeDirectory releases it. The field bit isn't set, so TIFFGetField still
      // reports the tag as absent.
      if (!td.transfer_function[0] && !_TIFFBuildDefaultTransfer(tif)) return 0;
      *va_arg(ap, uint16_t **) = td.transfer_function[0];
      if (transfer_tables(td) > 1) {
        *va_arg(ap, uint16_t **) = td.transfer_function[1];
        *va_arg(ap, uint16_t **) = td.transfer_function[2];
      }
      return 1;
    case TIFFTAG_REFERENCEBLACKWHITE: {
      // Black and white pairs for Y, Cb and Cr. The chroma pairs start at 128 because that is the
      // zero point of 8-bit chroma.
      static float ycbcr[6] = {0.f, 255.f, 128.f, 255.f, 128.f, 255.f};
      // Filled again on each call because it depends on the bit depth. A caller's pointer sees new
      // values after the next such call on the same thread; other threads have their own copy.
      static thread_local float rgb[6];
      if (td.photometric == PHOTOMETRIC_YCBCR) {
        *va_arg(ap, float **) = ycbcr;
      } else {
        // The largest sample value, 255 at 8 bits. Depths of 32 and more use a constant, which
        // keeps the shift within 64 bits.
        float m = td.bits_per_sample >= 32 ? 4294967295.f
                                            : (float)((1ull << td.bits_per_sample) - 1);
        for (int i = 0; i < 3; ++i) {
          rgb[2 * i] = 0.f;
          rgb[2 * i + 1] = m;
        }
        *va_arg(ap, float **) = rgb;
      }
      return 1;
    }
    default: return 0;
  }
}

extern "C" int TIFFGetFieldDefaulted(TIFF *tif, uint32_t tag, ...) {
  va_list ap;
  va_start(ap, tag);
  int r = TIFFVGetFieldDefaulted(tif, tag, ap);
  va_end(ap);
  return r;
}

// ---- Directory lifecycle -------------------------------------------------------

extern "C" void TIFFFreeDirectory(TIFF *tif) {
  // Releases everything the directory owns, nulling each pointer so that a second call can't free
  // the same block twice. Plain values such as image_width stay as they are; TIFFDefaultDirectory
  // resets those.
  TIFFDirRecord &td = tif->dir;
  for (int i = 0; i < 3; ++i) {
    _TIFFfree(td.colormap[i]);
    td.colormap[i] = nullptr;
    _TIFFfree(td.transfer_function[i]);
    td.transfer_function[i] = nullptr;
  }
  td.colormap_length = td.transfer_length = 0;
  _TIFFfree(td.extra_sample_kinds);
  td.extra_sample_kinds = nullptr;
  _TIFFfree(td.subifd_offsets);
  td.subifd_offsets = nullptr;
  _TIFFfree(td.ink_names);
  td.ink_names = nullptr;
  _TIFFfree(td.strip_offsets);
  td.strip_offsets = nullptr;
  _TIFFfree(td.strip_byte_counts);
  td.strip_byte_counts = nullptr;
  // The values have to go before the array that holds the only pointers to them.
  for (int32_t i = 0; i < td.custom_count; ++i) _TIFFfree(td.custom_values[i].value);
  _TIFFfree(td.custom_values);
  td.custom_values = nullptr;
  td.custom_count = 0;
  td.custom_max_tag = 0;
  // With all bits cleared, TIFFVGetField reports ordinary tags as unset.
  std::memset(td.fields_set, 0, sizeof td.fields_set);
}

// Returns the previous hook so that a new extender can save it and call it in turn; otherwise the
// earlier extender's tags would no longer be registered.
extern "C" TIFFExtendProc TIFFSetTagExtender(TIFFExtendProc p) {
  TIFFExtendProc prev = g_extender;
  g_extender = p;
  return prev;
}

// Puts the handle in the state of an empty directory. The order matters: the field table and tag
// methods must be in place before the extender runs, and both are needed by the TIFFSetField call
// near the end.
int TIFFDefaultDirectory(TIFF *tif) {
  TIFFDirRecord &td = tif->dir;
  size_t n;
  const TIFFFieldInfo *fi = _TIFFGetFieldInfo(&n);
  _TIFFSetupFieldInfo(tif, fi, n);
  // This overwrites the owned pointers without freeing them, so a directory in use has to go
  // through TIFFFreeDirectory first, as TIFFCreateDirectory does.
  std::memset(&td, 0, sizeof(td));
  td.fill_order = FILLORDER_MSB2LSB;
  td.bits_per_sample = 1;
  td.thresholding = 1;
  td.orientation = ORIENTATION_TOPLEFT;
  td.samples_per_pixel = 1;
  // The largest value stands for no strip limit, so the whole image forms one strip until
  // RowsPerStrip is set.
  td.rows_per_strip = 0xFFFFFFFFu;
  td.tile_width = 0;
  td.tile_length = 0;
  td.tile_depth = 1;
  td.strip_count = 0;
  td.byte_counts_sorted = 1;
  td.resolution_unit = RESUNIT_INCH;
  td.sample_format = SAMPLEFORMAT_UINT;
  td.image_depth = 1;
  // TIFF's default for YCbCr is chroma at half resolution in both directions.
  td.ycbcr_subsampling[0] = 2;
  td.ycbcr_subsampling[1] = 2;
  td.ycbcr_positioning = 1;
  tif->found_field = nullptr;
  tif->tag_methods.vsetfield = _TIFFVSetField;
  tif->tag_methods.vgetfield = _TIFFVGetField;
  tif->tag_methods.printdir = nullptr;
  tif->after_decode = _TIFFNoPostDecode;
  tif->scanline_size = 0;
  tif->tile_size = 0;
  // Runs after the default methods are installed, so an extender can register fields and put its
  // own methods on top of them.
  if (g_extender) g_extender(tif);
  (void)TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  // Setting the compression just above marked the directory as changed. The flag is cleared so
  // that an untouched directory isn't taken for one that needs writing.
  tif->flags &= ~TIFF_DIRTYDIRECT;
  tif->flags &= ~TIFF_ISTILED;
  return 1;
}

extern "C" int TIFFCreateDirectory(TIFF *tif) {
  // Whatever the current directory holds is released first.
  tif->codec_cleanup(tif);
  // Must come before TIFFDefaultDirectory, which zeroes the record and would lose the pointers to
  // these blocks.
  TIFFFreeDirectory(tif);
  TIFFDefaultDirectory(tif);
  tif->current_dir_offset = 0;
  tif->next_dir_offset = 0;
  tif->current_offset = 0;
  // The largest unsigned value means that no row or strip is current, so no real index can match
  // it.
  tif->row = (uint32_t)-1;
  tif->current_strip = (uint32_t)-1;
  tif->dir_end = 0;
  return 0;
}

// Returns the live table, not a copy, so a codec can save the existing methods and install its
// own. Changes last until TIFFDefaultDirectory puts the defaults back.
extern "C" TIFFTagMethods *TIFFAccessTagMethods(TIFF *tif) { return &tif->tag_methods; }

// Counts the custom tags only; fields with their own member in the record aren't included.
// Together with TIFFGetTagListEntry it lets a caller walk the list from 0 to count - 1.
extern "C" int TIFFGetTagListCount(TIFF *tif) { return tif->dir.custom_count; }

extern "C" uint32_t TIFFGetTagListEntry(TIFF *tif, int index) {
  // An index outside the list gives 0xFFFFFFFF instead of a tag. Entries come in the order in
  // which they were first set, since setting a tag again replaces its value in place.
  if (index < 0 || index >= tif->dir.custom_count) return 0xFFFFFFFFu;
  return tif->dir.custom_values[index].info->tag;
}
