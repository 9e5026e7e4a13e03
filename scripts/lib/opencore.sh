# Sourced by the set-up parts that build static libraries (opencore-amrnb,
# speexdsp) from Debian's source packages. Needs sudo_if_needed from the
# caller.
. "$(dirname "${BASH_SOURCE[0]}")/deb_src.sh"

# deb_static_build ROOT PACKAGE TREE LABEL CONFIGURE-ARGS... builds and
# installs a static library of Debian's source package PACKAGE configured
# with CONFIGURE-ARGS, in TREE: a copy of the unpacked source of its own, so
# that no two builds share objects.
deb_static_build() {
  local root=$1 package=$2 tree=$3 label=$4 src
  shift 4
  src=$(deb_source "$root" "$package")
  rm -rf "$tree"
  cp -a "$src" "$tree"
  if [ -f "$tree/Makefile" ]; then make -s -C "$tree" distclean >/dev/null; fi
  echo "$label: building $package from $src"
  (cd "$tree" &&
    ./configure -q --disable-shared --enable-static "$@" &&
    make -s -j"$(nproc)" && make -s install)
  rm -rf "$tree"
}

# opencore_build ROOT TREE LABEL CONFIGURE-ARGS...: opencore-amrnb, as above.
opencore_build() {
  local root=$1
  shift
  deb_static_build "$root" opencore-amr "$@"
}
