#!/usr/bin/env python3
"""Start-up and memory of ilvara-control against a minimal GTK + WebKitGTK window, in one run.

For each round, each program is started fresh (alternating, so that both see the same machine
state) and measured:
  - start to first paint: from the spawn to the program's "first-paint" report (the first frame
    drawn after its page finished loading; both programs report it the same way);
  - memory: proportional set size summed over the program and all its descendants (the web and
    network processes), from /proc/<pid>/smaps_rollup, once the page has settled.
Prints the medians and the ratios host / baseline. Run under a display, e.g.
  dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" bench/host/host_bench.py HOST BASELINE
"""

import argparse
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "tests", "support"))
from window import profile_env  # noqa: E402

TARGET_TIME = 1.3
TARGET_MEMORY = 1.2


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def pss_kib(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def measure(binary, env, settle, timeout=60):
    start = time.monotonic()
    proc = subprocess.Popen([binary], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, start_new_session=True)
    first_paint = None
    buffer = b""
    try:
        while first_paint is None:
            left = timeout - (time.monotonic() - start)
            if left <= 0 or proc.poll() is not None:
                raise RuntimeError("%s gave no first paint (status %s): %s" %
                                   (binary, proc.poll(), buffer.decode(errors="replace")[-2000:]))
            ready, _, _ = select.select([proc.stderr], [], [], left)
            if ready:
                chunk = os.read(proc.stderr.fileno(), 65536)
                buffer += chunk
                if b"first-paint\n" in buffer:
                    first_paint = time.monotonic() - start
        time.sleep(settle)
        processes = descendants(proc.pid)
        memory = sum(pss_kib(p) for p in processes)
        return first_paint, memory, len(processes)
    finally:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        proc.stderr.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("host")
    ap.add_argument("baseline")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--settle", type=float, default=2.0, help="seconds between first paint and the memory reading")
    args = ap.parse_args()

    tmp = tempfile.mkdtemp(prefix="ilvara-host-bench-")
    env = profile_env(tmp)  # both programs alike; no software rendering, unlike the window tests
    env["ILVARA_REPORT_FIRST_PAINT"] = "1"
    results = {"host": [], "baseline": []}
    try:
        # One unmeasured start of each warms the file cache for both alike.
        measure(args.host, env, 0.2)
        measure(args.baseline, env, 0.2)
        for _ in range(args.rounds):
            for name, binary in (("baseline", args.baseline), ("host", args.host)):
                results[name].append(measure(binary, env, args.settle))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    def med(name, i):
        return statistics.median(r[i] for r in results[name])

    print("%-10s %22s %20s %10s" % ("program", "start to first paint", "PSS (all processes)", "processes"))
    for name in ("baseline", "host"):
        print("%-10s %19.0f ms %16.1f MiB %10d" % (name, med(name, 0) * 1000, med(name, 1) / 1024,
                                                   results[name][-1][2]))
    time_ratio = med("host", 0) / med("baseline", 0)
    memory_ratio = med("host", 1) / med("baseline", 1)
    print("start-up ratio host/baseline: %.2f (target <= %.1f) %s" %
          (time_ratio, TARGET_TIME, "ok" if time_ratio <= TARGET_TIME else "OVER"))
    print("memory ratio host/baseline:   %.2f (target <= %.1f) %s" %
          (memory_ratio, TARGET_MEMORY, "ok" if memory_ratio <= TARGET_MEMORY else "OVER"))
    print("(medians of %d rounds)" % args.rounds)
    return 0 if time_ratio <= TARGET_TIME and memory_ratio <= TARGET_MEMORY else 1


if __name__ == "__main__":
    sys.exit(main())
