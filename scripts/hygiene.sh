#!/usr/bin/env bash
# Checks that a native build links and includes only what the stack may use.
#  1. Every library and program of the build may NEED only the C and C++
#     run-times, libm, libgcc, pthread, dl, zlib, OpenAL, the sanitizer
#     run-times and the stack's own libraries (benchmarks also the benchmark
#     library), and the whole dependency closure (ldd) holds nothing else
#     (the toolkit opens OpenAL at run time).
#  2. Every header any compile of the build read comes from the tree or from
#     the packages of the compiler, the C library, zlib, OpenAL, GoogleTest,
#     Google Benchmark or stb.
# Usage: scripts/hygiene.sh BUILD_DIR
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:?usage: hygiene.sh BUILD_DIR}
BUILD=$(cd "$BUILD" && pwd)
bad=0

ours='lib(pagra|sonav|sonavfile|zyn|pictal|tagrim|zyndraw|aulix)\.so'
runtime='libc\.so|libm\.so|libstdc\+\+\.so|libgcc_s\.so|libpthread\.so|libdl\.so|librt\.so|ld-linux|linux-vdso|libasan\.so|libubsan\.so|libtsan\.so'
allowed_needed="^($runtime|libz\\.so|libopenal\\.so|$ours)"
allowed_closure=$allowed_needed

mapfile -t bins < <(find "$BUILD/lib" "$BUILD/bin" -maxdepth 1 -type f \( -name '*.so*' -o -perm -u+x \) 2>/dev/null | sort)
if [ ${#bins[@]} -eq 0 ]; then
  echo "hygiene: no binaries found in $BUILD" >&2
  exit 1
fi
for f in "${bins[@]}"; do
  file -b "$f" | grep -q ELF || continue
  name=$(basename "$f")
  while read -r lib; do
    [[ $name == bench_* && $lib == libbenchmark* ]] && continue
    if ! [[ $lib =~ $allowed_needed ]]; then
      echo "hygiene: $name links $lib, which the stack may not use"
      bad=1
    fi
  done < <(readelf -d "$f" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  while read -r lib; do
    [ -z "$lib" ] && continue
    [[ $name == bench_* && $lib == libbenchmark* ]] && continue
    # The OpenAL example is an application that links OpenAL itself, as a
    # game would: what OpenAL brings with it (its own audio back-ends) is
    # OpenAL's business, not the stack's.
    [[ $name == openal_tone && ! $lib =~ ^lib(ogg|vorbis|jpeg|tiff|png|sndfile|FLAC|opus|mpg123) ]] && continue
    if ! [[ $lib =~ $allowed_closure ]]; then
      echo "hygiene: $name pulls in $lib, which the stack may not use"
      bad=1
    fi
  done < <(ldd "$f" 2>/dev/null | awk '{print $1}' | sed 's|.*/||')
done

# Headers: the dependency records ninja keeps for every object it built.
if [ -f "$BUILD/build.ninja" ]; then
  headers=$(ninja -C "$BUILD" -t deps 2>/dev/null | sed -n 's/^    //p' | python3 -c '
import os, sys
root, build = sys.argv[1], sys.argv[2]
seen = set()
for line in sys.stdin:
    p = os.path.normpath(os.path.join(build, line.strip()))
    if p.startswith(root + "/") or p.startswith(build + "/") or p in seen:
        continue
    seen.add(p)
    print(p)' "$ROOT" "$BUILD")
  if [ -n "$headers" ]; then
    if ! echo "$headers" | python3 -c '
import os, re, subprocess, sys
allowed = re.compile(r"^(libc6-dev|linux-libc-dev|libstdc\+\+-[0-9]+-dev|libgcc-[0-9]+-dev|gcc-[0-9]+|g\+\+-[0-9]+|libclang-common-[0-9]+-dev|libclang-rt-[0-9]+-dev|zlib1g-dev|libopenal-dev|libstb-dev|libgtest-dev|libgmock-dev|googletest|libbenchmark-dev)(:[a-z0-9]+)?$")
def owners(paths):
    out = subprocess.run(["dpkg", "-S", *paths], capture_output=True, text=True).stdout
    found = {}
    for line in out.splitlines():
        pkgs, _, path = line.partition(": ")
        found.setdefault(path, set()).update(p.strip() for p in pkgs.split(","))
    return found
headers = [h for h in sys.stdin.read().split("\n") if h]
found = owners(headers)
missing = [h for h in headers if h not in found]
real = {h: os.path.realpath(h) for h in missing}
found_real = owners(sorted(set(real.values()))) if real else {}
bad = 0
for h in headers:
    pkgs = found.get(h) or found_real.get(real.get(h, ""), set())
    if not any(allowed.match(p) for p in pkgs):
        names = ",".join(sorted(pkgs)) or "none"
        print("hygiene: a compile reads " + h + " (package: " + names + "), outside what the stack may include")
        bad = 1
sys.exit(bad)
'; then
      bad=1
    fi
  fi
else
  echo "hygiene: $BUILD/build.ninja is missing (a Ninja build is needed)" >&2
  bad=1
fi

if [ $bad -eq 0 ]; then
  echo "hygiene: ok (${#bins[@]} binaries and every header read checked)"
fi
exit $bad
