// File descriptor procedures and opening by name on Windows (C run-time
// descriptors in binary mode).
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>

#include "tagrim/fdio.h"
#include "tagrim/tiffint.h"

namespace {

// Undoes the cast in TIFFFdOpen: the handle is the descriptor number, not an address.
int fd_of(thandle_t h) { return (int)(intptr_t)h; }

// A single _read may deliver less than asked, so it is repeated until size bytes or the end of the
// file. If an error follows some progress the count so far is returned, and -1 only when there is
// none.
tsize_t fd_read(thandle_t h, tdata_t buf, tsize_t size) {
  if (size <= 0) return 0;
  int32_t done = 0;
  while (done < size) {
    int n = ::_read(fd_of(h), (char *)buf + done, (unsigned)(size - done));
    if (n < 0) return done ? done : -1;
    if (n == 0) break;
    done += n;
  }
  return done;
}

tsize_t fd_write(thandle_t h, tdata_t buf, tsize_t size) {
  if (size <= 0) return 0;
  int32_t done = 0;
  while (done < size) {
    int n = ::_write(fd_of(h), (const char *)buf + done, (unsigned)(size - done));
    if (n <= 0) return done ? done : -1;
    done += n;
  }
  return done;
}

// Seeking uses 64-bit positions, but a relative offset is first cut to int32_t to recover its
// sign: 0xFFFFFFFF means one byte back.
toff_t fd_seek(thandle_t h, toff_t off, int whence) {
  long long r;
  if (whence == SEEK_SET) r = ::_lseeki64(fd_of(h), (long long)off, SEEK_SET);
  else r = ::_lseeki64(fd_of(h), (long long)(int32_t)off, whence);
  return (toff_t)r;
}

int fd_close(thandle_t h) { return ::_close(fd_of(h)); }

toff_t fd_size(thandle_t h) {
  struct _stati64 sb;
  if (::_fstati64(fd_of(h), &sb) < 0) return 0;
  return (toff_t)sb.st_size;
}

int fd_map(thandle_t, tdata_t *, toff_t *) { return 0; }
void fd_unmap(thandle_t, tdata_t, toff_t) {}

// Without _O_BINARY the run-time would translate line ends and take Ctrl-Z as the end of the file,
// which would damage binary data and upset offsets.
int open_flags(int m) {
  int f = ((m & 3) == TIFF_O_RDWR ? _O_RDWR : _O_RDONLY) | _O_BINARY;
  if (m & TIFF_O_CREAT) f |= _O_CREAT;
  if (m & TIFF_O_TRUNC) f |= _O_TRUNC;
  return f;
}

}  // namespace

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
  int fd = ::_open(name, open_flags(m), _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    TIFFErrorExt(nullptr, module, "%s: Cannot open", name);
    return nullptr;
  }
  TIFF *tif = TIFFFdOpen(fd, name, mode);
  if (!tif) ::_close(fd);
  return tif;
}

extern "C" TIFF *TIFFOpenW(const wchar_t *name, const char *mode) {
  static const char module[] = "TIFFOpenW";
  int m = _TIFFgetMode(mode, module);
  if (m == -1) return nullptr;
  // The wide name is opened directly, so a name outside the ANSI code page still opens. The
  // converted copy serves only the messages and the name given to TIFFFdOpen.
  int fd = ::_wopen(name, open_flags(m), _S_IREAD | _S_IWRITE);
  int len = WideCharToMultiByte(CP_ACP, 0, name, -1, nullptr, 0, nullptr, nullptr);
  char *mbname = nullptr;
  if (len > 0) {
    mbname = (char *)_TIFFmalloc(len);
    if (!mbname) {
      // The file may already be open here, unlike in the usual order of convert and then open, so
      // this exit has to close it.
      if (fd >= 0) ::_close(fd);
      TIFFErrorExt(nullptr, module, "Can't allocate space for filename conversion buffer");
      return nullptr;
    }
    WideCharToMultiByte(CP_ACP, 0, name, -1, mbname, len, nullptr, nullptr);
  }
  // A failed or empty conversion does not stop the call; it only changes the name that is shown.
  const char *shown = (mbname && mbname[0]) ? mbname : "<unknown>";
  if (fd < 0) {
    TIFFErrorExt(nullptr, module, "%s: Cannot open", shown);
    _TIFFfree(mbname);
    return nullptr;
  }
  TIFF *tif = TIFFFdOpen(fd, shown, mode);
  // shown may point into mbname, so the buffer has to last until TIFFFdOpen has returned.
  _TIFFfree(mbname);
  if (!tif) ::_close(fd);
  return tif;
}
