/*
 * Gets a file's size from its status; on failure *size is left untouched.
 */
#include <sys/stat.h>

#include "aulix/internal.h"

namespace aulix {

bool file_size(const char *path, uint64_t *size) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  *size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return true;
}

}  // namespace aulix
