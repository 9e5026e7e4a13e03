#!/usr/bin/env bash
# Makes the speech the scale benchmarks feed: espeak-ng reading a few
# passages in different voices and speeds, at 8 kHz, encoded by
# opencore-amrnb's encoder at 12.2 kbit/s with DTX off (bench/tools/
# amr_encode.cpp, so every frame is a speech frame), QV_SPEECH_SECONDS long (120: 6,000 frames, enough for each
# of a few thousand handles to start at a frame of its own). Made once;
# prints the file's path.
#
#   bench/speech_amr.sh [BUILD_DIR [OUT_DIR]]
#   (defaults build/native-release, build/bench/speech)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
encode=${1:-$root/build/native-release}/bench/amr_encode
out=${2:-$root/build/bench/speech}
seconds=${QV_SPEECH_SECONDS:-120}
file=$out/speech-$seconds.amr
if [ -s "$file" ]; then
  echo "$file"
  exit 0
fi
[ -x "$encode" ] || { echo "speech_amr: build $encode first" >&2; exit 1; }
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passages=(
  "en-us|150|Audio arrives over the network one frame at a time, and each frame must play out before the next is due. A camera at the gate speaks to the desk, and the desk answers."
  "en-gb|170|Seven hundred and twelve cameras report to this server tonight. Three of them are at the loading bay, where the lights went out at half past nine."
  "en-us+f3|135|Please step back from the door. The visitor's badge is not valid after six o'clock, and the guard will come down to let you in."
  "en-gb+m3|185|When the line is quiet the decoder still runs, because silence is sound too, and the listener should hear the room rather than nothing at all."
  "en-us+f1|160|Numbers are read slowly: four, nine, two, zero, eight, one. If you did not hear them, press the call button and we will read them again."
)
i=0
for p in "${passages[@]}"; do
  IFS='|' read -r voice speed text <<<"$p"
  espeak-ng -v "$voice" -s "$speed" -w "$work/p$i.wav" "$text"
  sox "$work/p$i.wav" -r 8000 -c 1 -b 16 "$work/q$i.wav" norm -3 pad 0 0.4
  i=$((i + 1))
done
sox "$work"/q*.wav "$work/once.wav"
once=$(soxi -D "$work/once.wav")
repeats=$(awk -v s="$seconds" -v o="$once" 'BEGIN { print int(s / o) }')
sox "$work/once.wav" "$work/long.wav" repeat "$repeats" trim 0 "$seconds"
sox "$work/long.wav" -t raw -e signed -b 16 "$work/long.raw"
"$encode" "$work/long.raw" "$work/speech.amr" 2>/dev/null
mv "$work/speech.amr" "$file"
echo "$file"
