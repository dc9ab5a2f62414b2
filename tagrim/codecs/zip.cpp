// Deflate codec (compression schemes 32946 and 8) through zlib.
#include <zlib.h>

#include <cstdlib>

#include "tagrim/codecs/predict.h"
#include "tagrim/codecs/zstream.h"
#include "tagrim/fdio.h"

namespace {

// One z_stream serves both directions, so at most one ZSTATE bit is set at a time: each setup
// function ends the other direction's stream before it starts its own, and cleanup picks the
// matching end call from the same bits.
struct ZIPState {
  TIFFPredictorState predict;  // must stay first
  z_stream stream;
  int quality;
  int state;  // ZSTATE_* bits
  // The tag handlers that were installed before this codec; tags it does not know are forwarded to
  // them, and cleanup puts them back.
  TIFFVGetMethod vgetparent;
  TIFFVSetMethod vsetparent;
};

constexpr int ZSTATE_INIT_DECODE = 0x01;
constexpr int ZSTATE_INIT_ENCODE = 0x02;

ZIPState *zstate(TIFF *tif) { return (ZIPState *)tif->codec_state; }

const char *zmsg(const ZIPState *sp) { return tagrim_zstream::message(sp->stream); }

// The quality tag is a setting only: FIELD_IGNORE makes entry_info in the directory reader skip
// such an entry, so a value stored in a file does not reach vsetfield that way.
const TIFFFieldInfo kZipFieldInfo[] = {
    {TIFFTAG_ZIPQUALITY, 0, 0, TIFF_NOTYPE, FIELD_IGNORE, 1, 0, const_cast<char *>("")},
};

int setup_decode(TIFF *tif) {
  ZIPState *sp = zstate(tif);
  // The encoder's memory must be released with deflateEnd before inflateInit takes over the same
  // z_stream; clearing the state also makes the next test start the decoder.
  if (sp->state & ZSTATE_INIT_ENCODE) {
    deflateEnd(&sp->stream);
    sp->state = 0;
  }
  if (!(sp->state & ZSTATE_INIT_DECODE)) {
    if (inflateInit(&sp->stream) != Z_OK) {
      TIFFErrorExt(tif->client_data, "ZIPSetupDecode", "%s: %s", tif->name, zmsg(sp));
      return 0;
    }
    sp->state |= ZSTATE_INIT_DECODE;
  }
  return 1;
}

int pre_decode(TIFF *tif, tsample_t) {
  ZIPState *sp = zstate(tif);
  if (!(sp->state & ZSTATE_INIT_DECODE) && !setup_decode(tif)) return 0;
  sp->stream.next_in = tif->raw_buffer;
  sp->stream.avail_in = (uInt)(tif->raw_count > 0 ? tif->raw_count : 0);
  // inflateReset keeps the allocated memory but forgets the earlier data, so every call starts a
  // new zlib stream at the beginning of the raw buffer. It leaves next_in and avail_in as set
  // above.
  return inflateReset(&sp->stream) == Z_OK;
}

int decode(TIFF *tif, uint8_t *op, tsize_t occ, tsample_t) {
  static const char module[] = "ZIPDecode";
  ZIPState *sp = zstate(tif);
  if (!(sp->state & ZSTATE_INIT_DECODE)) return 0;
  const long got = tagrim_zstream::inflate_into(tif, sp->stream, op, (size_t)occ, tif->row, module);
  if (got < 0) return 0;
  // A stream that ends early is a failure here, although inflate_into itself just returns the
  // short count: 300 bytes produced of 1000 wanted reports 700 missing.
  if (got < (long)occ) {
    TIFFErrorExt(tif->client_data, module, "%s: Not enough data at scanline %d (short %d bytes)", tif->name,
                 (int)tif->row, (int)(occ - got));
    return 0;
  }
  return 1;
}

int setup_encode(TIFF *tif) {
  ZIPState *sp = zstate(tif);
  if (sp->state & ZSTATE_INIT_DECODE) {
    inflateEnd(&sp->stream);
    sp->state = 0;
  }
  if (!(sp->state & ZSTATE_INIT_ENCODE)) {
    if (deflateInit(&sp->stream, sp->quality) != Z_OK) {
      TIFFErrorExt(tif->client_data, "ZIPSetupEncode", "%s: %s", tif->name, zmsg(sp));
      return 0;
    }
    sp->state |= ZSTATE_INIT_ENCODE;
  }
  return 1;
}

int pre_encode(TIFF *tif, tsample_t) {
  ZIPState *sp = zstate(tif);
  if (!(sp->state & ZSTATE_INIT_ENCODE) && !setup_encode(tif)) return 0;
  tagrim_zstream::start_output(tif, sp->stream);
  return deflateReset(&sp->stream) == Z_OK;
}

int encode(TIFF *tif, uint8_t *bp, tsize_t cc, tsample_t) {
  ZIPState *sp = zstate(tif);
  if (!(sp->state & ZSTATE_INIT_ENCODE)) return 0;
  return tagrim_zstream::deflate_from(tif, sp->stream, bp, (size_t)cc, "ZIPEncode");
}

int post_encode(TIFF *tif) {
  ZIPState *sp = zstate(tif);
  if (!(sp->state & ZSTATE_INIT_ENCODE)) return 0;
  return tagrim_zstream::deflate_finish(tif, sp->stream, "ZIPPostEncode");
}

void cleanup(TIFF *tif) {
  ZIPState *sp = zstate(tif);
  if (!sp) return;
  // The predictor state lies inside the ZIPState block and the parent handlers are saved there, so
  // both must be dealt with before the block is freed.
  TIFFPredictorCleanup(tif);
  tif->tag_methods.vgetfield = sp->vgetparent;
  tif->tag_methods.vsetfield = sp->vsetparent;
  if (sp->state & ZSTATE_INIT_ENCODE) deflateEnd(&sp->stream);
  else if (sp->state & ZSTATE_INIT_DECODE) inflateEnd(&sp->stream);
  _TIFFfree(sp);
  tif->codec_state = nullptr;
  _TIFFSetDefaultCompressionState(tif);
}

int vsetfield(TIFF *tif, uint32_t tag, va_list ap) {
  ZIPState *sp = zstate(tif);
  if (tag == TIFFTAG_ZIPQUALITY) {
    sp->quality = va_arg(ap, int);
    // Without a running encoder the new level is only stored, and setup_encode hands it to
    // deflateInit later; a running encoder is changed in place.
    if (tif->mode != TIFF_O_RDONLY && (sp->state & ZSTATE_INIT_ENCODE)) {
      if (deflateParams(&sp->stream, sp->quality, Z_DEFAULT_STRATEGY) != Z_OK) {
        TIFFErrorExt(tif->client_data, "ZIPVSetField", "%s: zlib error: %s", tif->name, zmsg(sp));
        return 0;
      }
    }
    return 1;
  }
  return sp->vsetparent(tif, tag, ap);
}

int vgetfield(TIFF *tif, uint32_t tag, va_list ap) {
  ZIPState *sp = zstate(tif);
  if (tag == TIFFTAG_ZIPQUALITY) {
    *va_arg(ap, int *) = sp->quality;
    return 1;
  }
  return sp->vgetparent(tif, tag, ap);
}

}  // namespace

