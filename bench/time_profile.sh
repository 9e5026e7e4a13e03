#!/usr/bin/env bash
# Where a live frame's time goes, for one or more builds of scale_bench run
# alternately on the same two cores at the same handle count: each run is
# sampled by `perf record -e cpu-clock` from the end of its warm-up, and
# bench/tools/perf_split.py splits the samples into opencore, the kernel
# (switching, the hand-back's TLB flushes, page faults, the rest), libc
# (copies, locks, the rest) and ours, as shares and as microseconds a
# frame. Times move with the machine's load, which is why the builds
# alternate; bench/overhead_profile.sh counts instructions instead.
#
#   bench/time_profile.sh OUT_DIR LABEL=SCALE_BENCH...
#
# QV_PROFILE_HANDLES (1024), QV_PROFILE_ROUNDS (2), QV_SCALE_CPUS (13,14),
# QV_SCALE_SECONDS/WARMUP (15/5 here) pass on.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$1
shift
command -v perf >/dev/null || { echo "time_profile: perf is needed (scripts/packages/bench.list)" >&2; exit 1; }
mkdir -p "$out"
cores=${QV_SCALE_CPUS:-13,14}
export QV_SCALE_HANDLES=${QV_PROFILE_HANDLES:-1024} QV_SCALE_SECONDS=${QV_SCALE_SECONDS:-15} \
  QV_SCALE_WARMUP=${QV_SCALE_WARMUP:-5}
first=${1#*=}
speech=$("$root/bench/speech_amr.sh" "$(dirname "$(dirname "$first")")")
labels=()
for spec in "$@"; do labels+=("${spec%%=*}"); done
for r in $(seq "${QV_PROFILE_ROUNDS:-2}"); do
  specs=("$@")
  # The order turns from round to round.
  [ $((r % 2)) -eq 0 ] && mapfile -t specs < <(printf '%s\n' "$@" | tac)
  for spec in "${specs[@]}"; do
    label=${spec%%=*} bin=${spec#*=}
    taskset -c "$cores" perf record -q -e cpu-clock -F 999 -D $((QV_SCALE_WARMUP * 1000 + 1000)) \
      -o "$out/$label-$r.data" "$bin" "$speech" >"$out/$label-$r.json" 2>"$out/$label-$r.log" || true
    grep '^scale:' "$out/$label-$r.log" >&2 || { echo "time_profile: $label run $r failed" >&2; exit 1; }
    perf report -i "$out/$label-$r.data" --stdio --no-children --sort dso,sym -g none \
      --percent-limit 0 2>/dev/null >"$out/$label-$r.txt"
    rm -f "$out/$label-$r.data"
  done
done
echo "${QV_SCALE_HANDLES} handles on cores $cores, ${QV_SCALE_SECONDS} s after ${QV_SCALE_WARMUP} s, $(date -u +%H:%MZ), load $(cut -d' ' -f1-3 /proc/loadavg)"
python3 "$root/bench/tools/perf_split.py" "$out" "${labels[@]}"
