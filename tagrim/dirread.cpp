// Reading directories: entries, checks and repairs, navigation along the
// chain, custom (EXIF) directories and unlinking.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tagrim/fdio.h"
#include "tagrim/tiffint.h"

namespace {

// One directory entry, unpacked. The value field is kept twice because it has two readings:
// `offset` is swapped as a 32-bit number and serves as a file position or, through inline_value,
// as a single value, while `raw` stays unswapped so that fetch_data can copy short arrays from it
// and swap them by element type.
struct DirEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t offset;  // value field as a 32-bit value in the file's byte order
  uint8_t raw[4];   // value field bytes as stored
  bool done;        // consumed (or ignored) by an earlier pass
};

constexpr uint16_t kIgnoredTag = 0;

const char *field_name(TIFF *tif, uint32_t tag) {
  const TIFFFieldInfo *fi = TIFFFindFieldInfo(tif, tag, TIFF_NOTYPE);
  return fi && fi->name ? fi->name : "unknown field";
}

// ---- Directory list (loop detection) -------------------------------------------

uint32_t hash32(uint32_t x) {
  // Shifted xors and multiplications by odd constants can each be reversed on 32 bits, so two
  // different offsets never share a full hash; collisions arise only when the hash is masked down
  // to the table size.
  x ^= x >> 16;
  x *= 0x7feb352d;
  x ^= x >> 15;
  x *= 0x846ca68b;
  x ^= x >> 16;
  return x;
}

// Linear probing from the hashed slot, wrapping at the end of the table. Zero marks a free slot,
// and `size` must be a power of two for the mask to work. At least one slot must be free, or the
// search for an absent offset would not end; the code that grows these tables keeps them at most
// half full.
bool hash_contains(const uint32_t *h, uint32_t size, uint32_t off) {
  if (!h) return false;
  for (uint32_t i = hash32(off) & (size - 1);; i = (i + 1) & (size - 1)) {
    if (h[i] == off) return true;
    if (h[i] == 0) return false;
  }
}

// Inserting an offset that is already present changes nothing. Offset 0 cannot be stored, since it
// looks like a free slot.
void hash_insert(uint32_t *h, uint32_t size, uint32_t off) {
  for (uint32_t i = hash32(off) & (size - 1);; i = (i + 1) & (size - 1)) {
    if (h[i] == off) return;
    if (h[i] == 0) {
      h[i] = off;
      return;
    }
  }
}

// Directory offsets visited, with an open-addressing set for constant-time
// loop checks (offset 0 never enters the list).
bool dir_list_check_and_add(TIFF *tif, uint32_t off) {
  // False means either that the offset was visited before or that memory ran out;
  // TIFFReadDirectory stops in both cases, and only the second one prints a message here.
  if (hash_contains(tif->dir_hash, tif->dir_hash_size, off)) return false;
  if (tif->dir_list_size + 1 > tif->dir_list_alloc) {
    uint32_t na = tif->dir_list_alloc ? tif->dir_list_alloc * 2 : 16;
    // The cap keeps the array below 2^30 bytes; a larger size is handled like a failed allocation.
    void *p = na < 0x10000000u ? _TIFFrealloc(tif->dir_list, (tsize_t)(na * sizeof(uint32_t))) : nullptr;
    if (!p) goto nospace;
    tif->dir_list = (uint32_t *)p;
    tif->dir_list_alloc = na;
  }
  // The table doubles before it gets more than half full: with 64 slots, the 33rd offset gives (32
  // + 1) * 2 = 66, so it grows to 128 first. The free slots are what stops the probing loops.
  if ((tif->dir_list_size + 1) * 2 > tif->dir_hash_size) {
    uint32_t ns = tif->dir_hash_size ? tif->dir_hash_size * 2 : 64;
    uint32_t *nh = ns < 0x10000000u ? (uint32_t *)_TIFFmalloc((tsize_t)(ns * sizeof(uint32_t))) : nullptr;
    if (!nh) goto nospace;
    std::memset(nh, 0, ns * sizeof(uint32_t));
    // The new table is filled from the list, not from the old table. This relies on both holding
    // the same offsets, which is why they are extended and cleared together.
    for (uint32_t i = 0; i < tif->dir_list_size; ++i) hash_insert(nh, ns, tif->dir_list[i]);
    _TIFFfree(tif->dir_hash);
    tif->dir_hash = nh;
    tif->dir_hash_size = ns;
  }
  tif->dir_list[tif->dir_list_size++] = off;
  hash_insert(tif->dir_hash, tif->dir_hash_size, off);
  return true;
nospace:
  TIFFErrorExt(tif->client_data, "TIFFReadDirectory", "%s: Failed to allocate space for IFD list",
               tif->name);
  return false;
}

// ---- Reading entries --------------------------------------------------------------

void swab_entry(TIFF *tif, DirEntry &e) {
  // Must run exactly once for each entry, before its tag, type or count is tested; a second call
  // would swap the fields back. `raw` is left alone because its element width depends on the type.
  if (isSwabbed(tif)) {
    TIFFSwabShort(&e.tag);
    TIFFSwabShort(&e.type);
    TIFFSwabLong(&e.count);
    TIFFSwabLong(&e.offset);
  }
}

// Reads the entries at `off` into a new array; returns the count (0 on
// failure, after a message). `link` receives the next-directory offset
// when not null.
uint16_t read_entries(TIFF *tif, uint32_t off, DirEntry **out, uint32_t *link, const char *module,
                      const char *nospace) {
  // Callers must tell failure from an empty directory by the array, not by the count: both return
  // 0, but failure leaves `*out` null while an empty directory gets a one-element allocation. The
  // entries come back in the file's byte order, for swab_entry to convert, whereas the count and
  // the link are already in host order. The caller frees the array.
  uint16_t dircount = 0;
  uint8_t *buf = nullptr;
  *out = nullptr;
  if (link) *link = 0;
  if (!isMapped(tif)) {
    if (!SeekOK(tif, off)) {
      TIFFErrorExt(tif->client_data, module, "%s: Seek error accessing TIFF directory", tif->name);
      return 0;
    }
    if (!ReadOK(tif, &dircount, 2)) {
      TIFFErrorExt(tif->client_data, module, "%s: Can not read TIFF directory count", tif->name);
      return 0;
    }
    if (isSwabbed(tif)) TIFFSwabShort(&dircount);
    if (dircount == 0) goto none;
    buf = (uint8_t *)_TIFFCheckMalloc(tif, dircount, 12, nospace);
    if (!buf) return 0;
    if (!ReadOK(tif, buf, (tsize_t)dircount * 12)) {
      TIFFErrorExt(tif->client_data, module, "%.100s: Can not read TIFF directory", tif->name);
      _TIFFfree(buf);
      return 0;
    }
    // The file position now stands just behind the last entry, where the link is stored, so this
    // read needs no seek. A link that cannot be read becomes 0, the end of the chain, and the
    // entries are still returned.
    if (link) {
      uint32_t l = 0;
      if (!ReadOK(tif, &l, 4)) l = 0;
      if (isSwabbed(tif)) TIFFSwabLong(&l);
      *link = l;
    }
  } else {
    uint64_t pos = off;
    // The sum is made in 64 bits, so an offset close to 2^32 cannot wrap round and pass the test.
    if (pos + 2 > tif->map_size) {
      TIFFErrorExt(tif->client_data, module, "%s: Can not read TIFF directory count", tif->name);
      return 0;
    }
    std::memcpy(&dircount, tif->map_base + pos, 2);
    if (isSwabbed(tif)) TIFFSwabShort(&dircount);
    if (dircount == 0) goto none;
    pos += 2;
    buf = (uint8_t *)_TIFFCheckMalloc(tif, dircount, 12, nospace);
    if (!buf) return 0;
    // Ten entries in a directory at offset 8 end at 8 + 2 + 120 = 130, which must not lie beyond
    // the mapping.
    if (pos + (uint64_t)dircount * 12 > tif->map_size) {
      TIFFErrorExt(tif->client_data, module, "%s: Can not read TIFF directory", tif->name);
      _TIFFfree(buf);
      return 0;
    }
    std::memcpy(buf, tif->map_base + pos, (size_t)dircount * 12);
    pos += (uint64_t)dircount * 12;
    if (link) {
      uint32_t l = 0;
      if (pos + 4 <= tif->map_size) std::memcpy(&l, tif->map_base + pos, 4);
      if (isSwabbed(tif)) TIFFSwabLong(&l);
      *link = l;
    }
  }
  {
    DirEntry *e = (DirEntry *)_TIFFCheckMalloc(tif, dircount, sizeof(DirEntry), nospace);
    if (!e) {
      _TIFFfree(buf);
      return 0;
    }
    for (uint16_t i = 0; i < dircount; ++i) {
      const uint8_t *p = buf + 12 * (size_t)i;
      // The fields lie at bytes 0, 2, 4 and 8 of each 12-byte record, so entry 3 starts at byte
      // 36. They are copied one by one because DirEntry has a different layout and the record need
      // not be aligned for its members.
      std::memcpy(&e[i].tag, p, 2);
      std::memcpy(&e[i].type, p + 2, 2);
      std::memcpy(&e[i].count, p + 4, 4);
      std::memcpy(&e[i].offset, p + 8, 4);
      std::memcpy(e[i].raw, p + 8, 4);
      e[i].done = false;
    }
    _TIFFfree(buf);
    *out = e;
    return dircount;
  }
none:
  // An empty directory: no entries, but the link still counts.
  if (link) {
    // Without entries the link follows the two count bytes directly. In an unmapped file the
    // position is already there; in a mapping it takes bytes off + 2 to off + 5. An unreadable
    // link again counts as 0.
    uint32_t l = 0;
    if (!isMapped(tif)) {
      if (!ReadOK(tif, &l, 4)) l = 0;
    } else if ((uint64_t)off + 6 <= tif->map_size) {
      std::memcpy(&l, tif->map_base + off + 2, 4);
    }
    if (isSwabbed(tif)) TIFFSwabLong(&l);
    *link = l;
  }
  *out = (DirEntry *)_TIFFmalloc((tsize_t)sizeof(DirEntry));
  return 0;
}

