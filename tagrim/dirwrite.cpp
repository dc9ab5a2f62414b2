// Writing directories: entries with inline or out-of-line values, linking
// into the chain or SubIFD slots, checkpoints and rewrites.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tagrim/fdio.h"
#include "tagrim/tiffint.h"

namespace {

// One 12-byte directory entry held in memory. The tag, type and count stay in host order until
// write_directory serialises them, while value already holds file-order bytes: the data itself
// when it fits in four bytes, otherwise the file offset of the data.
struct WEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint8_t value[4];  // in the file's byte order
};

// State shared by the write helpers during one pass over a directory. The entry array is allocated
// once, at max, and never grows, so write_directory must size it before the first field is
// written.
struct Writer {
  TIFF *tif;
  WEntry *entries;
  uint32_t n;    // entries written
  uint32_t max;  // entries allocated
  // Where the directory itself will be written. The SubIFD case in write_field needs it to work
  // out the file position of an entry's value field before the entries are on disk.
  uint32_t dir_offset;
};

// Takes v by value, so the swap changes a local copy and not the caller's data. The memcpy lets p
// be unaligned, as entry fields and array slots may be.
void put16(TIFF *tif, uint8_t *p, uint16_t v) {
  if (isSwabbed(tif)) TIFFSwabShort(&v);
  std::memcpy(p, &v, 2);
}
void put32(TIFF *tif, uint8_t *p, uint32_t v) {
  if (isSwabbed(tif)) TIFFSwabLong(&v);
  std::memcpy(p, &v, 4);
}

// Writes `cc` bytes already in file order at the data offset.
bool write_data(Writer &w, WEntry &e, const void *data, uint32_t cc, const char *name) {
  TIFF *tif = w.tif;
  if (cc <= 4) {
    // Short values sit at the low end of the field whatever the byte order, with zero padding
    // behind: one SHORT fills bytes 0 and 1 and leaves 2 and 3 zero.
    std::memset(e.value, 0, 4);
    std::memcpy(e.value, data, cc);
    return true;
  }
  if (!SeekOK(tif, tif->data_offset) || !WriteOK(tif, data, (tsize_t)cc)) {
    TIFFErrorExt(tif->client_data, tif->name, "Error writing data for field \"%s\"", name);
    return false;
  }
  // The entry records the offset where the data was just written, so this has to come before
  // data_offset moves on.
  put32(tif, e.value, tif->data_offset);
  // Keeps data_offset even, so the next out-of-line value starts on a word boundary: 7 bytes at
  // 200 end at 207 and the next value goes to 208. The sum is done in 64 bits so that passing the
  // 4 GB limit of 32-bit offsets is detected and not wrapped.
  uint64_t next = (uint64_t)tif->data_offset + cc;
  next += next & 1;
  if (next > 0xFFFFFFFFu) {
    TIFFErrorExt(tif->client_data, tif->name, "Error writing data for field \"%s\"", name);
    return false;
  }
  tif->data_offset = (uint32_t)next;
  return true;
}

// Claims the next slot and zeroes its value, so a count of zero leaves a well-defined entry.
// Returns null when the array is full, which write_values turns into a failure of the whole
// directory.
WEntry *new_entry(Writer &w, uint16_t tag, uint16_t type, uint32_t count) {
  if (w.n >= w.max) return nullptr;
  WEntry &e = w.entries[w.n++];
  e.tag = tag;
  e.type = type;
  e.count = count;
  std::memset(e.value, 0, 4);
  return &e;
}

