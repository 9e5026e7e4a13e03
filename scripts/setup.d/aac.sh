#!/usr/bin/env bash
# The AAC codec's private library: a minimal LGPL libavcodec and libavutil
# (scripts/lib/libavcodec.sh) built once per machine into build/deps/native
# for the Linux build and, when their cross compilers are there (--windows
# installs them), into build/deps/<triple> for both Windows triples. A build
# with -DQV_AAC=OFF needs none of it. Safe to run again.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
export DEBIAN_FRONTEND=noninteractive

# deb_source; libavcodec_build, libavcodec_built
. "$root/scripts/lib/libavcodec.sh"

prefix=$root/build/deps/native
if ! libavcodec_built "$prefix"; then
  libavcodec_build "$root" "$prefix" "$root/build/deps/build-ffmpeg-native" "aac setup (native)" \
    --enable-pthreads --enable-pic
fi
for triple in i686-w64-mingw32 x86_64-w64-mingw32; do
  prefix=$root/build/deps/$triple
  libavcodec_built "$prefix" && continue
  if ! command -v "$triple-gcc-win32" >/dev/null; then
    echo "aac setup: no $triple-gcc-win32 (scripts/setup --windows installs it); $triple skipped"
    continue
  fi
  # The win32-threads compiler and a static libgcc: the DLLs need nothing
  # beyond Windows' own.
  libavcodec_build "$root" "$prefix" "$root/build/deps/build-ffmpeg-$triple" "aac setup ($triple)" \
    --enable-cross-compile --target-os=mingw32 --arch="${triple%%-*}" \
    --cross-prefix="$triple-" --cc="$triple-gcc-win32" --enable-w32threads \
    --extra-ldflags=-static-libgcc
done
exit 0