// ---- Fetching values -----------------------------------------------------------------

// Size in bytes of an entry's data; false (with the fetch error) when it
// overflows or cannot lie inside the file.
bool data_size(TIFF *tif, const DirEntry &e, uint32_t *cc) {
  // Three LONGs take 12 bytes, so `offset` + 12 must not pass the end of the file; two SHORTs take
  // 4 bytes, lie in the value field itself and skip that test. A type of width 0 is refused. The
  // product is formed in 64 bits, so a huge count cannot wrap to a small size.
  int w = TIFFDataWidth(e.type);
  uint64_t n = (uint64_t)e.count * (uint64_t)(w ? w : 1);
  bool ok = w != 0 && n <= 0x7FFFFFFF;
  if (ok && n > 4) {
    uint64_t limit = isMapped(tif) ? tif->map_size : TIFFGetFileSize(tif);
    ok = (uint64_t)e.offset + n <= limit;
  }
  if (!ok) {
    TIFFErrorExt(tif->client_data, tif->name, "Error fetching data for field \"%s\"",
                 field_name(tif, e.tag));
    return false;
  }
  *cc = (uint32_t)n;
  return true;
}

// Reads an entry's data into `cp` (cc bytes) and swaps it to host order.
bool fetch_data(TIFF *tif, const DirEntry &e, void *cp, uint32_t cc) {
  // `cc` must be the size data_size gave for this entry: up to 4 bytes means the data sits in the
  // value field, more means `offset` tells where it is.
  if (cc <= 4) {
    std::memcpy(cp, e.raw, cc);
  } else if (!isMapped(tif)) {
    if (!SeekOK(tif, e.offset) || !ReadOK(tif, cp, (tsize_t)cc)) goto bad;
  } else {
    if ((uint64_t)e.offset + cc > tif->map_size) goto bad;
    std::memcpy(cp, tif->map_base + e.offset, cc);
  }
  // Swapping goes by element width. A RATIONAL is two 32-bit numbers, so two of them, 16 bytes in
  // all, are swapped as four LONGs and not as two 8-byte units. Single-byte types need no swap.
  if (isSwabbed(tif)) {
    switch (e.type) {
      case TIFF_SHORT: case TIFF_SSHORT: TIFFSwabArrayOfShort((uint16_t *)cp, cc / 2); break;
      case TIFF_LONG: case TIFF_SLONG: case TIFF_FLOAT: case TIFF_IFD:
      case TIFF_RATIONAL: case TIFF_SRATIONAL:
        TIFFSwabArrayOfLong((uint32_t *)cp, cc / 4);
        break;
      case TIFF_DOUBLE: TIFFSwabArrayOfDouble((double *)cp, cc / 8); break;
      default: break;
    }
  }
  return true;
bad:
  TIFFErrorExt(tif->client_data, tif->name, "Error fetching data for field \"%s\"",
               field_name(tif, e.tag));
  return false;
}

// All values of an entry as doubles (any numeric type); null on failure.
double *fetch_as_doubles(TIFF *tif, const DirEntry &e, bool zero_den_fails) {
  // A double holds every 32-bit integer exactly, so one routine can serve integer, float and
  // rational fields, strip geometry included, without rounding the integers. The caller frees the
  // result. A count of zero also gives null, without a message.
  uint32_t cc;
  if (e.count == 0 || !data_size(tif, e, &cc)) return nullptr;
  uint8_t *raw = (uint8_t *)_TIFFmalloc((tsize_t)std::max<uint32_t>(cc, 8));
  double *out = (double *)_TIFFCheckMalloc(tif, e.count, sizeof(double), "to fetch tag value");
  if (!raw || !out || !fetch_data(tif, e, raw, cc)) {
    _TIFFfree(raw);
    _TIFFfree(out);
    return nullptr;
  }
  for (uint32_t i = 0; i < e.count; ++i) {
    switch (e.type) {
      case TIFF_BYTE: case TIFF_UNDEFINED: case TIFF_ASCII: out[i] = raw[i]; break;
      case TIFF_SBYTE: out[i] = (int8_t)raw[i]; break;
      case TIFF_SHORT: { uint16_t v; std::memcpy(&v, raw + 2 * i, 2); out[i] = v; break; }
      case TIFF_SSHORT: { int16_t v; std::memcpy(&v, raw + 2 * i, 2); out[i] = v; break; }
      case TIFF_LONG: case TIFF_IFD: { uint32_t v; std::memcpy(&v, raw + 4 * i, 4); out[i] = v; break; }
      case TIFF_SLONG: { int32_t v; std::memcpy(&v, raw + 4 * i, 4); out[i] = v; break; }
      case TIFF_FLOAT: { float v; std::memcpy(&v, raw + 4 * i, 4); out[i] = v; break; }
      case TIFF_DOUBLE: { double v; std::memcpy(&v, raw + 8 * i, 8); out[i] = v; break; }
      case TIFF_RATIONAL: case TIFF_SRATIONAL: {
        uint32_t num, den;
        std::memcpy(&num, raw + 8 * i, 4);
        std::memcpy(&den, raw + 8 * i + 4, 4);
        // With `zero_den_fails` false, the value becomes 1.0 after the message and the remaining
        // values are still converted; otherwise the whole fetch fails and both buffers are
        // released.
        if (den == 0) {
          TIFFErrorExt(tif->client_data, tif->name, "%s: Rational with zero denominator (num = %lu)",
                       tif->name, (unsigned long)num);
          if (zero_den_fails) {
            _TIFFfree(raw);
            _TIFFfree(out);
            return nullptr;
          }
          out[i] = 1.0;
        } else if (e.type == TIFF_RATIONAL) {
          out[i] = (double)num / (double)den;
        } else {
          // Both parts are read as signed before the division: 0xFFFFFFFF over 2 gives -0.5 here,
          // but 2147483647.5 as an unsigned RATIONAL.
          out[i] = (double)(int32_t)num / (double)(int32_t)den;
        }
        break;
      }
      default: out[i] = 0; break;
    }
  }
  _TIFFfree(raw);
  return out;
}

// A single value held in the value field.
uint32_t inline_value(TIFF *tif, const DirEntry &e) {
  // `offset` was swapped as one 32-bit number, so where a shorter value ends up depends on the
  // file's byte order. A SHORT 3 stored big-endian as 00 03 00 00 reads as 0x00030000 and has to
  // be shifted down by 16; stored little-endian it already sits in the low bits. Types above 13
  // use table slot 0 instead of indexing further.
  int type = e.type <= 13 ? e.type : 0;
  return (e.offset >> tif->type_shift[type]) & tif->type_mask[type];
}

// Per-sample 16-bit values that must all be equal (LONG entries read as
// 32-bit values when `long_ok`).
bool fetch_per_sample_shorts(TIFF *tif, const DirEntry &e, uint16_t *pl) {
  // At most SamplesPerPixel values are compared, so that tag must have been read before. With
  // three samples, 8 8 8 yields 8, while 8 8 4 is refused with a message. Fewer values than
  // samples are accepted if they agree. `*pl` is written only on success.
  if (e.count == 0) return false;
  double *v = fetch_as_doubles(tif, e, true);
  if (!v) return false;
  uint16_t spp = tif->dir.samples_per_pixel;
  uint32_t n = std::min<uint32_t>(e.count, spp);
  bool ok = true;
  for (uint32_t i = 1; i < n; ++i)
    if (v[i] != v[0]) {
      TIFFErrorExt(tif->client_data, tif->name,
                   "Cannot handle different per-sample values for field \"%s\"", field_name(tif, e.tag));
      ok = false;
      break;
    }
  if (ok) *pl = (uint16_t)(uint32_t)v[0];
  _TIFFfree(v);
  return ok;
}

