#!/usr/bin/env bash
# The Windows cross build and its test bed: mingw-w64 (i686), 32-bit Wine,
# PulseAudio as Wine's sound card, and opencore-amrnb cross-built from
# Debian's source package into build/deps/i686-w64-mingw32. Safe to run again.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
prefix=$root/build/deps/i686-w64-mingw32

sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
export DEBIAN_FRONTEND=noninteractive

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

# has_deb_src, add_deb_src
. "$root/scripts/lib/deb_src.sh"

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
  wine wine32:i386 pulseaudio pulseaudio-utils dpkg-dev autoconf automake libtool make)
missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "windows setup: installing ${missing[*]}"
  apt_update
  sudo_if_needed apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# opencore-amrnb, static, for i686-w64-mingw32.
if [ ! -f "$prefix/lib/libopencore-amrnb.a" ]; then
  work=$root/build/deps/src
  mkdir -p "$work"
  src=$(find "$work" -maxdepth 1 -type d -name 'opencore-amr-*' | head -n1)
  if [ -z "$src" ]; then
    apt_update
    (cd "$work" && apt-get source -q opencore-amr)
    src=$(find "$work" -maxdepth 1 -type d -name 'opencore-amr-*' | head -n1)
  fi
  echo "windows setup: cross-building opencore-amrnb from $src"
  (cd "$src" &&
    ./configure -q --host=i686-w64-mingw32 --disable-shared --enable-static \
      --prefix="$prefix" \
      CC=i686-w64-mingw32-gcc-posix CXX=i686-w64-mingw32-g++-posix &&
    make -s -j"$(nproc)" && make -s install)
fi
exit 0
