#!/usr/bin/env bash
# Builds spandsp from Debian's source package at -O3 into
# build/deps/spandsp-o3, beside Debian's own build, so that the codec
# benchmarks can weigh our codecs against the peer at its best. Safe to run
# again; prints the library's path.
#
#   bench/spandsp_o3.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=$root/build/deps/spandsp-o3
work=$root/build/deps/src
lib=$prefix/lib/libspandsp.so

sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
. "$root/scripts/lib/deb_src.sh"

if [ ! -e "$lib" ]; then
  src=$(deb_source "$root" spandsp) || src=""
  if [ -z "$src" ]; then
    # apt-get source unpacks nothing when Debian's packaging diff cannot be
    # fetched; the upstream tarball it did fetch is the same code without
    # Debian's build patches.
    orig=$(find "$work" -maxdepth 1 -name 'spandsp_*.orig.tar.*' | head -n1)
    [ -n "$orig" ] || { echo "spandsp_o3: no spandsp source" >&2; exit 1; }
    echo "spandsp_o3: Debian's packaging diff is missing; building $(basename "$orig") as it is" >&2
    tar -xf "$orig" -C "$work"
    src=$(find "$work" -maxdepth 1 -type d -name 'spandsp-*' | head -n1)
  fi
  echo "spandsp_o3: building $src at -O3" >&2
  (cd "$src" &&
    ./configure -q --disable-static --enable-shared --prefix="$prefix" CFLAGS="-O3" &&
    make -s -C src -j"$(nproc)" && make -s -C src install) >&2
fi
echo "$lib"