// Values in host order and storage width (1, 2, 4 or 8 bytes); converted
// to file order in a scratch buffer.
bool write_values(Writer &w, uint16_t tag, uint16_t type, uint32_t count, const void *values,
                  const char *name) {
  TIFF *tif = w.tif;
  int width = TIFFDataWidth(type);
  if (width == 0 || type == TIFF_NOTYPE) return true;  // nothing can be written for it
  WEntry *e = new_entry(w, tag, type, count);
  if (!e) return false;
  // The product is taken in 64 bits because a large count times a width of 8 would wrap in 32. The
  // limit below keeps the size within a signed 32-bit range.
  uint64_t cc64 = (uint64_t)count * width;
  if (cc64 > 0x7FFFFFFF) {
    TIFFErrorExt(tif->client_data, tif->name, "No space to write array");
    return false;
  }
  uint32_t cc = (uint32_t)cc64;
  // An empty array still leaves its entry in the directory, with count 0 and a zero value field.
  if (cc == 0) return true;
  // Eight bytes hold a single value of the widest type, so one-value fields need no heap
  // allocation. The pointer comparison at the end decides whether buf has to be freed.
  uint8_t small[8];
  uint8_t *buf = cc <= sizeof small ? small : (uint8_t *)_TIFFmalloc((tsize_t)cc);
  if (!buf) {
    TIFFErrorExt(tif->client_data, tif->name,
                 (type == TIFF_RATIONAL || type == TIFF_SRATIONAL) ? "No space to write RATIONAL array"
                                                                   : "No space to write array");
    return false;
  }
  const uint8_t *src = (const uint8_t *)values;
  switch (type) {
    case TIFF_BYTE: case TIFF_SBYTE: case TIFF_UNDEFINED: case TIFF_ASCII:
      std::memcpy(buf, src, cc);
      break;
    case TIFF_SHORT: case TIFF_SSHORT:
      for (uint32_t i = 0; i < count; ++i) {
        uint16_t v;
        // Values are copied through a local because the source pointer carries no alignment
        // guarantee here.
        std::memcpy(&v, src + 2 * (size_t)i, 2);
        put16(tif, buf + 2 * (size_t)i, v);
      }
      break;
    case TIFF_LONG: case TIFF_SLONG: case TIFF_IFD: case TIFF_FLOAT:
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t v;
        std::memcpy(&v, src + 4 * (size_t)i, 4);
        put32(tif, buf + 4 * (size_t)i, v);
      }
      break;
    // Rationals are the one case where source and file widths differ: the caller supplies 4-byte
    // floats, and each becomes an 8-byte numerator and denominator pair. Passing doubles here
    // would be misread.
    case TIFF_RATIONAL: case TIFF_SRATIONAL:
      for (uint32_t i = 0; i < count; ++i) {
        float fv;
        std::memcpy(&fv, src + 4 * (size_t)i, 4);
        double v = fv;
        double sign = 1;
        // NaN has no fraction form and would make the later integer conversion undefined, so it is
        // stored as 0/1.
        if (std::isnan(v)) v = 0;
        if (type == TIFF_RATIONAL && v < 0) {
          TIFFWarningExt(tif->client_data, tif->name,
                         "\"%s\": Information lost writing value (%g) as (unsigned) RATIONAL", name, v);
          v = 0;
        } else if (v < 0) {
          sign = -1;
          v = -v;
        }
        double den = 1;
        // Scales value and denominator by 8 until either reaches 2^28, which keeps precision while
        // both still fit in 32 bits. For 300 this takes seven steps and gives 629145600/2097152;
        // for 0.5 it takes ten and gives 536870912/1073741824. Zero skips the loop and stays 0/1,
        // and a value already at 2^28 or more keeps denominator 1.
        if (v > 0)
          while (v < (1 << 28) && den < (1 << 28)) {
            v *= 8;
            den *= 8;
          }
        // Values beyond the numerator's range are clamped.
        double lim = type == TIFF_RATIONAL ? 4294967295.0 : 2147483647.0;
        double num = v + 0.5;
        if (num > lim) num = lim;
        // The magnitude is rounded and truncated first and the sign applied afterwards, so -0.5
        // gets the same digits as 0.5. Going through int32_t gives the two's complement bits that
        // put32 expects.
        uint32_t nv = type == TIFF_RATIONAL ? (uint32_t)num : (uint32_t)(int32_t)(sign * (double)(int64_t)num);
        put32(tif, buf + 8 * (size_t)i, nv);
        put32(tif, buf + 8 * (size_t)i + 4, (uint32_t)den);
      }
      break;
    case TIFF_DOUBLE:
      for (uint32_t i = 0; i < count; ++i) {
        double v;
        std::memcpy(&v, src + 8 * (size_t)i, 8);
        if (isSwabbed(tif)) TIFFSwabDouble(&v);
        std::memcpy(buf + 8 * (size_t)i, &v, 8);
      }
      break;
    default: break;
  }
  bool ok = write_data(w, *e, buf, cc, name);
  if (buf != small) _TIFFfree(buf);
  return ok;
}

// Picks the smaller type that holds the value: 65535 is written as a SHORT, 65536 as a LONG.
bool write_short_long(Writer &w, uint16_t tag, uint32_t v, const char *name) {
  if (v < 65536) {
    uint16_t s = (uint16_t)v;
    return write_values(w, tag, TIFF_SHORT, 1, &s, name);
  }
  return write_values(w, tag, TIFF_LONG, 1, &v, name);
}

// The directory record keeps one value for all samples, but the file wants one per sample, so it
// is repeated. With three samples of 8 bits the entry is 8, 8, 8, which is 6 bytes and therefore
// goes out of line.
bool write_per_sample_shorts(Writer &w, uint16_t tag, uint16_t v, const char *name) {
  TIFF *tif = w.tif;
  uint16_t spp = tif->dir.samples_per_pixel;
  uint16_t *a = (uint16_t *)_TIFFmalloc((tsize_t)(spp * sizeof(uint16_t)));
  if (!a) {
    TIFFErrorExt(tif->client_data, tif->name, "No space to write per-sample shorts");
    return false;
  }
  for (uint16_t i = 0; i < spp; ++i) a[i] = v;
  bool ok = write_values(w, tag, TIFF_SHORT, spp, a, name);
  _TIFFfree(a);
  return ok;
}

