// Opening and closing handles, the file header, and the handle accessors.
#include <cstdlib>
#include <cstring>

#include "tagrim/tiffint.h"
#include "tagrim/fdio.h"

namespace {

// Returning 0 means nothing was mapped, so TIFFClientOpen clears TIFF_MAPPED and dummy_unmap is
// not called for that handle.
int dummy_map(thandle_t, tdata_t *, toff_t *) { return 0; }
void dummy_unmap(thandle_t, tdata_t, toff_t) {}

}  // namespace

// Returns the open flags, or -1 after a message when the first character is not r, w or a; an
// empty mode also ends there.
int _TIFFgetMode(const char *mode, const char *module) {
  int m = -1;
  switch (mode[0]) {
    case 'r':
      m = TIFF_O_RDONLY;
      // Only the second character is checked, so "r+b" is read-write but "rb+" stays read-only.
      if (mode[1] == '+') m = TIFF_O_RDWR;
      break;
    case 'w':
    case 'a':
      m = TIFF_O_RDWR | TIFF_O_CREAT;
      if (mode[0] == 'w') m |= TIFF_O_TRUNC;
      break;
    default:
      TIFFErrorExt(nullptr, module, "\"%s\": Bad mode", mode);
      break;
  }
  return m;
}

extern "C" TIFF *TIFFClientOpen(const char *name, const char *mode, thandle_t clientdata,
                                TIFFReadWriteProc readproc, TIFFReadWriteProc writeproc,
                                TIFFSeekProc seekproc, TIFFCloseProc closeproc,
                                TIFFSizeProc sizeproc, TIFFMapFileProc mapproc,
                                TIFFUnmapFileProc unmapproc) {
  static const char module[] = "TIFFClientOpen";
  if (!name) name = "";
  if (!mode) mode = "";
  int m = _TIFFgetMode(mode, module);
  if (m == -1) return nullptr;
  size_t nlen = std::strlen(name);
  // Keeps the allocation size below within a signed 32-bit range; a longer name is cut short.
  if (nlen > 0x7FFFFF00u - sizeof(TIFF)) nlen = 0x7FFFFF00u - sizeof(TIFF);
  // The structure and the name share one block, so a single _TIFFfree releases both.
  TIFF *tif = (TIFF *)_TIFFmalloc((tsize_t)(sizeof(TIFF) + nlen + 1));
  if (tif == nullptr) {
    TIFFErrorExt(clientdata, module, "%s: Out of memory (TIFF structure)", name);
    return nullptr;
  }
  // Null pointers and zero counts let TIFFCleanup run on a handle that is only partly set up.
  std::memset(tif, 0, sizeof(TIFF));
  tif->name = (char *)tif + sizeof(TIFF);
  std::memcpy(tif->name, name, nlen);
  tif->name[nlen] = '\0';
  // The stored mode is just read-only or read-write. The creation bits stay in m, which the tests
  // below still need.
  tif->mode = m & ~(TIFF_O_CREAT | TIFF_O_TRUNC);
  // All-ones values mean "none yet", since 0 is a valid index for a directory, strip, tile or row.
  tif->current_dir = (uint16_t)-1;
  tif->current_offset = 0;
  tif->current_strip = (uint32_t)-1;
  tif->current_tile = (uint32_t)-1;
  tif->row = (uint32_t)-1;
  tif->client_data = clientdata;
  tif->type_shift = _TIFFTypeShiftLE;
  tif->type_mask = _TIFFTypeMask;
  // The map and unmap procedures may be null, but these five may not. Nothing else hangs off the
  // handle yet, so freeing the block is enough.
  if (!readproc || !writeproc || !seekproc || !closeproc || !sizeproc) {
    TIFFErrorExt(clientdata, module, "One of the client procedures is NULL pointer.");
    _TIFFfree(tif);
    return nullptr;
  }
  tif->read_proc = readproc;
  tif->write_proc = writeproc;
  tif->seek_proc = seekproc;
  tif->close_proc = closeproc;
  tif->size_proc = sizeproc;
  tif->map_proc = mapproc ? mapproc : dummy_map;
  tif->unmap_proc = unmapproc ? unmapproc : dummy_unmap;
  tif->after_decode = _TIFFNoPostDecode;
  _TIFFSetDefaultCompressionState(tif);

  // Assigns rather than ORs, so it has to come before the mode letters adjust individual bits.
  tif->flags = FILLORDER_MSB2LSB;
  // Read-only handles start with mapping and strip chopping on, "r+" with chopping only, and w or
  // a with neither.
  if (m == TIFF_O_RDONLY) tif->flags |= TIFF_MAPPED | TIFF_STRIPCHOP;
  else if (m == TIFF_O_RDWR && mode[0] == 'r') tif->flags |= TIFF_STRIPCHOP;

  // Letters apply in order and the last one wins: "rMm" ends with mapping off. Unknown letters are
  // ignored.
  for (const char *cp = mode; *cp; ++cp) {
    switch (*cp) {
      case 'b':
        // Byte order can be requested only for w and a. If an existing header is then read, its
        // own order replaces this choice.
        if (m & TIFF_O_CREAT) {
          if (!kHostBigEndian) tif->flags |= TIFF_SWAB;
          else tif->flags &= ~TIFF_SWAB;
        }
        break;
      case 'l':
        if (m & TIFF_O_CREAT) {
          if (kHostBigEndian) tif->flags |= TIFF_SWAB;
          else tif->flags &= ~TIFF_SWAB;
        }
        break;
      case 'B': tif->flags = (tif->flags & ~TIFF_FILLORDER) | FILLORDER_MSB2LSB; break;
      case 'L': tif->flags = (tif->flags & ~TIFF_FILLORDER) | FILLORDER_LSB2MSB; break;
      case 'H': tif->flags = (tif->flags & ~TIFF_FILLORDER) | FILLORDER_LSB2MSB; break;
      case 'M': if (m == TIFF_O_RDONLY) tif->flags |= TIFF_MAPPED; break;
      case 'm': if (m == TIFF_O_RDONLY) tif->flags &= ~TIFF_MAPPED; break;
      case 'C': if (m == TIFF_O_RDONLY) tif->flags |= TIFF_STRIPCHOP; break;
      case 'c': if (m == TIFF_O_RDONLY) tif->flags &= ~TIFF_STRIPCHOP; break;
      case 'h': tif->flags |= TIFF_HEADERONLY; break;
      default: break;
    }
  }

  uint8_t hdr[8];
  // Truncation skips the read altogether. Otherwise a failed read on a writable handle, as with an
  // empty file opened for append, leads to a fresh header; on a read-only handle it is an error.
  if ((m & TIFF_O_TRUNC) || !ReadOK(tif, hdr, 8)) {
    if (tif->mode == TIFF_O_RDONLY) {
      TIFFErrorExt(tif->client_data, name, "Cannot read TIFF header");
      goto bad;
    }
    {
      // Swapping relative to the host gives the file's order: on a little-endian host a set swab
      // flag means big-endian, on a big-endian host it means little-endian.
      bool big = isSwabbed(tif) != kHostBigEndian;
      tif->header.magic = big ? TIFF_BIGENDIAN : TIFF_LITTLEENDIAN;
      tif->header.version = TIFF_VERSION;
      tif->header.first_dir_offset = 0;
      hdr[0] = hdr[1] = big ? 'M' : 'I';
      // The bytes are laid out by hand in file order, 0 then 42 for big-endian, so the buffer
      // needs no swapping before it is written.
      hdr[2] = big ? 0 : 42;
      hdr[3] = big ? 42 : 0;
      hdr[4] = hdr[5] = hdr[6] = hdr[7] = 0;
      // The failed read may have moved the file position, and the header must start at offset 0.
      TIFFSeekFile(tif, 0, SEEK_SET);
      if (!WriteOK(tif, hdr, 8)) {
        TIFFErrorExt(tif->client_data, name, "Error writing TIFF header");
        goto bad;
      }
      tif->type_shift = big ? _TIFFTypeShiftBE : _TIFFTypeShiftLE;
      TIFFDefaultDirectory(tif);
      tif->current_dir_offset = 0;
      tif->next_dir_offset = 0;
      _TIFFClearDirList(tif);
      tif->flags |= TIFF_MYBUFFER;
      return tif;
    }
  }
  {
    bool big;
    if (hdr[0] == 'I' && hdr[1] == 'I') big = false;
    else if (hdr[0] == 'P' && hdr[1] == 'E') big = false;  // 0x5045 read little-endian
    else if (hdr[0] == 'M' && hdr[1] == 'M') big = true;
    else {
      unsigned magic = (unsigned)(hdr[0] | (hdr[1] << 8));
      TIFFErrorExt(tif->client_data, name, "Not a TIFF or MDI file, bad magic number %d (0x%x)",
                   magic, magic);
      goto bad;
    }
    // The file's own marker settles the swab flag, overriding whatever the mode letters set.
    if (big != kHostBigEndian) tif->flags |= TIFF_SWAB;
    else tif->flags &= ~TIFF_SWAB;
    tif->type_shift = big ? _TIFFTypeShiftBE : _TIFFTypeShiftLE;
    std::memcpy(&tif->header.magic, hdr, 2);
    if (kHostBigEndian) TIFFSwabShort(&tif->header.magic);
    std::memcpy(&tif->header.version, hdr + 2, 2);
    std::memcpy(&tif->header.first_dir_offset, hdr + 4, 4);
    // Both fields were copied as raw file bytes. In a big-endian file on a little-endian host, the
    // version bytes 0 and 42 load as 0x2A00 and become 42 after the swap.
    if (isSwabbed(tif)) {
      TIFFSwabShort(&tif->header.version);
      TIFFSwabLong(&tif->header.first_dir_offset);
    }
    // Tested before the general version check so that this format gets its own message.
    if (tif->header.version == TIFF_BIGTIFF_VERSION) {
      TIFFErrorExt(tif->client_data, name,
                   "This is a BigTIFF file.  This format not supported\nby this version of tagrim.");
      goto bad;
    }
    if (tif->header.version != TIFF_VERSION) {
      TIFFErrorExt(tif->client_data, name, "Not a TIFF file, bad version number %d (0x%x)",
                   tif->header.version, tif->header.version);
      goto bad;
    }
  }
  tif->flags |= TIFF_MYBUFFER;
  tif->raw_cursor = tif->raw_buffer = nullptr;
  tif->raw_buffer_size = 0;
  // Stops before any mapping or directory read; only the header fields are filled in.
  if (tif->flags & TIFF_HEADERONLY) return tif;

  // Append starts from a default directory and does not read the existing ones.
  if (mode[0] == 'a') {
    TIFFDefaultDirectory(tif);
    return tif;
  }
  // Has to be set before TIFFReadDirectory, which takes the position of the directory to load from
  // it.
  tif->next_dir_offset = tif->header.first_dir_offset;
  if (tif->flags & TIFF_MAPPED) {
    tdata_t base = nullptr;
    toff_t size = 0;
    // A failed mapping does not fail the open. Clearing the flag also keeps TIFFCleanup from
    // unmapping something that was never mapped.
    if (tif->map_proc(tif->client_data, &base, &size)) {
      tif->map_base = (uint8_t *)base;
      tif->map_size = size;
    } else {
      tif->flags &= ~TIFF_MAPPED;
    }
  }
  if (TIFFReadDirectory(tif)) {
    tif->raw_count = -1;
    tif->flags |= TIFF_BUFFERSETUP;
    return tif;
  }
bad:
  // Read-only mode makes TIFFCleanup skip its flush, so a failed open writes nothing more. The
  // close procedure is not called, so clientdata remains the caller's to close.
  tif->mode = TIFF_O_RDONLY;
  TIFFCleanup(tif);
  return nullptr;
}