// Applies the same equality rule as fetch_per_sample_shorts, but hands the value on as a double,
// so fractions and signs survive.
bool fetch_per_sample_doubles(TIFF *tif, const DirEntry &e, double *pl) {
  if (e.count == 0) return false;
  double *v = fetch_as_doubles(tif, e, true);
  if (!v) return false;
  uint32_t n = std::min<uint32_t>(e.count, tif->dir.samples_per_pixel);
  bool ok = true;
  for (uint32_t i = 1; i < n; ++i)
    if (v[i] != v[0]) {
      TIFFErrorExt(tif->client_data, tif->name,
                   "Cannot handle different per-sample values for field \"%s\"", field_name(tif, e.tag));
      ok = false;
      break;
    }
  if (ok) *pl = v[0];
  _TIFFfree(v);
  return ok;
}

// Reads an offset or byte-count array of `nstrips` entries.
bool fetch_strip_array(TIFF *tif, const DirEntry &e, uint32_t nstrips, uint32_t **lpp) {
  // Any other type makes the fetch fail, and with it the whole directory, since the image data
  // cannot be found without these arrays.
  if (e.type != TIFF_SHORT && e.type != TIFF_LONG) return false;
  uint32_t cc;
  if (!data_size(tif, e, &cc)) return false;
  uint32_t *arr = (uint32_t *)_TIFFCheckMalloc(tif, nstrips, sizeof(uint32_t), "for strip array");
  if (!arr) return false;
  std::memset(arr, 0, (size_t)nstrips * sizeof(uint32_t));
  uint8_t *raw = (uint8_t *)_TIFFmalloc((tsize_t)std::max<uint32_t>(cc, 4));
  if (!raw) {
    TIFFErrorExt(tif->client_data, tif->name, "No space %s", "for strip array");
    _TIFFfree(arr);
    return false;
  }
  if (!fetch_data(tif, e, raw, cc)) {
    _TIFFfree(raw);
    _TIFFfree(arr);
    return false;
  }
  // The file's count and the number of strips may differ. With 10 strips and 8 stored values the
  // last two stay 0 from the memset; with 12 stored values the last two are ignored.
  uint32_t n = std::min(e.count, nstrips);
  for (uint32_t i = 0; i < n; ++i) {
    if (e.type == TIFF_SHORT) {
      uint16_t v;
      std::memcpy(&v, raw + 2 * (size_t)i, 2);
      arr[i] = v;
    } else {
      std::memcpy(&arr[i], raw + 4 * (size_t)i, 4);
    }
  }
  _TIFFfree(raw);
  // The old array is released only once the new one is complete, so a failure leaves `*lpp` as it
  // was and a repeated tag does not leak the earlier array.
  _TIFFfree(*lpp);
  *lpp = arr;
  return true;
}

// Two 16-bit values (BYTE or SHORT).
bool fetch_short_pair(TIFF *tif, const DirEntry &e) {
  if (e.type != TIFF_BYTE && e.type != TIFF_SHORT && e.type != TIFF_SBYTE && e.type != TIFF_SSHORT)
    return false;
  // Values beyond the second are ignored. The pair is passed on as two ints, the type that 16-bit
  // arguments are promoted to in a variable argument list.
  if (e.count < 2) return false;
  double *v = fetch_as_doubles(tif, e, true);
  if (!v) return false;
  int ok = TIFFSetField(tif, e.tag, (int)v[0], (int)v[1]);
  _TIFFfree(v);
  return ok != 0;
}

bool fetch_normal(TIFF *tif, const DirEntry &e, const TIFFFieldInfo *fip);

// Reads the values in the entry's own type into a buffer of storage widths.
void *fetch_custom_values(TIFF *tif, const DirEntry &e, int32_t *count) {
  // The returned buffer belongs to the caller, and `*count` is set only on success. It may differ
  // from the entry's count for text.
  uint32_t cc;
  if (!data_size(tif, e, &cc)) return nullptr;
  int sw = _TIFFCustomStorageWidth(e.type);
  bool text = e.type == TIFF_ASCII || e.type == TIFF_UNDEFINED;
  // Text gets one byte more than its count, so that a terminator can be written even when the file
  // stores none.
  size_t outsz = (size_t)e.count * sw + (text ? 1 : 0);
  uint8_t *raw = (uint8_t *)_TIFFmalloc((tsize_t)std::max<uint32_t>(cc + 1, 8));
  uint8_t *out = outsz ? (uint8_t *)_TIFFmalloc((tsize_t)outsz) : nullptr;
  if (!raw || !out) {
    _TIFFfree(raw);
    _TIFFfree(out);
    TIFFErrorExt(tif->client_data, tif->name, "No space %s", "to fetch tag value");
    return nullptr;
  }
  if (!fetch_data(tif, e, raw, cc)) {
    _TIFFfree(raw);
    _TIFFfree(out);
    return nullptr;
  }
  // Rationals shrink from 8 bytes in the file to a 4-byte float in memory, so element i moves from
  // byte 8 * i to byte 4 * i. The other types are copied with the width they have in the file.
  if (e.type == TIFF_RATIONAL || e.type == TIFF_SRATIONAL) {
    for (uint32_t i = 0; i < e.count; ++i) {
      uint32_t num, den;
      std::memcpy(&num, raw + 8 * (size_t)i, 4);
      std::memcpy(&den, raw + 8 * (size_t)i + 4, 4);
      float f;
      if (den == 0) {
        TIFFErrorExt(tif->client_data, tif->name, "%s: Rational with zero denominator (num = %lu)",
                     tif->name, (unsigned long)num);
        // A zero denominator is tolerated as 1.0 only in a single value; in an array it makes the
        // whole fetch fail.
        if (e.count > 1) {
          _TIFFfree(raw);
          _TIFFfree(out);
          return nullptr;
        }
        f = 1.0f;
      } else if (e.type == TIFF_RATIONAL) {
        f = (float)((double)num / (double)den);
      } else {
        f = (float)((double)(int32_t)num / (double)(int32_t)den);
      }
      std::memcpy(out + 4 * (size_t)i, &f, 4);
    }
  } else {
    std::memcpy(out, raw, cc);
  }
  // An ASCII value "abc" stored as three bytes without a terminator is reported with count 4, its
  // added NUL included; stored as four bytes with its NUL it stays at 4. UNDEFINED data also gets
  // the extra NUL, but its count is left unchanged.
  int32_t n = (int32_t)e.count;
  if (text) {
    out[e.count] = '\0';
    if (e.type == TIFF_ASCII) {
      // Keep the text with its terminator.
      if (e.count == 0 || out[e.count - 1] != '\0') n = (int32_t)e.count + 1;
    }
  }
  _TIFFfree(raw);
  *count = n;
  return out;
}