int TIFFInitZIP(TIFF *tif, int) {
  if (!_TIFFMergeFieldInfo(tif, kZipFieldInfo, 1)) {
    TIFFErrorExt(tif->client_data, "TIFFInitZIP", "Merging Deflate codec-specific tags failed");
    return 0;
  }
  ZIPState *sp = (ZIPState *)_TIFFmalloc((tsize_t)sizeof(ZIPState));
  if (!sp) {
    TIFFErrorExt(tif->client_data, "TIFFInitZIP", "No space for ZIP state block");
    return 0;
  }
  std::memset(sp, 0, sizeof(ZIPState));
  tif->codec_state = (uint8_t *)sp;
  sp->stream.zalloc = Z_NULL;
  sp->stream.zfree = Z_NULL;
  sp->stream.opaque = Z_NULL;
  // Each parent handler must be saved before it is replaced; the other way round, the codec's
  // handler would forward unknown tags to itself without end.
  sp->vgetparent = tif->tag_methods.vgetfield;
  tif->tag_methods.vgetfield = vgetfield;
  sp->vsetparent = tif->tag_methods.vsetfield;
  tif->tag_methods.vsetfield = vsetfield;
  sp->quality = Z_DEFAULT_COMPRESSION;
  sp->state = 0;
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
  tif->codec_cleanup = cleanup;
  return TIFFPredictorInit(tif);
}
