#!/usr/bin/env bash
# The SDK as a consumer meets it. A plain configure of the library, with no
# options, asks for none of the developer tools (googletest, Google Benchmark,
# spandsp, espeak-ng, sox, ffmpeg) and builds without -Werror. That build is
# installed into a prefix; the two example hosts are built against the
# installed tree only (pkg-config for the C ones, find_package for the CMake
# one), installed beside it and run on the null driver, before and after the
# whole tree is moved; the extension's host plays a G.711 file and taps what
# it plays, which must be sox's decoding of the file. Then the .deb and .tar.gz are made and checked, and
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
# The private AAC library the build installs (its sonames carry the
# versions of the deps build), with its license's text.
aac_files=$(cd build/deps/native/lib 2>/dev/null && ls libav*_qv.so.[0-9]* | grep -E '\.so\.[0-9]+$' || true)
[ "$(wc -w <<<"$aac_files")" -eq 2 ] || fail "build/deps/native holds no AAC library (scripts/setup --aac)"
sdk_files() {
  (
    sed 's|^|lib/qvaudio/|' <<<"$aac_files"
    echo share/doc/qvaudio/LGPL-2.1-or-later.txt
    sdk_core_files "$1"
  ) | LC_ALL=C sort
}
sdk_core_files() {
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
for host in main:c-host ext_host:ext-host; do
  # shellcheck disable=SC2046
  cc "${c_flags[@]}" "examples/c-host/${host%%:*}.c" -o "$app/bin/${host#*:}" \
    -Wl,-rpath,'$ORIGIN/../lib' $(PKG_CONFIG_PATH=$app/lib/pkgconfig pkg-config --cflags --libs qvaudio)
done
# The extension host's input, and sox's decoding of it.
sox -n -r 8000 -c 1 -b 16 -e signed -t raw - synth 3 sine 440 vol 0.5 |
  sox -t raw -r 8000 -c 1 -b 16 -e signed - -t raw -e u-law "$work/tone.ul"
sox -t raw -r 8000 -c 1 -e u-law "$work/tone.ul" -t raw -e signed -b 16 "$work/tone-ref.raw"

# Runs the extension host at a gain; its tap as raw samples is $work/tap.raw.
run_ext_host() {
  local prefix=$1 gain=$2 out
  out=$("$prefix/bin/ext-host" "$work/tone.ul" "$work/tap.wav" "$gain") ||
    fail "ext-host in $prefix: exit $?: $out"
  echo "$out" | tail -2
  grep -qx "frames taken: 150 of 150; tapped [0-9]* bytes at gain $gain%" <<<"$out" ||
    fail "ext-host: $out"
  sox "$work/tap.wav" -t raw "$work/tap.raw"
  # A frame the handle let go (a stalled machine) is missing from the tap.
  last_stats=$(grep " in, " <<<"$out" | tail -1)
}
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
  run_ext_host "$prefix" 100
  if grep -q " 0 skipped, 0 dropped" <<<"$last_stats"; then
    cmp "$work/tap.raw" "$work/tone-ref.raw" || fail "ext-host: the tap is not sox's decoding"
  else
    echo "ext-host lost frames on a busy machine ($last_stats): the tap is not compared"
  fi
}
run_hosts "$app"
# At gain 0 every frame plays as silence.
run_ext_host "$app" 0
cmp -n "$(stat -c %s "$work/tone-ref.raw")" "$work/tap.raw" /dev/zero ||
  fail "ext-host: gain 0 did not silence the tap"
[ "$(stat -c %s "$work/tap.raw")" -gt 0 ] || fail "ext-host: nothing tapped at gain 0"

step "the installed tree still runs once moved"
mkdir "$work/moved"
mv "$app" "$work/moved/app"
[ ! -e "$app" ] || fail "the old prefix is still there"
run_hosts "$work/moved/app"

