#!/usr/bin/env bash
# Times ffmpeg's G.726 (g726le, 16 kbit/s) and AMR-NB decoders beside our own
# (qvdecode) on the same stream files, each as a whole process, interleaved:
# each round runs every command once, in an order that rotates from round to
# round, so both sides of a ratio share the machine's state. A file of one
# frame gives each side's start-up alone, which is subtracted. All write
# 16-bit PCM to /dev/null. Prints one JSON line per ratio (median and
# quartiles of the per-round ratios) and ffmpeg's count of AMR frames it
# would not decode against the comfort-noise frames in the file.
#
#   bench/peer_decoders.sh [BUILD_DIR]     (default build/native-release)
#
# QV_PEER_MINUTES sets the stream length (default 10), QV_PEER_ROUNDS the
# rounds (default 15). Streams and raw times go to build/bench/peer/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/native-release}" && pwd)
out=$root/build/bench/peer
minutes=${QV_PEER_MINUTES:-10}
rounds=${QV_PEER_ROUNDS:-15}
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

python3 - "$qvdecode" "$minutes" "$rounds" <<'PY'
import json, re, statistics, subprocess, sys, time
qvdecode, minutes, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
ffmpeg_g726 = ["ffmpeg", "-v", "error", "-nostdin", "-threads", "1", "-f", "g726le",
               "-code_size", "2", "-sample_rate", "8000", "-i"]
ffmpeg_amr = ["ffmpeg", "-v", "error", "-nostdin", "-threads", "1", "-i"]
tail = ["-f", "s16le", "-y", "/dev/null"]
commands = {
    "ours-g726": [qvdecode, "g726", f"stream-{minutes}.g726", "/dev/null"],
    "ffmpeg-g726": ffmpeg_g726 + [f"stream-{minutes}.g726"] + tail,
    "ours-amr": [qvdecode, "amr", f"stream-{minutes}.amr", "/dev/null"],
    "ffmpeg-amr": ffmpeg_amr + [f"stream-{minutes}.amr"] + tail,
    "ours-g726-start": [qvdecode, "g726", "one.g726", "/dev/null"],
    "ffmpeg-g726-start": ffmpeg_g726 + ["one.g726"] + tail,
    "ours-amr-start": [qvdecode, "amr", "one.amr", "/dev/null"],
    "ffmpeg-amr-start": ffmpeg_amr + ["one.amr"] + tail,
}
names = list(commands)
for name in names:  # every command must work before it is timed
    subprocess.run(commands[name], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
times = {name: [] for name in names}
for r in range(rounds):
    for k in range(len(names)):
        name = names[(r + k) % len(names)]
        start = time.perf_counter()
        subprocess.run(commands[name], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times[name].append(time.perf_counter() - start)
json.dump(times, open("times.json", "w"))

def quartiles(values):
    q = statistics.quantiles(values, n=4)
    return statistics.median(values), q[0], q[2]

for codec in ("g726", "amr"):
    for label, f in (("whole process", lambda n, r: times[n][r]),
                     ("without start-up", lambda n, r: times[n][r] - times[n + "-start"][r])):
        ratio = [f("ffmpeg-" + codec, r) / f("ours-" + codec, r) for r in range(rounds)]
        med, p25, p75 = quartiles(ratio)
        target = codec == "g726" and label == "without start-up"
        print(json.dumps({"measure": f"ffmpeg / ours, {codec.upper()} decode, {minutes} min of speech, {label}",
                          "kind": "ratio", "median": med, "p25": p25, "p75": p75,
                          "min": min(ratio), "max": max(ratio), "rounds": rounds,
                          "a_ns": statistics.median(times["ffmpeg-" + codec]) * 1e9,
                          "b_ns": statistics.median(times["ours-" + codec]) * 1e9,
                          "op": ">" if target else "", "limit": 1.0 if target else 0}))

# ffmpeg's AMR decoder against the frame types of the file: it says which
# frames it could not decode, one message each ("Last message repeated N
# times" folds repeats).
data = open(f"stream-{minutes}.amr", "rb").read()[6:]
sizes = [12, 13, 15, 17, 19, 20, 26, 31, 5, 6, 5, 5, 0, 0, 0, 0]
kinds = {}
i = 0
while i < len(data):
    kind = (data[i] >> 3) & 15
    kinds[kind] = kinds.get(kind, 0) + 1
    i += 1 + sizes[kind]
errors = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i",
                         f"stream-{minutes}.amr"] + tail, capture_output=True, text=True).stderr
said, last = {}, None
for line in errors.splitlines():
    m = re.search(r"Last message repeated (\d+) times", line)
    if m and last:
        said[last] += int(m.group(1))
        continue
    for key in ("Not yet implemented", "Corrupt bitstream"):
        if key in line:
            said[key] = said.get(key, 0) + 1
            last = key
print(json.dumps({"measure": "ffmpeg's AMR decoder on the sox-made file", "kind": "count",
                  "frames": sum(kinds.values()), "speech_frames": sum(kinds.get(k, 0) for k in range(8)),
                  "sid_frames": kinds.get(8, 0), "no_data_frames": kinds.get(15, 0),
                  "not_yet_implemented": said.get("Not yet implemented", 0),
                  "corrupt_bitstream": said.get("Corrupt bitstream", 0)}))
PY
