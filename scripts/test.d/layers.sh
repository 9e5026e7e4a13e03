#!/usr/bin/env bash
# The library's includes run downward only (scripts/check_includes), and the
# check itself still catches an upward include planted in a copy of the tree.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/check_includes

copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
cp -r src include codecs "$copy"/
sed -i '1i #include "interface/lock.h"' "$copy/src/base/trace.cpp"
if bash scripts/check_includes "$copy" 2>"$copy/verdict"; then
  echo "layers: an include from base up to interface went unnoticed" >&2
  exit 1
fi
grep -q 'src/base/trace.cpp:1: base includes interface/lock.h' "$copy/verdict" || {
  cat "$copy/verdict" >&2
  echo "layers: the planted include was not the one reported" >&2
  exit 1
}
echo "layers: a planted upward include is reported"
