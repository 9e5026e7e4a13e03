#!/usr/bin/env bash
# The SDK as a consumer meets it. A plain configure of the library, with no
# options, asks for none of the developer tools (googletest, Google Benchmark,
# spandsp, espeak-ng, sox, ffmpeg) and builds without -Werror. That build is
# installed into a prefix; the two example hosts are built against the
# installed tree only (pkg-config for the C one, find_package for the CMake
# one), installed beside it and run on the null driver, before and after the
# whole tree is moved. Then the .deb and .tar.gz are made and checked, and
# the C host runs against the unpacked package.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

work=$(mktemp -d /tmp/qv-sdk.XXXXXX)
trap 'rm -rf "$work"' EXIT
export QVAUDIO_DRIVER=null
step() { echo "--- sdk: $*"; }
fail() { echo "sdk: FAILED: $*" >&2; exit 1; }

step "a plain configure looks for no developer tool"
lean=$work/lean
cmake -S . -B "$lean" -G Ninja --trace-expand >"$work/lean-trace.log" 2>&1 ||
  { tail -20 "$work/lean-trace.log"; fail "plain configure"; }
developer_finds='(find_package|find_program|pkg_check_modules|add_subdirectory)\(.*(GTest|googletest|benchmark|spandsp|espeak|sox|ffmpeg)'
if grep -Ei "$developer_finds" "$work/lean-trace.log"; then fail "the plain configure looks for a developer tool"; fi
# The same pattern does find them in a developer configure, so the check can fail.
cmake -S . -B "$work/dev" -G Ninja -DQV_BUILD_TESTS=ON -DQV_BUILD_BENCH=ON --trace-expand \
  >"$work/dev-trace.log" 2>&1 || { tail -20 "$work/dev-trace.log"; fail "developer configure"; }
for tool in GTest benchmark spandsp; do
  grep -Eiq "(find_package|pkg_check_modules)\(.*$tool" "$work/dev-trace.log" || fail "the check misses $tool"
done
! grep -q -- -Werror "$lean/build.ninja" || fail "the plain build turns warnings into errors"
cmake --build "$lean" -j "$(nproc)" >"$work/lean-build.log" || { cat "$work/lean-build.log"; fail "plain build"; }

