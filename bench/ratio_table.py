#!/usr/bin/env python3
"""The table of ratios in docs/performance.md, from the raw outputs that
bench/run_all.sh leaves in build/bench/ (the folder is the argument)."""
import json, os, re, sys
out = sys.argv[1]

def medians(name):
    runs = json.load(open(os.path.join(out, name + ".json")))["benchmarks"]
    result = {}
    for r in runs:
        if r.get("aggregate_name", "median") != "median":
            continue
        base = r["run_name"].split("/")[0]
        result[base] = r
    return result

def ns(r):
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[r["time_unit"]]
    return r["real_time"] * scale

rows = []
def row(what, value, target, met):
    rows.append((what, value, target, "" if met is None else "met" if met else "**missed**"))

front = medians("input_frame_bench")
for codec in ("Amr", "G726", "Dvi4"):
    ratio = ns(front["BM_%sInputFrame" % codec]) / ns(front["BM_%sBare" % codec])
    row("InputFrame / bare codec call, %s" % codec.upper(), "%.3fx" % ratio, "<= 1.05x", ratio <= 1.05)

handle = medians("handle_input_bench")
for codec in ("Amr", "G726", "Dvi4"):
    ratio = ns(handle["BM_%sHandle" % codec]) / ns(handle["BM_%sBare" % codec])
    row("QV_InputAudioBuffer / bare codec call, %s" % codec.upper(), "%.3fx" % ratio, "<= 1.05x", ratio <= 1.05)

refill = medians("refill_bench")
r = ns(refill["BM_Refill"])
row("refill of one output buffer (GetFrame + fill)",
    "%.0f ns (%.2fx a bare 640-byte copy)" % (r, r / ns(refill["BM_BareCopy640"])), "< 1 us", r < 1000)

codec = medians("codec_bench")
for name in ("EncodeG726", "DecodeG726", "EncodeDvi4", "DecodeDvi4"):
    c = codec[name]
    row("%s ours / spandsp" % name, "%.2fx (%.2f us vs %.2f us per 320 samples)" %
        (c["ratio"], c["ours_ns"] / 1e3, c["spandsp_ns"] / 1e3), "<= 1x", c["ratio"] <= 1)

talk = medians("talk_bench")
t = ns(talk["BM_TalkPacket"])
row("talk buffer: encode + packet / bare engine encode",
    "%.2fx (%.2f us per 640-byte buffer)" % (t / ns(talk["BM_EngineEncode"]), t / 1e3), "(none)", None)

peer = open(os.path.join(out, "peer", "summary.txt")).read()
for codec in ("g726", "amr"):
    m = re.search(r"^%s\s+ours ([\d.]+) s, ffmpeg ([\d.]+) s: ffmpeg/ours ([\d.]+);.*without start-up ffmpeg/ours ([\d.]+)" % codec, peer, re.M)
    whole, decode = float(m.group(3)), float(m.group(4))
    target = "> 1x" if codec == "g726" else "(none)"
    row("ffmpeg / ours, whole process, %s" % codec.upper(),
        "%.2fx (%.2fx without start-up)" % (whole, decode), target, decode > 1 if codec == "g726" else None)

scale = json.load(open(os.path.join(out, "scale_bench.json")))["benchmarks"][0]
row("%d handles in real time, null driver, %.0f s" % (scale["handles"], scale["seconds"]),
    "%d missed of %.0f buffers; %.3f%% of a core per handle" %
    (scale["missed"], scale["buffers"], scale["cpu_pct_per_handle"]), "0 missed", scale["missed"] == 0)

print("| measure | result | target | |")
print("|---|---|---|---|")
for r in rows:
    print("| %s | %s | %s | %s |" % r)
