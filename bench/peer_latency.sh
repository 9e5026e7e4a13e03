#!/usr/bin/env bash
# Latency per mode on a clean network and with jitter: the library's sound
# held in the store (latency_bench: live with either reserve, file mode)
# and the smallest latency setting at which GStreamer plays the same kind of
# stream clean (gst_peer_bench: no buffer late or unrendered in any run), on
# one core. Prints one JSON line per setting.
#
#   bench/peer_latency.sh BUILD_DIR OUT_DIR
#
# QV_LATENCY_JITTERS ("0 60") the arrival jitters, QV_LATENCY_RUNS (3) the
# runs, QV_PEER_LATENCIES ("10 20 40 60 80 100 120") the settings tried,
# QV_PEER_HANDLES (64) the branches, QV_BENCH_CPU (12) the core.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
out=$2
mkdir -p "$out"
cpu=${QV_BENCH_CPU:-12}
runs=${QV_LATENCY_RUNS:-3}
speech=$("$root/bench/speech_amr.sh" "$build")
for j in ${QV_LATENCY_JITTERS:-0 60}; do
  QV_LATENCY_JITTER_MS=$j QVAUDIO_DRIVER=null taskset -c "$cpu" "$build/bench/latency_bench" \
    "$root/tools/sample/sample.amr" "$runs" 10 | sed 's/^/ours: /'
  clean=none
  for l in ${QV_PEER_LATENCIES:-10 20 40 60 80 100 120}; do
    ok=yes
    for r in $(seq "$runs"); do
      line=$(QV_PEER_JITTER_MS=$j QV_PEER_LATENCY_MS=$l QV_SCALE_HANDLES=${QV_PEER_HANDLES:-64} \
        QV_SCALE_SECONDS=10 QV_SCALE_WARMUP=2 taskset -c "$cpu" "$build/bench/gst_peer_bench" \
        "$speech" 2>/dev/null || true)
      echo "gstreamer: $line"
      echo "$line" | grep -q '"late_buffers": 0, "never_rendered": 0,' || ok=no
    done
    if [ "$ok" = yes ]; then
      clean=$l
      break
    fi
  done
  echo "gstreamer, jitter $j ms: smallest clean latency setting $clean ms"
done
