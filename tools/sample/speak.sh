#!/usr/bin/env bash
# Makes the bundled sample again from sample.txt, for when the words change:
# espeak-ng speaks them at 8 kHz, sox (over opencore-amrnb) encodes the AMR
# half, our qvencode the G.726-16 half. The build only copies the results.
# Usage: tools/sample/speak.sh [BUILD_DIR]   (a build tree that has qvencode)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/native-release}
qvencode=$build/tools/qvencode
[ -x "$qvencode" ] || { echo "speak.sh: no $qvencode; build the tools first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
espeak-ng -v en-us -s 160 -f "$here/sample.txt" -w "$work/speech.wav"
sox "$work/speech.wav" -r 8000 -c 1 -b 16 "$work/sample.wav" norm -3
sox "$work/sample.wav" -t amr-nb -C 7 "$here/sample.amr"
"$qvencode" "$work/sample.wav" "$here/sample.g726"
ls -l "$here/sample.amr" "$here/sample.g726"
