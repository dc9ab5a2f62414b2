// Data streams over platform files, C-runtime FILEs and memory, and the
// endian read and write helpers.
#include <stdlib.h>
#include <string.h>

#include "zyn/core/platform.h"
#include "zyn/zyn_core.h"

namespace {

namespace plat = zyn::platform;

// ---- platform files ----

int32_t file_seek(ZYN_RWops *ctx, int32_t offset, int32_t whence) {
  // A closed stream has a null file_handle, so this test turns away a null stream and one whose
  // file is gone alike.
  if (!ctx || !ctx->hidden.platform_file.file_handle) {
    ZYN_SetError("win32_file_seek: invalid context/file not opened");
    return -1;
  }
  // The checks stay ahead of any file call, so a refused seek leaves both the file position and
  // the read-ahead as they were.
  if (whence < 0 || whence > 2) {
    ZYN_SetError("win32_file_seek: Unknown value for 'whence'");
    return -1;
  }
  auto &f = ctx->hidden.platform_file;
  // The file position runs ahead of the stream by the unread read-ahead.
  int64_t off = offset;
  // A relative seek counts from where the caller has read to, not from the file position. With 100
  // bytes buffered and 10 handed out, unread is 90 and the file stands at 100; a seek of +5
  // becomes -85 and lands on 15.
  if (whence == ZYN_RW_SEEK_CUR) off -= f.read_ahead.unread;
  int64_t pos = plat::file_seek(f.file_handle, off, whence);
  if (pos < 0) {
    // The read-ahead stays: the file position did not move.
    ZYN_Error(ZYN_ERR_SEEK);
    return -1;
  }
  // The buffered bytes belong to the old position. Dropping them makes the next read go to the
  // file at the new one.
  f.read_ahead.unread = 0;
  // The platform seek refuses positions above 0x7FFFFFFF and moves the file back, so the cast
  // loses nothing.
  return static_cast<int32_t>(pos);
}

// Serves what the read-ahead still holds, then goes to the file for the rest. The result counts
// whole items, but the bytes of an incomplete last item are copied and consumed too: with 10 bytes
// left, a request for five items of 4 bytes copies 10 and returns 2.
int32_t file_read(ZYN_RWops *ctx, void *ptr, int32_t size, int32_t maxnum) {
  if (!ctx || !ctx->hidden.platform_file.file_handle || size <= 0 || maxnum <= 0) return 0;
  auto &f = ctx->hidden.platform_file;
  auto &ra = f.read_ahead;
  uint8_t *dst = static_cast<uint8_t *>(ptr);
  int64_t wanted = static_cast<int64_t>(size) * maxnum;
  int64_t total = 0;

  if (ra.unread > 0) {
    // The unread bytes are the tail of the filled part. With filled 100 and unread 90, copying
    // starts at index 10.
    int64_t n = wanted < ra.unread ? wanted : ra.unread;
    memcpy(dst, ra.bytes + (ra.filled - ra.unread), static_cast<size_t>(n));
    ra.unread -= static_cast<int32_t>(n);
    dst += n;
    wanted -= n;
    total += n;
    if (wanted == 0) return maxnum;
  }

  // The read-ahead is empty by now, so it may be overwritten. A small remainder refills it and
  // takes its share from the front; a remainder at least as large as the buffer is read straight
  // into the caller's memory, without a second copy.
  if (wanted < ZYN_RW_READ_AHEAD) {
    int64_t got = plat::file_read(f.file_handle, ra.bytes, ZYN_RW_READ_AHEAD);
    if (got < 0) {
      ZYN_Error(ZYN_ERR_READ);
      // Bytes already taken from the read-ahead still count, so a failure here can return a
      // nonzero number of items.
      return static_cast<int32_t>(total / size);
    }
    ra.filled = static_cast<int32_t>(got);
    int64_t n = wanted < got ? wanted : got;
    memcpy(dst, ra.bytes, static_cast<size_t>(n));
    // What the caller did not ask for waits for the next call. At end of file got is 0, which
    // leaves unread at 0 as well.
    ra.unread = static_cast<int32_t>(got - n);
    total += n;
  } else {
    int64_t got = plat::file_read(f.file_handle, dst, static_cast<size_t>(wanted));
    if (got < 0) {
      ZYN_Error(ZYN_ERR_READ);
      return static_cast<int32_t>(total / size);
    }
    total += got;
  }
  return static_cast<int32_t>(total / size);
}

int32_t file_write(ZYN_RWops *ctx, const void *ptr, int32_t size, int32_t num) {
  if (!ctx || !ctx->hidden.platform_file.file_handle || size <= 0 || num <= 0) return 0;
  auto &f = ctx->hidden.platform_file;
  if (f.read_ahead.unread != 0) {
    // Write where the stream stands, not where the read-ahead left the file.
    if (plat::file_seek(f.file_handle, -static_cast<int64_t>(f.read_ahead.unread), ZYN_RW_SEEK_CUR) < 0) {
      ZYN_Error(ZYN_ERR_WRITE);
      return 0;
    }
    // Cleared only after the seek worked. Otherwise the next read would return bytes buffered
    // before this write.
    f.read_ahead.unread = 0;
  }
  // In append mode each write goes to the end of the file, wherever an earlier seek or read left
  // the position.
  if (f.append_mode && plat::file_seek(f.file_handle, 0, ZYN_RW_SEEK_END) < 0) {
    ZYN_Error(ZYN_ERR_WRITE);
    return 0;
  }
  int64_t bytes = static_cast<int64_t>(size) * num;
  int64_t put = plat::file_write(f.file_handle, ptr, static_cast<size_t>(bytes));
  // The platform write either stores everything or reports -1, so a failure returns 0 items even
  // if some bytes reached the file.
  if (put < 0) {
    ZYN_Error(ZYN_ERR_WRITE);
    return 0;
  }
  return static_cast<int32_t>(put / size);
}

// Releases the handle, the read-ahead buffer and the stream record itself, in that order because
// the first two are reached through the record. The pointer must not be used afterwards.
int32_t file_close(ZYN_RWops *ctx) {
  if (!ctx) return 0;
  auto &f = ctx->hidden.platform_file;
  if (f.file_handle) {
    plat::file_close(f.file_handle);
    f.file_handle = nullptr;
  }
  free(f.read_ahead.bytes);
  f.read_ahead.bytes = nullptr;
  ZYN_FreeRW(ctx);
  return 0;
}

// ---- C-runtime streams ----

int32_t stdio_seek(ZYN_RWops *ctx, int32_t offset, int32_t whence) {
  // An unknown whence becomes -1, which skips fseek and falls through to the error return.
  int w = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : -1;
  FILE *fp = ctx->hidden.stdio.stream;
  if (w >= 0 && fseek(fp, offset, w) == 0) {
    long pos = ftell(fp);
    if (pos >= 0 && pos <= INT32_MAX) return static_cast<int32_t>(pos);
  }
  ZYN_Error(ZYN_ERR_SEEK);
  return -1;
}

int32_t stdio_read(ZYN_RWops *ctx, void *ptr, int32_t size, int32_t maxnum) {
  if (size <= 0 || maxnum <= 0) return 0;
  FILE *fp = ctx->hidden.stdio.stream;
  size_t n = fread(ptr, static_cast<size_t>(size), static_cast<size_t>(maxnum), fp);
  // Zero items without ferror means end of file, which is returned as a plain 0 with no error set.
  if (n == 0 && ferror(fp)) ZYN_Error(ZYN_ERR_READ);
  return static_cast<int32_t>(n);
}

int32_t stdio_write(ZYN_RWops *ctx, const void *ptr, int32_t size, int32_t num) {
  if (size <= 0 || num <= 0) return 0;
  FILE *fp = ctx->hidden.stdio.stream;
  size_t n = fwrite(ptr, static_cast<size_t>(size), static_cast<size_t>(num), fp);
  if (n < static_cast<size_t>(num) && ferror(fp)) ZYN_Error(ZYN_ERR_WRITE);
  return static_cast<int32_t>(n);
}

int32_t stdio_close(ZYN_RWops *ctx) {
  if (!ctx) return 0;
  // The FILE is closed only if that was asked for when the stream was made; otherwise it stays
  // open for its owner. The stream record is freed either way.
  if (ctx->hidden.stdio.close_file) fclose(ctx->hidden.stdio.stream);
  ZYN_FreeRW(ctx);
  return 0;
}

// ---- memory ----

int32_t mem_seek(ZYN_RWops *ctx, int32_t offset, int32_t whence) {
  auto &m = ctx->hidden.mem;
  int64_t base;
  switch (whence) {
    case ZYN_RW_SEEK_SET: base = 0; break;
    case ZYN_RW_SEEK_CUR: base = m.position - m.start; break;
    case ZYN_RW_SEEK_END: base = m.end - m.start; break;
    default: ZYN_SetError("Unknown value for 'whence'"); return -1;
  }
  // Computed in 64 bits so that base plus offset cannot overflow. A position outside the block is
  // clamped instead of refused: in a block of 10 bytes, seeking to 20 from the start gives 10, and
  // -20 from the end gives 0.
  int64_t pos = base + offset;
  int64_t size = m.end - m.start;
  if (pos < 0) pos = 0;
  if (pos > size) pos = size;
  m.position = m.start + pos;
  return static_cast<int32_t>(pos);
}

int32_t mem_read(ZYN_RWops *ctx, void *ptr, int32_t size, int32_t maxnum) {
  if (size <= 0 || maxnum <= 0) return 0;
  auto &m = ctx->hidden.mem;
  int64_t want = static_cast<int64_t>(size) * maxnum;
  int64_t avail = m.end - m.position;
  // A short block still yields its last bytes: with 10 left, five items of 4 bytes copy all 10,
  // move the position to the end and return 2.
  int64_t n = want < avail ? want : avail;
  if (n <= 0) return 0;
  memcpy(ptr, m.position, static_cast<size_t>(n));
  m.position += n;
  return static_cast<int32_t>(n / size);
}

int32_t mem_write(ZYN_RWops *ctx, const void *ptr, int32_t size, int32_t num) {
  if (size <= 0 || num <= 0) return 0;
  auto &m = ctx->hidden.mem;
  int64_t avail = m.end - m.position;
  // Cut down to whole items, so unlike a read, a write leaves no partial item. With 10 bytes left,
  // five items of 4 become two, and 8 bytes are stored.
  if (static_cast<int64_t>(size) * num > avail) num = static_cast<int32_t>(avail / size);
  if (num <= 0) return 0;
  size_t n = static_cast<size_t>(num) * static_cast<size_t>(size);
  memcpy(m.position, ptr, n);
  m.position += n;
  return num;
}

int32_t mem_write_const(ZYN_RWops *, const void *, int32_t, int32_t) {
  ZYN_SetError("Can't write to read-only memory");
  // Returns -1, where the writable memory stream reports a full block as 0 items.
  return -1;
}

int32_t mem_close(ZYN_RWops *ctx) {
  if (ctx) ZYN_FreeRW(ctx);
  return 0;
}

// Wraps the caller's memory without copying it. The block must outlive the stream, and closing the
// stream does not free it. A null block is accepted only with size 0 and gives an empty stream.
ZYN_RWops *mem_stream(uint8_t *mem, int size, bool writable) {
  if (size < 0 || (!mem && size > 0)) {
    ZYN_SetError("%s(): Invalid memory block", writable ? "ZYN_RWFromMem" : "ZYN_RWFromConstMem");
    return nullptr;
  }
  ZYN_RWops *rw = ZYN_AllocRW();
  if (!rw) return nullptr;
  rw->seek = mem_seek;
  rw->read = mem_read;
  rw->write = writable ? mem_write : mem_write_const;
  rw->close = mem_close;
  rw->type = writable ? ZYN_RWOPS_MEMORY : ZYN_RWOPS_MEMORY_RO;
  rw->hidden.mem.start = mem;
  rw->hidden.mem.position = mem;
  rw->hidden.mem.end = mem ? mem + size : mem;
  return rw;
}

// ---- endian helpers ----

template <int N>
uint64_t read_bytes(ZYN_RWops *src, bool big) {
  // Zeroed first, so bytes that the read does not deliver count as 0 in the result.
  uint8_t b[N] = {};
  src->read(src, b, N, 1);
  uint64_t v = 0;
  for (int i = 0; i < N; ++i) {
    // Picks bytes from most to least significant. For the bytes 34 12 (hex) in little-endian
    // order, k runs 1, 0 and v becomes 0x12, then 0x1234.
    int k = big ? i : N - 1 - i;
    v = (v << 8) | b[k];
  }
  return v;
}

template <int N>
int write_bytes(ZYN_RWops *dst, uint64_t v, bool big) {
  uint8_t b[N];
  for (int i = 0; i < N; ++i) {
    // Here i counts from the least significant byte. For 0x1234, the byte 0x34 goes to b[0] in
    // little-endian order and to b[1] in big-endian order.
    int k = big ? N - 1 - i : i;
    b[k] = static_cast<uint8_t>(v >> (8 * i));
  }
  return dst->write(dst, b, N, 1);
}

}  // namespace

