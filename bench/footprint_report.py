#!/usr/bin/env python3
"""Prints the footprint table: each minimal control point alone with one
renderer and with fifty, and the shared libraries it brings.

    footprint_report.py RESULTS_DIR

RESULTS_DIR holds footprint.jsonl (bench/footprint/measure.sh: one line per
control point and renderer count) and closure.jsonl (bench/footprint/
closure.sh: one line per control point and architecture). report.py
prints this table after its own; run alone it prints only this one."""

import json
import os
import sys

LABELS = (
    ("rendercli", "a minimal program on librendercli"),
    ("gupnp", "a minimal GUPnP 1.6 program (proxy resolver off)"),
    ("libupnp", "a minimal libupnp 1.8 program"),
    ("netupnp", "Perl Net::UPnP (its search, SUBSCRIBE through its HTTP client)"),
    ("plainc", "plain C, libc only (the floor)"),
)


def load_lines(path):
    out = []
    try:
        with open(path) as f:
            for line in f:
                try:
                    out.append(json.loads(line))
                except ValueError:
                    pass
    except OSError:
        pass
    return out


def mib(kib):
    return "n/a" if kib is None else f"{kib / 1024:.2f}"


def pair(a, b, fmt=str):
    return f"{'n/a' if a is None else fmt(a)} / {'n/a' if b is None else fmt(b)}"


def closure_cell(c):
    if c is None:
        return "n/a"
    if "missing" in c:
        return f"not measured ({c['missing']} of {c['arch']} is not installed)"
    return f"{c['libraries']} files, {c['bytes'] / 1e6:.1f} MB"


def print_footprint_table(d):
    runs = load_lines(os.path.join(d, "footprint.jsonl"))
    closures = load_lines(os.path.join(d, "closure.jsonl"))
    if not runs and not closures:
        return
    by = {(r["name"], r["renderers"]): r for r in runs if r.get("kind") == "footprint"}
    counts = sorted({n for _, n in by})
    few, many = (counts[0], counts[-1]) if counts else (1, 50)
    arches = []
    for c in closures:
        if c.get("arch") not in arches:
            arches.append(c.get("arch"))
    head = (["control point", f"RSS MiB, {few} / {many} renderers", f"PSS MiB, {few} / {many}",
             f"private dirty MiB, {few} / {many}", "KiB more per renderer (RSS; private dirty)",
             f"threads, {few} / {many}", f"renderers found, {few} / {many}",
             f"GetVolume answered / errors, {many}", f"events received, {few} / {many}"] +
            [f"shared libraries beyond libc, libstdc++, libgcc ({a})" for a in arches])
    print("\n| " + " | ".join(head) + " |")
    print("|" + "|".join("---" for _ in head) + "|")
    for name, label in LABELS:
        one, fifty = by.get((name, few)), by.get((name, many))
        cl = [c for c in closures if c.get("name") == name]
        if not one and not fifty and not cl:
            continue

        def get(r, key):
            return None if r is None else (r["cp"].get(key) if key in ("found", "ok", "errors", "events")
                                           else r.get(key))

        def growth(key):
            a, b = get(one, key), get(fifty, key)
            return "n/a" if a is None or b is None or many == few else f"{(b - a) / (many - few):.1f}"

        ok, err = get(fifty, "ok"), get(fifty, "errors")
        cells = [label,
                 pair(get(one, "rss_kib"), get(fifty, "rss_kib"), mib),
                 pair(get(one, "pss_kib"), get(fifty, "pss_kib"), mib),
                 pair(get(one, "private_dirty_kib"), get(fifty, "private_dirty_kib"), mib),
                 f"{growth('rss_kib')}; {growth('private_dirty_kib')}",
                 pair(get(one, "threads"), get(fifty, "threads")),
                 pair(get(one, "found"), get(fifty, "found")),
                 pair(ok, err),
                 pair(get(one, "events"), get(fifty, "events"))]
        for a in arches:
            cells.append(closure_cell(next((c for c in cl if c.get("arch") == a), None)))
        print("| " + " | ".join(cells) + " |")
    seconds = next((r.get("seconds") for r in runs if r.get("seconds")), None)
    print(f"\nEach control point runs alone in a network namespace of its own with gmediarender and "
          f"{many - 1} simulated renderers ({few}: gmediarender alone), discovering, subscribing to "
          f"AVTransport and RenderingControl and sending GetVolume to every renderer once a second; "
          f"memory is read from /proc/PID/smaps_rollup and threads from /proc/PID/status one second "
          f"before its end ({seconds or '?'} s after its start). Growth per renderer: the {few} to "
          f"{many} step divided by {many - few}. Events: the notifications the control point took in "
          f"(the initial event of each subscription at least). Libraries: the resolved files of ldd (amd64) or of "
          f"the DT_NEEDED walk in the architecture's library folders, the stack's own included (for "
          f"Net::UPnP the perl interpreter and its libraries; its Perl modules are not counted).")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    print_footprint_table(sys.argv[1])
