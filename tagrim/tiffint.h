// Internal definitions of the TIFF library: the handle, the directory record
// and the helpers shared by every source file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tagrim/tagrim.h"

// ---- Directory record -------------------------------------------------------

// One value of a tag that has no slot of its own in the directory record.
struct TIFFTagValue {
  const TIFFFieldInfo *info;
  int32_t count;
  void *value;
};

struct TIFFDirRecord {
  uint32_t fields_set[4];
  uint32_t image_width, image_length, image_depth;
  uint32_t tile_width, tile_length, tile_depth;
  uint32_t subfile_type;
  uint16_t bits_per_sample, sample_format, compression, photometric, thresholding, fill_order,
      orientation, samples_per_pixel;
  uint32_t rows_per_strip;
  uint16_t min_sample, max_sample;
  double smin_sample, smax_sample;
  float x_resolution, y_resolution;
  uint16_t resolution_unit, planar_config;
  float x_position, y_position;
  uint16_t page_number[2];
  uint16_t *colormap[3];
  uint32_t colormap_length;  // entries in each colormap table
  uint16_t halftone_hints[2];
  uint16_t extra_samples;
  uint16_t *extra_sample_kinds;
  uint32_t strips_per_image, strip_count;
  uint32_t *strip_offsets, *strip_byte_counts;
  int32_t byte_counts_sorted;
  uint16_t subifd_count;
  uint32_t *subifd_offsets;
  uint16_t ycbcr_subsampling[2];
  uint16_t ycbcr_positioning;
  uint16_t *transfer_function[3];
  uint32_t transfer_length;  // entries in each transfer table
  int32_t ink_names_length;
  char *ink_names;
  int32_t custom_count;
  TIFFTagValue *custom_values;
  uint32_t custom_max_tag;  // largest tag in custom_values (appends skip the search)
};

// Field bits of the directory record.
enum : uint16_t {
  FIELD_IMAGEDIMENSIONS = 1,
  FIELD_TILEDIMENSIONS = 2,
  FIELD_RESOLUTION = 3,
  FIELD_POSITION = 4,
  FIELD_SUBFILETYPE = 5,
  FIELD_BITSPERSAMPLE = 6,
  FIELD_COMPRESSION = 7,
  FIELD_PHOTOMETRIC = 8,
  FIELD_THRESHHOLDING = 9,
  FIELD_FILLORDER = 10,
  FIELD_ORIENTATION = 15,
  FIELD_SAMPLESPERPIXEL = 16,
  FIELD_ROWSPERSTRIP = 17,
  FIELD_MINSAMPLEVALUE = 18,
  FIELD_MAXSAMPLEVALUE = 19,
  FIELD_PLANARCONFIG = 20,
  FIELD_RESOLUTIONUNIT = 22,
  FIELD_PAGENUMBER = 23,
  FIELD_STRIPBYTECOUNTS = 24,
  FIELD_STRIPOFFSETS = 25,
  FIELD_COLORMAP = 26,
  FIELD_EXTRASAMPLES = 31,
  FIELD_SAMPLEFORMAT = 32,
  FIELD_SMINSAMPLEVALUE = 33,
  FIELD_SMAXSAMPLEVALUE = 34,
  FIELD_IMAGEDEPTH = 35,
  FIELD_TILEDEPTH = 36,
  FIELD_HALFTONEHINTS = 37,
  FIELD_YCBCRSUBSAMPLING = 39,
  FIELD_YCBCRPOSITIONING = 40,
  FIELD_TRANSFERFUNCTION = 44,
  FIELD_INKNAMES = 46,
  FIELD_SUBIFD = 49,
  FIELD_PREDICTOR = 66,
};

inline bool TIFFFieldSet(const TIFFDirRecord &d, unsigned bit) {
  return (d.fields_set[bit / 32] >> (bit % 32)) & 1u;
}
inline void TIFFSetFieldBit(TIFFDirRecord &d, unsigned bit) { d.fields_set[bit / 32] |= 1u << (bit % 32); }
inline void TIFFClrFieldBit(TIFFDirRecord &d, unsigned bit) { d.fields_set[bit / 32] &= ~(1u << (bit % 32)); }

// ---- Handle -------------------------------------------------------------------