step "cmake --install lays out the SDK"
app=$work/app
cmake --install "$lean" --prefix "$app" >/dev/null
# The SDK's files, given the build type's name in the CMake package.
sdk_files() {
  echo "bin/qvencode
bin/qvplay
bin/qvtalk
include/qvaudio.h
include/qvaudio_ext.h
lib/cmake/qvaudio/qvaudioConfig.cmake
lib/cmake/qvaudio/qvaudioConfigVersion.cmake
lib/cmake/qvaudio/qvaudioTargets-$1.cmake
lib/cmake/qvaudio/qvaudioTargets.cmake
lib/libqvamr.so.1
lib/libqvamr.so.1.0.0
lib/libqvaudio.so
lib/libqvaudio.so.1
lib/libqvaudio.so.1.0.0
lib/libqvvoice.so.1
lib/libqvvoice.so.1.0.0
lib/pkgconfig/qvaudio.pc
share/doc/qvaudio/LICENSE
share/doc/qvaudio/NOTICE"
}
expected=$(sdk_files release)
actual=$(cd "$app" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
[ "$actual" = "$expected" ] || { diff <(echo "$expected") <(echo "$actual") || true; fail "installed files"; }

# Every SONAME carries the major version; every RUNPATH is $ORIGIN-relative.
check_elf() {
  local file=$1 soname=$2 runpath=$3 dynamic
  dynamic=$(readelf -d "$file")
  if [ -n "$soname" ]; then
    grep -q "Library soname: \[$soname\]" <<<"$dynamic" || fail "$file: SONAME is not $soname"
  fi
  if grep -q '(RPATH)' <<<"$dynamic"; then fail "$file: has an RPATH"; fi
  local found
  found=$(sed -n 's/.*Library runpath: \[\(.*\)\]/\1/p' <<<"$dynamic")
  [ "$found" = "$runpath" ] || fail "$file: RUNPATH '$found', wanted '$runpath'"
}
check_all_elf() {
  local prefix=$1 libdir=$2 bin_to_lib=$3
  check_elf "$prefix/$libdir/libqvaudio.so.1.0.0" libqvaudio.so.1 '$ORIGIN'
  check_elf "$prefix/$libdir/libqvvoice.so.1.0.0" libqvvoice.so.1 ""
  check_elf "$prefix/$libdir/libqvamr.so.1.0.0" libqvamr.so.1 ""
  for tool in qvplay qvtalk qvencode; do
    check_elf "$prefix/bin/$tool" "" "\$ORIGIN/$bin_to_lib"
  done
}
check_all_elf "$app" lib ../lib
grep -q '^#define QVAUDIO_VERSION_STRING "1\.0\.0"$' "$app/include/qvaudio.h" || fail "header version"

step "the example hosts build against the installed tree only"
c_flags=(-std=c99 -Wall -Wextra -Werror -pedantic)
PKG_CONFIG_PATH=$app/lib/pkgconfig pkg-config --exists 'qvaudio >= 1' || fail "pkg-config finds no qvaudio >= 1"
# shellcheck disable=SC2046 # pkg-config's words are flags
cc "${c_flags[@]}" examples/c-host/main.c -o "$app/bin/c-host" -Wl,-rpath,'$ORIGIN/../lib' \
  $(PKG_CONFIG_PATH=$app/lib/pkgconfig pkg-config --cflags --libs qvaudio)
cmake -S examples/cmake-host -B "$work/cmake-host" -G Ninja -DCMAKE_PREFIX_PATH="$app" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF >/dev/null
grep -q "^qvaudio_DIR:PATH=$app/lib/cmake/qvaudio$" "$work/cmake-host/CMakeCache.txt" ||
  fail "find_package found qvaudio elsewhere than $app"
cmake --build "$work/cmake-host" >/dev/null
cmake --install "$work/cmake-host" --prefix "$app" >/dev/null

run_hosts() {
  local prefix=$1 host out
  for host in c-host cmake-host; do
    out=$("$prefix/bin/$host") || fail "$host in $prefix: exit $?"
    grep -qx "qvaudio 1.0.0" <<<"$out" || fail "$host: version line: $out"
    grep -qx "frames taken: 8 of 8" <<<"$out" || fail "$host: $out"
  done
  "$prefix/bin/qvplay" --quiet --seconds 1 >/dev/null || fail "qvplay in $prefix"
  "$prefix/bin/qvtalk" --help >/dev/null || fail "qvtalk in $prefix"
}
run_hosts "$app"

step "the installed tree still runs once moved"
mkdir "$work/moved"
mv "$app" "$work/moved/app"
[ ! -e "$app" ] || fail "the old prefix is still there"
run_hosts "$work/moved/app"

step "packages: .tar.gz, and .deb with the multiarch library folder"
packages=$work/packages
scripts/package --build "$lean" --out "$packages" tar >/dev/null
cmake "$lean" -DCMAKE_INSTALL_LIBDIR=lib/x86_64-linux-gnu >/dev/null
scripts/package --build "$lean" --out "$packages" deb >/dev/null
deb=$packages/qvaudio_1.0.0_amd64.deb
tarball=$packages/qvaudio-1.0.0-Linux-x86_64.tar.gz
[ -f "$deb" ] && [ -f "$tarball" ] || fail "package names: $(ls "$packages")"
tar_files=$(tar tzf "$tarball" | sed '/\/$/d; s|^qvaudio-1.0.0-Linux-x86_64/||' | sort)
want_tar=$(sdk_files release)
[ "$tar_files" = "$want_tar" ] || { diff <(echo "$want_tar") <(echo "$tar_files") || true; fail ".tar.gz contents"; }
deb_files=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed '/\/$/d; s|^\./||' | sort)
want_deb=$(sdk_files release |
  sed 's|^lib/|usr/lib/x86_64-linux-gnu/|; s|^bin/|usr/bin/|; s|^include/|usr/include/|; s|^share/|usr/share/|' | sort)
[ "$deb_files" = "$want_deb" ] || { diff <(echo "$want_deb") <(echo "$deb_files") || true; fail ".deb contents"; }
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libopencore-amrnb0 libasound2 libc6 libstdc++6; do
  grep -q "$dep" <<<"$depends" || fail ".deb does not depend on $dep: $depends"
done
[ "$(dpkg-deb -f "$deb" Version)" = 1.0.0 ] || fail ".deb version"

step "the C host against the unpacked .deb"
unpacked=$work/deb-root
dpkg-deb -x "$deb" "$unpacked"
multiarch=$unpacked/usr/lib/x86_64-linux-gnu
check_all_elf "$unpacked/usr" lib/x86_64-linux-gnu ../lib/x86_64-linux-gnu
# shellcheck disable=SC2046
cc "${c_flags[@]}" examples/c-host/main.c -o "$work/deb-host" \
  $(PKG_CONFIG_PATH=$multiarch/pkgconfig pkg-config --cflags --libs qvaudio)
out=$(LD_LIBRARY_PATH=$multiarch "$work/deb-host") || fail "C host on the .deb: exit $?"
grep -qx "frames taken: 8 of 8" <<<"$out" || fail "C host on the .deb: $out"
"$unpacked/usr/bin/qvplay" --quiet --seconds 1 >/dev/null || fail "qvplay from the .deb"
echo "sdk: all checks passed"
