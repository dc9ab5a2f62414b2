// Input streams over a file or a memory image.
#include <cstdlib>
#include <cstring>

#include "aulix/internal.h"

namespace aulix {

// The bytes are not copied, so the block must outlive the stream.
InputStream::InputStream(const void *data, size_t length)
    : pos_(static_cast<const unsigned char *>(data)), remaining_(length) {}

InputStream::~InputStream() {
  if (file_) std::fclose(file_);
  std::free(file_name_);
}

bool InputStream::open_file(const char *file_name) {
  uint64_t size;
  if (!file_size(file_name, &size)) {
    set_error(AULIX_ERROR_IO_ERROR);
    return false;
  }
  FILE *f = std::fopen(file_name, "rb");
  if (!f) {
    set_error(AULIX_ERROR_IO_ERROR);
    return false;
  }
  size_t n = std::strlen(file_name) + 1;
  char *copy = static_cast<char *>(std::malloc(n));
  if (!copy) {
    std::fclose(f);
    set_error(AULIX_ERROR_OUT_OF_MEMORY);
    return false;
  }
  // The members are set only from here on, when nothing can fail any more, so a failed open leaves
  // the stream as it was.
  std::memcpy(copy, file_name, n);
  file_ = f;
  file_name_ = copy;
  pos_ = nullptr;
  remaining_ = size;
  return true;
}

bool InputStream::read(void *dst, size_t n) {
  if (file_) {
    size_t got = n ? std::fread(dst, 1, n, file_) : 0;
    // Stops at zero instead of wrapping around if the file yields more bytes than it had when its
    // size was taken.
    remaining_ = got < remaining_ ? remaining_ - got : 0;
    if (got < n) {
      set_error(std::ferror(file_) ? AULIX_ERROR_IO_ERROR : AULIX_ERROR_CORRUPT_OR_TRUNCATED_DATA);
      return false;
    }
    return true;
  }
  // A memory read is all or nothing: on failure the position does not move. A short file read, by
  // contrast, has already consumed what was there.
  if (n > remaining_) {
    set_error(AULIX_ERROR_CORRUPT_OR_TRUNCATED_DATA);
    return false;
  }
  if (n) std::memcpy(dst, pos_, n);
  pos_ += n;
  remaining_ -= n;
  return true;
}

bool InputStream::skip(uint64_t n) {
  if (!file_) {
    if (n > remaining_) {
      set_error(AULIX_ERROR_CORRUPT_OR_TRUNCATED_DATA);
      return false;
    }
    pos_ += n;
    remaining_ -= n;
    return true;
  }
  // Reads through the bytes instead of seeking, because a seek past the end of a file can succeed
  // and hide a truncation. Skipping 10000 bytes takes reads of 4096, 4096 and 1808.
  unsigned char scratch[4096];
  while (n > 0) {
    size_t step = n < sizeof scratch ? static_cast<size_t>(n) : sizeof scratch;
    if (!read(scratch, step)) return false;
    n -= step;
  }
  return true;
}

bool InputStream::read_le16(uint16_t &v) {
  unsigned char b[2];
  if (!read(b, 2)) return false;
  // Built by shifting, so the host's byte order does not matter: 0x34 0x12 gives 0x1234. On a
  // failed read v keeps its old value.
  v = static_cast<uint16_t>(b[0] | (b[1] << 8));
  return true;
}

bool InputStream::read_le32(uint32_t &v) {
  unsigned char b[4];
  if (!read(b, 4)) return false;
  v = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
      (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
  return true;
}

bool InputStream::read_be32(uint32_t &v) {
  unsigned char b[4];
  if (!read(b, 4)) return false;
  // The first byte is the highest: 0x00 0x00 0x1F 0x40 gives 8000.
  v = (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
      (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
  return true;
}

}  // namespace aulix