bool write_per_sample_any(Writer &w, uint16_t tag, double v, const char *name) {
  TIFF *tif = w.tif;
  TIFFDirRecord &td = tif->dir;
  uint16_t spp = td.samples_per_pixel;
  uint16_t type;
  int bits = td.bits_per_sample;
  // The file type follows the sample format and depth, so the minimum and maximum are stored in a
  // type like that of the pixels. An unsigned 12-bit image gets SHORT. For floating point, 25 to
  // 32 bits give FLOAT and every other depth gives DOUBLE.
  switch (td.sample_format) {
    case SAMPLEFORMAT_UINT: type = bits <= 8 ? TIFF_BYTE : bits <= 16 ? TIFF_SHORT : TIFF_LONG; break;
    case SAMPLEFORMAT_INT: type = bits <= 8 ? TIFF_SBYTE : bits <= 16 ? TIFF_SSHORT : TIFF_SLONG; break;
    case SAMPLEFORMAT_IEEEFP: type = (bits > 24 && bits <= 32) ? TIFF_FLOAT : TIFF_DOUBLE; break;
    default: type = TIFF_UNDEFINED; break;
  }
  int sw = _TIFFCustomStorageWidth(type);
  // Eight bytes per sample covers the widest type chosen above. The values are then packed at the
  // type's own width, because write_values reads them as a dense array.
  uint8_t *a = (uint8_t *)_TIFFmalloc((tsize_t)(spp * 8));
  if (!a) {
    TIFFErrorExt(tif->client_data, tif->name, "No space to write per-sample values");
    return false;
  }
  for (uint16_t i = 0; i < spp; ++i) {
    uint8_t *p = a + (size_t)i * sw;
    switch (type) {
      case TIFF_BYTE: case TIFF_UNDEFINED: *p = (uint8_t)v; break;
      case TIFF_SBYTE: *(int8_t *)p = (int8_t)v; break;
      case TIFF_SHORT: { uint16_t x = (uint16_t)v; std::memcpy(p, &x, 2); break; }
      case TIFF_SSHORT: { int16_t x = (int16_t)v; std::memcpy(p, &x, 2); break; }
      case TIFF_LONG: { uint32_t x = (uint32_t)v; std::memcpy(p, &x, 4); break; }
      case TIFF_SLONG: { int32_t x = (int32_t)v; std::memcpy(p, &x, 4); break; }
      case TIFF_FLOAT: { float x = (float)v; std::memcpy(p, &x, 4); break; }
      default: std::memcpy(p, &v, 8); break;
    }
  }
  bool ok = write_values(w, tag, type, spp, a, name);
  _TIFFfree(a);
  return ok;
}

// Writes one curve when the colour channels share it and three otherwise. The tables are compared
// by content, so separate but identical arrays still collapse into one.
bool write_transfer_function(Writer &w) {
  TIFF *tif = w.tif;
  TIFFDirRecord &td = tif->dir;
  uint32_t n = td.transfer_length;
  uint16_t **tf = td.transfer_function;
  if (!tf[0] || n == 0) return true;
  int ncols;
  size_t bytes = (size_t)n * 2;
  // Extra samples have no curve of their own, so 4 samples with 1 extra count as 3 colour
  // channels. With two channels just the second curve is compared, yet a difference still leads to
  // three columns being written.
  switch (td.samples_per_pixel - td.extra_samples) {
    case 0: case 1: ncols = 1; break;
    case 2: ncols = (tf[1] && std::memcmp(tf[0], tf[1], bytes)) ? 3 : 1; break;
    default:
      ncols = (tf[1] && tf[2] && (std::memcmp(tf[0], tf[2], bytes) || std::memcmp(tf[0], tf[1], bytes))) ? 3 : 1;
      break;
  }
  // Three columns are copied below, so a missing second or third table has to fall back to the
  // first curve alone.
  if (ncols == 3 && (!tf[1] || !tf[2])) ncols = 1;
  uint16_t *all = (uint16_t *)_TIFFmalloc((tsize_t)(bytes * ncols));
  if (!all) {
    TIFFErrorExt(tif->client_data, tif->name, "No space to write array");
    return false;
  }
  for (int i = 0; i < ncols; ++i) std::memcpy(all + (size_t)i * n, tf[i], bytes);
  bool ok = write_values(w, TIFFTAG_TRANSFERFUNCTION, TIFF_SHORT, n * ncols, all, "TransferFunction");
  _TIFFfree(all);
  return ok;
}

// Joins the three tables into one array, the whole first table, then the second, then the third:
// 256 entries each give 768 SHORTs. Only the first pointer is tested, so the three must be set
// together and have equal length.
bool write_colormap(Writer &w) {
  TIFF *tif = w.tif;
  TIFFDirRecord &td = tif->dir;
  uint32_t n = td.colormap_length;
  if (!td.colormap[0] || n == 0) return true;
  uint16_t *all = (uint16_t *)_TIFFmalloc((tsize_t)(n * 3 * 2));
  if (!all) {
    TIFFErrorExt(tif->client_data, tif->name, "No space to write array");
    return false;
  }
  for (int i = 0; i < 3; ++i) std::memcpy(all + (size_t)i * n, td.colormap[i], (size_t)n * 2);
  bool ok = write_values(w, TIFFTAG_COLORMAP, TIFF_SHORT, n * 3, all, "ColorMap");
  _TIFFfree(all);
  return ok;
}

