#!/usr/bin/env python3
"""Splits a callgrind profile of scale_bench's window into what a frame costs.

  callgrind_split.py [--table] PROFILE [PROFILE...]

One JSON line per profile (--table: a markdown table, a column each): the instructions of the window per AMR frame
decoded (the calls that entered opencore-amrnb's decoder), split into
opencore (all it runs, with the libc copies and fills it calls), and the
rest by where it ran: libc's copies (memcpy, memmove), its fills (memset),
its locks (mutexes, futexes), the rest of libc, the library (our code,
including our AMR wrapper) apart from its POSIX stand-in for the system's
sound and kernel calls (the platform layer), the bench's own host code (its feeders and
looks), and everything else (libstdc++, the loader, valgrind's own stubs).
Also the ten costliest functions of the library, per frame.
"""

import json
import re
import sys
from collections import defaultdict

OPENCORE = "libopencore-amrnb"
DECODE_ENTRY = "Decoder_Interface_Decode"
COPIES = re.compile(r"(^|_)(memcpy|memmove|mempcpy)")
FILLS = re.compile(r"(^|_)memset")
LOCKS = re.compile(r"pthread_mutex|pthread_cond|lll_|futex|pthread_spin|pthread_rwlock")
# The bench's own functions, compiled into the same program as the library.
HOST = re.compile(
    r"^(main\b|main::|qvbench::|std::thread::_State_impl<.*main::|"
    r"\(anonymous namespace\)::(Look|Open|Dec|Tapped)\()"
)
LIBRARY_OBJECTS = ("scale_bench", "libqvamr", "libqvaudio")
# Our stand-in for the system's sound and kernel calls (src/platform/posix),
# which the Windows build leaves to the system.
PLATFORM = re.compile(
    r"^(platform::|std::.*platform::|void std::.*platform::|wave(Out|In)[A-Z]|"
    r"(Enter|Leave|TryEnter|Initialize|Delete)CriticalSection|Virtual(Alloc|Free|Lock|Unlock)|"
    r"CCriticalSection::)"
)


def parse(path):
    """Self cost per (object, function) and call edges with their inclusive cost."""
    names = {}
    self_cost = defaultdict(int)
    edges = defaultdict(lambda: [0, 0])  # (caller, callee) -> [calls, inclusive]
    totals_line = 0
    ob = fn = cob = cfn = None
    pending_calls = None

    def name(kind, value):
        m = re.match(r"\((\d+)\)(?: (.*))?$", value)
        if not m:
            return value
        key = (kind, m.group(1))
        if m.group(2) is not None:
            names[key] = m.group(2)
        return names.get(key, value)

    with open(path) as f:
        for raw in f:
            line = raw.rstrip("\n")
            if not line:
                continue
            head = line[0]
            if head.isdigit() or head in "+-*":
                parts = line.split()
                cost = int(parts[1]) if len(parts) > 1 else 0
                if pending_calls is not None:
                    edge = edges[((ob, fn), (cob or ob, cfn))]
                    edge[0] += pending_calls
                    edge[1] += cost
                    pending_calls = None
                    cob = None
                else:
                    self_cost[(ob, fn)] += cost
                continue
            key, _, value = line.partition("=")
            if key == "ob":
                ob = name("ob", value)
            elif key == "fn":
                fn = name("fn", value)
            elif key == "cob":
                cob = name("ob", value)
            elif key == "cfn":
                cfn = name("fn", value)
            elif key in ("fl", "fi", "fe", "cfi", "cfl"):
                name("fl", value)
            elif key == "calls":
                pending_calls = int(value.split()[0])
            elif line.startswith("totals:"):
                totals_line = int(line.split()[1])
    return self_cost, edges, totals_line


def category(obj, fn):
    obj = obj or ""
    fn = fn or ""
    if OPENCORE in obj:
        return "opencore"
    if "libc.so" in obj:
        if COPIES.search(fn):
            return "copies"
        if FILLS.search(fn):
            return "fills"
        if LOCKS.search(fn):
            return "locks"
        return "libc_other"
    if any(o in obj for o in LIBRARY_OBJECTS):
        if HOST.search(fn):
            return "host"
        return "platform" if PLATFORM.search(fn) else "ours"
    return "other"


