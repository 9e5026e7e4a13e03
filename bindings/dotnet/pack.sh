#!/usr/bin/env bash
# Makes the NuGet package QvAudio.VERSION.nupkg from the two built Windows
# trees (build/windows-release, build/windows64-release), laid out as
# QvAudio.nuspec says: the binding's source, the DLLs of each architecture
# under runtimes/, LICENSE, NOTICE and the licenses. A .nupkg is a zip.
#   bindings/dotnet/pack.sh [OUT_DIR]   (default build/packages)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=$(mkdir -p "${1:-$root/build/packages}" && cd "${1:-$root/build/packages}" && pwd)
version=$(sed -n 's|.*<version>\(.*\)</version>.*|\1|p' "$here/QvAudio.nuspec")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
declare -A tree=([win32]=$root/build/windows-release/bin [win64]=$root/build/windows64-release/bin)
for arch in win32 win64; do
  for dll in qvaudio.dll lib_VoiceEngine_dll.dll AmrDll.dll; do
    [ -f "${tree[$arch]}/$dll" ] || { echo "pack: no ${tree[$arch]}/$dll (build both Windows presets first)" >&2; exit 1; }
  done
done
# Every <file> of the nuspec, put where its target says.
while read -r src target; do
  case $src in
    QvAudio.cs) from=$here/QvAudio.cs ;;
    _._) from=/dev/null ;;
    win32/* | win64/*) from=${tree[${src%%/*}]}/${src#*/} ;;
    licenses/\*\*) mkdir -p "$work/licenses" && cp "$root"/licenses/* "$work/licenses/"; continue ;;
    *) from=$root/$src ;;
  esac
  mkdir -p "$work/$(dirname "$target")"
  cp "$from" "$work/$target"
done < <(sed -n 's|.*<file src="\([^"]*\)" target="\([^"]*\)".*|\1 \2|p' "$here/QvAudio.nuspec")
cp "$here/QvAudio.nuspec" "$work/QvAudio.nuspec"
cat >"$work/[Content_Types].xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
  <Default Extension="nuspec" ContentType="application/octet" />
  <Default Extension="cs" ContentType="application/octet" />
  <Default Extension="dll" ContentType="application/octet" />
  <Default Extension="txt" ContentType="application/octet" />
  <Default Extension="_" ContentType="application/octet" />
  <Override PartName="/LICENSE" ContentType="application/octet" />
  <Override PartName="/NOTICE" ContentType="application/octet" />
</Types>
XML
package=$out/QvAudio.$version.nupkg
rm -f "$package"
(cd "$work" && zip -qr -X "$package" .)
echo "$package"
