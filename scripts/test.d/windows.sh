#!/usr/bin/env bash
# The Windows DLLs, 32-bit (the product) and 64-bit: cross-builds the
# windows-release and windows64-release presets and checks, for each,
# qvaudio.dll's export table against windows/exports.txt and every DLL's
# format and imports. scripts/package zips each SDK; unpacked into a folder
# whose path has spaces, it must hold exactly the SDK's files, each DLL and
# program with the project's version, and C hosts are built against it
# alone. Then the Windows suite runs under 32-bit and under 64-bit Wine
# against Wine's own WinMM, with a private PulseAudio server as the sound
# card: a null sink "spk" (recorded from its monitor with parec), a second
# one "desk" (recorded alike, for device choice) and a null
# sink "mic" whose monitor is the default source, into which a tone is
# played with paplay; then qvplay.exe, qvtalk.exe and the C hosts, the
# latter beside the SDK's DLLs; the two programs against the RTSP test bed
# on loopback. Last, a real echo path: module-loopback takes the monitor of
# a speaker sink into a microphone sink, both at 8 kHz (60 and 200 ms),
# qv_echo_loopback.exe plays speech
# while its talk channels record, and the one cancelling the echo must take
# out 20 dB in the median second of those in which the echo sat still.
# QV_WINDOWS_ARCHES narrows the architectures ("win32 win64").
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

arches=${QV_WINDOWS_ARCHES-win32 win64}
run=$root/build/wine-run
tone_hz=700

# Per architecture: preset, tool prefix, objdump's name for the format, Wine
# loader and prefix kind.
preset_of() { [ "$1" = win64 ] && echo windows64-release || echo windows-release; }
triple_of() { [ "$1" = win64 ] && echo x86_64-w64-mingw32 || echo i686-w64-mingw32; }
format_of() { [ "$1" = win64 ] && echo pei-x86-64 || echo pei-i386; }
loader_of() { [ "$1" = win64 ] && echo /usr/lib/wine/wine64 || echo /usr/lib/wine/wine; }
bin_of() { echo "build/$(preset_of "$1")/bin"; }
declare -A triple_of_msvc=([win32]=i686-pc-windows-msvc [win64]=x86_64-pc-windows-msvc)

rm -rf "$run"
mkdir -p "$run/pulse"
export XDG_RUNTIME_DIR=$run/pulse WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# One private Wine prefix per architecture, made on first use.
with_wine() {
  local arch=$1
  shift
  WINEPREFIX=$root/build/wine/$arch WINEARCH=$arch WINELOADER=$(loader_of "$arch") "$@"
}
# wine_run ARCH SECONDS PROGRAM ARGS...: runs PROGRAM under a time limit.
wine_run() {
  local arch=$1 seconds=$2
  shift 2
  with_wine "$arch" timeout "$seconds" "$(loader_of "$arch")" "$@" 2> >(grep -v '^ALSA lib' >&2)
}

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -f "$XDG_RUNTIME_DIR/pulse/pid" ]; then
    kill "$(cat "$XDG_RUNTIME_DIR/pulse/pid")" 2>/dev/null || true
  fi
  for arch in $arches; do with_wine "$arch" wineserver -k 2>/dev/null || true; done
}
trap cleanup EXIT

# A prefix that is still missing is made while the DLLs build.
boots=()
for arch in $arches; do
  if [ ! -f "$root/build/wine/$arch/system.reg" ]; then
    mkdir -p "$root/build/wine"
    (with_wine "$arch" timeout 120 "$(loader_of "$arch")" wineboot -i || true
      with_wine "$arch" wineserver -w || true) >/dev/null 2>&1 &
    boots+=($!)
  fi
done

for arch in $arches; do
  cmake --preset "$(preset_of "$arch")" >/dev/null
  cmake --build --preset "$(preset_of "$arch")" -j "$(nproc)"
done

