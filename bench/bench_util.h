// Helpers the benchmark programs share so that a case never times empty
// work: a missing input or a peer that cannot run ends the program with a
// message and a non-zero exit status instead of a ratio of nothing.
#ifndef ZYN_BENCH_UTIL_H
#define ZYN_BENCH_UTIL_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zyn_bench {

inline std::atomic<int> &failures() {
  static std::atomic<int> n{0};
  return n;
}

// Before any case runs: an input that is not there ends the program.
[[noreturn]] inline void die(const std::string &why) {
  std::fprintf(stderr, "benchmark cannot run: %s\n", why.c_str());
  std::fflush(stderr);
  std::exit(1);
}

// Inside a case: the case is reported as failed and the program's exit
// status says so once every case has run.
inline void fail(benchmark::State &st, const std::string &why) {
  std::fprintf(stderr, "benchmark failed: %s\n", why.c_str());
  ++failures();
  st.SkipWithError(why.c_str());
}

// The whole file, or the program ends: a benchmark never measures an
// empty input.
inline std::vector<unsigned char> read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot open " + path);
  std::vector<unsigned char> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (d.empty()) die(path + " is empty");
  return d;
}

// Every file with the extension in a directory, sorted; none is an error.
inline std::vector<std::string> files_in(const std::string &dir, const std::string &ext) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto &e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().extension() == ext) names.push_back(e.path().string());
  if (ec) die("cannot list " + dir + ": " + ec.message());
  if (names.empty()) die("no " + ext + " files in " + dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zyn_bench

// main() for a benchmark program: exits non-zero when any case failed.
#define ZYN_BENCH_MAIN()                                                  \
  int main(int argc, char **argv) {                                       \
    ::benchmark::Initialize(&argc, argv);                                 \
    if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;   \
    ::benchmark::RunSpecifiedBenchmarks();                                \
    ::benchmark::Shutdown();                                              \
    if (::zyn_bench::failures() > 0) {                                    \
      std::fprintf(stderr, "%d benchmark case(s) failed\n",               \
                   ::zyn_bench::failures().load());                       \
      return 1;                                                           \
    }                                                                     \
    return 0;                                                             \
  }

#endif
