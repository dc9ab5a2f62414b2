// PixarLog codec (compression scheme 32909): samples stored as 11-bit
// logarithmic codes, differenced along each row and compressed with zlib's
// Deflate. The application reads 8-bit, 16-bit or float linear samples (or
// the decoded forms) and writes 8-bit, 16-bit or float samples, chosen by the
// data-format pseudo-tag; the predictor is installed on top.
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "tagrim/codecs/pixarlog.h"
#include "tagrim/codecs/predict.h"
#include "tagrim/codecs/zstream.h"
#include "tagrim/fdio.h"

using namespace tagrim_pixarlog;

namespace {

// The version text given to zlib's init calls; zlib checks only that the
// major version matches.
const char kZlibVersion[] = "1.2.3";

constexpr int kInitDecode = 0x01;
constexpr int kInitEncode = 0x02;

// Codes inflated or deflated at a time, in whole rows (at least one).
constexpr size_t kChunkCodes = 65536;
// Deflate makes at most 1032 bytes of each byte of its stream (a little more
// at the ends): no code buffer is larger than the data could fill.
constexpr size_t kMaxInflate = 1032;
constexpr size_t kInflateSlack = 4096;

struct PixarLogState {
  TIFFPredictorState predict;  // must stay first
  z_stream stream;
  uint16_t *tbuf;     // code buffer
  size_t tbuf_codes;  // its size in codes
  int stride;         // samples per pixel when held together, else 1
  int state;          // kInit* bits
  int user_datafmt;   // PIXARLOGDATAFMT_*, -1 until known
  int quality;        // Deflate level
  const Tables *tables;
  TIFFVGetMethod vgetparent;
  TIFFVSetMethod vsetparent;
};

PixarLogState *pstate(TIFF *tif) { return (PixarLogState *)tif->codec_state; }

const char *zmsg(const PixarLogState *sp) { return tagrim_zstream::message(sp->stream); }

const TIFFFieldInfo kPixarLogFieldInfo[] = {
    {TIFFTAG_PIXARLOGDATAFMT, 0, 0, TIFF_NOTYPE, FIELD_IGNORE, 0, 0, const_cast<char *>("")},
    {TIFFTAG_PIXARLOGQUALITY, 0, 0, TIFF_NOTYPE, FIELD_IGNORE, 0, 0, const_cast<char *>("")},
};

int guess_datafmt(const TIFFDirRecord &td) {
  const int fmt = td.sample_format;
  switch (td.bits_per_sample) {
    case 8: return fmt == SAMPLEFORMAT_UINT || fmt == SAMPLEFORMAT_VOID ? PIXARLOGDATAFMT_8BIT : -1;
    case 11: return fmt == SAMPLEFORMAT_UINT || fmt == SAMPLEFORMAT_VOID ? PIXARLOGDATAFMT_11BITLOG : -1;
    case 12: return fmt == SAMPLEFORMAT_INT || fmt == SAMPLEFORMAT_VOID ? PIXARLOGDATAFMT_12BIT : -1;
    case 16: return fmt == SAMPLEFORMAT_UINT || fmt == SAMPLEFORMAT_VOID ? PIXARLOGDATAFMT_16BIT : -1;
    case 32: return fmt == SAMPLEFORMAT_IEEEFP ? PIXARLOGDATAFMT_FLOAT : -1;
    default: return -1;
  }
}

// Bytes of one application sample.
int sample_size(int fmt) {
  switch (fmt) {
    case PIXARLOGDATAFMT_8BIT:
    case PIXARLOGDATAFMT_8BITABGR: return 1;
    case PIXARLOGDATAFMT_11BITLOG:
    case PIXARLOGDATAFMT_12BIT:
    case PIXARLOGDATAFMT_16BIT: return 2;
    case PIXARLOGDATAFMT_FLOAT: return 4;
    default: return 0;
  }
}

// Codes of one row of the strip or tile; 0 when it does not fit the sizes
// of the library.
size_t row_codes(TIFF *tif, const PixarLogState *sp) {
  const TIFFDirRecord &td = tif->dir;
  uint64_t w = isTiled(tif) ? td.tile_width : td.image_width;
  uint64_t n = w * (uint64_t)sp->stride;
  return n == 0 || n * 4 > 0x7FFFFFFFu ? 0 : (size_t)n;
}

// The code buffer holds at least `codes` codes (grown as rows arrive).
bool grow_codes(PixarLogState *sp, size_t codes) {
  if (codes <= sp->tbuf_codes) return true;
  uint16_t *p = (uint16_t *)_TIFFrealloc(sp->tbuf, (tsize_t)(codes * sizeof(uint16_t)));
  if (!p) return false;
  sp->tbuf = p;
  sp->tbuf_codes = codes;
  return true;
}

// The predictor swaps the samples of byte-swapped files around its
// differencing, as they come from codecs that keep the file's byte order;
// this codec's samples are in the host's order, so they are given to it (and
// taken from it) swapped.
void swap_for_predictor(TIFF *tif, const PixarLogState *sp, uint8_t *p, size_t bytes) {
  if (sp->predict.predictor != PREDICTOR_HORIZONTAL || !isSwabbed(tif)) return;
  if (tif->dir.bits_per_sample == 16) TIFFSwabArrayOfShort((uint16_t *)p, (unsigned long)(bytes / 2));
  else if (tif->dir.bits_per_sample == 32) TIFFSwabArrayOfLong((uint32_t *)p, (unsigned long)(bytes / 4));
}

// Rows of the chunk that the code buffer takes at a time.
size_t chunk_rows(size_t row) { return row >= kChunkCodes ? 1 : kChunkCodes / row; }

int setup_decode(TIFF *tif) {
  static const char module[] = "PixarLogSetupDecode";
  PixarLogState *sp = pstate(tif);
  TIFFDirRecord &td = tif->dir;
  tif->after_decode = _TIFFNoPostDecode;
  sp->stride = td.planar_config == PLANARCONFIG_CONTIG ? td.samples_per_pixel : 1;
  if (sp->stride == 0 || row_codes(tif, sp) == 0) return 0;
  if (sp->user_datafmt < 0) sp->user_datafmt = guess_datafmt(td);
  if (sp->user_datafmt < 0) {
    TIFFErrorExt(tif->client_data, module,
                 "PixarLog compression can't handle bits depth/data format combination (depth: %d)",
                 td.bits_per_sample);
    return 0;
  }
  if (sp->state & kInitEncode) {
    deflateEnd(&sp->stream);
    sp->state = 0;
  }
  if (!(sp->state & kInitDecode)) {
    if (inflateInit_(&sp->stream, kZlibVersion, (int)sizeof(z_stream)) != Z_OK) {
      TIFFErrorExt(tif->client_data, module, "%s: %s", tif->name, zmsg(sp));
      return 0;
    }
    sp->state |= kInitDecode;
  }
  return 1;
}

int pre_decode(TIFF *tif, tsample_t) {
  PixarLogState *sp = pstate(tif);
  if (!(sp->state & kInitDecode)) return 0;
  sp->stream.next_in = tif->raw_buffer;
  sp->stream.avail_in = (uInt)(tif->raw_count > 0 ? tif->raw_count : 0);
  return inflateReset(&sp->stream) == Z_OK;
}

// Inflates up to `want` codes into the code buffer; the codes produced, or
// -1 on an error that ends decoding.
long inflate_codes(TIFF *tif, PixarLogState *sp, size_t want, uint32_t row) {
  const long got = tagrim_zstream::inflate_into(tif, sp->stream, (uint8_t *)sp->tbuf, want * sizeof(uint16_t), row,
                                                "PixarLogDecode");
  return got < 0 ? -1 : got / (long)sizeof(uint16_t);
}

// A row larger than the data could fill: inflate what there is through a
// small buffer and report the bytes missing from the `left` codes wanted.
int short_of_data(TIFF *tif, PixarLogState *sp, size_t left, uint32_t row) {
  const size_t piece = std::min<size_t>(left, kChunkCodes);
  if (!grow_codes(sp, piece)) return 0;
  size_t got = 0;
  for (;;) {
    const size_t ask = std::min(piece, left - got);
    long k = inflate_codes(tif, sp, ask, row);
    if (k < 0) return 0;
    got += (size_t)k;
    if ((size_t)k < ask || got >= left) break;
  }
  if (got < left)
    TIFFErrorExt(tif->client_data, "PixarLogDecode", "%s: Not enough data at scanline %d (short %d bytes)", tif->name,
                 (int)row, (int)((left - got) * sizeof(uint16_t)));
  return 0;
}

int decode(TIFF *tif, uint8_t *op, tsize_t occ, tsample_t) {
  static const char module[] = "PixarLogDecode";
  PixarLogState *sp = pstate(tif);
  const int fmt = sp->user_datafmt;
  const int ss = sample_size(fmt);
  if (ss == 0) {
    TIFFErrorExt(tif->client_data, tif->name, "%d bit input not supported in PixarLog", tif->dir.bits_per_sample);
    return 0;
  }
  if (!(sp->state & kInitDecode) || occ <= 0) return 0;
  const size_t row = row_codes(tif, sp);
  if (row == 0) return 0;
  // Four bytes a pixel for the A, B, G, R form of three samples a pixel,
  // so that rows of it fit the caller's count, which is taken in pixels.
  const bool abgr3 = fmt == PIXARLOGDATAFMT_8BITABGR && sp->stride == 3;
  size_t n = (size_t)occ / (size_t)ss;
  if (abgr3) n = (size_t)occ / 4 * 3;
  const size_t out_per_code = fmt == PIXARLOGDATAFMT_8BITABGR && (sp->stride == 3 || sp->stride == 4) ? 0 : ss;
  const size_t rows_per_chunk = chunk_rows(row);
  uint32_t r = tif->row;
  size_t done = 0;
  while (done < n) {
    size_t want = std::min(n - done, rows_per_chunk * row);
    const size_t possible = ((size_t)sp->stream.avail_in * kMaxInflate + kInflateSlack) / sizeof(uint16_t);
    if (want > possible) {
      if (row > possible) return short_of_data(tif, sp, n - done, r);
      want = possible / row * row;
    }
    if (!grow_codes(sp, want)) {
      TIFFErrorExt(tif->client_data, module, "%s: No space for PixarLog code buffer", tif->name);
      return 0;
    }
    long got = inflate_codes(tif, sp, want, r);
    if (got < 0) return 0;
    if (isSwabbed(tif)) TIFFSwabArrayOfShort(sp->tbuf, (unsigned long)got);
    // Each row starts its own accumulation.
    for (size_t k = 0; k < (size_t)got; k += row) {
      size_t m = std::min(row, (size_t)got - k);
      size_t at = done + k;
      uint8_t *out = out_per_code ? op + at * out_per_code : op + at / (size_t)sp->stride * 4;
      kernels()->accumulate(*sp->tables, sp->tbuf + k, m, sp->stride, fmt, out);
    }
    if (out_per_code) swap_for_predictor(tif, sp, op + done * out_per_code, (size_t)got * out_per_code);
    done += (size_t)got;
    r += (uint32_t)(got / (long)row);
    if ((size_t)got < want) {
      TIFFErrorExt(tif->client_data, module, "%s: Not enough data at scanline %d (short %d bytes)", tif->name,
                   (int)r, (int)((n - done) * sizeof(uint16_t)));
      return 0;
    }
  }
  return 1;
}

int setup_encode(TIFF *tif) {
  static const char module[] = "PixarLogSetupEncode";
  PixarLogState *sp = pstate(tif);
  TIFFDirRecord &td = tif->dir;
  tif->after_decode = _TIFFNoPostDecode;  // the write path would swap the caller's samples with it
  sp->stride = td.planar_config == PLANARCONFIG_CONTIG ? td.samples_per_pixel : 1;
  if (sp->stride == 0 || row_codes(tif, sp) == 0) return 0;
  if (sp->user_datafmt < 0) sp->user_datafmt = guess_datafmt(td);
  if (sp->user_datafmt < 0) {
    TIFFErrorExt(tif->client_data, module, "PixarLog compression can't handle %d bit linear encodings",
                 td.bits_per_sample);
    return 0;
  }
  if (sp->state & kInitDecode) {
    inflateEnd(&sp->stream);
    sp->state = 0;
  }
  if (!(sp->state & kInitEncode)) {
    if (deflateInit_(&sp->stream, sp->quality, kZlibVersion, (int)sizeof(z_stream)) != Z_OK) {
      TIFFErrorExt(tif->client_data, module, "%s: %s", tif->name, zmsg(sp));
      return 0;
    }
    sp->state |= kInitEncode;
  }
  return 1;
}

int pre_encode(TIFF *tif, tsample_t) {
  PixarLogState *sp = pstate(tif);
  if (!(sp->state & kInitEncode)) return 0;
  tagrim_zstream::start_output(tif, sp->stream);
  return deflateReset(&sp->stream) == Z_OK;
}

// Deflates the code buffer's first `codes` codes, flushing the raw buffer
// whenever it fills.
bool deflate_codes(TIFF *tif, PixarLogState *sp, size_t codes) {
  return tagrim_zstream::deflate_from(tif, sp->stream, (const uint8_t *)sp->tbuf, codes * sizeof(uint16_t),
                                      "PixarLogEncode");
}

int encode(TIFF *tif, uint8_t *bp, tsize_t cc, tsample_t) {
  PixarLogState *sp = pstate(tif);
  const int fmt = sp->user_datafmt;
  if (fmt != PIXARLOGDATAFMT_8BIT && fmt != PIXARLOGDATAFMT_16BIT && fmt != PIXARLOGDATAFMT_FLOAT) {
    TIFFErrorExt(tif->client_data, tif->name, "%d bit input not supported in PixarLog", tif->dir.bits_per_sample);
    return 0;
  }
  if (!(sp->state & kInitEncode) || cc < 0) return 0;
  const size_t row = row_codes(tif, sp);
  if (row == 0) return 0;
  const size_t ss = (size_t)sample_size(fmt);
  const size_t n = (size_t)cc / ss;
  const size_t rows_per_chunk = chunk_rows(row);
  if (!grow_codes(sp, std::min(n, rows_per_chunk * row))) {
    TIFFErrorExt(tif->client_data, "PixarLogEncode", "%s: No space for PixarLog code buffer", tif->name);
    return 0;
  }
  swap_for_predictor(tif, sp, bp, n * ss);
  for (size_t done = 0; done < n;) {
    size_t m = std::min(n - done, rows_per_chunk * row);
    for (size_t k = 0; k < m; k += row)
      difference(*sp->tables, bp + (done + k) * ss, std::min(row, m - k), sp->stride, fmt, sp->tbuf + k);
    if (isSwabbed(tif)) TIFFSwabArrayOfShort(sp->tbuf, (unsigned long)m);
    if (!deflate_codes(tif, sp, m)) return 0;
    done += m;
  }
  return 1;
}

int post_encode(TIFF *tif) {
  PixarLogState *sp = pstate(tif);
  if (!(sp->state & kInitEncode)) return 0;
  return tagrim_zstream::deflate_finish(tif, sp->stream, "PixarLogPostEncode");
}

int parent_set(TIFF *tif, PixarLogState *sp, uint32_t tag, ...) {
  va_list ap;
  va_start(ap, tag);
  int r = sp->vsetparent(tif, tag, ap);
  va_end(ap);
  return r;
}

int vsetfield(TIFF *tif, uint32_t tag, va_list ap) {
  PixarLogState *sp = pstate(tif);
  switch (tag) {
    case TIFFTAG_PIXARLOGDATAFMT: {
      static const int kBits[] = {8, 8, 16, 16, 16, 32};
      static const int kFormat[] = {SAMPLEFORMAT_UINT, SAMPLEFORMAT_UINT, SAMPLEFORMAT_UINT,
                                    SAMPLEFORMAT_INT,  SAMPLEFORMAT_UINT, SAMPLEFORMAT_IEEEFP};
      sp->user_datafmt = va_arg(ap, int);
      if (sp->user_datafmt >= 0 && sp->user_datafmt <= 5) {
        parent_set(tif, sp, TIFFTAG_BITSPERSAMPLE, kBits[sp->user_datafmt]);
        parent_set(tif, sp, TIFFTAG_SAMPLEFORMAT, kFormat[sp->user_datafmt]);
      }
      tif->tile_size = isTiled(tif) ? TIFFTileSize(tif) : (tsize_t)-1;
      tif->scanline_size = TIFFScanlineSize(tif);
      tif->after_decode = _TIFFNoPostDecode;  // samples are in the host's order
      return 1;
    }
    case TIFFTAG_PIXARLOGQUALITY:
      sp->quality = va_arg(ap, int);
      if (tif->mode != TIFF_O_RDONLY && (sp->state & kInitEncode) &&
          deflateParams(&sp->stream, sp->quality, Z_DEFAULT_STRATEGY) != Z_OK) {
        TIFFErrorExt(tif->client_data, "PixarLogVSetField", "%s: zlib error: %s", tif->name, zmsg(sp));
        return 0;
      }
      return 1;
    default: return sp->vsetparent(tif, tag, ap);
  }
}

int vgetfield(TIFF *tif, uint32_t tag, va_list ap) {
  PixarLogState *sp = pstate(tif);
  switch (tag) {
    case TIFFTAG_PIXARLOGDATAFMT: *va_arg(ap, int *) = sp->user_datafmt; return 1;
    case TIFFTAG_PIXARLOGQUALITY: *va_arg(ap, int *) = sp->quality; return 1;
    default: return sp->vgetparent(tif, tag, ap);
  }
}

// The file always describes 8-bit unsigned samples.
void codec_close(TIFF *tif) {
  TIFFDirRecord &td = tif->dir;
  td.bits_per_sample = 8;
  td.sample_format = SAMPLEFORMAT_UINT;
  TIFFSetFieldBit(td, FIELD_BITSPERSAMPLE);
  TIFFSetFieldBit(td, FIELD_SAMPLEFORMAT);
}

void codec_cleanup(TIFF *tif) {
  PixarLogState *sp = pstate(tif);
  if (!sp) return;
  TIFFPredictorCleanup(tif);
  tif->tag_methods.vgetfield = sp->vgetparent;
  tif->tag_methods.vsetfield = sp->vsetparent;
  if (sp->state & kInitEncode) deflateEnd(&sp->stream);
  else if (sp->state & kInitDecode) inflateEnd(&sp->stream);
  _TIFFfree(sp->tbuf);
  _TIFFfree(sp);
  tif->codec_state = nullptr;
  _TIFFSetDefaultCompressionState(tif);
}

}  // namespace

