#!/usr/bin/env bash
# The second README command: every test of the stack.
#   1. native build with AddressSanitizer + UndefinedBehaviorSanitizer: all tests
#   2. native build with ThreadSanitizer: the threaded library's tests (zyn) and
#      zynkit's demo, whose audio callback runs on zyn's mixing thread
#   3. 64-bit Windows build (mingw-w64): the test programs under Wine
#   4. release build: zynkit, benchmarks compile, link hygiene, installation
# Ends with one line "N passed, M failed" (ctest tests plus the checks).
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
JOBS=${ZYN_JOBS:-$(nproc)}
OUT=${ZYN_TEST_OUT:-$ROOT/build-test}
mkdir -p "$OUT"
LOG=$OUT/test-all.log
: > "$LOG"
PASSED=0
FAILED=0
FAILURES=()
CTEST_WRAP=()  # a command that runs ctest (a virtual display for the Windows tests)

say() { echo "== $*" | tee -a "$LOG"; }
check_ok() { PASSED=$((PASSED + 1)); echo "   ok: $1" | tee -a "$LOG"; }
check_fail() { FAILED=$((FAILED + 1)); FAILURES+=("$1"); echo "   FAILED: $1" | tee -a "$LOG"; }

# Runs ctest and adds its counts; a ctest that ran nothing counts as a failure.
run_ctest() {
  local stage=$1; shift
  local tmp; tmp=$(mktemp)
  "${CTEST_WRAP[@]}" ctest --output-on-failure --timeout 600 "$@" 2>&1 | tee "$tmp" >>"$LOG"
  local line; line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$tmp" | tail -1)
  if [ -z "$line" ]; then
    check_fail "$stage: ctest ran no test"
  else
    local failed total
    failed=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
    total=$(echo "$line" | sed -E 's/.* failed out of ([0-9]+).*/\1/')
    PASSED=$((PASSED + total - failed))
    FAILED=$((FAILED + failed))
    echo "   $stage: $line" | tee -a "$LOG"
    if [ "$failed" -gt 0 ]; then
      FAILURES+=("$stage: $failed of $total tests")
      sed -n '/The following tests FAILED/,$p' "$tmp" | tee -a "$LOG"
    fi
  fi
  rm -f "$tmp"
}

build() {  # stage dir cmake-args... -- targets...
  local stage=$1 dir=$2; shift 2
  local cfg=() tgt=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do cfg+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  for t in "$@"; do tgt+=(--target "$t"); done
  if ! cmake -S "$ROOT" -B "$dir" -G Ninja "${cfg[@]}" >>"$LOG" 2>&1; then
    check_fail "$stage: configure"; return 1
  fi
  if ! cmake --build "$dir" -j "$JOBS" "${tgt[@]}" >>"$LOG" 2>&1; then
    tail -40 "$LOG"
    check_fail "$stage: build"; return 1
  fi
  check_ok "$stage: build"
}

say "installing dependencies"
if ! "$ROOT/scripts/install-deps.sh" >>"$LOG" 2>&1; then
  tail -20 "$LOG"
  echo "0 passed, 1 failed"
  exit 1
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
export ALSOFT_DRIVERS=${ALSOFT_DRIVERS:-null}
NPM_MODULES=${ZYN_NPM_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/zynstack/npm}/node_modules
export ZYN_BMPJS_DIR=${ZYN_BMPJS_DIR:-$NPM_MODULES}
export NODE_PATH=${NODE_PATH:-$NPM_MODULES}

say "1/4 native, AddressSanitizer + UndefinedBehaviorSanitizer"
if build asan "$OUT/asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZYN_SANITIZE=ON -DZYN_WERROR=ON \
     -DZYN_BUILD_BENCH=OFF; then
  run_ctest asan --test-dir "$OUT/asan" -j "$JOBS"
fi

say "2/4 native, ThreadSanitizer (zyn, and zynkit's demo with its audio callback)"
if build tsan "$OUT/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZYN_TSAN=ON -DZYN_WERROR=ON \
     -DZYN_BUILD_BENCH=OFF -- zyn_tests zynkit; then
  run_ctest tsan --test-dir "$OUT/tsan" -j "$JOBS" -L '^(zyn|demo)$'
fi

say "3/4 Windows (mingw-w64), tests under Wine"
if build windows "$OUT/win" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
     -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZYN_WERROR=ON -DZYN_BUILD_BENCH=OFF; then
  # The Windows display tests want an X display for Wine's graphics driver:
  # one virtual display serves the whole run. Wine picks its driver when its
  # server session starts, so a session still running from before (without
  # a display) is ended first. Without xvfb-run those tests skip.
  WINE_CACHE=${ZYN_WINE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zynstack/wine}
  "$ROOT/scripts/setup-wine.sh" >>"$LOG" 2>&1 || true
  WINEPREFIX=$WINE_CACHE/prefix "$WINE_CACHE/root/usr/lib/wine/wineserver" -k >/dev/null 2>&1 || true
  WINEPREFIX=$WINE_CACHE/prefix "$WINE_CACHE/root/usr/lib/wine/wineserver" -w >/dev/null 2>&1 || true
  if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1 && xvfb-run -a true >/dev/null 2>&1; then
    CTEST_WRAP=(xvfb-run -a -s "-screen 0 1280x1024x24")
  fi
  run_ctest windows --test-dir "$OUT/win" -j "$(( JOBS < 8 ? JOBS : 8 ))"
  CTEST_WRAP=()
fi

say "4/4 release build: zynkit, benchmarks, hygiene, installation"
if build release "$OUT/release" -DCMAKE_BUILD_TYPE=Release -DZYN_WERROR=ON -DZYN_BUILD_TESTS=OFF; then
  if "$ROOT/scripts/hygiene.sh" "$OUT/release" >>"$LOG" 2>&1; then check_ok "hygiene"
  else tail -20 "$LOG"; check_fail "hygiene"; fi
  if "$ROOT/scripts/check-install.sh" "$OUT/release" >>"$LOG" 2>&1; then check_ok "install"
  else tail -20 "$LOG"; check_fail "install"; fi
  if "$OUT/release/bin/zynkit" --help >>"$LOG" 2>&1 &&
     "$OUT/release/bin/zynkit" info "$ROOT/samples/bell.oga" >>"$LOG" 2>&1; then
    check_ok "zynkit on the sample"
  else check_fail "zynkit on the sample"; fi
fi
# The encoder's refused-allocation tests count the heap through a shim of
# their own, which only a build without the sanitisers can have.
if build "release tests" "$OUT/release-tests" -DCMAKE_BUILD_TYPE=Release -DZYN_WERROR=ON -DZYN_BUILD_BENCH=OFF \
     -- sonav_tests; then
  run_ctest "release tests" --test-dir "$OUT/release-tests" -R '^EncodeAllocations\.'
fi

echo
if [ ${#FAILURES[@]} -gt 0 ]; then
  echo "failures:"
  for f in "${FAILURES[@]}"; do echo "  $f"; done
  echo "(full log: $LOG)"
fi
echo "$PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
