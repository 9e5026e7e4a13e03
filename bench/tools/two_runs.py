#!/usr/bin/env python3
"""Puts two runs of bench/run_all.sh side by side.

  two_runs.py RUN1/table.md RUN2/table.md

Prints one markdown table: each measure of the first run with its target,
both runs' medians, the second run's spread and runs, and the result:
"met" or "missed" when both runs agree, "not shown" when they do not; a
measure the second run lacks is marked so. Measures that name the cores a
run was pinned to are matched without them.
"""

import re
import sys

# Runs pinned to other cores name them in a measure; match without them.
CORES = re.compile(r"cores [0-9]+(,[0-9]+)*")


def rows(path):
    out = {}
    order = []
    for line in open(path):
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 6 or cells[0] in ("measure", "") or set(cells[0]) <= {"-"}:
            continue
        measure, target, median, spread, runs, result = cells
        measure = CORES.sub("cores of the scale runs", measure)
        if measure not in out:
            order.append(measure)
        out[measure] = (target, median, spread, runs, result)
    return order, out


def verdict(a, b):
    if not a and not b:
        return ""
    if a == b:
        return "met" if a == "pass" else "missed"
    return "not shown (%s, %s)" % (a.strip("*").lower() or "-", b.strip("*").lower() or "-")


def main():
    order, first = rows(sys.argv[1])
    _, second = rows(sys.argv[2])
    print("| measure | target | run 1 | run 2 | spread (run 2) | runs | |")
    print("|---|---|---|---|---|---|---|")
    for measure in order:
        target, median, spread, runs, result = first[measure]
        if measure in second:
            _, median2, spread2, runs2, result2 = second[measure]
            print("| %s | %s | %s | %s | %s | %s | %s |" % (
                measure, target, median, median2, spread2, runs2, verdict(result, result2)))
        else:
            print("| %s | %s | %s | (not in run 2) | %s | %s | |" % (measure, target, median, spread, runs))


if __name__ == "__main__":
    main()
