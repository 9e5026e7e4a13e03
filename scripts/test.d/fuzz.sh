#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UBSan) and runs each
# for QV_FUZZ_SECONDS (default 60) from its corpus. Any crash fails the run.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${QV_FUZZ_SECONDS:-60}
cmake --preset native-fuzz >/dev/null
cmake --build --preset native-fuzz -j "$(nproc)"
shopt -s nullglob
for target in build/native-fuzz/tests/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus=tests/fuzz/corpus/$name
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  echo "--- $name for ${seconds}s"
  set +e
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1 \
    "$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="build/native-fuzz/$name-" \
    "$work" >"$work.log" 2>&1
  rc=$?
  set -e
  tail -n 12 "$work.log"
  rm -f "$work.log"
  rm -rf "$work"
  if [ "$rc" -ne 0 ]; then
    echo "fuzz: $name failed (artifacts in build/native-fuzz/)"
    exit 1
  fi
done
