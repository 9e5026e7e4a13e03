#!/usr/bin/env bash
# Each feature's cost on live AMR handles: scale_bench with plain handles
# and with each feature on every handle, alternately on the same two cores
# at the same count, the order rotating from round to round; the ratio of
# CPU per stream is formed per round against the plain run of that round.
# A feature this build lacks (its handle does not open) is reported as such.
#
#   bench/feature_scale.sh BUILD_DIR OUT_DIR
#
# QV_FEATURE_HANDLES (256), QV_FEATURE_RUNS (3) rounds, QV_SCALE_CPUS
# (13,14); QV_SCALE_SECONDS/WARMUP (15/5 here) pass on. Every run's line
# stays in OUT/feature-NAME.jsonl.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
out=$2
mkdir -p "$out"
cores=${QV_SCALE_CPUS:-13,14}
runs=${QV_FEATURE_RUNS:-3}
export QV_SCALE_HANDLES=${QV_FEATURE_HANDLES:-256}
export QV_SCALE_SECONDS=${QV_SCALE_SECONDS:-15} QV_SCALE_WARMUP=${QV_SCALE_WARMUP:-5}
speech=$("$root/bench/speech_amr.sh" "$build")
# name and the settings it runs with
features=(
  "plain|"
  "conceal|QV_SCALE_FLAGS=1"
  "stretch|QV_SCALE_FLAGS=2"
  "adaptive|QV_SCALE_FLAGS=4"
  "conceal-stretch-adaptive|QV_SCALE_FLAGS=7"
  "gain|QV_SCALE_GAIN=150"
  "tap|QV_SCALE_TAP=1"
  "stats|QV_SCALE_STATS=1"
  "all|QV_SCALE_FLAGS=7 QV_SCALE_GAIN=150 QV_SCALE_TAP=1 QV_SCALE_STATS=1"
)
for f in "${features[@]}"; do rm -f "$out/feature-${f%%|*}.jsonl"; done
count=${#features[@]}
for r in $(seq "$runs"); do
  for k in $(seq 0 $((count - 1))); do
    f=${features[$(((k + r) % count))]}
    name=${f%%|*}
    # shellcheck disable=SC2086
    env ${f#*|} taskset -c "$cores" "$build/bench/scale_bench" "$speech" \
      >>"$out/feature-$name.jsonl" 2>"$out/last.txt" || true
    echo "=== $name, round $r: $(tail -n1 "$out/last.txt")" >&2
  done
done
python3 - "$out" "${features[@]%%|*}" <<'PY'
import json, statistics, sys
out, names = sys.argv[1], sys.argv[2:]
def runs(name):
    try:
        return [json.loads(l) for l in open("%s/feature-%s.jsonl" % (out, name)) if l.startswith("{")]
    except OSError:
        return []
plain = runs("plain")
per = lambda r: r["cpu_us_per_frame"] * 50e-6  # CPU per frame put, as a stream's s/s
for name in names[1:]:
    rs = runs(name)
    if not rs:
        print(json.dumps({"measure": "CPU per live AMR stream, %s / plain" % name, "kind": "feature",
                          "median": None, "runs": 0, "note": "not built here (the handle did not open)"}))
        continue
    # Both lists are in round order: the k-th run of each was in round k.
    ratios = [per(a) / per(b) for a, b in zip(rs, plain)]
    line = {"measure": "CPU per live AMR stream, %s / plain, N=%d" % (name, rs[0]["handles"]),
                      "kind": "feature", "median": statistics.median(ratios), "min": min(ratios),
                      "max": max(ratios), "runs": len(ratios),
                      "plain_s_per_s": statistics.median(per(r) for r in plain),
                      "feature_s_per_s": statistics.median(per(r) for r in rs),
                      "missed": [r["missed"] for r in rs], "late_buffers": [r["late_buffers"] for r in rs]}
    if name == "conceal-stretch-adaptive":
        line["target"] = "<= 1.10"
    print(json.dumps(line))
PY