// Releases everything the handle owns but leaves the client's file open; TIFFClose adds that step.
// The handle is invalid afterwards.
extern "C" void TIFFCleanup(TIFF *tif) {
  if (!tif) return;
  // Flushing comes first because it needs the codec state, directory and raw buffer that are
  // released below.
  if (tif->mode != TIFF_O_RDONLY) TIFFFlush(tif);
  if (tif->codec_cleanup) tif->codec_cleanup(tif);
  TIFFFreeDirectory(tif);
  _TIFFFreeDirList(tif);
  while (tif->client_info) {
    TIFFClientInfoLink *l = tif->client_info;
    // The head moves on before the link is freed, as l->next cannot be read afterwards. The link's
    // data pointer is not freed and stays with whoever set it.
    tif->client_info = l->next;
    _TIFFfree(l->name);
    _TIFFfree(l);
  }
  // A raw buffer without TIFF_MYBUFFER belongs to someone else and is left alone.
  if (tif->raw_buffer && (tif->flags & TIFF_MYBUFFER)) _TIFFfree(tif->raw_buffer);
  if (isMapped(tif) && tif->map_base) tif->unmap_proc(tif->client_data, tif->map_base, tif->map_size);
  _TIFFFreeAnonFieldInfo(tif);
  _TIFFfree(tif->field_info);
  _TIFFfree(tif);
}

