#!/usr/bin/env python3
"""Prints the benchmark table from the results scripts/bench.sh collected.

    report.py RESULTS_DIR

RESULTS_DIR holds core_time.json and core_counts.json (Google Benchmark's
JSON: the timed run with repetitions, and the run under
G_SLICE=always-malloc whose counting passes give the allocations), and the
JSON lines of the end-to-end runs: e2e_gmediarender.jsonl, e2e_rygel.jsonl,
flat.jsonl (runs with 0 and with 50 simulated renderers beside
gmediarender, in alternation), rss.jsonl, wire.jsonl (a hostile
renderer's endless replies beside a healthy one), ssdp.jsonl (the SSDP
client under a flood from one address), and footprint.jsonl and
closure.jsonl for the footprint table (footprint_report.py). Anything
missing shows as "n/a" and its goal as not
measured. A second table sets the library beside the control points of
other stacks (bench/peers/) on the same renderer in the same run. Ratios are peer / rendercli for speed (higher is better) and
rendercli / peer for round trips (lower is better)."""

import json
import os
import sys

from footprint_report import print_footprint_table


def load_json(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def load_lines(path):
    out = []
    try:
        with open(path) as f:
            for line in f:
                line = line.strip()
                if line.startswith("{"):
                    try:
                        out.append(json.loads(line))
                    except ValueError:
                        pass
    except OSError:
        pass
    return out


def medians(doc):
    """name -> median real time in ns (aggregate when repeated)."""
    out, single = {}, {}
    for b in (doc or {}).get("benchmarks", []):
        if b.get("error_occurred"):
            continue
        unit = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
        name = b.get("run_name", b["name"])
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                out[name] = b["real_time"] * unit
        else:
            single.setdefault(name, b["real_time"] * unit)
    for k, v in single.items():
        out.setdefault(k, v)
    return out


def counters(doc):
    """name -> counters of its (first) iteration run."""
    out = {}
    for b in (doc or {}).get("benchmarks", []):
        if b.get("error_occurred") or b.get("run_type") == "aggregate":
            continue
        out.setdefault(b.get("run_name", b["name"]), b)
    return out


def errors(doc):
    return [(b["name"], b.get("error_message", "")) for b in (doc or {}).get("benchmarks", [])
            if b.get("error_occurred")]


def fmt_ns(v):
    if v is None:
        return "n/a"
    return f"{v:,.0f} ns" if v >= 100 else f"{v:.1f} ns"


def fmt_allocs(c, tracked=True):
    if not c or "heap_allocs" not in c:
        return "n/a"
    text = f"{c['heap_allocs']:.1f}"
    if tracked and c.get("tracked_allocs", 0) > 0:
        text += f" ({c['tracked_allocs']:.0f} tracked)"
    return text


class Table:
    def __init__(self):
        self.rows = []

    def section(self, title):
        self.rows.append(("section", title))

    def row(self, *cells):
        self.rows.append(("row", cells))

    def print(self):
        head = ("Measure", "rendercli", "Peer", "rendercli heap allocs/op", "Peer heap allocs/op",
                "Ratio", "Goal", "Met")
        print("| " + " | ".join(head) + " |")
        print("|" + "|".join("---" for _ in head) + "|")
        for kind, data in self.rows:
            if kind == "section":
                print(f"| **{data}** |" + " |" * (len(head) - 1))
            else:
                print("| " + " | ".join(str(c) for c in data) + " |")


def met(ok):
    if ok is None:
        return "not measured"
    return "yes" if ok else "**no**"


PEER_LABELS = {
    "rendercli": "librendercli",
    "gupnp": "GUPnP 1.6 directly",
    "netupnp": "Perl Net::UPnP",
    "node": "Node upnp-mediarenderer-client",
    "goupnp": "Go goupnp",
    "raw_soap": "raw SOAP POST (floor)",
}


def percentile(samples, p):
    """Nearest rank, as bench_e2e's own summaries."""
    if not samples:
        return None
    s = sorted(samples)
    r = max(1, -(-len(s) * p // 100))
    return s[int(r) - 1]


def peer_rows(lines, watch_rss_kib):
    """contender -> dict of found_ms, median_us, p99_us, play_ms, rss_kib, cpu_us, errors."""
    rows = {}

    def row(name):
        return rows.setdefault(name, {"errors": 0, "samples": [], "cpu": 0.0, "found": [], "play": [],
                                      "rss": None, "notes": set()})

    for l in lines:
        kind, name = l.get("kind"), l.get("method")
        if kind == "found":
            r = row("rendercli")
            if l.get("count"):
                r["found"].append(l["median_ms"])
            r["errors"] += l.get("errors", 0)
        elif kind == "getvolume":
            r = row(name)
            r["median"], r["p99"] = l["median_us"], l["p99_us"]
            r["cpu_each"] = l.get("cpu_us_each")
            r["errors"] += l.get("errors", 0)
        elif kind == "play":
            r = row(name)
            if l.get("count"):
                r["play"].append(l["median_ms"])
            r["errors"] += l.get("errors", 0)
        elif kind in ("peer_found", "peer_getvolume", "peer_play"):
            r, res = row(name), l.get("result", {})
            r["errors"] += res.get("errors", 0)
            if "error" in res:
                r["notes"].add(str(res["error"]))
                if kind != "peer_getvolume" and not res.get("errors"):
                    r["errors"] += 1
            if "unsupported" in res:
                r["notes"].add(res["unsupported"])
            if kind == "peer_found" and "found_ms" in res:
                r["found"].append(res["found_ms"])
            elif kind == "peer_play" and "play_ms" in res:
                r["play"].append(res["play_ms"])
            elif kind == "peer_getvolume":
                r["samples"] += res.get("samples_us", [])
                r["cpu"] += res.get("cpu_us", 0)
                if res.get("rss_kib"):
                    r["rss"] = max(r["rss"] or 0, res["rss_kib"])
    for name, r in rows.items():
        if r["samples"]:
            r["median"], r["p99"] = percentile(r["samples"], 50), percentile(r["samples"], 99)
            r["cpu_each"] = r["cpu"] / len(r["samples"])
    if "rendercli" in rows and watch_rss_kib:
        rows["rendercli"]["rss"] = watch_rss_kib
    return rows


def print_peer_table(d):
    rss1 = next((l["rss_kib"] for l in load_lines(os.path.join(d, "rss.jsonl"))
                 if l.get("kind") == "watch_rss" and l.get("renderers") == 1), None)
    head = ("Renderer", "Control point", "Found (median)", "GetVolume median", "GetVolume p99",
            "SetAVTransportURI+Play to PLAYING (median)", "RSS", "CPU per GetVolume", "Errors seen")
    print("\n| " + " | ".join(head) + " |")
    print("|" + "|".join("---" for _ in head) + "|")

    def med(v):
        return percentile(v, 50) if v else None

    for renderer in ("gmediarender", "rygel"):
        rows = peer_rows(load_lines(os.path.join(d, f"e2e_{renderer}.jsonl")), rss1)
        for name in ("rendercli", "gupnp", "netupnp", "node", "goupnp", "raw_soap"):
            r = rows.get(name)
            if not r:
                continue
            f, pl = med(r["found"]), med(r["play"])
            cells = (renderer, PEER_LABELS.get(name, name),
                     "n/a" if f is None else f"{f:,.0f} ms",
                     "n/a" if r.get("median") is None else f"{r['median']:,.0f} us",
                     "n/a" if r.get("p99") is None else f"{r['p99']:,.0f} us",
                     "-" if name == "raw_soap" else ("n/a" if pl is None else f"{pl:,.1f} ms"),
                     "n/a" if not r.get("rss") else f"{r['rss']:,} KiB",
                     "n/a" if r.get("cpu_each") is None else f"{r['cpu_each']:,.0f} us",
                     str(r["errors"]) + (f" ({'; '.join(sorted(r['notes']))})" if r["notes"] else ""))
            print("| " + " | ".join(cells) + " |")
    print("\nFound: rendercli_init to the found callback, or a peer's own search until it lists the "
          "renderer (Net::UPnP and goupnp return only when their search window closes). GetVolume: "
          "nearest-rank median and p99 over every request, the in-process paths interleaved request by "
          "request, the peers in blocks between them in rotating order. PLAYING: the library's state "
          "callback; the others poll GetTransportInfo. RSS: `renderctl watch` with one renderer for the "
          "library, the peer's own process for the peers (n/a for the paths inside the benchmark). CPU: "
          "process CPU time (user+system) over the requests divided by their count.")


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    d = sys.argv[1]
    timed_doc = load_json(os.path.join(d, "core_time.json"))
    count_doc = load_json(os.path.join(d, "core_counts.json"))
    t, c = medians(timed_doc), counters(count_doc)
    t_counts = counters(timed_doc)
    meta = load_json(os.path.join(d, "meta.json")) or {}
    table = Table()

    table.section("Decoding and composing, same inputs, vs GUPnP-AV 0.14 (ratio = peer time / rendercli time)")
    codec = [
        ("Metadata decoding (music track, 6 fields)", "decode_metadata", "decode_metadata", 20),
        ("AVTransport LastChange (state, duration, metadata) vs LastChange parser",
         "lastchange", "lastchange", 20),
        ("  same, peer also parses the metadata it returns", "lastchange", "lastchange_and_didl", None),
        ("DIDL-Lite composition: set_url_request to the submission vs DIDL-Lite writer",
         "compose", "compose", 10),
    ]
    for label, ours, theirs, goal in codec:
        a, b = t.get(f"codec/{ours}/rendercli"), t.get(f"codec/{theirs}/gupnp_av")
        ratio = b / a if a and b else None
        ok = None if ratio is None or goal is None else ratio >= goal
        table.row(label, fmt_ns(a), fmt_ns(b), fmt_allocs(c.get(f"codec/{ours}/rendercli")),
                  fmt_allocs(c.get(f"codec/{theirs}/gupnp_av"), False),
                  f"{ratio:.1f}x" if ratio else "n/a", f">= {goal}x" if goal else "-",
                  met(ok) if goal else "-")

    table.section("Scaling with renderer records listed (addressed renderer listed last; ratio = cost / cost at 1)")
    scaling = [
        ("Dispatch, RenderingControl volume", "dispatch_volume", 2),
        ("Dispatch, AVTransport LastChange", "dispatch_lastchange", 2),
        ("Command GetVolume, call to reported value (through the double)", "command_get_volume", None),
        ("  of which the stack double's own share", "double_share_get_volume", None),
    ]
    for label, name, goal in scaling:
        base = t.get(f"scaling/{name}/1")
        for n in (1, 10, 100, 1000):
            v = t.get(f"scaling/{name}/{n}")
            ratio = v / base if v and base else None
            check = goal is not None and n == 1000
            ok = None if ratio is None or not check else ratio <= goal
            table.row(f"{label}, {n}", fmt_ns(v), "-", fmt_allocs(c.get(f"scaling/{name}/{n}")), "-",
                      f"{ratio:.2f}x" if ratio else "n/a", f"<= {goal}x at 1000" if check else "-",
                      met(ok) if check else "-")

    table.section(f"End to end, GetVolume, {meta.get('requests', '?')} requests per path, interleaved, "
                  "in a private network namespace")
    for renderer in ("gmediarender", "rygel"):
        lines = load_lines(os.path.join(d, f"e2e_{renderer}.jsonl"))
        gv = {l["method"]: l for l in lines if l.get("kind") == "getvolume"}
        found = next((l for l in lines if l.get("kind") == "found"), None)
        conn = next((l for l in lines if l.get("kind") == "connection"), None)
        lib, gup, raw = gv.get("rendercli"), gv.get("gupnp"), gv.get("raw_soap")

        def cell(x):
            if not x:
                return "n/a"
            err = f", {x['errors']} failed" if x.get("errors") else ""
            return f"{x['median_us']:,.0f} us (p99 {x['p99_us']:,.0f}){err}"

        closes = "" if not conn else (" (server closes every connection)" if conn.get("server_closes")
                                      else " (server keeps connections open)")
        r1 = lib["median_us"] / gup["median_us"] if lib and gup else None
        r2 = lib["median_us"] / raw["median_us"] if lib and raw else None
        table.row(f"{renderer}: library vs GUPnP directly (gupnp_service_proxy_call_action_async, "
                  "session without proxy resolver)",
                  cell(lib), cell(gup), "-", "-", f"{r1:.2f}x" if r1 else "n/a",
                  "<= 1.1x at the median", met(None if r1 is None else r1 <= 1.1))
        table.row(f"{renderer}: library vs raw SOAP POST on a fresh connection{closes}",
                  cell(lib), cell(raw), "-", "-", f"{r2:.2f}x" if r2 else "n/a",
                  "<= 2x at the median", met(None if r2 is None else r2 <= 2.0))
        fcell = "n/a" if not found or not found.get("count") else \
            f"{found['median_ms']:.0f} ms median, {found['max_ms']:.0f} ms max of {found['count']}"
        if found and found.get("errors"):
            fcell += f", {found['errors']} not found"
        table.row(f"{renderer}: rendercli_init to found callback, renderer already running",
                  fcell, "-", "-", "-", "-", "<= 1 s",
                  met(None if not found or not found.get("count") else
                      found["max_ms"] <= 1000 and not found.get("errors")))

    flat = [l for l in load_lines(os.path.join(d, "flat.jsonl"))
            if l.get("kind") == "getvolume" and l.get("method") == "rendercli" and l.get("count")]
    counts = sorted({l.get("simulated", 0) for l in flat})
    table.section("Flat with the number of renderers: GetVolume to gmediarender, alone and beside "
                  f"{counts[-1] if counts else 50} idle subscribed simulated renderers "
                  "(runs in alternation, median of the run medians; ratio = many / one)")

    def run_median(n, key):
        v = sorted(l[key] for l in flat if l.get("simulated", 0) == n and key in l)
        return v[len(v) // 2] if v else None

    many = counts[-1] if len(counts) > 1 else None
    for key, label, unit, goal in (("median_us", "Round trip, median", "us", 1.1),
                                   ("cpu_us_each", "Client CPU per request", "us", 1.1),
                                   ("loop_turns_each", "Main-loop turns per request", "", None)):
        one = run_median(0, key)
        other = run_median(many, key) if many else None
        ratio = other / one if one and other else None
        fmt = (lambda v: "n/a" if v is None else f"{v:,.0f} {unit}") if unit else \
            (lambda v: "n/a" if v is None else f"{v:.2f}")
        runs = sum(1 for l in flat if l.get("simulated", 0) == 0)
        table.row(f"{label}: 1 renderer vs {many or '?'} more ({runs} runs each)", fmt(one),
                  f"{fmt(other)} with {many or '?'} more", "-", "-",
                  f"{ratio:.2f}x" if ratio else "n/a", f"<= {goal}x" if goal else "-",
                  met(None if ratio is None else ratio <= goal) if goal else "-")

    table.section("A hostile renderer: GetVolume to a healthy renderer while another answers four "
                  "queries at a time with an endless chunked trailer (ratio = attack / idle)")
    for l in load_lines(os.path.join(d, "wire.jsonl")):
        if l.get("bench") != "wire_attack":
            continue
        idle, attack = l.get("idle", {}), l.get("endless_trailer", {})
        gap = l.get("attack_gap_ms", 0)
        pace = "each query asked again at once" if not gap else f"each query asked again {gap} ms after it ends"
        ratio = attack["median_ms"] / idle["median_ms"] if idle.get("median_ms") and attack.get("median_ms") else None
        table.row(f"GetVolume round trip, {pace} ({attack.get('hostile_replies_ended', 0)} hostile replies ended)",
                  f"{attack.get('median_ms', 0):.3f} ms median, p95 {attack.get('p95_ms', 0):.3f}, "
                  f"max {attack.get('max_ms', 0):.3f}",
                  f"idle: {idle.get('median_ms', 0):.3f} ms median, max {idle.get('max_ms', 0):.3f}",
                  "-", "-", f"{ratio:.2f}x" if ratio else "n/a", "<= 2x at the median",
                  met(None if ratio is None else ratio <= 2.0))
        stall = attack.get("stall_ms")
        table.row(f"Longest main-loop stall, {pace}",
                  "n/a" if stall is None else f"{stall:.1f} ms",
                  f"idle: {idle.get('stall_ms', 0):.1f} ms", "-", "-", "-", "< 50 ms",
                  met(None if stall is None else stall < 50))

    table.section("The SSDP client while one address floods it with announcements and another "
                  "device sends one every 20 ms")
    for l in load_lines(os.path.join(d, "ssdp.jsonl")):
        if l.get("bench") != "ssdp_flood":
            continue
        calm, flood = l.get("calm", {}), l.get("flood", {})
        secs = flood.get("wall_ms", 0) / 1000.0
        sent, heard = flood.get("calm_sent", 0), flood.get("calm_heard", 0)
        share = heard / sent if sent else None
        table.row("The other device's announcements heard during the flood",
                  f"{heard} of {sent}",
                  f"without the flood: {calm.get('calm_heard', 0)} of {calm.get('calm_sent', 0)}",
                  "-", "-", "n/a" if share is None else f"{share:.1%}", ">= 95 %",
                  met(None if share is None else share >= 0.95))
        cap = l.get("source_burst", 0) + l.get("source_per_second", 0) * secs
        table.row("The flood's announcements handed on (budget: burst + rate x time)",
                  f"{flood.get('flood_heard', 0)} of {flood.get('flood_sent', 0)} sent, "
                  f"{flood.get('datagrams', 0)} read",
                  "-", "-", "-", "-", f"<= {cap:.0f}",
                  met(flood.get("flood_heard", 0) <= cap + 1 if flood.get("flood_sent") else None))
        table.row("Client CPU during the flood",
                  f"{flood.get('cpu_ms', 0):.0f} ms in {flood.get('wall_ms', 0):.0f} ms, "
                  f"{flood.get('cpu_us_per_datagram', 0):.2f} us per datagram read",
                  f"without the flood: {calm.get('cpu_ms', 0):.0f} ms", "-", "-", "-", "-", "-")
        table.row("Longest loop stall during the flood", f"{flood.get('stall_ms', 0):.1f} ms",
                  f"without the flood: {calm.get('stall_ms', 0):.1f} ms", "-", "-", "-", "< 50 ms",
                  met(flood.get("stall_ms", 0) < 50))

    table.section("Memory")
    def first(prefix):
        return next((v for k, v in t_counts.items() if k.split("/iterations:")[0] == prefix), None)

    rec, req = first("memory/renderer_record"), first("memory/pending_request")
    for label, x in (("Tracked bytes per renderer record", rec), ("Tracked bytes per pending request", req)):
        cellv = "n/a" if not x else \
            f"{x['bytes_each']:.0f} B in {x['blocks_each']:.0f} blocks (+48 B allocator header each)"
        table.row(label, cellv, "-", "-", "-", "-", "-", "-")
    watch = [l for l in load_lines(os.path.join(d, "rss.jsonl")) if l.get("kind") == "watch_rss"]
    for l in watch:
        shared = "" if "pss_kib" not in l else \
            f"; PSS {l['pss_kib']:,} KiB, private dirty {l['private_dirty_kib']:,} KiB"
        table.row(f"Resident memory of `renderctl watch`, {l['renderers']} simulated renderer(s)",
                  f"{l['rss_kib']:,} KiB (peak {l['peak_kib']:,} KiB{shared}; all found in "
                  f"{l['all_found_ms']} ms)",
                  f"simulator process: {l['simulator_rss_kib']:,} KiB", "-", "-", "-", "-", "-")
    by_count = {l["renderers"]: l for l in watch}
    if 1 in by_count and len(by_count) > 1:
        top = max(by_count)
        if top > 1:
            for key, label in (("rss_kib", "RSS"), ("pss_kib", "PSS"), ("private_dirty_kib", "private dirty")):
                a, b = by_count[1].get(key), by_count[top].get(key)
                if a is None or b is None:
                    continue
                table.row(f"Growth of {label} per renderer described, 1 to {top}",
                          f"{(b - a) * 1024 / (top - 1) / 1000:,.1f} kB each", "-", "-", "-", "-", "-", "-")

    table.print()
    print_peer_table(d)
    print_footprint_table(d)
    bad = errors(timed_doc) + errors(count_doc)
    for name, message in bad:
        print(f"\nbenchmark {name} failed its check: {message}")
    ctx = (timed_doc or {}).get("context", {})
    if ctx:
        print(f"\nMachine: {ctx.get('num_cpus')} CPUs at {ctx.get('mhz_per_cpu')} MHz, load average "
              f"{', '.join(f'{x:.2f}' for x in ctx.get('load_avg', []))} at the start of the core run; "
              f"core times are medians of {meta.get('repetitions', '?')} interleaved repetitions; "
              f"G_SLICE for the allocation counts: {(count_doc or {}).get('context', {}).get('g_slice', '?')}.")
    if ctx.get("library_build_type") == "debug":
        print("Debian's Google Benchmark calls itself a debug build; that touches only its loop, "
              "which is the same for both sides.")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
