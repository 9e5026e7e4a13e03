#!/usr/bin/env bash
# scripts/test --help answers without setting anything up or building:
# every tool the run would call first is replaced by one that leaves a mark.
# It must list every preset and stage, and an unknown argument is refused.
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
for tool in cmake ctest apt-get sudo dpkg-query nproc; do
  printf '#!/bin/sh\necho %s >>"%s/ran"\nexit 1\n' "$tool" "$work" >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
out=$(cd "$work" && PATH="$work/bin:$PATH" bash "$root/scripts/test" --help) ||
  { echo "scripts/test --help failed"; exit 1; }
if [ -e "$work/ran" ]; then
  echo "scripts/test --help ran: $(xargs <"$work/ran")"
  exit 1
fi
for name in native-release native-asan native-tsan $(cd "$root/scripts/test.d" && ls ./*.sh | sed 's|^\./||; s|\.sh$||'); do
  grep -q -- "$name" <<<"$out" || { echo "scripts/test --help does not name $name"; exit 1; }
done
if PATH="$work/bin:$PATH" bash "$root/scripts/test" --bogus >/dev/null 2>&1; then
  echo "scripts/test took an unknown argument"
  exit 1
fi
[ ! -e "$work/ran" ] || { echo "scripts/test --bogus ran: $(xargs <"$work/ran")"; exit 1; }
echo "scripts/test --help and a refused argument ran nothing"