extern "C" void TIFFClose(TIFF *tif) {
  if (!tif) return;
  // Both values are copied out because TIFFCleanup frees tif. The close itself must come last,
  // since the flush and unmap still use the client handle.
  TIFFCloseProc closeproc = tif->close_proc;
  thandle_t fd = tif->client_data;
  TIFFCleanup(tif);
  (void)closeproc(fd);
}

// ---- Accessors ------------------------------------------------------------------

extern "C" {

const char *TIFFFileName(TIFF *tif) { return tif->name; }
// Stores the pointer without copying, so the new name must outlive its use by the handle. The
// returned old name may lie inside the handle's own block: it must not be freed and ends with the
// handle.
const char *TIFFSetFileName(TIFF *tif, const char *name) {
  const char *old = tif->name;
  tif->name = const_cast<char *>(name);
  return old;
}
int TIFFFileno(TIFF *tif) { return tif->fd; }
// Only records the number; client_data is unchanged. TIFFClientOpen leaves the field at 0.
int TIFFSetFileno(TIFF *tif, int fd) {
  int old = tif->fd;
  tif->fd = fd;
  return old;
}
thandle_t TIFFClientdata(TIFF *tif) { return tif->client_data; }
// The new value is what the unmap and close procedures receive later, so it must suit the
// procedures already installed.
thandle_t TIFFSetClientdata(TIFF *tif, thandle_t h) {
  thandle_t old = tif->client_data;
  tif->client_data = h;
  return old;
}
int TIFFGetMode(TIFF *tif) { return tif->mode; }
// Changes only the stored mode, without reopening the file. Setting read-only makes TIFFCleanup
// skip the flush.
int TIFFSetMode(TIFF *tif, int mode) {
  int old = tif->mode;
  tif->mode = mode;
  return old;
}
int TIFFIsTiled(TIFF *tif) { return isTiled(tif) ? 1 : 0; }
int TIFFIsByteSwapped(TIFF *tif) { return isSwabbed(tif) ? 1 : 0; }
int TIFFIsUpSampled(TIFF *tif) { return isUpSampled(tif) ? 1 : 0; }
int TIFFIsMSB2LSB(TIFF *tif) { return isFillOrder(tif, FILLORDER_MSB2LSB) ? 1 : 0; }
// Reports the file's byte order, whatever the host; TIFFIsByteSwapped tells whether the two
// differ.
int TIFFIsBigEndian(TIFF *tif) { return tif->header.magic == TIFF_BIGENDIAN ? 1 : 0; }
uint32_t TIFFCurrentRow(TIFF *tif) { return tif->row; }
// Still 65535 after a header-only open, as no directory has been set up.
tdir_t TIFFCurrentDirectory(TIFF *tif) { return tif->current_dir; }
tstrip_t TIFFCurrentStrip(TIFF *tif) { return tif->current_strip; }
ttile_t TIFFCurrentTile(TIFF *tif) { return tif->current_tile; }
TIFFReadWriteProc TIFFGetReadProc(TIFF *tif) { return tif->read_proc; }
TIFFReadWriteProc TIFFGetWriteProc(TIFF *tif) { return tif->write_proc; }
TIFFSeekProc TIFFGetSeekProc(TIFF *tif) { return tif->seek_proc; }
TIFFCloseProc TIFFGetCloseProc(TIFF *tif) { return tif->close_proc; }
TIFFSizeProc TIFFGetSizeProc(TIFF *tif) { return tif->size_proc; }
TIFFMapFileProc TIFFGetMapFileProc(TIFF *tif) { return tif->map_proc; }
TIFFUnmapFileProc TIFFGetUnmapFileProc(TIFF *tif) { return tif->unmap_proc; }

// Returns nullptr both for an unknown name and for a name stored with null data.
void *TIFFGetClientInfo(TIFF *tif, const char *name) {
  for (TIFFClientInfoLink *l = tif->client_info; l; l = l->next)
    if (std::strcmp(l->name, name) == 0) return l->data;
  return nullptr;
}

// An existing name has its pointer replaced, and the old data is not freed. A new name is copied,
// so the caller's string need not persist, while data is kept as a bare pointer.
void TIFFSetClientInfo(TIFF *tif, void *data, const char *name) {
  for (TIFFClientInfoLink *l = tif->client_info; l; l = l->next)
    if (std::strcmp(l->name, name) == 0) {
      l->data = data;
      return;
    }
  // On allocation failure the information is not stored, with a message.
  TIFFClientInfoLink *l = (TIFFClientInfoLink *)_TIFFmalloc(sizeof(TIFFClientInfoLink));
  size_t n = std::strlen(name);
  char *copy = n < 0x7FFFFFFF ? (char *)_TIFFmalloc((tsize_t)(n + 1)) : nullptr;
  // Either allocation may have failed alone; freeing both is fine because free ignores null.
  if (!l || !copy) {
    _TIFFfree(l);
    _TIFFfree(copy);
    TIFFErrorExt(tif->client_data, "TIFFSetClientInfo", "No space for client information \"%s\"", name);
    return;
  }
  std::memcpy(copy, name, n + 1);
  l->name = copy;
  l->data = data;
  // New links go in at the head, so the latest name added is found first.
  l->next = tif->client_info;
  tif->client_info = l;
}

}  // extern "C"
