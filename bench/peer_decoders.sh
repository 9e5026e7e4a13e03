#!/usr/bin/env bash
# Times ffmpeg's G.726 (g726le, 16 kbit/s) and AMR-NB decoders beside our own
# (qvdecode) on the same stream files, each as a whole process, with
# hyperfine (or /usr/bin/time when it is missing). Both write 16-bit PCM to
# /dev/null. A one-frame file of each kind gives the start-up cost alone.
#
#   bench/peer_decoders.sh [BUILD_DIR]     (default build/native-release)
#
# QV_PEER_MINUTES sets the stream length (default 30), QV_PEER_RUNS the runs
# per command (default 10). Raw results go to build/bench/peer/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/native-release}" && pwd)
out=$root/build/bench/peer
minutes=${QV_PEER_MINUTES:-30}
runs=${QV_PEER_RUNS:-10}
qvdecode=$build/bench/qvdecode
[ -x "$qvdecode" ] || { echo "peer_decoders: build $qvdecode first" >&2; exit 1; }
mkdir -p "$out"
cd "$out"

# The streams: speech from espeak-ng at 8 kHz, repeated to the length asked,
# as G.726-16 by ffmpeg's encoder and as AMR-NB 12.2 by sox (opencore).
if [ ! -s "stream-$minutes.amr" ] || [ ! -s "stream-$minutes.g726" ]; then
  espeak-ng -v en-us -s 150 -w speech.wav \
    "The quick brown fox jumps over the lazy dog. Audio arrives over the network, one frame at a time, and plays out in real time."
  sox speech.wav -r 8000 -c 1 -b 16 once.wav norm -3
  seconds=$(soxi -D once.wav)
  repeats=$(awk -v m="$minutes" -v s="$seconds" 'BEGIN { print int(m * 60 / s) }')
  sox once.wav "stream-$minutes.wav" repeat "$repeats"
  ffmpeg -v error -nostdin -y -i "stream-$minutes.wav" -c:a g726le -b:a 16k -f g726le "stream-$minutes.g726"
  sox "stream-$minutes.wav" -t amr-nb -C 7 "stream-$minutes.amr"
  # One frame of each: 40 ms of G.726, 20 ms of AMR.
  head -c 80 "stream-$minutes.g726" >one.g726
  head -c $((6 + 32)) "stream-$minutes.amr" >one.amr
fi

ffmpeg_g726() { echo "ffmpeg -v error -nostdin -threads 1 -f g726le -code_size 2 -sample_rate 8000 -i $1 -f s16le -y /dev/null"; }
ffmpeg_amr() { echo "ffmpeg -v error -nostdin -threads 1 -i $1 -f s16le -y /dev/null"; }
ours() { echo "$qvdecode $1 $2 /dev/null"; }

names=(ours-g726 ffmpeg-g726 ours-amr ffmpeg-amr ours-g726-start ffmpeg-g726-start ours-amr-start ffmpeg-amr-start)
commands=(
  "$(ours g726 "stream-$minutes.g726")" "$(ffmpeg_g726 "stream-$minutes.g726")"
  "$(ours amr "stream-$minutes.amr")" "$(ffmpeg_amr "stream-$minutes.amr")"
  "$(ours g726 one.g726)" "$(ffmpeg_g726 one.g726)"
  "$(ours amr one.amr)" "$(ffmpeg_amr one.amr)"
)

# Every command must work before it is timed.
for c in "${commands[@]}"; do
  eval "$c" || { echo "peer_decoders: failed: $c" >&2; exit 1; }
done

declare -A mean
if command -v hyperfine >/dev/null; then
  for i in "${!names[@]}"; do
    hyperfine -N --warmup 2 --runs "$runs" --export-json "${names[$i]}.json" "${commands[$i]}" >"${names[$i]}.txt"
    mean[${names[$i]}]=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"])' "${names[$i]}.json")
  done
  tool=hyperfine
else
  for i in "${!names[@]}"; do
    total=0
    for _ in $(seq "$runs"); do
      t=$( { /usr/bin/time -f %e bash -c "${commands[$i]}" 2>&1 >/dev/null; } | tail -n 1)
      total=$(awk -v a="$total" -v b="$t" 'BEGIN { print a + b }')
    done
    mean[${names[$i]}]=$(awk -v a="$total" -v n="$runs" 'BEGIN { print a / n }')
  done
  tool=/usr/bin/time
fi

frames_g726=$(( $(stat -c %s "stream-$minutes.g726") / 80 ))
{
  echo "peer decoders: $minutes min of speech, $runs runs each ($tool), mean wall time per process"
  for codec in g726 amr; do
    o=${mean[ours-$codec]}; f=${mean[ffmpeg-$codec]}
    os=${mean[ours-$codec-start]}; fs=${mean[ffmpeg-$codec-start]}
    awk -v c="$codec" -v o="$o" -v f="$f" -v os="$os" -v fs="$fs" 'BEGIN {
      printf "%-5s ours %.4f s, ffmpeg %.4f s: ffmpeg/ours %.2f; start-up alone ours %.4f s, ffmpeg %.4f s; without start-up ffmpeg/ours %.2f\n",
        c, o, f, f / o, os, fs, (f - fs) / (o - os) }'
  done
  echo "g726 frames of 320 samples: $frames_g726"
} | tee summary.txt
