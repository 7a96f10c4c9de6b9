#!/usr/bin/env python3
"""What each mapping of a process holds, from a copy of /proc/PID/smaps:
RSS, PSS and private dirty KiB summed per file (anonymous mappings by
their name: [heap], [stack], or "anonymous"), largest RSS first.

    smaps_by_mapping.py SMAPS_FILE
"""
import re
import sys

totals = {}
name = None
with open(sys.argv[1]) as f:
    for line in f:
        head = re.match(r'^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$', line)
        if head:
            name = head.group(1).strip() or 'anonymous'
            totals.setdefault(name, [0, 0, 0])
            continue
        field = re.match(r'^(Rss|Pss|Private_Dirty):\s+(\d+) kB', line)
        if field and name:
            totals[name][('Rss', 'Pss', 'Private_Dirty').index(field.group(1))] += int(field.group(2))
print(f"{'RSS':>7} {'PSS':>7} {'dirty':>7}  mapping (KiB)")
for key, (rss, pss, dirty) in sorted(totals.items(), key=lambda kv: -kv[1][0]):
    if rss:
        print(f"{rss:7d} {pss:7d} {dirty:7d}  {key}")
sums = [sum(v[i] for v in totals.values()) for i in range(3)]
print(f"{sums[0]:7d} {sums[1]:7d} {sums[2]:7d}  total")