// A field with its own slot, fetched through TIFFGetField.
bool write_normal(Writer &w, const TIFFFieldInfo *fip) {
  TIFF *tif = w.tif;
  const char *name = fip->name ? fip->name : "";
  uint16_t tag = (uint16_t)fip->tag;
  int wc = fip->write_count;
  int sw = _TIFFCustomStorageWidth(fip->type);
  if (sw == 0) return true;
  // For these fields the getter returns a count and a pointer. The count variable must have the
  // width the getter stores through its pointer argument, 32 bits for TIFF_VARIABLE2 and 16 bits
  // otherwise, hence the two branches.
  if (fip->count_passed) {
    uint32_t count = 0;
    void *p = nullptr;
    if (wc == TIFF_VARIABLE2) {
      if (!TIFFGetField(tif, fip->tag, &count, &p)) return true;
    } else {
      uint16_t c16 = 0;
      if (!TIFFGetField(tif, fip->tag, &c16, &p)) return true;
      count = c16;
    }
    // Text is cut after its first NUL, so a buffer of 20 bytes holding "abc" is written with count
    // 4.
    if (fip->type == TIFF_ASCII && p) {
      size_t len = std::strlen((const char *)p) + 1;
      if (len < count) count = (uint32_t)len;
    }
    return write_values(w, tag, (uint16_t)fip->type, p ? count : 0, p, name);
  }
  if (fip->type == TIFF_ASCII) {
    char *s = nullptr;
    if (!TIFFGetField(tif, fip->tag, &s) || !s) return true;
    return write_values(w, tag, TIFF_ASCII, (uint32_t)std::strlen(s) + 1, s, name);
  }
  if (wc == 1) {
    uint8_t v[8] = {0};
    // Standard one-value fields are returned as 16-bit (SHORT/BYTE), 32-bit
    // (LONG), float or double.
    switch (fip->type) {
      case TIFF_BYTE: case TIFF_SBYTE: case TIFF_SHORT: case TIFF_SSHORT: {
        uint16_t s = 0;
        if (!TIFFGetField(tif, fip->tag, &s)) return true;
        // The getter delivers byte-sized fields as 16 bits, while write_values reads one byte per
        // element. Narrowing first makes it pick up the right byte on hosts of either byte order.
        if (fip->type == TIFF_BYTE || fip->type == TIFF_SBYTE) {
          uint8_t b = (uint8_t)s;
          return write_values(w, tag, (uint16_t)fip->type, 1, &b, name);
        }
        return write_values(w, tag, (uint16_t)fip->type, 1, &s, name);
      }
      default:
        if (!TIFFGetField(tif, fip->tag, v)) return true;
        return write_values(w, tag, (uint16_t)fip->type, 1, v, name);
    }
  }
  void *p = nullptr;
  if (!TIFFGetField(tif, fip->tag, &p) || !p) return true;
  // What remains is returned as a bare pointer, so the length comes from the field definition: one
  // element per sample, a fixed number, or 1 for the other negative codes.
  uint32_t count = wc == TIFF_SPP ? tif->dir.samples_per_pixel : (wc > 0 ? (uint32_t)wc : 1);
  return write_values(w, tag, (uint16_t)fip->type, count, p, name);
}

// Writes a value from the directory's custom list, straight from its stored array and not through
// TIFFGetField. A missing value still yields an entry, with count 0.
bool write_custom(Writer &w, const TIFFTagValue &tv) {
  const TIFFFieldInfo *fip = tv.info;
  const char *name = fip->name ? fip->name : "";
  uint16_t type = (uint16_t)fip->type;
  if (type < 1 || type > 13) return true;  // no size: written nowhere, counted nowhere
  uint32_t count = tv.count < 0 ? 0 : (uint32_t)tv.count;
  if (type == TIFF_ASCII && tv.value) {
    size_t len = std::strlen((const char *)tv.value) + 1;
    if (len < count) count = (uint32_t)len;
  }
  // This tag goes out as two SHORTs even if its values were stored as bytes: 0 and 255 held in one
  // byte each become two 16-bit numbers. If fewer than two values are present, the rest stay 0.
  if (fip->tag == TIFFTAG_DOTRANGE) {
    uint16_t v[2] = {0, 0};
    int sw = _TIFFCustomStorageWidth(type);
    for (uint32_t i = 0; i < 2 && i < count; ++i) {
      if (sw == 1) v[i] = ((const uint8_t *)tv.value)[i];
      else std::memcpy(&v[i], (const uint8_t *)tv.value + 2 * i, 2);
    }
    return write_values(w, (uint16_t)fip->tag, TIFF_SHORT, 2, v, name);
  }
  return write_values(w, (uint16_t)fip->tag, type, tv.value ? count : 0, tv.value, name);
}

// Link position of the end of the main chain, walking from `start`
// (loops end the walk with an error).
bool find_chain_end(TIFF *tif, uint32_t start, uint32_t *linkpos, const char *module) {
  TIFFOffsetSet seen = {nullptr, 0, 0};
  uint32_t nextdir = start;
  bool ok = false;
  for (;;) {
    // A failed add means the offset was already visited or could not be recorded. Stopping in both
    // cases keeps a looping chain from being walked forever.
    if (!_TIFFOffsetSetAdd(&seen, nextdir)) {
      TIFFErrorExt(tif->client_data, module, "Error fetching directory link");
      break;
    }
    uint16_t dircount;
    if (!SeekOK(tif, nextdir) || !ReadOK(tif, &dircount, 2)) {
      TIFFErrorExt(tif->client_data, module, "Error fetching directory count");
      break;
    }
    if (isSwabbed(tif)) TIFFSwabShort(&dircount);
    // The link follows the 2-byte count and the 12-byte entries: a directory at 8 with 10 entries
    // has its link at 130.
    uint64_t pos = (uint64_t)nextdir + 2 + (uint64_t)dircount * 12;
    uint32_t link;
    // The bound leaves room for the link's four bytes below the 32-bit limit, so the narrowing
    // cast cannot lose bits.
    if (pos > 0xFFFFFFFBu || !SeekOK(tif, (uint32_t)pos) || !ReadOK(tif, &link, 4)) {
      TIFFErrorExt(tif->client_data, module, "Error fetching directory link");
      break;
    }
    if (isSwabbed(tif)) TIFFSwabLong(&link);
    if (link == 0) {
      *linkpos = (uint32_t)pos;
      ok = true;
      break;
    }
    nextdir = link;
  }
  _TIFFOffsetSetFree(&seen);
  return ok;
}

