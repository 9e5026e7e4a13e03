#!/usr/bin/env bash
# Builds opencore-amrnb from Debian's source package at -O3 into
# build/deps/opencore-o3 (a shared library), beside Debian's own build, so
# that the AMR decoding floor can be weighed at the codec's best. The
# product keeps linking Debian's library; only the benchmarks load this one.
# Safe to run again; prints the library's path.
#
#   bench/opencore_o3.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=$root/build/deps/opencore-o3
lib=$prefix/lib/libopencore-amrnb.so

sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
. "$root/scripts/lib/opencore.sh"

if [ ! -e "$lib" ]; then
  # The later options win over opencore_build's static-only ones.
  opencore_build "$root" "$root/build/deps/opencore-o3-tree" opencore_o3 \
    --prefix="$prefix" --disable-amrwb-decoder --enable-shared --disable-static \
    CFLAGS="-O3" CXXFLAGS="-O3" >&2
fi
echo "$lib"
