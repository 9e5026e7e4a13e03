#!/usr/bin/env bash
# Builds native-release and runs every benchmark, the scale run and the peer
# decoders, writing the raw outputs to build/bench/ and the table of ratios
# to build/bench/table.md (the one docs/performance.md quotes).
#
# QV_BENCH_REPETITIONS (default 5) repeats each Google Benchmark and keeps
# the median; QV_SCALE_* and QV_PEER_* pass on to the scale run and
# peer_decoders.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=build/bench
mkdir -p "$out"
cmake --preset native-release >/dev/null
cmake --build --preset native-release -j "$(nproc)" >/dev/null
bin=build/native-release/bench
reps=${QV_BENCH_REPETITIONS:-5}

{
  echo "nproc: $(nproc)"
  grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //;s/^/cpu: /'
  echo "kernel: $(uname -r)"
  echo "date: $(date -u +%Y-%m-%dT%H:%MZ)"
  echo "commit: $(git rev-parse --short HEAD 2>/dev/null || echo none)"
  echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
} | tee "$out/machine.txt"

# Every Google Benchmark program but the real-time scale run.
for program in "$bin"/*_bench; do
  b=$(basename "$program")
  [ "$b" = scale_bench ] && continue
  echo "=== $b"
  "$bin/$b" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
    --benchmark_out="$out/$b.json" --benchmark_out_format=json | tee "$out/$b.txt"
done

echo "=== scale_bench"
"$bin/scale_bench" --benchmark_out="$out/scale_bench.json" --benchmark_out_format=json | tee "$out/scale_bench.txt"

echo "=== peer decoders"
bench/peer_decoders.sh build/native-release | tee "$out/peer_decoders.txt"

python3 bench/ratio_table.py "$out" | tee "$out/table.md"