extern "C" ZYN_RWops *ZYN_AllocRW(void) {
  // Zeroed memory, so a new stream starts with null callbacks and null handles until its maker
  // fills them in.
  ZYN_RWops *rw = static_cast<ZYN_RWops *>(calloc(1, sizeof(ZYN_RWops)));
  if (!rw) ZYN_OutOfMemory();
  return rw;
}

// Frees the record alone. Files and buffers behind it must be released first, as the close
// functions do.
extern "C" void ZYN_FreeRW(ZYN_RWops *stream) { free(stream); }

extern "C" ZYN_RWops *ZYN_RWFromFile(const char *file, const char *mode) {
  if (!file || !*file || !mode || !*mode) {
    ZYN_SetError("ZYN_RWFromFile(): No file or no mode specified");
    return nullptr;
  }
  // The letters are looked for anywhere in the mode, and others such as 'b' are ignored. "r+"
  // gives reading and writing, while "a" alone gives writing only.
  bool r = strchr(mode, 'r') != nullptr;
  bool w = strchr(mode, 'w') != nullptr;
  bool a = strchr(mode, 'a') != nullptr;
  bool plus = strchr(mode, '+') != nullptr;
  bool can_read = r || plus;
  bool can_write = a || plus || w;
  if (!can_read && !can_write) return nullptr;
  unsigned disposition = (r ? plat::kOpenExisting : 0u) | (w ? plat::kCreateAlways : 0u) | (a ? plat::kOpenAlways : 0u);

  ZYN_RWops *rw = ZYN_AllocRW();
  if (!rw) return nullptr;
  // Allocated before the file is opened, so running out of memory cannot leave a file created or
  // emptied for nothing.
  uint8_t *bytes = static_cast<uint8_t *>(malloc(ZYN_RW_READ_AHEAD));
  if (!bytes) {
    ZYN_OutOfMemory();
    ZYN_FreeRW(rw);
    return nullptr;
  }
  void *h = plat::file_open(file, can_read, can_write, disposition);
  if (!h) {
    free(bytes);
    ZYN_SetError("Couldn't open %s", file);
    ZYN_FreeRW(rw);
    return nullptr;
  }
  rw->seek = file_seek;
  rw->read = file_read;
  rw->write = file_write;
  rw->close = file_close;
  rw->type = ZYN_RWOPS_FILE;
  // Read by file_write, which then moves to the end before it stores anything.
  rw->hidden.platform_file.append_mode = a ? 1 : 0;
  rw->hidden.platform_file.file_handle = h;
  rw->hidden.platform_file.read_ahead.bytes = bytes;
  rw->hidden.platform_file.read_ahead.filled = 0;
  rw->hidden.platform_file.read_ahead.unread = 0;
  return rw;
}

