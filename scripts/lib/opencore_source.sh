# Sourced by the set-up parts that build opencore-amrnb from Debian's source
# package. Needs sudo_if_needed from the caller. opencore_source ROOT prints
# the unpacked source folder under ROOT/build/deps/src, fetching it with
# apt-get source the first time (adding deb-src entries of Debian's archive
# when there are none).
. "$(dirname "${BASH_SOURCE[0]}")/deb_src.sh"

opencore_source() {
  local work=$1/build/deps/src src
  mkdir -p "$work"
  src=$(find "$work" -maxdepth 1 -type d -name 'opencore-amr-*' | head -n1)
  if [ -z "$src" ]; then
    has_deb_src || add_deb_src >&2
    sudo_if_needed apt-get update -q >&2
    (cd "$work" && apt-get source -q opencore-amr >&2)
    src=$(find "$work" -maxdepth 1 -type d -name 'opencore-amr-*' | head -n1)
  fi
  [ -n "$src" ] || { echo "opencore-amr source not found in $work" >&2; return 1; }
  echo "$src"
}