// Chooses how a value reaches its field, in this order: custom fields are stored as a buffer in
// the entry's own type, a few tags get their own conversion, fields with a passed count get count
// and buffer, and whatever remains is set as one value. The order matters, because the last step
// looks at the first value only.
bool fetch_normal(TIFF *tif, const DirEntry &e, const TIFFFieldInfo *fip) {
  if (e.count == 0) {
    TIFFWarningExt(tif->client_data, tif->name,
                   "incorrect count for field \"%s\" (%lu, expecting %lu); tag ignored",
                   fip->name ? fip->name : "", 0ul, 1ul);
    return false;
  }
  if (fip->set_bit == FIELD_CUSTOM) {
    int32_t count = 0;
    void *v = fetch_custom_values(tif, e, &count);
    if (!v) return false;
    // A tag may be registered with several types, so the record for the type actually stored is
    // preferred over the one passed in. The buffer is handed over with this call and is therefore
    // not freed here, unlike in the branches that use TIFFSetField.
    const TIFFFieldInfo *own = TIFFFindFieldInfo(tif, e.tag, (TIFFDataType)e.type);
    return _TIFFSetCustomValue(tif, own ? own : fip, count, v) != 0;
  }
  switch (e.tag) {
    case TIFFTAG_INKNAMES: {
      int32_t count = 0;
      char *s = (char *)fetch_custom_values(tif, e, &count);
      if (!s) return false;
      int ok = TIFFSetField(tif, e.tag, (int)e.count, s);
      _TIFFfree(s);
      return ok != 0;
    }
    case TIFFTAG_EXTRASAMPLES:
    case TIFFTAG_SUBIFD: {
      double *v = fetch_as_doubles(tif, e, true);
      if (!v) return false;
      bool ok;
      if (e.tag == TIFFTAG_EXTRASAMPLES) {
        if (e.count > 0xFFFF) {
          _TIFFfree(v);
          return false;
        }
        uint16_t kinds[0x10000 / 64];
        // Up to 1024 values fit the stack array; only larger counts allocate, and the later
        // comparison of `k` with `kinds` decides whether there is something to free.
        uint16_t *k = e.count <= sizeof(kinds) / sizeof(kinds[0])
                          ? kinds : (uint16_t *)_TIFFmalloc((tsize_t)(e.count * 2));
        if (!k) {
          _TIFFfree(v);
          return false;
        }
        for (uint32_t i = 0; i < e.count; ++i) k[i] = (uint16_t)(uint32_t)v[i];
        ok = TIFFSetField(tif, e.tag, (int)e.count, k) != 0;
        if (k != kinds) _TIFFfree(k);
      } else {
        uint32_t *o = (uint32_t *)_TIFFCheckMalloc(tif, e.count, 4, "to fetch tag value");
        if (!o || e.count > 0xFFFF) {
          _TIFFfree(o);
          _TIFFfree(v);
          return false;
        }
        for (uint32_t i = 0; i < e.count; ++i) o[i] = (uint32_t)v[i];
        ok = TIFFSetField(tif, e.tag, (int)e.count, o) != 0;
        _TIFFfree(o);
      }
      _TIFFfree(v);
      return ok;
    }
    default: break;
  }
  if (fip->count_passed) {
    // Codec fields whose value count goes with the value (tables).
    int32_t count = 0;
    void *v = fetch_custom_values(tif, e, &count);
    if (!v) return false;
    int ok = TIFFSetField(tif, e.tag, (uint32_t)count, v);
    _TIFFfree(v);
    return ok != 0;
  }
  // A single value of a field with its own slot.
  switch (e.type) {
    case TIFF_BYTE: case TIFF_SBYTE: case TIFF_SHORT: case TIFF_SSHORT: case TIFF_LONG:
    case TIFF_SLONG: case TIFF_IFD: {
      uint32_t v;
      if (TIFFDataWidth(e.type) * (uint64_t)1 <= 4) v = inline_value(tif, e);
      else v = 0;
      // inline_value returns the bare bits, so signed types are extended by hand: an SBYTE 0xFF
      // becomes 0xFFFFFFFF, which is -1 when read as an int.
      if (e.type == TIFF_SBYTE) v = (uint32_t)(int32_t)(int8_t)v;
      else if (e.type == TIFF_SSHORT) v = (uint32_t)(int32_t)(int16_t)v;
      return TIFFSetField(tif, e.tag, v) != 0;
    }
    case TIFF_RATIONAL: case TIFF_SRATIONAL: case TIFF_FLOAT: case TIFF_DOUBLE: {
      // Passing false lets a zero denominator through as 1.0, so a damaged resolution, for
      // example, does not lose the tag.
      double *v = fetch_as_doubles(tif, e, false);
      if (!v) return false;
      int ok = TIFFSetField(tif, e.tag, v[0]);
      _TIFFfree(v);
      return ok != 0;
    }
    case TIFF_ASCII: case TIFF_UNDEFINED: {
      int32_t count = 0;
      char *s = (char *)fetch_custom_values(tif, e, &count);
      if (!s) return false;
      int ok = TIFFSetField(tif, e.tag, s);
      _TIFFfree(s);
      return ok != 0;
    }
    default: return false;
  }
}

// The record of the tag matching the entry's type, or null with the
// wrong-type warning.
const TIFFFieldInfo *check_type(TIFF *tif, const DirEntry &e) {
  // Walks upwards from the index found, which relies on the records of one tag standing next to
  // each other and on the index being that of the first. A record of type TIFF_NOTYPE accepts
  // whatever type the entry has. An unknown tag gives null without a warning.
  long i = _TIFFFindFieldIndex(tif, e.tag);
  if (i < 0) return nullptr;
  for (size_t k = (size_t)i; k < tif->nfields && tif->field_info[k]->tag == e.tag; ++k) {
    const TIFFFieldInfo *fi = tif->field_info[k];
    if (fi->type == TIFF_NOTYPE || fi->type == e.type) return fi;
  }
  TIFFWarningExt(tif->client_data, "TIFFReadDirectory", "%s: wrong data type %d for \"%s\"; tag ignored",
                 tif->name, e.type, tif->field_info[i]->name ? tif->field_info[i]->name : "");
  return nullptr;
}

// false when the entry has too few values (and is to be skipped); trims a
// count that is too large.
bool check_count(TIFF *tif, DirEntry &e, const TIFFFieldInfo *fip) {
  // A field counted per sample is measured against the current SamplesPerPixel, the reason why
  // that tag is read in a pass of its own. With three samples, a count of 2 drops the tag and a
  // count of 4 is cut to 3. The new count is written into the entry, so later passes see it too.
  if (fip->read_count == TIFF_VARIABLE || fip->read_count == TIFF_VARIABLE2) return true;
  uint32_t want = fip->read_count == TIFF_SPP ? tif->dir.samples_per_pixel : (uint32_t)fip->read_count;
  if (e.count < want) {
    TIFFWarningExt(tif->client_data, tif->name,
                   "incorrect count for field \"%s\" (%lu, expecting %lu); tag ignored",
                   fip->name ? fip->name : "", (unsigned long)e.count, (unsigned long)want);
    return false;
  }
  if (e.count > want) {
    TIFFWarningExt(tif->client_data, tif->name,
                   "incorrect count for field \"%s\" (%lu, expecting %lu); tag trimmed",
                   fip->name ? fip->name : "", (unsigned long)e.count, (unsigned long)want);
    e.count = want;
  }
  return true;
}

// The record for an entry, making one for unknown tags; null when the
// entry is to be skipped.
const TIFFFieldInfo *entry_info(TIFF *tif, DirEntry &e, const char *module) {
  // The steps build on each other: an unknown tag must be registered before the lookup, and its
  // type must be a valid one from 1 to 13 because the new record is made from it. The type is
  // checked before the count, since the wanted count comes from the record that matches the type.
  if (_TIFFIgnoreTag(e.tag)) return nullptr;
  if (_TIFFFindFieldIndex(tif, e.tag) < 0) {
    TIFFWarningExt(tif->client_data, module, "%s: unknown field with tag %d (0x%x) encountered",
                   tif->name, e.tag, e.tag);
    if (e.type == 0 || e.type > 13) {
      TIFFWarningExt(tif->client_data, module, "%s: wrong data type %d for \"%s\"; tag ignored",
                     tif->name, e.type, "unknown field");
      return nullptr;
    }
    if (!_TIFFCreateAnonFieldInfo(tif, e.tag, (TIFFDataType)e.type)) return nullptr;
  }
  const TIFFFieldInfo *fip = TIFFFindFieldInfo(tif, e.tag, TIFF_NOTYPE);
  if (!fip || fip->set_bit == FIELD_IGNORE) return nullptr;
  fip = check_type(tif, e);
  if (!fip) return nullptr;
  if (!check_count(tif, e, fip)) return nullptr;
  return fip;
}

// Needs entries already in host order and a nonzero strip count, and in the compressed case the
// strip offsets as well. It replaces the byte counts found in the file with computed ones.
bool estimate_strip_byte_counts(TIFF *tif, const DirEntry *dir, uint16_t dircount) {
  static const char module[] = "EstimateStripByteCounts";
  TIFFDirRecord &td = tif->dir;
  uint32_t *counts = (uint32_t *)_TIFFCheckMalloc(tif, td.strip_count, sizeof(uint32_t),
                                                  "for \"StripByteCounts\" array");
  if (!counts) return false;
  _TIFFfree(td.strip_byte_counts);
  td.strip_byte_counts = counts;
  if (td.compression != COMPRESSION_NONE) {
    // Whatever the directory does not use is taken to be image data. With 10 entries and 200 bytes
    // of values stored outside them, the overhead is 8 + 2 + 120 + 4 + 200 = 334 bytes, which
    // leaves 9666 in a file of 10000.
    uint64_t space = 8 + 2 + 12ull * dircount + 4;
    uint64_t filesize = TIFFGetFileSize(tif);
    for (uint16_t n = 0; n < dircount; ++n) {
      int w = TIFFDataWidth(dir[n].type);
      if (!w) {
        TIFFErrorExt(tif->client_data, module, "%s: Cannot determine size of unknown tag type %d",
                     tif->name, dir[n].type);
        return false;
      }
      uint64_t cc = (uint64_t)dir[n].count * w;
      if (cc > 4) space += cc;
    }
    space = filesize > space ? filesize - space : 0;
    // With separate planes the remaining space is shared evenly among the samples; otherwise each
    // strip is given all of it, and the last one is then cut at the end of the file: from offset
    // 500 in that file of 10000 bytes, 9500 remain.
    if (td.planar_config == PLANARCONFIG_SEPARATE && td.samples_per_pixel) space /= td.samples_per_pixel;
    for (uint32_t i = 0; i < td.strip_count; ++i) counts[i] = (uint32_t)std::min<uint64_t>(space, 0xFFFFFFFFu);
    // The last strip ends at the end of the file.
    uint32_t last = td.strip_count - 1;
    if ((uint64_t)td.strip_offsets[last] + counts[last] > filesize)
      counts[last] = td.strip_offsets[last] < filesize ? (uint32_t)(filesize - td.strip_offsets[last]) : 0;
  } else {
    // Uncompressed data has a known size: a single strip of 100 rows with 300 bytes each gets
    // 30000 bytes.
    uint32_t rows = td.strips_per_image ? td.image_length / td.strips_per_image : 0;
    uint32_t row = (uint32_t)TIFFScanlineSize(tif);
    uint32_t each = _TIFFMultiply32(tif, row, rows, module);
    for (uint32_t i = 0; i < td.strip_count; ++i) counts[i] = each;
  }
  TIFFSetFieldBit(td, FIELD_STRIPBYTECOUNTS);
  // Without a RowsPerStrip tag, one strip is taken to cover the whole height of the image.
  if (!TIFFFieldSet(td, FIELD_ROWSPERSTRIP)) td.rows_per_strip = td.image_length;
  return true;
}