def split(path):
    self_cost, edges, totals_line = parse(path)
    frames = 0
    opencore_entered = 0
    # What opencore calls outside itself (libc's copies and fills) is its own.
    called_by_opencore = defaultdict(int)
    for (caller, callee), (calls, inclusive) in edges.items():
        caller_in = OPENCORE in (caller[0] or "")
        callee_in = OPENCORE in (callee[0] or "")
        if callee_in and not caller_in:
            opencore_entered += inclusive
            if callee[1] == DECODE_ENTRY:
                frames += calls
        elif caller_in and not callee_in:
            called_by_opencore[callee] += inclusive
    totals = defaultdict(int)
    ours = defaultdict(int)
    for key, cost in self_cost.items():
        cost -= called_by_opencore.get(key, 0)
        cat = category(*key)
        totals[cat] += cost
        if cat in ("ours", "platform"):
            ours[key[1]] += cost
    # Leaf callees of opencore were taken off above; opencore gets it all.
    totals["opencore"] = opencore_entered
    if frames == 0:
        raise SystemExit(f"{path}: no frame entered {DECODE_ENTRY}")
    per = {k: v / frames for k, v in totals.items()}
    whole = sum(totals.values())
    top = sorted(ours.items(), key=lambda kv: -kv[1])[:10]
    return {
        "profile": path,
        "frames": frames,
        "ir_per_frame": round(whole / frames),
        "opencore_per_frame": round(per["opencore"]),
        "ratio": round(whole / totals["opencore"], 4),
        "ratio_without_host": round((whole - totals["host"]) / totals["opencore"], 4),
        "split_per_frame": {k: round(per.get(k, 0)) for k in
                            ("opencore", "copies", "fills", "locks", "libc_other", "ours",
                             "platform", "host", "other")},
        "unaccounted": totals_line - whole,
        "ours_top": [[fn, round(c / frames)] for fn, c in top],
    }


ROWS = (
    ("opencore", "opencore-amrnb (with the libc it calls)"),
    ("copies", "libc memcpy/memmove"),
    ("fills", "libc memset"),
    ("locks", "libc mutexes, condition variables, futexes"),
    ("libc_other", "libc, the rest"),
    ("ours", "the library: store, decoding front, device"),
    ("platform", "the library: its POSIX sound and kernel layer"),
    ("host", "the bench's feeders (the host)"),
    ("other", "the rest (libstdc++, loader)"),
)


def table(results):
    heads = " | ".join(f"run {i + 1}" for i in range(len(results)))
    print(f"| instructions per frame | {heads} |")
    print("|---|" + "---:|" * len(results))
    for key, label in ROWS:
        cells = []
        for r in results:
            value = r["split_per_frame"][key]
            cells.append(f"{value:,} ({100 * value / r['ir_per_frame']:.1f}%)")
        print(f"| {label} | " + " | ".join(cells) + " |")
    print("| **all, per frame** | " + " | ".join(f"{r['ir_per_frame']:,}" for r in results) + " |")
    print("| **all / opencore alone** | " + " | ".join(f"{r['ratio']:.4f}" for r in results) + " |")
    print("| without the host's share | " +
          " | ".join(f"{r['ratio_without_host']:.4f}" for r in results) + " |")
    print("| frames decoded in the window | " + " | ".join(f"{r['frames']:,}" for r in results) + " |")
    print()
    print("The library's costliest functions, instructions per frame (run 1):")
    for fn, cost in results[0]["ours_top"]:
        print(f"  {cost:6,}  {fn[:100]}")


def main():
    args = sys.argv[1:]
    as_table = bool(args) and args[0] == "--table"
    paths = args[1:] if as_table else args
    if not paths:
        raise SystemExit(__doc__)
    results = [split(path) for path in paths]
    if as_table:
        table(results)
        return
    for r in results:
        print(json.dumps(r))


if __name__ == "__main__":
    main()
