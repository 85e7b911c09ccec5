"""End to end: one KM duplicate through the real window, the pilot service and a private cupsd whose
203 dpi ZPL queue captures the page.

    PYTHONPATH=../support:../integration dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" \
        python3 -m unittest -v test_km
(from tests/e2e_km; ILVARA_CONTROL, ILVARA_SERVER and KM_FIXTURE name the binaries; needs root for cupsd.)
"""

import base64
import json
import os
import signal
import sqlite3
import subprocess
import unittest

from binaries import built
from cups_printing_test import MARKING_CODE, km_request
from cupsd import PrivateCupsd
from cut_proxy import CutProxy
from km_window import GS, ZPL_QUEUE, OtherWindow, Window, marking_code, new_operator, read_page
from pilot import PilotService
from window import host_env
from scratch import discard, scratch_dir

INVOKE = """
const [command, args, done] = arguments;
window.__ILVARA__.invoke(command, args).then((value) => done({ok: true, value}), (error) => done({ok: false, error}));
"""

USED_SCAN = ("Этот оригинал уже использовался в текущей сессии. Для дополнительного экземпляра нужна отдельная "
             "причина и подтверждение.")
STOPPED_BY_WINDOW = "Автопечать остановлена. Перед продолжением проверьте настройки и включите её снова."
JOURNAL_REFUSAL = "Это задание уже передавалось в нативную печать. Автоматический повтор запрещён"


def window_process(driver_pid):
    """The pid of the window that the WebDriver process started (its descendant running the host)."""
    program = os.path.realpath(built("ILVARA_CONTROL", "build/src/lib/ilvara-control"))
    children = {}
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
            children.setdefault(int(stat[stat.rindex(")") + 2:].split()[1]), []).append(int(entry))
        except OSError:
            continue
    todo = list(children.get(driver_pid, []))
    while todo:
        pid = todo.pop()
        try:
            if os.path.realpath("/proc/%d/exe" % pid) == program:
                return pid
        except OSError:
            pass
        todo.extend(children.get(pid, []))
    raise AssertionError("no window process under the WebDriver process")


def maps_library(pid, name):
    with open("/proc/%d/maps" % pid) as f:
        return any(os.path.basename(line.split()[-1]).startswith(name) for line in f if "/" in line)


