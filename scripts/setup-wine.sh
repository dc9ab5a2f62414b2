#!/usr/bin/env bash
# Unpacks Wine into a private cache (never installed through apt: its
# dependency chain brings in codec libraries this project must not have) and
# creates a private prefix for running the Windows test programs.
set -euo pipefail
CACHE=${ZYN_WINE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zynstack/wine}
ROOT=$CACHE/root
PREFIX=$CACHE/prefix
# A program that crashes must end at once with a failure code: no debugger
# attached, no crash dialog. Wine's default starts its debugger, which reports
# the crash as success or waits for ever; an empty debugger command turns
# that off, and the crash dialog is switched off besides.
crash_exits() {
  local wine="$ROOT/usr/lib/wine/wine64" key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
  WINEPREFIX=$PREFIX WINEDEBUG=-all "$wine" reg add "$key" /v Debugger /t REG_SZ /d "" /f >/dev/null 2>&1 &&
    WINEPREFIX=$PREFIX WINEDEBUG=-all "$wine" reg add "$key" /v Auto /t REG_SZ /d 1 /f >/dev/null 2>&1 &&
    WINEPREFIX=$PREFIX WINEDEBUG=-all "$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog \
      /t REG_DWORD /d 0 /f >/dev/null 2>&1 &&
    WINEPREFIX=$PREFIX WINEDEBUG=-all "$ROOT/usr/lib/wine/wineserver" -w >/dev/null 2>&1 &&
    touch "$PREFIX/.zyn-crash-exits"
}
if [ -x "$ROOT/usr/lib/wine/wine64" ] && [ -f "$PREFIX/.zyn-ready" ]; then
  [ -f "$PREFIX/.zyn-crash-exits" ] || crash_exits || {
    echo "setup-wine: could not switch the crash debugger off in $PREFIX" >&2; exit 1; }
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
crash_exits || { echo "setup-wine: could not switch the crash debugger off in $PREFIX" >&2; exit 1; }
touch "$PREFIX/.zyn-ready"
echo "setup-wine: ready ($PREFIX)" >&2