// Flags of the handle.
enum : uint32_t {
  TIFF_FILLORDER = 0x0003,
  TIFF_DIRTYDIRECT = 0x0008,  // dir_changed
  TIFF_BUFFERSETUP = 0x0010,  // buffer_ready
  TIFF_CODERSETUP = 0x0020,   // coder_ready
  TIFF_BEENWRITING = 0x0040,  // writing
  TIFF_SWAB = 0x0080,         // byte_swapped
  TIFF_NOBITREV = 0x0100,     // codec_bit_order
  TIFF_MYBUFFER = 0x0200,     // own_buffer
  TIFF_ISTILED = 0x0400,      // tiled
  TIFF_MAPPED = 0x0800,       // use_mapping
  TIFF_POSTENCODE = 0x1000,   // post_encode_due
  TIFF_INSUBIFD = 0x2000,     // in_subifd
  TIFF_UPSAMPLED = 0x4000,    // upsampled
  TIFF_STRIPCHOP = 0x8000,    // split_strips
  TIFF_HEADERONLY = 0x10000,  // stop_after_header
};

typedef int (*TIFFBoolMethod)(TIFF *);
typedef int (*TIFFPreMethod)(TIFF *, tsample_t);
typedef int (*TIFFCodeMethod)(TIFF *, uint8_t *, tsize_t, tsample_t);
typedef int (*TIFFSeekMethod)(TIFF *, uint32_t);
typedef void (*TIFFPostMethod)(TIFF *, uint8_t *, tsize_t);
typedef uint32_t (*TIFFStripMethod)(TIFF *, uint32_t);
typedef void (*TIFFTileMethod)(TIFF *, uint32_t *, uint32_t *);
typedef void (*TIFFVoidMethod)(TIFF *);

struct TIFFClientInfoLink {
  TIFFClientInfoLink *next;
  char *name;
  void *data;
};

struct tiff {
  char *name;
  int fd;
  int mode;
  uint32_t flags;
  uint32_t current_dir_offset;
  uint32_t next_dir_offset;
  uint32_t *dir_list;       // offsets of the directories visited, in order
  uint32_t dir_list_size;   // entries used
  uint32_t dir_list_alloc;  // entries allocated
  uint32_t *dir_hash;       // open-addressing set over dir_list (0 = empty slot)
  uint32_t dir_hash_size;   // slots, a power of two
  uint32_t *dir_index;      // offsets of directories 0, 1, ... along the main chain
  uint32_t dir_index_count; // entries known (index of the first unknown directory)
  uint32_t dir_index_alloc;
  TIFFDirRecord dir;
  TIFFHeader header;
  const int *type_shift;
  const uint32_t *type_mask;
  uint32_t row;
  uint16_t current_dir;
  uint32_t current_strip;
  uint32_t current_offset;
  uint32_t current_tile;
  uint32_t tile_col;       // column of the current tile (messages only)
  int32_t tile_size;       // cached tile size
  int32_t scanline_size;   // cached scanline size
  // Directory writing.
  uint32_t data_offset;       // where the next out-of-line value goes
  uint16_t subifd_left;       // sub-directories still to be linked
  uint32_t subifd_slot;       // file position of the next SubIFD slot
  uint32_t last_linked_dir;   // last directory this handle linked into the chain
  uint32_t dir_end;           // end of the data of the directory last written, 0 if none
  uint32_t append_limit;      // in-place rewrite of a strip must end here (0: no limit)
  uint32_t dir_link_pos;      // file position of the link that points at the current directory
  // Codec.
  TIFFBoolMethod setup_decode;
  TIFFPreMethod pre_decode;
  TIFFBoolMethod setup_encode;
  int can_decode;
  int can_encode;
  TIFFPreMethod pre_encode;
  TIFFBoolMethod post_encode;
  TIFFCodeMethod decode_row;
  TIFFCodeMethod encode_row;
  TIFFCodeMethod decode_strip;
  TIFFCodeMethod encode_strip;
  TIFFCodeMethod decode_tile;
  TIFFCodeMethod encode_tile;
  TIFFVoidMethod codec_close;
  TIFFSeekMethod codec_seek;
  TIFFVoidMethod codec_cleanup;
  TIFFStripMethod default_strip_size;
  TIFFTileMethod default_tile_size;
  uint8_t *codec_state;
  // Raw (encoded) data of the current strip or tile.
  uint8_t *raw_buffer;
  int32_t raw_buffer_size;
  uint8_t *raw_cursor;
  int32_t raw_count;
  // Memory mapping.
  uint8_t *map_base;
  uint32_t map_size;
  // Client procedures.
  thandle_t client_data;
  TIFFReadWriteProc read_proc;
  TIFFReadWriteProc write_proc;
  TIFFSeekProc seek_proc;
  TIFFCloseProc close_proc;
  TIFFSizeProc size_proc;
  TIFFMapFileProc map_proc;
  TIFFUnmapFileProc unmap_proc;
  TIFFPostMethod after_decode;
  // Dictionary.
  TIFFFieldInfo **field_info;
  size_t nfields;
  size_t field_alloc;
  const TIFFFieldInfo *found_field;
  TIFFTagMethods tag_methods;
  TIFFClientInfoLink *client_info;
};