bool write_link(TIFF *tif, uint32_t pos, uint32_t value, const char *module, const char *msg) {
  uint32_t v = value;
  if (isSwabbed(tif)) TIFFSwabLong(&v);
  if (!SeekOK(tif, pos) || !WriteOK(tif, &v, 4)) {
    // The message is used as a format string with the file name as its argument. Messages without
    // a %s simply ignore it, but one with any other conversion would be wrong here.
    TIFFErrorExt(tif->client_data, module, msg, tif->name);
    return false;
  }
  return true;
}

uint32_t end_of_file_even(TIFF *tif) {
  uint32_t end = TIFFSeekFile(tif, 0, SEEK_END);
  return (end + 1) & ~1u;
}

// Chooses the even offset at the end of the file for the directory and makes its parent point
// there before the directory is written. The parent is a SubIFD slot, the file header or the last
// directory of the chain. The patched position is kept in dir_link_pos so that write_directory can
// redirect it if the directory moves.
bool link_directory(TIFF *tif) {
  static const char module[] = "TIFFLinkDirectory";
  tif->current_dir_offset = end_of_file_even(tif);
  uint32_t diroff = tif->current_dir_offset;
  _TIFFInvalidateDirIndex(tif);
  // A SubIFD hangs off its parent's offset array and not the main chain, so last_linked_dir stays
  // as it is. Slots are 4 bytes apart and filled in order; after the last one the flag is cleared
  // and later directories join the main chain again.
  if (tif->flags & TIFF_INSUBIFD) {
    if (!write_link(tif, tif->subifd_slot, diroff, module, "%s: Error writing SubIFD directory link"))
      return false;
    tif->dir_link_pos = tif->subifd_slot;
    if (--tif->subifd_left == 0) tif->flags &= ~TIFF_INSUBIFD;
    else tif->subifd_slot += 4;
    return true;
  }
  if (tif->header.first_dir_offset == 0) {
    tif->header.first_dir_offset = diroff;
    // Byte 4 of the TIFF header holds the offset of the first directory.
    if (!write_link(tif, 4, diroff, tif->name, "Error writing TIFF header")) return false;
    tif->dir_link_pos = 4;
    tif->last_linked_dir = diroff;
    return true;
  }
  uint32_t linkpos = 0;
  bool found = false;
  // Starting from the directory linked last saves walking the whole chain on each append. If that
  // walk fails, it is repeated from the first directory before giving up.
  if (tif->last_linked_dir) found = find_chain_end(tif, tif->last_linked_dir, &linkpos, module);
  if (!found && !find_chain_end(tif, tif->header.first_dir_offset, &linkpos, module)) return false;
  if (!write_link(tif, linkpos, diroff, module, "Error writing directory link")) return false;
  tif->dir_link_pos = linkpos;
  tif->last_linked_dir = diroff;
  return true;
}

