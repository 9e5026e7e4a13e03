# Sourced by set-up scripts that fetch Debian source packages. Needs
# sudo_if_needed from the caller.

# The source of Debian's own archive, next to each of its binary entries.
has_deb_src() {
  grep -rhsE '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list | grep -q . ||
    grep -rhsiE '^Types:.*deb-src' /etc/apt/sources.list.d/*.sources | grep -q .
}
add_deb_src() {
  local out=/etc/apt/sources.list.d/qvaudio-deb-src.sources tmp
  tmp=$(mktemp)
  # deb822 stanzas of Debian's archive, as deb-src.
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:[^\n]*deb/ && /(^|\n)URIs:[^\n]*\/debian/ {
           sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$f" >>"$tmp"
  done
  # One-line entries of Debian's archive, as deb-src.
  { grep -hsE '^[[:space:]]*deb[[:space:]].*/debian' /etc/apt/sources.list /etc/apt/sources.list.d/*.list || true; } |
    sed -E 's/^[[:space:]]*deb[[:space:]]+(\[[^]]*\][[:space:]]+)?//' |
    awk '{ printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:", $1, $2
           for (j = 3; j <= NF; j++) printf " %s", $j
           print ""; print "" }' >>"$tmp"
  if [ -s "$tmp" ]; then
    sudo_if_needed install -m 0644 "$tmp" "$out"
    echo "setup: added $out"
  fi
  rm -f "$tmp"
}

# deb_source ROOT PACKAGE prints the unpacked source folder of PACKAGE under
# ROOT/build/deps/src, fetching it with apt-get source the first time
# (adding deb-src entries of Debian's archive when there are none).
deb_source() {
  local work=$1/build/deps/src package=$2 src
  mkdir -p "$work"
  src=$(find "$work" -maxdepth 1 -type d -name "$package-*" | head -n1)
  if [ -z "$src" ]; then
    has_deb_src || add_deb_src >&2
    sudo_if_needed apt-get update -q >&2
    (cd "$work" && apt-get source -q "$package" >&2)
    src=$(find "$work" -maxdepth 1 -type d -name "$package-*" | head -n1)
  fi
  [ -n "$src" ] || { echo "$package source not found in $work" >&2; return 1; }
  echo "$src"
}
