#!/usr/bin/env bash
# Installs a Windows build into a scratch prefix and checks that the tree
# stands on its own: every installed header compiles as C99 on its own (no
# internal C++ header is shipped); every program and DLL imports only DLLs
# of the tree or of Windows itself; zynkit.exe runs under Wine with an empty
# DLL search path; and a C program cross-built against the tree through
# find_package and through pkg-config runs there too.
#   win-check-install.sh BUILD_DIR
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
BUILD=$(cd "${1:?usage: win-check-install.sh BUILD_DIR}" && pwd)
CC=x86_64-w64-mingw32-gcc-posix
OBJDUMP=x86_64-w64-mingw32-objdump
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
PREFIX=$WORK/prefix
fail() { echo "win-check-install: $*" >&2; exit 1; }

cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null

# Headers.
for h in $(cd "$PREFIX/include" && find . -name '*.h' | sort); do
  echo "#include \"${h#./}\"" > "$WORK/h.c"
  "$CC" -std=c99 -Wall -Werror -fsyntax-only -I"$PREFIX/include" "$WORK/h.c" 2>"$WORK/h.err" ||
    { cat "$WORK/h.err" >&2; fail "installed header ${h#./} is not a C header of the interface"; }
done
for lib in pagra sonav sonavfile zyn pictal tagrim zyndraw aulix; do
  [ -f "$PREFIX/include/$lib/$lib.h" ] || fail "include/$lib/$lib.h is not installed"
done

# Imports: the tree's own DLLs, or Windows' own.
system_dll() {
  case "${1,,}" in
    kernel32.dll|msvcrt.dll|user32.dll|gdi32.dll|winmm.dll|advapi32.dll|ole32.dll|oleaut32.dll|\
    shell32.dll|ws2_32.dll|ntdll.dll|ucrtbase.dll|api-ms-win-*) return 0 ;;
  esac
  return 1
}
check_imports() {
  local f=$1 dll
  for dll in $("$OBJDUMP" -p "$f" | awk '/DLL Name:/ {print $3}'); do
    if system_dll "$dll"; then continue; fi
    ls "$PREFIX/bin" | grep -qixF "$dll" || fail "$(basename "$f") imports $dll, which the tree does not carry"
  done
}
shopt -s nullglob
bins=("$PREFIX"/bin/*.dll "$PREFIX"/bin/*.exe)
[ ${#bins[@]} -gt 0 ] || fail "nothing installed in bin/"
for f in "${bins[@]}"; do check_imports "$f"; done

# zynkit alone.
[ -f "$PREFIX/bin/zynkit.exe" ] || fail "zynkit.exe is not installed"
run() { ZYN_WINEPATH= "$HERE/wine-run.sh" "$@"; }
run "$PREFIX/bin/zynkit.exe" --help >/dev/null || fail "installed zynkit.exe --help failed"
run "$PREFIX/bin/zynkit.exe" version >"$WORK/version.txt" || fail "installed zynkit.exe version failed"
grep -q zyn "$WORK/version.txt" || fail "zynkit.exe version printed no library versions"
run "$PREFIX/bin/zynkit.exe" info "$ROOT/samples/bell.oga" >/dev/null || fail "installed zynkit.exe info failed"

# Consumers.
mkdir -p "$WORK/app"
cat > "$WORK/app/app.c" <<'C'
#include <stdio.h>
#include <pagra/pagra.h>
#include <sonavfile/sonavfile.h>
#include <zyndraw/zyndraw.h>
#include <tagrim/tagrim.h>
#include <pictal/pictal.h>
#include <aulix/aulix.h>
int main(void) {
  printf("%s\n%s\n%s\n%s\n%s\n", ogg_version_string(), ov_version_string(),
         ZYN_DrawVersionString(), jpeg_version_string(), alutVersionString());
  if (ZYN_Init(ZYN_INIT_TIMER) != 0) return 1;
  ZYN_Quit();
  return TIFFGetVersion() ? 0 : 1;
}
C
cat > "$WORK/app/CMakeLists.txt" <<'C'
cmake_minimum_required(VERSION 3.20)
project(app C)
foreach(lib pagra sonav sonavfile zyn pictal tagrim zyndraw aulix)
  find_package(${lib} REQUIRED)
endforeach()
add_executable(app app.c)
target_link_libraries(app PRIVATE zynstack::sonavfile zynstack::zyndraw zynstack::tagrim
                      zynstack::aulix)
C
cmake -S "$WORK/app" -B "$WORK/app/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" -DCMAKE_FIND_ROOT_PATH="$PREFIX" \
  >"$WORK/app.log" 2>&1 || { cat "$WORK/app.log" >&2; fail "find_package consumer did not configure"; }
cmake --build "$WORK/app/build" >"$WORK/app.log" 2>&1 || { cat "$WORK/app.log" >&2; fail "find_package consumer did not build"; }
cp "$WORK/app/build/app.exe" "$PREFIX/bin/app-cmake.exe"
run "$PREFIX/bin/app-cmake.exe" >/dev/null || fail "the find_package consumer did not run"
# A cross pkg-config searches the tree and the tool chain's root (zlib), never
# the build machine's own packages.
PC_FLAGS=$(PKG_CONFIG_LIBDIR="$PREFIX/lib/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig" PKG_CONFIG_PATH= \
  pkg-config --cflags --libs sonavfile zyndraw tagrim aulix) || fail "pkg-config found no package"
"$CC" "$WORK/app/app.c" -o "$PREFIX/bin/app-pc.exe" $PC_FLAGS || fail "pkg-config consumer did not build"
run "$PREFIX/bin/app-pc.exe" >/dev/null || fail "the pkg-config consumer did not run"
echo "win-check-install: the installed tree runs alone; find_package and pkg-config consumers built and ran"
