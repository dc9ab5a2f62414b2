// zynkit: command-line tools over the eight libraries of the stack.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "aulix/aulix.h"
#include "pagra/pagra.h"
#include "pictal/pictal.h"
#include "sonav/sonav.h"
#include "sonavfile/sonavfile.h"
#include "tagrim/tagrim.h"
#include "zyn/zyn.h"
#include "zyndraw/zyndraw.h"
#include "zynkit.h"

namespace zynkit {
namespace {

// The list is created on first use because Register objects in other source files may run before
// this file's own statics are initialised. A plain global could still be unconstructed then.
std::vector<Command> &commands() {
  static std::vector<Command> list;
  return list;
}

std::vector<InfoHandler> &info_handlers() {
  static std::vector<InfoHandler> list;
  return list;
}

// The result points into the list, so a later register_command may invalidate it. If two commands
// share a name, the one registered first is found.
const Command *find_command(const char *name) {
  for (const Command &c : commands())
    if (std::strcmp(c.name, name) == 0) return &c;
  return nullptr;
}

void print_help(FILE *out) {
  std::fprintf(out,
               "usage: zynkit COMMAND [ARGS...]\n"
               "\n"
               "Tools over the multimedia stack: inspect, check, convert, decode and play\n"
               "Ogg Vorbis, JPEG, TIFF, BMP, WAV and AU files.\n"
               "\n"
               "commands:\n");
  // A copy is sorted, which leaves the registry's order and any pointers into it untouched.
  std::vector<Command> sorted = commands();
  std::sort(sorted.begin(), sorted.end(),
            [](const Command &a, const Command &b) { return std::strcmp(a.name, b.name) < 0; });
  for (const Command &c : sorted) std::fprintf(out, "  %-16s %s\n", c.name, c.summary);
  std::fprintf(out,
               "\n"
               "Run 'zynkit help COMMAND' or 'zynkit COMMAND --help' for a command's options.\n");
}

// A command called without the arguments it needs: say so, then show its usage.
int missing_arguments(const char *name) {
  fail("%s: missing arguments (see 'zynkit help %s')", name, name);
  // The lookup result is not tested, so name must be that of a registered command.
  std::fputs(find_command(name)->usage, stderr);
  return 2;
}

int cmd_help(int argc, char **argv) {
  if (argc < 2) {
    print_help(stdout);
    return 0;
  }
  if (is_help(argv[1])) {
    std::fputs(find_command("help")->usage, stdout);
    return 0;
  }
  const Command *c = find_command(argv[1]);
  if (!c) return fail("unknown command '%s' (see 'zynkit --help')", argv[1]);
  std::fputs(c->usage, stdout);
  return 0;
}

int cmd_version(int argc, char **argv) {
  if (argc > 1 && is_help(argv[1])) {
    std::fputs(find_command("version")->usage, stdout);
    return 0;
  }
  std::printf("zynkit %s\n", ZYN_STACK_VERSION);
  std::printf("%s\n", ogg_version_string());
  std::printf("%s\n", vorbis_version_string());
  std::printf("%s\n", ov_version_string());
  std::printf("%s\n", ZYN_VersionString());
  std::printf("%s\n", jpeg_version_string());
  // The TIFF banner may run over several lines; print its first.
  const char *banner = TIFFGetVersion();
  const char *nl = std::strchr(banner, '\n');
  // The precision limits the output to the first line: a newline at offset 20 prints 20
  // characters, and without one the whole banner is printed.
  std::printf("%.*s\n", nl ? static_cast<int>(nl - banner) : static_cast<int>(std::strlen(banner)),
              banner);
  std::printf("%s\n", ZYN_DrawVersionString());
  std::printf("%s\n", alutVersionString());
  return 0;
}

// Built-in recognisers: every format the stack reads is at least named, even
// before its library registers a detailed handler.
bool m_ogg(const unsigned char *h, size_t n) { return n >= 4 && std::memcmp(h, "OggS", 4) == 0; }
// n may be smaller than a signature when the file is short, so the matchers compare it before they
// touch the bytes.
bool m_jpeg(const unsigned char *h, size_t n) {
  return n >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF;
}
bool m_tiff(const unsigned char *h, size_t n) {
  return n >= 4 && ((h[0] == 'I' && h[1] == 'I' && h[2] == 42 && h[3] == 0) ||
                    (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && h[3] == 42));
}
bool m_bmp(const unsigned char *h, size_t n) { return n >= 2 && h[0] == 'B' && h[1] == 'M'; }
// RIFF is a container for several formats, so the type at offset 8 must match as well; bytes 4 to
// 7 hold a length and are skipped.
bool m_wav(const unsigned char *h, size_t n) {
  return n >= 12 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0;
}
bool m_au(const unsigned char *h, size_t n) { return n >= 4 && std::memcmp(h, ".snd", 4) == 0; }

struct Builtin {
  const char *format;
  bool (*match)(const unsigned char *, size_t);
};
const Builtin kBuiltins[] = {
    {"Ogg", m_ogg}, {"JPEG", m_jpeg}, {"TIFF", m_tiff},
    {"BMP", m_bmp}, {"WAV", m_wav},   {"AU", m_au},
};

int info_one(const char *path) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return fail("cannot open '%s': %s", path, std::strerror(errno));
  unsigned char head[64];
  // An empty file gives n = 0, which no built-in matcher accepts. The matchers see only these
  // bytes; a handler's print gets the path and has to open the file again.
  size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);

