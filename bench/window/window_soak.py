#!/usr/bin/env python3
"""A day of refreshes in minutes: the signed-in window on a company with 1,000 orders, members and the
issues their deadlines raise goes through CYCLES full refresh cycles, every REFRESH_MS through the
window's automation hook instead of every 60 seconds. Now and then it leaves the overview for another
section and comes back. The program's PSS (its own, by process; bench/host/host_bench.py) is read on
the overview every SAMPLE_EVERY cycles; growth is the median of the last five readings over the median
of the first five after the warm-up, and must stay under 10 MiB. Run under a display and a D-Bus
session (`make soak-window`).
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

import workspace as ws

ORDERS = 1000
LIMIT_MIB = 10
SAMPLE_EVERY = 20
# Away from the overview for a few cycles, in turn.
DETOURS = ("Заказы", "Проблемы", "Команда", "Журнал")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cycles", type=int, default=int(os.environ.get("ILVARA_SOAK_CYCLES", "1000")))
    ap.add_argument("--refresh-ms", type=int, default=200)
    ap.add_argument("--warm-up", type=int, default=200, help="cycles before the first counted reading")
    ap.add_argument("--detour-every", type=int, default=100)
    args = ap.parse_args()

    tmp = tempfile.mkdtemp(prefix="ilvara-window-soak-")
    service = ws.PilotService(os.path.join(tmp, "server"))
    readings = []  # (cycle, KiB by process)
    started = time.monotonic()
    try:
        email = ws.company(service, orders=ORDERS, members=8, assigned=300)
        w = ws.SignedInWindow(os.path.join(tmp, "window"), service, email, ORDERS, args.refresh_ms)
        try:
            cycle = w.refreshes()["count"]
            next_sample, next_detour, detours = SAMPLE_EVERY, args.detour_every, 0
            while cycle < args.cycles:
                cycle = w.next_painted_refresh(cycle)["count"]
                if cycle >= next_detour:
                    next_detour += args.detour_every
                    w.open_section(DETOURS[detours % len(DETOURS)])
                    detours += 1
                    for _ in range(3):
                        w.next_painted_refresh(w.refreshes()["count"])
                    w.open_section("Обзор")
                    w.wait_rows(ORDERS)
                    cycle = w.refreshes()["count"]
                    continue
                if cycle >= next_sample:
                    while next_sample <= cycle:
                        next_sample += SAMPLE_EVERY
                    split = w.pss()
                    readings.append((cycle, split))
                    print("cycle %5d  PSS %7.1f MiB  (%s)" % (
                        cycle, ws.mib(ws.own_total(split)),
                        ", ".join("%s %.1f" % (k, ws.mib(v)) for k, v in sorted(split.items()) if k != "system")),
                        flush=True)
        finally:
            w.close()
    finally:
        service.stop()
        shutil.rmtree(tmp, ignore_errors=True)

    total = [(c, ws.mib(ws.own_total(split))) for c, split in readings]
    counted = [mib for c, mib in total if c >= args.warm_up]
    if len(counted) < 10:
        print("soak: too few readings after the warm-up (%d)" % len(counted), file=sys.stderr)
        return 1
    first, last = statistics.median(counted[:5]), statistics.median(counted[-5:])
    growth = last - first
    print("%d refresh cycles of %d orders in %.0f s; PSS after the warm-up (%d cycles): %.1f MiB, at the end "
          "%.1f MiB, lowest %.1f, highest %.1f" % (cycle, ORDERS, time.monotonic() - started, args.warm_up,
                                                  first, last, min(counted), max(counted)))
    print("growth after the warm-up: %+.1f MiB (limit %d) %s" % (growth, LIMIT_MIB,
                                                                 "ok" if growth < LIMIT_MIB else "OVER"))
    return 0 if growth < LIMIT_MIB else 1


if __name__ == "__main__":
    sys.exit(main())
