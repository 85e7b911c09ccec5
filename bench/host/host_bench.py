#!/usr/bin/env python3
"""Start-up and memory of ilvara-control against a minimal GTK + WebKitGTK window, in one run.

For each round, each program is started fresh (alternating, so that both see the same machine
state) and measured:
  - start to first paint: from the spawn to the program's "first-paint" report (the first frame
    drawn after its page finished loading; both programs report it the same way);
  - memory: proportional set size summed over the program and all its descendants (the web and
    network processes), once the page has settled, split by process. Library pages are shared out
    among the program's own processes only (own_pss_kib), so that other WebKit programs running at the
    same time do not move the figure; the system-wide PSS is printed beside it.
Prints the medians and the ratios host / baseline. Run under a display, e.g.
  dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" bench/host/host_bench.py HOST BASELINE
"""

import argparse
import array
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

TARGET_TIME = 1.1
TARGET_MEMORY = 1.1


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


ROLES = (("WebKitWebProcess", "web"), ("WebKitNetworkProcess", "network"), ("WebKitGPUProcess", "gpu"))


PAGE_KIB = os.sysconf("SC_PAGE_SIZE") // 1024


def mappings(pid):
    """(start, end, file or None, Rss KiB, Pss KiB) for each mapping of the process."""
    out = []
    try:
        with open("/proc/%d/smaps" % pid) as f:
            current = None
            for line in f:
                head = line.split(None, 6)
                if "-" in head[0] and not head[0].endswith(":"):
                    start, end = (int(x, 16) for x in head[0].split("-"))
                    path = head[5].strip() if len(head) > 5 else ""
                    current = [start, end, path if path.startswith("/") else None, 0, 0]
                    out.append(current)
                elif head[0] == "Rss:":
                    current[3] = int(head[1])
                elif head[0] == "Pss:":
                    current[4] = int(head[1])
    except OSError:
        pass
    return out


def resident_frames(pid, start, end):
    """The page frames behind the resident pages of one mapping (needs root; empty otherwise)."""
    frames = []
    try:
        with open("/proc/%d/pagemap" % pid, "rb") as f:
            f.seek(start // (PAGE_KIB * 1024) * 8)
            data = array.array("Q", f.read((end - start) // (PAGE_KIB * 1024) * 8))
    except OSError:
        return frames
    for entry in data:
        if entry >> 63 and entry & PFN_MASK:
            frames.append(entry & PFN_MASK)
    return frames


PFN_MASK = (1 << 55) - 1


def own_pss_kib(pids):
    """The proportional set size of each process as if the program ran alone: a file's resident page
    is shared out among the program's own processes that map it, and no further. The kernel's PSS
    also shares it with every other program mapping the same library (other WebKit windows on a busy
    machine), which moves the figure with whatever else runs. Anonymous memory is the kernel's PSS.
    Without the page frames (not root), a file's resident pages are shared out among the processes
    that hold any of it."""
    maps = {pid: mappings(pid) for pid in pids}
    frames = {pid: {} for pid in pids}
    for pid, entries in maps.items():
        for start, end, name, rss, _ in entries:
            if name and rss:
                frames[pid].setdefault(name, set()).update(resident_frames(pid, start, end))
    holders, file_holders = {}, {}
    for pid, files in frames.items():
        for name, owned in files.items():
            file_holders.setdefault(name, set()).add(pid)
            for frame in owned:
                holders[frame] = holders.get(frame, 0) + 1
    exact = all(files and any(files.values()) for files in frames.values() if files)
    own = {}
    for pid, entries in maps.items():
        kib = sum(pss for _, _, name, _, pss in entries if not name)
        if exact:
            kib += sum(PAGE_KIB / holders[frame] for owned in frames[pid].values() for frame in owned)
        else:
            kib += sum(rss / len(file_holders[name]) for _, _, name, rss, _ in entries if name and rss)
        own[pid] = kib
    return own


def role_of(pid, root):
    """Which part of the program a process is: the UI process itself, or WebKit's web, network or GPU
    process (anything else it started counts as "other")."""
    if pid == root:
        return "ui"
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            program = os.path.basename(f.read().split(b"\0")[0].decode(errors="replace"))
    except OSError:
        return "other"
    for name, role in ROLES:
        if program == name:
            return role
    return "other"


def memory_split(root):
    """KiB by part of the program (ui, web, network, ...): its own PSS (own_pss_kib), and under
    "system" the system-wide PSS of all its processes together."""
    pids = descendants(root)
    split = {}
    for pid, kib in own_pss_kib(pids).items():
        role = role_of(pid, root)
        split[role] = split.get(role, 0) + kib
    split["system"] = sum(pss_kib(pid) for pid in pids)
    return split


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
        return first_paint, memory_split(proc.pid)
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
    ap.add_argument("--rounds", type=int, default=9)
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

    def median_time(name):
        return statistics.median(first_paint for first_paint, _ in results[name])

    def median_memory(name, role=None):
        return statistics.median(sum(v for k, v in split.items() if k != "system") if role is None
                                 else split.get(role, 0) for _, split in results[name])

    roles = [role for role in ("ui", "web", "network", "gpu", "other")
             if any(role in split for name in results for _, split in results[name])]
    print("%-10s %22s %20s %22s" % ("program", "start to first paint", "PSS (all processes)",
                                    "system-wide PSS"))
    for name in ("baseline", "host"):
        print("%-10s %19.0f ms %16.1f MiB %18.1f MiB" % (name, median_time(name) * 1000, median_memory(name) / 1024,
                                                         median_memory(name, "system") / 1024))
    print()
    print("PSS by process (MiB)  %10s %10s %10s" % ("baseline", "host", "host-base"))
    for role in roles:
        base, host = median_memory("baseline", role) / 1024, median_memory("host", role) / 1024
        print("  %-19s %10.1f %10.1f %+10.1f" % (role, base, host, host - base))
    print()
    time_ratio = median_time("host") / median_time("baseline")
    memory_ratio = median_memory("host") / median_memory("baseline")
    print("start-up ratio host/baseline: %.2f (target <= %.1f) %s" %
          (time_ratio, TARGET_TIME, "ok" if time_ratio <= TARGET_TIME else "OVER"))
    print("memory ratio host/baseline:   %.2f (target <= %.1f) %s" %
          (memory_ratio, TARGET_MEMORY, "ok" if memory_ratio <= TARGET_MEMORY else "OVER"))
    print("(medians of %d rounds)" % args.rounds)
    return 0 if time_ratio <= TARGET_TIME and memory_ratio <= TARGET_MEMORY else 1


if __name__ == "__main__":
    sys.exit(main())
