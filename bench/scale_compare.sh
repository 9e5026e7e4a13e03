#!/usr/bin/env bash
# Runs two or more builds of scale_bench alternately on the same cores at
# the same handle count, so that a change to the scale path is weighed
# against its base under the same load; prints each run's summary and,
# per build, the median and range of the CPU it used. Every build plays the
# same speech (bench/speech_amr.sh, made with the first build's encoder).
#
#   bench/scale_compare.sh ROUNDS BINARY... (QV_SCALE_* pass on)
set -euo pipefail
rounds=$1
shift
cores=${QV_SCALE_CPUS:-13,14}
speech=$("$(dirname "$0")/speech_amr.sh" "$(dirname "$(dirname "$1")")")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Results are kept by position, so two builds may share a file name.
for r in $(seq "$rounds"); do
  i=0
  for b in "$@"; do
    i=$((i + 1))
    taskset -c "$cores" "$b" "$speech" >>"$out/$i.json" 2>"$out/last.txt" || true
    echo "$i $b: $(cat "$out/last.txt")"
  done
done
python3 - "$out" "$@" <<'PY'
import json, os, statistics, sys
out = sys.argv[1]
for i, b in enumerate(sys.argv[2:], 1):
    rs = [json.loads(l) for l in open(os.path.join(out, "%d.json" % i)) if l.startswith("{")]
    cpu = [r["cpu_cores"] for r in rs]
    late = [r["late_ticks"] for r in rs]
    print("%d %s: %d runs, CPU median %.3f cores (range %.3f-%.3f), late ticks %s, missed %s, "
          "late buffers %s" % (i, b, len(rs), statistics.median(cpu), min(cpu), max(cpu), late,
                               [r["missed"] for r in rs], [r.get("late_buffers") for r in rs]))
PY
