#!/usr/bin/env bash
# Real sound: a private PulseAudio server with null sinks stands in for the
# sound card, ALSA's pulse plugin routes ALSA's "default" device to it, and
# the native release build plays and records through our alsa driver.
#   0. Sound goes on after the device ran dry (an underrun).
#   1. qvplay plays the AMR and the G.726 sample; the speaker sink's monitor,
#      recorded with parec, matches the decoded reference.
#   2. ffmpeg streams the sample over RTP (AMR, G.726-16, G.711 mu-law and
#      A-law) to qvplay; likewise. qvplay plays a raw G.711 file.
#   2b. A second sink is a second ALSA PCM: qvplay lists it and plays on it,
#      and only its monitor hears the stream.
#   2c. GStreamer's RTSP server (the test bed) serves the speech as G.711
#      mu-law; qvplay rtsp:// over TCP and UDP plays it, recorded back.
#   2d. qvplay plays an AMR-WB file on a 16 kHz handle; recorded at 16 kHz it
#      matches opencore's decode, and a 6 kHz tone in it survives.
#   2e. ffmpeg streams the same sound as AAC over RTP (mpeg4-generic, the
#      config from its SDP); recorded at 16 kHz it matches ffmpeg's decode.
#   3. A tone played into the "mic" sink, whose monitor is the default
#      source, reaches qvtalk; its packets decode back to the tone.
#      Opening it turns the microphone's capture volume full up.
#   3b. A real echo path: module-loopback takes the speaker sink's monitor
#      into the "mic" sink (latency 60 and 200 ms); a decoder handle plays
#      speech while two talk channels record, one cancelling the echo; the
#      echo return loss enhancement between them, second by second, must reach
#      20 dB in the median second of those in which the echo sat still
#      (measured on the microphone against the speech; run again, up to three
#      times, only when fewer than three seconds could be judged).
#   4. The volume set through the library reads back, and the sink has it.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QV_REAL_AUDIO_BUILD:-$root/build/native-release}
if [ ! -x "$build/tools/qvplay" ] || [ ! -x "$build/tests/qv_audio_compare" ] ||
  [ ! -x "$build/tests/qv_alsa_underrun" ] || [ ! -x "$build/tests/qv_amrwb_encode" ] ||
  [ ! -x "$build/tests/qv_echo_loopback" ]; then
  cmake --preset native-release >/dev/null
  cmake --build --preset native-release -j "$(nproc)" --target qvplay qvtalk qv_audio_compare \
    qv_alsa_underrun qv_amrwb_encode qv_echo_loopback
fi
qvplay=$build/tools/qvplay
qvtalk=$build/tools/qvtalk
compare=$build/tests/qv_audio_compare
underrun=$build/tests/qv_alsa_underrun
amrwb_encode=$build/tests/qv_amrwb_encode
echo_loopback=$build/tests/qv_echo_loopback
sample=$build/tools/sample

work=$(mktemp -d /tmp/qv-real-audio.XXXXXX)
export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset PULSE_SERVER PULSE_SINK PULSE_SOURCE
pids=()
server_pid=""
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  if [ -n "${QV_KEEP_WORK:-}" ]; then echo "real_audio: files kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

fail() { echo "real_audio: FAIL: $*" >&2; exit 1; }
step() { echo "--- $*"; }

# norewinds: a null sink that rewinds to mix in a new stream has already
# handed the monitor what it rendered before, so the monitor would lose the
# first second or so of every stream.

# ALSA reads this file instead of its own, so the machine's set-up is left alone.
cat >"$work/alsa.conf" <<'EOF'
</usr/share/alsa/alsa.conf>
pcm.!default { type pulse }
ctl.!default { type pulse }
pcm.desk { type pulse device desk hint { show on description "desk" } }
EOF
export ALSA_CONFIG_PATH=$work/alsa.conf
# For a ThreadSanitizer build: PulseAudio's own threads are not ours to judge.
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1} suppressions=$root/tests/real_audio/tsan.supp"
export QVAUDIO_DRIVER=alsa

