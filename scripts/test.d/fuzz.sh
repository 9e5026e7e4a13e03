#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UBSan; fuzz_amr over
# an instrumented opencore-amrnb, scripts/setup.d/fuzz.sh) and runs
# each for QV_FUZZ_SECONDS (default 60) from its corpus. Any crash, and any
# expected target missing, fails the run.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${QV_FUZZ_SECONDS:-60}
# fuzz_amr links the instrumented opencore-amrnb (built once).
bash scripts/setup.d/fuzz.sh
cmake --preset native-fuzz >/dev/null
cmake --build --preset native-fuzz -j "$(nproc)"
shopt -s nullglob
# Every fuzz_*.cpp and every corpus names a target that must have been built:
# a stage that fuzzes less than it should must not pass.
expected=$(for f in tests/fuzz/fuzz_*.cpp tests/fuzz/corpus/fuzz_*/; do basename "$f" .cpp; done | sort -u)
if [ -z "$expected" ]; then
  echo "fuzz: no fuzz targets in tests/fuzz"
  exit 1
fi
missing=""
for name in $expected; do
  [ -x "build/native-fuzz/tests/fuzz/$name" ] || missing+=" $name"
done
if [ -n "$missing" ]; then
  echo "fuzz: expected targets not built:$missing"
  exit 1
fi
for name in $expected; do
  target=build/native-fuzz/tests/fuzz/$name
  corpus=tests/fuzz/corpus/$name
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  run_for=$seconds
  # The RTSP readers' target is small: 30 s cover it.
  [ "$name" = fuzz_rtsp ] && [ "$run_for" -gt 30 ] && run_for=30
  echo "--- $name for ${run_for}s"
  set +e
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1 \
    "$target" -max_total_time="$run_for" -print_final_stats=1 -artifact_prefix="build/native-fuzz/$name-" \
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
