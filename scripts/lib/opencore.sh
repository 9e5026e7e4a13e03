# Sourced by the set-up parts that build opencore-amrnb from Debian's source
# package. Needs sudo_if_needed from the caller.
. "$(dirname "${BASH_SOURCE[0]}")/deb_src.sh"

# opencore_build ROOT TREE LABEL CONFIGURE-ARGS... builds and installs a static
# opencore-amrnb configured with CONFIGURE-ARGS, in TREE: a copy of the
# unpacked source of its own, so that no two builds share objects.
opencore_build() {
  local root=$1 tree=$2 label=$3 src
  shift 3
  src=$(deb_source "$root" opencore-amr)
  rm -rf "$tree"
  cp -a "$src" "$tree"
  if [ -f "$tree/Makefile" ]; then make -s -C "$tree" distclean >/dev/null; fi
  echo "$label: building opencore-amrnb from $src"
  (cd "$tree" &&
    ./configure -q --disable-shared --enable-static "$@" &&
    make -s -j"$(nproc)" && make -s install)
  rm -rf "$tree"
}
