// Log-luminance codecs (compression schemes 34676 and 34677): LogL images
// (16-bit log luminance) and LogLuv images (32-bit pixels of log luminance
// and 8-bit u, v; or 24-bit pixels of 10-bit log luminance and a
// chromaticity cell), with the byte-plane run-length code of the 16- and
// 32-bit forms. The application reads and writes floats, 16-bit values, the
// raw codes or display bytes, chosen by the data-format pseudo-tag.
#include <cstdint>
#include <cstring>

#include "tagrim/codecs/logluv.h"
#include "tagrim/tiffint.h"

using namespace tagrim_logluv;

namespace {

enum Kind { kL16, kLuv24, kLuv32 };

struct LogLuvState {
  int user_datafmt;  // VESKALOGDATAFMT_*, -1 until known
  int encode_meth;
  int pixel_size;    // bytes of one pixel in the application's buffer
  int kind;
  int ready_fmt;     // the data format the conversions were chosen for (-2: none)
  bool encoding;     // conversions chosen for encoding
  // The translation buffer (16-bit or 32-bit codes), the decoder's byte
  // planes and a row for callers whose buffer is not aligned or ends inside
  // a row; all grow with the rows that come.
  uint8_t *tbuf;
  size_t tbuf_size;
  uint8_t *planes;
  size_t planes_size;
  uint8_t *row;
  size_t row_size;
  void (*tfunc)(LogLuvState *, uint8_t *op, size_t n);
  TIFFVGetMethod vgetparent;
  TIFFVSetMethod vsetparent;
};

LogLuvState *lstate(TIFF *tif) { return (LogLuvState *)tif->codec_state; }

const TIFFFieldInfo kLogLuvFieldInfo[] = {
    {TIFFTAG_VESKALOGDATAFMT, 0, 0, TIFF_SHORT, FIELD_IGNORE, 1, 0, const_cast<char *>("VeskaLogDataFmt")},
    {TIFFTAG_VESKALOGENCODE, 0, 0, TIFF_SHORT, FIELD_IGNORE, 1, 0, const_cast<char *>("VeskaLogEncode")},
};

bool grow(TIFF *tif, uint8_t **buf, size_t *size, size_t need, const char *module) {
  if (need <= *size) return true;
  if (need > 0x7FFFFFFFu) {
    TIFFErrorExt(tif->client_data, module, "%s: No space for VeskaLog translation buffer", tif->name);
    return false;
  }
  uint8_t *p = (uint8_t *)_TIFFrealloc(*buf, (tsize_t)need);
  if (!p) {
    TIFFErrorExt(tif->client_data, module, "%s: No space for VeskaLog translation buffer", tif->name);
    return false;
  }
  *buf = p;
  *size = need;
  return true;
}

const char *init_module(const LogLuvState *sp) { return sp->kind == kL16 ? "LogL16InitState" : "LogLuvInitState"; }

// ---- Conversions between the translation buffer and the caller's pixels -----

template <class T>
inline T *as(uint8_t *p) {
  return reinterpret_cast<T *>(p);
}

void l16_to_y(LogLuvState *sp, uint8_t *op, size_t n) {
  kernels()->l16_to_y(as<uint16_t>(sp->tbuf), as<float>(op), n);
}

struct GreyTable {
  uint8_t v[65536];
  GreyTable() {
    for (int i = 0; i < 65536; ++i) v[i] = grey_from_Y(L16toY(i));
  }
};

void l16_to_grey(LogLuvState *sp, uint8_t *op, size_t n) {
  static const GreyTable table;
  const uint16_t *tp = as<uint16_t>(sp->tbuf);
  for (size_t i = 0; i < n; ++i) op[i] = table.v[tp[i]];
}

void l16_from_y(LogLuvState *sp, uint8_t *op, size_t n) {
  uint16_t *tp = as<uint16_t>(sp->tbuf);
  for (size_t i = 0; i < n; ++i) {
    float y;
    std::memcpy(&y, op + 4 * i, 4);
    tp[i] = (uint16_t)L16fromY(y, sp->encode_meth);
  }
}

template <void (*fn)(uint32_t, float *)>
void codes_to_xyz(LogLuvState *sp, uint8_t *op, size_t n) {
  const uint32_t *tp = as<uint32_t>(sp->tbuf);
  float *xyz = as<float>(op);
  for (size_t i = 0; i < n; ++i) fn(tp[i], xyz + 3 * i);
}

void luv32_to_xyz(LogLuvState *sp, uint8_t *op, size_t n) {
  kernels()->luv32_to_xyz(as<uint32_t>(sp->tbuf), as<float>(op), n);
}

template <void (*fn)(uint32_t, int16_t *)>
void codes_to_luv48(LogLuvState *sp, uint8_t *op, size_t n) {
  const uint32_t *tp = as<uint32_t>(sp->tbuf);
  int16_t *luv = as<int16_t>(op);
  for (size_t i = 0; i < n; ++i) fn(tp[i], luv + 3 * i);
}

template <void (*fn)(uint32_t, uint8_t *)>
void codes_to_rgb(LogLuvState *sp, uint8_t *op, size_t n) {
  const uint32_t *tp = as<uint32_t>(sp->tbuf);
  for (size_t i = 0; i < n; ++i) fn(tp[i], op + 3 * i);
}

template <uint32_t (*fn)(const float *, int)>
void codes_from_xyz(LogLuvState *sp, uint8_t *op, size_t n) {
  uint32_t *tp = as<uint32_t>(sp->tbuf);
  for (size_t i = 0; i < n; ++i) {
    float xyz[3];
    std::memcpy(xyz, op + 12 * i, 12);
    tp[i] = fn(xyz, sp->encode_meth);
  }
}

template <uint32_t (*fn)(const int16_t *, int)>
void codes_from_luv48(LogLuvState *sp, uint8_t *op, size_t n) {
  uint32_t *tp = as<uint32_t>(sp->tbuf);
  for (size_t i = 0; i < n; ++i) {
    int16_t luv[3];
    std::memcpy(luv, op + 6 * i, 6);
    tp[i] = fn(luv, sp->encode_meth);
  }
}

// ---- Set-up --------------------------------------------------------------------

int guess_datafmt(const TIFFDirRecord &td) {
  const int bits = td.bits_per_sample, fmt = td.sample_format, spp = td.samples_per_pixel;
  const bool luv = td.photometric == PHOTOMETRIC_LOGLUV;
  const bool uint_or_void = fmt == SAMPLEFORMAT_UINT || fmt == SAMPLEFORMAT_VOID;
  const bool integer = uint_or_void || fmt == SAMPLEFORMAT_INT;
  if (spp == (luv ? 3 : 1)) {
    if (bits == 8 && uint_or_void) return VESKALOGDATAFMT_8BIT;
    if (bits == 16 && integer) return VESKALOGDATAFMT_16BIT;
    if (bits == 32 && fmt == SAMPLEFORMAT_IEEEFP) return VESKALOGDATAFMT_FLOAT;
  }
  if (luv && spp == 1 && bits == 32 && integer) return VESKALOGDATAFMT_RAW;
  return -1;
}

// Chooses the pixel size and checks the row geometry; the buffers are
// allocated as rows arrive.
bool init_state(TIFF *tif, LogLuvState *sp) {
  TIFFDirRecord &td = tif->dir;
  const bool luv = td.photometric == PHOTOMETRIC_LOGLUV;
  sp->kind = !luv ? kL16 : td.compression == COMPRESSION_VESKALOG24 ? kLuv24 : kLuv32;
  if (sp->user_datafmt < 0) sp->user_datafmt = guess_datafmt(td);
  if (!luv) {
    switch (sp->user_datafmt) {
      case VESKALOGDATAFMT_FLOAT: sp->pixel_size = 4; break;
      case VESKALOGDATAFMT_16BIT: sp->pixel_size = 2; break;
      case VESKALOGDATAFMT_8BIT: sp->pixel_size = 1; break;
      default:
        TIFFErrorExt(tif->client_data, tif->name, "No support for converting user data format to LogL");
        return false;
    }
  } else {
    if (td.planar_config != PLANARCONFIG_CONTIG) {
      TIFFErrorExt(tif->client_data, "LogLuvInitState", "VeskaLog compression cannot handle non-contiguous data");
      return false;
    }
    switch (sp->user_datafmt) {
      case VESKALOGDATAFMT_FLOAT: sp->pixel_size = 12; break;
      case VESKALOGDATAFMT_16BIT: sp->pixel_size = 6; break;
      case VESKALOGDATAFMT_RAW: sp->pixel_size = 4; break;
      case VESKALOGDATAFMT_8BIT: sp->pixel_size = 3; break;
      default:
        TIFFErrorExt(tif->client_data, tif->name, "No support for converting user data format to LogLuv");
        return false;
    }
  }
  // One row of the strip or tile must fit a translation buffer.
  uint32_t row_pixels = isTiled(tif) ? td.tile_width : td.image_width;
  if (row_pixels == 0 || (uint64_t)row_pixels * 4 > 0x7FFFFFFFu) {
    TIFFErrorExt(tif->client_data, init_module(sp), "%s: No space for VeskaLog translation buffer", tif->name);
    return false;
  }
  return true;
}

bool photometric_ok(TIFF *tif) {
  uint16_t ph = tif->dir.photometric;
  if (ph == PHOTOMETRIC_LOGL || ph == PHOTOMETRIC_LOGLUV) return true;
  TIFFErrorExt(tif->client_data, tif->name, "Inappropriate photometric interpretation %d for VeskaLog compression; %s",
               ph, "must be either LogLUV or LogL");
  return false;
}

int setup_decode(TIFF *tif) {
  LogLuvState *sp = lstate(tif);
  tif->after_decode = _TIFFNoPostDecode;
  sp->ready_fmt = -2;
  if (!photometric_ok(tif) || !init_state(tif, sp)) return 0;
  const int fmt = sp->user_datafmt;
  switch (sp->kind) {
    case kL16:
      sp->tfunc = fmt == VESKALOGDATAFMT_FLOAT ? l16_to_y : fmt == VESKALOGDATAFMT_8BIT ? l16_to_grey : nullptr;
      break;
    case kLuv24:
      sp->tfunc = fmt == VESKALOGDATAFMT_FLOAT   ? codes_to_xyz<Luv24toXYZ>
                  : fmt == VESKALOGDATAFMT_16BIT ? codes_to_luv48<Luv24toLuv48>
                  : fmt == VESKALOGDATAFMT_8BIT  ? codes_to_rgb<Luv24toRGB>
                                                 : nullptr;
      break;
    default:
      sp->tfunc = fmt == VESKALOGDATAFMT_FLOAT   ? luv32_to_xyz
                  : fmt == VESKALOGDATAFMT_16BIT ? codes_to_luv48<Luv32toLuv48>
                  : fmt == VESKALOGDATAFMT_8BIT  ? codes_to_rgb<Luv32toRGB>
                                                 : nullptr;
      break;
  }
  sp->ready_fmt = fmt;
  sp->encoding = false;
  return 1;
}

int setup_encode(TIFF *tif) {
  LogLuvState *sp = lstate(tif);
  tif->after_decode = _TIFFNoPostDecode;  // the write path would swap the caller's pixels with it
  sp->ready_fmt = -2;
  if (!photometric_ok(tif) || !init_state(tif, sp)) return 0;
  const int fmt = sp->user_datafmt;
  if (sp->kind == kL16) {
    if (fmt != VESKALOGDATAFMT_FLOAT && fmt != VESKALOGDATAFMT_16BIT) {
      TIFFErrorExt(tif->client_data, tif->name, "VeskaLog compression supported only for %s, or raw data", "Y, L");
      return 0;
    }
    sp->tfunc = fmt == VESKALOGDATAFMT_FLOAT ? l16_from_y : nullptr;
  } else {
    if (fmt != VESKALOGDATAFMT_FLOAT && fmt != VESKALOGDATAFMT_16BIT && fmt != VESKALOGDATAFMT_RAW) {
      TIFFErrorExt(tif->client_data, tif->name, "VeskaLog compression supported only for %s, or raw data",
                   "XYZ, Luv");
      return 0;
    }
    const bool l24 = sp->kind == kLuv24;
    sp->tfunc = fmt == VESKALOGDATAFMT_FLOAT   ? (l24 ? codes_from_xyz<Luv24fromXYZ> : codes_from_xyz<Luv32fromXYZ>)
                : fmt == VESKALOGDATAFMT_16BIT ? (l24 ? codes_from_luv48<Luv24fromLuv48>
                                                      : codes_from_luv48<Luv32fromLuv48>)
                                               : nullptr;
  }
  sp->ready_fmt = fmt;
  sp->encoding = true;
  return 1;
}

// The data format may change after set-up (the RGBA reader asks for display
// bytes): the conversions follow it.
bool ready(TIFF *tif, LogLuvState *sp, bool encoding) {
  if (sp->ready_fmt == sp->user_datafmt && sp->ready_fmt >= 0 && sp->encoding == encoding) return true;
  return (encoding ? setup_encode(tif) : setup_decode(tif)) != 0;
}

// ---- Decoding ----------------------------------------------------------------------

// Reads `nplanes` byte planes of n pixels into `planes` (plane k at k x n),
// or only walks them when `planes` is null. Returns the pixels missing from
// the plane that ran out of data, 0 when the row is complete.
size_t decode_planes(TIFF *tif, uint8_t *planes, size_t n, int nplanes) {
  const uint8_t *bp = tif->raw_cursor;
  size_t cc = tif->raw_count > 0 ? (size_t)tif->raw_count : 0;
  size_t missing = 0;
  for (int k = 0; k < nplanes && !missing; ++k) {
    uint8_t *pl = planes ? planes + (size_t)k * n : nullptr;
    size_t i = 0;
    while (i < n && cc > 0) {
      unsigned b = *bp++;
      --cc;
      if (b >= 128) {  // a run of b - 126 pixels
        if (cc == 0) break;
        size_t rc = b - 126;
        if (rc > n - i) rc = n - i;
        if (pl) std::memset(pl + i, *bp, rc);
        ++bp;
        --cc;
        i += rc;
      } else {  // b literal bytes
        size_t rc = b;
        if (rc > n - i) rc = n - i;
        if (rc > cc) rc = cc;
        if (pl) std::memcpy(pl + i, bp, rc);
        bp += rc;
        cc -= rc;
        i += rc;
      }
    }
    missing = n - i;
  }
  tif->raw_cursor = const_cast<uint8_t *>(bp);
  tif->raw_count = (int32_t)cc;
  return missing;
}

void short_row(TIFF *tif, const LogLuvState *sp, uint32_t row, size_t missing) {
  const char *fmt = sp->kind == kL16     ? "LogL16Decode: Not enough data at row %d (short %d pixels)"
                    : sp->kind == kLuv24 ? "LogLuvDecode24: Not enough data at row %d (short %d pixels)"
                                         : "LogLuvDecode32: Not enough data at row %d (short %d pixels)";
  TIFFErrorExt(tif->client_data, tif->name, fmt, (int)row, (int)missing);
}

// Whether the data left could hold a row of n pixels (two bytes make a run
// of up to 129 pixels in each plane); when it cannot, the row is walked
// without buffers to report what is missing. Row buffers are thus never
// larger than the data makes possible.
bool data_can_hold(TIFF *tif, const LogLuvState *sp, size_t n, uint32_t row) {
  size_t cc = tif->raw_count > 0 ? (size_t)tif->raw_count : 0;
  if (sp->kind == kLuv24) {
    if (cc / 3 >= n) return true;
    tif->raw_cursor += cc / 3 * 3;
    tif->raw_count -= (int32_t)(cc / 3 * 3);
    short_row(tif, sp, row, n - cc / 3);
    return false;
  }
  const int nplanes = sp->kind == kL16 ? 2 : 4;
  if (cc / 2 / (size_t)nplanes >= (n + 128) / 129) return true;
  short_row(tif, sp, row, decode_planes(tif, nullptr, n, nplanes));
  return false;
}

// Decodes one row of n pixels into `codes` (16- or 32-bit, aligned).
bool decode_codes(TIFF *tif, LogLuvState *sp, uint8_t *codes, size_t n, uint32_t row) {
  if (sp->kind == kLuv24) {
    const uint8_t *bp = tif->raw_cursor;
    size_t cc = tif->raw_count > 0 ? (size_t)tif->raw_count : 0;
    size_t have = cc / 3 < n ? cc / 3 : n;
    uint32_t *tp = as<uint32_t>(codes);
    for (size_t i = 0; i < have; ++i, bp += 3) tp[i] = (uint32_t)bp[0] << 16 | (uint32_t)bp[1] << 8 | bp[2];
    tif->raw_cursor = const_cast<uint8_t *>(bp);
    tif->raw_count = (int32_t)(cc - have * 3);
    if (have < n) {
      short_row(tif, sp, row, n - have);
      return false;
    }
    return true;
  }
  const int nplanes = sp->kind == kL16 ? 2 : 4;
  if (!grow(tif, &sp->planes, &sp->planes_size, n * nplanes, tif->name)) return false;
  size_t missing = decode_planes(tif, sp->planes, n, nplanes);
  if (missing) {
    short_row(tif, sp, row, missing);
    return false;
  }
  if (sp->kind == kL16) kernels()->join16(sp->planes, n, as<uint16_t>(codes), n);
  else kernels()->join32(sp->planes, n, as<uint32_t>(codes), n);
  return true;
}

// One whole row of occ bytes into op.
bool decode_row1(TIFF *tif, LogLuvState *sp, uint8_t *op, size_t occ, uint32_t row) {
  const size_t n = occ / (size_t)sp->pixel_size;
  const size_t code_size = sp->kind == kL16 ? 2 : 4;
  if (!data_can_hold(tif, sp, n, row)) return false;
  if (!sp->tfunc && ((uintptr_t)op % code_size) == 0) return decode_codes(tif, sp, op, n, row);
  if (!grow(tif, &sp->tbuf, &sp->tbuf_size, n * code_size, init_module(sp)) ||
      !decode_codes(tif, sp, sp->tbuf, n, row))
    return false;
  if (!sp->tfunc) std::memcpy(op, sp->tbuf, n * code_size);
  else sp->tfunc(sp, op, n);
  return true;
}

// Conversions to floats and 16-bit values store whole words: a caller's
// buffer that is not aligned for them goes through a row of our own, and so
// does a count that ends inside a row.
bool aligned_for(const LogLuvState *sp, const uint8_t *op) {
  size_t a = !sp->tfunc ? 1 : sp->pixel_size % 4 == 0 ? 4 : sp->pixel_size % 2 == 0 ? 2 : 1;
  return (uintptr_t)op % a == 0;
}

bool decode_part(TIFF *tif, LogLuvState *sp, uint8_t *op, size_t occ, size_t rowlen, uint32_t row) {
  if (occ >= rowlen && aligned_for(sp, op)) return decode_row1(tif, sp, op, rowlen, row);
  if (!data_can_hold(tif, sp, rowlen / (size_t)sp->pixel_size, row)) return false;
  if (!grow(tif, &sp->row, &sp->row_size, rowlen, init_module(sp)) || !decode_row1(tif, sp, sp->row, rowlen, row))
    return false;
  std::memcpy(op, sp->row, occ < rowlen ? occ : rowlen);
  return true;
}

int decode_rows(TIFF *tif, uint8_t *op, tsize_t occ, tsample_t) {
  LogLuvState *sp = lstate(tif);
  if (!ready(tif, sp, false) || occ <= 0) return 0;
  tsize_t rowlen = isTiled(tif) ? TIFFTileRowSize(tif) : TIFFScanlineSize(tif);
  if (rowlen < sp->pixel_size) return 0;
  uint32_t row = tif->row;
  for (; occ > 0; op += rowlen, occ -= rowlen, ++row)
    if (!decode_part(tif, sp, op, (size_t)occ, (size_t)rowlen, row)) return 0;
  return 1;
}

int decode_scanline(TIFF *tif, uint8_t *op, tsize_t occ, tsample_t) {
  LogLuvState *sp = lstate(tif);
  if (!ready(tif, sp, false) || occ < sp->pixel_size) return 0;
  return decode_part(tif, sp, op, (size_t)occ, (size_t)occ, tif->row) ? 1 : 0;
}

// ---- Encoding ------------------------------------------------------------------------

struct Out {
  TIFF *tif;
  uint8_t *op;
  size_t free;
  // At least k bytes free in the raw buffer, flushing it when needed.
  bool need(size_t k) {
    if (free >= k) return true;
    tif->raw_count += (int32_t)(op - tif->raw_cursor);
    tif->raw_cursor = op;
    if (!TIFFFlushData1(tif)) return false;
    op = tif->raw_cursor;
    free = (size_t)(tif->raw_buffer_size - tif->raw_count);
    return free >= k;
  }
  void done() {
    tif->raw_count += (int32_t)(op - tif->raw_cursor);
    tif->raw_cursor = op;
  }
};

Out out_of(TIFF *tif) {
  Out o{tif, tif->raw_cursor, 0};
  o.free = (size_t)(tif->raw_buffer_size - tif->raw_count);
  return o;
}

template <class Code>
bool encode_planes(TIFF *tif, const Code *tp, size_t n, int nplanes) {
  Out o = out_of(tif);
  for (int k = nplanes - 1; k >= 0; --k) {
    const int shift = 8 * k;
    auto at = [tp, shift](size_t i) { return (uint8_t)(tp[i] >> shift); };
    size_t i = 0;
    while (i < n) {
      if (!o.need(4)) return false;
      // The first run of at least four equal bytes from i.
      size_t beg = i, rc = 0;
      for (; beg < n; beg += rc) {
        uint8_t b = at(beg);
        rc = 1;
        while (rc < 129 && beg + rc < n && at(beg + rc) == b) ++rc;
        if (rc >= 4) break;
      }
      size_t lit = beg - i;
      if (lit == 2 || lit == 3) {  // a short run may stand in for the literal part
        bool same = true;
        for (size_t j = i + 1; j < beg && same; ++j) same = at(j) == at(i);
        if (same) {
          *o.op++ = (uint8_t)(126 + lit);
          *o.op++ = at(i);
          o.free -= 2;
          i = beg;
        }
      }
      while (i < beg) {  // literal packets of at most 127 values
        size_t c = beg - i < 127 ? beg - i : 127;
        if (!o.need(c + 3)) return false;
        *o.op++ = (uint8_t)c;
        for (size_t j = 0; j < c; ++j) *o.op++ = at(i + j);
        o.free -= c + 1;
        i += c;
      }
      if (rc < 4) break;  // the literal part reached the end of the row
      *o.op++ = (uint8_t)(126 + rc);
      *o.op++ = at(beg);
      o.free -= 2;
      i = beg + rc;
    }
  }
  o.done();
  return true;
}

bool encode_luv24(TIFF *tif, const uint32_t *tp, size_t n) {
  Out o = out_of(tif);
  for (size_t i = 0; i < n; ++i) {
    if (!o.need(3)) return false;
    *o.op++ = (uint8_t)(tp[i] >> 16);
    *o.op++ = (uint8_t)(tp[i] >> 8);
    *o.op++ = (uint8_t)tp[i];
    o.free -= 3;
  }
  o.done();
  return true;
}

int encode_row(TIFF *tif, uint8_t *bp, tsize_t cc, tsample_t) {
  LogLuvState *sp = lstate(tif);
  if (!ready(tif, sp, true) || cc < 0) return 0;
  const size_t n = (size_t)cc / (size_t)sp->pixel_size;
  const size_t code_size = sp->kind == kL16 ? 2 : 4;
  if (!grow(tif, &sp->tbuf, &sp->tbuf_size, n * code_size + 4, init_module(sp))) return 0;
  if (sp->tfunc) sp->tfunc(sp, bp, n);
  else std::memcpy(sp->tbuf, bp, n * code_size);
  bool ok = sp->kind == kLuv24 ? encode_luv24(tif, as<uint32_t>(sp->tbuf), n)
            : sp->kind == kL16 ? encode_planes(tif, as<uint16_t>(sp->tbuf), n, 2)
                               : encode_planes(tif, as<uint32_t>(sp->tbuf), n, 4);
  return ok ? 1 : 0;
}

int encode_rows(TIFF *tif, uint8_t *bp, tsize_t cc, tsample_t s) {
  tsize_t rowlen = isTiled(tif) ? TIFFTileRowSize(tif) : TIFFScanlineSize(tif);
  if (rowlen <= 0) return 0;
  for (; cc > 0; bp += rowlen, cc -= rowlen)
    if (!encode_row(tif, bp, cc < rowlen ? cc : rowlen, s)) return 0;
  return 1;
}

// ---- Fields and life cycle ---------------------------------------------------------

int parent_set(TIFF *tif, LogLuvState *sp, uint32_t tag, ...) {
  va_list ap;
  va_start(ap, tag);
  int r = sp->vsetparent(tif, tag, ap);
  va_end(ap);
  return r;
}

int vsetfield(TIFF *tif, uint32_t tag, va_list ap) {
  LogLuvState *sp = lstate(tif);
  switch (tag) {
    case TIFFTAG_VESKALOGDATAFMT: {
      int fmt = va_arg(ap, int);
      int bps, sfmt;
      switch (fmt) {
        case VESKALOGDATAFMT_FLOAT: bps = 32, sfmt = SAMPLEFORMAT_IEEEFP; break;
        case VESKALOGDATAFMT_16BIT: bps = 16, sfmt = SAMPLEFORMAT_INT; break;
        case VESKALOGDATAFMT_RAW:
          bps = 32, sfmt = SAMPLEFORMAT_UINT;
          parent_set(tif, sp, TIFFTAG_SAMPLESPERPIXEL, 1);
          break;
        case VESKALOGDATAFMT_8BIT: bps = 8, sfmt = SAMPLEFORMAT_UINT; break;
        default:
          TIFFErrorExt(tif->client_data, tif->name, "Unknown data format %d for LogLuv compression", fmt);
          return 0;
      }
      sp->user_datafmt = fmt;
      parent_set(tif, sp, TIFFTAG_BITSPERSAMPLE, bps);
      parent_set(tif, sp, TIFFTAG_SAMPLEFORMAT, sfmt);
      // The sizes follow the new sample description; the pixels are in the
      // host's order whatever the samples' width.
      tif->tile_size = isTiled(tif) ? TIFFTileSize(tif) : (tsize_t)-1;
      tif->scanline_size = TIFFScanlineSize(tif);
      tif->after_decode = _TIFFNoPostDecode;
      return 1;
    }
    case TIFFTAG_VESKALOGENCODE: {
      int em = va_arg(ap, int);
      if (em != kTruncate && em != kDither) {
        TIFFErrorExt(tif->client_data, tif->name, "Unknown encoding %d for LogLuv compression", em);
        return 0;
      }
      sp->encode_meth = em;
      return 1;
    }
    default: return sp->vsetparent(tif, tag, ap);
  }
}

int vgetfield(TIFF *tif, uint32_t tag, va_list ap) {
  LogLuvState *sp = lstate(tif);
  if (tag == TIFFTAG_VESKALOGDATAFMT) {
    *va_arg(ap, int *) = sp->user_datafmt;
    return 1;
  }
  return sp->vgetparent(tif, tag, ap);
}

// The file always holds 16-bit signed samples, whatever the application's form.
void codec_close(TIFF *tif) {
  TIFFDirRecord &td = tif->dir;
  td.samples_per_pixel = td.photometric == PHOTOMETRIC_LOGL ? 1 : 3;
  td.bits_per_sample = 16;
  td.sample_format = SAMPLEFORMAT_INT;
  TIFFSetFieldBit(td, FIELD_SAMPLESPERPIXEL);
  TIFFSetFieldBit(td, FIELD_BITSPERSAMPLE);
  TIFFSetFieldBit(td, FIELD_SAMPLEFORMAT);
}

void codec_cleanup(TIFF *tif) {
  LogLuvState *sp = lstate(tif);
  if (!sp) return;
  tif->tag_methods.vgetfield = sp->vgetparent;
  tif->tag_methods.vsetfield = sp->vsetparent;
  _TIFFfree(sp->tbuf);
  _TIFFfree(sp->planes);
  _TIFFfree(sp->row);
  _TIFFfree(sp);
  tif->codec_state = nullptr;
  _TIFFSetDefaultCompressionState(tif);
}

}  // namespace

