#!/usr/bin/env bash
# Builds native-release with its benchmarks and runs them all, then prints
# one table (measure, target, median, spread, runs, pass/fail) and exits
# non-zero when a target is missed. Raw outputs go to build/bench/run/.
#
#   bench/run_all.sh
#
# Cores: single-threaded measures run on QV_BENCH_CPU (12), the scale runs
# on QV_SCALE_CPUS (13,14: two cores), the driver rate on QV_RATE_CPUS
# (13,14). QV_BENCH_RUNS (3) runs of ratio_bench, QV_RATIO_ROUNDS rounds each
# (300); QV_BUILD_JOBS the build's jobs. QV_SCALE_HANDLES (2000) is the count held to the target;
# QV_SCALE_KNEE ("1024 1280 1536 1792") further counts for the knee, each
# QV_SCALE_RUNS (3) times (about 23 minutes in all); QV_SCALE_SECONDS/WARMUP pass on (80/10, so
# resident memory is read after 90 s). Every scale handle plays its own
# stream of the same speech (bench/speech_amr.sh). Then bench/peer_scale.sh
# runs the library and GStreamer alternately at QV_PEER_COUNTS (64 256
# 1024), QV_PEER_RUNS (3) rounds of QV_PEER_SECONDS/WARMUP (20/5; about 9
# minutes). QV_PEER_MINUTES/ROUNDS pass on to peer_decoders.sh. The AMR floor (amr_floor_bench, QV_BENCH_RUNS runs on
# QV_BENCH_CPU) weighs Debian's opencore-amrnb against its -O3 rebuild
# (bench/opencore_o3.sh). The instructions a live frame costs beyond
# opencore's decode (bench/overhead_profile.sh, callgrind, QV_PROFILE_CPU
# the scale runs' last core) are printed after the table, and where a frame's time goes
# at 1,024 handles (bench/time_profile.sh, perf, two runs on the scale cores). Each
# feature's cost against plain handles (bench/feature_scale.sh, about 9 minutes) is
# in the table. Then the sound on a bad network
# (bench/quality_bench.sh, QV_QUALITY_RUNS runs, unpinned: it plays in real
# time), whose table comes first, and whose missed targets also fail.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=build/bench/run
rm -rf "$out" && mkdir -p "$out"
cpu=${QV_BENCH_CPU:-12}
scale_cpus=${QV_SCALE_CPUS:-13,14}
rate_cpus=${QV_RATE_CPUS:-13,14}
runs=${QV_BENCH_RUNS:-3}
scale_runs=${QV_SCALE_RUNS:-3}
export QV_SCALE_HANDLES=${QV_SCALE_HANDLES:-2000} QV_SCALE_CPUS=$scale_cpus
pin() { local cores=$1; shift; if command -v taskset >/dev/null; then taskset -c "$cores" "$@"; else "$@"; fi; }

cmake --preset native-release -DQV_BUILD_BENCH=ON >/dev/null
cmake --build --preset native-release -j "${QV_BUILD_JOBS:-$(nproc)}" >/dev/null
bin=build/native-release/bench
o3=$(bench/spandsp_o3.sh)
opencore_o3=$(bench/opencore_o3.sh)
speech=$(bench/speech_amr.sh build/native-release)

{
  echo "nproc: $(nproc --all) ($(nproc) allowed to this script)"
  grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //;s/^/cpu: /'
  echo "kernel: $(uname -r)"
  echo "date: $(date -u +%Y-%m-%dT%H:%MZ)"
  echo "commit: $(git rev-parse --short HEAD 2>/dev/null || echo none)"
  echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "cores: ratios $cpu, scale $scale_cpus, driver rate $rate_cpus"
} | tee "$out/machine.txt" >&2

for i in $(seq "$runs"); do
  echo "=== ratio_bench run $i of $runs" >&2
  pin "$cpu" "$bin/ratio_bench" "$o3" >"$out/ratio-$i.jsonl" || true
done
for i in $(seq "$runs"); do
  echo "=== amr_floor_bench run $i of $runs" >&2
  pin "$cpu" "$bin/amr_floor_bench" tools/sample/sample.amr "$opencore_o3" "$speech" >"$out/amr-floor-$i.jsonl" || true
done
echo "=== driver_rate_bench" >&2
pin "$rate_cpus" "$bin/driver_rate_bench" --benchmark_out="$out/driver_rate.json" \
  --benchmark_out_format=json >"$out/driver_rate.txt" || true
for n in $QV_SCALE_HANDLES ${QV_SCALE_KNEE:-1024 1280 1536 1792}; do
  for i in $(seq "$scale_runs"); do
    echo "=== scale_bench, $n handles, run $i of $scale_runs" >&2
    QV_SCALE_HANDLES=$n pin "$scale_cpus" "$bin/scale_bench" "$speech" >>"$out/scale-$n.json" 2>>"$out/scale-$n.txt" || true
    tail -n1 "$out/scale-$n.txt" >&2
  done
done
echo "=== the library against GStreamer on the same live streams" >&2
QV_BENCH_CPU=$cpu QV_SCALE_CPUS=$scale_cpus QV_SCALE_SECONDS=${QV_PEER_SECONDS:-20} \
  QV_SCALE_WARMUP=${QV_PEER_WARMUP:-5} bench/peer_scale.sh build/native-release "$out" \
  >"$out/peer-scale-summary.jsonl" || true
echo "=== each feature's cost against plain handles" >&2
QV_SCALE_CPUS=$scale_cpus bench/feature_scale.sh build/native-release "$out/features" \
  >"$out/feature-summary.jsonl" || true
echo "=== peer decoders" >&2
pin "$cpu" bench/peer_decoders.sh build/native-release >"$out/peer.jsonl" || true

echo "=== the overhead over the codec, in instructions" >&2
QV_PROFILE_CPU=${QV_PROFILE_CPU:-${scale_cpus##*,}} bench/overhead_profile.sh build/native-release \
  >"$out/overhead.md" || true

echo "=== where a live frame's time goes, 1,024 handles" >&2
QV_SCALE_CPUS=$scale_cpus bench/time_profile.sh "$out/time-profile" \
  "$(git rev-parse --short HEAD 2>/dev/null || echo this)=$bin/scale_bench" >"$out/time-profile.md" || true

echo "=== quality bench" >&2
quality=0
bench/quality_bench.sh build/native-release "$out/quality" >"$out/quality.md" || quality=$?
cat "$out/quality.md"

python3 bench/bench_table.py "$out" | tee "$out/table.md"
cat "$out/overhead.md" "$out/time-profile.md"
exit "$quality"
