#!/usr/bin/env bash
# The sound-quality bench: makes the references once (a -6 dBFS 400 Hz tone
# and espeak-ng speech, 20 s each at 8 kHz, and their AMR 12.2 files through
# sox; without dither, so they are the same bytes on every machine), then
# runs quality_bench QV_QUALITY_RUNS times (3), one JSON file a run, and
# prints the table (bench/quality_table.py); exits 1 when a target of a
# built pacing is missed.
#
#   bench/quality_bench.sh [BUILD_DIR [OUT_DIR]]
#
# BUILD_DIR (build/native-release) must hold bench/quality_bench
# (-DQV_BUILD_BENCH=ON); OUT_DIR (build/bench/quality) takes the runs and
# GStreamer's files. QV_QUALITY_PORT passes on. Each run takes about 2
# minutes (4 codecs, 20 s of play-out each, and the analysis).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/native-release}
out=${2:-$root/build/bench/quality}
runs=${QV_QUALITY_RUNS:-3}
refs=$root/build/bench/quality-refs
bench=$build/bench/quality_bench
[ -x "$bench" ] || { echo "quality_bench.sh: no $bench (configure with -DQV_BUILD_BENCH=ON)" >&2; exit 1; }
for tool in espeak-ng sox gst-launch-1.0; do
  command -v "$tool" >/dev/null || { echo "quality_bench.sh: $tool is missing (scripts/setup)" >&2; exit 1; }
done

if [ ! -s "$refs/speech.amr" ]; then
  mkdir -p "$refs"
  sox -D -n -r 8000 -c 1 -b 16 "$refs/tone.wav" synth 20 sine 400 vol 0.5
  espeak-ng -v en-us -s 150 -w "$refs/spoken.wav" \
    "The camera at the north gate reports a delivery van waiting outside. \
     Please open the barrier and ask the driver to stop at the loading bay. \
     The second camera shows two people walking towards the main entrance. \
     Check their badges at the desk before they go in. \
     The alarm on the third floor was a test, and nothing else needs to be done tonight. \
     Thank you, and keep the channel open until the van has left the site."
  sox -D "$refs/spoken.wav" -r 8000 -c 1 -b 16 "$refs/speech.wav" norm -3 trim 0 20
  rm "$refs/spoken.wav"
  for name in tone speech; do
    sox "$refs/$name.wav" -t amr-nb -C 7 "$refs/$name.amr"
  done
fi

rm -rf "$out" && mkdir -p "$out"
for i in $(seq "$runs"); do
  echo "=== quality_bench run $i of $runs" >&2
  "$bench" "$refs" "$out" >"$out/quality-$i.jsonl"
done
python3 "$root/bench/quality_table.py" "$out"