int TIFFInitVeskaLog(TIFF *tif, int scheme) {
  static const char module[] = "TIFFInitVeskaLog";
  if (!_TIFFMergeFieldInfo(tif, kLogLuvFieldInfo, 2)) {
    TIFFErrorExt(tif->client_data, module, "Merging VeskaLog codec-specific tags failed");
    return 0;
  }
  LogLuvState *sp = (LogLuvState *)_TIFFmalloc((tsize_t)sizeof(LogLuvState));
  if (!sp) {
    TIFFErrorExt(tif->client_data, module, "%s: No space for LogLuv state block", tif->name);
    return 0;
  }
  std::memset(sp, 0, sizeof(LogLuvState));
  tif->codec_state = (uint8_t *)sp;
  sp->user_datafmt = -1;
  sp->encode_meth = scheme == COMPRESSION_VESKALOG24 ? kDither : kTruncate;
  sp->ready_fmt = -2;
  sp->tfunc = nullptr;
  tif->setup_decode = setup_decode;
  tif->decode_row = decode_scanline;
  tif->decode_strip = decode_rows;
  tif->decode_tile = decode_rows;
  tif->setup_encode = setup_encode;
  tif->encode_row = encode_row;
  tif->encode_strip = encode_rows;
  tif->encode_tile = encode_rows;
  tif->codec_close = codec_close;
  tif->codec_cleanup = codec_cleanup;
  sp->vgetparent = tif->tag_methods.vgetfield;
  tif->tag_methods.vgetfield = vgetfield;
  sp->vsetparent = tif->tag_methods.vsetfield;
  tif->tag_methods.vsetfield = vsetfield;
  return 1;
}
