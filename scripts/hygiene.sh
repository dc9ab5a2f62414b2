#!/usr/bin/env bash
# Checks that a native build links and includes only what the stack may use.
#  1. Every library and program of the build may NEED only the C and C++
#     run-times, libm, libgcc, pthread, dl, zlib, OpenAL, the sanitizer
#     run-times and the stack's own libraries.
#  2. Nothing in the full dependency closure (ldd) is an image or audio codec
#     library.
#  3. No compile command uses an include directory outside the tree other
#     than the compiler's own, zlib's, OpenAL's, GoogleTest's, Google
#     Benchmark's and stb's, and no source includes a system codec header.
# Usage: scripts/hygiene.sh BUILD_DIR
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:?usage: hygiene.sh BUILD_DIR}
BUILD=$(cd "$BUILD" && pwd)
bad=0

allowed_needed='^(libc\.so|libm\.so|libstdc\+\+\.so|libgcc_s\.so|libpthread\.so|libdl\.so|libz\.so|libopenal\.so|ld-linux|libasan\.so|libubsan\.so|libtsan\.so|librt\.so|lib(pagra|sonav|sonavfile|zyn|pictal|tagrim|zyndraw|aulix)\.so)'
codec_libs='lib(jpeg|turbojpeg|tiff|png|gif|webp|openjp|jxl|heif|avif|ogg|vorbis|vorbisenc|vorbisfile|FLAC|opus|sndfile|mpg123|mp3lame|speex|SDL|alut|gsm|twolame|theora|avcodec|avformat)[^/ ]*\.so'

mapfile -t bins < <(find "$BUILD/lib" "$BUILD/bin" -maxdepth 1 -type f \( -name '*.so*' -o -perm -u+x \) 2>/dev/null | sort)
if [ ${#bins[@]} -eq 0 ]; then
  echo "hygiene: no binaries found in $BUILD" >&2
  exit 1
fi
for f in "${bins[@]}"; do
  file -b "$f" | grep -q ELF || continue
  while read -r lib; do
    # Benchmark programs also link the benchmark library.
    if [[ $(basename "$f") == bench_* && $lib == libbenchmark* ]]; then continue; fi
    if ! [[ $lib =~ $allowed_needed ]]; then
      echo "hygiene: $(basename "$f") links $lib, which the stack may not use"
      bad=1
    fi
  done < <(readelf -d "$f" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  if ldd "$f" 2>/dev/null | grep -Eo "$codec_libs" | sort -u | grep -q .; then
    echo "hygiene: $(basename "$f") pulls in a codec library: $(ldd "$f" | grep -Eo "$codec_libs" | sort -u | tr '\n' ' ')"
    bad=1
  fi
done

if [ -f "$BUILD/compile_commands.json" ]; then
  while read -r dir; do
    case "$dir" in
      "$ROOT"|"$ROOT"/*|"$BUILD"|"$BUILD"/*) ;;
      /usr/include/stb|/usr/include/AL|/usr/include/gtest*|/usr/include/gmock*|/usr/include/benchmark*) ;;
      /usr/src/googletest/*|/usr/src/gtest*|/usr/src/gmock*) ;;
      /usr/x86_64-w64-mingw32/include) ;;
      *) echo "hygiene: include directory outside the tree: $dir"; bad=1 ;;
    esac
  done < <(python3 - "$BUILD/compile_commands.json" <<'PY'
import json, shlex, sys, os
seen = set()
for e in json.load(open(sys.argv[1])):
    args = e.get("arguments") or shlex.split(e["command"])
    it = iter(range(len(args)))
    for i in it:
        a = args[i]
        for flag in ("-I", "-isystem", "-iquote", "-idirafter"):
            if a == flag and i + 1 < len(args):
                p = args[i + 1]
            elif a.startswith(flag) and len(a) > len(flag) and flag == "-I":
                p = a[2:]
            else:
                continue
            p = os.path.normpath(os.path.join(e["directory"], p))
            if p not in seen:
                seen.add(p); print(p)
PY
)
else
  echo "hygiene: $BUILD/compile_commands.json is missing" >&2
  bad=1
fi

if grep -rnE --include='*.c' --include='*.cpp' --include='*.h' --include='*.hpp' \
     '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](jpeglib|jerror|jconfig|jmorecfg|turbojpeg|tiffio|tiff|tiffconf|tiffvers|png|sndfile|alut)\.h[>"]|^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](ogg|vorbis|SDL|SDL2|libpng|libtiff)/' \
     "$ROOT" --exclude-dir='build*' --exclude-dir=.git --exclude-dir=.cache; then
  echo "hygiene: a source includes a system codec header (above)"
  bad=1
fi

if [ $bad -eq 0 ]; then
  echo "hygiene: ok (${#bins[@]} binaries checked)"
fi
exit $bad
