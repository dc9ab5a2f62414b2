// Shared pieces of the zynkit program: the command registry, the info
// handlers that recognise file formats, error reporting and a progress bar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zynkit {

// A subcommand. `run` receives the arguments after the subcommand name
// (argv[0] is the subcommand) and returns the process exit status.
struct Command {
  const char *name;
  const char *summary;  // one line for `zynkit --help`
  const char *usage;    // full text for `zynkit help NAME` / `zynkit NAME --help`
  int (*run)(int argc, char **argv);
};

// Prints what is known about one file format. `match` sees the first bytes
// of the file (up to 64); `print` writes a description to `out` and returns
// 0, or prints an error through fail() and returns non-zero.
struct InfoHandler {
  const char *format;
  bool (*match)(const unsigned char *head, size_t n);
  int (*print)(const char *path, FILE *out);
  int priority;  // the highest matching priority wins; built-ins use 0
};

void register_command(const Command &c);
void register_info(const InfoHandler &h);

struct Register {
  explicit Register(const Command &c) { register_command(c); }
  explicit Register(const InfoHandler &h) { register_info(h); }
};

// "zynkit: <message>" on standard error; returns 1 for use as an exit status.
int fail(const char *fmt, ...)
#if defined(__MINGW32__)
    __attribute__((format(gnu_printf, 1, 2)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Sets an environment variable through zyn, which reads its settings there.
void set_env(const char *name, const char *value);

// True when `arg` is "-h" or "--help".
bool is_help(const char *arg);

// Reads a whole file; returns false (after fail()) when it cannot.
bool read_file(const char *path, std::vector<unsigned char> &out);

// Creates a new file beside `outpath`: OUT with a random suffix and a name
// not in use, so that it lands on OUT's file system and can be renamed over
// it once complete. Returns null when no such file could be made; `name`
// holds the name tried last.
FILE *create_beside(const char *outpath, std::string &name);

// A progress bar on standard error, drawn only when it is a terminal.
class Progress {
 public:
  explicit Progress(const char *label, uint64_t total);
  ~Progress();
  void update(uint64_t done);
  void finish();

 private:
  std::string label_;
  uint64_t total_;
  int last_percent_ = -1;
  bool active_;
  bool finished_ = false;
};

}  // namespace zynkit