// Presents one large uncompressed strip as many small ones of about 8 KB, so that a reader need
// not load the whole image at once. Only the arrays in memory change. The strip must hold its rows
// one after another without compression, since the new offsets are found by plain addition.
void chop_up_single_uncompressed_strip(TIFF *tif) {
  TIFFDirRecord &td = tif->dir;
  uint32_t bytecount = td.strip_byte_counts[0];
  uint32_t offset = td.strip_offsets[0];
  uint32_t rowbytes = (uint32_t)TIFFVTileSize(tif, 1);
  uint32_t stripbytes, rowsperstrip;
  // Strips hold whole rows only. Rows of 3000 bytes give 8192 / 3000 = 2 rows and 6000 bytes a
  // strip; a row longer than 8192 bytes gets a strip to itself.
  if (rowbytes > 8192) {
    stripbytes = rowbytes;
    rowsperstrip = 1;
  } else if (rowbytes > 0) {
    rowsperstrip = 8192 / rowbytes;
    stripbytes = rowbytes * rowsperstrip;
  } else {
    return;
  }
  // Nothing is gained when the strip is already this small, so the directory is left as it is.
  if (rowsperstrip >= td.rows_per_strip) return;
  uint32_t nstrips = TIFFhowmany32(bytecount, stripbytes);
  // Strips past the last row would hold nothing.
  uint32_t needed = TIFFhowmany32(td.image_length, rowsperstrip);
  if (nstrips > needed) nstrips = needed;
  if (nstrips == 0) return;
  uint32_t *newcounts = (uint32_t *)_TIFFCheckMalloc(tif, nstrips, sizeof(uint32_t),
                                                     "for chopped \"StripByteCounts\" array");
  uint32_t *newoffsets = (uint32_t *)_TIFFCheckMalloc(tif, nstrips, sizeof(uint32_t),
                                                      "for chopped \"StripOffsets\" array");
  // Chopping is optional: when memory is short, the single strip stays valid because nothing has
  // been changed yet.
  if (!newcounts || !newoffsets) {
    _TIFFfree(newcounts);
    _TIFFfree(newoffsets);
    return;
  }
  for (uint32_t s = 0; s < nstrips; ++s) {
    // The last strip takes what is left: 303000 bytes in strips of 6000 make 50 full strips and
    // one of 3000.
    if (stripbytes > bytecount) stripbytes = bytecount;
    newcounts[s] = stripbytes;
    newoffsets[s] = offset;
    offset += stripbytes;
    bytecount -= stripbytes;
  }
  td.strip_count = td.strips_per_image = nstrips;
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsperstrip);
  _TIFFfree(td.strip_byte_counts);
  _TIFFfree(td.strip_offsets);
  td.strip_byte_counts = newcounts;
  td.strip_offsets = newoffsets;
  td.byte_counts_sorted = 1;
}

bool missing_required(TIFF *tif, const char *name) {
  TIFFErrorExt(tif->client_data, "MissingRequired", "%s: TIFF directory is missing required \"%s\" field",
               tif->name, name);
  return false;
}

}  // namespace

// ---- Directory list -------------------------------------------------------------

void _TIFFClearDirList(TIFF *tif) {
  // List and table must be emptied together, since dir_list_check_and_add rebuilds the table from
  // the list. The memory is kept for the next walk along the chain.
  tif->dir_list_size = 0;
  if (tif->dir_hash) std::memset(tif->dir_hash, 0, tif->dir_hash_size * sizeof(uint32_t));
}

// Sizes go to zero along with the pointers, so a later call finds an empty state and allocates
// afresh.
void _TIFFFreeDirList(TIFF *tif) {
  _TIFFfree(tif->dir_list);
  _TIFFfree(tif->dir_hash);
  _TIFFfree(tif->dir_index);
  tif->dir_list = tif->dir_hash = tif->dir_index = nullptr;
  tif->dir_list_size = tif->dir_list_alloc = tif->dir_hash_size = 0;
  tif->dir_index_count = tif->dir_index_alloc = 0;
}

// A count of zero makes dir_offset_by_index start again from the header; the buffer itself is
// kept. Needed whenever links in the chain change.
void _TIFFInvalidateDirIndex(TIFF *tif) { tif->dir_index_count = 0; }

// False means that the offset is already in the set or that memory ran out; the caller cannot tell
// which. Offset 0 is accepted without being stored, because zero marks a free slot. A zeroed set
// is a valid empty one: its first insertion allocates 64 slots.
bool _TIFFOffsetSetAdd(TIFFOffsetSet *s, uint32_t off) {
  if (off == 0) return true;
  if (hash_contains(s->slots, s->size, off)) return false;
  if ((s->count + 1) * 2 > s->size) {
    uint32_t ns = s->size ? s->size * 2 : 64;
    uint32_t *nh = ns < 0x10000000u ? (uint32_t *)_TIFFmalloc((tsize_t)(ns * sizeof(uint32_t))) : nullptr;
    if (!nh) return false;
    std::memset(nh, 0, ns * sizeof(uint32_t));
    // There is no separate list here, so the old slots themselves are scanned. The new table must
    // be complete before the old one is freed.
    for (uint32_t i = 0; i < s->size; ++i)
      if (s->slots[i]) hash_insert(nh, ns, s->slots[i]);
    _TIFFfree(s->slots);
    s->slots = nh;
    s->size = ns;
  }
  hash_insert(s->slots, s->size, off);
  s->count++;
  return true;
}

void _TIFFOffsetSetFree(TIFFOffsetSet *s) {
  _TIFFfree(s->slots);
  s->slots = nullptr;
  s->size = s->count = 0;
}

// ---- TIFFReadDirectory ----------------------------------------------------------

