#!/usr/bin/env bash
# The Python and .NET bindings against the Linux library, on the null driver
# (no sound card): Python 3's unittest suite over bindings/python, and the
# C# binding built with Mono's mcs, its checks and its example run under
# Mono. The NuGet description must be well-formed; the Windows stage packs it.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

work=$(mktemp -d /tmp/qv-bindings.XXXXXX)
trap 'rm -rf "$work"' EXIT
step() { echo "--- bindings: $*"; }
fail() { echo "bindings: FAILED: $*" >&2; exit 1; }
export QVAUDIO_DRIVER=null
sample=$root/tools/sample/sample.amr

step "the library, as a consumer builds it"
cmake -S . -B "$work/build" -G Ninja -DQV_BUILD_TOOLS=OFF >/dev/null
cmake --build "$work/build" -j "$(nproc)" >"$work/build.log" 2>&1 || { tail -30 "$work/build.log"; fail "library build"; }
lib=$work/build/src
[ -f "$lib/libqvaudio.so.1" ] || fail "no libqvaudio.so.1 in $lib"

step "Python: bindings/python against $lib"
QVAUDIO_LIBRARY=$lib/libqvaudio.so.1 python3 -m unittest discover -s bindings/python -v 2>&1 |
  tee "$work/python.log"
rc=${PIPESTATUS[0]}
[ "$rc" -eq 0 ] || fail "the Python binding's tests"
grep -q '^OK' "$work/python.log" || fail "the Python tests did not say OK"
# The library is built with its extension, so none of its tests may skip.
! grep -q 'skipped' "$work/python.log" || fail "Python tests were skipped"

step "C#: QvAudio.cs, its checks and its example under Mono"
mcs -warnaserror -target:library -out:"$work/QvAudio.dll" bindings/dotnet/QvAudio.cs
mcs -warnaserror -r:"$work/QvAudio.dll" -out:"$work/QvAudioTests.exe" bindings/dotnet/tests/QvAudioTests.cs
mcs -warnaserror -r:"$work/QvAudio.dll" -out:"$work/Example.exe" bindings/dotnet/example/Program.cs
(cd "$work" && LD_LIBRARY_PATH=$lib mono QvAudioTests.exe "$sample") | tee "$work/dotnet.log"
[ "${PIPESTATUS[0]}" -eq 0 ] || fail "the C# binding's checks"
! grep -q '^skip' "$work/dotnet.log" || fail "C# checks were skipped"
out=$(cd "$work" && LD_LIBRARY_PATH=$lib mono Example.exe "$sample") || fail "the C# example: $out"
grep -Eq '^frames taken: ([0-9]+) of \1$' <<<"$out" || fail "the C# example: $out"
echo "bindings: C# example: $out"

step "the NuGet description is well-formed"
xmllint --noout bindings/dotnet/QvAudio.nuspec || fail "QvAudio.nuspec"
echo "bindings: all checks passed"
