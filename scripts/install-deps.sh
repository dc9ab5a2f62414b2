#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine (as root),
# then unpacks the private Wine. Installs nothing that is already there.
# The X11 and ALSA run-times (with xdotool and Mesa's software renderer)
# serve zyn's x11 and alsa back-end tests, which load them at run time.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
PKGS=(build-essential cmake ninja-build pkg-config git file binutils python3
      zlib1g-dev libopenal-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
      libstb-dev python3-tifffile g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
      xvfb xauth xdotool clang libclang-rt-14-dev
      xdotool libx11-6 libxext6 libgl1 libglx-mesa0 libgl1-mesa-dri libasound2 libasound2-data)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  echo "install-deps: installing ${missing[*]}" >&2
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
"$HERE/setup-wine.sh"

# JavaScript oracles for the image tests (bmp-js, jpeg-js, utif, tiff, geotiff), kept in a
# private cache; the tests that use them skip when node cannot find them.
NPM_CACHE=${ZYN_NPM_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/zynstack/npm}
if command -v npm >/dev/null 2>&1 && { [ ! -d "$NPM_CACHE/node_modules/jpeg-js" ] || [ ! -d "$NPM_CACHE/node_modules/tiff" ] ||
                                   [ ! -d "$NPM_CACHE/node_modules/geotiff" ]; }; then
  mkdir -p "$NPM_CACHE"
  npm install --silent --no-audit --no-fund --prefix "$NPM_CACHE" bmp-js jpeg-js utif tiff geotiff >/dev/null 2>&1 ||
    echo "install-deps: npm oracles not installed; their tests will skip" >&2
fi