@unittest.skipUnless(os.geteuid() == 0, "the private cupsd needs root")
class KmDuplicateRoad(unittest.TestCase):
    def setUp(self):
        self.tmp = scratch_dir(prefix="ilvara-km-e2e-")
        os.chmod(self.tmp, 0o755)  # the cupsd's filters run as lp
        self.cups = PrivateCupsd(os.path.join(self.tmp, "cups")).start()
        self.addCleanup(self.cups.stop)
        self.service = PilotService(os.path.join(self.tmp, "service"))
        self.addCleanup(self.service.stop)
        self.env = host_env(self.tmp, self.cups.env())
        self.printer = self.cups.queues[ZPL_QUEUE]

    def tearDown(self):
        discard(self.tmp)

    def open_window(self):
        w = Window(self.env, self.tmp)
        self.addCleanup(w.close)
        return w, w.s

    def new_captures(self, before):
        self.assertTrue(self.cups.wait_idle(), "jobs left in the queue")
        return sorted(set(self.cups.captured()) - set(before))

    def test_the_window_cancels_at_start_up_a_job_that_a_dead_print_left_held(self):
        # A print of the same user killed while it sent its page: its job is held in the queue.
        out = subprocess.run([built("KM_FIXTURE", "build/tests/integration/km_fixture"), "encode", MARKING_CODE.hex()],
                             capture_output=True, check=True)
        request = km_request(self.printer, json.loads(out.stdout))
        before = self.cups.captured()
        with CutProxy(self.cups.port, 5000, True) as proxy:
            env = dict(self.env, CUPS_SERVER=proxy.server)
            proc = subprocess.Popen([built("ILVARA_PRINT", "build/src/cli/ilvara-print"), "matrix"],
                                    stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, env=env)
            proc.stdin.write(json.dumps(request).encode())
            proc.stdin.close()
            self.assertTrue(proxy.cut_reached.wait(60), "the document never reached the cut")
            proc.send_signal(signal.SIGKILL)
            proc.wait(30)
        self.assertFalse(self.cups.wait_idle(timeout=2), "the killed print left no held job")

        # The window starts, and nothing is printed: the held job is cancelled.
        w, session = self.open_window()
        self.assertTrue(self.cups.wait_idle(timeout=30), "the held job was not cancelled at start-up")
        self.assertEqual(self.cups.captured(), before)

        # It was cancelled apart from the window, which loads the print libraries only when its page first
        # calls a command.
        window = window_process(w.driver._proc.pid)
        self.assertFalse(maps_library(window, "libcups.so"), "the window loaded CUPS before any command")
        answer = session.execute_async(INVOKE, "list_printers", {})
        self.assertTrue(answer["ok"], answer)
        self.assertIn(self.printer, [p["name"] for p in answer["value"]])
        self.assertTrue(maps_library(window, "libcups.so"))

    def test_one_label_per_scan_reprint_control_scan_focus_and_journal(self):
        email, token = new_operator(self.service)
        w, session = self.open_window()
        w.sign_in(self.service.url, email)
        w.open_duplicator(self.printer)
        w.open_details("Поля, смещение и диагностика сканера")
        w.click(w.field("Мой сканер передаёт GS сочетанием Ctrl+] — захватывать его как ASCII 29"))
        session.wait_for("return document.hasFocus()")

        code = marking_code(1)
        self.assertEqual(code.count(GS), 2)

        # Preview, confirm, switch on: nothing is printed by any of it.
        before = self.cups.captured()
        w.switch_on(code)
        self.assertEqual(session.execute(
            "return [...document.querySelectorAll('.km-panel p')].find((p) => p.textContent.startsWith("
            "'Проверенный оригинал: ')).textContent"),
            "Проверенный оригинал: •••••• (27) ⟦GS⟧ •••••• (6) ⟦GS⟧ •••••• (44) · GS: 2.")
        self.assertEqual(self.new_captures(before), [])

        # Enter prints exactly one label, and the page reads back as the same code.
        job = w.print_one(code)
        files = self.new_captures(before)
        self.assertEqual(files, [os.path.basename(self.cups.capture_path(ZPL_QUEUE, job))])
        valid, symbology, data = read_page(self.cups, job, self.tmp)
        self.assertTrue(valid)
        self.assertEqual(symbology, "]d2")  # GS1 Data Matrix
        self.assertEqual(data, code.encode("ascii"))
        self.assertTrue(w.auto_line().startswith("Автопечать включена · до "))

        # The same scan again is refused, prints nothing and opens the reprint section.
        before = self.cups.captured()
        w.scan(code)
        w.wait_alert(USED_SCAN)
        w.element("return document.querySelector('.km-reprint') || null")
        self.assertEqual(w.auto_line(), "Автопечать выключена")
        self.assertEqual(self.new_captures(before), [])

        # A reprint with a reason prints one more label, marked in the history.
        w.type(w.field("Причина повтора"), "Этикетка смялась в принтере")
        w.click(w.field("Очередь и этикетка проверены, дополнительный экземпляр действительно нужен"))
        w.click(w.button("Подтвердить один повтор"))
        text = w.wait_status("Очередь печати CUPS приняла")
        reprint_job = int(text.split("задание ")[1].split(")")[0])
        self.assertEqual(self.new_captures(before), [os.path.basename(self.cups.capture_path(ZPL_QUEUE, reprint_job))])
        self.assertEqual(read_page(self.cups, reprint_job, self.tmp)[2], code.encode("ascii"))
        session.wait_for("return document.querySelectorAll('.km-table tbody tr').length === 2")
        rows = w.history()
        self.assertEqual(rows[0][1], "Принято очередью печатиCUPS № %dОтдельный повтор" % reprint_job)
        self.assertEqual(rows[1][1], "Принято очередью печатиCUPS № %d" % job)
        self.assertEqual(w.auto_line(), "Автопечать выключена")

        # A control scan of the printed code marks the original's row.
        w.click(session.execute("""return [...document.querySelectorAll('.km-table tbody tr')][1]
            .querySelector('button')"""))
        w.wait_status("Контрольный режим включён.")
        before = self.cups.captured()
        w.scan(code)
        w.wait_status("Контрольный код совпал с исходным.")
        session.wait_for("""const row = document.querySelectorAll('.km-table tbody tr')[1];
            return row && row.cells[2].textContent.startsWith('Совпал ')""")
        self.assertEqual(w.history()[0][2], "Не подтверждён")
        self.assertEqual(self.new_captures(before), [])
        w.click(w.button("Закончить контроль"))

        # Switching to another window stops auto-print; the next Enter only previews.
        other = marking_code(2)
        w.switch_on(other)
        other_window = OtherWindow()
        self.addCleanup(other_window.close)
        w.wait_status(STOPPED_BY_WINDOW)
        self.assertEqual(w.auto_line(), "Автопечать выключена")
        before = self.cups.captured()
        w.scan(other)
        w.wait_status("Оригинал проверен сервером.")
        self.assertEqual(self.new_captures(before), [])

        # What the service recorded: one outcome per dispatch, all spooled, and no intent for the second code.
        db = sqlite3.connect("file:%s?mode=ro" % os.path.join(self.service.data_dir, "ilvara.db"), uri=True)
        self.addCleanup(db.close)
        dispatches = db.execute(
            "SELECT d.id, d.intent_id, d.outcome, d.job_id, i.payload, i.payload_sha256 FROM km_dispatches d "
            "JOIN km_intents i ON i.id = d.intent_id ORDER BY d.claimed_at").fetchall()
        self.assertEqual([(d[2], d[3]) for d in dispatches], [("spooled", job), ("spooled", reprint_job)])
        self.assertEqual(db.execute("SELECT COUNT(*) FROM km_intents").fetchone()[0], 2)

        # After a restart, replaying the first dispatch through the bridge is refused by the journal.
        w.close()
        w, session = self.open_window()
        dispatch_id, intent_id, _, _, payload, sha = dispatches[0]
        journal = os.path.join(self.tmp, "data", "ru.ilvara.control", "matrix-dispatch", dispatch_id[:2],
                               dispatch_id + ".dispatch")
        self.assertTrue(os.path.exists(journal), journal)
        payload = payload if isinstance(payload, bytes) else payload.encode("utf-8")
        request = {"intentId": intent_id, "dispatchId": dispatch_id,
                   "payloadBase64": base64.b64encode(payload).decode("ascii"), "payloadSha256": sha}
        before = self.cups.captured()
        answer = session.execute_async(INVOKE, "print_matrix", {"request": request})
        self.assertEqual(answer, {"ok": False, "error": {"code": "unknown", "message": JOURNAL_REFUSAL}})
        self.assertEqual(self.new_captures(before), [])


    def test_a_dispatch_that_certainly_did_not_print_leaves_the_code_for_the_next_scan(self):
        email, _ = new_operator(self.service)
        w, session = self.open_window()
        w.sign_in(self.service.url, email)
        # A queue without a driver gives no paper parameters: the copy is refused before the spooler sees it.
        w.open_duplicator(self.cups.queues["raw"])
        w.open_details("Поля, смещение и диагностика сканера")
        w.click(w.field("Мой сканер передаёт GS сочетанием Ctrl+] — захватывать его как ASCII 29"))
        session.wait_for("return document.hasFocus()")
        code = marking_code(7)
        before = self.cups.captured()
        w.switch_on(code)
        w.scan(code)
        refusal = session.wait_for("""const a = document.querySelector('.km-panel > p.notice[role=alert]');
            return a && a.textContent ? a.textContent : null""")
        self.assertNotEqual(refusal, USED_SCAN)
        self.assertEqual(self.new_captures(before), [])

        # On the real printer the same code prints as an original: no reprint, no reason.
        w.select("Принтер", self.printer)
        session.clear(w.field("Оригинальный Data Matrix"))  # the failed scan stays in the field
        w.switch_on(code)
        job = w.print_one(code)
        self.assertEqual(self.new_captures(before), [os.path.basename(self.cups.capture_path(ZPL_QUEUE, job))])
        self.assertEqual(read_page(self.cups, job, self.tmp)[2], code.encode("ascii"))
        db = sqlite3.connect("file:%s?mode=ro" % os.path.join(self.service.data_dir, "ilvara.db"), uri=True)
        self.addCleanup(db.close)
        intents = db.execute("SELECT state, reprint_of IS NULL, reason FROM km_intents ORDER BY created_at").fetchall()
        self.assertEqual(intents, [("failed", 1, None), ("spooled", 1, None)])

if __name__ == "__main__":
    unittest.main(verbosity=2)
