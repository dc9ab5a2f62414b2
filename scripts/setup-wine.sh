#!/usr/bin/env bash
# Unpacks Wine into a private cache (never installed through apt: its
# dependency chain brings in codec libraries this project must not have) and
# creates a private prefix for running the Windows test programs.
set -euo pipefail
CACHE=${ZYN_WINE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zynstack/wine}
ROOT=$CACHE/root
PREFIX=$CACHE/prefix
if [ -x "$ROOT/usr/lib/wine/wine64" ] && [ -f "$PREFIX/.zyn-ready" ]; then
  exit 0
fi
mkdir -p "$CACHE/debs"
if [ ! -x "$ROOT/usr/lib/wine/wine64" ]; then
  echo "setup-wine: downloading wine64, libwine and libz-mingw-w64 into $CACHE" >&2
  ( cd "$CACHE/debs" && apt-get download wine64 libwine libz-mingw-w64 >/dev/null 2>&1 ) || {
    apt-get update >/dev/null 2>&1
    ( cd "$CACHE/debs" && apt-get download wine64 libwine libz-mingw-w64 >/dev/null )
  }
  rm -rf "$ROOT"
  for deb in "$CACHE"/debs/*.deb; do dpkg-deb -x "$deb" "$ROOT"; done
  ln -sf wineserver64 "$ROOT/usr/lib/wine/wineserver"
fi
rm -rf "$PREFIX"
mkdir -p "$PREFIX/drive_c/windows/system32"
# Wine's own user32 needs zlib1.dll before the prefix can be initialised.
cp "$ROOT/usr/x86_64-w64-mingw32/lib/zlib1.dll" "$PREFIX/drive_c/windows/system32/"
WINEPREFIX=$PREFIX WINEDEBUG=-all "$ROOT/usr/lib/wine/wine64" wineboot --init >/dev/null 2>&1 || true
WINEPREFIX=$PREFIX WINEDEBUG=-all "$ROOT/usr/lib/wine/wineserver" -w >/dev/null 2>&1 || true
if [ ! -f "$PREFIX/drive_c/windows/system32/kernel32.dll" ]; then
  echo "setup-wine: the Wine prefix could not be created in $PREFIX" >&2
  exit 1
fi
touch "$PREFIX/.zyn-ready"
echo "setup-wine: ready ($PREFIX)" >&2
