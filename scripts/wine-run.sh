#!/usr/bin/env bash
# Runs a Windows program under the private Wine of scripts/setup-wine.sh.
# Used by ctest as the emulator of the Windows build.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
CACHE=${ZYN_WINE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zynstack/wine}
if [ ! -f "$CACHE/prefix/.zyn-ready" ]; then
  "$HERE/setup-wine.sh"
fi
export WINEPREFIX=$CACHE/prefix
export WINEDEBUG=${WINEDEBUG:--all}
# zlib (and the mingw run-time DLLs, for programs linked without them) for
# the programs under test; ZYN_WINEPATH replaces that search path (empty: none,
# as on a machine where only the installed tree is).
export WINEPATH=${ZYN_WINEPATH-'Z:\usr\x86_64-w64-mingw32\lib'}
# waveOut opens the ALSA null device named in this HOME's .asoundrc; a test
# that opens a window gets a virtual display when ZYN_WINE_XVFB=1. A caller
# with an ALSA set-up of its own names its home in ZYN_WINE_HOME.
WINE_HOME=${ZYN_WINE_HOME:-$CACHE/home}
mkdir -p "$WINE_HOME"
[ -f "$WINE_HOME/.asoundrc" ] || echo 'pcm.!default { type null }' > "$WINE_HOME/.asoundrc"
export HOME=$WINE_HOME
WINE=$CACHE/root/usr/lib/wine/wine64
if [ -z "${DISPLAY:-}" ] && [ "${ZYN_WINE_XVFB:-0}" = 1 ] && command -v xvfb-run >/dev/null 2>&1; then
  exec xvfb-run -a "$WINE" "$@"
fi
exec "$WINE" "$@"