int TIFFInitPixarLog(TIFF *tif, int) {
  static const char module[] = "TIFFInitPixarLog";
  if (!_TIFFMergeFieldInfo(tif, kPixarLogFieldInfo, 2)) {
    TIFFErrorExt(tif->client_data, module, "Merging PixarLog codec-specific tags failed");
    return 0;
  }
  PixarLogState *sp = (PixarLogState *)_TIFFmalloc((tsize_t)sizeof(PixarLogState));
  if (!sp) {
    TIFFErrorExt(tif->client_data, module, "No space for PixarLog state block");
    return 0;
  }
  std::memset(sp, 0, sizeof(PixarLogState));
  tif->codec_state = (uint8_t *)sp;
  sp->stream.zalloc = Z_NULL;
  sp->stream.zfree = Z_NULL;
  sp->stream.opaque = Z_NULL;
  sp->user_datafmt = -1;
  sp->quality = Z_DEFAULT_COMPRESSION;
  sp->tables = &tables();
  tif->setup_decode = setup_decode;
  tif->pre_decode = pre_decode;
  tif->decode_row = decode;
  tif->decode_strip = decode;
  tif->decode_tile = decode;
  tif->setup_encode = setup_encode;
  tif->pre_encode = pre_encode;
  tif->post_encode = post_encode;
  tif->encode_row = encode;
  tif->encode_strip = encode;
  tif->encode_tile = encode;
  tif->codec_close = codec_close;
  tif->codec_cleanup = codec_cleanup;
  sp->vgetparent = tif->tag_methods.vgetfield;
  tif->tag_methods.vgetfield = vgetfield;
  sp->vsetparent = tif->tag_methods.vsetfield;
  tif->tag_methods.vsetfield = vsetfield;
  return TIFFPredictorInit(tif);
}
