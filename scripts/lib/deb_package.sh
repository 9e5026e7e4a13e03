# shellcheck shell=bash
# Sourced by scripts/package: the Debian packages of an installed tree, as
# Debian splits a library: the run-time libraries (libqvaudio1), what a
# host builds with (libqvaudio-dev) and the programs (qvaudio-tools). The
# packages' fields are debian/control's, the version and the changelog
# debian/changelog's; dpkg-shlibdeps finds what they depend on and
# dpkg-gencontrol writes each package's control file. The copyright file
# (machine-readable, DEP-5) is made from docs/third_party.list, or names our
# own code alone where that list is missing.
#
# deb_packages ROOT STAGE OUT: ROOT is the source tree; STAGE a tree
# installed with prefix /usr and the multiarch library folder; the .deb
# files go into OUT, their paths are printed one a line.

deb_fail() { echo "package: $*" >&2; exit 1; }

# The Debian license paragraph of one license identifier: the system's copy
# where Debian keeps one, else our licenses/ text, indented.
deb_license_paragraph() {
  local root=$1 id=$2 common
  case $id in
    Apache-2.0) common=Apache-2.0 ;;
    GPL-2.0-only | GPL-2.0-or-later) common=GPL-2 ;;
    GPL-3.0-only | GPL-3.0-or-later) common=GPL-3 ;;
    LGPL-2.1-only | LGPL-2.1-or-later) common=LGPL-2.1 ;;
    *) common="" ;;
  esac
  echo "License: $id"
  if [ -n "$common" ] && [ -f "/usr/share/common-licenses/$common" ]; then
    echo " On Debian systems the complete text of this license is in"
    echo " /usr/share/common-licenses/$common."
  elif [ -f "$root/licenses/$id.txt" ]; then
    sed 's/^[[:space:]]*$/./; s/^/ /' "$root/licenses/$id.txt"
  else
    deb_fail "no text for the license $id (licenses/$id.txt)"
  fi
}

# The copyright file: one Files paragraph per component of the list that
# the Debian packages carry, then each license named.
deb_copyright() {
  local root=$1 list records
  list=$root/docs/third_party.list
  if [ -f "$list" ]; then
    records=$(sed '/^#/d' "$list")
  else
    records="Component: qvaudio
Files: *
Shipped-In: tar deb win32 win64
Copyright: 2026 the qvaudio developers
License: Apache-2.0"
  fi
  echo "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
  echo "Upstream-Name: qvaudio"
  echo
  # Records apart by blank lines; fields as in a control file.
  awk -v RS= -v ORS='\n\n' '
    function field(name,   n, i, out, taking) {
      n = split($0, lines, "\n"); out = ""; taking = 0
      for (i = 1; i <= n; i++) {
        if (lines[i] ~ "^" name ":") { out = substr(lines[i], length(name) + 2); sub(/^ /, "", out); taking = 1 }
        else if (taking && lines[i] ~ /^ /) out = out "\n" lines[i]
        else taking = 0
      }
      return out
    }
    field("Shipped-In") ~ /(^| )deb( |$)/ {
      if (field("Files") == "-" || field("Files") == "")
        { print "package: " field("Component") " is in the Debian packages but names no Files" > "/dev/stderr"; exit 1 }
      printf "Files: %s\nCopyright: %s\nLicense: %s\n", field("Files"), field("Copyright"), field("License")
      if (field("Comment") != "") printf "Comment: %s\n", field("Comment")
      printf "\n"
    }' <<<"$records" | sed '/^$/N;/^\n$/D' || deb_fail "docs/third_party.list: see above"
  local id
  for id in $(awk -v RS= '/(^|\n)Shipped-In:[^\n]*deb/' <<<"$records" | sed -n 's/^License: //p' |
    tr ' ()' '\n\n\n' | grep -vE '^(AND|OR|WITH|)$' | sort -u); do
    deb_license_paragraph "$root" "$id"
    echo
  done
}

# Moves the files matching the patterns (paths under STAGE) into a package tree.
deb_take() {
  local stage=$1 pkg=$2 path
  shift 2
  for path in "$@"; do
    [ -e "$stage/$path" ] || [ -L "$stage/$path" ] || continue
    mkdir -p "$pkg/$(dirname "$path")"
    mv "$stage/$path" "$pkg/$path"
  done
}