  const InfoHandler *best = nullptr;
  // The strict comparison keeps the first of equals: priorities 0, 5, 5 select the second handler.
  // Among handlers from different source files, registration order is not fixed by the language,
  // so give rivals different priorities.
  for (const InfoHandler &h : info_handlers())
    if (h.match(head, n) && (!best || h.priority > best->priority)) best = &h;
  if (best) return best->print(path, stdout);

  // The built-in table is only a fallback that names the format when no registered handler
  // matched.
  for (const Builtin &b : kBuiltins) {
    if (b.match(head, n)) {
      std::printf("%s: %s file\n", path, b.format);
      return 0;
    }
  }
  return fail("'%s' is not a file zynkit knows (Ogg, JPEG, TIFF, BMP, WAV or AU)", path);
}

int cmd_info(int argc, char **argv) {
  if (argc < 2) return missing_arguments("info");
  if (is_help(argv[1])) {
    std::fputs(find_command("info")->usage, stdout);
    return 0;
  }
  int status = 0;
  // Every file is handled even after a failure, and the OR keeps any non-zero result: 0, 1, 0 ends
  // as 1.
  for (int i = 1; i < argc; ++i) status |= info_one(argv[i]);
  return status;
}

// These objects register their commands while statics are initialised, so the list is filled
// before main looks anything up.
Register r_help(Command{"help", "show help for zynkit or one command",
                        "usage: zynkit help [COMMAND]\n", cmd_help});
Register r_version(Command{"version", "print the versions of zynkit and the eight libraries",
                           "usage: zynkit version\n\nPrints zynkit's version and the version of "
                           "each library it is linked with.\n",
                           cmd_version});
Register r_info(Command{"info", "describe Ogg, JPEG, TIFF, BMP, WAV and AU files",
                        "usage: zynkit info FILE...\n\nRecognises each file by its first bytes "
                        "and prints what it holds.\n",
                        cmd_info});

}  // namespace

void register_command(const Command &c) { commands().push_back(c); }
void register_info(const InfoHandler &h) { info_handlers().push_back(h); }

}  // namespace zynkit

int main(int argc, char **argv) {
  using namespace zynkit;
  if (argc < 2) {
    // A missing command is a usage error, so the help goes to standard error with status 2; help
    // that was asked for goes to standard output with status 0.
    print_help(stderr);
    return 2;
  }
  if (is_help(argv[1])) {
    print_help(stdout);
    return 0;
  }
  // The count of 1 hides any further arguments from cmd_version, so they are ignored.
  if (std::strcmp(argv[1], "--version") == 0) return cmd_version(1, argv + 1);
  const Command *c = find_command(argv[1]);
  if (!c) return fail("unknown command '%s' (see 'zynkit --help')", argv[1]);
  // Help is recognised only directly after the command name; in a later position the option
  // reaches the command itself, and view, for one, rejects it there.
  if (argc > 2 && is_help(argv[2])) {
    std::fputs(c->usage, stdout);
    return 0;
  }
  // Dropping the program name makes the command its own argv[0]: "zynkit info a b" runs cmd_info
  // with argc 3 and the files from argv[1] on.
  return c->run(argc - 1, argv + 1);
}
