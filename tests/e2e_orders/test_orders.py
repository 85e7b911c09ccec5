"""End to end: the orders, issues (shift plan), team and audit sections in the real ilvara-control window,
driven through WebKitWebDriver under Xvfb, against the real pilot service on a loopback port.

    PYTHONPATH=../support:../e2e_ui dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" \
        python3 -m unittest -v test_orders
(from tests/e2e_orders; ILVARA_CONTROL and ILVARA_SERVER name the binaries; ILVARA_E2E_KEEP=1 keeps the
profiles, logs and last screenshots.)
"""

import datetime
import os
import time
import unittest
from unittest import mock
import urllib.request
from zoneinfo import ZoneInfo

from gate_proxy import GateProxy
from native_dialog import NativeDialog
from pilot import ApiError, PilotService
from ui_fixture import FIND_BUTTON, WINDOW_TZ, Window, new_email, wait_until
from scratch import discard, scratch_dir

PASSWORD = "Pilot-passw0rd-long"
UTC = datetime.timezone.utc
ENTER = "\ue007"  # W3C key value
SAVE_DIALOG, FAILED_SAVE = "Сохранить файл", "Файл не сохранён"  # the window's own dialogs

# Keeps the workspace's minute timer within reach, so that a run need not wait a minute for its refresh:
# installed before sign-in, it records the callbacks of 60-second intervals and runs them unchanged.
MINUTE_TIMER = """
if (!window.__e2eMinute) {
  window.__e2eMinute = [];
  const real = window.setInterval;
  window.setInterval = (callback, ms, ...rest) => {
    if (ms === 60000) window.__e2eMinute.push(callback);
    return real.call(window, callback, ms, ...rest);
  };
}"""
RUN_MINUTE = "window.__e2eMinute[window.__e2eMinute.length - 1]()"


def iso(moment):
    return moment.astimezone(UTC).strftime("%Y-%m-%dT%H:%M:%SZ")


def orders_csv(count, overdue, soon=0, prefix="ЗК"):
    """A CSV of `count` orders with Cyrillic titles: the first `overdue` are past their deadline, the next
    `soon` are due within the hour, the rest in two days."""
    now = datetime.datetime.now(UTC).replace(microsecond=0)
    lines = ["externalId,article,createdAt,dueAt,title,sku"]
    for n in range(1, count + 1):
        if n <= overdue:
            due = now - datetime.timedelta(hours=2, minutes=n)
        elif n <= overdue + soon:
            due = now + datetime.timedelta(minutes=10 + n)
        else:
            due = now + datetime.timedelta(days=2, minutes=n)
        created = now - datetime.timedelta(days=1, minutes=count - n)
        title = '"Кружка «Север», №%d, синяя"' % n
        lines.append("%s-%03d,АРТ-%03d,%s,%s,%s,SKU%03d" % (prefix, n, n, iso(created), iso(due), title, n))
    return "\n".join(lines) + "\n"


def raw_get(service, path, token):
    """The service's answer as bytes, for the routes that do not answer JSON."""
    req = urllib.request.Request(service.url + path, headers={"Authorization": "Bearer " + token})
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(req, timeout=60) as resp:
        return resp.read()