// Writes the entries behind one field bit and then clears the bit in the caller's working copy.
// Several tags can share a bit, such as width and length, which are both written at the first one
// met; clearing it stops the second tag from writing them again.
bool write_field(Writer &w, const TIFFFieldInfo *fip, uint32_t fields[4]) {
  TIFF *tif = w.tif;
  TIFFDirRecord &td = tif->dir;
  uint16_t bit = fip->set_bit;
  const char *name = fip->name ? fip->name : "";
  auto clear = [&](uint16_t b) { fields[b / 32] &= ~(1u << (b % 32)); };
  switch (bit) {
    case FIELD_IMAGEDIMENSIONS:
      if (!write_short_long(w, TIFFTAG_IMAGEWIDTH, td.image_width, "ImageWidth") ||
          !write_short_long(w, TIFFTAG_IMAGELENGTH, td.image_length, "ImageLength"))
        return false;
      break;
    case FIELD_TILEDIMENSIONS:
      if (!write_short_long(w, TIFFTAG_TILEWIDTH, td.tile_width, "TileWidth") ||
          !write_short_long(w, TIFFTAG_TILELENGTH, td.tile_length, "TileLength"))
        return false;
      break;
    case FIELD_ROWSPERSTRIP:
      if (!write_short_long(w, TIFFTAG_ROWSPERSTRIP, td.rows_per_strip, name)) return false;
      break;
    case FIELD_RESOLUTION:
      if (!write_values(w, TIFFTAG_XRESOLUTION, TIFF_RATIONAL, 1, &td.x_resolution, "XResolution") ||
          !write_values(w, TIFFTAG_YRESOLUTION, TIFF_RATIONAL, 1, &td.y_resolution, "YResolution"))
        return false;
      break;
    case FIELD_POSITION:
      if (!write_values(w, TIFFTAG_XPOSITION, TIFF_RATIONAL, 1, &td.x_position, "XPosition") ||
          !write_values(w, TIFFTAG_YPOSITION, TIFF_RATIONAL, 1, &td.y_position, "YPosition"))
        return false;
      break;
    case FIELD_BITSPERSAMPLE: case FIELD_MINSAMPLEVALUE: case FIELD_MAXSAMPLEVALUE:
    case FIELD_SAMPLEFORMAT: {
      uint16_t v = bit == FIELD_BITSPERSAMPLE ? td.bits_per_sample
                 : bit == FIELD_MINSAMPLEVALUE ? td.min_sample
                 : bit == FIELD_MAXSAMPLEVALUE ? td.max_sample : td.sample_format;
      // The tag is named outright so that it comes out the same whichever field record carries
      // this bit.
      uint16_t tag = bit == FIELD_SAMPLEFORMAT ? (uint16_t)TIFFTAG_SAMPLEFORMAT : (uint16_t)fip->tag;
      if (!write_per_sample_shorts(w, tag, v, name)) return false;
      break;
    }
    case FIELD_COMPRESSION:
      if (!write_values(w, TIFFTAG_COMPRESSION, TIFF_SHORT, 1, &td.compression, name)) return false;
      break;
    case FIELD_PHOTOMETRIC:
      if (!write_values(w, TIFFTAG_PHOTOMETRIC, TIFF_SHORT, 1, &td.photometric, name)) return false;
      break;
    case FIELD_PAGENUMBER:
      if (!write_values(w, TIFFTAG_PAGENUMBER, TIFF_SHORT, 2, td.page_number, name)) return false;
      break;
    case FIELD_HALFTONEHINTS:
      if (!write_values(w, TIFFTAG_HALFTONEHINTS, TIFF_SHORT, 2, td.halftone_hints, name)) return false;
      break;
    case FIELD_YCBCRSUBSAMPLING:
      if (!write_values(w, TIFFTAG_YCBCRSUBSAMPLING, TIFF_SHORT, 2, td.ycbcr_subsampling, name)) return false;
      break;
    case FIELD_STRIPBYTECOUNTS: case FIELD_STRIPOFFSETS: {
      bool tilerec = fip->tag == TIFFTAG_TILEOFFSETS || fip->tag == TIFFTAG_TILEBYTECOUNTS;
      if (tilerec != isTiled(tif)) return true;  // the other layout's record: bit stays
      const uint32_t *a = bit == FIELD_STRIPOFFSETS ? td.strip_offsets : td.strip_byte_counts;
      if (a && !write_values(w, (uint16_t)fip->tag, TIFF_LONG, td.strip_count, a, name)) return false;
      break;
    }
    case FIELD_COLORMAP:
      if (!write_colormap(w)) return false;
      break;
    case FIELD_SMINSAMPLEVALUE: case FIELD_SMAXSAMPLEVALUE:
      if (!write_per_sample_any(w, (uint16_t)fip->tag,
                                bit == FIELD_SMINSAMPLEVALUE ? td.smin_sample : td.smax_sample, name))
        return false;
      break;
    case FIELD_TRANSFERFUNCTION:
      if (!write_transfer_function(w)) return false;
      break;
    case FIELD_INKNAMES:
      if (td.ink_names && td.ink_names_length > 0 &&
          !write_values(w, TIFFTAG_INKNAMES, TIFF_ASCII, (uint32_t)td.ink_names_length, td.ink_names, name))
        return false;
      break;
    case FIELD_SUBIFD:
      if (td.subifd_count > 0) {
        // Both values are taken before write_values, which advances the entry count and may
        // advance data_offset. They are needed to locate the slots that link_directory fills in
        // later.
        uint32_t index = w.n;
        uint32_t before = tif->data_offset;
        if (!write_values(w, TIFFTAG_SUBIFD, TIFF_LONG, td.subifd_count, td.subifd_offsets, name))
          return false;
        tif->flags |= TIFF_INSUBIFD;
        tif->subifd_left = td.subifd_count;
        // Two or more offsets lie out of line, starting at the old data_offset. A single one sits
        // inside the entry, 8 bytes in: with the directory at 1000 and entry index 5 the slot is
        // 1000 + 2 + 60 + 8 = 1070.
        tif->subifd_slot = td.subifd_count > 1 ? before : w.dir_offset + 2 + 12 * index + 8;
      }
      break;
    default:
      if (!write_normal(w, fip)) return false;
      break;
  }
  clear(bit);
  return true;
}

