#!/usr/bin/env bash
# What clang checks beyond the compilers' warnings. On the library, the
# codecs and the tools (build/native-clang, compiled, not linked or run):
#   1. -Wthread-safety -Werror: every field a lock guards is touched under
#      it, no lock is taken twice, none is left held (src/base/
#      thread_annotations.h); and a lock left out of a planted copy of a
#      function is reported, so the check can fail.
#   2. clang-tidy with the project's .clang-tidy over every source file
#      (QV_TIDY=changed: only those changed since main), and a planted
#      function over the complexity ceiling is reported.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
build=build/native-clang
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "clang: FAILED: $*" >&2; exit 1; }

echo "--- clang: the library under -Wthread-safety -Werror"
cmake --preset native-clang >/dev/null
cmake --build --preset native-clang -j "$(nproc)"

# The compile command of one source, from the build's compile commands.
command_of() {
  python3 - "$build/compile_commands.json" "$1" <<'PY'
import json, sys
for entry in json.load(open(sys.argv[1])):
    if entry["file"] == sys.argv[2]:
        print(entry["command"])
        break
PY
}
source_file=$root/src/interface/audio_dec.cpp
planted=$work/audio_dec.cpp
# GetVolume without its hold of outputLock.
python3 - "$source_file" "$planted" <<'PY'
import sys
text = open(sys.argv[1]).read()
hold = "int32_t CAudioDec::GetVolume() {\n    CAutoLock hold(outputLock);\n"
if hold not in text:
    sys.exit("clang: the planted fault's anchor is gone from " + sys.argv[1])
open(sys.argv[2], "w").write(text.replace(hold, "int32_t CAudioDec::GetVolume() {\n"))
PY
compile=$(command_of "$source_file")
[ -n "$compile" ] || fail "no compile command for $source_file"
compile=${compile/$source_file/$planted}
compile=$(sed -E "s| -o [^ ]+| -o $work/planted.o|; s| -MF [^ ]+||; s| -MD||; s| -MT [^ ]+||" <<<"$compile")
if (cd "$build" && eval "$compile") >"$work/planted.log" 2>&1; then
  fail "a field read without its lock went unnoticed"
fi
grep -q "requires holding critical section 'outputLock'" "$work/planted.log" ||
  { cat "$work/planted.log" >&2; fail "the planted fault was not the one reported"; }
echo "clang: a planted read of device without outputLock is reported"

echo "--- clang: clang-tidy"
python3 - "$build/compile_commands.json" "$root" >"$work/all" <<'PY'
import json, sys
root = sys.argv[2] + "/"
files = {e["file"] for e in json.load(open(sys.argv[1]))}
# Generated sources in the build tree are not ours to tidy.
print("\n".join(sorted(f for f in files if f.startswith(root) and not f.startswith(root + "build/"))))
PY
if [ "${QV_TIDY:-all}" = "changed" ]; then
  git diff --name-only main -- | sed "s|^|$root/|" | sort -u >"$work/changed"
  comm -12 "$work/all" "$work/changed" >"$work/files"
else
  cp "$work/all" "$work/files"
fi
count=$(wc -l <"$work/files")
if [ "$count" -gt 0 ]; then
  xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet <"$work/files" >"$work/tidy.log" 2>&1 ||
    { grep -E "(warning|error):" "$work/tidy.log" | sort -u >&2; fail "clang-tidy"; }
fi
echo "clang: clang-tidy finds nothing in $count files"

# A function past the ceiling, in a file of its own.
{
  echo "int Tangled(int a, int b, int c) {"
  echo "    int n = 0;"
  for i in 1 2 3 4 5 6; do
    echo "    if (a > $i) { if (b > $i) { if (c > $i) { n += $i; } else if (c < -$i) { --n; } } }"
  done
  echo "    return n;"
  echo "}"
} >"$work/tangled.cpp"
if clang-tidy --config-file=.clang-tidy --quiet "$work/tangled.cpp" -- -std=c++17 >"$work/tangled.log" 2>&1; then
  fail "a function past the complexity ceiling went unnoticed"
fi
grep -q "readability-function-cognitive-complexity" "$work/tangled.log" ||
  { cat "$work/tangled.log" >&2; fail "the planted function was not the one reported"; }
echo "clang: a planted function past the complexity ceiling is reported"
