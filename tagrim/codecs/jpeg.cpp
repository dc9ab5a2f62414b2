// JPEG compression (scheme 7): every strip or tile is an abbreviated JPEG
// stream, its quantization and Huffman tables optionally kept once in
// JPEGTables. One pictal compressor or decompressor per handle reads and
// writes the raw buffer directly. YCbCr data passes either through pictal's
// colour conversion (colour mode RGB) or as raw down-sampled clumps.
//
// Every pictal call runs behind a guard (setjmp in the guard function,
// longjmp from the error manager): a pictal error reports its message,
// aborts the object and makes the strip or tile operation fail. No frame
// between a guard and pictal holds an object with a destructor.
#include <csetjmp>
#include <cstdarg>
#include <cstdlib>

#include "pictal/pictal.h"
#include "tagrim/codecs/jpeg.h"
#include "tagrim/fdio.h"
#include "tagrim/tiffint.h"

namespace {

using namespace tagrim_jpeg;

// Side of a DCT block in samples. Strip and tile multiples and the raw buffer heights derive from
// it: vertical sampling 2 gives steps of 2 * 8 = 16 rows.
constexpr int kDctSize = 8;
// pictal's message code of "Premature end of JPEG file" (a warning).
constexpr int32_t kPrematureEndCode = 122;
// pictal's message code of "Insufficient memory".
constexpr int32_t kOutOfMemoryCode = 56;
// Bytes a decompressor may allocate when JPEGMEM sets no limit: a stream
// that claims a huge progressive frame fails instead of taking the machine.
constexpr int32_t kDefaultMemoryLimit = 1 << 30;
// The tag whose presence keeps the decoder from adopting the stream's
// sampling factors.
constexpr uint32_t kKeepSamplingTag = 33918;
// Bytes reserved for JPEGTables when a new directory is started. It is larger than kTablesStep, so
// setup_encode can write the real tables into the same block.
constexpr uint32_t kTablesPlaceholder = 2000;
// Smallest buffer setup_encode accepts for the tables, and the amount tables_empty adds each time
// it runs full.
constexpr uint32_t kTablesStep = 1000;
// Bits in the directory's set of present fields, counted from the first one left to codecs. They
// must stay distinct and agree with kJpegFieldInfo, through which vsetfield finds the bit to set.
constexpr uint16_t FIELD_JPEGTABLES = FIELD_CODEC + 0;
constexpr uint16_t FIELD_RECVPARAMS = FIELD_CODEC + 1;
constexpr uint16_t FIELD_SUBADDRESS = FIELD_CODEC + 2;
constexpr uint16_t FIELD_RECVTIME = FIELD_CODEC + 3;
constexpr uint16_t FIELD_FAXDCS = FIELD_CODEC + 4;
// Raw mode handles exactly Y, Cb and Cr; pre_decode and pre_encode refuse other component counts
// before they use the raw buffers.
constexpr int kMaxRawComponents = 3;

// One block per handle, reached from the TIFF through codec_state and from pictal's callbacks
// through user_data. It is allocated as plain zeroed memory, so its members must not need
// constructors.
struct JPEGState {
  TIFF *tif;
  jpeg_error_manager err;
  // Shared by all guards on the state. It is valid only while the guard that last filled it is
  // still running, so each guard fills it again before calling pictal.
  jmp_buf exit_jump;
  // The compressor and the decompressor share storage, and comm views the part common to both.
  // object_decodes tells which member is live, and means something only while have_object is true.
  union {
    jpeg_common comm;
    jpeg_compressor c;
    jpeg_decompressor d;
  } obj;
  bool have_object;
  bool object_decodes;
  // Source and destination live inside the state, so the pointers pictal keeps to them stay valid
  // for as long as the object does.
  jpeg_source src;
  jpeg_destination dest;

  // Settings.
  int quality;
  int colour_mode;
  int tables_mode;
  bool sampling_explicit;  // YCbCrSubsampling was set, not guessed
  bool sampling_fetched;   // the sub-sampling check has run
  uint8_t *tables;
  // Bytes of tables in use, whereas tables_alloc is the capacity of the block. While tables are
  // being written the two differ, and tables_term sets the length at the end.
  uint32_t tables_length;
  uint32_t tables_alloc;
  uint32_t recvparams, recvtime;
  // Private copies made by copy_text, released when replaced and in cleanup.
  char *subaddress, *faxdcs;
  // The methods that were installed before this codec. Tags the codec does not handle are passed
  // on to them, and cleanup puts the tag methods back.
  TIFFVGetMethod vgetparent;
  TIFFVSetMethod vsetparent;
  TIFFPrintMethod printdir;
  TIFFStripMethod defsparent;
  TIFFTileMethod deftparent;

  // The image and the current strip or tile.
  uint16_t photometric;
  // Luma factors in use for the current data. They start from the directory, but pre_decode may
  // replace them with the stream's own, so the two can differ.
  int h_sampling, v_sampling;
  tsize_t bytesperline;
  uint32_t seg_width, seg_height;
  // Chosen anew for each strip or tile. When true, data moves as clumps through ds_buffer;
  // otherwise whole rows go directly between pictal and the caller's buffer.
  bool raw;

