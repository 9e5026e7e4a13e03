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
# The targets run side by side, as many at once as there are cores: each
# is one process on one core, so a 2-core machine fuzzes as long in half
# the time. Each keeps its own log, printed in turn when all are done.
runs=$(mktemp -d)
fuzz_one() {
  local name=$1 target=build/native-fuzz/tests/fuzz/$1 corpus=tests/fuzz/corpus/$1
  local work=$runs/$1 run_for=$seconds
  mkdir "$work"
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  # The RTSP readers' target is small: 30 s cover it.
  [ "$name" = fuzz_rtsp ] && [ "$run_for" -gt 30 ] && run_for=30
  echo "--- $name for ${run_for}s" >"$work.log"
  local rc=0
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1 \
    "$target" -max_total_time="$run_for" -print_final_stats=1 -artifact_prefix="build/native-fuzz/$name-" \
    "$work" >>"$work.log" 2>&1 || rc=$?
  echo "$rc" >"$work.rc"
}
slots=$(nproc)
for name in $expected; do
  while [ "$(jobs -rp | wc -l)" -ge "$slots" ]; do wait -n || true; done
  fuzz_one "$name" &
done
wait
failed=""
for name in $expected; do
  head -n 1 "$runs/$name.log"
  tail -n 12 "$runs/$name.log"
  [ "$(cat "$runs/$name.rc")" = 0 ] || failed+=" $name"
done
rm -rf "$runs"
if [ -n "$failed" ]; then
  echo "fuzz: failed:$failed (artifacts in build/native-fuzz/)"
  exit 1
fi
