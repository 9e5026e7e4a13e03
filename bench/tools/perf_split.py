#!/usr/bin/env python3
"""Splits time profiles of scale_bench into where a live frame's CPU goes.

  perf_split.py OUT_DIR LABEL...

OUT_DIR holds, for each LABEL, runs LABEL-R.txt (`perf report --stdio
--no-children --sort dso,sym -g none` of one run) and LABEL-R.json (that
run's scale_bench line). Prints a markdown table: for each label, the median
over its runs of each part's share of the samples and of the microseconds of
CPU a frame that share is (the run's CPU per decoded frame times the share),
with the range of the runs. Kernel and libc parts are told apart by symbol,
since the samples carry no call graph.
"""

import glob
import json
import os
import re
import statistics
import sys

LINE = re.compile(r"^\s*([0-9.]+)%\s+(\S+)\s+\[(.)\]\s+(.*?)\s*$")
COPIES = re.compile(r"mem(move|cpy|set)")
LOCKS = re.compile(r"pthread_mutex|pthread_cond|lll_|futex")
SWITCHING = re.compile(r"finish_task_switch|__schedule|_raw_spin_unlock_irq|try_to_wake_up|schedule$")
TLB = re.compile(r"smp_call_function|native_write_msr|x2apic_send|flush_tlb")
FAULTS = re.compile(r"fault|clear_page|folio|zap_|do_pte|map_anon")
# Everything else is ours: the program (scale_bench, whatever its file is
# called) with the library linked in, and the codec libraries.
REST = ("libstdc++", "[vdso]", "ld-linux", "libgcc", "libm.")

PARTS = [
    "opencore-amrnb",
    "kernel: switching and wake-ups",
    "kernel: TLB flushes of the hand-back",
    "kernel: page faults and freed pages",
    "kernel: the rest",
    "libc: copies and fills",
    "libc: locks",
    "libc: the rest",
    "ours (library and the bench's feeders)",
    "the rest (libstdc++, vdso, loader)",
]


def part(dso, kind, sym):
    if "opencore" in dso:
        return PARTS[0]
    if kind == "k":
        if SWITCHING.search(sym):
            return PARTS[1]
        if TLB.search(sym):
            return PARTS[2]
        if FAULTS.search(sym):
            return PARTS[3]
        return PARTS[4]
    if dso.startswith("libc"):
        if COPIES.search(sym):
            return PARTS[5]
        if LOCKS.search(sym):
            return PARTS[6]
        return PARTS[7]
    if dso.startswith(REST):
        return PARTS[9]
    return PARTS[8]


def shares(report):
    out = dict.fromkeys(PARTS, 0.0)
    for line in open(report, errors="replace"):
        m = LINE.match(line)
        if m:
            out[part(m.group(2), m.group(3), m.group(4))] += float(m.group(1))
    return out


def runs(out_dir, label):
    found = []
    for report in sorted(glob.glob(os.path.join(out_dir, label + "-*.txt"))):
        with open(report[: -len(".txt")] + ".json") as f:
            line = next(l for l in f if l.startswith("{"))
        found.append((shares(report), json.loads(line)))
    return found


def cell(values, digits):
    med = statistics.median(values)
    if len(values) == 1:
        return "%.*f" % (digits, med)
    return "%.*f (%.*f–%.*f)" % (digits, med, digits, min(values), digits, max(values))


def main():
    out_dir, labels = sys.argv[1], sys.argv[2:]
    data = {label: runs(out_dir, label) for label in labels}
    head = "| part | " + " | ".join("%s: %% of samples | %s: µs a frame" % (l, l) for l in labels) + " |"
    print(head)
    print("|---" * (1 + 2 * len(labels)) + "|")
    for p in PARTS:
        row = [p]
        for label in labels:
            row.append(cell([s[p] for s, _ in data[label]], 1))
            row.append(cell([s[p] / 100 * r["cpu_us_per_frame"] for s, r in data[label]], 2))
        print("| " + " | ".join(row) + " |")
    row = ["all: CPU a decoded frame"]
    for label in labels:
        row.append("100")
        row.append(cell([r["cpu_us_per_frame"] for _, r in data[label]], 2))
    print("| " + " | ".join(row) + " |")
    for label in labels:
        print("\n%s: %d runs, %s" % (label, len(data[label]),
              ", ".join("%d handles %.3f cores" % (r["handles"], r["cpu_cores"]) for _, r in data[label])))


if __name__ == "__main__":
    main()