  // Raw (down-sampled) data: per component 8 x v rows.
  uint8_t *ds_storage;
  // Capacity, not current use: the storage and the row array only grow, and are reused from one
  // strip to the next.
  size_t ds_storage_size;
  // Pointers into ds_storage, one per sample row. alloc_components rebuilds them because the
  // storage may have moved or the widths changed.
  jpeg_sample_row *ds_rows;
  size_t ds_rows_cap;
  jpeg_sample_array ds_buffer[kMaxRawComponents];
  uint32_t ds_width[kMaxRawComponents];
  int ds_vrows[kMaxRawComponents];
  // Clump lines of the current set of eight already used. Decoding starts at 8, meaning nothing is
  // buffered and a read is due; encoding starts at 0, meaning the set is empty.
  int scancount;
  // Clumps across the segment, rounded up: width 101 with horizontal factor 2 gives 51.
  uint32_t clumps;
  // Each clump holds h * v luma samples plus one Cb and one Cr. With 2x2 sampling that is 6 bytes,
  // so 51 clumps take 306 bytes.
  uint32_t clumpline_bytes;
  uint32_t clumplines_total, clumplines_done;
  // Holds one whole clump line when the caller's buffer has room for only a part of it.
  uint8_t *scratch;
  size_t scratch_size;
};

JPEGState *state(TIFF *tif) { return (JPEGState *)tif->codec_state; }

// Entries with FIELD_IGNORE are settings of the codec, not directory data: vsetfield stores them
// and returns without marking the directory changed. The others own a presence bit and are printed
// by printdir.
const TIFFFieldInfo kJpegFieldInfo[] = {
    {TIFFTAG_JPEGTABLES, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED, FIELD_JPEGTABLES, 0, 1,
     const_cast<char *>("JPEGTables")},
    {TIFFTAG_JPEGQUALITY, 0, 0, TIFF_NOTYPE, FIELD_IGNORE, 1, 0, const_cast<char *>("")},
    {TIFFTAG_JPEGCOLORMODE, 0, 0, TIFF_NOTYPE, FIELD_IGNORE, 0, 0, const_cast<char *>("")},
    {TIFFTAG_JPEGTABLESMODE, 0, 0, TIFF_NOTYPE, FIELD_IGNORE, 0, 0, const_cast<char *>("")},
    {TIFFTAG_FAXRECVPARAMS, 1, 1, TIFF_LONG, FIELD_RECVPARAMS, 1, 0, const_cast<char *>("FaxRecvParams")},
    {TIFFTAG_FAXSUBADDRESS, -1, -1, TIFF_ASCII, FIELD_SUBADDRESS, 1, 0, const_cast<char *>("FaxSubAddress")},
    {TIFFTAG_FAXRECVTIME, 1, 1, TIFF_LONG, FIELD_RECVTIME, 1, 0, const_cast<char *>("FaxRecvTime")},
    {TIFFTAG_FAXDCS, -1, -1, TIFF_ASCII, FIELD_FAXDCS, 1, 0, const_cast<char *>("FaxDcs")},
};

// ---- Error manager ------------------------------------------------------------

void on_fatal(jpeg_common *obj) {
  // The jump target must belong to a guard that is still running. The message is reported before
  // the jump, so a guard that returns false need not report anything more.
  JPEGState *sp = (JPEGState *)obj->user_data;
  char buf[JPEG_MSG_LENGTH];
  obj->error_manager->compose_message(obj, buf);
  TIFFErrorExt(sp->tif->client_data, "JPEGLib", "%s", buf);
  jpeg_abort(obj);
  longjmp(sp->exit_jump, 1);
}

void on_message(jpeg_common *obj, int32_t level) {
  // Negative levels are warnings; other messages are only traces and are dropped. src_fill uses
  // level -1 so that a cut-off stream is reported here.
  if (level >= 0) return;
  JPEGState *sp = (JPEGState *)obj->user_data;
  char buf[JPEG_MSG_LENGTH];
  obj->error_manager->compose_message(obj, buf);
  obj->error_manager->warning_count++;
  TIFFWarningExt(sp->tif->client_data, "JPEGLib", "%s", buf);
}

// Raises pictal's fatal error `code` from inside a guarded call.
[[noreturn]] void raise_error(JPEGState *sp, int32_t code) {
  // Goes through the error manager like an error found by pictal itself, so the message and the
  // jump are handled in on_fatal.
  sp->err.message_code = code;
  sp->err.on_fatal(&sp->obj.comm);
  std::abort();  // on_fatal does not return
}

// ---- Guarded calls -----------------------------------------------------------------
// Each guard function holds the recovery point; what it calls holds no
// object with a destructor.

bool create_object(JPEGState *sp, bool decoding) {
  // setjmp gives 0 when first called and nonzero when on_fatal jumps back, so the error path is
  // the early return. The setjmp must stay in this function: jumping into a frame that has already
  // returned is undefined. The other guards follow the same pattern.
  if (setjmp(sp->exit_jump)) return false;
  if (decoding) jpeg_create_decompress(&sp->obj.d);
  else jpeg_create_compress(&sp->obj.c);
  return true;
}

// Does nothing without an object, so ensure_object and cleanup may call it at any time.
void destroy_object(JPEGState *sp) {
  if (!sp->have_object) return;
  // Cleared before the destroy call, so an error during destruction cannot lead to a second
  // attempt on the same object.
  sp->have_object = false;
  if (setjmp(sp->exit_jump)) return;
  jpeg_destroy(&sp->obj.comm);
}

// False means pictal failed and has already reported why. On true, *result must still be checked,
// because a tables-only stream is a normal outcome. JPEGTables is read with require_image false.
bool read_header(JPEGState *sp, bool require_image, int32_t *result) {
  if (setjmp(sp->exit_jump)) return false;
  *result = jpeg_read_header(&sp->obj.d, require_image);
  return true;
}

// Drops the image in progress but keeps the object. pre_decode calls this for each strip or tile
// without reading JPEGTables again, so it relies on the tables loaded by setup_decode outliving
// the abort.
bool abort_object(JPEGState *sp) {
  if (setjmp(sp->exit_jump)) return false;
  jpeg_abort(&sp->obj.comm);
  return true;
}

// ---- Object ------------------------------------------------------------------------

// A decompressor or a compressor, as asked; an object of the other kind is
// destroyed first (a handle that was written and is then read).
bool ensure_object(JPEGState *sp, bool decoding) {
  if (sp->have_object && sp->object_decodes == decoding) return true;
  destroy_object(sp);
  // The union may still hold remains of the other kind of object. The error manager and user_data
  // have to be set before creation, since an error raised there already needs both to find its way
  // back.
  std::memset(&sp->obj, 0, sizeof sp->obj);
  sp->obj.comm.error_manager = &sp->err;
  sp->obj.comm.user_data = sp;
  if (!create_object(sp, decoding)) return false;
  // Set only after creation succeeded, so a half-made object is never passed to destroy_object.
  sp->have_object = true;
  sp->object_decodes = decoding;
  // A limit that is already positive is left alone; otherwise the default of 1 GiB applies.
  if (decoding && sp->obj.d.memory && sp->obj.d.memory->max_memory <= 0)
    sp->obj.d.memory->max_memory = kDefaultMemoryLimit;
  return true;
}

// ---- Data source: the strip's raw bytes, or the tables -------------------------

const uint8_t kEndOfImage[2] = {0xFF, 0xD9};

// Nothing to prepare: point_source has already set the position and the byte count.
void src_init(jpeg_decompressor *) {}

jpeg_boolean src_fill(jpeg_decompressor *d) {
  // Asked for more than there is: the data was cut short. Warn and end the
  // image there.
  d->error_manager->message_code = kPrematureEndCode;
  d->error_manager->on_message((jpeg_common *)d, -1);
  // The made-up FF D9 is an end-of-image marker. Returning 1 says that data is available, and if
  // pictal asks again it gets the same two bytes, so reading a short stream comes to an end.
  d->source->next_byte = kEndOfImage;
  d->source->bytes_left = 2;
  return 1;
}

// A skip past the end counts as cut-off data: with 10 bytes left and 50 to skip, the rest is
// dropped and src_fill supplies the end marker. Zero and negative counts are ignored.
void src_skip(jpeg_decompressor *d, int32_t count) {
  jpeg_source *src = d->source;
  if (count <= 0) return;
  if ((uint64_t)count > src->bytes_left) {
    src->bytes_left = 0;
    src_fill(d);
    return;
  }
  src->next_byte += count;
  src->bytes_left -= (uint64_t)count;
}

void src_term(jpeg_decompressor *) {}

// The bytes are borrowed, not copied, so they must stay in place while pictal reads them. With a
// size of 0 the first request for data goes to src_fill.
void point_source(JPEGState *sp, const uint8_t *data, uint64_t size) {
  sp->src.init = src_init;
  sp->src.fill = src_fill;
  sp->src.skip = src_skip;
  sp->src.resync = jpeg_resync_to_restart;
  sp->src.term = src_term;
  sp->src.next_byte = data;
  sp->src.bytes_left = size;
  sp->obj.d.source = &sp->src;
}

// ---- Data destination: the raw buffer, flushed to the file when full -------------

void dest_init(jpeg_compressor *c) {
  JPEGState *sp = (JPEGState *)c->user_data;
  TIFF *tif = sp->tif;
  // Compressed bytes go directly into the handle's raw buffer, starting at its beginning.
  sp->dest.next_byte = tif->raw_buffer;
  sp->dest.bytes_left = (uint64_t)tif->raw_buffer_size;
}

jpeg_boolean dest_empty(jpeg_compressor *c) {
  JPEGState *sp = (JPEGState *)c->user_data;
  TIFF *tif = sp->tif;
  // The whole buffer is taken as full, without looking at next_byte. pictal tracks its position in
  // dest, so the handle's count and cursor must be brought up to date before the flush.
  tif->raw_count = tif->raw_buffer_size;
  tif->raw_cursor = tif->raw_buffer + tif->raw_buffer_size;
  if (!TIFFFlushData1(tif)) {
    // The write error is reported; the strip fails.
    jpeg_abort(&sp->obj.comm);
    // Jumps straight to the guard instead of calling on_fatal, which would add a second message to
    // the one already given.
    longjmp(sp->exit_jump, 1);
  }
  sp->dest.next_byte = tif->raw_buffer;
  sp->dest.bytes_left = (uint64_t)tif->raw_buffer_size;
  return 1;
}

void dest_term(jpeg_compressor *c) {
  JPEGState *sp = (JPEGState *)c->user_data;
  TIFF *tif = sp->tif;
  // The last, partly filled buffer is not flushed here. Its end and size are handed to the handle,
  // which has to write it after post_encode.
  tif->raw_cursor = sp->dest.next_byte;
  tif->raw_count = (int32_t)(sp->dest.next_byte - tif->raw_buffer);
}

// The tables destination: a buffer that grows as the tables are written.
void tables_init(jpeg_compressor *c) {
  JPEGState *sp = (JPEGState *)c->user_data;
  // Starts at the beginning of the existing block, overwriting the placeholder or earlier tables.
  // setup_encode makes sure the block holds at least kTablesStep bytes.
  sp->dest.next_byte = sp->tables;
  sp->dest.bytes_left = sp->tables_alloc;
}

jpeg_boolean tables_empty(jpeg_compressor *c) {
  JPEGState *sp = (JPEGState *)c->user_data;
  // Called when the block is full, so the bytes in use equal its old capacity. A block of 2000
  // grows to 3000 and writing resumes at offset 2000, counted from the new address because realloc
  // may move the block.
  uint32_t used = sp->tables_alloc;
  uint8_t *p = (uint8_t *)_TIFFrealloc(sp->tables, (tsize_t)(used + kTablesStep));
  // Nothing has been assigned yet, so sp->tables still owns the old block and cleanup can free it.
  if (!p) raise_error(sp, kOutOfMemoryCode);
  sp->tables = p;
  sp->tables_alloc = used + kTablesStep;
  sp->dest.next_byte = p + used;
  sp->dest.bytes_left = kTablesStep;
  return 1;
}

void tables_term(jpeg_compressor *c) {
  JPEGState *sp = (JPEGState *)c->user_data;
  // From here on the length counts the bytes really written, not the size reserved.
  sp->tables_length = (uint32_t)(sp->dest.next_byte - sp->tables);
}

// ---- Geometry ----------------------------------------------------------------------

void segment_size(TIFF *tif, tsample_t s, uint32_t *w, uint32_t *h, tsize_t *line) {
  // Gives the size the directory expects of the current strip or tile. For strips tif->row must
  // already be the first row of the strip, as the height is counted from there.
  JPEGState *sp = state(tif);
  TIFFDirRecord &td = tif->dir;
  if (isTiled(tif)) {
    *w = td.tile_width;
    *h = td.tile_length;
    *line = TIFFTileRowSize(tif);
  } else {
    *w = td.image_width;
    *h = td.image_length > tif->row ? td.image_length - tif->row : 0;
    // The last strip may be short: 100 rows in strips of 16 leave 4 for the strip that starts at
    // row 96. A start beyond the image gives height 0.
    if (*h > td.rows_per_strip) *h = td.rows_per_strip;
    *line = TIFFScanlineSize(tif);
  }
  // With separate planes, those after the first are the sub-sampled ones. Rounding up keeps the
  // last partial column: width 101 with factor 2 becomes 51. Photometrics other than YCbCr have
  // factors of 1 and are unchanged.
  if (td.planar_config == PLANARCONFIG_SEPARATE && s > 0) {
    *w = TIFFhowmany32(*w, (uint32_t)sp->h_sampling);
    *h = TIFFhowmany32(*h, (uint32_t)sp->v_sampling);
  }
}

// The directory's sub-sampling values count only for YCbCr; other images are treated as 1x1
// whatever those values are.
void directory_sampling(TIFF *tif, int *h, int *v) {
  const TIFFDirRecord &td = tif->dir;
  if (td.photometric == PHOTOMETRIC_YCBCR) {
    *h = td.ycbcr_subsampling[0];
    *v = td.ycbcr_subsampling[1];
  } else {
    *h = *v = 1;
  }
}

// The limit of 4 also guards the luma[4] row arrays in decode_raw and encode_raw, which are
// indexed up to the vertical factor.
bool sampling_ok(int f) { return f == 1 || f == 2 || f == 4; }

// The flag is on only when pictal turns interleaved YCbCr into full-size RGB. It depends on
// photometric, planar configuration and colour mode, so a change to one of them must be followed
// by this call, as vsetfield does.
void update_upsampled(TIFF *tif) {
  JPEGState *sp = state(tif);
  const TIFFDirRecord &td = tif->dir;
  bool up = td.planar_config == PLANARCONFIG_CONTIG && td.photometric == PHOTOMETRIC_YCBCR &&
            sp->colour_mode == JPEGCOLORMODE_RGB;
  if (up) tif->flags |= TIFF_UPSAMPLED;
  else tif->flags &= ~TIFF_UPSAMPLED;
}

// Sizes cached by the handle follow the colour mode and the sampling (once
// the directory has cached them).
void refresh_sizes(TIFF *tif) {
  // Before the dimensions are set or a scanline size has been cached there is nothing to correct.
  // Strip images store -1 as their tile size.
  if (!TIFFFieldSet(tif->dir, FIELD_IMAGEDIMENSIONS) || tif->scanline_size <= 0) return;
  tif->tile_size = isTiled(tif) ? TIFFTileSize(tif) : -1;
  tif->scanline_size = TIFFScanlineSize(tif);
}

// ---- Raw component buffers -----------------------------------------------------------

// Rows of `widths[ci]` samples, 8 x vrows[ci] of them per component.
bool alloc_components(TIFF *tif, int n, const uint32_t *widths, const int *vrows) {
  // With 2x2 sampling and widths 16, 8 and 8, the vertical factors are 2, 1 and 1: that makes 16 +
  // 8 + 8 = 32 rows and 256 + 64 + 64 = 384 bytes.
  JPEGState *sp = state(tif);
  size_t total = 0, rows = 0;
  for (int ci = 0; ci < n; ++ci) {
    rows += (size_t)vrows[ci] * kDctSize;
    total += (size_t)vrows[ci] * kDctSize * widths[ci];
  }
  if (total > sp->ds_storage_size) {
    uint8_t *p = (uint8_t *)_TIFFrealloc(sp->ds_storage, (tsize_t)total);
    if (!p || total > 0x7FFFFFFFu) {
      TIFFErrorExt(tif->client_data, tif->name, "No space for JPEG component buffers");
      return false;
    }
    sp->ds_storage = p;
    sp->ds_storage_size = total;
  }
  if (rows > sp->ds_rows_cap) {
    void *p = _TIFFrealloc(sp->ds_rows, (tsize_t)(rows * sizeof(jpeg_sample_row)));
    if (!p) {
      TIFFErrorExt(tif->client_data, tif->name, "No space for JPEG component buffers");
      return false;
    }
    sp->ds_rows = (jpeg_sample_row *)p;
    sp->ds_rows_cap = rows;
  }
  // The storage is reused, so samples of an earlier strip are cleared before the new layout is
  // laid over them.
  std::memset(sp->ds_storage, 0, total);
  uint8_t *data = sp->ds_storage;
  jpeg_sample_row *row = sp->ds_rows;
  for (int ci = 0; ci < n; ++ci) {
    // Each component begins where the rows of the previous one end, in the row array as well as in
    // the storage.
    sp->ds_buffer[ci] = row;
    sp->ds_width[ci] = widths[ci];
    sp->ds_vrows[ci] = vrows[ci];
    for (int r = 0; r < vrows[ci] * kDctSize; ++r) {
      *row++ = data;
      data += widths[ci];
    }
  }
  return true;
}

bool alloc_scratch(TIFF *tif, size_t n) {
  JPEGState *sp = state(tif);
  // The buffer only grows. The new pointer is stored after the check, so on failure the old block
  // remains owned by the state.
  if (n <= sp->scratch_size) return true;
  uint8_t *p = (uint8_t *)_TIFFrealloc(sp->scratch, (tsize_t)n);
  if (!p) {
    TIFFErrorExt(tif->client_data, tif->name, "No space for JPEG clump buffer");
    return false;
  }
  sp->scratch = p;
  sp->scratch_size = n;
  return true;
}

// ---- Sub-sampling check ---------------------------------------------------------------

struct ProbeErrors {
  // Must remain the first member: probe_fatal casts the error manager's address back to the whole
  // struct to find the jump buffer.
  jpeg_error_manager err;
  jmp_buf jump;
};

// Errors and warnings of a probe are silent. A stream that cannot be probed just leaves the
// directory's sampling as it was.
void probe_fatal(jpeg_common *obj) { longjmp(((ProbeErrors *)obj->error_manager)->jump, 1); }
void probe_message(jpeg_common *, int32_t) {}

// The first component's sampling factors of a stream, read by a decoder of
// its own (the handle's may be in the middle of a strip).
bool probe_sampling(const uint8_t *data, uint64_t size, int *h, int *v) {
  ProbeErrors pe;
  jpeg_std_error(&pe.err);
  pe.err.on_fatal = probe_fatal;
  pe.err.on_message = probe_message;
  jpeg_decompressor d;
  // Cleared before the recovery point is set, so the destroy call there finds null pointers even
  // if creation itself failed.
  std::memset(&d, 0, sizeof d);
  d.error_manager = &pe.err;
  if (setjmp(pe.jump)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, data, size);
  // Only the header is read. The factors are copied out before the destroy call, which releases
  // the component array.
  bool ok = jpeg_read_header(&d, 1) == JPEG_HEADER_OK && d.component_count >= 1;
  if (ok) {
    *h = d.components[0].h_factor;
    *v = d.components[0].v_factor;
  }
  jpeg_destroy_decompress(&d);
  return ok;
}

// A YCbCr image whose YCbCrSubsampling was not given takes the sampling of
// its first strip or tile.
void check_subsampling(TIFF *tif) {
  // Does nothing when the sampling was set explicitly, for other photometrics or separate planes,
  // and on a handle that is writing. Called lazily from setup_decode and from vgetfield.
  JPEGState *sp = state(tif);
  TIFFDirRecord &td = tif->dir;
  if (sp->sampling_explicit || sp->sampling_fetched) return;
  if (td.photometric != PHOTOMETRIC_YCBCR || td.planar_config != PLANARCONFIG_CONTIG) return;
  if (tif->mode == TIFF_O_WRONLY || (tif->flags & TIFF_BEENWRITING)) return;
  if (!td.strip_byte_counts || !td.strip_offsets || td.strip_count == 0) return;
  // Set before reading, so a failed probe is not repeated at each query. The returns above leave
  // it unset, so the check can still run once the directory is ready.
  sp->sampling_fetched = true;
  uint32_t n = td.strip_byte_counts[0];
  // The frame header comes early in a stream; what follows is not needed.
  constexpr uint32_t kProbeBytes = 1 << 16;
  // Counts of 2^31 and more turn negative here and are refused, like an empty strip.
  if (n == 0 || (int32_t)n < 0) return;
  if (n > kProbeBytes) n = kProbeBytes;
  uint8_t *buf = (uint8_t *)_TIFFmalloc((tsize_t)n);
  if (!buf) return;
  tsize_t got = isTiled(tif) ? TIFFReadRawTile(tif, 0, buf, (tsize_t)n) : TIFFReadRawStrip(tif, 0, buf, (tsize_t)n);
  int h = 0, v = 0;
  // The directory changes only for factors TIFF allows that differ from the present ones. The
  // cached sizes depend on them and must follow at once.
  if (got > 0 && probe_sampling(buf, (uint64_t)got, &h, &v) && sampling_ok(h) && sampling_ok(v) &&
      (h != td.ycbcr_subsampling[0] || v != td.ycbcr_subsampling[1])) {
    td.ycbcr_subsampling[0] = (uint16_t)h;
    td.ycbcr_subsampling[1] = (uint16_t)v;
    refresh_sizes(tif);
  }
  _TIFFfree(buf);
}

// ---- Decoding -------------------------------------------------------------------------

int setup_decode(TIFF *tif) {
  static const char module[] = "JPEGSetupDecode";
  JPEGState *sp = state(tif);
  TIFFDirRecord &td = tif->dir;
  if (td.bits_per_sample == 12) {
    TIFFErrorExt(tif->client_data, module,
                 "%s: 12-bit JPEG data is not supported; only 8-bit JPEG can be decoded", tif->name);
    return 0;
  }
  if (td.bits_per_sample != 8) {
    TIFFErrorExt(tif->client_data, module, "BitsPerSample %d not allowed for JPEG", td.bits_per_sample);
    return 0;
  }
  // Must come before directory_sampling below, which copies the factors this call may correct.
  check_subsampling(tif);
  if (!ensure_object(sp, true)) return 0;
  if (TIFFFieldSet(td, FIELD_JPEGTABLES) && sp->tables && sp->tables_length > 0) {
    // The shared tables are read into the decompressor once, and the abbreviated strips then rely
    // on them. A stream that contains an image is refused, since JPEGTables may hold tables only.
    point_source(sp, sp->tables, sp->tables_length);
    int32_t r = 0;
    if (!read_header(sp, false, &r)) return 0;
    if (r != JPEG_HEADER_TABLES_ONLY) {
      TIFFErrorExt(tif->client_data, module, "Bogus JPEGTables field");
      return 0;
    }
  }
  sp->photometric = td.photometric;
  directory_sampling(tif, &sp->h_sampling, &sp->v_sampling);
  // Detaches the source from the tables block, which a later TIFFSetField may free. pre_decode
  // points it at real data.
  point_source(sp, nullptr, 0);
  tif->after_decode = _TIFFNoPostDecode;
  return 1;
}

int decode_scan(TIFF *, uint8_t *, tsize_t, tsample_t);
int decode_raw(TIFF *, uint8_t *, tsize_t, tsample_t);

bool start_decompress(JPEGState *sp) {
  if (setjmp(sp->exit_jump)) return false;
  jpeg_start_decompress(&sp->obj.d);
  return true;
}

int pre_decode(TIFF *tif, tsample_t s) {
  static const char module[] = "JPEGPreDecode";
  JPEGState *sp = state(tif);
  TIFFDirRecord &td = tif->dir;
  // The object may be missing, or be a compressor if the handle was writing before. setup_decode
  // then makes a decompressor and loads the tables into it.
  if (!sp->have_object || !sp->object_decodes) {
    if (!setup_decode(tif)) return 0;
  }
  jpeg_decompressor *d = &sp->obj.d;
  if (!abort_object(sp)) return 0;
  // Reads from the current position in the raw buffer. A count of zero or less becomes an empty
  // source.
  point_source(sp, tif->raw_cursor, tif->raw_count > 0 ? (uint64_t)tif->raw_count : 0);
  int32_t r = 0;
  if (!read_header(sp, true, &r) || r != JPEG_HEADER_OK) return 0;

  uint32_t w, h;
  tsize_t line;
  segment_size(tif, s, &w, &h, &line);
  sp->seg_width = w;
  sp->seg_height = h;
  sp->bytesperline = line;
  // A stream that is too small only gets a warning, while one larger in either direction is
  // refused: for a 64x64 tile, 64x60 passes this test and 64x72 does not.
  if (d->width != w || d->height != h) {
    // A larger stream would overrun buffers sized by the directory.
    if (d->width > w || d->height > h) {
      TIFFErrorExt(tif->client_data, module, "Improper JPEG strip/tile size, expected %dx%d, got %dx%d", (int)w,
                   (int)h, (int)d->width, (int)d->height);
      return 0;
    }
    TIFFWarningExt(tif->client_data, module, "Improper JPEG strip/tile size, expected %dx%d, got %dx%d", (int)w,
                   (int)h, (int)d->width, (int)d->height);
  }
  // With separate planes each strip is a stream of one component; otherwise it holds all samples
  // of a pixel.
  int want_comps = td.planar_config == PLANARCONFIG_CONTIG ? td.samples_per_pixel : 1;
  if (d->component_count != want_comps) {
    TIFFErrorExt(tif->client_data, module, "Improper JPEG component count");
    return 0;
  }
  if (d->precision != td.bits_per_sample) {
    TIFFErrorExt(tif->client_data, module, "Improper JPEG data precision");
    return 0;
  }
  if (td.planar_config == PLANARCONFIG_CONTIG) {
    const jpeg_component &c0 = d->components[0];
    // When stream and directory disagree, the stream's factors are adopted for decoding, unless
    // the handle knows the tag kKeepSamplingTag. The directory itself is not changed here.
    if (c0.h_factor != sp->h_sampling || c0.v_factor != sp->v_sampling) {
      TIFFWarningExt(tif->client_data, module, "Improper JPEG sampling factors %d,%d\nApparently should be %d,%d.",
                     (int)c0.h_factor, (int)c0.v_factor, sp->h_sampling, sp->v_sampling);
      if (!TIFFFindFieldInfo(tif, kKeepSamplingTag, TIFF_NOTYPE)) {
        TIFFWarningExt(tif->client_data, module, "Decompressor will try reading with sampling %d,%d.",
                       (int)c0.h_factor, (int)c0.v_factor);
        sp->h_sampling = c0.h_factor;
        sp->v_sampling = c0.v_factor;
      }
    }
    // A clump has room for just one Cb and one Cr, so the other components must be 1x1 and only
    // the first may have larger factors.
    for (int ci = 1; ci < d->component_count; ++ci)
      if (d->components[ci].h_factor != 1 || d->components[ci].v_factor != 1) {
        TIFFErrorExt(tif->client_data, module, "Improper JPEG sampling factors");
        return 0;
      }
  } else if (d->components[0].h_factor != 1 || d->components[0].v_factor != 1) {
    TIFFErrorExt(tif->client_data, module, "Improper JPEG sampling factors");
    return 0;
  }

  // Colour mode RGB lets pictal convert and scale up the chroma. Otherwise both spaces are set to
  // unknown, so samples pass unconverted, and sub-sampled data takes the raw path. Unconverted 1x1
  // data is delivered as ordinary rows.
  sp->raw = false;
  if (td.planar_config == PLANARCONFIG_CONTIG && sp->photometric == PHOTOMETRIC_YCBCR &&
      sp->colour_mode == JPEGCOLORMODE_RGB) {
    d->file_colour_space = JPEG_CS_YCBCR;
    d->target_colour_space = JPEG_CS_RGB;
  } else {
    d->file_colour_space = JPEG_CS_UNKNOWN;
    d->target_colour_space = JPEG_CS_UNKNOWN;
    if (td.planar_config == PLANARCONFIG_CONTIG && (sp->h_sampling != 1 || sp->v_sampling != 1)) sp->raw = true;
  }
  // Must be set before start_decompress, which fixes how the output is delivered.
  d->raw_output = sp->raw;
  if (sp->raw) {
    // Clumps can only be made of a stream as wide as the segment, in three
    // components sampled as TIFF allows.
    if (d->component_count != 3 || !sampling_ok(sp->h_sampling) || !sampling_ok(sp->v_sampling)) {
      TIFFErrorExt(tif->client_data, module, "Improper JPEG sampling factors");
      return 0;
    }
    if (d->width != w) {
      TIFFErrorExt(tif->client_data, module, "Improper JPEG strip/tile size, expected %dx%d, got %dx%d", (int)w,
                   (int)h, (int)d->width, (int)d->height);
      return 0;
    }
  }
  if (!start_decompress(sp)) return 0;
  if (sp->raw) {
    // For a 101x35 segment with 2x2 sampling: 51 clumps, 306 bytes per clump line and 18 clump
    // lines, the last one only partly inside the image.
    sp->clumps = TIFFhowmany32(w, (uint32_t)sp->h_sampling);
    sp->clumpline_bytes = sp->clumps * (uint32_t)(sp->h_sampling * sp->v_sampling + 2);
    sp->clumplines_total = TIFFhowmany32(h, (uint32_t)sp->v_sampling);
    sp->clumplines_done = 0;
    uint32_t widths[3];
    int vrows[3];
    for (int ci = 0; ci < 3; ++ci) {
      // pictal writes whole blocks while the clumps read whole clumps, so the row takes the larger
      // width. For 51 clumps of factor 2 luma needs 102 samples, but 13 blocks make 104.
      uint32_t need = ci == 0 ? sp->clumps * (uint32_t)sp->h_sampling : sp->clumps;
      uint32_t have = d->components[ci].width_blocks * kDctSize;
      widths[ci] = need > have ? need : have;
      vrows[ci] = d->components[ci].v_factor;
    }
    if (!alloc_components(tif, 3, widths, vrows) || !alloc_scratch(tif, sp->clumpline_bytes)) return 0;
    // Marks the set as used up, so the first decode_raw call reads from the stream.
    sp->scancount = kDctSize;
    // Row, strip and tile requests differ only in the byte count, so one function serves them all.
    tif->decode_row = tif->decode_strip = tif->decode_tile = decode_raw;
  } else {
    // Rows go straight into the caller's buffer: never wider than a row.
    if ((uint64_t)d->scaled_width * (uint64_t)d->pixel_channels > (uint64_t)line) {
      TIFFErrorExt(tif->client_data, module, "Improper JPEG strip/tile size, expected %dx%d, got %dx%d", (int)w,
                   (int)h, (int)d->width, (int)d->height);
      return 0;
    }
    tif->decode_row = tif->decode_strip = tif->decode_tile = decode_scan;
  }
  return 1;
}

bool finish_decompress(JPEGState *sp) {
  if (setjmp(sp->exit_jump)) return false;
  jpeg_finish_decompress(&sp->obj.d);
  return true;
}

// Reads `nrows` rows of `line` bytes; false on a pictal error or when the
// stream has no more rows.
bool read_rows_unguarded(JPEGState *sp, uint8_t *buf, uint32_t nrows, tsize_t line) {
  // Kept apart from the guard so that the values changed in the loop do not live in the frame that
  // calls setjmp, where they would be indeterminate after a jump.
  jpeg_decompressor *d = &sp->obj.d;
  constexpr uint32_t kBatch = 16;
  jpeg_sample_row rows[kBatch];
  while (nrows > 0) {
    uint32_t left = d->scaled_height - d->rows_delivered;
    if (d->rows_delivered >= d->scaled_height || d->state != JPEG_STATE_D_SCANNING) {
      TIFFErrorExt(sp->tif->client_data, "JPEGDecode", "%s: the JPEG stream ends before the strip or tile",
                   sp->tif->name);
      return false;
    }
    // At most 16 rows per call, and no more than the stream has left. A request for 40 rows
    // becomes 16, 16 and 8 if pictal delivers all it is asked for.
    uint32_t n = nrows < kBatch ? nrows : kBatch;
    if (n > left) n = left;
    for (uint32_t i = 0; i < n; ++i) rows[i] = buf + (size_t)i * (size_t)line;
    uint32_t got = jpeg_read_scanlines(d, rows, n);
    if (got == 0) {
      TIFFErrorExt(sp->tif->client_data, "JPEGDecode", "%s: no JPEG data for the rows asked", sp->tif->name);
      return false;
    }
    buf += (size_t)got * (size_t)line;
    // pictal may deliver fewer rows than asked, so everything advances by the number it returned.
    nrows -= got;
    sp->tif->row += got;
  }
  return true;
}

bool read_rows(JPEGState *sp, uint8_t *buf, uint32_t nrows, tsize_t line) {
  if (setjmp(sp->exit_jump)) return false;
  return read_rows_unguarded(sp, buf, nrows, line);
}

int decode_scan(TIFF *tif, uint8_t *buf, tsize_t cc, tsample_t) {
  JPEGState *sp = state(tif);
  tsize_t line = sp->bytesperline;
  if (line <= 0 || !sp->have_object || !sp->object_decodes) return 0;
  // Only whole rows are decoded: with rows of 300 bytes, a request for 1000 gives 3 rows and
  // leaves the last 100 bytes untouched.
  if (cc % line) TIFFWarningExt(tif->client_data, tif->name, "fractional scanline not read");
  uint32_t nrows = (uint32_t)(cc / line);
  if (!read_rows(sp, buf, nrows, line)) return 0;
  jpeg_decompressor *d = &sp->obj.d;
  // Finishes the stream once its last row is out. The state test keeps a later call from finishing
  // it a second time.
  if (d->rows_delivered >= d->scaled_height && d->state == JPEG_STATE_D_SCANNING && !finish_decompress(sp))
    return 0;
  return 1;
}

bool read_raw_rows(JPEGState *sp) {
  if (setjmp(sp->exit_jump)) return false;
  jpeg_decompressor *d = &sp->obj.d;
  // One set is eight clump lines: with vertical factor 2 that is 16 luma rows and 8 rows each of
  // Cb and Cr. Anything less than a full set counts as the end of the stream.
  uint32_t want = (uint32_t)(d->max_v_factor * kDctSize);
  if (d->state != JPEG_STATE_D_RAW_OK || d->rows_delivered >= d->scaled_height ||
      jpeg_read_raw_data(d, sp->ds_buffer, want) != want) {
    TIFFErrorExt(sp->tif->client_data, "JPEGDecodeRaw", "%s: the JPEG stream ends before the strip or tile",
                 sp->tif->name);
    return false;
  }
  return true;
}

// Clump lines, each v image rows of the segment; the last one delivered
// may be cut at the caller's count.
int decode_raw(TIFF *tif, uint8_t *buf, tsize_t cc, tsample_t) {
  // May be called repeatedly for one segment. scancount and clumplines_done remember the position
  // between calls, and buffered rows are used before more are read.
  JPEGState *sp = state(tif);
  if (!sp->have_object || !sp->object_decodes) return 0;
  const int h = sp->h_sampling, v = sp->v_sampling;
  while (cc > 0 && sp->clumplines_done < sp->clumplines_total) {
    if (sp->scancount >= kDctSize) {
      if (!read_raw_rows(sp)) return 0;
      sp->scancount = 0;
    }
    const uint8_t *luma[4];
    for (int y = 0; y < v; ++y) luma[y] = sp->ds_buffer[0][sp->scancount * v + y];
    const uint8_t *cb = sp->ds_buffer[1][sp->scancount], *cr = sp->ds_buffer[2][sp->scancount];
    if (cc >= (tsize_t)sp->clumpline_bytes) {
      clumps_from_planes(buf, luma, cb, cr, sp->clumps, h, v);
      buf += sp->clumpline_bytes;
      cc -= (tsize_t)sp->clumpline_bytes;
    } else {
      // The caller has room for only part of a line, so it is built in scratch and cut. The line
      // still counts as done, and the next call goes on with the following one.
      clumps_from_planes(sp->scratch, luma, cb, cr, sp->clumps, h, v);
      std::memcpy(buf, sp->scratch, (size_t)cc);
      cc = 0;
    }
    sp->scancount++;
    sp->clumplines_done++;
    tif->row += (uint32_t)v;
  }
  // Runs only after the final clump line. A caller that stops earlier leaves the stream open, and
  // the next pre_decode aborts it.
  if (sp->clumplines_done >= sp->clumplines_total && sp->obj.d.state == JPEG_STATE_D_RAW_OK &&
      !finish_decompress(sp))
    return 0;
  return 1;
}

// ---- Encoding ---------------------------------------------------------------------------

bool set_defaults(JPEGState *sp) {
  if (setjmp(sp->exit_jump)) return false;
  jpeg_compressor *c = &sp->obj.c;
  // Neutral values, just enough for the defaults to be set. start_compress later supplies the real
  // colour spaces and channel count.
  c->input_colour_space = JPEG_CS_UNKNOWN;
  c->input_channels = 1;
  jpeg_set_defaults(c);
  return true;
}

// Builds JPEGTables: the quantization and/or Huffman tables of luma (and
// chroma for YCbCr), written as a tables-only stream.
bool write_tables(JPEGState *sp) {
  if (setjmp(sp->exit_jump)) return false;
  jpeg_compressor *c = &sp->obj.c;
  jpeg_set_quality(c, sp->quality, 0);
  // Marks all tables as already written, then the ones wanted are unmarked below, so that only
  // those go into the stream. Index 0 is luma and index 1 chroma.
  jpeg_suppress_tables(c, 1);
  const bool chroma = sp->photometric == PHOTOMETRIC_YCBCR;
  if (sp->tables_mode & JPEGTABLESMODE_QUANT) {
    if (c->quant_tables[0]) c->quant_tables[0]->written = 0;
    if (chroma && c->quant_tables[1]) c->quant_tables[1]->written = 0;
  }
  if (sp->tables_mode & JPEGTABLESMODE_HUFF) {
    if (c->dc_tables[0]) c->dc_tables[0]->written = 0;
    if (c->ac_tables[0]) c->ac_tables[0]->written = 0;
    if (chroma && c->dc_tables[1]) c->dc_tables[1]->written = 0;
    if (chroma && c->ac_tables[1]) c->ac_tables[1]->written = 0;
  }
  // Replaces the strip destination for this one stream. setup_encode must install the usual one
  // again afterwards, or strip data would go into the tables block.
  c->destination = &sp->dest;
  sp->dest.init = tables_init;
  sp->dest.empty = tables_empty;
  sp->dest.term = tables_term;
  jpeg_write_tables(c);
  return true;
}

void install_strip_destination(JPEGState *sp) {
  sp->dest.init = dest_init;
  sp->dest.empty = dest_empty;
  sp->dest.term = dest_term;
  sp->obj.c.destination = &sp->dest;
}

int setup_encode(TIFF *tif) {
  static const char module[] = "JPEGSetupEncode";
  JPEGState *sp = state(tif);
  TIFFDirRecord &td = tif->dir;
  // The defaults need an existing compressor, and they come before write_tables, which relies on
  // them for the tables it marks.
  if (!ensure_object(sp, false) || !set_defaults(sp)) return 0;
  sp->photometric = td.photometric;
  switch (td.photometric) {
    case PHOTOMETRIC_YCBCR: {
      sp->h_sampling = td.ycbcr_subsampling[0];
      sp->v_sampling = td.ycbcr_subsampling[1];
      if (!sampling_ok(sp->h_sampling) || !sampling_ok(sp->v_sampling)) {
        TIFFErrorExt(tif->client_data, module, "YCbCrSubsampling %d,%d not allowed for JPEG", sp->h_sampling,
                     sp->v_sampling);
        return 0;
      }
      float *ref = nullptr;
      // YCbCr files written without ReferenceBlackWhite get the full range as default. For 8 bits
      // top is 256, so the values are 0, 255, 128, 255, 128, 255.
      if (!TIFFGetField(tif, TIFFTAG_REFERENCEBLACKWHITE, &ref)) {
        float refbw[6];
        long top = 1L << td.bits_per_sample;
        refbw[0] = 0;
        refbw[1] = (float)(top - 1L);
        refbw[2] = (float)(top >> 1);
        refbw[3] = refbw[1];
        refbw[4] = refbw[2];
        refbw[5] = refbw[1];
        TIFFSetField(tif, TIFFTAG_REFERENCEBLACKWHITE, refbw);
      }
      break;
    }
    case PHOTOMETRIC_PALETTE:
    case PHOTOMETRIC_MASK:
      TIFFErrorExt(tif->client_data, module, "PhotometricInterpretation %d not allowed for JPEG",
                   (int)td.photometric);
      return 0;
    default: sp->h_sampling = sp->v_sampling = 1; break;
  }
  if (td.bits_per_sample != 8) {
    TIFFErrorExt(tif->client_data, module, "BitsPerSample %d not allowed for JPEG", (int)td.bits_per_sample);
    return 0;
  }
  // Rows and columns covered by one set of blocks. With 2x2 sampling both are 16, so a partial
  // block can occur only at the image's edge and not between strips or tiles.
  const uint32_t vstep = (uint32_t)sp->v_sampling * kDctSize, hstep = (uint32_t)sp->h_sampling * kDctSize;
  if (isTiled(tif)) {
    if (td.tile_length % vstep) {
      TIFFErrorExt(tif->client_data, module, "JPEG tile height must be multiple of %d", (int)vstep);
      return 0;
    }
    if (td.tile_width % hstep) {
      TIFFErrorExt(tif->client_data, module, "JPEG tile width must be multiple of %d", (int)hstep);
      return 0;
    }
  } else if (td.rows_per_strip < td.image_length && td.rows_per_strip % vstep) {
    // A strip that covers the whole image is exempt from this rule, since no other strip follows
    // it.
    TIFFErrorExt(tif->client_data, module, "RowsPerStrip must be multiple of %d for JPEG", (int)vstep);
    return 0;
  }
  if (sp->tables_mode & (JPEGTABLESMODE_QUANT | JPEGTABLESMODE_HUFF)) {
    // The placeholder from TIFFInitJPEG or earlier tables are reused if large enough. Tables set
    // by the caller may be smaller and are then enlarged.
    if (!sp->tables || sp->tables_alloc < kTablesStep) {
      uint8_t *p = (uint8_t *)_TIFFrealloc(sp->tables, (tsize_t)kTablesStep);
      if (!p) {
        TIFFErrorExt(tif->client_data, "TIFFjpeg_tables_dest", "No space for JPEGTables");
        return 0;
      }
      sp->tables = p;
      sp->tables_alloc = kTablesStep;
    }
    // Forgets the old contents; tables_term stores the new length once the stream is complete.
    sp->tables_length = 0;
    if (!write_tables(sp)) return 0;
    TIFFSetFieldBit(td, FIELD_JPEGTABLES);
    tif->flags |= TIFF_DIRTYDIRECT;
  } else {
    // No tables shared: the placeholder reserved for them is not written.
    TIFFClrFieldBit(td, FIELD_JPEGTABLES);
  }
  install_strip_destination(sp);
  return 1;
}

int encode_scan(TIFF *, uint8_t *, tsize_t, tsample_t);
int encode_raw(TIFF *, uint8_t *, tsize_t, tsample_t);

bool start_compress(JPEGState *sp, jpeg_colour_space in, jpeg_colour_space file, int channels) {
  // The order matters: jpeg_set_colorspace sets up the components, so the sampling factors and the
  // marker switches can be changed only after it.
  if (setjmp(sp->exit_jump)) return false;
  jpeg_compressor *c = &sp->obj.c;
  c->input_colour_space = in;
  c->input_channels = channels;
  jpeg_set_colorspace(c, file);
  // Strips and tiles carry no marker beyond the stream's own.
  c->write_jfif = 0;
  c->write_adobe = 0;
  if (c->component_count >= 1) {
    c->components[0].h_factor = sp->h_sampling;
    c->components[0].v_factor = sp->v_sampling;
  }
  for (int ci = 1; ci < c->component_count; ++ci) c->components[ci].h_factor = c->components[ci].v_factor = 1;
  // Without shared quantization tables each strip sets its own here. With them, the tables made in
  // setup_encode must stay untouched, or strips would no longer match JPEGTables.
  if (!(sp->tables_mode & JPEGTABLESMODE_QUANT)) jpeg_set_quality(c, sp->quality, 0);
  // Optimised Huffman codes differ from strip to strip, so they are used only when the codes are
  // not shared through JPEGTables.
  c->optimize_tables = (sp->tables_mode & JPEGTABLESMODE_HUFF) ? 0 : 1;
  install_strip_destination(sp);
  // The 0 leaves out tables already marked as written, which makes the strip an abbreviated
  // stream.
  jpeg_start_compress(c, 0);
  return true;
}

int pre_encode(TIFF *tif, tsample_t s) {
  static const char module[] = "JPEGPreEncode";
  JPEGState *sp = state(tif);
  TIFFDirRecord &td = tif->dir;
  // Setup is repeated when the handle has no object or was last used for reading, since a
  // decompressor cannot be used here.
  if (!sp->have_object || sp->object_decodes) {
    if (!setup_encode(tif)) return 0;
  }
  // A strip left unfinished (an error while writing it) is dropped.
  if (!abort_object(sp)) return 0;
  uint32_t w, h;
  tsize_t line;
  segment_size(tif, s, &w, &h, &line);
  // A JPEG frame header stores width and height in 16 bits each, so 65535 is the largest size it
  // can hold.
  if (w > 65535 || h > 65535 || w == 0 || h == 0) {
    TIFFErrorExt(tif->client_data, module, "Strip/tile too large for JPEG");
    return 0;
  }
  jpeg_compressor *c = &sp->obj.c;
  c->width = w;
  c->height = h;
  sp->seg_width = w;
  sp->seg_height = h;
  sp->bytesperline = line;
  sp->raw = false;
  jpeg_colour_space in = JPEG_CS_UNKNOWN, file = JPEG_CS_UNKNOWN;
  int channels = 1;
  // Kept because the single-plane case sets the state's factors to 1 for start_compress. They are
  // put back even when it fails, as segment_size needs them for the next chroma plane.
  int hs = sp->h_sampling, vs = sp->v_sampling;
  if (td.planar_config == PLANARCONFIG_CONTIG) {
    channels = td.samples_per_pixel;
    if (sp->photometric == PHOTOMETRIC_YCBCR) {
      if (channels != 3) {
        TIFFErrorExt(tif->client_data, module, "YCbCr JPEG data needs 3 samples per pixel, not %d", channels);
        return 0;
      }
      file = JPEG_CS_YCBCR;
      if (sp->colour_mode == JPEGCOLORMODE_RGB) {
        in = JPEG_CS_RGB;
      } else {
        in = JPEG_CS_YCBCR;
        // Only data that arrives already sub-sampled comes as clumps. With 1x1 sampling, YCbCr is
        // passed in ordinary rows.
        sp->raw = hs != 1 || vs != 1;
      }
    }
  } else {
    // One plane: chroma planes carry no sub-sampling of their own.
    sp->h_sampling = sp->v_sampling = 1;
  }
  c->raw_input = sp->raw;
  bool ok = start_compress(sp, in, file, channels);
  sp->h_sampling = hs;
  sp->v_sampling = vs;
  if (!ok) return 0;
  if (sp->raw) {
    sp->clumps = TIFFhowmany32(w, (uint32_t)hs);
    sp->clumpline_bytes = sp->clumps * (uint32_t)(hs * vs + 2);
    sp->clumplines_total = TIFFhowmany32(h, (uint32_t)vs);
    sp->clumplines_done = 0;
    uint32_t widths[3];
    int vrows[3];
    for (int ci = 0; ci < 3; ++ci) {
      // Same layout as in pre_decode, but the samples beyond the clumps are filled by pad_rows
      // before pictal reads them.
      uint32_t need = ci == 0 ? sp->clumps * (uint32_t)hs : sp->clumps;
      uint32_t have = c->components[ci].width_blocks * kDctSize;
      widths[ci] = need > have ? need : have;
      vrows[ci] = c->components[ci].v_factor;
    }
    if (!alloc_components(tif, 3, widths, vrows)) return 0;
    sp->scancount = 0;
    tif->encode_row = tif->encode_strip = tif->encode_tile = encode_raw;
  } else {
    tif->encode_row = tif->encode_strip = tif->encode_tile = encode_scan;
  }
  return 1;
}

bool write_rows_unguarded(JPEGState *sp, uint8_t *buf, uint32_t nrows, tsize_t line) {
  jpeg_compressor *c = &sp->obj.c;
  constexpr uint32_t kBatch = 16;
  jpeg_sample_row rows[kBatch];
  // Rows beyond the height announced in pre_encode are ignored without an error, so the function
  // returns true even if some of the input was left over.
  while (nrows > 0 && c->next_row < c->height) {
    uint32_t n = nrows < kBatch ? nrows : kBatch;
    if (n > c->height - c->next_row) n = c->height - c->next_row;
    for (uint32_t i = 0; i < n; ++i) rows[i] = buf + (size_t)i * (size_t)line;
    uint32_t put = jpeg_write_scanlines(c, rows, n);
    // pictal took nothing, and trying again would loop forever, so the write fails.
    if (put == 0) return false;
    buf += (size_t)put * (size_t)line;
    nrows -= put;
    sp->tif->row += put;
  }
  return true;
}

bool write_rows(JPEGState *sp, uint8_t *buf, uint32_t nrows, tsize_t line) {
  if (setjmp(sp->exit_jump)) return false;
  return write_rows_unguarded(sp, buf, nrows, line);
}

int encode_scan(TIFF *tif, uint8_t *buf, tsize_t cc, tsample_t) {
  JPEGState *sp = state(tif);
  tsize_t line = sp->bytesperline;
  if (line <= 0 || !sp->have_object || sp->object_decodes) return 0;
  // Bytes after the last whole row are not kept for the next call, so callers should pass
  // multiples of the row size.
  if (cc % line) TIFFWarningExt(tif->client_data, tif->name, "fractional scanline discarded");
  return write_rows(sp, buf, (uint32_t)(cc / line), line) ? 1 : 0;
}

bool write_raw_rows(JPEGState *sp) {
  if (setjmp(sp->exit_jump)) return false;
  jpeg_compressor *c = &sp->obj.c;
  // The set must be complete, 8 rows times the vertical factor. encode_raw fills it, and
  // post_encode tops up the last one.
  uint32_t n = (uint32_t)(c->max_v_factor * kDctSize);
  return jpeg_write_raw_data(c, sp->ds_buffer, n) == n;
}

// Pads each component row out to its buffer width with its last sample.
void pad_rows(JPEGState *sp, int line) {
  // Samples filled from clumps; the rest of the row is padding. For 51 clumps of factor 2 and a
  // row of 104, samples 102 and 103 repeat sample 101. Repeating it avoids a hard edge inside the
  // last block.
  const uint32_t used[3] = {sp->clumps * (uint32_t)sp->h_sampling, sp->clumps, sp->clumps};
  for (int ci = 0; ci < 3; ++ci) {
    int vr = ci == 0 ? sp->v_sampling : 1;
    for (int y = 0; y < vr; ++y) {
      uint8_t *row = sp->ds_buffer[ci][line * vr + y];
      if (used[ci] == 0) continue;
      std::memset(row + used[ci], row[used[ci] - 1], sp->ds_width[ci] - used[ci]);
    }
  }
}

int encode_raw(TIFF *tif, uint8_t *buf, tsize_t cc, tsample_t) {
  JPEGState *sp = state(tif);
  if (!sp->have_object || sp->object_decodes) return 0;
  const int h = sp->h_sampling, v = sp->v_sampling;
  // Takes whole clump lines only; a shorter remainder is left alone. Lines beyond the segment's
  // height are ignored too.
  while (cc >= (tsize_t)sp->clumpline_bytes && sp->clumplines_done < sp->clumplines_total) {
    uint8_t *luma[4];
    for (int y = 0; y < v; ++y) luma[y] = sp->ds_buffer[0][sp->scancount * v + y];
    planes_from_clumps(buf, luma, sp->ds_buffer[1][sp->scancount], sp->ds_buffer[2][sp->scancount], sp->clumps, h,
                       v);
    pad_rows(sp, sp->scancount);
    sp->scancount++;
    sp->clumplines_done++;
    // Eight lines fill the set, which must go to pictal before the next line overwrites its first
    // rows.
    if (sp->scancount >= kDctSize) {
      if (!write_raw_rows(sp)) return 0;
      sp->scancount = 0;
    }
    tif->row += (uint32_t)v;
    buf += sp->clumpline_bytes;
    cc -= (tsize_t)sp->clumpline_bytes;
  }
  return 1;
}

bool finish_compress(JPEGState *sp) {
  if (setjmp(sp->exit_jump)) return false;
  jpeg_finish_compress(&sp->obj.c);
  return true;
}

int post_encode(TIFF *tif) {
  JPEGState *sp = state(tif);
  if (!sp->have_object || sp->object_decodes) return 0;
  if (sp->raw && sp->scancount > 0) {
    // A partial set of rows: the last row repeated down to a full block.
    for (int ci = 0; ci < 3; ++ci) {
      // The rows are copied downwards one from another: with scancount 3 and factor 2, row 5 is
      // copied into 6, then 6 into 7, up to 15. For chroma, row 2 fills rows 3 to 7.
      int vr = sp->ds_vrows[ci];
      for (int y = sp->scancount * vr; y < kDctSize * vr; ++y)
        std::memcpy(sp->ds_buffer[ci][y], sp->ds_buffer[ci][y - 1], sp->ds_width[ci]);
    }
    if (!write_raw_rows(sp)) return 0;
    sp->scancount = 0;
  }
  // Completing the stream calls dest_term, which leaves the remaining bytes and their count in the
  // handle.
  return finish_compress(sp) ? 1 : 0;
}

// ---- Tags -----------------------------------------------------------------------------

char *copy_text(const char *s) {
  // A null text gives null, as does a failed allocation; printdir therefore prints an empty string
  // for null.
  if (!s) return nullptr;
  size_t n = std::strlen(s) + 1;
  char *p = (char *)_TIFFmalloc((tsize_t)n);
  if (p) std::memcpy(p, s, n);
  return p;
}

int vsetfield(TIFF *tif, uint32_t tag, va_list ap) {
  // Cases that return at once are settings or were handled by the previous method. Those that
  // break store directory data and share the ending, which marks the field as present and the
  // directory as changed.
  JPEGState *sp = state(tif);
  switch (tag) {
    case TIFFTAG_JPEGTABLES: {
      uint32_t n = va_arg(ap, uint32_t);
      const void *p = va_arg(ap, const void *);
      if (n == 0 || !p || n > 0x7FFFFFFFu) return 0;
      uint8_t *copy = (uint8_t *)_TIFFmalloc((tsize_t)n);
      if (!copy) {
        TIFFErrorExt(tif->client_data, tif->name, "No space for JPEGTables");
        return 0;
      }
      // Copied before the old block is freed, because the caller may pass the very pointer that
      // vgetfield returned.
      std::memcpy(copy, p, n);
      _TIFFfree(sp->tables);
      sp->tables = copy;
      sp->tables_length = n;
      sp->tables_alloc = n;
      TIFFSetFieldBit(tif->dir, FIELD_JPEGTABLES);
      break;
    }
    case TIFFTAG_YCBCRSUBSAMPLING: {
      // From now on check_subsampling leaves the directory's factors alone.
      sp->sampling_explicit = true;
      int r = sp->vsetparent(tif, tag, ap);
      refresh_sizes(tif);
      return r;
    }
    case TIFFTAG_PHOTOMETRIC:
    case TIFFTAG_PLANARCONFIG: {
      int r = sp->vsetparent(tif, tag, ap);
      update_upsampled(tif);
      return r;
    }
    // Takes effect when quantization tables are next made: at each strip if they are not shared,
    // otherwise only when setup_encode runs.
    case TIFFTAG_JPEGQUALITY: sp->quality = va_arg(ap, int); return 1;
    case TIFFTAG_JPEGTABLESMODE: sp->tables_mode = va_arg(ap, int); return 1;
    case TIFFTAG_JPEGCOLORMODE:
      sp->colour_mode = va_arg(ap, int);
      // The flag comes first, because the sizes computed next depend on whether the data counts as
      // up-sampled.
      update_upsampled(tif);
      refresh_sizes(tif);
      return 1;
    case TIFFTAG_FAXRECVPARAMS: sp->recvparams = va_arg(ap, uint32_t); break;
    case TIFFTAG_FAXRECVTIME: sp->recvtime = va_arg(ap, uint32_t); break;
    case TIFFTAG_FAXSUBADDRESS:
    case TIFFTAG_FAXDCS: {
      char **slot = tag == TIFFTAG_FAXDCS ? &sp->faxdcs : &sp->subaddress;
      char *s = copy_text(va_arg(ap, const char *));
      _TIFFfree(*slot);
      *slot = s;
      break;
    }
    default: return sp->vsetparent(tif, tag, ap);
  }
  if (const TIFFFieldInfo *fip = TIFFFindFieldInfo(tif, tag, TIFF_NOTYPE)) TIFFSetFieldBit(tif->dir, fip->set_bit);
  tif->flags |= TIFF_DIRTYDIRECT;
  return 1;
}

int vgetfield(TIFF *tif, uint32_t tag, va_list ap) {
  // The tables and texts are returned as pointers into the state, not as copies. They stay valid
  // until the tag is set again, the tables are rebuilt or the codec is cleaned up.
  JPEGState *sp = state(tif);
  switch (tag) {
    case TIFFTAG_JPEGTABLES:
      *va_arg(ap, uint32_t *) = sp->tables_length;
      *va_arg(ap, void **) = sp->tables;
      return 1;
    // The sampling may have to be read from the first strip, so the check runs before the
    // directory's value is handed out.
    case TIFFTAG_YCBCRSUBSAMPLING: check_subsampling(tif); return sp->vgetparent(tif, tag, ap);
    case TIFFTAG_JPEGQUALITY: *va_arg(ap, int *) = sp->quality; return 1;
    case TIFFTAG_JPEGCOLORMODE: *va_arg(ap, int *) = sp->colour_mode; return 1;
    case TIFFTAG_JPEGTABLESMODE: *va_arg(ap, int *) = sp->tables_mode; return 1;
    case TIFFTAG_FAXRECVPARAMS: *va_arg(ap, uint32_t *) = sp->recvparams; return 1;
    case TIFFTAG_FAXSUBADDRESS: *va_arg(ap, char **) = sp->subaddress; return 1;
    case TIFFTAG_FAXRECVTIME: *va_arg(ap, uint32_t *) = sp->recvtime; return 1;
    case TIFFTAG_FAXDCS: *va_arg(ap, char **) = sp->faxdcs; return 1;
    default: return sp->vgetparent(tif, tag, ap);
  }
}

void printdir(TIFF *tif, FILE *fd, long flags) {
  JPEGState *sp = state(tif);
  const TIFFDirRecord &td = tif->dir;
  if (TIFFFieldSet(td, FIELD_JPEGTABLES))
    std::fprintf(fd, "  JPEG Tables: (%lu bytes)\n", (unsigned long)sp->tables_length);
  if (TIFFFieldSet(td, FIELD_RECVPARAMS))
    std::fprintf(fd, "  Fax Receive Parameters: %08lx\n", (unsigned long)sp->recvparams);
  if (TIFFFieldSet(td, FIELD_SUBADDRESS))
    std::fprintf(fd, "  Fax SubAddress: %s\n", sp->subaddress ? sp->subaddress : "");
  if (TIFFFieldSet(td, FIELD_RECVTIME))
    std::fprintf(fd, "  Fax Receive Time: %lu secs\n", (unsigned long)sp->recvtime);
  if (TIFFFieldSet(td, FIELD_FAXDCS)) std::fprintf(fd, "  Fax DCS: %s\n", sp->faxdcs ? sp->faxdcs : "");
  // The previous print method adds its own part after the fax and table fields, if there was one.
  if (sp->printdir) sp->printdir(tif, fd, flags);
}

// ---- Strip and tile sizes --------------------------------------------------------------

uint32_t default_strip_size(TIFF *tif, uint32_t s) {
  JPEGState *sp = state(tif);
  s = sp->defsparent(tif, s);
  int h, v;
  directory_sampling(tif, &h, &v);
  uint32_t step = (uint32_t)(v > 0 ? v : 1) * kDctSize;
  if (s < tif->dir.image_length) {
    // Rounds up to whole block rows: a default of 100 rows with step 16 becomes 112. Strips that
    // already cover the image are left as they are, and so is a size whose rounding would exceed
    // 32 bits.
    uint64_t r = ((uint64_t)s + step - 1) / step * step;
    s = r > 0xFFFFFFFFu ? s : (uint32_t)r;
  }
  return s;
}

void default_tile_size(TIFF *tif, uint32_t *tw, uint32_t *th) {
  JPEGState *sp = state(tif);
  // The previous method chooses a size first, and each side is then rounded up to its own step, so
  // 250 with step 16 becomes 256. setup_encode would refuse tiles that are not such multiples.
  sp->deftparent(tif, tw, th);
  int h, v;
  directory_sampling(tif, &h, &v);
  uint32_t hstep = (uint32_t)(h > 0 ? h : 1) * kDctSize, vstep = (uint32_t)(v > 0 ? v : 1) * kDctSize;
  *tw = (uint32_t)(((uint64_t)*tw + hstep - 1) / hstep * hstep);
  *th = (uint32_t)(((uint64_t)*th + vstep - 1) / vstep * vstep);
}

// ---- Install and clean-up ----------------------------------------------------------------

void cleanup(TIFF *tif) {
  JPEGState *sp = state(tif);
  // codec_state is set to null below, so a second call ends here.
  if (!sp) return;
  // The saved methods live in the state, so they must be restored before it is freed. The pictal
  // object also goes first, since it points into the state.
  tif->tag_methods.vgetfield = sp->vgetparent;
  tif->tag_methods.vsetfield = sp->vsetparent;
  tif->tag_methods.printdir = sp->printdir;
  destroy_object(sp);
  _TIFFfree(sp->tables);
  _TIFFfree(sp->ds_storage);
  _TIFFfree(sp->ds_rows);
  _TIFFfree(sp->scratch);
  _TIFFfree(sp->subaddress);
  _TIFFfree(sp->faxdcs);
  _TIFFfree(sp);
  tif->codec_state = nullptr;
  tif->flags &= ~TIFF_UPSAMPLED;
  _TIFFSetDefaultCompressionState(tif);
}

}  // namespace

