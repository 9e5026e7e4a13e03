#!/usr/bin/env bash
# The library against GStreamer on the same live AMR streams: scale_bench
# and gst_peer_bench alternately on the same two cores at each handle
# count, the order swapped from round to round, the same speech
# (bench/speech_amr.sh) and the same deadlines for both; then opencore
# alone (Debian's build, the one both link) on the same speech
# (amr_floor_bench) on a core of its own. Prints
# one JSON line per measure (median, range, runs) and keeps every run's
# line in OUT/peer-scale-N.jsonl.
#
#   bench/peer_scale.sh BUILD_DIR OUT_DIR
#
# QV_PEER_COUNTS ("64 256 1024") the handle counts, QV_PEER_RUNS (3) the
# rounds; QV_SCALE_CPUS (13,14) and QV_BENCH_CPU (12) the cores;
# QV_SCALE_SECONDS/WARMUP (20/5 here) and QV_PEER_LATENCY_MS (360) pass on.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
out=$2
mkdir -p "$out"
cores=${QV_SCALE_CPUS:-13,14}
cpu=${QV_BENCH_CPU:-12}
runs=${QV_PEER_RUNS:-3}
export QV_SCALE_SECONDS=${QV_SCALE_SECONDS:-20} QV_SCALE_WARMUP=${QV_SCALE_WARMUP:-5}
speech=$("$root/bench/speech_amr.sh" "$build")
pin() { local c=$1; shift; if command -v taskset >/dev/null; then taskset -c "$c" "$@"; else "$@"; fi; }

for n in ${QV_PEER_COUNTS:-64 256 1024}; do
  rm -f "$out/peer-scale-$n.jsonl"
  for r in $(seq "$runs"); do
    sides=(scale_bench gst_peer_bench)
    [ $((r % 2)) -eq 0 ] && sides=(gst_peer_bench scale_bench)
    for side in "${sides[@]}"; do
      QV_SCALE_HANDLES=$n pin "$cores" "$build/bench/$side" "$speech" \
        >>"$out/peer-scale-$n.jsonl" 2>"$out/last.txt" || true
      echo "=== $n, round $r: $(tail -n1 "$out/last.txt")" >&2
    done
  done
done
QV_RATIO_ROUNDS=${QV_FLOOR_ROUNDS:-100} pin "$cpu" "$build/bench/amr_floor_bench" \
  "$root/tools/sample/sample.amr" "" "$speech" \
  >"$out/peer-floor.jsonl" || true

python3 - "$out" ${QV_PEER_COUNTS:-64 256 1024} <<'PY'
import json, statistics, sys
out, counts = sys.argv[1], sys.argv[2:]
floor = None
for line in open(out + "/peer-floor.jsonl"):
    m = json.loads(line)
    if m["measure"] == "AMR 12.2 decode, the scale benchmarks' speech, opencore (Debian), ns per frame":
        floor = m["median"]
def show(measure, values, **extra):
    line = {"measure": measure, "kind": "peer", "median": statistics.median(values),
            "min": min(values), "max": max(values), "runs": len(values)}
    line.update(extra)
    print(json.dumps(line))
if floor:
    print(json.dumps({"measure": "decode floor, opencore (Debian) alone on the speech, ns per frame",
                      "kind": "peer", "median": floor, "runs": 1}))
for n in counts:
    rs = [json.loads(l) for l in open("%s/peer-scale-%s.jsonl" % (out, n)) if l.startswith("{")]
    ours = [r for r in rs if "peer" not in r]
    gst = [r for r in rs if r.get("peer") == "gstreamer"]
    if not ours or not gst:
        continue
    # CPU a frame took, times 50 frames a second: a run that fell behind
    # decoded fewer frames than were due and would look cheap per handle.
    per = lambda r: r["cpu_us_per_frame"] * 50e-6
    show("CPU per live AMR stream, ours, N=%s, s/s" % n, [per(r) for r in ours])
    show("CPU per live AMR stream, GStreamer, N=%s, s/s" % n, [per(r) for r in gst])
    # Rounds pair the runs that ran next to each other.
    show("CPU per live AMR stream, ours / GStreamer, N=%s" % n,
         [per(a) / per(b) for a, b in zip(ours, gst)], target="<= 0.5")
    if floor:
        show("per frame against opencore alone, ours, N=%s" % n,
             [per(r) / 50 / (floor * 1e-9) for r in ours], target="<= 1.06" if n == "1024" else "")
        show("per frame against opencore alone, GStreamer, N=%s" % n,
             [per(r) / 50 / (floor * 1e-9) for r in gst])
    show("late output buffers, ours, N=%s" % n, [r["late_buffers"] for r in ours])
    show("missed output buffers, ours, N=%s" % n, [r["missed"] for r in ours])
    show("late buffers, GStreamer, N=%s" % n, [r["late_buffers"] for r in gst])
    show("never rendered, GStreamer, N=%s" % n, [r["never_rendered"] for r in gst])
    show("late feeder ticks, ours, N=%s" % n, [r["late_ticks"] for r in ours])
    show("late feeder ticks, GStreamer, N=%s" % n, [r["late_ticks"] for r in gst])
    show("resident memory per stream, ours, N=%s, KiB" % n, [r["rss_kib_per_handle"] for r in ours],
         target="<= 64")
    show("resident memory per stream, GStreamer, N=%s, KiB" % n, [r["rss_kib_per_handle"] for r in gst])
    show("share of the frames due that were decoded in the window, ours, N=%s" % n,
         [r["frames_put"] / r["buffers_due"] for r in ours])
    show("share of the frames due that were rendered in the window, GStreamer, N=%s" % n,
         [r["frames_rendered"] / r["buffers_due"] for r in gst])
    show("threads, ours, N=%s" % n, [r["threads"] for r in ours])
    show("threads, GStreamer, N=%s" % n, [r["threads"] for r in gst])
    last = (n, ours, gst)
# The knee on 2 cores from the CPU a stream takes at the largest count (not
# from misses, which a shared machine makes unreliable), and as a share of
# what 2 cores could decode at the floor: floor * 50 / CPU per stream.
if floor and counts:
    n, ours, gst = last
    for side, rs in (("ours", ours), ("GStreamer", gst)):
        per = [r["cpu_us_per_frame"] * 50e-6 for r in rs]
        show("knee on 2 cores from the CPU per stream at N=%s, %s" % (n, side), [2 / p for p in per])
        show("knee on 2 cores / what 2 cores decode at the floor, %s" % side,
             [floor * 1e-9 * 50 / p for p in per], target=">= 0.75" if side == "ours" else "")
PY
