#!/usr/bin/env python3
"""The one table of bench/run_all.sh, from the raw outputs in a directory:
measure, target, median, spread, runs, pass/fail. Exits 1 when a target is
missed (or its measure is missing), 0 otherwise.

    bench/bench_table.py build/bench
"""
import glob
import json
import os
import statistics
import sys

out = sys.argv[1]
rows = []
failed = False


def row(measure, target, median, spread, runs, ok):
    global failed
    if ok is False:
        failed = True
    rows.append((measure, target, median, spread, runs,
                 "" if ok is None else "pass" if ok else "**FAIL**"))


def lines(pattern):
    found = []
    for path in sorted(glob.glob(os.path.join(out, pattern))):
        with open(path) as f:
            found.append([json.loads(l) for l in f if l.startswith("{")])
    return found


def holds(op, limit, value):
    return {"<=": value <= limit, "<": value < limit, ">": value > limit, ">=": value >= limit}[op]


def interleaved(pattern, unit=""):
    runs = lines(pattern)
    order, by = [], {}
    for run in runs:
        for r in run:
            if r.get("kind") not in ("ratio", "ns"):
                continue
            if r["measure"] not in by:
                order.append(r["measure"])
                by[r["measure"]] = []
            by[r["measure"]].append(r)
    for measure in order:
        rs = by[measure]
        medians = [r["median"] for r in rs]
        med = statistics.median(medians)
        fmt = "%.3f" if rs[0]["kind"] == "ratio" else "%.0f ns"
        spread = ("rounds IQR " + fmt + "–" + fmt + "; run medians " + fmt + "–" + fmt) % (
            statistics.median(r["p25"] for r in rs), statistics.median(r["p75"] for r in rs),
            min(medians), max(medians))
        if rs[0]["kind"] == "ratio" and "a_ns" in rs[0] and rs[0]["a_ns"] < 1e8:
            spread += "; %.0f vs %.0f ns per frame" % (
                statistics.median(r["a_ns"] for r in rs), statistics.median(r["b_ns"] for r in rs))
        op, limit = rs[0]["op"], rs[0]["limit"]
        target = "%s %g" % (op, limit) if op else "(none)"
        row(measure, target, fmt % med, spread, "%d x %d rounds" % (len(rs), rs[0]["rounds"]),
            holds(op, limit, med) if op else None)
    return runs


if not interleaved("ratio-*.jsonl"):
    row("ratio_bench", "runs", "missing", "", "0", False)
# The AMR decoding floor: opencore alone, Debian's build and -O3, and the
# cores its decoding needs for the scale target.
if not interleaved("amr-floor-*.jsonl"):
    row("amr_floor_bench", "runs", "missing", "", "0", False)
floor_cores = {}
for run in lines("amr-floor-*.jsonl"):
    for r in run:
        if r.get("kind") == "cores":
            floor_cores.setdefault(r["measure"], []).append(r)
for measure, rs in floor_cores.items():
    medians = [r["median"] for r in rs]
    row(measure, "(none)", "%.2f" % statistics.median(medians),
        "rounds IQR %.2f–%.2f; run medians %.2f–%.2f" % (
            statistics.median(r["p25"] for r in rs), statistics.median(r["p75"] for r in rs),
            min(medians), max(medians)), "%d x %d rounds" % (len(rs), rs[0]["rounds"]), None)
peer = interleaved("peer.jsonl")
for run in peer:
    for r in run:
        if r.get("kind") == "count":
            row("ffmpeg's AMR decoder on %d frames (%d speech, %d SID, %d NO_DATA)" %
                (r["frames"], r["speech_frames"], r["sid_frames"], r["no_data_frames"]),
                "(none)", "rejects %d SID and %d NO_DATA frames" %
                (r["not_yet_implemented"], r["corrupt_bitstream"]), "", "1", None)

# The null driver's rate and the layer's threads (driver_rate_bench).
rate = glob.glob(os.path.join(out, "driver_rate*.json"))
if rate:
    for b in json.load(open(rate[0]))["benchmarks"]:
        name = b["run_name"] if "run_name" in b else b["name"]
        if name.startswith("BM_NullDriverRate"):
            outputs = name.split("/")[1]
            ppm = b["rate_error_ppm"]
            row("null driver long-run rate, %s outputs, %.0f s" % (outputs, b["wall_s"]),
                "within 500 ppm (0.05%)", "%+.0f ppm" % ppm, "worst output %.0f ppm" % b["worst_ppm"],
                "1", abs(ppm) <= 500)
        elif name.startswith("BM_LayerThreads"):
            cores = b["allowed_cores"] if "allowed_cores" in b else b["cores"]
            row("threads of the layer with %s open null devices" % name.split("/")[1],
                "<= cores + 4 (%d)" % (cores + 4), "%d" % b["layer_threads"],
                "%d cores allowed" % cores, "1", b["layer_threads"] <= cores + 4)