extern "C" int TIFFReadDirectory(TIFF *tif) {
  static const char module[] = "TIFFReadDirectory";
  TIFFDirRecord &td = tif->dir;
  DirEntry *dir = nullptr;
  uint32_t nextdiroff = 0;
  bool diroutoforderwarning = false;
  uint16_t prevtag = 0;

  // Recorded before the checks, so after running off the end of the chain the current offset is 0.
  tif->current_dir_offset = tif->next_dir_offset;
  if (!tif->next_dir_offset) return 0;
  // An offset seen before means that the chain loops; stopping here keeps a caller that reads
  // until failure from going round for ever.
  if (!dir_list_check_and_add(tif, tif->next_dir_offset)) return 0;
  // The codec state belongs to the previous directory and has to go before that directory's fields
  // are released and a new compression is set.
  tif->codec_cleanup(tif);
  tif->current_dir++;
  uint16_t dircount = read_entries(tif, tif->next_dir_offset, &dir, &nextdiroff, module,
                                   "to read TIFF directory");
  if (!dir) {
    // Failed: an unreadable directory.
    return 0;
  }
  tif->flags &= ~TIFF_BEENWRITING;
  // The link is taken over only after the entries were read, so a failed read leaves
  // next_dir_offset pointing at the same directory.
  tif->next_dir_offset = nextdiroff;
  tif->dir_end = 0;
  tif->dir_link_pos = 0;

  TIFFFreeDirectory(tif);
  TIFFDefaultDirectory(tif);
  // Set before any entry is looked at, so a file without PlanarConfiguration counts as contiguous
  // while a stored value still overrides it.
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);

  // First pass: SamplesPerPixel, against which other tags are checked.
  for (uint16_t i = 0; i < dircount; ++i) {
    DirEntry &e = dir[i];
    // This swap covers every entry, not just the one searched for; all later passes depend on it
    // and must not repeat it.
    swab_entry(tif, e);
    if (e.tag == TIFFTAG_SAMPLESPERPIXEL && !_TIFFIgnoreTag(e.tag)) {
      const TIFFFieldInfo *fip = check_type(tif, e);
      if (fip && check_count(tif, e, fip) && !fetch_normal(tif, e, fip)) goto bad;
      // Marked even if type or count were wrong, so the second pass does not warn about it again.
      // Only a failed fetch ends the read; a rejected entry leaves the default in force.
      e.done = true;
    }
  }

  // Second pass.
  for (uint16_t i = 0; i < dircount; ++i) {
    DirEntry &e = dir[i];
    if (e.done) continue;
    // Order is only worth one warning for the directory: the passes look at each entry by its tag
    // and do not depend on sorting.
    if (e.tag < prevtag && !diroutoforderwarning) {
      TIFFWarningExt(tif->client_data, module,
                     "%s: invalid TIFF directory; tags are not sorted in ascending order", tif->name);
      diroutoforderwarning = true;
    }
    prevtag = e.tag;
    const TIFFFieldInfo *fip = entry_info(tif, e, module);
    if (!fip) {
      e.done = true;
      continue;
    }
    switch (e.tag) {
      // These tags decide how many strips or tiles there are, so they must all be set before the
      // count below is taken, and a failure ends the read.
      case TIFFTAG_IMAGEWIDTH: case TIFFTAG_IMAGELENGTH: case TIFFTAG_IMAGEDEPTH:
      case TIFFTAG_TILELENGTH: case TIFFTAG_TILEWIDTH: case TIFFTAG_TILEDEPTH:
      case TIFFTAG_PLANARCONFIG: case TIFFTAG_ROWSPERSTRIP: case TIFFTAG_EXTRASAMPLES:
        if (!fetch_normal(tif, e, fip)) goto bad;
        e.done = true;
        break;
      case TIFFTAG_COMPRESSION: {
        uint16_t v;
        // A single value sits in the entry itself; with more, one for each sample, they have to
        // agree. Setting the compression in this pass puts it in place before the remaining tags
        // are fetched in the third.
        if (e.count == 1) {
          v = (uint16_t)inline_value(tif, e);
        } else if (!fetch_per_sample_shorts(tif, e, &v)) {
          goto bad;
        }
        if (!TIFFSetField(tif, TIFFTAG_COMPRESSION, (int)v)) goto bad;
        e.done = true;
        break;
      }
      case TIFFTAG_STRIPOFFSETS: case TIFFTAG_TILEOFFSETS:
        // Only the presence is noted here. The arrays are sized by the strip count, which is not
        // known until every geometry tag has been seen, so the third pass loads them.
        TIFFSetFieldBit(td, fip->set_bit);
        break;
      case TIFFTAG_STRIPBYTECOUNTS: case TIFFTAG_TILEBYTECOUNTS:
        TIFFSetFieldBit(td, fip->set_bit);
        break;
      default: break;
    }
  }

  // Checks that need the image geometry.
  if (!TIFFFieldSet(td, FIELD_IMAGEDIMENSIONS)) {
    missing_required(tif, "ImageLength");
    goto bad;
  }
  if (!TIFFFieldSet(td, FIELD_TILEDIMENSIONS)) {
    // An image in strips is also described in tile terms: each strip counts as a tile of full
    // image width and RowsPerStrip height.
    td.strip_count = TIFFNumberOfStrips(tif);
    td.tile_width = td.image_width;
    td.tile_length = td.rows_per_strip;
    td.tile_depth = td.image_depth;
    tif->flags &= ~TIFF_ISTILED;
  } else {
    td.strip_count = TIFFNumberOfTiles(tif);
    tif->flags |= TIFF_ISTILED;
  }
  if (!td.strip_count) {
    TIFFErrorExt(tif->client_data, module, "%s: cannot handle zero number of %s", tif->name,
                 isTiled(tif) ? "tiles" : "strips");
    goto bad;
  }
  {
    // Every strip needs at least an offset and one byte of data in the file.
    uint64_t limit = isMapped(tif) ? tif->map_size : TIFFGetFileSize(tif);
    if (tif->mode == TIFF_O_RDONLY && td.strip_count > 1 && (uint64_t)td.strip_count > limit) {
      TIFFErrorExt(tif->client_data, module, "%s: cannot handle %lu %s in a file of %lu bytes",
                   tif->name, (unsigned long)td.strip_count, isTiled(tif) ? "tiles" : "strips",
                   (unsigned long)limit);
      goto bad;
    }
  }
  td.strips_per_image = td.strip_count;
  // The total covers all planes: 30 strips in 3 separate planes are 10 for one plane.
  if (td.planar_config == PLANARCONFIG_SEPARATE) td.strips_per_image /= td.samples_per_pixel;
  if (!TIFFFieldSet(td, FIELD_STRIPOFFSETS)) {
    missing_required(tif, isTiled(tif) ? "TileOffsets" : "StripOffsets");
    goto bad;
  }

  // Third pass.
  for (uint16_t i = 0; i < dircount; ++i) {
    // Entries still open here have passed entry_info in the second pass, so their type and count
    // were checked and unknown tags have a record.
    DirEntry &e = dir[i];
    if (e.done) continue;
    const TIFFFieldInfo *fip = TIFFFindFieldInfo(tif, e.tag, TIFF_NOTYPE);
    if (!fip) continue;
    switch (e.tag) {
      case TIFFTAG_OSUBFILETYPE: {
        // The old subfile type is translated into the newer tag; values other than 2 and 3 set
        // nothing.
        uint32_t v = inline_value(tif, e);
        if (v == 2) TIFFSetField(tif, TIFFTAG_SUBFILETYPE, (uint32_t)FILETYPE_REDUCEDIMAGE);
        else if (v == 3) TIFFSetField(tif, TIFFTAG_SUBFILETYPE, (uint32_t)FILETYPE_PAGE);
        break;
      }
      // Bit depth and sample format shape every later size, so samples that disagree end the read
      // instead of being skipped.
      case TIFFTAG_MINSAMPLEVALUE: case TIFFTAG_MAXSAMPLEVALUE: case TIFFTAG_BITSPERSAMPLE:
      case TIFFTAG_DATATYPE: case TIFFTAG_SAMPLEFORMAT: {
        uint16_t v;
        if (e.count == 1) v = (uint16_t)inline_value(tif, e);
        else if (!fetch_per_sample_shorts(tif, e, &v)) goto bad;
        if (!TIFFSetField(tif, e.tag, (int)v)) goto bad;
        break;
      }
      case TIFFTAG_SMINSAMPLEVALUE: case TIFFTAG_SMAXSAMPLEVALUE: {
        double v;
        if (!fetch_per_sample_doubles(tif, e, &v) || !TIFFSetField(tif, e.tag, v)) goto bad;
        break;
      }
      case TIFFTAG_STRIPOFFSETS: case TIFFTAG_TILEOFFSETS:
        if (!fetch_strip_array(tif, e, td.strip_count, &td.strip_offsets)) goto bad;
        break;
      case TIFFTAG_STRIPBYTECOUNTS: case TIFFTAG_TILEBYTECOUNTS:
        if (!fetch_strip_array(tif, e, td.strip_count, &td.strip_byte_counts)) goto bad;
        break;
      // The result is dropped on purpose: an unusable pair costs only this tag, not the directory.
      // The default branch below treats its tags the same way.
      case TIFFTAG_PAGENUMBER: case TIFFTAG_HALFTONEHINTS: case TIFFTAG_YCBCRSUBSAMPLING:
      case TIFFTAG_DOTRANGE:
        (void)fetch_short_pair(tif, e);
        break;
      case TIFFTAG_COLORMAP: case TIFFTAG_TRANSFERFUNCTION:
        // Read after every other tag, against the final BitsPerSample.
        break;
      case TIFFTAG_REFERENCEBLACKWHITE:
        // Values stored as LONG are turned into floats and kept under the RATIONAL record. The
        // float array is handed over with the custom value, so it is freed here only if no such
        // record exists.
        if (e.type == TIFF_LONG) {
          double *v = fetch_as_doubles(tif, e, true);
          if (v) {
            float *f = (float *)_TIFFmalloc((tsize_t)(e.count * sizeof(float)));
            if (f) {
              for (uint32_t k = 0; k < e.count; ++k) f[k] = (float)v[k];
              const TIFFFieldInfo *own = TIFFFindFieldInfo(tif, e.tag, TIFF_RATIONAL);
              if (own) _TIFFSetCustomValue(tif, own, (int32_t)e.count, f);
              else _TIFFfree(f);
            }
            _TIFFfree(v);
          }
          break;
        }
        (void)fetch_normal(tif, e, check_type(tif, e) ? check_type(tif, e) : fip);
        break;
      default: {
        const TIFFFieldInfo *own = TIFFFindFieldInfo(tif, e.tag, (TIFFDataType)e.type);
        if (!own) own = fip;
        (void)fetch_normal(tif, e, own);
        break;
      }
    }
  }

  // A separate pass, because BitsPerSample may stand anywhere in the directory and decides how
  // long these tables are. The lambda lets a bad table be left with a plain return while the loop
  // goes on to the next entry.
  for (uint16_t i = 0; i < dircount; ++i) {
    DirEntry &e = dir[i];
    if (e.done || (e.tag != TIFFTAG_COLORMAP && e.tag != TIFFTAG_TRANSFERFUNCTION)) continue;
    if (!TIFFFindFieldInfo(tif, e.tag, TIFF_NOTYPE)) continue;
    [&] {
      // Tables are sized from the final BitsPerSample; deep samples have none.
      if (td.bits_per_sample > 16 || e.count == 0) return;
      // With 8 bits n is 256, so 3 * 256 = 768 values are needed. A transfer function may also
      // have just 256; `k % n` then repeats that one table for all three channels.
      uint32_t n = 1u << td.bits_per_sample;
      bool single = e.tag == TIFFTAG_TRANSFERFUNCTION && e.count == n;
      if (!single && e.count < 3 * n) return;
      double *v = fetch_as_doubles(tif, e, true);
      if (!v) {
        TIFFErrorExt(tif->client_data, tif->name, "No space %s", "to read \"TransferFunction\" tag");
        return;
      }
      uint16_t *cp = (uint16_t *)_TIFFmalloc((tsize_t)(3 * n * sizeof(uint16_t)));
      if (cp) {
        for (uint32_t k = 0; k < 3 * n; ++k) cp[k] = (uint16_t)(uint32_t)v[single ? k % n : k];
        TIFFSetField(tif, e.tag, cp, cp + n, cp + 2 * n);
        _TIFFfree(cp);
      } else {
        TIFFErrorExt(tif->client_data, tif->name, "No space %s", "to read \"TransferFunction\" tag");
      }
      _TIFFfree(v);
    }();
  }

  // Final checks and repairs.
  if (td.photometric == PHOTOMETRIC_PALETTE && !TIFFFieldSet(td, FIELD_COLORMAP)) {
    missing_required(tif, "Colormap");
    goto bad;
  }
  if (!TIFFFieldSet(td, FIELD_STRIPBYTECOUNTS)) {
    // An estimate is possible only with a single strip, or one strip per sample in separate
    // planes; with more, the sizes cannot be told from the file length.
    if ((td.planar_config == PLANARCONFIG_CONTIG && td.strip_count > 1) ||
        (td.planar_config == PLANARCONFIG_SEPARATE && td.strip_count != td.samples_per_pixel)) {
      missing_required(tif, "StripByteCounts");
      goto bad;
    }
    TIFFWarningExt(tif->client_data, module,
                   "%s: TIFF directory is missing required \"%s\" field, calculating from imagelength",
                   tif->name, "StripByteCounts");
    if (!estimate_strip_byte_counts(tif, dir, dircount)) goto bad;
  } else if (td.strip_count == 1 && td.strip_offsets[0] != 0) {
    // Single-strip repairs. The size an uncompressed strip needs is the
    // strip size of the whole image (which accounts for sub-sampled rows).
    uint64_t filesize = TIFFGetFileSize(tif);
    uint32_t bc = td.strip_byte_counts[0];
    // Zero is wrong for any compression. The other tests need uncompressed data, where the right
    // size can be computed. In a file of 5000 bytes with the strip at 1000, a count of 4500
    // exceeds the 4000 bytes left and is replaced; when reading only, a count too small for the
    // image is replaced as well.
    bool bad_count = bc == 0;
    if (!bad_count && td.compression == COMPRESSION_NONE) {
      if ((uint64_t)bc > (filesize > td.strip_offsets[0] ? filesize - td.strip_offsets[0] : 0))
        bad_count = true;
      else if (tif->mode == TIFF_O_RDONLY && bc < (uint32_t)TIFFVStripSize(tif, td.image_length))
        bad_count = true;
    }
    if (bad_count) {
      TIFFWarningExt(tif->client_data, module,
                     "%s: Bogus \"%s\" field, ignoring and calculating from imagelength", tif->name,
                     "StripByteCounts");
      if (!estimate_strip_byte_counts(tif, dir, dircount)) goto bad;
    }
  } else if (td.planar_config == PLANARCONFIG_CONTIG && td.strip_count > 2 &&
             td.compression == COMPRESSION_NONE &&
             td.strip_byte_counts[0] != td.strip_byte_counts[1]) {
    // Uncompressed strips of equal height have equal sizes, so a difference between the first two
    // discredits the whole array. The test asks for more than two strips because the second of two
    // is the last one and may be shorter.
    TIFFWarningExt(tif->client_data, module,
                   "%s: Wrong \"%s\" field, ignoring and calculating from imagelength", tif->name,
                   "StripByteCounts");
    if (!estimate_strip_byte_counts(tif, dir, dircount)) goto bad;
  }
  // Eight bits give 255. Depths of 16 and more are set to 0xFFFF directly, as the field has 16
  // bits and a shift by 32 would be undefined.
  if (!TIFFFieldSet(td, FIELD_MAXSAMPLEVALUE))
    td.max_sample = (uint16_t)(td.bits_per_sample >= 16 ? 0xFFFF : (1u << td.bits_per_sample) - 1);
  // Despite its name, the flag is about offsets: it stays 1 as long as no strip starts before the
  // one ahead of it.
  if (td.strip_count > 1) {
    td.byte_counts_sorted = 1;
    for (uint32_t s = 1; s < td.strip_count; ++s)
      if (td.strip_offsets[s] < td.strip_offsets[s - 1]) {
        td.byte_counts_sorted = 0;
        break;
      }
  }
  // Must come before the chopping test below, which asks for uncompressed data.
  if (!TIFFFieldSet(td, FIELD_COMPRESSION)) TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  // Comparing both bits at once asks for chopping to be enabled and the image not to be tiled. It
  // comes after the repairs, because the new strips are cut from the final byte count.
  if (td.strip_count == 1 && td.compression == COMPRESSION_NONE &&
      (tif->flags & (TIFF_STRIPCHOP | TIFF_ISTILED)) == TIFF_STRIPCHOP)
    chop_up_single_uncompressed_strip(tif);

  // Nothing is loaded from the new directory yet; the all-ones positions keep those of the
  // previous one from being taken for current.
  tif->row = (uint32_t)-1;
  tif->current_strip = (uint32_t)-1;
  tif->tile_col = (uint32_t)-1;
  tif->current_tile = (uint32_t)-1;
  tif->tile_size = -1;
  tif->scanline_size = TIFFScanlineSize(tif);
  if (!tif->scanline_size) {
    TIFFErrorExt(tif->client_data, module, "%s: cannot handle zero scanline size", tif->name);
    goto bad;
  }
  if (isTiled(tif)) {
    tif->tile_size = TIFFTileSize(tif);
    if (!tif->tile_size) {
      TIFFErrorExt(tif->client_data, module, "%s: cannot handle zero tile size", tif->name);
      goto bad;
    }
  } else if (!TIFFStripSize(tif)) {
    TIFFErrorExt(tif->client_data, module, "%s: cannot handle zero strip size", tif->name);
    goto bad;
  }
  _TIFFfree(dir);
  return 1;
