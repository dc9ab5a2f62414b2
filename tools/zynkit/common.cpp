/*
 * Holds the helpers that the commands share: error messages, whole-file reading, a terminal
 * progress bar and new output files under temporary names. read_file reports its own failures
 * through fail, whereas create_beside only returns null and leaves the message to its caller. The
 * progress bar remembers the last percentage drawn, so frequent updates cost little output, and
 * its destructor ends the line if finish was not called before.
 */
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "zyn/zyn.h"
#include "zynkit.h"

#if defined(_WIN32)
#include <io.h>
#define zk_isatty _isatty
#define zk_fileno _fileno
#else
#include <unistd.h>
#define zk_isatty isatty
#define zk_fileno fileno
#endif

namespace zynkit {

void set_env(const char *name, const char *value) {
  std::string text = std::string(name) + "=" + value;
  ZYN_putenv(text.c_str());
}

int fail(const char *fmt, ...) {
  std::fputs("zynkit: ", stderr);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputc('\n', stderr);
  return 1;
}

bool is_help(const char *arg) {
  return arg && (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0);
}

bool read_file(const char *path, std::vector<unsigned char> &out) {
  FILE *f = std::fopen(path, "rb");
  if (!f) {
    fail("cannot open '%s': %s", path, std::strerror(errno));
    return false;
  }
  out.clear();
  unsigned char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) fail("cannot read '%s'", path);
  return ok;
}

Progress::Progress(const char *label, uint64_t total)
    : label_(label), total_(total), active_(zk_isatty(zk_fileno(stderr)) != 0) {}

Progress::~Progress() { finish(); }

void Progress::update(uint64_t done) {
  // The test for a zero total also protects the division below.
  if (!active_ || finished_ || total_ == 0) return;
  if (done > total_) done = total_;
  int percent = static_cast<int>(done * 100 / total_);
  if (percent == last_percent_) return;
  last_percent_ = percent;
  const int width = 40;
  // With 50 of 200 done, percent is 25 and 10 of the 40 cells are filled.
  int filled = percent * width / 100;
  std::fprintf(stderr, "\r%s [", label_.c_str());
  for (int i = 0; i < width; ++i) std::fputc(i < filled ? '#' : '.', stderr);
  std::fprintf(stderr, "] %3d%%", percent);
  std::fflush(stderr);
}

void Progress::finish() {
  if (!active_ || finished_) return;
  // A bar that was never drawn gets no newline. finished_ is set only after this block because
  // update does nothing once it is true.
  if (last_percent_ >= 0) {
    update(total_);  // draws 100% unless it is already on the line
    std::fputc('\n', stderr);
  }
  finished_ = true;
}

FILE *create_beside(const char *outpath, std::string &name) {
  std::random_device device;
  std::mt19937_64 random(device() ^ static_cast<uint64_t>(
                                        std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".part-%08" PRIx32, static_cast<uint32_t>(random()));
    name = std::string(outpath) + suffix;
    std::error_code ec;
    // An error from the lookup itself ends the search, while a name already in use just leads to
    // the next random suffix.
    if (std::filesystem::exists(name, ec) || ec) {
      if (ec) break;
      continue;
    }
#if defined(_WIN32)
    FILE *f = std::fopen(name.c_str(), "wb");
#else
    FILE *f = std::fopen(name.c_str(), "wbx");  // fails rather than share a name
    // Another process may take the name between the lookup and the open; that case tries again,
    // and other open errors return null.
    if (!f && errno == EEXIST) continue;
#endif
    return f;
  }
  return nullptr;
}

}  // namespace zynkit