# --- export table: exactly the names and ordinals of windows/exports.txt,
# and, built without the extension, exactly its first 21, which are the
# same entries byte for byte in both builds.
table_upto() {
  awk -v last="$1" '!/^#/ && NF && $1 <= last { print $1, $2; n++ } END { print "functions", n }' \
    windows/exports.txt | sort -n
}
wanted=$(table_upto 999999)
wanted_core=$(table_upto 21)
exports_of() {
  "$1-objdump" -p "$2" | awk '
    /^Ordinal Base/ { base = $3 }
    /^Export Address Table -- / { eat = 1; next }
    eat && /^\t\[/ { functions++ }
    eat && /^$/ { eat = 0 }
    /^\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
    names && /^\t\[/ { gsub(/[][]/, " "); print $1 + base, $2 }
    names && /^$/ { names = 0 }
    END { print "functions", functions }' | sort -n
}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "build/$(preset_of "${arches%% *}")/CMakeCache.txt")
# avutil_qv (the private AAC library's) takes its random seeds from bcrypt.dll.
allowed='^(kernel32|msvcrt|user32|winmm|ws2_32|bcrypt|qvaudio|amrdll|lib_voiceengine_dll|avutil_qv-[0-9]+)\.dll$'
for arch in $arches; do
  triple=$(triple_of "$arch")
  bin=$(bin_of "$arch")
  actual=$(exports_of "$triple" "$bin/qvaudio.dll")
  if [ "$actual" != "$wanted" ]; then
    echo "windows ($arch): qvaudio.dll's export table differs from windows/exports.txt:"
    diff <(echo "$wanted") <(echo "$actual") || true
    exit 1
  fi
  echo "windows ($arch): qvaudio.dll exports exactly the $(grep -c '^[0-9]' <<<"$wanted") names of windows/exports.txt"
  core_dir=build/$(preset_of "$arch")-core
  cmake --preset "$(preset_of "$arch")" -B "$core_dir" -DQV_EXTENSIONS=OFF \
    -DQV_BUILD_WINDOWS_TESTS=OFF >/dev/null
  cmake --build "$core_dir" -j "$(nproc)" --target qvaudio >/dev/null
  core=$(exports_of "$triple" "$core_dir/bin/qvaudio.dll")
  if [ "$core" != "$wanted_core" ]; then
    echo "windows ($arch): built without the extension, qvaudio.dll's table is not the 21:"
    diff <(echo "$wanted_core") <(echo "$core") || true
    exit 1
  fi
  if ! cmp -s <(grep -v '^functions' <<<"$core") <(awk '$1 <= 21' <<<"$actual" | grep -v '^functions'); then
    echo "windows ($arch): the 21 differ between the builds with and without the extension"
    exit 1
  fi
  def_core=$(awk '/@/ { split($NF, o, "@"); if (o[2] <= 21) print }' "$core_dir/exports/qvaudio.def")
  def_full=$(awk '/@/ { split($NF, o, "@"); if (o[2] <= 21) print }' "build/$(preset_of "$arch")/exports/qvaudio.def")
  if [ "$def_core" != "$def_full" ] || [ -z "$def_core" ]; then
    echo "windows ($arch): the .def lines of the 21 differ between the two builds"
    exit 1
  fi
  echo "windows ($arch): without the extension, exactly the same 21, ordinals 1 to 21"

  # Imports: system DLLs and each other only (the C++ runtime is static);
  # the format of the architecture.
  for file in "$bin"/*.dll "$bin"/*.exe; do
    name=$(basename "$file")
    headers=$("$triple-objdump" -p "$file")
    if ! grep -q "file format $(format_of "$arch")\$" <<<"$headers"; then
      echo "windows ($arch): $name is not $(format_of "$arch")"
      exit 1
    fi
    while read -r dll; do
      if ! grep -qiE "$allowed" <<<"$dll"; then
        echo "windows ($arch): $name needs $dll, which is not a system DLL"
        exit 1
      fi
    done < <(awk '/DLL Name:/ { print $3 }' <<<"$headers")
  done
  echo "windows ($arch): $(format_of "$arch"); the DLLs need only system DLLs and each other"
done

# --- the SDK: scripts/package zips what `cmake --install` lays out; unpacked
# into a path with spaces, it holds exactly what a host ships and links.
# The private AAC library's DLLs (their names carry the deps build's
# versions) ship beside qvaudio.dll, their license in licenses/.
aac_dlls=$(cd build/deps/i686-w64-mingw32/bin && ls avcodec_qv-*.dll avutil_qv-*.dll | sed 's|^|bin/|')
[ "$(wc -w <<<"$aac_dlls")" -eq 2 ] || { echo "windows: build/deps holds no AAC DLLs"; exit 1; }
[ -f licenses/LGPL-2.1-or-later.txt ] || { echo "windows: no LGPL text for the AAC DLLs"; exit 1; }
sdk_files="LICENSE
NOTICE
README-SDK.txt
bin/AmrDll.dll
$(grep avcodec <<<"$aac_dlls")
$(grep avutil <<<"$aac_dlls")
bin/lib_VoiceEngine_dll.dll
bin/qvaudio.dll
bin/qvplay.exe
bin/qvtalk.exe
include/qvaudio.h
include/qvaudio_ext.h
lib/libqvaudio.dll.a
lib/qvaudio.def
lib/qvaudio.lib
$(cd licenses && ls | sed 's|^|licenses/|' | LC_ALL=C sort)"
for arch in $arches; do
  zip=$(bash scripts/package --out "$run/packages" "$arch")
  unzip -q "$zip" -d "$run/SDK $arch"
  sdk="$run/SDK $arch/qvaudio-$version-$arch"
  # The API reference's HTML is checked apart: its pages are Doxygen's.
  files=$(cd "$sdk" && find . -type f | sed 's|^\./||' | grep -v '^doc/html/' | LC_ALL=C sort)
  for needle in QV_InputAudioBuffer QVX_GetStats; do
    grep -rlq "$needle" "$sdk/doc/html" 2>/dev/null || {
      echo "windows ($arch): the SDK's doc/html/ does not document $needle"
      exit 1
    }
  done
  if [ "$files" != "$sdk_files" ]; then
    echo "windows ($arch): $(basename "$zip") holds other files than expected:"
    diff <(echo "$sdk_files") <(echo "$files") || true
    exit 1
  fi
  # Each shipped file carries the project's version.
  for file in qvaudio.dll lib_VoiceEngine_dll.dll AmrDll.dll qvplay.exe qvtalk.exe; do
    resource=$("$(triple_of "$arch")-windres" -J coff -i "$sdk/bin/$file" -O rc)
    if ! grep -q "VALUE \"FileVersion\", \"$version\"" <<<"$resource" ||
      ! grep -q "VALUE \"OriginalFilename\", \"$file\"" <<<"$resource" ||
      ! grep -q "FILEVERSION $(tr . , <<<"$version" | sed 's/,/, /g')" <<<"$resource"; then
      echo "windows ($arch): $file carries no version resource of $version:"
      echo "$resource"
      exit 1
    fi
  done
  # A C99 host built against the SDK's header and import library alone,
  # once through -lqvaudio and once through qvaudio.lib.
  host="$run/Host $arch/c host"
  mkdir -p "$host"
  cp "$sdk"/bin/*.dll "$host/"
  for lib in "-lqvaudio" "$sdk/lib/qvaudio.lib"; do
    exe=$([ "$lib" = -lqvaudio ] && echo c-host.exe || echo c-host-lib.exe)
    "$(triple_of "$arch")-gcc" -std=c99 -Wall -Wextra -Werror -pedantic \
      -I"$sdk/include" examples/c-host/main.c -L"$sdk/lib" "$lib" -o "$host/$exe"
  done
  "$(triple_of "$arch")-gcc" -std=c99 -Wall -Wextra -Werror -pedantic \
    -I"$sdk/include" examples/c-host/ext_host.c -L"$sdk/lib" -lqvaudio -o "$host/ext-host.exe"
  # The same against qvaudio.lib for the MSVC ABI with an MSVC-style linker
  # (clang and lld-link), which for 32-bit images wants every object marked
  # safe for /SAFESEH: the system's import library gets the same mark here.
  machine=$([ "$arch" = win64 ] && echo x64 || echo x86)
  "$(triple_of "$arch")-objcopy" --add-symbol @feat.00=1,local \
    "/usr/$(triple_of "$arch")/lib/libkernel32.a" "$host/kernel32.lib"
  clang --target="${triple_of_msvc[$arch]}" -ffreestanding -Wall -Wextra -Werror \
    -I"$sdk/include" -c tests/windows/msvc_link_host.c -o "$host/msvc-host.obj"
  lld-link /nologo /entry:entry /subsystem:console /nodefaultlib /machine:"$machine" \
    "$host/msvc-host.obj" "$sdk/lib/qvaudio.lib" "$host/kernel32.lib" /out:"$host/msvc-host.exe"
  echo "windows ($arch): $(basename "$zip") holds exactly its $(wc -l <<<"$sdk_files") files, version $version in each DLL and program; C hosts build against it (mingw-w64, and clang/lld-link for the MSVC ABI)"
done

# --- the sound server, Wine, and the suite.
pulseaudio -n --daemonize=yes --exit-idle-time=-1 --disallow-exit \
  --load=module-native-protocol-unix \
  --load="module-null-sink sink_name=spk sink_properties=device.description=spk" \
  --load="module-null-sink sink_name=desk sink_properties=device.description=desk" \
  --load="module-null-sink sink_name=mic" \
  2>"$run/pulseaudio.log"
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl set-default-sink spk
pactl set-default-source mic.monitor

# The prefixes made at the start are ready.
if [ ${#boots[@]} -gt 0 ]; then wait "${boots[@]}"; fi

# What the speakers play, recorded for the whole run; and the microphone's tone.
parec --device=spk.monitor --raw --format=s16le --rate=8000 --channels=1 --latency-msec=100 \
  >"$run/spk.raw" 2>"$run/parec.log" &
pids+=($!)
parec --device=desk.monitor --raw --format=s16le --rate=8000 --channels=1 --latency-msec=100 \
  >"$run/desk.raw" 2>"$run/parec-desk.log" &
pids+=($!)
# The speakers at 16 kHz too, for the wideband handle's sound above 4 kHz.
parec --device=spk.monitor --raw --format=s16le --rate=16000 --channels=1 --latency-msec=100 \
  >"$run/spk16.raw" 2>"$run/parec-wide.log" &
pids+=($!)
sox -n -r 8000 -c 1 -b 16 -e signed-integer -t raw "$run/tone.raw" synth 600 sine "$tone_hz" vol 0.5
paplay --device=mic --raw --format=s16le --rate=8000 --channels=1 "$run/tone.raw" \
  2>"$run/paplay.log" &
tone_pid=$!
pids+=($tone_pid)
sleep 0.5

# The RTSP test bed on loopback for qvplay.exe and qvtalk.exe: a second of
# the tone as mu-law, the same as 16-bit PCM that it sends as G.726-16, and
# the back channels. It stops when its standard input closes.
mkdir -p "$run/rtsp"
sox -t raw -r 8000 -c 1 -b 16 -e signed "$run/tone.raw" -e u-law "$run/rtsp/tone-ulaw.wav" trim 0 1
sox -t raw -r 8000 -c 1 -b 16 -e signed "$run/tone.raw" "$run/rtsp/tone.wav" trim 0 1
sox -n -r 8000 -c 1 -b 16 -e signed "$run/rtsp/sweep.wav" synth 1 sine 300-3000 vol 0.5
mkfifo "$run/rtsp/bed.in"
/usr/bin/python3 tests/rtsp/rtsp_server.py --password=wine-pass --record-dir="$run/rtsp" \
  "pcmu=$run/rtsp/tone-ulaw.wav" "g726=$run/rtsp/tone.wav" \
  <"$run/rtsp/bed.in" >"$run/rtsp/bed.out" 2>"$run/rtsp/bed.err" &
pids+=($!)
exec {bed_input}>"$run/rtsp/bed.in"
for _ in $(seq 300); do
  grep -q '^ready' "$run/rtsp/bed.out" && break
  kill -0 "${pids[-1]}" 2>/dev/null || break
  sleep 0.1
done
read -r _ bed_port bed_secure <"$run/rtsp/bed.out" || {
  echo "windows: the RTSP test bed did not start: $(cat "$run/rtsp/bed.err")"
  exit 1
}

# qvplay.exe plays mu-law over TCP and G.726 over UDP behind Digest, every
# packet in order and decoded; qvtalk.exe talks the sweep over UDP to the
# G.726 back channel, which records it whole and as it was (correlation at
# lag 0 of ffmpeg's decoding with the sweep).
rtsp_check() {
  local arch=$1 bin=$2 out
  for url in "rtsp://127.0.0.1:$bed_port/pcmu --transport=tcp" \
    "rtsp://viewer:wine-pass@127.0.0.1:$bed_secure/g726 --transport=udp"; do
    # shellcheck disable=SC2086 # the URL and its option
    out=$(cd "$run/$arch" && wine_run "$arch" 60 "$bin/qvplay.exe" --quiet --idle=1 $url) || {
      echo "windows ($arch): qvplay.exe ${url%% *} failed under Wine: $out"
      return 1
    }
    if ! grep -q "handle: [1-9][0-9]* in, 0 refused, 0 undecodable" <<<"$out" ||
      ! grep -q "RTP: [1-9][0-9]* packets in order, 0 missing" <<<"$out"; then
      echo "windows ($arch): qvplay.exe ${url%% *}: $out"
      return 1
    fi
  done
  cp "$run/rtsp/sweep.wav" "$run/$arch/sweep.wav"
  out=$(cd "$run/$arch" && wine_run "$arch" 60 "$bin/qvtalk.exe" \
    "--rtsp=rtsp://127.0.0.1:$bed_port/talk/g726" --transport=udp --from=sweep.wav) || {
    echo "windows ($arch): qvtalk.exe --rtsp failed under Wine: $out"
    return 1
  }
  sox "$run/rtsp/sweep.wav" -t raw "$run/$arch/sweep.pcm"
  # The server writes what comes as it comes: a code byte is 4 samples.
  local want=$(($(stat -c %s "$run/$arch/sweep.pcm") / 8))
  for _ in $(seq 100); do
    [ "$(stat -c %s "$run/rtsp/talk-g726.raw" 2>/dev/null || echo 0)" -ge "$want" ] && break
    sleep 0.1
  done
  ffmpeg -nostdin -loglevel error -y -f g726 -code_size 2 -sample_rate 8000 \
    -i "$run/rtsp/talk-g726.raw" -f s16le "$run/$arch/talk-g726.pcm"
  python3 - "$run/$arch/sweep.pcm" "$run/$arch/talk-g726.pcm" <<'PY' || return 1
import array, math, sys
sent, got = (array.array("h", open(path, "rb").read()) for path in sys.argv[1:])
dot = sum(a * b for a, b in zip(sent, got))
power = math.sqrt(sum(a * a for a in sent) * sum(b * b for b in got)) or 1
if len(got) != len(sent) or dot / power < 0.9:
    sys.exit("the back channel recorded %d samples of %d, correlation %.3f" %
             (len(got), len(sent), dot / power))
PY
}

for arch in $arches; do
  bin=$root/$(bin_of "$arch")
  mkdir -p "$run/$arch"
  set +e
  QV_MONITOR_RAW=$run/spk.raw QV_MONITOR_WIDE_RAW=$run/spk16.raw \
    QV_SECOND_SINK_RAW=$run/desk.raw QV_SECOND_SINK_NAME=desk \
    QV_MIC_TONE_HZ=$tone_hz QV_SCRATCH=$run/$arch \
    wine_run "$arch" 300 "$bin/qvaudio_windows_test.exe"
  rc=$?
  set -e
  if [ "$rc" -ne 0 ]; then
    echo "windows ($arch): the suite under Wine failed ($rc)"
    exit 1
  fi
  echo "windows ($arch): the suite under Wine passed"

  # The host programs, linked through the import library: the built-in sample
  # through the speakers, and the talk channel from the microphone.
  (cd "$run/$arch" &&
    wine_run "$arch" 60 "$bin/qvplay.exe" --quiet &&
    wine_run "$arch" 60 "$bin/qvtalk.exe" --seconds 4 --quiet) || {
    echo "windows ($arch): qvplay.exe or qvtalk.exe failed under Wine"
    exit 1
  }
  # The C hosts built against the SDK, with its DLLs beside them.
  host="$run/Host $arch/c host"
  for exe in c-host.exe c-host-lib.exe msvc-host.exe; do
    (cd "$host" && wine_run "$arch" 60 "$host/$exe") || {
      echo "windows ($arch): the C host $exe failed under Wine"
      exit 1
    }
  done
  # The extension's host: a G.711 file played and tapped; the tap is sox's
  # decoding of it unless the handle says it let frames go.
  sox -t raw -r 8000 -c 1 -b 16 -e signed "$run/tone.raw" -t raw -e u-law "$host/tone.ul" trim 0 3
  sox -t raw -r 8000 -c 1 -e u-law "$host/tone.ul" -t raw -e signed -b 16 "$host/tone-ref.raw"
  out=$(cd "$host" && wine_run "$arch" 60 "$host/ext-host.exe" tone.ul tap.wav 100) || {
    echo "windows ($arch): ext-host.exe failed under Wine: $out"
    exit 1
  }
  echo "$out" | tail -2
  sox "$host/tap.wav" -t raw "$host/tap.raw"
  if grep " in, " <<<"$out" | tail -1 | grep -q " 0 skipped, 0 dropped" &&
    ! cmp "$host/tap.raw" "$host/tone-ref.raw"; then
    echo "windows ($arch): ext-host.exe's tap is not sox's decoding of its G.711 file"
    exit 1
  fi
  rtsp_check "$arch" "$bin" || {
    echo "windows ($arch): qvplay.exe and qvtalk.exe against the RTSP test bed failed under Wine"
    exit 1
  }
  echo "windows ($arch): qvplay.exe, qvtalk.exe (also over RTSP) and the SDK's C hosts ran under Wine"
done

# A real echo path, with the microphone's tone stopped: a speaker's
# monitor looped into a microphone. Both run at the talk channel's 8 kHz:
# between an 8 kHz program and a 44.1 kHz sink, Wine's own rate conversion
# leaves no canceller more than 15 to 24 dB (45 to 55 dB at 8 kHz), and
# what is measured here is ours.
kill "$tone_pid" 2>/dev/null || true
wait "$tone_pid" 2>/dev/null || true
pactl load-module module-null-sink sink_name=spk8 rate=8000 >/dev/null
pactl load-module module-null-sink sink_name=mic8 rate=8000 >/dev/null
pactl set-default-sink spk8
pactl set-default-source mic8.monitor
sox "$root/tools/sample/sample.amr" -t raw -r 8000 -c 1 -b 16 -e signed "$run/speech.raw"
for arch in $arches; do
  bin=$root/$(bin_of "$arch")
  for latency in 60 200; do
    loop=$(pactl load-module module-loopback source=spk8.monitor sink=mic8 latency_msec=$latency)
    sleep 0.3
    # Run again only when the sound server's path moved too often to judge
    # (exit 3); a canceller that cancels too little fails at once.
    rc=3
    for _ in 1 2 3; do
      [ "$rc" -eq 3 ] || break
      rc=0
      (cd "$run" && wine_run "$arch" 60 "$bin/qv_echo_loopback.exe" speech.raw 12 20) || rc=$?
    done
    [ "$rc" -eq 0 ] || {
      echo "windows ($arch): the echo over a loopback of $latency ms was not cancelled by 20 dB ($rc)"
      exit 1
    }
    pactl unload-module "$loop"
  done
done

# The NuGet package holds the DLLs of both architectures, so it is made
# once both have been built and checked.
if [ "$(xargs <<<"$arches")" = "win32 win64" ]; then
  nupkg=$(bash bindings/dotnet/pack.sh "$run/packages")
  want="AmrDll.dll lib_VoiceEngine_dll.dll qvaudio.dll"
  for rid in win-x86 win-x64; do
    got=$(unzip -Z1 "$nupkg" "runtimes/$rid/native/*" | sed 's|.*/||' | LC_ALL=C sort | xargs)
    [ "$got" = "$want" ] || { echo "windows: $(basename "$nupkg") holds '$got' for $rid"; exit 1; }
  done
  # Listed once: grep -q leaving a pipe early would fail it under pipefail.
  parts=$(unzip -Z1 "$nupkg")
  for part in QvAudio.nuspec contentFiles/cs/netstandard2.0/QvAudio/QvAudio.cs LICENSE NOTICE; do
    grep -qx "$part" <<<"$parts" || { echo "windows: $(basename "$nupkg") lacks $part"; exit 1; }
  done
  echo "windows: $(basename "$nupkg") holds the binding and the DLLs of both architectures"
fi
