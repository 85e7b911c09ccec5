"""The signed-in window on a company's overview, for the window bench and soak: companies on the pilot
service (orders, members, the issues their deadlines raise), the window started with a sped-up refresh,
and the proportional set size of its processes."""

import os
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
for part in ("tests/support", "tests/e2e_ui", "tests/e2e_orders", "bench/host"):
    sys.path.insert(0, os.path.join(ROOT, part))

from host_bench import descendants, memory_split  # noqa: E402
from pilot import PilotService  # noqa: E402,F401  (the scripts start it through this module)
from test_orders import orders_csv  # noqa: E402
from ui_fixture import Window, new_email  # noqa: E402

PASSWORD = "Pilot-passw0rd-long"
ROWS = "return document.querySelectorAll('.orders-table tbody tr').length"


def company(service, orders=0, members=0, assigned=0):
    """A new company with `orders` orders (a tenth overdue, a twentieth due within the hour: they raise
    issues), `members` workers and the first `assigned` orders given to them; returns the owner's e-mail."""
    email = new_email("owner")
    token = service.register(email, PASSWORD, "Север")["token"]
    if orders:
        service.call("POST", "/orders/import",
                     {"csv": orders_csv(orders, overdue=orders // 10, soon=orders // 20), "demo": False}, token)
    workers = [service.call("POST", "/members", {"email": new_email("worker"), "password": PASSWORD,
                                                 "role": "worker"}, token) for _ in range(members)]
    if workers and assigned:
        for n, order in enumerate(service.call("GET", "/orders", token=token)[:assigned]):
            worker = workers[n % len(workers)]
            service.call("PATCH", "/orders/" + order["id"], {"assigneeId": worker["id"]},
                         token)
    return email


class SignedInWindow(Window):
    """The window in a profile of its own, its refresh every `refresh_ms`, signed in as `email` and showing
    the overview with all `rows` of its table."""

    def __init__(self, profile, service, email, rows, refresh_ms):
        os.makedirs(profile, exist_ok=True)
        super().__init__(profile, profile, args=["--refresh-ms=%d" % refresh_ms])
        try:
            self.sign_in_at(service.url, email, PASSWORD)
            self.wait_screen("workspace")
            self.wait_rows(rows)
            self.pid = self._program()
        except Exception:
            self.close()
            raise

    def _program(self):
        # The program is the driver's child; the web and network processes are its own.
        driver = self.driver._proc.pid
        children = [p for p in descendants(driver) if p != driver]
        for pid in children:
            try:
                if os.path.basename(os.readlink("/proc/%d/exe" % pid)).startswith("ilvara-control"):
                    return pid
            except OSError:
                continue
        raise RuntimeError("no ilvara-control among the driver's processes")

    def wait_rows(self, rows, timeout=120):
        self.s.wait_for("return (function () {%s})() === arguments[0]" % ROWS, rows, timeout=timeout)

    def pss(self):
        """KiB by process as host_bench.memory_split reads it: ui, web, network, and "system"."""
        return memory_split(self.pid)

    def refreshes(self):
        """The count of answered refreshes, and the last one's answer and paint times (ms, page clock)."""
        return self.s.execute("return window.__ILVARA_TEST__.lastRefresh || null")

    def next_painted_refresh(self, after, timeout=60):
        """Waits for a refresh after the `after`-th one whose redraw was painted; returns its timing."""
        return self.s.wait_for("""const r = window.__ILVARA_TEST__.lastRefresh;
            return r && r.count > arguments[0] && r.paintedAt > 0 ? r : null""", after, timeout=timeout)


def own_total(split):
    """The program's own PSS over all its processes."""
    return sum(kib for role, kib in split.items() if role != "system")


def median_split(samples):
    roles = sorted({role for split in samples for role in split})
    return {role: statistics.median(split.get(role, 0) for split in samples) for role in roles}


def mib(kib):
    return kib / 1024.0


def settle(seconds):
    time.sleep(seconds)
