# Sourced by the set-up parts that build the private AAC codec library: a
# minimal libavcodec (with the libavutil it needs) from Debian's ffmpeg
# source, LGPL only (no --enable-gpl, no --enable-nonfree), with nothing but
# the AAC decoder, the AAC encoder and the AAC parser. The libraries carry the
# suffix _qv (libavcodec_qv.so.59, avcodec_qv-59.dll) so that they never meet
# a system's or an application's own ffmpeg. Needs sudo_if_needed from the
# caller.
. "$(dirname "${BASH_SOURCE[0]}")/deb_src.sh"

# The marker of a finished build in PREFIX: its licence text, copied last.
libavcodec_built() { [ -f "$1/share/qvaudio-aac/COPYING.LGPLv2.1" ]; }

# libavcodec_build ROOT PREFIX TREE LABEL EXTRA-CONFIGURE-ARGS... configures,
# builds and installs the shared libraries into PREFIX, in TREE: a copy of the
# unpacked source of its own, so that no two builds share objects.
libavcodec_build() {
  local root=$1 prefix=$2 tree=$3 label=$4 src start
  shift 4
  src=$(deb_source "$root" ffmpeg)
  start=$(date +%s)
  rm -rf "$tree"
  cp -a "$src" "$tree"
  echo "$label: building a minimal LGPL libavcodec from $src"
  (cd "$tree" &&
    ./configure --prefix="$prefix" --build-suffix=_qv \
      --enable-shared --disable-static --disable-programs --disable-doc \
      --disable-everything --disable-autodetect --disable-network --disable-iconv \
      --disable-avdevice --disable-avformat --disable-avfilter --disable-swscale \
      --disable-swresample --disable-postproc --disable-x86asm --disable-debug \
      --enable-decoder=aac --enable-encoder=aac --enable-parser=aac "$@" >configure.log &&
    # A GPL or nonfree part must never slip in through the defaults.
    grep -qx 'License: LGPL version 2.1 or later' configure.log &&
    make -s -j"$(nproc)" && make -s install &&
    install -D -m 0644 COPYING.LGPLv2.1 "$prefix/share/qvaudio-aac/COPYING.LGPLv2.1")
  rm -rf "$tree"
  echo "$label: libavcodec built in $(($(date +%s) - start)) s"
  libavcodec_built "$prefix"
}