inline bool isTiled(const TIFF *t) { return (t->flags & TIFF_ISTILED) != 0; }
inline bool isMapped(const TIFF *t) { return (t->flags & TIFF_MAPPED) != 0; }
inline bool isFillOrder(const TIFF *t, unsigned o) { return (t->flags & o) != 0; }
inline bool isUpSampled(const TIFF *t) { return (t->flags & TIFF_UPSAMPLED) != 0; }
inline bool isSwabbed(const TIFF *t) { return (t->flags & TIFF_SWAB) != 0; }

// ---- I/O through the client procedures ---------------------------------------

inline tsize_t TIFFReadFile(TIFF *t, void *buf, tsize_t n) { return t->read_proc(t->client_data, buf, n); }
inline tsize_t TIFFWriteFile(TIFF *t, const void *buf, tsize_t n) {
  return t->write_proc(t->client_data, const_cast<void *>(buf), n);
}
inline toff_t TIFFSeekFile(TIFF *t, toff_t off, int whence) { return t->seek_proc(t->client_data, off, whence); }
inline toff_t TIFFGetFileSize(TIFF *t) { return t->size_proc(t->client_data); }
inline bool ReadOK(TIFF *t, void *buf, tsize_t n) { return TIFFReadFile(t, buf, n) == n; }
inline bool WriteOK(TIFF *t, const void *buf, tsize_t n) { return TIFFWriteFile(t, buf, n) == n; }
inline bool SeekOK(TIFF *t, toff_t off) { return TIFFSeekFile(t, off, SEEK_SET) == off; }

// ---- Arithmetic ---------------------------------------------------------------

// Checked unsigned 32-bit arithmetic: on overflow reports "Integer overflow in
// <where>" and yields 0.
uint32_t _TIFFMultiply32(TIFF *, uint32_t a, uint32_t b, const char *where);
uint32_t _TIFFAdd32(TIFF *, uint32_t a, uint32_t b, const char *where);
inline uint32_t TIFFhowmany32(uint32_t x, uint32_t y) {
  return x == 0 ? 0 : (uint32_t)((((uint64_t)x) + y - 1) / y);
}
inline uint32_t TIFFhowmany8(uint32_t bits) { return (bits >> 3) + ((bits & 7) ? 1 : 0); }

// Allocation of n elements of size s with overflow check; "No space <what>"
// with the file name as module on failure.
void *_TIFFCheckMalloc(TIFF *, size_t n, size_t s, const char *what);
void *_TIFFCheckRealloc(TIFF *, void *p, size_t n, size_t s, const char *what);

// ---- Dictionary and fields ---------------------------------------------------

const TIFFFieldInfo *_TIFFGetFieldInfo(size_t *n);
const TIFFFieldInfo *_TIFFGetExifFieldInfo(size_t *n);
void _TIFFSetupFieldInfo(TIFF *, const TIFFFieldInfo[], size_t n);
int _TIFFMergeFieldInfo(TIFF *, const TIFFFieldInfo[], size_t n);
TIFFFieldInfo *_TIFFCreateAnonFieldInfo(TIFF *, uint32_t tag, TIFFDataType);
bool _TIFFIsAnonFieldInfo(const TIFFFieldInfo *);
void _TIFFFreeAnonFieldInfo(TIFF *);
// First index of the records for tag, or -1.
long _TIFFFindFieldIndex(TIFF *, uint32_t tag);
int _TIFFCustomStorageWidth(TIFFDataType);
int TIFFDefaultDirectory(TIFF *);
int _TIFFVSetField(TIFF *, uint32_t tag, va_list ap);
int _TIFFVGetField(TIFF *, uint32_t tag, va_list ap);
int _TIFFIgnoreTag(uint32_t tag);
// Pointer to the directory's value list entry for `info`, or null.
TIFFTagValue *_TIFFFindCustomValue(TIFF *, const TIFFFieldInfo *);
// Builds the default transfer function into the directory (0 on failure).
int _TIFFBuildDefaultTransfer(TIFF *);