pulseaudio -n --daemonize=yes --exit-idle-time=-1 --disallow-exit --use-pid-file=yes \
  --load=module-native-protocol-unix \
  --load="module-null-sink sink_name=spk norewinds=1" \
  --load="module-null-sink sink_name=mic norewinds=1" \
  --load="module-null-sink sink_name=desk norewinds=1" \
  2>"$work/pulseaudio.log" || { cat "$work/pulseaudio.log" >&2; fail "pulseaudio did not start"; }
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
server_pid=$(cat "$XDG_RUNTIME_DIR/pulse/pid")
pactl set-default-sink spk
pactl set-default-source mic.monitor
pactl set-sink-volume spk 100%

# Records the speaker sink (or RECORD_SINK) at 8 kHz (or RECORD_RATE) while
# the command runs; the recording is $1.
record_while() {
  local out=$1
  shift
  parec --device="${RECORD_SINK:-spk}.monitor" --format=s16le --rate="${RECORD_RATE:-8000}" \
    --channels=1 --raw >"$out" &
  local rec=$!
  pids+=("$rec")
  sleep 0.5
  "$@"
  sleep 0.5
  kill "$rec"
  wait "$rec" 2>/dev/null || true
}

# A live stream that meets a late frame plays a silent buffer and goes on, as
# it should; on a shared machine that happens now and then (one 40 ms buffer
# in about one G.726 RTP run of five), and it moves the rest of the
# recording by a frame. The comparison then aligns the recording piece by
# piece and lets the lag change this many times, naming where.
gaps=2

# References, decoded by programs other than ours.
sox "$sample/sample.amr" -t wav -b 16 "$work/ref_amr.wav"
ffmpeg -v error -f g726le -code_size 2 -sample_rate 8000 -i "$sample/sample.g726" \
  -y "$work/ref_g726.wav"
ffmpeg -v error -i "$work/ref_amr.wav" -acodec g726le -b:a 16k -f g726le -y "$work/ffmpeg.g726"
ffmpeg -v error -f g726le -code_size 2 -sample_rate 8000 -i "$work/ffmpeg.g726" \
  -y "$work/ref_ffmpeg_g726.wav"
# G.711 of the same speech, each law encoded and decoded back by ffmpeg
# (what it sends over RTP) and by sox (a raw file for qvplay).
for law in mulaw alaw; do
  ffmpeg -v error -i "$work/ref_amr.wav" -f "$law" -y "$work/ffmpeg.$law"
  ffmpeg -v error -f "$law" -ar 8000 -ac 1 -i "$work/ffmpeg.$law" -y "$work/ref_ffmpeg_$law.wav"
done
sox "$work/ref_amr.wav" -t raw -e u-law "$work/speech.ul"
sox -t raw -r 8000 -c 1 -e u-law "$work/speech.ul" -b 16 "$work/ref_sox_ulaw.wav"

step "the alsa driver plays on after the device ran dry"
record_while "$work/underrun.raw" timeout 30 "$underrun"
sox -t raw -r 8000 -e signed -b 16 -c 1 "$work/underrun.raw" "$work/underrun.wav"
"$compare" tone "$work/underrun.wav" 440 --sounding 0.96 || fail "sound after an underrun"

step "qvplay plays the AMR sample through ALSA"
record_while "$work/amr.raw" timeout 60 "$qvplay" --quiet "$sample/sample.amr"
"$compare" match "$work/ref_amr.wav" "$work/amr.raw" --gaps "$gaps" || fail "AMR file"
# The piecewise alignment must still tell other sound from the reference.
sox -t raw -r 8000 -e signed -b 16 -c 1 "$work/amr.raw" "$work/reversed.wav" reverse
if "$compare" match "$work/ref_amr.wav" "$work/reversed.wav" --gaps "$gaps" >/dev/null; then
  fail "the recording played backwards matched"
fi

step "qvplay plays the G.726-16 sample built into it, in file mode"
record_while "$work/g726.raw" timeout 60 "$qvplay" --quiet --sample g726 --file-mode
"$compare" match "$work/ref_g726.wav" "$work/g726.raw" --gaps "$gaps" || fail "G.726 file"

step "qvplay plays a raw G.711 mu-law file through QVX_InputAudioFrame"
record_while "$work/ulaw.raw" timeout 60 "$qvplay" --quiet "$work/speech.ul"
"$compare" match "$work/ref_sox_ulaw.wav" "$work/ulaw.raw" --gaps "$gaps" || fail "G.711 file"

