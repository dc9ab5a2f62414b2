#!/usr/bin/env bash
# Installs a build into a scratch prefix and builds a small C program against
# it twice: once through find_package, once through pkg-config.
set -euo pipefail
BUILD=${1:?usage: check-install.sh BUILD_DIR}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cmake --install "$BUILD" --prefix "$WORK/prefix" >/dev/null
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
cmake -S "$WORK/app" -B "$WORK/app/build" -G Ninja -DCMAKE_PREFIX_PATH="$WORK/prefix" >/dev/null
cmake --build "$WORK/app/build" >/dev/null
LD_LIBRARY_PATH="$WORK/prefix/lib" "$WORK/app/build/app" >/dev/null
PKG_CONFIG_PATH="$WORK/prefix/lib/pkgconfig" \
  cc "$WORK/app/app.c" -o "$WORK/app/app-pc" \
  $(PKG_CONFIG_PATH="$WORK/prefix/lib/pkgconfig" pkg-config --cflags --libs sonavfile zyndraw tagrim aulix)
LD_LIBRARY_PATH="$WORK/prefix/lib" "$WORK/app/app-pc" >/dev/null
echo "check-install: find_package and pkg-config consumers built and ran"
