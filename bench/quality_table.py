#!/usr/bin/env python3
"""The table of bench/quality_bench.sh, from its runs (quality-*.jsonl in a
directory): per codec, network and pacing the median over the runs and their
range; then the targets, all flags against no flags and against GStreamer.
Exits 1 when a target of a pacing that was built is missed.

    bench/quality_table.py build/bench/quality
"""
import glob
import json
import os
import statistics
import sys

TARGET_NETWORK = "12.5% loss + 60 ms jitter"
STALL_NETWORK = "1 s stall"


def load(out):
    runs = []
    for path in sorted(glob.glob(os.path.join(out, "quality-*.jsonl"))):
        with open(path) as f:
            runs.append([json.loads(line) for line in f if line.startswith("{")])
    rows, order = {}, []
    for run in runs:
        for r in run:
            key = (r["codec"], r["network"], r["pacing"])
            if key not in rows:
                order.append(key)
                rows[key] = []
            rows[key].append(r)
    return len(runs), order, rows


def values(rs, field, scale=1.0):
    return [r[field] * scale for r in rs if field in r]


def cell(rs, field, fmt, scale=1.0):
    v = values(rs, field, scale)
    if not v:
        return "—"
    med = fmt % statistics.median(v)
    lo, hi = fmt % min(v), fmt % max(v)
    return med if lo == hi else "%s (%s–%s)" % (med, lo, hi)


def recovery(rs):
    v = values(rs, "recovery")
    if not v:
        return "—"
    never = sum(1 for x in v if x < 0)
    if never == len(v):
        return "never"
    shown = cell([r for r in rs if r.get("recovery", -1) >= 0], "recovery", "%.1f s")
    return shown if never == 0 else "%s; never in %d of %d" % (shown, never, len(v))


def median(rs, field, scale=1.0):
    v = values(rs, field, scale)
    return statistics.median(v) if v else None


def table(order, rows):
    print("| codec | network | pacing | clicks | silent, tone | silent, speech | delay p50 | "
          "delay p95 | drift | seg. SNR | skipped / dropped | after the stall, back in |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for key in order:
        rs = rows[key]
        if not rs[0]["built"]:
            print("| %s | %s | %s | not built |  |  |  |  |  |  |  |  |" % key)
            continue
        moved = "%s / %s" % (cell(rs, "skipped", "%d"), cell(rs, "dropped", "%d")) \
            if "skipped" in rs[0] else "—"
        print("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            key + (cell(rs, "clicks", "%d"), cell(rs, "tone_silent", "%.1f%%", 100),
                   cell(rs, "speech_silent", "%.1f%%", 100),
                   cell(rs, "delay_p50", "%.0f ms", 1000), cell(rs, "delay_p95", "%.0f ms", 1000),
                   cell(rs, "drift", "%+.0f ms", 1000), cell(rs, "seg_snr", "%.1f dB"), moved,
                   recovery(rs) if key[1] in (STALL_NETWORK, "all at once") else "—")))


def check(codec, rows, out):
    """Target rows for one codec: (codec, target, all flags, against, verdict)."""
    def get(network, pacing):
        return rows.get((codec, network, pacing))
    every = get(TARGET_NETWORK, "all flags")
    plain = get(TARGET_NETWORK, "no flags")
    gst = get(TARGET_NETWORK, "GStreamer")
    stall = get(STALL_NETWORK, "all flags")
    targets = []

    def target(what, mine, other, holds):
        if mine is None or not mine[0]["built"]:
            out.append((codec, what, "not built", "", ""))
            return True
        if other is None or not other[0]["built"]:
            out.append((codec, what, "", "not available", ""))
            return True
        ok, shown_mine, shown_other = holds(mine, other)
        out.append((codec, what, shown_mine, shown_other, "met" if ok else "**missed**"))
        return ok

    def ratio(field, limit, fmt, scale=1.0):
        def holds(mine, other):
            a, b = median(mine, field, scale), median(other, field, scale)
            return a <= limit * b, fmt % a, fmt % b
        return holds

    def below(field, fmt, scale=1.0):
        def holds(mine, other):
            a, b = median(mine, field, scale), median(other, field, scale)
            return a < b or (a == 0 and b == 0), fmt % a, fmt % b
        return holds

    ok = True
    ok &= target("clicks <= 1/10 of no flags, " + TARGET_NETWORK, every, plain,
                 ratio("clicks", 0.1, "%.0f"))
    ok &= target("tone silent <= 1/4 of no flags", every, plain,
                 ratio("tone_silent", 0.25, "%.1f%%", 100))
    ok &= target("median delay not above no flags", every, plain,
                 ratio("delay_p50", 1.0, "%.0f ms", 1000))
    ok &= target("fewer clicks than GStreamer", every, gst, below("clicks", "%.0f"))
    ok &= target("less tone silent than GStreamer", every, gst,
                 below("tone_silent", "%.1f%%", 100))

    def same_sound(mine, other):
        a = (median(mine, "clicks"), median(mine, "tone_silent", 100))
        b = (median(other, "clicks"), median(other, "tone_silent", 100))
        return a == b, "%.0f clicks, %.1f%% silent" % a, "%.0f clicks, %.1f%% silent" % b
    ok &= target("clean: clicks and silence as with no flags", get("clean", "all flags"),
                 get("clean", "no flags"), same_sound)

    def stall_holds(mine, _):
        back = median(mine, "recovery")
        moved = median(mine, "skipped") + median(mine, "dropped")
        clicks = median(mine, "clicks")
        good = back is not None and 0 <= back <= 5 and moved == 0 and clicks <= 1
        return good, "back in %s, %d frames skipped or dropped, %d clicks" % (
            "never" if back is None or back < 0 else "%.1f s" % back, moved, clicks), ""
    ok &= target("after a 1 s stall: back within 5 s, no frame dropped, <= 1 click",
                 stall, stall, stall_holds)
    return ok


def main():
    n, order, rows = load(sys.argv[1])
    if n == 0:
        print("quality_bench: no runs in %s" % sys.argv[1])
        return 1
    print("Runs: %d (each cell: median over the runs, their range in brackets when they differ)"
          % n)
    print()
    table(order, rows)
    print()
    out = []
    ok = True
    for codec in dict.fromkeys(k[0] for k in order):
        ok &= check(codec, rows, out)
    print("| codec | target | all flags | against | |")
    print("|---|---|---|---|---|")
    for r in out:
        print("| %s | %s | %s | %s | %s |" % r)
    return 0 if ok else 1


sys.exit(main())