else:
    row("driver_rate_bench", "runs", "missing", "", "0", False)

# The scale runs: the target count, then the knee search.
target_handles = int(os.environ.get("QV_SCALE_HANDLES", "2000"))
scale = {}
for path in glob.glob(os.path.join(out, "scale-*.json")):
    with open(path) as f:
        for l in f:
            if l.startswith("{"):
                r = json.loads(l)
                scale.setdefault(r["handles"], []).append(r)


def played_clean(r):
    """No buffer missed or late, no store found dry, no re-open, no drift over a frame."""
    return (r["missed"] == 0 and r.get("late_buffers", 0) == 0 and r["dry_inputs"] == 0 and r["reopened"] == 0 and
            abs(r["latency_drift_ms"]) <= 20)


def clean(r):
    return played_clean(r) and r["late_ticks"] == 0


for handles in sorted(scale):
    rs = scale[handles]
    cores = os.environ.get("QV_SCALE_CPUS", "13,14")
    summary = "; ".join(
        "missed %d, late %d, dry %d, re-opened %d, late ticks %d (worst %.0f ms), drift %+.0f ms, "
        "latency p50 %.0f / p99 %.0f ms, CPU %.2f cores, %d threads" %
        (r["missed"], r.get("late_buffers", 0), r["dry_inputs"], r["reopened"], r["late_ticks"], r["worst_late_ms"],
         r["latency_drift_ms"], r["latency_p50_ms"], r["latency_p99_ms"], r["cpu_cores"], r["threads"])
        for r in rs)
    is_target = handles == target_handles
    row("%d live AMR handles, null driver, cores %s, %.0f s after %d s" %
        (handles, cores, rs[0]["seconds"], rs[0]["warmup"]),
        "no miss, no late tick, no drift" if is_target else "(knee search)",
        "clean" if all(clean(r) for r in rs) else "%d of %d runs clean" % (sum(map(clean, rs)), len(rs)),
        summary, "%d" % len(rs), all(clean(r) for r in rs) if is_target else None)
    kib = [r["rss_kib_per_handle"] for r in rs]
    row("resident memory per live handle after %d s, %d handles" % (rs[0]["run_seconds"], handles),
        "<= 128 KiB" if is_target else "(none)", "%.1f KiB" % statistics.median(kib),
        "runs %.1f–%.1f KiB" % (min(kib), max(kib)), "%d" % len(rs),
        statistics.median(kib) <= 128 if is_target else None)
if target_handles not in scale:
    row("%d live AMR handles" % target_handles, "runs", "missing", "", "0", False)
strict = [h for h in sorted(scale) if all(clean(r) for r in scale[h])]
row("knee: most live AMR handles with no miss, drift or late feeder tick in every run",
    "(2,000 wanted)", "%d" % max(strict) if strict else "none",
    "counts tried: %s" % ", ".join(str(h) for h in sorted(scale)), "", None)
knee = [h for h in sorted(scale) if all(played_clean(r) for r in scale[h])]
if knee:
    row("knee: most live AMR handles played without a miss or drift in every run",
        "(2,000 wanted)", "%d" % max(knee),
        "counts tried: %s; late feeder ticks at each: %s" % (
            ", ".join(str(h) for h in sorted(scale)),
            ", ".join("%d" % max(r["late_ticks"] for r in scale[h]) for h in sorted(scale))),
        "", None)

# The library against GStreamer on the same live streams (peer_scale.sh),
# and each feature's cost against plain handles (feature_scale.sh).
for run in lines("peer-scale-summary.jsonl") + lines("feature-summary.jsonl"):
    for r in run:
        if r.get("median") is None:
            row(r["measure"], r.get("target", "(none)"), r.get("note", "not run"), "", "0", None)
            continue
        target = r.get("target", "")
        ok = None
        if target:
            op, limit = target.split()
            ok = holds(op, float(limit), r["median"])
        whole = all(float(r.get(k, 0)).is_integer() for k in ("median", "min", "max"))
        fmt = ("%.0f" if whole or r["median"] >= 10 else "%.5f" if r["median"] < 0.1 else "%.3f")
        spread = ("runs " + fmt + "–" + fmt) % (r["min"], r["max"]) if "min" in r else ""
        row(r["measure"], target or "(none)", fmt % r["median"], spread, "%d" % r["runs"], ok)

print("| measure | target | median | spread | runs | |")
print("|---|---|---|---|---|---|")
for r in rows:
    print("| %s | %s | %s | %s | %s | %s |" % r)
sys.exit(1 if failed else 0)
