#!/usr/bin/env bash
# Cross-builds the tree for 64-bit Windows into build-win (or $ZYN_WIN_BUILD).
# Arguments are build targets; none builds everything.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${ZYN_WIN_BUILD:-$ROOT/build-win}
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZYN_WERROR=${ZYN_WERROR:-ON} \
    -DZYN_BUILD_BENCH=OFF >/dev/null
fi
args=()
for t in "$@"; do args+=(--target "$t"); done
cmake --build "$BUILD" -j "${ZYN_JOBS:-$(nproc)}" "${args[@]}"
