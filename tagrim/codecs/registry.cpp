// The codec registry: built-in and registered codecs, installing a codec
// for a compression scheme, and the default (not implemented) operations.
#include <cstring>

#include "tagrim/tiffint.h"

// Maps compression scheme numbers to codecs and installs the chosen one on a TIFF handle. Lookup
// goes through a linked list of codecs registered at run time and then the built-in table.
// TIFFSetCompressionScheme first fills the handle with default methods, most of which report an
// error or do nothing, and then lets the codec's init function replace those it supports. The list
// head is a process-wide variable changed without locking, so registration must not overlap with
// other use of the registry.
bool _TIFFCodecPending(TIFFInitMethod init);

// The entry with a null name ends the table, and the loops below stop on it. Some schemes share an
// init function, which receives the scheme number as an argument.
const TIFFCodec _TIFFBuiltinCODECS[] = {
    {const_cast<char *>("None"), COMPRESSION_NONE, TIFFInitDumpMode},
    {const_cast<char *>("LZW"), COMPRESSION_LZW, TIFFInitLZW},
    {const_cast<char *>("PackBits"), COMPRESSION_PACKBITS, TIFFInitPackBits},
    {const_cast<char *>("ThunderScan"), COMPRESSION_THUNDERSCAN, TIFFInitThunderScan},
    {const_cast<char *>("NeXT"), COMPRESSION_NEXT, TIFFInitNeXT},
    {const_cast<char *>("JPEG"), COMPRESSION_JPEG, TIFFInitJPEG},
    {const_cast<char *>("Old-style JPEG"), COMPRESSION_OJPEG, TIFFNotConfigured},
    {const_cast<char *>("CCITT RLE"), COMPRESSION_CCITTRLE, TIFFInitCCITTRLE},
    {const_cast<char *>("CCITT RLE/W"), COMPRESSION_CCITTRLEW, TIFFInitCCITTRLEW},
    {const_cast<char *>("CCITT Group 3"), COMPRESSION_CCITTFAX3, TIFFInitCCITTFax3},
    {const_cast<char *>("CCITT Group 4"), COMPRESSION_CCITTFAX4, TIFFInitCCITTFax4},
    {const_cast<char *>("ISO JBIG"), COMPRESSION_JBIG, TIFFNotConfigured},
    {const_cast<char *>("Deflate"), COMPRESSION_DEFLATE, TIFFInitZIP},
    {const_cast<char *>("AdobeDeflate"), COMPRESSION_ADOBE_DEFLATE, TIFFInitZIP},
    {const_cast<char *>("PixarLog"), COMPRESSION_PIXARLOG, TIFFInitPixarLog},
    {const_cast<char *>("VeskaLog"), COMPRESSION_VESKALOG, TIFFInitVeskaLog},
    {const_cast<char *>("VeskaLog24"), COMPRESSION_VESKALOG24, TIFFInitVeskaLog},
    {nullptr, 0, nullptr},
};

namespace {

struct CodecLink {
  CodecLink *next;
  TIFFCodec *info;
};
CodecLink *g_registered = nullptr;

bool configured(const TIFFCodec *c) {
  return c->init != TIFFNotConfigured && !_TIFFCodecPending(c->init);
}

// The method comes before the operation in the message, as in "LZW scanline encoding is not
// implemented". The scheme number stands in when no codec is found.
void not_implemented(TIFF *tif, const char *what, const char *method) {
  const TIFFCodec *c = TIFFFindCODEC(tif->dir.compression);
  if (c)
    TIFFErrorExt(tif->client_data, tif->name, "%s %s %s is not implemented", c->name, method, what);
  else
    TIFFErrorExt(tif->client_data, tif->name, "Compression scheme %u %s %s is not implemented",
                 tif->dir.compression, method, what);
}

int not_configured_setup(TIFF *tif) {
  const TIFFCodec *c = TIFFFindCODEC(tif->dir.compression);
  TIFFErrorExt(tif->client_data, tif->name, "%s compression support is not configured",
               c ? c->name : "Unknown");
  return 0;
}

}  // namespace

int _TIFFNoRowEncode(TIFF *tif, uint8_t *, tsize_t, tsample_t) {
  not_implemented(tif, "encoding", "scanline");
  return -1;
}
int _TIFFNoStripEncode(TIFF *tif, uint8_t *, tsize_t, tsample_t) {
  not_implemented(tif, "encoding", "strip");
  return -1;
}
int _TIFFNoTileEncode(TIFF *tif, uint8_t *, tsize_t, tsample_t) {
  not_implemented(tif, "encoding", "tile");
  return -1;
}
int _TIFFNoRowDecode(TIFF *tif, uint8_t *, tsize_t, tsample_t) {
  not_implemented(tif, "decoding", "scanline");
  return -1;
}
int _TIFFNoStripDecode(TIFF *tif, uint8_t *, tsize_t, tsample_t) {
  not_implemented(tif, "decoding", "strip");
  return -1;
}
int _TIFFNoTileDecode(TIFF *tif, uint8_t *, tsize_t, tsample_t) {
  not_implemented(tif, "decoding", "tile");
  return -1;
}
int _TIFFNoSeek(TIFF *tif, uint32_t) {
  TIFFErrorExt(tif->client_data, tif->name, "Compression algorithm does not support random access");
  return 0;
}
// Returns success, so a codec that needs no preparation before a strip or tile can leave this
// default in place.
int _TIFFNoPreCode(TIFF *, tsample_t) { return 1; }
int _TIFFtrue(TIFF *) { return 1; }
void _TIFFvoid(TIFF *) {}