bad:
  _TIFFfree(dir);
  return 0;
}

// ---- Custom directories -----------------------------------------------------------

extern "C" int TIFFReadCustomDirectory(TIFF *tif, toff_t diroff, const TIFFFieldInfo info[], size_t n) {
  static const char module[] = "TIFFReadCustomDirectory";
  _TIFFSetupFieldInfo(tif, info, n);
  tif->current_dir_offset = diroff;
  DirEntry *dir = nullptr;
  uint16_t dircount = read_entries(tif, diroff, &dir, nullptr, module, "to read TIFF custom directory");
  // The array, not the count, shows failure, so an empty custom directory is still a success.
  if (!dir) return 0;
  TIFFFreeDirectory(tif);
  std::memset(&tif->dir, 0, sizeof(tif->dir));
  // There is no image behind these entries and none of the geometry checks are made. One sample
  // makes check_count expect a single value for fields counted per sample. An entry that cannot be
  // fetched is skipped and the rest are still read.
  tif->dir.samples_per_pixel = 1;
  for (uint16_t i = 0; i < dircount; ++i) {
    DirEntry &e = dir[i];
    swab_entry(tif, e);
    const TIFFFieldInfo *fip = entry_info(tif, e, module);
    if (!fip) continue;
    (void)fetch_normal(tif, e, fip);
  }
  _TIFFfree(dir);
  return 1;
}

extern "C" int TIFFReadEXIFDirectory(TIFF *tif, toff_t diroff) {
  size_t n;
  const TIFFFieldInfo *fi = _TIFFGetExifFieldInfo(&n);
  return TIFFReadCustomDirectory(tif, diroff, fi, n);
}

// ---- Navigation -------------------------------------------------------------------

