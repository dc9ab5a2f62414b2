// File descriptor procedures and opening by name on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <vector>

#include "tagrim/fdio.h"
#include "tagrim/tiffint.h"

namespace {

// The handle carries the descriptor number itself, not an address; TIFFFdOpen casts the other way,
// also through intptr_t.
int fd_of(thandle_t h) { return (int)(intptr_t)h; }

// Repeats short reads until size bytes or the end of the file. An error after some progress still
// returns the bytes read: 60 of 100 before a failure gives 60, and -1 means that nothing was read.
tsize_t fd_read(thandle_t h, tdata_t buf, tsize_t size) {
  if (size <= 0) return 0;
  size_t done = 0;
  while (done < (size_t)size) {
    ssize_t n = ::read(fd_of(h), (char *)buf + done, (size_t)size - done);
    if (n < 0) return done ? (tsize_t)done : -1;
    if (n == 0) break;
    done += (size_t)n;
  }
  return (tsize_t)done;
}

tsize_t fd_write(thandle_t h, tdata_t buf, tsize_t size) {
  if (size <= 0) return 0;
  size_t done = 0;
  while (done < (size_t)size) {
    ssize_t n = ::write(fd_of(h), (const char *)buf + done, (size_t)size - done);
    // A write that accepts nothing ends the loop just as an error does; otherwise the same call
    // would be repeated without progress.
    if (n <= 0) return done ? (tsize_t)done : -1;
    done += (size_t)n;
  }
  return (tsize_t)done;
}

// An absolute offset is converted as it stands. A relative one passes through int32_t, so
// 0xFFFFFFF0 moves 16 bytes back.
toff_t fd_seek(thandle_t h, toff_t off, int whence) {
  off_t r;
  if (whence == SEEK_SET) r = ::lseek(fd_of(h), (off_t)off, SEEK_SET);
  else r = ::lseek(fd_of(h), (off_t)(int32_t)off, whence);
  return (toff_t)r;
}

int fd_close(thandle_t h) { return ::close(fd_of(h)); }

toff_t fd_size(thandle_t h) {
  struct stat sb;
  if (::fstat(fd_of(h), &sb) < 0) return 0;
  return (toff_t)sb.st_size;
}

int fd_map(thandle_t, tdata_t *, toff_t *) { return 0; }
void fd_unmap(thandle_t, tdata_t, toff_t) {}

int open_flags(int m) {
  int f = (m & 3) == TIFF_O_RDWR ? O_RDWR : O_RDONLY;
  if (m & TIFF_O_CREAT) f |= O_CREAT;
  if (m & TIFF_O_TRUNC) f |= O_TRUNC;
  return f;
}

}  // namespace

// A null result leaves the descriptor to the caller, which is why TIFFOpen and TIFFOpenW close it
// themselves in that case.
extern "C" TIFF *TIFFFdOpen(int fd, const char *name, const char *mode) {
  TIFF *tif = TIFFClientOpen(name, mode, (thandle_t)(intptr_t)fd, fd_read, fd_write, fd_seek,
                             fd_close, fd_size, fd_map, fd_unmap);
  if (tif) tif->fd = fd;
  return tif;
}

extern "C" TIFF *TIFFOpen(const char *name, const char *mode) {
  static const char module[] = "TIFFOpen";
  int m = _TIFFgetMode(mode, module);
  if (m == -1) return nullptr;
  int fd = ::open(name, open_flags(m), 0666);
  if (fd < 0) {
    TIFFErrorExt(nullptr, module, "%s: Cannot open", name);
    return nullptr;
  }
  TIFF *tif = TIFFFdOpen(fd, name, mode);
  if (!tif) ::close(fd);
  return tif;
}

extern "C" TIFF *TIFFOpenW(const wchar_t *name, const char *mode) {
  static const char module[] = "TIFFOpenW";
  int m = _TIFFgetMode(mode, module);
  if (m == -1) return nullptr;
  size_t len = std::wcstombs(nullptr, name, 0);
  std::vector<char> mb;
  const char *mbname = "<unknown>";
  // wcstombs gives -1 for a name the current locale cannot express and 0 for an empty one. Then mb
  // stays empty, nothing is opened and the error below shows "<unknown>".
  if (len != (size_t)-1 && len > 0) {
    char *buf = (char *)_TIFFmalloc((tsize_t)(len + 1));
    if (!buf) {
      TIFFErrorExt(nullptr, module, "Can't allocate space for filename conversion buffer");
      return nullptr;
    }
    std::wcstombs(buf, name, len + 1);
    // The vector owns the converted name, terminator included, until return, so the later exits
    // have no buffer to free.
    mb.assign(buf, buf + len + 1);
    _TIFFfree(buf);
    mbname = mb.data();
  }
  int fd = mb.empty() ? -1 : ::open(mbname, open_flags(m), 0666);
  if (fd < 0) {
    TIFFErrorExt(nullptr, module, "%s: Cannot open", mbname);
    return nullptr;
  }
  TIFF *tif = TIFFFdOpen(fd, mbname, mode);
  if (!tif) ::close(fd);
  return tif;
}
