#!/usr/bin/env bash
# The library's includes run downward only (scripts/check_includes), and the
# check itself still catches each planted include below, in a copy of the
# tree, and names it.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/check_includes

# file to plant in | include | what the verdict must say
plants=(
  "src/base/trace.cpp|interface/lock.h|src/base/trace.cpp:1: base includes interface/lock.h"
  "src/platform/posix/drivers/null_driver.cpp|platform/posix/winmm/winmm.h|null_driver.cpp:1: drivers includes platform/posix/winmm/winmm.h (winmm)"
  "src/device/audio.cpp|platform/posix/testing/virtual_audio.h|src/device/audio.cpp:1: device includes platform/posix/testing/virtual_audio.h (testing)"
  "src/platform/posix/kernel/kernel.cpp|platform/posix/testing/kernel_test_hooks.h|kernel.cpp:1: kernel includes platform/posix/testing/kernel_test_hooks.h (testing)"
  "src/platform/posix/winmm/winmm.cpp|platform/posix/drivers/silent_stream.h|winmm.cpp:1: winmm includes platform/posix/drivers/silent_stream.h (drivers)"
)
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
for plant in "${plants[@]}"; do
  IFS='|' read -r file include says <<<"$plant"
  rm -rf "${copy:?}"/*
  cp -r src include codecs "$copy"/
  sed -i "1i #include \"$include\"" "$copy/$file"
  if bash scripts/check_includes "$copy" 2>"$copy/verdict"; then
    echo "layers: $include planted in $file went unnoticed" >&2
    exit 1
  fi
  grep -qF "$says" "$copy/verdict" || {
    cat "$copy/verdict" >&2
    echo "layers: the include planted in $file was not the one reported" >&2
    exit 1
  }
  echo "layers: $include planted in $file is reported"
done
