#!/usr/bin/env python3
"""The overview with 1,000 orders against the overview of a company without orders, in the real window.

Memory: each round starts a window for each company in turn, signs in, waits for the overview's table
with all its rows, lets it settle and reads the program's own proportional set size by process (UI,
web, network; bench/host/host_bench.py, not moved by other programs on the machine) a few times; the
medians are compared. Redraw: a window on the 1,000 orders refreshes every REFRESH_MS
through the window's automation hook, and each unchanged refresh is timed from the moment its answers
were all in to the end of the frame painted after the redraw. Run under a display and a D-Bus session,
e.g. `ninja bench-window` (ILVARA_CONTROL and ILVARA_SERVER name the binaries).
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

import workspace as ws

TARGET_EXTRA_MIB = 30
ORDERS = 1000
REFRESH_MS = 1500
QUIET_MS = 60000  # the workspace's own period: no refresh while memory is read


def memory(service, tmp, empty, full, rounds, samples, settle):
    readings = {"empty": [], "full": []}
    for r in range(rounds):
        # One window at a time (the program is one instance per user), the two companies in turn.
        for name, email, rows in (("empty", empty, 0), ("full", full, ORDERS)):
            w = ws.SignedInWindow(os.path.join(tmp, "%s-%d" % (name, r)), service, email, rows, QUIET_MS)
            try:
                time.sleep(settle)
                for _ in range(samples):
                    readings[name].append(w.pss())
                    time.sleep(1)
            finally:
                w.close()
    return ws.median_split(readings["empty"]), ws.median_split(readings["full"])


def redraws(service, tmp, full, count):
    w = ws.SignedInWindow(os.path.join(tmp, "redraw"), service, full, ORDERS, REFRESH_MS)
    try:
        times = []
        seen = w.next_painted_refresh(0)["count"]
        while len(times) < count:
            timing = w.next_painted_refresh(seen)
            seen = timing["count"]
            times.append(timing["paintedAt"] - timing["answeredAt"])
        return times
    finally:
        w.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--samples", type=int, default=3, help="memory readings per window, a second apart")
    ap.add_argument("--settle", type=float, default=5.0, help="seconds from the full table to the first reading")
    ap.add_argument("--redraws", type=int, default=10, help="unchanged refreshes timed")
    args = ap.parse_args()

    tmp = tempfile.mkdtemp(prefix="ilvara-window-bench-")
    service = ws.PilotService(os.path.join(tmp, "server"))
    try:
        empty = ws.company(service)
        full = ws.company(service, orders=ORDERS, members=5, assigned=200)
        empty_split, full_split = memory(service, tmp, empty, full, args.rounds, args.samples, args.settle)
        times = redraws(service, tmp, full, args.redraws)
    finally:
        service.stop()
        shutil.rmtree(tmp, ignore_errors=True)

    print("overview PSS by process (MiB)  %10s %12s %10s" % ("no orders", "%d orders" % ORDERS, "extra"))
    for role in sorted(set(empty_split) | set(full_split)):
        if role == "system":
            continue
        e, f = ws.mib(empty_split.get(role, 0)), ws.mib(full_split.get(role, 0))
        print("  %-28s %10.1f %12.1f %+10.1f" % (role, e, f, f - e))
    e_total, f_total = ws.mib(ws.own_total(empty_split)), ws.mib(ws.own_total(full_split))
    extra = f_total - e_total
    print("  %-28s %10.1f %12.1f %+10.1f" % ("all processes", e_total, f_total, extra))
    print("  %-28s %10.1f %12.1f %+10.1f" % ("(system-wide PSS)", ws.mib(empty_split["system"]),
                                            ws.mib(full_split["system"]),
                                            ws.mib(full_split["system"] - empty_split["system"])))
    print("1,000 orders cost %.1f MiB over the empty overview (target <= %d) %s" %
          (extra, TARGET_EXTRA_MIB, "ok" if extra <= TARGET_EXTRA_MIB else "OVER"))
    print("unchanged refresh of %d orders, answer to painted table: median %.0f ms, slowest %.0f ms (%d refreshes)" %
          (ORDERS, statistics.median(times), max(times), len(times)))
    print("(memory: medians of %d rounds of %d readings)" % (args.rounds, args.samples))
    return 0 if extra <= TARGET_EXTRA_MIB else 1


if __name__ == "__main__":
    sys.exit(main())