// Overwrites codec_cleanup too, so a previous codec's cleanup has to be called before this or it
// can no longer be reached through the handle.
void _TIFFSetDefaultCompressionState(TIFF *tif) {
  tif->can_decode = 1;
  tif->can_encode = 1;
  tif->setup_decode = _TIFFtrue;
  tif->pre_decode = _TIFFNoPreCode;
  tif->setup_encode = _TIFFtrue;
  tif->pre_encode = _TIFFNoPreCode;
  tif->post_encode = _TIFFtrue;
  tif->decode_row = _TIFFNoRowDecode;
  tif->encode_row = _TIFFNoRowEncode;
  tif->decode_strip = _TIFFNoStripDecode;
  tif->encode_strip = _TIFFNoStripEncode;
  tif->decode_tile = _TIFFNoTileDecode;
  tif->encode_tile = _TIFFNoTileEncode;
  tif->codec_close = _TIFFvoid;
  tif->codec_seek = _TIFFNoSeek;
  tif->codec_cleanup = _TIFFvoid;
  tif->default_strip_size = _TIFFDefaultStripSize;
  tif->default_tile_size = _TIFFDefaultTileSize;
  // Cleared so that a previous codec's setting does not carry over to the next one.
  tif->flags &= ~TIFF_NOBITREV;
}

int TIFFSetCompressionScheme(TIFF *tif, int scheme) {
  const TIFFCodec *c = TIFFFindCODEC((uint16_t)scheme);
  _TIFFSetDefaultCompressionState(tif);
  // An unknown scheme still returns 1: the handle keeps the defaults, and the error appears only
  // when data is coded.
  return c ? c->init(tif, scheme) : 1;
}

// Selecting such a scheme succeeds, and the failure is put off until setup runs
// not_configured_setup.
int TIFFNotConfigured(TIFF *tif, int) {
  tif->can_decode = 0;
  tif->can_encode = 0;
  tif->setup_decode = not_configured_setup;
  tif->setup_encode = not_configured_setup;
  return 1;
}

extern "C" const TIFFCodec *TIFFFindCODEC(uint16_t scheme) {
  // Registered codecs are searched first, newest first, so they override a built-in or earlier one
  // with the same scheme.
  for (CodecLink *l = g_registered; l; l = l->next)
    if (l->info->scheme == scheme) return l->info;
  for (const TIFFCodec *c = _TIFFBuiltinCODECS; c->name; ++c)
    if (c->scheme == scheme) return c;
  return nullptr;
}

extern "C" TIFFCodec *TIFFRegisterCODEC(uint16_t scheme, const char *name, TIFFInitMethod init) {
  size_t len = std::strlen(name);
  // One block holds the link, the TIFFCodec and the name with its terminator, so a single free
  // releases them all. The length limit keeps the total below 2^31.
  CodecLink *l = len < 0x7FFF0000u
                     ? (CodecLink *)_TIFFmalloc((tsize_t)(sizeof(CodecLink) + sizeof(TIFFCodec) + len + 1))
                     : nullptr;
  if (!l) {
    TIFFErrorExt(nullptr, "TIFFRegisterCODEC", "No space to register compression scheme %s", name);
    return nullptr;
  }
  l->info = (TIFFCodec *)(l + 1);
  l->info->name = (char *)(l->info + 1);
  std::memcpy(l->info->name, name, len + 1);
  l->info->scheme = scheme;
  l->info->init = init;
  l->next = g_registered;
  g_registered = l;
  return l->info;
}

// Matches by address, so c must be the pointer TIFFRegisterCODEC returned; it is invalid after
// this call. Walking the address of each link lets the head be removed like any other entry.
extern "C" void TIFFUnRegisterCODEC(TIFFCodec *c) {
  for (CodecLink **pl = &g_registered; *pl; pl = &(*pl)->next)
    if ((*pl)->info == c) {
      CodecLink *l = *pl;
      *pl = l->next;
      _TIFFfree(l);
      return;
    }
  TIFFErrorExt(nullptr, "TIFFUnRegisterCODEC", "Cannot remove compression scheme %s; not registered",
               c && c->name ? c->name : "");
}

extern "C" TIFFCodec *TIFFGetConfiguredCODECs(void) {
  // Starts at 1 for the zeroed entry that ends the array: two registered and ten configured
  // built-in codecs give 13.
  size_t n = 1;
  for (CodecLink *l = g_registered; l; l = l->next) ++n;
  for (const TIFFCodec *c = _TIFFBuiltinCODECS; c->name; ++c)
    if (configured(c)) ++n;
  TIFFCodec *out = (TIFFCodec *)_TIFFmalloc((tsize_t)(n * sizeof(TIFFCodec)));
  if (!out) return nullptr;
  size_t i = 0;
  // Must select the same entries as the counting pass, or the array would overflow. The copies
  // share their name pointers with the registry, so unregistering a codec invalidates its name
  // here; the caller owns only the array.
  for (CodecLink *l = g_registered; l; l = l->next) out[i++] = *l->info;
  for (const TIFFCodec *c = _TIFFBuiltinCODECS; c->name; ++c)
    if (configured(c)) out[i++] = *c;
  std::memset(&out[i], 0, sizeof(TIFFCodec));
  return out;
}

extern "C" int TIFFIsCODECConfigured(uint16_t scheme) {
  const TIFFCodec *c = TIFFFindCODEC(scheme);
  return c && configured(c) ? 1 : 0;
}