// Places the directory, writes the out-of-line values behind its reserved space, and writes the
// entry table last, once the value offsets are known. With done set, pending image data is
// finished first and a fresh directory is started afterwards; without it the current one stays
// open for more changes.
int write_directory(TIFF *tif, bool done) {
  if (tif->mode == TIFF_O_RDONLY) return 1;
  TIFFDirRecord &td = tif->dir;
  if (done) {
    // Post-encoding comes before the flush because the codec may still emit its last bytes into
    // the raw buffer, and the buffer is released only after it has been flushed.
    if (tif->flags & TIFF_POSTENCODE) {
      tif->flags &= ~TIFF_POSTENCODE;
      if (!tif->post_encode(tif)) {
        TIFFErrorExt(tif->client_data, tif->name, "Error post-encoding before directory write");
        return 0;
      }
    }
    tif->codec_close(tif);
    if (tif->raw_count > 0 && !TIFFFlushData1(tif)) {
      TIFFErrorExt(tif->client_data, tif->name, "Error flushing data before directory write");
      return 0;
    }
    if ((tif->flags & TIFF_MYBUFFER) && tif->raw_buffer) {
      _TIFFfree(tif->raw_buffer);
      tif->raw_buffer = nullptr;
      tif->raw_count = 0;
      tif->raw_buffer_size = 0;
    }
    tif->flags &= ~(TIFF_BEENWRITING | TIFF_BUFFERSETUP);
  }

  // Upper bound of the entries: the standard fields and every custom value.
  uint32_t nfields = 0;
  // Bits below FIELD_SUBFILETYPE are the paired fields, such as dimensions and resolution, and
  // produce two entries each. The total may exceed what is finally written but sets both the array
  // size and the space reserved in the file.
  for (unsigned b = 1; b <= FIELD_LAST; ++b)
    if (TIFFFieldSet(td, b) && b != FIELD_CUSTOM) nfields += (b < FIELD_SUBFILETYPE ? 2 : 1);
  nfields += (uint32_t)td.custom_count;
  if (nfields > 0xFFFF) nfields = 0xFFFF + 1;

  Writer w{tif, nullptr, 0, nfields, 0};
  w.entries = (WEntry *)_TIFFCheckMalloc(tif, nfields ? nfields : 1, sizeof(WEntry),
                                         "to write directory");
  if (!w.entries) {
    TIFFErrorExt(tif->client_data, tif->name, "Cannot write directory, out of space");
    return 0;
  }
  // Custom values in tag order.
  uint32_t *order = nullptr;
  if (td.custom_count > 0) {
    order = (uint32_t *)_TIFFCheckMalloc(tif, (size_t)td.custom_count, sizeof(uint32_t), "to write directory");
    if (!order) {
      _TIFFfree(w.entries);
      TIFFErrorExt(tif->client_data, tif->name, "Cannot write directory, out of space");
      return 0;
    }
    for (int32_t i = 0; i < td.custom_count; ++i) order[i] = (uint32_t)i;
    // Sorting indices leaves the custom list itself untouched, and the stable sort keeps values
    // with equal tags in the order they were added.
    std::stable_sort(order, order + td.custom_count, [&](uint32_t a, uint32_t b) {
      return td.custom_values[a].info->tag < td.custom_values[b].info->tag;
    });
  }

  // Declared ahead of the first goto. The steps below sit in their own braces because C++ does not
  // allow a jump to out to pass an initialised local that is still in scope there.
  int result = 0;
  {
    // A checkpointed directory that data was appended after moves to the end.
    uint32_t eof = TIFFSeekFile(tif, 0, SEEK_END);
    // If the file still ends where the last checkpoint left it, the directory is rewritten in
    // place. If it has grown, a larger directory could overwrite the appended data, so the parent
    // link is redirected to a new even offset at the end.
    if (tif->current_dir_offset != 0 && tif->dir_end != 0 && eof != tif->dir_end && tif->dir_link_pos) {
      uint32_t newoff = (eof + 1) & ~1u;
      if (!write_link(tif, tif->dir_link_pos, newoff, tif->name, "Error writing directory link")) goto out;
      // Position 4 is the header link, so the header copy in memory has to follow the one on disk.
      if (tif->dir_link_pos == 4) tif->header.first_dir_offset = newoff;
      if (tif->last_linked_dir == tif->current_dir_offset) tif->last_linked_dir = newoff;
      tif->current_dir_offset = newoff;
      _TIFFInvalidateDirIndex(tif);
    }
  }
  if (tif->current_dir_offset == 0 && !link_directory(tif)) goto out;
  w.dir_offset = tif->current_dir_offset;
  {
    // Out-of-line data starts after the largest directory that could result: offset 1000 with 12
    // possible entries gives 1000 + 2 + 144 + 4 = 1150. Fields that turn out to write nothing
    // leave a gap there, which readers never reach because they follow offsets.
    uint64_t doff = (uint64_t)w.dir_offset + 2 + 12ull * nfields + 4;
    if (w.dir_offset & 1) doff++;
    if (doff > 0xFFFFFFFFu) {
      TIFFErrorExt(tif->client_data, tif->name, "Cannot write directory, out of space");
      goto out;
    }
    tif->data_offset = (uint32_t)doff;
  }
  tif->current_dir++;

  {
    uint32_t fields[4];
    // A working copy, so that write_field can clear bits while the directory's own record of set
    // fields stays intact for a later checkpoint.
    std::memcpy(fields, td.fields_set, sizeof fields);
    auto isset = [&](uint16_t b) { return (fields[b / 32] >> (b % 32)) & 1u; };
    if ((isset(FIELD_EXTRASAMPLES)) && td.extra_samples == 0) fields[FIELD_EXTRASAMPLES / 32] &= ~(1u << (FIELD_EXTRASAMPLES % 32));
    int32_t ci = 0;
    // Merges two sequences, the known fields and the sorted custom values, so that entries come
    // out in the ascending tag order TIFF asks for. This relies on field_info being in tag order
    // itself.
    for (size_t k = 0; k < tif->nfields; ++k) {
      const TIFFFieldInfo *fip = tif->field_info[k];
      // Custom values whose tags come first.
      while (ci < td.custom_count && td.custom_values[order[ci]].info->tag < fip->tag) {
        if (!write_custom(w, td.custom_values[order[ci]])) goto out;
        ++ci;
      }
      // Custom fields are written from the custom list, and tags above 0xFFFF are settings of the
      // library that do not fit an entry's 16-bit tag.
      if (fip->set_bit == FIELD_CUSTOM || fip->set_bit == FIELD_IGNORE || fip->tag > 0xFFFF) continue;
      if (!isset(fip->set_bit)) continue;
      if (!write_field(w, fip, fields)) goto out;
    }
    while (ci < td.custom_count) {
      if (!write_custom(w, td.custom_values[order[ci]])) goto out;
      ++ci;
    }
  }

  {
    // Count, entries and link.
    uint32_t n = w.n;
    size_t bytes = 2 + 12 * (size_t)n + 4;
    uint8_t *out = (uint8_t *)_TIFFmalloc((tsize_t)bytes);
    if (!out) {
      TIFFErrorExt(tif->client_data, tif->name, "Cannot write directory, out of space");
      goto out;
    }
    put16(tif, out, (uint16_t)n);
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t *p = out + 2 + 12 * (size_t)i;
      put16(tif, p, w.entries[i].tag);
      put16(tif, p + 2, w.entries[i].type);
      put32(tif, p + 4, w.entries[i].count);
      // Copied without swapping, since write_data already stored these four bytes in file order.
      std::memcpy(p + 8, w.entries[i].value, 4);
    }
    put32(tif, out + 2 + 12 * (size_t)n, tif->next_dir_offset);
    bool ok = SeekOK(tif, w.dir_offset);
    if (!ok || !WriteOK(tif, out, 2)) {
      TIFFErrorExt(tif->client_data, tif->name, "Error writing directory count");
      ok = false;
    } else if (!WriteOK(tif, out + 2, (tsize_t)(12 * n))) {
      TIFFErrorExt(tif->client_data, tif->name, "Error writing directory contents");
      ok = false;
    } else if (!WriteOK(tif, out + 2 + 12 * (size_t)n, 4)) {
      TIFFErrorExt(tif->client_data, tif->name, "Error writing directory link");
      ok = false;
    }
    _TIFFfree(out);
    if (!ok) goto out;
    // Remembered so that the next checkpoint can tell whether anything was appended after this
    // directory.
    uint32_t eof = TIFFSeekFile(tif, 0, SEEK_END);
    tif->dir_end = eof;
  }
  if (done) {
    TIFFFreeDirectory(tif);
    tif->flags &= ~TIFF_DIRTYDIRECT;
    tif->codec_cleanup(tif);
    TIFFCreateDirectory(tif);
    // The new directory has no parent link yet; a leftover position would let a later move patch
    // the link of the one just written.
    tif->dir_link_pos = 0;
  }
  result = 1;
