#!/usr/bin/env bash
# What a live AMR frame costs beyond opencore-amrnb's decode, in
# instructions (callgrind counts them; unlike times they do not change with
# the machine's load): scale_bench at a few handles under callgrind, counted
# over its window only, split into opencore, libc's copies and locks, the
# library and the rest (bench/tools/callgrind_split.py), one column per run.
# Instructions leave out the kernel and the caches, which times include.
#
#   bench/overhead_profile.sh [BUILD_DIR]   (default build/native-release)
#
# QV_PROFILE_HANDLES (8), QV_PROFILE_SECONDS (4, the window),
# QV_PROFILE_WARMUP (2), QV_PROFILE_RUNS (2), QV_PROFILE_CPU (14). Profiles
# and outputs go to build/bench/profile/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/native-release}
command -v valgrind >/dev/null || {
  echo "overhead_profile: valgrind is needed (scripts/packages/bench.list)" >&2
  exit 1
}
[ -x "$build/bench/scale_bench" ] || { echo "overhead_profile: build $build/bench/scale_bench first" >&2; exit 1; }
speech=$("$root/bench/speech_amr.sh" "$build")
out=$root/build/bench/profile
rm -rf "$out" && mkdir -p "$out"
pin() { if command -v taskset >/dev/null; then taskset -c "${QV_PROFILE_CPU:-14}" "$@"; else "$@"; fi; }
profiles=()
for i in $(seq "${QV_PROFILE_RUNS:-2}"); do
  # The window's counts are dumped as run-N.out.1 (the run's end as run-N.out).
  QV_SCALE_HANDLES=${QV_PROFILE_HANDLES:-8} QV_SCALE_SECONDS=${QV_PROFILE_SECONDS:-4} \
    QV_SCALE_WARMUP=${QV_PROFILE_WARMUP:-2} pin valgrind --tool=callgrind \
    --callgrind-out-file="$out/run-$i.out" "$build/bench/scale_bench" "$speech" \
    >"$out/run-$i.json" 2>"$out/run-$i.log" || true
  # A run that fell behind took other paths (misses, concealment): say so.
  grep '^scale:' "$out/run-$i.log" >&2 || { echo "overhead_profile: run $i failed" >&2; exit 1; }
  profiles+=("$out/run-$i.out.1")
done
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo none)
git -C "$root" diff --quiet HEAD -- src codecs 2>/dev/null || commit="$commit with uncommitted changes"
echo "commit $commit, ${QV_PROFILE_HANDLES:-8} handles"
python3 "$root/bench/tools/callgrind_split.py" --table "${profiles[@]}"