// ---- Messages -------------------------------------------------------------------

void _TIFFVError(thandle_t, const char *module, const char *fmt, va_list);

// ---- Byte order -----------------------------------------------------------------

void _TIFFNoPostDecode(TIFF *, uint8_t *, tsize_t);
void _TIFFSwab16BitData(TIFF *, uint8_t *, tsize_t);
void _TIFFSwab24BitData(TIFF *, uint8_t *, tsize_t);
void _TIFFSwab32BitData(TIFF *, uint8_t *, tsize_t);
void _TIFFSwab64BitData(TIFF *, uint8_t *, tsize_t);
extern const int _TIFFTypeShiftLE[14];
extern const int _TIFFTypeShiftBE[14];
extern const uint32_t _TIFFTypeMask[14];
constexpr bool kHostBigEndian = (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__);

// ---- Strips, tiles and writing --------------------------------------------------

int TIFFFillStrip(TIFF *, tstrip_t);
int TIFFFillTile(TIFF *, ttile_t);
int _TIFFFillStriles(TIFF *);
int TIFFFlushData1(TIFF *);
int _TIFFAppendToStrip(TIFF *, tstrip_t, const uint8_t *, tsize_t);
bool _TIFFNeedBitReversal(TIFF *);
// Reads the entry count and next link of the directory at `off`; 0 on failure
// (message with module "TIFFAdvanceDirectory" when `report`).
int _TIFFAdvanceDirectory(TIFF *, uint32_t *off, uint32_t *linkpos);
void _TIFFClearDirList(TIFF *);
// Forgets the cached offsets of the main chain (after its links change).
void _TIFFInvalidateDirIndex(TIFF *);
int _TIFFSetCustomValue(TIFF *, const TIFFFieldInfo *, int32_t count, void *value);
int _TIFFPredictorGetDefault(TIFF *, uint16_t *);
void _TIFFFreeDirList(TIFF *);
// A growable set of file offsets (for walks that must detect loops).
struct TIFFOffsetSet {
  uint32_t *slots;
  uint32_t size;
  uint32_t count;
};
// false when `off` was already present or memory ran out.
bool _TIFFOffsetSetAdd(TIFFOffsetSet *, uint32_t off);
void _TIFFOffsetSetFree(TIFFOffsetSet *);

// ---- Codecs ---------------------------------------------------------------------

void _TIFFSetDefaultCompressionState(TIFF *);
int TIFFSetCompressionScheme(TIFF *, int scheme);
int _TIFFNoRowEncode(TIFF *, uint8_t *, tsize_t, tsample_t);
int _TIFFNoStripEncode(TIFF *, uint8_t *, tsize_t, tsample_t);
int _TIFFNoTileEncode(TIFF *, uint8_t *, tsize_t, tsample_t);
int _TIFFNoRowDecode(TIFF *, uint8_t *, tsize_t, tsample_t);
int _TIFFNoStripDecode(TIFF *, uint8_t *, tsize_t, tsample_t);
int _TIFFNoTileDecode(TIFF *, uint8_t *, tsize_t, tsample_t);
int _TIFFNoSeek(TIFF *, uint32_t);
int _TIFFNoPreCode(TIFF *, tsample_t);
int _TIFFtrue(TIFF *);
void _TIFFvoid(TIFF *);
uint32_t _TIFFDefaultStripSize(TIFF *, uint32_t);
void _TIFFDefaultTileSize(TIFF *, uint32_t *, uint32_t *);
int TIFFNotConfigured(TIFF *, int scheme);

int TIFFInitDumpMode(TIFF *, int);
int TIFFInitLZW(TIFF *, int);
int TIFFInitPackBits(TIFF *, int);
int TIFFInitZIP(TIFF *, int);
// Codecs built elsewhere in the library.
int TIFFInitThunderScan(TIFF *, int);
int TIFFInitNeXT(TIFF *, int);
int TIFFInitJPEG(TIFF *, int);
int TIFFInitCCITTRLE(TIFF *, int);
int TIFFInitCCITTRLEW(TIFF *, int);
int TIFFInitCCITTFax3(TIFF *, int);
int TIFFInitCCITTFax4(TIFF *, int);
int TIFFInitPixarLog(TIFF *, int);
int TIFFInitVeskaLog(TIFF *, int);

extern const TIFFCodec _TIFFBuiltinCODECS[];

// Printing helpers.
void _TIFFprintAscii(FILE *, const char *);
void _TIFFprintAsciiTag(FILE *, const char *, const char *);