out:
  _TIFFfree(order);
  _TIFFfree(w.entries);
  return result;
}

}  // namespace

extern "C" int TIFFWriteDirectory(TIFF *tif) { return write_directory(tif, true); }

extern "C" int TIFFCheckpointDirectory(TIFF *tif) {
  if (tif->mode == TIFF_O_RDONLY) return 1;
  // The strip arrays must exist before the checkpoint, or the directory would be written without
  // its offset and byte count entries.
  if (!tif->dir.strip_offsets) (void)TIFFSetupStrips(tif);
  int rc = write_directory(tif, false);
  // Moves the write position past the directory, so that image data written next is appended and
  // does not overwrite it. This is done even when the checkpoint failed.
  TIFFSetWriteOffset(tif, TIFFSeekFile(tif, 0, SEEK_END));
  return rc;
}

// Takes the current directory out of the chain and writes it again at the end of the file. The old
// bytes stay in the file but nothing in the chain points to them. A directory that was never
// placed is simply written.
extern "C" int TIFFRewriteDirectory(TIFF *tif) {
  static const char module[] = "TIFFRewriteDirectory";
  if (tif->mode == TIFF_O_RDONLY) return 1;
  if (tif->current_dir_offset == 0) return write_directory(tif, true);
  _TIFFInvalidateDirIndex(tif);
  // The remembered directory may be the one being unlinked or lie behind it, so link_directory is
  // made to search from the first directory.
  tif->last_linked_dir = 0;
  if (tif->header.first_dir_offset == tif->current_dir_offset) {
    tif->header.first_dir_offset = 0;
    if (!write_link(tif, 4, 0, module, "Error updating TIFF header")) return 0;
  } else {
    TIFFOffsetSet seen = {nullptr, 0, 0};
    uint32_t nextdir = tif->header.first_dir_offset;
    bool ok = true;
    while (nextdir != 0) {
      if (!_TIFFOffsetSetAdd(&seen, nextdir)) break;
      uint16_t dircount;
      if (!SeekOK(tif, nextdir) || !ReadOK(tif, &dircount, 2)) {
        TIFFErrorExt(tif->client_data, module, "Error fetching directory count");
        ok = false;
        break;
      }
      if (isSwabbed(tif)) TIFFSwabShort(&dircount);
      uint64_t pos = (uint64_t)nextdir + 2 + (uint64_t)dircount * 12;
      uint32_t link;
      if (pos > 0xFFFFFFFBu || !SeekOK(tif, (uint32_t)pos) || !ReadOK(tif, &link, 4)) {
        TIFFErrorExt(tif->client_data, module, "Error fetching directory link");
        ok = false;
        break;
      }
      if (isSwabbed(tif)) TIFFSwabLong(&link);
      if (link == tif->current_dir_offset) {
        // Ending the chain at the predecessor gives link_directory a zero link to find, and it
        // puts the new offset there. The rewritten directory's own link comes from
        // next_dir_offset. If no directory points to the current one, nothing is patched and the
        // write goes ahead.
        if (!write_link(tif, (uint32_t)pos, 0, module, "Error writing directory link")) ok = false;
        break;
      }
      nextdir = link;
    }
    _TIFFOffsetSetFree(&seen);
    if (!ok) return 0;
  }
  // With the offset cleared, write_directory skips the move of a checkpointed directory and has
  // link_directory choose a new place.
  tif->current_dir_offset = 0;
  tif->dir_end = 0;
  return write_directory(tif, true);
}