int TIFFInitJPEG(TIFF *tif, int) {
  static const char module[] = "TIFFInitJPEG";
  // Registered first, so a failure here leaves the handle without a state block and with its
  // methods unchanged.
  if (!_TIFFMergeFieldInfo(tif, kJpegFieldInfo, sizeof kJpegFieldInfo / sizeof kJpegFieldInfo[0])) {
    TIFFErrorExt(tif->client_data, module, "Merging JPEG codec-specific tags failed");
    return 0;
  }
  JPEGState *sp = (JPEGState *)_TIFFmalloc((tsize_t)sizeof(JPEGState));
  if (!sp) {
    TIFFErrorExt(tif->client_data, module, "No space for JPEG state block");
    return 0;
  }
  // Zero means no object, no buffers and no texts, which lets ensure_object, the realloc calls and
  // cleanup work on a fresh state.
  std::memset((void *)sp, 0, sizeof *sp);
  tif->codec_state = (uint8_t *)sp;
  sp->tif = tif;
  jpeg_std_error(&sp->err);
  sp->err.on_fatal = on_fatal;
  sp->err.on_message = on_message;
  sp->quality = 75;
  sp->colour_mode = JPEGCOLORMODE_RAW;
  sp->tables_mode = JPEGTABLESMODE_QUANT | JPEGTABLESMODE_HUFF;
  sp->h_sampling = sp->v_sampling = 1;

  // Each previous method is saved before it is replaced; the other way round, the codec's own
  // method would call itself without end.
  sp->vgetparent = tif->tag_methods.vgetfield;
  tif->tag_methods.vgetfield = vgetfield;
  sp->vsetparent = tif->tag_methods.vsetfield;
  tif->tag_methods.vsetfield = vsetfield;
  sp->printdir = tif->tag_methods.printdir;
  tif->tag_methods.printdir = printdir;

  tif->setup_decode = setup_decode;
  tif->pre_decode = pre_decode;
  // Starting values only: pre_decode and pre_encode choose between the row and the raw functions
  // for each strip or tile.
  tif->decode_row = tif->decode_strip = tif->decode_tile = decode_scan;
  tif->setup_encode = setup_encode;
  tif->pre_encode = pre_encode;
  tif->post_encode = post_encode;
  tif->encode_row = tif->encode_strip = tif->encode_tile = encode_scan;
  tif->codec_cleanup = cleanup;
  // A JPEG stream has a fixed bit order of its own, so its bytes must not be reversed to follow
  // the file's fill order.
  tif->flags |= TIFF_NOBITREV;
  sp->defsparent = tif->default_strip_size;
  tif->default_strip_size = default_strip_size;
  sp->deftparent = tif->default_tile_size;
  tif->default_tile_size = default_tile_size;

  // Offset 0 means the directory has not been read from a file. If the allocation fails, the codec
  // goes on without the reservation, and setup_encode allocates a block when tables are wanted.
  if (tif->current_dir_offset == 0) {
    // Room for the tables in a directory that is still to be written.
    sp->tables = (uint8_t *)_TIFFmalloc((tsize_t)kTablesPlaceholder);
    if (sp->tables) {
      std::memset(sp->tables, 0, kTablesPlaceholder);
      sp->tables_length = sp->tables_alloc = kTablesPlaceholder;
      TIFFSetFieldBit(tif->dir, FIELD_JPEGTABLES);
    }
  }
  // Marks the sub-sampling as present although nobody set it. sampling_explicit stays false, so
  // the first strip can still correct the value when reading.
  TIFFSetFieldBit(tif->dir, FIELD_YCBCRSUBSAMPLING);
  update_upsampled(tif);
  return 1;
}
