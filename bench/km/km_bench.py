#!/usr/bin/env python3
"""Enter to "Очередь печати CUPS приняла…" in the real window, over 20 scans, and the part of it that is the
program's own: the whole time minus what the service and the print system took, measured in the same run.

- Whole time: in the page, from the Enter keydown (a capturing listener on the window, ahead of the
  panel) to the moment the status text is in the document (a MutationObserver).
- Service: the page's Resource Timing of the three calls of the dispatch (create, claim, result),
  each from its start to the end of its answer, preflights included.
- Print system: a TCP relay in front of the private cupsd adds up the time from each request that the
  program sends to the end of cupsd's answer to it, as handed on to the program.
- The program's own share: whole − service − print system (the UI, the command bridge, the host's
  checks, journal write, rendering and the reading back of the page before its job is released, and
  the waits between them).

Run as root (the private cupsd): bench/km/run, or `ninja bench-km` in a build directory.
Environment: ILVARA_CONTROL, ILVARA_SERVER, KM_FIXTURE as for tests/e2e_km.
"""

import os
import shutil
import socket
import statistics
import sys
import tempfile
import threading
import time

TESTS = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "tests")
sys.path[:0] = [os.path.join(TESTS, "support"), os.path.join(TESTS, "e2e_km")]

from cupsd import PrivateCupsd  # noqa: E402
from km_window import ZPL_QUEUE, Window, marking_code, new_operator  # noqa: E402
from pilot import PilotService  # noqa: E402
from window import host_env  # noqa: E402

SCANS = int(os.environ.get("KM_BENCH_SCANS", "20"))
TARGET_MS = 10.0

INSTRUMENT = """
const panel = document.querySelector('.km-panel');
window.__km = {t0: 0, t1: 0};
window.addEventListener('keydown', (e) => {
  if (e.key === 'Enter') { window.__km = {t0: performance.now(), t1: 0}; performance.clearResourceTimings(); }
}, true);
new MutationObserver(() => {
  const s = document.querySelector('.km-panel > p.notice[role=status]');
  if (!window.__km.t1 && window.__km.t0 && s && s.textContent.startsWith('Очередь печати CUPS приняла')) {
    window.__km.t1 = performance.now();
  }
}).observe(panel, {subtree: true, childList: true, characterData: true});
performance.setResourceTimingBufferSize(1000);
"""

READ = """
const base = arguments[0];
const {t0, t1} = window.__km;
if (!t1) return null;
const calls = performance.getEntriesByType('resource')
  .filter((e) => e.name.startsWith(base) && e.startTime >= t0 && e.responseEnd <= t1)
  .sort((a, b) => a.startTime - b.startTime);
const path = (e) => new URL(e.name).pathname;
const create = calls.find((e) => path(e) === '/km/print-intents');
const claim = calls.find((e) => path(e).endsWith('/claim'));
const result = calls.find((e) => path(e).endsWith('/result'));
if (!create || !claim || !result) return {t0, t1, missing: calls.map(path)};
return {t0, t1, service: [create, claim, result].reduce((sum, e) => sum + (e.responseEnd - e.startTime), 0),
        // Where the rest goes: the page before, between and after the calls, and the native command.
        gaps: [create.startTime - t0, claim.startTime - create.responseEnd, result.startTime - claim.responseEnd,
               t1 - result.responseEnd]};
"""


# Same-run baseline for the page: three calls shaped like the dispatch's (a cross-origin POST with a JSON
# body and a bearer token to a fresh path, so each needs its own preflight; refused as unauthorised, so
# nothing changes) and one command round trip through the bridge, with nothing of the panel around them.
# What is left after the network as the page sees it is WebKit's own floor.
FLOOR = """
const [base, done] = arguments;
(async () => {
  performance.clearResourceTimings();
  const t0 = performance.now();
  for (let i = 0; i < 3; i += 1) {
    const path = '/km/print-intents/' + crypto.getRandomValues(new Uint32Array(1))[0] + '/claim';
    await (await fetch(base + path, {method: 'POST', body: '{}', credentials: 'omit',
      headers: {'Content-Type': 'application/json', 'Authorization': 'Bearer bench-floor'}})).json();
  }
  await window.__ILVARA__.invoke('updater_enabled');
  const t1 = performance.now();
  const net = performance.getEntriesByType('resource').filter((e) => e.name.startsWith(base) && e.startTime >= t0)
    .reduce((sum, e) => sum + (e.responseEnd - e.startTime), 0);
  done(t1 - t0 - net);
})().catch((e) => done(String(e)));
"""


# Same-run baseline for drawing: one frame after a change that needs no relayout (a 1-pixel dot changes
# colour). Against it, the page share shows what the panel's own relayout and repaint at Enter cost.
FRAME = """
const done = arguments[0];
let dot = document.getElementById('bench-dot');
if (!dot) {
  dot = document.createElement('div');
  dot.id = 'bench-dot';
  dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;background:#000';
  document.body.appendChild(dot);
}
setTimeout(() => {
  const t0 = performance.now();
  dot.style.background = dot.style.background === 'rgb(0, 0, 0)' ? '#fff' : '#000';
  requestAnimationFrame(() => setTimeout(() => done(performance.now() - t0), 0));
}, 50);
"""


def journal_flush_ms(directory):
    """Same-run baseline for the host: one create-new, write, flush of file and directory on the disk the
    program's dispatch journal lives on."""
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, "bench-%d" % time.monotonic_ns())
    start = time.monotonic()
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    try:
        os.write(fd, b"x" * 102)
        os.fsync(fd)
    finally:
        os.close(fd)
    dfd = os.open(directory, os.O_RDONLY)
    try:
        os.fsync(dfd)
    finally:
        os.close(dfd)
    elapsed = (time.monotonic() - start) * 1000
    os.unlink(path)
    return elapsed


