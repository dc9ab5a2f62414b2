#include <cerrno>
#include <cstdarg>
#include <cstring>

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
  if (!active_ || finished_ || total_ == 0) return;
  if (done > total_) done = total_;
  int percent = static_cast<int>(done * 100 / total_);
  if (percent == last_percent_) return;
  last_percent_ = percent;
  const int width = 40;
  int filled = percent * width / 100;
  std::fprintf(stderr, "\r%s [", label_.c_str());
  for (int i = 0; i < width; ++i) std::fputc(i < filled ? '#' : '.', stderr);
  std::fprintf(stderr, "] %3d%%", percent);
  std::fflush(stderr);
}

void Progress::finish() {
  if (!active_ || finished_) return;
  if (last_percent_ >= 0) {
    update(total_);  // draws 100% unless it is already on the line
    std::fputc('\n', stderr);
  }
  finished_ = true;
}

}  // namespace zynkit
