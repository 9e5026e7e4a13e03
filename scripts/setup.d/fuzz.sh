#!/usr/bin/env bash
# opencore-amrnb from Debian's source package, built with the fuzzing
# preset's instrumentation (clang, libFuzzer coverage, AddressSanitizer)
# into build/deps/fuzz, so that fuzz_amr is guided by the decoder's own
# branches. The packaged library gives the fuzzer nothing to follow.
# `scripts/setup --fuzz` runs it; the fuzz stage runs it itself.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
prefix=$root/build/deps/fuzz
[ -f "$prefix/lib/libopencore-amrnb.a" ] && exit 0

sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
. "$root/scripts/lib/opencore.sh"
flags="-O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address"
opencore_build "$root" "$root/build/deps/fuzz-build" "fuzz setup (instrumented)" \
  --with-pic --prefix="$prefix" CC=clang CXX=clang++ CFLAGS="$flags" CXXFLAGS="$flags" LDFLAGS="-fsanitize=address"