class TimedRelay:
    """Forwards TCP to cupsd and records, per connection, each request's time until the end of its answer
    (the moment its last bytes were passed on to the program)."""

    def __init__(self, target_port):
        self.target = ("127.0.0.1", target_port)
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.done = []  # (start, end) of finished exchanges
        self.open = {}  # connection -> [start, last answer byte or None]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.create_connection(self.target)
            for s in (client, server):
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            key = object()
            threading.Thread(target=self._pump, args=(key, client, server, True), daemon=True).start()
            threading.Thread(target=self._pump, args=(key, server, client, False), daemon=True).start()

    def _pump(self, key, src, dst, from_client):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                now = time.monotonic()
                with self.lock:
                    state = self.open.get(key)
                    if from_client:
                        # A new request once the previous one has been answered.
                        if state is None or state[1] is not None:
                            if state is not None:
                                self.done.append(tuple(state))
                            self.open[key] = [now, None]
                dst.sendall(data)
                if not from_client:
                    # The answer counts until it has been handed on to the program: the relay's own
                    # forwarding is not the program's time.
                    with self.lock:
                        state = self.open.get(key)
                        if state is not None:
                            state[1] = time.monotonic()
        except OSError:
            pass
        finally:
            with self.lock:
                state = self.open.pop(key, None)
                if state is not None and state[1] is not None:
                    self.done.append(tuple(state))
            for s in (src, dst):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def busy_since(self, mark):
        with self.lock:
            spans = list(self.done) + [tuple(s) for s in self.open.values() if s[1] is not None]
        return sum(end - start for start, end in spans if start >= mark)

    def close(self):
        self.listener.close()


def main():
    if os.geteuid() != 0:
        print("bench/km needs root for its private cupsd", file=sys.stderr)
        return 77
    tmp = tempfile.mkdtemp(prefix="ilvara-km-bench-")
    os.chmod(tmp, 0o755)
    cups = PrivateCupsd(os.path.join(tmp, "cups")).start()
    service = relay = w = None
    try:
        service = PilotService(os.path.join(tmp, "service"))
        relay = TimedRelay(cups.port)
        env = cups.env()
        env["CUPS_SERVER"] = "127.0.0.1:%d" % relay.port
        w = Window(host_env(tmp, env), tmp)
        session = w.s
        email, _ = new_operator(service)
        w.sign_in(service.url, email)
        w.open_duplicator(cups.queues[ZPL_QUEUE])
        w.open_details("Поля, смещение и диагностика сканера")
        w.click(w.field("Мой сканер передаёт GS сочетанием Ctrl+] — захватывать его как ASCII 29"))
        w.switch_on(marking_code(1000))
        session.execute(INSTRUMENT)

        rows, floors, flushes, frames = [], [], [], []
        flush_dir = os.path.join(tmp, "data", "flush-baseline")
        field = w.field("Оригинальный Data Matrix")
        for i in range(SCANS):
            code = marking_code(1001 + i)
            w.click(field)
            w.keys(code)  # the scanner's typing is not part of the measured time
            mark = time.monotonic()
            w.keys("\ue007")
            w.wait_status("Очередь печати CUPS приняла")
            page = session.wait_for(READ, service.url)
            if "missing" in page:
                raise RuntimeError("service calls not seen in the page's timings: %s" % page["missing"])
            whole = page["t1"] - page["t0"]
            printing = relay.busy_since(mark) * 1000
            rows.append((whole, page["service"], printing, whole - page["service"] - printing,
                         page["gaps"][2] - printing, page["gaps"][0] + page["gaps"][1] + page["gaps"][3]))
            floor = session.execute_async(FLOOR, service.url)
            if not isinstance(floor, (int, float)):
                raise RuntimeError("baseline failed: %s" % floor)
            floors.append(floor)
            frames.append(session.execute_async(FRAME))
            flushes.append(journal_flush_ms(flush_dir))
            if os.environ.get("KM_BENCH_GAPS"):
                print("gaps", ["%.1f" % g for g in page["gaps"]], "printing %.1f" % printing, file=sys.stderr)
            if w.alert():
                raise RuntimeError("scan %d failed: %s" % (i + 1, w.alert()))
        cups.wait_idle(60)

        print("KM duplicate, Enter -> \"Очередь печати CUPS приняла…\", %d scans (ms)" % SCANS)
        print("program = host (print_matrix minus the print system, bridge and page read-back included) + page (around the calls)")
        print("%6s %9s %9s %9s %9s %9s %9s" % ("scan", "whole", "service", "printing", "program", "host", "page"))
        for i, r in enumerate(rows, 1):
            print("%6d %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f" % ((i,) + r))
        med = [statistics.median(col) for col in zip(*rows)]
        print("%6s %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f" % (("median",) + tuple(med)))
        floor, flush, frame = statistics.median(floors), statistics.median(flushes), statistics.median(frames)
        print("program's own share: median %.1f ms (%.0f %% of the median whole time); target at most %.0f ms: %s"
              % (med[3], 100 * med[3] / med[0], TARGET_MS, "met" if med[3] <= TARGET_MS else "NOT met"))
        print("same-run baselines: WebKit floor of 3 fetches + 1 command %.1f ms (page / floor = %.1f); "
              "journal create+write+flush on this disk %.1f ms (host / flush = %.1f)"
              % (floor, med[5] / floor if floor else float("inf"), flush, med[4] / flush if flush else float("inf")))
        print("same-run baseline: one frame after a change without relayout %.1f ms" % frame)
        return 0
    finally:
        if w:
            w.close()
        if relay:
            relay.close()
        if service:
            service.stop()
        cups.stop()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
