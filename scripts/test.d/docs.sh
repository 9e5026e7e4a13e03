#!/usr/bin/env bash
# The documents are true: the API reference builds from the headers with
# no Doxygen warning (and a planted undocumented declaration does warn) and
# installs as HTML; every C and C++ program in the README builds exactly as
# printed, and the C ones run against the installed library on the null
# driver; no document refers to a file that is not in the tree (and a
# planted reference is caught); the third-party list is complete.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

work=$(mktemp -d /tmp/qv-docs.XXXXXX)
trap 'rm -rf "$work"' EXIT
step() { echo "--- docs: $*"; }
fail() { echo "docs: FAILED: $*" >&2; exit 1; }

step "the API reference: Doxygen over include/, warnings fail the build"
cmake -S . -B "$work/build" -G Ninja -DQV_BUILD_DOCS=ON -DQV_BUILD_TOOLS=OFF >/dev/null
cmake --build "$work/build" -j "$(nproc)" >"$work/build.log" 2>&1 || { tail -30 "$work/build.log"; fail "build with the API reference"; }
cmake --install "$work/build" --prefix "$work/sdk" >/dev/null
html=$work/sdk/share/doc/qvaudio/html
[ -f "$html/index.html" ] || fail "no HTML reference installed in share/doc/qvaudio/html"
for needle in QV_InputAudioBuffer QV_OpenTalkEncode QVX_GetStats QVX_SetPcmCallback '03wb'; do
  grep -rlq -- "$needle" "$html" || fail "the HTML reference does not mention $needle"
done
# The AMR sizes per mode reach the reference as a table.
grep -A40 'bytes with the TOC' "$html/qvaudio_8h.html" | grep -q '<td[^>]*>32' ||
  fail "the AMR table is not in the reference as a table"

step "Doxygen fails on a declaration without a comment"
planted=$work/planted
mkdir -p "$planted"
cp -r include docs "$planted/"
sed -i 's|^#ifdef __cplusplus$|int QV_PlantedWithoutComment(void);\n#ifdef __cplusplus|; t done; b; :done; n; b done' "$planted/include/qvaudio.h"
grep -q QV_PlantedWithoutComment "$planted/include/qvaudio.h" || fail "could not plant the declaration"
if (cd "$planted" && QV_DOCS_OUT="$planted/out" QV_VERSION=0 doxygen docs/Doxyfile) >"$work/planted.log" 2>&1; then
  fail "Doxygen passed a header with an undocumented declaration"
fi
grep -q QV_PlantedWithoutComment "$work/planted.log" || { cat "$work/planted.log"; fail "Doxygen failed for another reason"; }

step "the README's programs, as printed"
mapfile -t snippets < <(scripts/extract_snippets README.md "$work/snippets")
[ "${#snippets[@]}" -gt 0 ] || fail "the README holds no C or C++ program"
export QVAUDIO_DRIVER=null QV_SNIPPET_SAMPLE=$root/tools/sample/sample.amr
ran=0
for snippet in "${snippets[@]}"; do
  name=$(basename "$snippet")
  exe=${snippet%.*}
  case $snippet in
    *.c)
      cc -std=c99 -Wall -Wextra -Werror -pedantic -I"$work/sdk/include" "$snippet" tests/docs/snippet_host.c \
        -L"$work/sdk/lib" -lqvaudio -Wl,-rpath,"$work/sdk/lib" -o "$exe" || fail "$name does not build"
      "$exe" >"$exe.out" 2>"$exe.err" || { cat "$exe.err"; fail "$name exits $?"; }
      [ ! -s "$exe.err" ] || { cat "$exe.err"; fail "$name complained"; }
      ran=$((ran + 1))
      ;;
    *.cpp)
      # The Windows host: it includes <windows.h>, so it is built for both
      # Windows architectures.
      grep -q '<windows.h>' "$snippet" || fail "$name: a C++ program that is not the Windows host"
      for triple in i686-w64-mingw32 x86_64-w64-mingw32; do
        "$triple-g++-posix" -std=c++17 -Wall -Werror -Iinclude "$snippet" -o "$exe-$triple.exe" ||
          fail "$name does not build for $triple"
      done
      ;;
  esac
done
echo "docs: ${#snippets[@]} programs built, $ran of them run on the null driver"

step "no document refers to a file that is not in the tree"
scripts/check_docs || fail "dangling references"
printf 'See `docs/no_such_file.md` and `scripts/test.d/gone.sh`.\n' >"$work/planted.md"
if scripts/check_docs "$work/planted.md" >"$work/check.log"; then
  fail "check_docs passed a document with dangling references"
fi
[ "$(grep -c 'is not in the tree' "$work/check.log")" -eq 2 ] || { cat "$work/check.log"; fail "check_docs missed a planted reference"; }
step "the third-party list that NOTICE and the Debian copyright file come from"
scripts/check_third_party || fail "docs/third_party.list"
mkdir -p "$work/tp/docs" "$work/tp/licenses"
cp LICENSE NOTICE "$work/tp/" && cp licenses/* "$work/tp/licenses/"
sed 's/^License: ZPL-2.1 AND public-domain$/License: ZPL-2.1 AND Unwritten-1.0/' docs/third_party.list >"$work/tp/docs/third_party.list"
if scripts/check_third_party --root "$work/tp" >"$work/tp.log"; then
  fail "check_third_party passed a license without its text"
fi
grep -q 'no text for Unwritten-1.0' "$work/tp.log" || { cat "$work/tp.log"; fail "check_third_party missed the planted license"; }
echo "docs: all checks passed"