extern "C" ZYN_RWops *ZYN_RWFromFP(FILE *fp, int close_file) {
  if (!fp) {
    ZYN_SetError("ZYN_RWFromFP(): No file specified");
    return nullptr;
  }
  ZYN_RWops *rw = ZYN_AllocRW();
  if (!rw) return nullptr;
  rw->seek = stdio_seek;
  rw->read = stdio_read;
  rw->write = stdio_write;
  rw->close = stdio_close;
  rw->type = ZYN_RWOPS_STDFILE;
  rw->hidden.stdio.stream = fp;
  // Nonzero hands the FILE over to the stream, and stdio_close will close it.
  rw->hidden.stdio.close_file = close_file ? 1 : 0;
  return rw;
}

extern "C" ZYN_RWops *ZYN_RWFromMem(void *mem, int size) {
  return mem_stream(static_cast<uint8_t *>(mem), size, true);
}

extern "C" ZYN_RWops *ZYN_RWFromConstMem(const void *mem, int size) {
  // The const is cast away only to share mem_stream; with writable false the stream gets
  // mem_write_const, which does not touch the block.
  return mem_stream(static_cast<uint8_t *>(const_cast<void *>(mem)), size, false);
}

extern "C" uint16_t ZYN_ReadLE16(ZYN_RWops *src) { return static_cast<uint16_t>(read_bytes<2>(src, false)); }
extern "C" uint16_t ZYN_ReadBE16(ZYN_RWops *src) { return static_cast<uint16_t>(read_bytes<2>(src, true)); }
extern "C" uint32_t ZYN_ReadLE32(ZYN_RWops *src) { return static_cast<uint32_t>(read_bytes<4>(src, false)); }
extern "C" uint32_t ZYN_ReadBE32(ZYN_RWops *src) { return static_cast<uint32_t>(read_bytes<4>(src, true)); }
extern "C" uint64_t ZYN_ReadLE64(ZYN_RWops *src) { return read_bytes<8>(src, false); }
extern "C" uint64_t ZYN_ReadBE64(ZYN_RWops *src) { return read_bytes<8>(src, true); }
// The write helpers pass on the stream's own result: 1 when the whole value was stored, otherwise
// whatever its write callback reports for a failure.
extern "C" int ZYN_WriteLE16(ZYN_RWops *dst, uint16_t v) { return write_bytes<2>(dst, v, false); }
extern "C" int ZYN_WriteBE16(ZYN_RWops *dst, uint16_t v) { return write_bytes<2>(dst, v, true); }
extern "C" int ZYN_WriteLE32(ZYN_RWops *dst, uint32_t v) { return write_bytes<4>(dst, v, false); }
extern "C" int ZYN_WriteBE32(ZYN_RWops *dst, uint32_t v) { return write_bytes<4>(dst, v, true); }
extern "C" int ZYN_WriteLE64(ZYN_RWops *dst, uint64_t v) { return write_bytes<8>(dst, v, false); }
extern "C" int ZYN_WriteBE64(ZYN_RWops *dst, uint64_t v) { return write_bytes<8>(dst, v, true); }