step "packages: .tar.gz, and the Debian packages with the multiarch library folder"
packages=$work/packages
scripts/package --build "$lean" --out "$packages" tar >/dev/null
cmake "$lean" -DCMAKE_INSTALL_LIBDIR=lib/x86_64-linux-gnu >/dev/null
scripts/package --build "$lean" --out "$packages" deb >/dev/null
tarball=$packages/qvaudio-1.0.0-Linux-x86_64.tar.gz
debs=(libqvaudio1 libqvaudio-dev qvaudio-tools)
deb_of() { echo "$packages/$1_1.0.0_amd64.deb"; }
[ -f "$tarball" ] || fail "package names: $(ls "$packages")"
for name in "${debs[@]}"; do [ -f "$(deb_of "$name")" ] || fail "no $name: $(ls "$packages")"; done
tar_files=$(tar tzf "$tarball" | sed '/\/$/d; s|^qvaudio-1.0.0-Linux-x86_64/||' | sort)
want_tar=$(sdk_files release)
[ "$tar_files" = "$want_tar" ] || { diff <(echo "$want_tar") <(echo "$tar_files") || true; fail ".tar.gz contents"; }

# What each package holds: the SDK's files split as Debian splits a library,
# with a copyright file and a changelog each (and the notice, when the tree
# has one), and a manual page for every program.
ma=usr/lib/x86_64-linux-gnu
docs_of() {
  echo "usr/share/doc/$1/changelog.gz
usr/share/doc/$1/copyright"
  [ ! -f NOTICE ] || echo "usr/share/doc/$1/NOTICE"
}
want_libqvaudio1="$ma/libqvamr.so.1
$ma/libqvamr.so.1.0.0
$ma/libqvaudio.so.1
$ma/libqvaudio.so.1.0.0
$ma/libqvvoice.so.1
$ma/libqvvoice.so.1.0.0
$(sed "s|^|$ma/qvaudio/|" <<<"$aac_files")
usr/share/lintian/overrides/libqvaudio1"
want_libqvaudio_dev="$(cd include && ls ./*.h | sed 's|^\./|usr/include/|')
$ma/cmake/qvaudio/qvaudioConfig.cmake
$ma/cmake/qvaudio/qvaudioConfigVersion.cmake
$ma/cmake/qvaudio/qvaudioTargets-release.cmake
$ma/cmake/qvaudio/qvaudioTargets.cmake
$ma/libqvamr.so
$ma/libqvaudio.so
$ma/libqvvoice.so
$ma/pkgconfig/qvaudio.pc"
want_qvaudio_tools="usr/bin/qvencode
usr/bin/qvplay
usr/bin/qvtalk
usr/share/man/man1/qvencode.1.gz
usr/share/man/man1/qvplay.1.gz
usr/share/man/man1/qvtalk.1.gz"
for name in "${debs[@]}"; do
  var=want_${name//-/_}
  want=$( (echo "${!var}"; docs_of "$name") | LC_ALL=C sort)
  have=$(dpkg-deb -c "$(deb_of "$name")" | awk '{print $6}' | sed '/\/$/d; s|^\./||' | LC_ALL=C sort)
  [ "$have" = "$want" ] || { diff <(echo "$want") <(echo "$have") || true; fail "$name contents"; }
  [ "$(dpkg-deb -f "$(deb_of "$name")" Version)" = 1.0.0 ] || fail "$name version"
done
depends=$(dpkg-deb -f "$(deb_of libqvaudio1)" Depends)
for dep in libopencore-amrnb0 libasound2 libc6 libstdc++6; do
  grep -q "$dep" <<<"$depends" || fail "libqvaudio1 does not depend on $dep: $depends"
done
grep -q 'libqvaudio1 (>= 1.0.0)' <<<"$(dpkg-deb -f "$(deb_of qvaudio-tools)" Depends)" ||
  fail "qvaudio-tools does not depend on libqvaudio1"
grep -q 'libqvaudio1 (= 1.0.0)' <<<"$(dpkg-deb -f "$(deb_of libqvaudio-dev)" Depends)" ||
  fail "libqvaudio-dev does not depend on this libqvaudio1"
# Every shared library names what it runs on, libc included.
unpacked=$work/deb-root
for name in "${debs[@]}"; do dpkg-deb -x "$(deb_of "$name")" "$unpacked"; done
for lib in "$unpacked/$ma"/lib*.so.*.*.* "$unpacked/$ma"/qvaudio/*; do
  readelf -d "$lib" | grep -q 'Shared library: \[libc\.so\.6\]' || fail "$(basename "$lib") is not linked against libc"
done
# The private AAC library is loaded by path, not linked: no shlibs entry
# offers it to other packages, and the package needs nothing for it but
# itself and the system.
shlibs=$(dpkg-deb -I "$(deb_of libqvaudio1)" shlibs)
! grep -q '_qv' <<<"$shlibs" || fail "libqvaudio1's shlibs offers the private library: $shlibs"
! grep -q 'libqvaudio1' <<<"$depends" || fail "libqvaudio1 depends on itself: $depends"
# The copyright file is machine-readable and names every component the
# third-party list puts into the Debian packages.
copyright=$unpacked/usr/share/doc/libqvaudio1/copyright
head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
grep -qx 'License: Apache-2.0' "$copyright" || fail "the copyright file names no Apache-2.0"
if [ -f docs/third_party.list ]; then
  while read -r holder; do
    grep -qF "$holder" "$copyright" || fail "the copyright file misses '$holder' of docs/third_party.list"
  done < <(awk -v RS= '/(^|\n)Shipped-In:[^\n]*deb/' docs/third_party.list | sed -n 's/^Copyright: //p')
fi

step "lintian finds nothing wrong with the Debian packages"
for name in "${debs[@]}"; do
  report=$(lintian --fail-on error,warning "$(deb_of "$name")" 2>&1) ||
    { echo "$report"; fail "lintian on $name"; }
  if grep -E '^[EW]: ' <<<"$report"; then fail "lintian on $name"; fi
done
# The same checks do find the faults of a package made without the split:
# one package holding the libraries with their development links.
bad=$work/bad-deb
mkdir -p "$bad/DEBIAN"
cp -a "$unpacked/usr" "$bad/"
rm -rf "$bad/usr/share/doc"
printf 'Package: libqvaudio1\nVersion: 1.0.0\nArchitecture: amd64\nMaintainer: x <x@localhost>\nDescription: test\n test\n' \
  >"$bad/DEBIAN/control"
dpkg-deb --root-owner-group --build "$bad" "$work/bad.deb" >/dev/null
bad_report=$(lintian "$work/bad.deb" 2>&1 || true)
for tag in no-copyright-file no-changelog bogus-mail-host link-to-shared-library-in-wrong-package; do
  grep -q "$tag" <<<"$bad_report" || fail "lintian did not flag $tag in a package that has it: $bad_report"
done

step "the C host against the unpacked Debian packages"
multiarch=$unpacked/$ma
check_all_elf "$unpacked/usr" lib/x86_64-linux-gnu ../lib/x86_64-linux-gnu
# The packaged pkg-config file names the system's folders: nothing to add
# for the header, the library by name alone.
cflags=$(PKG_CONFIG_PATH=$multiarch/pkgconfig pkg-config --cflags qvaudio)
[ -z "$(xargs <<<"$cflags")" ] || fail "pkg-config --cflags of the package prints '$cflags'"
[ "$(PKG_CONFIG_PATH=$multiarch/pkgconfig pkg-config --libs qvaudio | xargs)" = -lqvaudio ] ||
  fail "pkg-config --libs of the package: $(PKG_CONFIG_PATH=$multiarch/pkgconfig pkg-config --libs qvaudio)"
# shellcheck disable=SC2046
cc "${c_flags[@]}" examples/c-host/main.c -o "$work/deb-host" \
  $(PKG_CONFIG_PATH=$multiarch/pkgconfig pkg-config --define-variable=prefix="$unpacked/usr" --cflags --libs qvaudio)
out=$(LD_LIBRARY_PATH=$multiarch "$work/deb-host") || fail "C host on the .deb: exit $?"
grep -qx "frames taken: 8 of 8" <<<"$out" || fail "C host on the .deb: $out"
"$unpacked/usr/bin/qvplay" --quiet --seconds 1 >/dev/null || fail "qvplay from the .deb"
# AAC plays from the unpacked package: the library finds the private one in
# its own folder; with that folder gone every frame is refused.
ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=500:sample_rate=16000 -t 1 \
  -c:a aac -f adts "$work/tone.aac"
aac_run() { LD_LIBRARY_PATH=$multiarch "$unpacked/usr/bin/qvplay" --file-mode --quiet "$work/tone.aac" 2>&1 || true; }
out=$(aac_run)
grep -Eq 'handle: [1-9][0-9]* in, 0 refused, 0 undecodable' <<<"$out" || fail "AAC from the .deb: $out"
mv "$multiarch/qvaudio" "$work/qvaudio-away"
out=$(aac_run)
mv "$work/qvaudio-away" "$multiarch/qvaudio"
grep -Eq 'handle: ([1-9][0-9]*) in, \1 refused' <<<"$out" ||
  fail "AAC without the private library was not refused: $out"

step "installed with dpkg, a host builds and runs; dpkg --purge leaves nothing"
any_installed() {
  local name
  for name in "${debs[@]}"; do
    dpkg-query -W -f='${Status}\n' "$name" 2>/dev/null | grep -qv '^unknown ok not-installed$' && return 0
  done
  return 1
}
# The packages go into the machine itself: a second run of the test command
# here waits its turn, and an apt-get of someone else's holding dpkg's lock
# is waited out, so neither fails this stage.
dpkg_waiting() {
  local out
  for _ in $(seq 120); do
    out=$(dpkg "$@" 2>&1) && return 0
    grep -q "frontend lock\|lock was locked" <<<"$out" || break
    sleep 5
  done
  echo "$out" >&2
  return 1
}
if [ "$(id -u)" -eq 0 ]; then
  exec 9>/var/lock/qvaudio-sdk-stage.lock
  flock -w 1800 9 || fail "another run of this stage held the packages' install for 30 minutes"
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "sdk: not root: the packages are not installed here (the test command runs as root)"
elif any_installed; then
  fail "qvaudio's packages are installed already: remove them first (dpkg --purge ${debs[*]})"
else
  installed=()
  purge() { [ ${#installed[@]} -eq 0 ] || dpkg_waiting --purge "${debs[@]}" >/dev/null 2>&1 || true; }
  trap 'purge; rm -rf "$work"' EXIT
  dpkg_waiting -i "$(deb_of libqvaudio1)" "$(deb_of libqvaudio-dev)" "$(deb_of qvaudio-tools)" ||
    fail "dpkg -i"
  installed=("${debs[@]}")
  owned=$(dpkg -L "${debs[@]}" | sort -u)
  # shellcheck disable=SC2046
  cc "${c_flags[@]}" examples/c-host/main.c -o "$work/system-host" $(pkg-config --cflags --libs qvaudio) ||
    fail "a host does not build against the installed packages"
  out=$("$work/system-host") || fail "the host on the installed library: exit $?"
  grep -qx "frames taken: 8 of 8" <<<"$out" || fail "the host on the installed library: $out"
  man -w qvplay >/dev/null || fail "man finds no page for qvplay"
  qvplay --quiet --seconds 1 >/dev/null || fail "the installed qvplay"
  dpkg_waiting --purge "${debs[@]}" || fail "dpkg --purge"
  installed=()
  left=$(while read -r path; do
    case $path in /. | /usr | /usr/bin | /usr/include | /usr/lib | /usr/lib/x86_64-linux-gnu | \
      /usr/lib/x86_64-linux-gnu/pkgconfig | /usr/lib/x86_64-linux-gnu/cmake | /usr/share | \
      /usr/share/doc | /usr/share/man | /usr/share/man/man1 | /usr/share/lintian | \
      /usr/share/lintian/overrides) continue ;; esac
    if [ -e "$path" ] || [ -L "$path" ]; then echo "$path"; fi
  done <<<"$owned")
  [ -z "$left" ] || fail "left after dpkg --purge: $left"
  ! any_installed || fail "still known to dpkg after --purge"
fi
echo "sdk: all checks passed"
