/*
 * Gets a file's size through the 64-bit status call, so sizes beyond 2 GB fit.
 */
#include <sys/stat.h>
#include <sys/types.h>

#include "aulix/internal.h"

namespace aulix {

bool file_size(const char *path, uint64_t *size) {
  struct _stat64 st;
  if (_stat64(path, &st) != 0) return false;
  *size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return true;
}

}  // namespace aulix
