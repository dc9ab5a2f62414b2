// `zynkit info FILE.tif`: every directory of a TIFF file, as the library's
// directory printer describes it.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "tagrim/tagrim.h"
#include "zynkit.h"

namespace {

// Holds the newest message only: collect_error() overwrites it, and print_tiff() empties it before
// each file. An empty string afterwards means that the library reported no error.
std::string g_last_error;

// Stores the message instead of printing it, so that print_tiff() can put the file name in front.
// Text beyond 1023 characters is cut off, and a null or empty module adds no prefix.
void collect_error(const char *module, const char *fmt, va_list ap) {
  char buf[1024];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  g_last_error = module && *module ? std::string(module) + ": " + buf : std::string(buf);
}

void ignore_warning(const char *, const char *, va_list) {}

bool match_tiff(const unsigned char *h, size_t n) {
  if (n < 4) return false;
  return (h[0] == 'I' && h[1] == 'I' && h[2] == 42 && h[3] == 0) ||
         (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && h[3] == 42);
}

int print_tiff(const char *path, FILE *out) {
  // The handlers are global to the library, so the old ones are kept and put back at the single
  // exit below. An early return in between would leave these installed.
  TIFFErrorHandler old_error = TIFFSetErrorHandler(collect_error);
  TIFFErrorHandler old_warning = TIFFSetWarningHandler(ignore_warning);
  g_last_error.clear();
  int status = 0;
  TIFF *tif = TIFFOpen(path, "r");
  if (!tif) {
    status = zynkit::fail("'%s' is not a readable TIFF file: %s", path,
                          g_last_error.empty() ? "no image directory" : g_last_error.c_str());
  } else {
    tdir_t count = TIFFNumberOfDirectories(tif);
    std::fprintf(out, "%s: TIFF file, %s, %u director%s\n", path,
                 TIFFIsBigEndian(tif) ? "big-endian" : "little-endian", (unsigned)count,
                 count == 1 ? "y" : "ies");
    zynkit::Progress progress("reading directories", count);
    tdir_t n = 0;
    // TIFFOpen() in read mode has already loaded the first directory, so it is printed before
    // TIFFReadDirectory() is asked for the next.
    do {
      TIFFPrintDirectory(tif, out, TIFFPRINT_NONE);
      progress.update(++n);
    } while (TIFFReadDirectory(tif));
    progress.finish();
    // TIFFReadDirectory() returns 0 both at the end of the file and on an error; the collected
    // message tells the two apart.
    if (!g_last_error.empty()) {
      status = zynkit::fail("'%s': stopped after %u director%s: %s", path, (unsigned)n,
                            n == 1 ? "y" : "ies", g_last_error.c_str());
    }
    TIFFClose(tif);
  }
  TIFFSetErrorHandler(old_error);
  TIFFSetWarningHandler(old_warning);
  return status;
}

zynkit::Register r_tiff_info(zynkit::InfoHandler{"TIFF", match_tiff, print_tiff, 10});

}  // namespace