class OrdersWindowTest(unittest.TestCase):
    """One pilot service for the class; every test has a company and a window of its own."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = scratch_dir(prefix="ilvara-orders-e2e-")
        cls.service = PilotService(os.path.join(cls.tmp, "server"))

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        discard(cls.tmp)

    def api(self, method, path, body=None, token=None):
        return self.service.call(method, path, body, token or self.token)

    def owner_window(self, csv=None, via=None, prepare=None):
        """A new company (its orders imported over HTTP when `csv` is given) and a window signed in as its
        owner on the overview; `via` is another address of the service (a GateProxy's), `prepare` a script
        run on the sign-in screen before signing in."""
        self.email = new_email("owner")
        self.token = self.service.register(self.email, PASSWORD, "Север")["token"]
        if csv is not None:
            self.api("POST", "/orders/import", {"csv": csv, "demo": False})
        profile = os.path.join(self.tmp, self._testMethodName)
        # A home of its own, where the save dialog opens.
        self.home = os.path.join(profile, "home")
        os.makedirs(self.home, exist_ok=True)
        with mock.patch.dict(os.environ, {"HOME": self.home}):
            w = Window(profile, profile)
        self.addCleanup(w.close_after_screenshot, profile)
        if prepare:
            w.wait_screen("sign-in")
            w.s.execute(prepare)
        w.sign_in_at(via or self.service.url, self.email, PASSWORD)
        w.wait_screen("workspace")
        return w

    def wait_alert_with(self, w, text):
        """Waits for an alert that says `text` (the shell's alert also holds its close button)."""
        w.s.wait_for("""return [...document.querySelectorAll('[role=alert]')]
            .some((e) => e.innerText.includes(arguments[0]))""", text, timeout=30)

    def gate(self):
        """A GateProxy in front of the class's service, for this test."""
        gate = GateProxy(self.service.url)
        self.addCleanup(gate.stop)
        return gate

    def element(self, w, css, timeout=20):
        return w.s.wait_for("return document.querySelector(arguments[0])", css, timeout=timeout)

    def orders(self):
        return {o["externalId"]: o for o in self.api("GET", "/orders")}

    def audit(self, action):
        return [e for e in self.api("GET", "/audit") if e["code"] == action]


class Orders(OrdersWindowTest):

    def test_import_overview_and_pager(self):
        w = self.owner_window()
        w.open_section("Заказы")
        w.wait_text("Заказы не найдены")
        w.press("Импорт заказов из CSV")
        csv = orders_csv(30, overdue=4)
        path = os.path.join(self.tmp, "orders-30.csv")
        with open(path, "w", encoding="utf-8") as f:
            f.write(csv)
        # The file chosen in the import's file field; its text lands in the content field.
        w.s.send_keys(self.element(w, "details.orders-import input[type=file]"), path)
        w.s.wait_for("return document.querySelector('details.orders-import textarea').value === arguments[0]",
                     csv)
        # The demo check keeps its own size: stretched across the section, it once pushed its text past
        # the right edge and hid the button under a horizontal scroll bar.
        self.assertLess(w.s.execute(
            "return document.querySelector('.orders-check input').getBoundingClientRect().width"), 40)
        submit = w.button("Импортировать CSV")
        w.s.execute("arguments[0].scrollIntoView({block: 'center'})", submit)
        w.click(submit)
        w.wait_status("Импорт завершён. Заказы сохранены на сервере. Импортировано: 30, пропущено: 0.")
        w.wait_text("Страница 1 из 2 · найдено 30")
        self.assertEqual(w.s.execute("return document.querySelectorAll('.orders-table tbody tr').length"), 25)

        stored = self.orders()
        self.assertEqual(len(stored), 30)
        self.assertEqual(stored["ЗК-007"]["title"], "Кружка «Север», №7, синяя")
        self.assertEqual(stored["ЗК-007"]["article"], "АРТ-007")
        self.assertEqual({o["status"] for o in stored.values()}, {"new"})
        self.assertEqual(len(self.audit("orders.imported")), 1)

        w.open_section("Обзор")
        figures_js = """return Object.fromEntries([...document.querySelectorAll('.orders-figure')]
            .map((f) => [f.querySelector('span').textContent, f.querySelector('strong').textContent]))"""
        w.s.wait_for("return (function () {%s})()['Открытые проблемы в выборке'] === '4'" % figures_js, timeout=30)
        self.assertEqual(w.s.execute(figures_js), {
            "Заказов в выборке": "30", "Ожидают сборки": "30", "Нарушен срок": "4",
            "Открытые проблемы в выборке": "4"})
        self.assertEqual(len(self.api("GET", "/issues")), 4)

    def test_status_and_typed_deadline_reach_the_service(self):
        w = self.owner_window(orders_csv(3, overdue=0, prefix="ST"))
        w.open_section("Заказы")
        w.wait_text("Страница 1 из 1 · найдено 3")

        status = self.element(w, 'select[aria-label="Статус заказа ST-002"]')
        w.click(w.s.execute("return arguments[0].querySelector('option[value=picking]')", status))
        w.wait_status("Заказ обновлён. Действие записано в журнал.")
        self.assertEqual(self.orders()["ST-002"]["status"], "picking")
        self.assertEqual(w.s.execute(
            """return document.querySelector('select[aria-label="Статус заказа ST-002"]').value"""), "picking")
        changes = self.audit("order.status_changed")
        self.assertEqual(len(changes), 1, changes)
        self.assertIn("picking", str(changes[0]["data"]))

        # The deadline typed as people write it, in the window's zone (Asia/Kolkata, UTC+05:30), and confirmed
        # with Enter; leaving the field first sends nothing.
        day = (datetime.datetime.now(ZoneInfo(WINDOW_TZ)) + datetime.timedelta(days=10)).date()
        due = self.element(w, 'input[aria-label="Изменить срок заказа ST-003"]')
        self.assertEqual(w.s.execute("return [arguments[0].value, arguments[0].placeholder]", due),
                         ["", "ДД.ММ.ГГГГ ЧЧ:ММ"])
        w.click(due)
        w.s.send_keys(due, day.strftime("%d.%m.%Y") + " 09:45")
        w.click(self.element(w, 'input[aria-label="Поиск заказов"]'))
        time.sleep(0.5)
        self.assertEqual(self.audit("order.due_changed"), [])
        w.click(due)
        w.s.key_actions(ENTER)
        wait_until(lambda: self.audit("order.due_changed"))
        expected = datetime.datetime(day.year, day.month, day.day, 9, 45, tzinfo=ZoneInfo(WINDOW_TZ))
        self.assertEqual(datetime.datetime.fromisoformat(self.orders()["ST-003"]["dueAt"].replace("Z", "+00:00")),
                         expected)
        w.wait_text("%s, 09:45" % day.strftime("%d.%m.%Y"))  # the row's deadline, in the window's zone
        # The success text also sits under the field where the deadline was typed.
        saved = w.s.wait_for("""const r = [...document.querySelectorAll('.orders-table tbody tr')]
            .find((row) => row.innerText.startsWith('ST-003'));
            return r?.querySelector('.orders-due-saved')?.innerText || null""")
        self.assertEqual(saved, "Заказ обновлён. Действие записано в журнал.")
        changes = self.audit("order.due_changed")
        self.assertEqual(len(changes), 1, changes)
        self.assertEqual(len(self.audit("order.status_changed")), 1)

    def test_the_minute_refresh_keeps_the_rows_a_deadline_being_typed_and_the_focus(self):
        gate = self.gate()
        w = self.owner_window(orders_csv(3, overdue=0, prefix="RF"), via=gate.url, prepare=MINUTE_TIMER)
        w.open_section("Заказы")
        w.wait_text("Страница 1 из 1 · найдено 3")
        due = self.element(w, 'input[aria-label="Изменить срок заказа RF-002"]')
        w.s.execute("arguments[0].dataset.e2eMark = 'typed'", due)
        w.click(due)
        day = (datetime.datetime.now(ZoneInfo(WINDOW_TZ)) + datetime.timedelta(days=12)).date()
        # Half of the deadline typed (the day) when the minute's refresh comes.
        w.s.key_actions(day.strftime("%d.%m.%Y"))

        kept = """const f = document.activeElement;
            return {focused: f && f.dataset.e2eMark === 'typed',
                    rows: document.querySelectorAll('.orders-table tbody tr').length,
                    loading: document.body.innerText.includes('Загружаем заказы…')}"""
        gate.hold("/orders/page")
        w.s.execute(RUN_MINUTE)
        wait_until(lambda: gate.waiting("/orders/page"))
        self.assertEqual(w.s.execute(kept), {"focused": True, "rows": 3, "loading": False})
        gate.release("/orders/page")
        wait_until(lambda: not gate.waiting("/orders/page"))
        time.sleep(0.5)
        self.assertEqual(w.s.execute(kept), {"focused": True, "rows": 3, "loading": False})

        # The rest of the deadline goes into the same field and is saved whole.
        self.assertEqual(w.s.execute("return document.activeElement.value"), day.strftime("%d.%m.%Y"))
        w.s.key_actions(" 09:45" + ENTER)
        wait_until(lambda: self.audit("order.due_changed"))
        expected = datetime.datetime(day.year, day.month, day.day, 9, 45, tzinfo=ZoneInfo(WINDOW_TZ))
        self.assertEqual(datetime.datetime.fromisoformat(self.orders()["RF-002"]["dueAt"].replace("Z", "+00:00")),
                         expected)

    def test_a_pasted_csv_stays_through_a_card_and_another_section_until_the_session_ends(self):
        w = self.owner_window(orders_csv(2, overdue=0, prefix="DR"))
        w.open_section("Заказы")
        w.wait_text("Страница 1 из 1 · найдено 2")
        w.press("Импорт заказов из CSV")
        pasted = "externalId,article,createdAt,dueAt\nDR-9,А-9,2026-12-01T08:00:00Z,2026-12-03T08:00:00Z"
        area = self.element(w, "details.orders-import textarea")
        w.type_into(area, pasted.replace("\n", ENTER))
        textarea = "return document.querySelector('details.orders-import textarea')?.value ?? null"
        self.assertEqual(w.s.execute(textarea), pasted)

        w.click(self.element(w, 'button[aria-label="Открыть заказ DR-001"]'))
        w.press("← К списку заказов")
        w.wait_text("Страница 1 из 1 · найдено 2")
        self.assertEqual(w.s.wait_for(textarea), pasted)
        w.open_section("Обзор")
        w.open_section("Заказы")
        self.assertEqual(w.s.wait_for(textarea), pasted)

        # Another session starts without it.
        w.press("Выйти из аккаунта ↗")
        w.sign_in(self.email, PASSWORD)
        w.wait_screen("workspace")
        w.open_section("Заказы")
        w.wait_text("Страница 1 из 1 · найдено 2")
        if not w.s.execute("return document.querySelector('details.orders-import').open"):
            w.press("Импорт заказов из CSV")
        self.element(w, "details.orders-import textarea")
        self.assertEqual(w.s.execute(textarea), "")
        self.assertEqual(len(self.audit("orders.imported")), 1)  # the set-up's own import only

    def test_export_is_saved_where_the_user_chooses(self):
        w = self.owner_window(orders_csv(5, overdue=1, prefix="=EX"))
        w.open_section("Заказы")
        w.wait_text("Страница 1 из 1 · найдено 5")
        expected = raw_get(self.service, "/orders/export", self.token)
        self.assertIn("Кружка «Север»".encode("utf-8"), expected)
        self.assertIn(b"'=EX-001", expected)
        # The byte order mark first (the saved file must keep it: the usual spreadsheet program of a Russian
        # office reads a file without one in the legacy code page), then the fixed header; statuses in Russian.
        self.assertTrue(expected.startswith(b"\xef\xbb\xbfid,externalId,article,"), expected[:40])
        self.assertIn(",Новый,".encode("utf-8"), expected)

        def saved(path):
            try:
                with open(path, "rb") as f:
                    return f.read()
            except FileNotFoundError:
                return None

        # Nothing is written until the user answers; Enter takes the offered name in the home directory.
        w.press("Экспорт CSV ↓")
        dialog = NativeDialog.wait(SAVE_DIALOG)
        self.assertEqual(os.listdir(self.home), [])
        dialog.keys("Return")
        dialog.wait_closed()
        offered = os.path.join(self.home, "ilvara-orders.csv")
        wait_until(lambda: saved(offered) == expected or None)

        # Another name in another folder.
        os.makedirs(os.path.join(self.home, "exports"))
        w.press("Экспорт CSV ↓")
        chosen = os.path.join(self.home, "exports", "north-december.csv")
        NativeDialog.wait(SAVE_DIALOG).type_path(chosen)
        wait_until(lambda: saved(chosen) == expected or None)

        # Cancelled: no file anywhere, no error, and the page goes on.
        w.press("Экспорт CSV ↓")
        dialog = NativeDialog.wait(SAVE_DIALOG)
        dialog.keys("Escape")
        dialog.wait_closed()
        time.sleep(1)
        self.assertEqual(sorted(os.listdir(self.home)), ["exports", "ilvara-orders.csv"])
        self.assertEqual(os.listdir(os.path.join(self.home, "exports")), ["north-december.csv"])
        self.assertEqual(NativeDialog.titled(FAILED_SAVE), [])
        w.wait_text("Страница 1 из 1 · найдено 5")

        # A folder nobody can write to (sysfs refuses new files, even to root): the window says so.
        w.press("Экспорт CSV ↓")
        NativeDialog.wait(SAVE_DIALOG).type_path("/sys/kernel/ilvara-orders.csv")
        failure = NativeDialog.wait(FAILED_SAVE)
        failure.keys("Return")
        failure.wait_closed()
        self.assertFalse(os.path.exists("/sys/kernel/ilvara-orders.csv"))
        w.wait_text("Страница 1 из 1 · найдено 5")


class Journal(OrdersWindowTest):

    def test_the_journal_says_loading_and_failed_and_never_reads_as_empty(self):
        gate = self.gate()
        w = self.owner_window(via=gate.url)
        journal = """return {loading: document.body.innerText.includes('Загружаем журнал…'),
            empty: document.body.innerText.includes('Записей пока нет.'),
            failed: document.body.innerText.includes('Не удалось загрузить журнал.'),
            rows: document.querySelectorAll('.audit-table tbody tr').length}"""

        # A slow journal: its loading line, never the empty text.
        gate.hold("/audit")
        w.open_section("Журнал")
        wait_until(lambda: gate.waiting("/audit"))
        self.assertEqual(w.s.execute(journal), {"loading": True, "empty": False, "failed": False, "rows": 0})
        gate.release("/audit")
        w.s.wait_for("return document.querySelectorAll('.audit-table tbody tr').length > 0")
        rows = w.s.execute(journal)["rows"]

        # A failing reload keeps the entries and says why in the alert.
        gate.fail("/audit", 503, {"error": "unavailable", "message": "Журнал временно недоступен"})
        w.press("↻ Обновить")
        self.wait_alert_with(w, "Журнал временно недоступен (503)")
        self.assertEqual(w.s.execute(journal), {"loading": False, "empty": False, "failed": False, "rows": rows})

        # Opened again while it fails: the failure, not an empty journal.
        w.open_section("Обзор")
        w.open_section("Журнал")
        self.wait_alert_with(w, "Журнал временно недоступен (503)")
        w.wait_text("Не удалось загрузить журнал.")
        self.assertEqual(w.s.execute(journal), {"loading": False, "empty": False, "failed": True, "rows": 0})
        gate.clear("/audit")
        w.press("↻ Обновить")
        w.s.wait_for("return document.querySelectorAll('.audit-table tbody tr').length > 0")
        self.assertEqual(w.alerts(), [])


class ShiftPlanAndTeam(OrdersWindowTest):

    def test_plan_assigns_what_it_showed_once(self):
        w = self.owner_window(orders_csv(8, overdue=3, soon=2, prefix="PL"))
        worker = self.api("POST", "/members", {"email": new_email("worker"), "password": PASSWORD, "role": "worker"})
        w.open_section("Проблемы")
        w.press("Рассчитать план")
        shown = w.s.wait_for("""const t = document.querySelector('table[aria-label="Предлагаемые назначения"]');
            return t ? [...t.querySelectorAll('tbody tr')].map((r) => [r.cells[0].firstChild.textContent,
                                                                      r.cells[3].textContent]) : null""",
                             timeout=30)
        self.assertEqual(sorted(n for n, _ in shown), ["PL-001", "PL-002", "PL-003", "PL-004", "PL-005"])
        self.assertEqual({who for _, who in shown}, {worker["email"]})

        w.press("Применить назначения")
        w.wait_status("План применён. Заказов с новым исполнителем — 5")
        # The applied plan is no longer offered: a second apply can only go to the service directly.
        self.assertFalse(w.s.execute(FIND_BUTTON, "Применить назначения"))
        assigned = {n for n, o in self.orders().items() if o.get("assigneeId")}
        self.assertEqual(assigned, {n for n, _ in shown})
        self.assertEqual({o["assigneeId"] for n, o in self.orders().items() if n in assigned}, {worker["id"]})

        entries = self.audit("order.assignee_changed")
        self.assertEqual(len(entries), 5)
        plan_ids = {e["data"]["planId"] for e in entries}
        self.assertEqual(len(plan_ids), 1)
        with self.assertRaises(ApiError) as refused:
            self.api("POST", "/issues/assignment-plan", {"scope": "work", "planId": plan_ids.pop()})
        self.assertEqual(refused.exception.status, 409)
        self.assertEqual((refused.exception.body["error"], refused.exception.body.get("reason")),
                         ("plan_stale", "used"))
        self.assertEqual(len(self.audit("order.assignee_changed")), 5)

    def test_owner_creates_removes_and_restores_a_worker(self):
        w = self.owner_window()
        w.open_section("Команда")
        email = new_email("worker")
        w.type_into(self.element(w, ".member-form input[type=email]"), email)
        w.type_into(self.element(w, ".member-form input[type=password]"), PASSWORD)
        w.press("Создать аккаунт")
        w.wait_status("Учётная запись создана. Передайте пароль сотруднику защищённым способом.")
        self.assertEqual(w.s.execute("return document.querySelector('.member-form input[type=email]').value"), "")
        member = next(m for m in self.api("GET", "/members") if m["email"] == email)
        self.assertEqual(member["role"], "worker")
        worker_token = self.service.login(email, PASSWORD)
        self.assertEqual(self.api("GET", "/me", token=worker_token)["role"], "worker")

        w.click(self.element(w, 'button[aria-label="Удалить %s"]' % email))
        w.wait_status("Доступ сотрудника закрыт, его сессии завершены.")
        with self.assertRaises(ApiError) as ended:
            self.api("GET", "/me", token=worker_token)
        self.assertEqual(ended.exception.status, 401)
        self.assertNotIn(email, [m["email"] for m in self.api("GET", "/members")])
        self.assertIn(email, [m["email"] for m in self.api("GET", "/members/removed")])

        w.click(self.element(w, 'button[aria-label="Восстановить %s"]' % email))
        w.wait_status("Сотрудник восстановлен. Для входа используется его прежний пароль.")
        self.assertIn(email, [m["email"] for m in self.api("GET", "/members")])
        self.assertEqual(self.api("GET", "/me", token=self.service.login(email, PASSWORD))["role"], "worker")
        self.assertEqual([len(self.audit(a)) for a in ("member.created", "member.removed", "member.restored")],
                         [1, 1, 1])


if __name__ == "__main__":
    unittest.main()
