#!/usr/bin/env bash
# The 32-bit Windows DLLs: cross-builds the windows-release preset, checks
# qvaudio.dll's export table and every DLL's imports, then runs the Windows
# suite under Wine against Wine's own WinMM, with a private PulseAudio server
# as the sound card: a null sink "spk" (recorded from its monitor with parec)
# and a null sink "mic" whose monitor is the default source, into which a
# tone is played with paplay.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

build=build/windows-release
bin=$build/bin
run=$root/$build/wine-run
tone_hz=700

cmake --preset windows-release >/dev/null
cmake --build --preset windows-release -j "$(nproc)"

# --- export table: exactly these symbols, with these ordinals.
expected_exports="1 QVAD_ClearAudioFrames
2 QVAD_GetPts
3 _QVAD_PCPause@8
4 _QVAD_PCSetRate@8
5 QVAD_SetNetProtocolVersion
6 QVAD_SetPts
7 _QV_AudioCapClear@4
8 _QV_AudioDecClear@4
9 _QV_AudioDecGetFrames@4
10 _QV_AudioDecGetVolume@4
11 _QV_AudioDecSetVolume@8
12 QV_CloseAudioCapture
13 QV_CloseAudioDecoder
14 _QV_CloseTalkEncode@4
15 QV_InputAudioBuffer
16 QV_OpenAudioCapture
17 QV_OpenAudioDecoder
18 _QV_OpenTalkEncode@12
19 QV_ReadAudioBuffer
20 _QV_SetMuteAudio@8
21 _QV_StopFileAudio@8"

exports_of() {
  i686-w64-mingw32-objdump -p "$1" | awk '
    /^Ordinal Base/ { base = $3 }
    /^Export Address Table -- / { eat = 1; next }
    eat && /^\t\[/ { functions++ }
    eat && /^$/ { eat = 0 }
    /^\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
    names && /^\t\[/ { gsub(/[][]/, " "); print $1 + base, $2 }
    names && /^$/ { names = 0 }
    END { print "functions", functions }' | sort -n
}
actual=$(exports_of "$bin/qvaudio.dll")
wanted=$(printf '%s\nfunctions 21\n' "$expected_exports" | sort -n)
if [ "$actual" != "$wanted" ]; then
  echo "windows: qvaudio.dll's export table differs from the expected one:"
  diff <(echo "$wanted") <(echo "$actual") || true
  exit 1
fi
echo "windows: qvaudio.dll exports exactly the 21 symbols with their ordinals"

# --- imports: system DLLs and each other only (the C++ runtime is static).
allowed='^(kernel32|msvcrt|user32|winmm|ws2_32|qvaudio|amrdll|lib_voiceengine_dll)\.dll$'
for dll in "$bin"/*.dll "$bin"/*.exe; do
  while read -r name; do
    if ! grep -qiE "$allowed" <<<"$name"; then
      echo "windows: $(basename "$dll") needs $name, which is not a system DLL"
      exit 1
    fi
  done < <(i686-w64-mingw32-objdump -p "$dll" | awk '/DLL Name:/ { print $3 }')
done
echo "windows: the DLLs need only system DLLs and each other"

# --- the sound server, Wine, and the suite.
rm -rf "$run"
mkdir -p "$run/pulse"
export XDG_RUNTIME_DIR=$run/pulse
export WINEPREFIX=$root/build/wine-prefix WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -f "$XDG_RUNTIME_DIR/pulse/pid" ]; then
    kill "$(cat "$XDG_RUNTIME_DIR/pulse/pid")" 2>/dev/null || true
  fi
  wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

pulseaudio -n --daemonize=yes --exit-idle-time=-1 --disallow-exit \
  --load=module-native-protocol-unix \
  --load="module-null-sink sink_name=spk" --load="module-null-sink sink_name=mic" \
  2>"$run/pulseaudio.log"
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl set-default-sink spk
pactl set-default-source mic.monitor

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  timeout 120 wineboot -i >/dev/null 2>&1 || true
fi
wineserver -w || true

# What the speakers play, recorded for the whole run; and the microphone's tone.
parec --device=spk.monitor --raw --format=s16le --rate=8000 --channels=1 --latency-msec=100 \
  >"$run/spk.raw" 2>"$run/parec.log" &
pids+=($!)
sox -n -r 8000 -c 1 -b 16 -e signed-integer -t raw "$run/tone.raw" synth 300 sine "$tone_hz" vol 0.5
paplay --device=mic --raw --format=s16le --rate=8000 --channels=1 "$run/tone.raw" \
  2>"$run/paplay.log" &
pids+=($!)
sleep 0.5

set +e
QV_MONITOR_RAW=$run/spk.raw QV_MIC_TONE_HZ=$tone_hz QV_SCRATCH=$run \
  timeout 300 wine "$bin/qvaudio_windows_test.exe" 2> >(grep -v '^ALSA lib' >&2)
rc=$?
set -e
if [ "$rc" -ne 0 ]; then
  echo "windows: the suite under Wine failed ($rc)"
  exit 1
fi
echo "windows: the suite under Wine passed"

# The host programs, linked through the import library: the built-in sample
# through the speakers, and the talk channel from the microphone.
(cd "$run" &&
  timeout 60 wine "$root/$bin/qvplay.exe" --quiet 2> >(grep -v '^ALSA lib' >&2) &&
  timeout 60 wine "$root/$bin/qvtalk.exe" --seconds 4 --quiet 2> >(grep -v '^ALSA lib' >&2)) || {
  echo "windows: qvplay.exe or qvtalk.exe failed under Wine"
  exit 1
}
echo "windows: qvplay.exe and qvtalk.exe ran under Wine"
