// Replays saved inputs through a fuzz harness: each argument is a file or a
// directory of files. Used for the regression tests of every harness.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// Under AddressSanitizer a replay fails on any single allocation above
// 256 MB, as the fuzzers do with -malloc_limit_mb=256 (ASAN_OPTIONS given
// to a run still take precedence).
extern "C" const char *__asan_default_options() { return "max_allocation_size_mb=256:allocator_may_return_null=0"; }

static int replay(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", p.string().c_str());
    return 1;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(bytes.empty() ? nullptr : bytes.data(), bytes.size());
  return 0;
}

int main(int argc, char **argv) {
  int bad = 0, count = 0;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path p(argv[i]);
    if (std::filesystem::is_directory(p)) {
      for (const auto &e : std::filesystem::recursive_directory_iterator(p))
        if (e.is_regular_file()) bad += replay(e.path()), ++count;
    } else {
      bad += replay(p), ++count;
    }
  }
  std::printf("replayed %d inputs\n", count);
  return bad ? 1 : 0;
}