deb_packages() {
  local root=$1 stage=$2 out=$3 multiarch arch version work pkg name
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  arch=$(dpkg-architecture -qDEB_HOST_ARCH)
  version=$(cd "$root" && dpkg-parsechangelog -S Version)
  [ -d "$stage/usr/lib/$multiarch" ] ||
    deb_fail "the tree installs no usr/lib/$multiarch (configure it with -DCMAKE_INSTALL_LIBDIR=lib/$multiarch)"
  work=$(mktemp -d)
  # dpkg-gencontrol and dpkg-shlibdeps read debian/ and write into it.
  mkdir -p "$work/debian"
  cp "$root/debian/control" "$root/debian/changelog" "$work/debian/"
  local lib=usr/lib/$multiarch

  # The split, by path; what is left over is a file no package owns.
  pkg=$work/debian/libqvaudio1
  # shellcheck disable=SC2046 # the installed paths have no spaces
  deb_take "$stage" "$pkg" $(cd "$stage" && ls -d "$lib"/lib*.so.*)
  # The private AAC library, in the library's own folder: loaded by full
  # path, never linked, so it has no shlibs entry and no development link.
  deb_take "$stage" "$pkg" "$lib/qvaudio"
  if [ -d "$pkg/$lib/qvaudio" ]; then
    # lintian knows libavutil's code and asks for Debian's library instead;
    # that one is built with GPL parts, which this library may not load.
    mkdir -p "$pkg/usr/share/lintian/overrides"
    printf '%s\n' \
      "# Our own LGPL-only build of FFmpeg's AAC codec: Debian's libavutil/libavcodec" \
      "# are built with GPL parts, which this Apache-2.0 library may not load." \
      "libqvaudio1: embedded-library libavutil [usr/lib/*/qvaudio/libav*_qv.so.*]" \
      >"$pkg/usr/share/lintian/overrides/libqvaudio1"
  fi
  pkg=$work/debian/libqvaudio-dev
  # shellcheck disable=SC2046
  deb_take "$stage" "$pkg" $(cd "$stage" && ls -d usr/include/* "$lib"/lib*.so "$lib/pkgconfig" "$lib/cmake")
  # The pkg-config file names the system's prefix, not one found from its
  # own place: a packaged file never moves.
  sed -i 's|^prefix=.*|prefix=/usr|' "$pkg/$lib/pkgconfig/qvaudio.pc"
  # Every shared library has its development link here, the codec
  # libraries too, though hosts link libqvaudio alone.
  local real
  for real in "$work/debian/libqvaudio1/$lib"/lib*.so.*.*.*; do
    name=$(basename "$real")
    [ -e "$pkg/$lib/${name%%.so.*}.so" ] || [ -L "$pkg/$lib/${name%%.so.*}.so" ] || ln -s "${name%.*.*}" "$pkg/$lib/${name%%.so.*}.so"
  done
  pkg=$work/debian/qvaudio-tools
  deb_take "$stage" "$pkg" usr/bin
  # Each program's manual page: from its --help where it has one.
  mkdir -p "$pkg/usr/share/man/man1"
  local program
  for program in "$pkg"/usr/bin/*; do
    name=$(basename "$program")
    if [ -f "$root/tools/$name/$name.1" ]; then
      cp "$root/tools/$name/$name.1" "$pkg/usr/share/man/man1/$name.1"
    else
      LD_LIBRARY_PATH=$work/debian/libqvaudio1/$lib help2man -N --no-info \
        --version-string="$version" -n "$(sed -n "s/^ *$name \(.*\)/\1/p" <<<"$(deb_tool_summaries)")" \
        "$pkg/usr/bin/$name" >"$pkg/usr/share/man/man1/$name.1" ||
        deb_fail "help2man could not read $name --help"
    fi
    gzip -9n "$pkg/usr/share/man/man1/$name.1"
  done
  # Our licence is the copyright file's, and so is the AAC library's (which
  # names Debian's copy of the LGPL); the notice goes with every package.
  rm -f "$stage/usr/share/doc/qvaudio/LICENSE" "$stage/usr/share/doc/qvaudio/LGPL-2.1-or-later.txt"
  local notice=""
  if [ -f "$stage/usr/share/doc/qvaudio/NOTICE" ]; then
    notice=$work/NOTICE
    mv "$stage/usr/share/doc/qvaudio/NOTICE" "$notice"
  fi
  find "$stage" -depth -type d -empty -delete
  if [ -d "$stage" ]; then
    deb_fail "no package owns: $(cd "$stage" && find . ! -type d | sed 's|^\./||' | xargs)"
  fi

  deb_copyright "$root" >"$work/copyright"
  gzip -9nc "$root/debian/changelog" >"$work/changelog.gz"
  # Our own libraries resolve to libqvaudio1; the rest to what provides them.
  pkg=$work/debian/libqvaudio1
  mkdir -p "$pkg/DEBIAN"
  local soname file
  for file in "$pkg/$lib"/lib*.so.*.*.*; do
    soname=$(objdump -p "$file" | sed -n 's/^ *SONAME *//p')
    echo "${soname%%.so.*} ${soname##*.so.} libqvaudio1 (>= $version)" >>"$pkg/DEBIAN/shlibs"
  done
  # ldconfig runs through the trigger; no maintainer scripts.
  printf 'activate-noawait ldconfig\n' >"$pkg/DEBIAN/triggers"
  mkdir -p "$work/debian/qvaudio-tools/DEBIAN"
  # What the private libraries need of each other stays inside the package
  # (-x drops the package's dependency on itself); what they need of the
  # system (libc, libm) goes into Depends like the rest.
  local private=()
  if [ -d "$pkg/$lib/qvaudio" ]; then
    for file in "$pkg/$lib/qvaudio"/*.so.*; do
      private+=("$file")
      soname=$(objdump -p "$file" | sed -n 's/^ *SONAME *//p')
      echo "${soname%%.so.*} ${soname##*.so.} libqvaudio1 (= $version)" >>"$work/debian/shlibs.local"
    done
  fi
  (cd "$work" && dpkg-shlibdeps -Tdebian/libqvaudio1.substvars -xlibqvaudio1 -l"$pkg/$lib" \
    -l"$pkg/$lib/qvaudio" "$pkg/$lib"/lib*.so.*.*.* "${private[@]}" &&
    dpkg-shlibdeps -Tdebian/qvaudio-tools.substvars -l"$pkg/$lib" -S"$pkg" debian/qvaudio-tools/usr/bin/*) ||
    deb_fail "dpkg-shlibdeps failed"
  for name in libqvaudio1 libqvaudio-dev qvaudio-tools; do
    pkg=$work/debian/$name
    mkdir -p "$pkg/usr/share/doc/$name" "$pkg/DEBIAN"
    cp "$work/copyright" "$pkg/usr/share/doc/$name/copyright"
    cp "$work/changelog.gz" "$pkg/usr/share/doc/$name/changelog.gz"
    [ -z "$notice" ] || cp "$notice" "$pkg/usr/share/doc/$name/NOTICE"
    [ -f "$work/debian/$name.substvars" ] || : >"$work/debian/$name.substvars"
    echo "misc:Depends=" >>"$work/debian/$name.substvars"
    (cd "$work" && dpkg-gencontrol -p"$name" -P"debian/$name" -T"debian/$name.substvars" 2>&1) |
      grep -v '^dpkg-gencontrol: warning: Depends field of package libqvaudio-dev: substitution variable' >&2 || true
    [ -f "$pkg/DEBIAN/control" ] || deb_fail "dpkg-gencontrol made no control file for $name"
    find "$pkg" -type d -exec chmod 0755 {} +
    find "$pkg" -type f ! -path '*/DEBIAN/*' -exec chmod go-w {} +
    (cd "$pkg" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum >DEBIAN/md5sums)
    local deb=$out/${name}_${version}_$arch.deb
    dpkg-deb --root-owner-group --build "$pkg" "$deb" >/dev/null || deb_fail "dpkg-deb $name"
    echo "$deb"
  done
  rm -rf "$work"
}

# One line per program for the manual page's NAME section.
deb_tool_summaries() {
  echo " qvplay plays voice files and RTP streams through the qvaudio library"
  echo " qvtalk records the qvaudio talk channel from the microphone"
}