int _TIFFAdvanceDirectory(TIFF *tif, uint32_t *nextdir, uint32_t *linkpos) {
  static const char module[] = "TIFFAdvanceDirectory";
  uint16_t dircount;
  // Follows one link without parsing the entries; `*nextdir` is the directory on entry and its
  // successor on return. A directory at 8 with 10 entries has its link at 8 + 2 + 120 = 130.
  // Offset 0 is not tested here, so callers must stop before passing it.
  uint32_t off = *nextdir;
  if (isMapped(tif)) {
    uint64_t poff = off;
    if (poff + 2 > tif->map_size) {
      TIFFErrorExt(tif->client_data, module, "%s: Error fetching directory count", tif->name);
      return 0;
    }
    std::memcpy(&dircount, tif->map_base + poff, 2);
    if (isSwabbed(tif)) TIFFSwabShort(&dircount);
    poff += 2 + (uint64_t)dircount * 12;
    if (poff + 4 > tif->map_size) {
      TIFFErrorExt(tif->client_data, module, "%s: Error fetching directory link", tif->name);
      return 0;
    }
    // The position of the link, not its value, is what TIFFUnlinkDirectory needs to redirect the
    // chain.
    if (linkpos) *linkpos = (uint32_t)poff;
    std::memcpy(nextdir, tif->map_base + poff, 4);
  } else {
    if (!SeekOK(tif, off) || !ReadOK(tif, &dircount, 2)) {
      TIFFErrorExt(tif->client_data, module, "%s: Error fetching directory count", tif->name);
      return 0;
    }
    if (isSwabbed(tif)) TIFFSwabShort(&dircount);
    uint64_t pos = (uint64_t)off + 2 + (uint64_t)dircount * 12;
    // The sum is 64 bits wide; the limit keeps the 4-byte link, its end included, within 32-bit
    // offsets before the position is narrowed.
    if (pos > 0xFFFFFFFBu || !SeekOK(tif, (uint32_t)pos) || !ReadOK(tif, nextdir, 4)) {
      TIFFErrorExt(tif->client_data, module, "%s: Error fetching directory link", tif->name);
      return 0;
    }
    if (linkpos) *linkpos = (uint32_t)pos;
  }
  if (isSwabbed(tif)) TIFFSwabLong(nextdir);
  return 1;
}

namespace {

// Offset of directory `index` on the main chain, stepping from the last one
// known; 0 with *ok false on a failed step, 0 with *ok true past the end.
uint32_t dir_offset_by_index(TIFF *tif, uint32_t index, uint32_t *steps, bool *ok) {
  *ok = true;
  // Reached on first use and after _TIFFInvalidateDirIndex; the header's link is the one offset
  // known without reading a directory.
  if (tif->dir_index_count == 0) {
    if (!tif->dir_index) {
      tif->dir_index = (uint32_t *)_TIFFmalloc(64 * sizeof(uint32_t));
      if (!tif->dir_index) {
        *ok = false;
        return 0;
      }
      tif->dir_index_alloc = 64;
    }
    tif->dir_index[0] = tif->header.first_dir_offset;
    tif->dir_index_count = 1;
  }
  if (index < tif->dir_index_count) {
    *steps = index;
    return tif->dir_index[index];
  }
  // Resumes at the last offset known: with directories 0 to 2 in the index, a request for 5 takes
  // three steps instead of five.
  uint32_t k = tif->dir_index_count - 1;
  uint32_t off = tif->dir_index[k];
  while (k < index && off != 0) {
    if (!_TIFFAdvanceDirectory(tif, &off, nullptr)) {
      *ok = false;
      *steps = k;
      return 0;
    }
    ++k;
    if (k >= tif->dir_index_alloc) {
      uint32_t na = tif->dir_index_alloc * 2;
      void *p = _TIFFrealloc(tif->dir_index, (tsize_t)(na * sizeof(uint32_t)));
      if (!p) {
        *ok = false;
        return 0;
      }
      tif->dir_index = (uint32_t *)p;
      tif->dir_index_alloc = na;
    }
    // The 0 at the end of the chain is stored too, so a later request beyond the end returns at
    // once without touching the file. The count grows with each step, so steps made before a
    // failure are not lost.
    tif->dir_index[k] = off;
    tif->dir_index_count = k + 1;
  }
  *steps = k;
  return off;
}

}  // namespace

extern "C" tdir_t TIFFNumberOfDirectories(TIFF *tif) {
  uint32_t off = tif->header.first_dir_offset;
  uint32_t n = 0;
  uint32_t hsize = 64;
  uint32_t *seen = (uint32_t *)_TIFFmalloc((tsize_t)(hsize * sizeof(uint32_t)));
  if (!seen) return 0;
  std::memset(seen, 0, hsize * sizeof(uint32_t));
  // The cap keeps the result within 65535 even for a longer chain.
  while (off != 0 && n < 0xFFFF) {
    // Ends the count at the first repeat: the chain 8, 500, back to 8 gives 2.
    if (hash_contains(seen, hsize, off)) break;
    if ((n + 1) * 2 > hsize) {
      uint32_t ns = hsize * 2;
      uint32_t *nh = (uint32_t *)_TIFFmalloc((tsize_t)(ns * sizeof(uint32_t)));
      // When memory runs out the count so far is returned, just as for a link that cannot be read;
      // the directory whose link failed is not counted.
      if (!nh) break;
      std::memset(nh, 0, ns * sizeof(uint32_t));
      for (uint32_t i = 0; i < hsize; ++i)
        if (seen[i]) hash_insert(nh, ns, seen[i]);
      _TIFFfree(seen);
      seen = nh;
      hsize = ns;
    }
    hash_insert(seen, hsize, off);
    if (!_TIFFAdvanceDirectory(tif, &off, nullptr)) break;
    ++n;
  }
  _TIFFfree(seen);
  return (tdir_t)n;
}

extern "C" int TIFFSetDirectory(TIFF *tif, tdir_t dirn) {
  uint32_t steps = 0;
  bool ok;
  uint32_t off = dir_offset_by_index(tif, dirn, &steps, &ok);
  if (!ok) return 0;
  tif->next_dir_offset = off;
  // TIFFReadDirectory adds one when it opens the directory, so the number is set one lower. Beyond
  // the end the offset is 0, and that call returns 0.
  tif->current_dir = (uint16_t)(steps - 1);
  // Going back to a directory already visited would otherwise be taken for a loop and refused.
  _TIFFClearDirList(tif);
  return TIFFReadDirectory(tif);
}

extern "C" int TIFFSetSubDirectory(TIFF *tif, uint32_t diroff) {
  // The offset need not lie on the main chain, so current_dir is not looked up, only raised by one
  // in the read. The visited list is cleared here for the same reason as in TIFFSetDirectory.
  tif->next_dir_offset = diroff;
  _TIFFClearDirList(tif);
  return TIFFReadDirectory(tif);
}

extern "C" uint32_t TIFFCurrentDirOffset(TIFF *tif) { return tif->current_dir_offset; }

extern "C" int TIFFLastDirectory(TIFF *tif) { return tif->next_dir_offset == 0; }

extern "C" int TIFFUnlinkDirectory(TIFF *tif, tdir_t dirn) {
  static const char module[] = "TIFFUnlinkDirectory";
  if (tif->mode == TIFF_O_RDONLY) {
    TIFFErrorExt(tif->client_data, module, "Can not unlink directory in read-only file");
    return 0;
  }
  uint32_t nextdir = tif->header.first_dir_offset;
  // Position 4 in the file header holds the link to the first directory, so it is the place to
  // patch as long as no step has been made.
  uint32_t off = 4;
  // `dirn` counts from 1, unlike in TIFFSetDirectory. For 2 the loop makes one step: `off` is then
  // the link position in the first directory and `nextdir` is the second.
  for (uint32_t n = dirn; n > 1 && nextdir != 0; --n) {
    if (!_TIFFAdvanceDirectory(tif, &nextdir, &off)) return 0;
  }
  if (nextdir == 0 || dirn == 0) {
    TIFFErrorExt(tif->client_data, module, "Directory %d does not exist", dirn);
    return 0;
  }
  // Now `nextdir` is the successor of the directory to remove. Writing it over the link before
  // takes the directory out of the chain; its bytes stay in the file.
  if (!_TIFFAdvanceDirectory(tif, &nextdir, nullptr)) return 0;
  if (isSwabbed(tif)) TIFFSwabLong(&nextdir);
  if (!SeekOK(tif, off) || !WriteOK(tif, &nextdir, 4)) {
    TIFFErrorExt(tif->client_data, module, "Error writing directory link");
    return 0;
  }
  if (off == 4) {
    // The value was swapped for writing, and the header in memory is kept in host order, so it is
    // swapped back first.
    if (isSwabbed(tif)) TIFFSwabLong(&nextdir);
    tif->header.first_dir_offset = nextdir;
  }
  // Every directory after the removed one has moved down by one, so the stored offsets no longer
  // match their numbers.
  _TIFFInvalidateDirIndex(tif);
  tif->last_linked_dir = 0;
  tif->codec_cleanup(tif);
  // Only a buffer the library allocated itself may be freed; one supplied by the caller is left in
  // place.
  if ((tif->flags & TIFF_MYBUFFER) && tif->raw_buffer) {
    _TIFFfree(tif->raw_buffer);
    tif->raw_buffer = nullptr;
    tif->raw_buffer_size = 0;
  }
  tif->flags &= ~(TIFF_BEENWRITING | TIFF_BUFFERSETUP | TIFF_POSTENCODE);
  TIFFFreeDirectory(tif);
  TIFFDefaultDirectory(tif);
  tif->current_dir_offset = 0;
  // No directory is current any more. With a next offset of 0, TIFFReadDirectory returns 0 until
  // TIFFSetDirectory or TIFFSetSubDirectory chooses one.
  tif->next_dir_offset = 0;
  tif->current_offset = 0;
  tif->row = (uint32_t)-1;
  tif->current_strip = (uint32_t)-1;
  return 1;
}
