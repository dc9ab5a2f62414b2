// Sources and destinations on C standard-library streams.
#include "pictal/compress/cinternal.h"

namespace pictal {
namespace {

// Connects the codec to C standard-library streams through a source record and a destination
// record, each with a 4096-byte buffer. The two exported calls allocate a record when none is set,
// install the callbacks and store the stream. From then on next_byte and bytes_left are the cursor
// shared by the codec and the callbacks. The streams are not closed here; that stays with the
// caller.
constexpr uint32_t kBufBytes = 4096;

// pub must stay the first member, because src() casts the public pointer back to the whole record.
struct StdioSource {
  jpeg_source pub;
  FILE *stream;
  uint8_t *buffer;
  bool start_of_file;
};

struct StdioDest {
  jpeg_destination pub;
  FILE *stream;
  uint8_t *buffer;
};

StdioSource *src(jpeg_decompressor *d) { return reinterpret_cast<StdioSource *>(d->source); }
StdioDest *dst(jpeg_compressor *c) { return reinterpret_cast<StdioDest *>(c->destination); }

void src_init(jpeg_decompressor *d) { src(d)->start_of_file = true; }

jpeg_boolean src_fill(jpeg_decompressor *d) {
  StdioSource *s = src(d);
  size_t n = fread(s->buffer, 1, kBufBytes, s->stream);
  if (n == 0) {
    if (s->start_of_file) fail(d, M_INPUT_EMPTY);
    warn(d, W_PREMATURE_EOF);
    // A stream that ends early yields the two bytes of an EOI marker, so the decoder meets an end
    // of image rather than an empty buffer.
    s->buffer[0] = 0xFF;
    s->buffer[1] = 0xD9;
    n = 2;
  }
  s->pub.next_byte = s->buffer;
  s->pub.bytes_left = n;
  s->start_of_file = false;
  return 1;
}

void src_skip(jpeg_decompressor *d, int32_t count) {
  StdioSource *s = src(d);
  if (count <= 0) return;
  uint64_t n = uint64_t(count);
  // A skip may span several buffers: with 1000 bytes left, a skip of 5000 refills with 4000 still
  // to go.
  while (n > s->pub.bytes_left) {
    n -= s->pub.bytes_left;
    s->pub.fill(d);
  }
  s->pub.next_byte += n;
  s->pub.bytes_left -= n;
}

void src_term(jpeg_decompressor *) {}

void dst_init(jpeg_compressor *c) {
  StdioDest *s = dst(c);
  // This comes from the image pool, so each image takes a new buffer while the record itself is
  // permanent.
  s->buffer = alloc_small<uint8_t>(c, JPEG_POOL_IMAGE, kBufBytes);
  s->pub.next_byte = s->buffer;
  s->pub.bytes_left = kBufBytes;
}

jpeg_boolean dst_empty(jpeg_compressor *c) {
  StdioDest *s = dst(c);
  // The whole buffer is written whatever bytes_left says, so this callback suits only a full
  // buffer.
  if (fwrite(s->buffer, 1, kBufBytes, s->stream) != kBufBytes) fail(c, M_FILE_WRITE);
  s->pub.next_byte = s->buffer;
  s->pub.bytes_left = kBufBytes;
  return 1;
}

void dst_term(jpeg_compressor *c) {
  StdioDest *s = dst(c);
  // With 4000 bytes left, for example, 96 are pending.
  size_t used = size_t(kBufBytes - s->pub.bytes_left);
  if (used && fwrite(s->buffer, 1, used, s->stream) != used) fail(c, M_FILE_WRITE);
  fflush(s->stream);
  if (ferror(s->stream)) fail(c, M_FILE_WRITE);
}

}  // namespace
}  // namespace pictal

using namespace pictal;

extern "C" void jpeg_stdio_src(jpeg_decompressor *d, FILE *stream) {
  if (!d->source) {
    StdioSource *s = alloc_small<StdioSource>(d, JPEG_POOL_PERMANENT);
    memset(s, 0, sizeof *s);
    s->buffer = alloc_small<uint8_t>(d, JPEG_POOL_PERMANENT, kBufBytes);
    d->source = &s->pub;
  }
  StdioSource *s = src(d);
  s->pub.init = src_init;
  s->pub.fill = src_fill;
  s->pub.skip = src_skip;
  s->pub.resync = jpeg_resync_to_restart;
  s->pub.term = src_term;
  s->stream = stream;
  // An empty buffer makes the first read go through src_fill.
  s->pub.next_byte = nullptr;
  s->pub.bytes_left = 0;
}

extern "C" void jpeg_stdio_dest(jpeg_compressor *c, FILE *stream) {
  if (!c->destination) {
    StdioDest *s = alloc_small<StdioDest>(c, JPEG_POOL_PERMANENT);
    memset(s, 0, sizeof *s);
    c->destination = &s->pub;
  }
  StdioDest *s = dst(c);
  s->pub.init = dst_init;
  s->pub.empty = dst_empty;
  s->pub.term = dst_term;
  s->stream = stream;
}
