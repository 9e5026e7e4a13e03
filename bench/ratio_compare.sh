#!/usr/bin/env bash
# Runs two or more builds of ratio_bench alternately on the same cores, so
# that a change to the store or a front is weighed against its base under
# the same load; per build and measure it prints the median of the runs'
# medians, their range, and the number of runs. The front rows also give
# the cost the front adds to the bare decode (a_ns - b_ns).
#
#   bench/ratio_compare.sh RUNS BINARY... (QV_RATIO_ONLY, QV_RATIO_ROUNDS pass on)
set -euo pipefail
runs=$1
shift
cores=${QV_RATIO_CPUS:-13,14}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Results are kept by position, so two builds may share a file name.
for r in $(seq "$runs"); do
  i=0
  for b in "$@"; do
    i=$((i + 1))
    taskset -c "$cores" "$b" 2>/dev/null | grep '^{' >>"$out/$i.json" || true
  done
done
python3 - "$out" "$@" <<'PY'
import collections, json, os, statistics, sys
out = sys.argv[1]
for i, b in enumerate(sys.argv[2:], 1):
    rows = collections.defaultdict(list)
    for line in open(os.path.join(out, "%d.json" % i)):
        r = json.loads(line)
        rows[r["measure"]].append(r["median"])
        if "a_ns" in r and "bare codec" in r["measure"]:
            rows[r["measure"].split(" /")[0] + " minus bare decode, ns"].append(r["a_ns"] - r["b_ns"])
    for measure, values in rows.items():
        print("%d %s | %s | median %.4g | range %.4g-%.4g | %d runs" % (
            i, b, measure, statistics.median(values), min(values), max(values), len(values)))
PY
