#!/usr/bin/env bash
# The Windows cross builds and their test bed: mingw-w64 (i686 and x86_64),
# 32-bit and 64-bit Wine, PulseAudio as Wine's sound card, lld-link and unzip
# for the SDK checks, and opencore-amrnb cross-built from Debian's source
# package into build/deps/<triple> for each architecture, and speexdsp (the
# talk channel's echo canceller and preprocessor) likewise. Safe to run again.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
export DEBIAN_FRONTEND=noninteractive

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

# has_deb_src, add_deb_src; deb_static_build, opencore_build
. "$root/scripts/lib/opencore.sh"

updated=0
apt_update() { [ "$updated" -eq 1 ] || { sudo_if_needed apt-get update -q; updated=1; }; }

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  sudo_if_needed dpkg --add-architecture i386
  updated=0
fi
if ! has_deb_src; then
  add_deb_src
fi

packages=(g++-mingw-w64-i686 gcc-mingw-w64-i686 binutils-mingw-w64-i686 mingw-w64-i686-dev
  g++-mingw-w64-x86-64 gcc-mingw-w64-x86-64 binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
  wine wine32:i386 wine64 pulseaudio pulseaudio-utils dpkg-dev autoconf automake libtool make unzip lld)
missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "windows setup: installing ${missing[*]}"
  apt_update
  sudo_if_needed apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
fi

# opencore-amrnb, static, for each Windows architecture.
for triple in i686-w64-mingw32 x86_64-w64-mingw32; do
  prefix=$root/build/deps/$triple
  [ -f "$prefix/lib/libopencore-amrnb.a" ] && continue
  opencore_build "$root" "$root/build/deps/build-$triple" "windows setup ($triple)" \
    --host="$triple" --prefix="$prefix" CC="$triple-gcc-posix" CXX="$triple-g++-posix"
done
# speexdsp, static, for each Windows architecture.
for triple in i686-w64-mingw32 x86_64-w64-mingw32; do
  prefix=$root/build/deps/$triple
  [ -f "$prefix/lib/libspeexdsp.a" ] && continue
  deb_static_build "$root" speexdsp "$root/build/deps/build-speexdsp-$triple" \
    "windows setup ($triple)" --host="$triple" --prefix="$prefix" --disable-examples \
    CC="$triple-gcc-posix"
done
exit 0