step "a second sink is a second device: qvplay plays there, and only there"
"$qvplay" --devices | tee "$work/devices.txt"
desk=$(awk '/^output devices/ { out = 1; next } /^input devices/ { out = 0 }
  out && $2 == "desk" { print $1 }' "$work/devices.txt")
[ -n "$desk" ] || fail "the desk PCM is not listed"
parec --device=spk.monitor --format=s16le --rate=8000 --channels=1 --raw >"$work/desk-spk.raw" &
spk_rec=$!
pids+=("$spk_rec")
RECORD_SINK=desk record_while "$work/desk.raw" timeout 60 "$qvplay" --quiet --device "$desk" \
  "$sample/sample.amr"
kill "$spk_rec"
wait "$spk_rec" 2>/dev/null || true
"$compare" match "$work/ref_amr.wav" "$work/desk.raw" --gaps "$gaps" || fail "AMR on the desk sink"
sox -t raw -r 8000 -e signed -b 16 -c 1 "$work/desk-spk.raw" "$work/desk-spk.wav"
if "$compare" match "$work/ref_amr.wav" "$work/desk-spk.wav" --gaps "$gaps" >/dev/null; then
  fail "the default sink heard what played on the desk sink"
fi

# Ports of our own, away from the usual 5004, on a machine others share.
port=$((20000 + 2 * (RANDOM % 10000)))

# ffmpeg sends; qvplay listens on loopback and ends once the stream stops.
# Codec "auto": qvplay finds it from the static payload type.
# Codec "aac=HEX": AAC with that config (the SDP's), recorded at 16 kHz.
rtp_play() {
  local out=$1 codec=$2 port=$3 rate=8000
  shift 3
  local named=(--codec "$codec")
  [ "$codec" = auto ] && named=()
  if [ "${codec%%=*}" = aac ]; then
    named=(--aac-config "${codec#aac=}")
    rate=16000
  fi
  parec --device=spk.monitor --format=s16le --rate=$rate --channels=1 --raw >"$out" &
  local rec=$!
  pids+=("$rec")
  timeout 60 "$qvplay" --quiet --rtp "$port" "${named[@]}" --idle 2 >"$work/rtp.log" &
  local player=$!
  pids+=("$player")
  sleep 0.5
  timeout 60 ffmpeg -v error -re "$@" -f rtp "rtp://127.0.0.1:$port" >/dev/null
  wait "$player" || { cat "$work/rtp.log"; fail "qvplay on RTP ($codec)"; }
  cat "$work/rtp.log"
  sleep 0.5
  kill "$rec"
  wait "$rec" 2>/dev/null || true
}

step "ffmpeg streams the AMR sample over RTP to qvplay"
# ffmpeg has no AMR encoder; it sends the stored frames as they are, 20 ms a packet.
rtp_play "$work/rtp_amr.raw" amr "$port" -i "$sample/sample.amr" -acodec copy -max_delay 20000
"$compare" match "$work/ref_amr.wav" "$work/rtp_amr.raw" --gaps "$gaps" || fail "AMR over RTP"

step "ffmpeg encodes and streams G.726-16 over RTP to qvplay"
rtp_play "$work/rtp_g726.raw" g726 $((port + 2)) -i "$work/ref_amr.wav" -acodec g726le -b:a 16k \
  -packetsize 92
"$compare" match "$work/ref_ffmpeg_g726.wav" "$work/rtp_g726.raw" --gaps "$gaps" || fail "G.726 over RTP"

# 172 bytes a packet: 160 codes, 20 ms, as a camera sends them.
step "ffmpeg streams G.711 mu-law over RTP (payload type 0) to qvplay"
rtp_play "$work/rtp_mulaw.raw" auto $((port + 6)) -i "$work/ref_amr.wav" -acodec pcm_mulaw \
  -packetsize 172
grep -q "handle: .* 0 refused, 0 undecodable" "$work/rtp.log" || fail "G.711 frames refused"
"$compare" match "$work/ref_ffmpeg_mulaw.wav" "$work/rtp_mulaw.raw" --gaps "$gaps" ||
  fail "G.711 mu-law over RTP"

step "ffmpeg streams G.711 A-law over RTP (payload type 8) to qvplay"
rtp_play "$work/rtp_alaw.raw" auto $((port + 8)) -i "$work/ref_amr.wav" -acodec pcm_alaw \
  -packetsize 172
"$compare" match "$work/ref_ffmpeg_alaw.wav" "$work/rtp_alaw.raw" --gaps "$gaps" ||
  fail "G.711 A-law over RTP"

step "qvplay plays G.711 mu-law from an RTSP server (the test bed), over TCP and UDP"
sox -t raw -r 8000 -c 1 -e u-law "$work/speech.ul" -e u-law "$work/speech-ulaw.wav"
mkdir -p "$work/rtsp"
# The test bed stops when its standard input closes: a FIFO this script
# holds open until then.
mkfifo "$work/rtsp.in"
/usr/bin/python3 "$root/tests/rtsp/rtsp_server.py" --password=real-audio --record-dir="$work/rtsp" \
  "pcmu=$work/speech-ulaw.wav" <"$work/rtsp.in" >"$work/rtsp.out" 2>"$work/rtsp.err" &
rtsp_server=$!
pids+=("$rtsp_server")
exec {rtsp_hold}>"$work/rtsp.in"
for _ in $(seq 200); do grep -q '^ready' "$work/rtsp.out" 2>/dev/null && break; sleep 0.1; done
grep -q '^ready' "$work/rtsp.out" || { cat "$work/rtsp.err" >&2; fail "the RTSP test bed did not start"; }
rtsp_port=$(awk '/^ready/ {print $2}' "$work/rtsp.out")
for transport in tcp udp; do
  record_while "$work/rtsp_$transport.raw" timeout 60 "$qvplay" --quiet --idle=1 \
    --transport=$transport "rtsp://127.0.0.1:$rtsp_port/pcmu" >"$work/rtsp.log"
  "$compare" match "$work/ref_sox_ulaw.wav" "$work/rtsp_$transport.raw" --gaps "$gaps" ||
    fail "G.711 mu-law over RTSP ($transport)"
done
exec {rtsp_hold}>&-
wait "$rtsp_server" 2>/dev/null || true

step "qvplay plays an AMR-WB file at 16 kHz; a 6 kHz tone in it survives"
sox "$work/ref_amr.wav" -r 16000 "$work/speech16.wav"
sox -n -r 16000 -c 1 -b 16 "$work/tone6k.wav" synth "$(soxi -D "$work/speech16.wav")" sine 6000 \
  vol 0.05
sox -m "$work/speech16.wav" "$work/tone6k.wav" -b 16 "$work/wide.wav"
"$amrwb_encode" "$work/wide.wav" "$work/wide.awb" "$work/ref_awb.wav" 8
RECORD_RATE=16000 record_while "$work/awb.raw" timeout 60 "$qvplay" --quiet "$work/wide.awb"
"$compare" match "$work/ref_awb.wav" "$work/awb.raw" --gaps "$gaps" --rate 16000 ||
  fail "AMR-WB file"
# The speech came from 8 kHz: above 5 kHz only the tone is left.
sox -t raw -r 16000 -e signed -b 16 -c 1 "$work/awb.raw" "$work/awb_high.wav" sinc 5000
"$compare" tone "$work/awb_high.wav" 6000 --rate 16000 || fail "no 6 kHz in the 16 kHz recording"

step "ffmpeg encodes AAC at 16 kHz and streams it over RTP to qvplay; recorded at 16 kHz"
aac_options=(-ar 16000 -ac 1 -c:a aac -b:a 32k)
ffmpeg -v error -i "$work/wide.wav" "${aac_options[@]}" -f adts -y "$work/wide.aac"
ffmpeg -v error -i "$work/wide.aac" -y "$work/ref_aac_whole.wav"
# The SDP of the same stream, for its config, from a run to a port no one hears.
ffmpeg -v error -i "$work/wide.wav" -t 0.2 "${aac_options[@]}" -f rtp -sdp_file "$work/aac.sdp" \
  rtp://127.0.0.1:9 >/dev/null
aac_config=$(sed -n 's/.*config=\([0-9A-Fa-f]*\).*/\1/p' "$work/aac.sdp")
[ -n "$aac_config" ] || fail "ffmpeg's SDP has no AAC config: $(cat "$work/aac.sdp")"
rtp_play "$work/rtp_aac.raw" "aac=$aac_config" $((port + 10)) -i "$work/wide.wav" "${aac_options[@]}"
grep -q "handle: .* 0 refused, 0 undecodable" "$work/rtp.log" || fail "AAC frames refused"
# ffmpeg's RTP sender keeps the units it last gathered for a packet: the
# reference is the frames the handle took, 1024 samples each.
aac_in=$(sed -n 's/.*handle: \([0-9]*\) in,.*/\1/p' "$work/rtp.log")
sox "$work/ref_aac_whole.wav" "$work/ref_aac.wav" trim 0 "$((aac_in * 1024))s"
"$compare" match "$work/ref_aac.wav" "$work/rtp_aac.raw" --gaps "$gaps" --rate 16000 ||
  fail "AAC over RTP"
sox -t raw -r 16000 -e signed -b 16 -c 1 "$work/rtp_aac.raw" "$work/aac_high.wav" sinc 5000
"$compare" tone "$work/aac_high.wav" 6000 --rate 16000 || fail "no 6 kHz in the AAC recording"

step "a busy port is refused"
timeout 30 "$qvplay" --quiet --rtp $((port + 4)) --codec amr --seconds 10 >/dev/null 2>"$work/holder.log" &
holder=$!
pids+=("$holder")
for _ in $(seq 50); do grep -q listening "$work/holder.log" 2>/dev/null && break; sleep 0.1; done
if "$qvplay" --rtp $((port + 4)) --codec amr --seconds 1 2>"$work/busy.log"; then fail "busy port accepted"; fi
cat "$work/busy.log"
grep -q "busy" "$work/busy.log" || fail "busy port not named"
kill "$holder"
wait "$holder" 2>/dev/null || true

step "the talk channel hears a 1 kHz tone from the microphone"
sox -n -r 8000 -c 1 -b 16 "$work/tone.wav" synth 6 sine 1000 vol 0.5
paplay --device=mic "$work/tone.wav" &
tone=$!
pids+=("$tone")
pactl set-source-volume mic.monitor 50%
sleep 0.5
(cd "$work" && timeout 30 "$qvtalk" --seconds 3 --quiet --packets talk.bin --wav talk.wav) ||
  fail "qvtalk"
kill "$tone" 2>/dev/null || true
"$compare" tone "$work/talk.wav" 1000 || fail "talk channel tone"
# Opening the talk channel turns the microphone (the capture volume) full up.
source=$(pactl get-source-volume mic.monitor)
echo "pactl: $source"
grep -q "front-left: 65536 " <<<"$source" || fail "the microphone was not turned up"

step "a real echo path: the speaker looped into the microphone, cancelled by the talk channel"
sox "$work/ref_amr.wav" -t raw -e signed -b 16 "$work/speech.raw"
for latency in 60 200; do
  loop=$(pactl load-module module-loopback source=spk.monitor sink=mic latency_msec=$latency)
  sleep 0.3
  # Again only when the path moved too often to judge (exit 3).
  rc=3
  for _ in 1 2 3; do
    [ "$rc" -eq 3 ] || break
    rc=0
    timeout 60 "$echo_loopback" "$work/speech.raw" 12 20 || rc=$?
  done
  [ "$rc" -eq 0 ] || fail "the echo over a loopback of $latency ms was not cancelled by 20 dB ($rc)"
  pactl unload-module "$loop"
done

step "the volume goes through the pulse mixer and reads back"
out=$(timeout 30 "$qvplay" --quiet --volume 30000 --seconds 0.5)
echo "$out"
grep -q "volume 30000 set; the mixer reads 30000" <<<"$out" || fail "volume did not read back"
sink=$(pactl get-sink-volume spk)
echo "pactl: $sink"
grep -Eq "front-left: 300(00|01) " <<<"$sink" || fail "the sink does not have the volume"

echo "real_audio: all passed"
