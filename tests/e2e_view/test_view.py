"""End to end: where the eye is. In the real ilvara-control window against the pilot service: results shown
where the user acts, an opened card at the top of the view, Russian search, names for people, tables that fit
the window down to its minimum, and axe-core run on every section for each role in both themes.

    PYTHONPATH=../support:../e2e_ui:../e2e_orders dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" \
        python3 -m unittest -v test_view
(from tests/e2e_view; ILVARA_CONTROL, ILVARA_SERVER and AXE_CORE (axe.min.js) name what is run.)
"""

import os
import re
import time
import unittest

from pilot import PilotService
from scratch import discard, scratch_dir
from test_orders import orders_csv
from ui_fixture import Window, new_email

PASSWORD = "Pilot-passw0rd-long"
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
AXE = os.environ.get("AXE_CORE") or os.path.join(ROOT, "ui", "node_modules", "axe-core", "axe.min.js")
UUID = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-")
THEME_SWITCH = 'button[aria-label="Переключить тему"]'
TAB, ENTER = "\ue004", "\ue007"  # W3C key values

# Whether an element lies wholly inside the window's viewport.
IN_VIEW = """const r = arguments[0].getBoundingClientRect();
return r.top >= 0 && r.left >= 0 && r.bottom <= window.innerHeight && r.right <= window.innerWidth && r.height > 0;"""

# The order card's caption is in view and not under the notices pinned to the top: the point at its text is its own.
CAPTION_SEEN = """const c = document.querySelector('.warehouse-card .eyebrow');
const r = c.getBoundingClientRect();
if (r.top < 0 || r.bottom > innerHeight || r.height === 0) return false;
const hit = document.elementFromPoint(r.left + 20, (r.top + r.bottom) / 2);
return !!hit && c.contains(hit);"""

# The orders table against its own box: every cell inside it, nothing to scroll sideways, numbers on one line.
TABLE_FIT = """const wrap = document.querySelector('.orders-table-wrap');
const box = wrap.getBoundingClientRect();
const cells = [...wrap.querySelectorAll('th, td')];
const numbers = [...wrap.querySelectorAll('.orders-number')];
const lineHeight = numbers.length ? parseFloat(getComputedStyle(numbers[0]).lineHeight) : 0;
return {
  scroll: wrap.scrollWidth - wrap.clientWidth,
  clipped: cells.filter((c) => c.getBoundingClientRect().right > box.right + 0.5).length,
  wrapped: numbers.filter((n) => n.getBoundingClientRect().height > lineHeight * 1.5).map((n) => n.textContent),
  rows: numbers.length,
};"""

AXE_RUN = """const done = arguments[arguments.length - 1];
axe.run(document, {resultTypes: ['violations']}).then(
  (r) => done(r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical').map((v) => ({
    id: v.id, impact: v.impact, nodes: v.nodes.slice(0, 5).map((n) => n.target.join(' ') + ' :: ' + n.failureSummary)}))),
  (e) => done([{id: 'axe-failed', impact: 'critical', nodes: [String(e)]}]));"""


class View(unittest.TestCase):
    """One pilot service and one company with a member of each role for the class; a window per test."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = scratch_dir(prefix="ilvara-view-e2e-")
        cls.service = PilotService(os.path.join(cls.tmp, "server"))
        cls.emails = {"owner": new_email("owner")}
        cls.token = cls.service.register(cls.emails["owner"], PASSWORD, "Север")["token"]
        cls.ids = {}
        for role in ("manager", "worker", "viewer"):
            cls.emails[role] = new_email(role)
            cls.ids[role] = cls.service.call(
                "POST", "/members", {"email": cls.emails[role], "password": PASSWORD, "role": role}, cls.token)["id"]
        # 30 orders titled «Кружка …», three of them overdue (open issues).
        cls.service.call("POST", "/orders/import", {"csv": orders_csv(30, overdue=3), "demo": False}, cls.token)
        cls.orders = {o["externalId"]: o for o in cls.service.call("GET", "/orders", None, cls.token)}

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        discard(cls.tmp)

    def api(self, method, path, body=None):
        return self.service.call(method, path, body, self.token)

    def window(self, role, size=(1280, 800)):
        profile = os.path.join(self.tmp, "%s-%s" % (self._testMethodName, role))
        w = Window(profile, profile)
        self.addCleanup(w.close_after_screenshot, profile)
        w.profile = profile
        w.s.set_window_size(*size)
        w.sign_in_at(self.service.url, self.emails[role], PASSWORD)
        w.wait_screen("workspace")
        return w

    def in_view(self, w, element):
        return w.s.execute(IN_VIEW, element)

    def open_order_from_list(self, w, number):
        """«Открыть» of the order's row, scrolled to as a user would, then the card's heading."""
        w.open_section("Заказы")
        w.wait_text("найдено 30")
        button = w.s.wait_for("return document.querySelector(arguments[0])",
                              'button[aria-label="Открыть заказ %s"]' % number)
        w.s.execute("arguments[0].scrollIntoView({block: 'end'})", button)
        w.click(button)
        return w.s.wait_for("return document.querySelector('.warehouse-card-heading')")

    def test_owner_finds_reads_and_sees_the_result_where_it_acts(self):
        w = self.window("owner")
        w.open_section("Заказы")
        w.wait_text("найдено 30")
        search = w.s.wait_for("return document.querySelector('input[aria-label=\"Поиск заказов\"]')")

        # The keyboard: the first Tab reaches the skip link, which leads past the navigation; the next Tab is on
        # the section's first control. The focus ring is the one style, in the theme's focus colour.
        w.s.execute("document.activeElement?.blur()")
        w.s.key_actions(TAB)
        self.assertEqual(w.s.execute("return document.activeElement.textContent"), "Перейти к содержимому раздела")
        self.assertTrue(self.in_view(w, w.s.execute("return document.activeElement")))
        w.s.key_actions(ENTER + TAB)
        self.assertTrue(w.s.execute("return document.activeElement === arguments[0]", search))
        ring = w.s.execute("""const s = getComputedStyle(document.activeElement);
            return [s.outlineStyle, s.outlineWidth, s.outlineColor]""")
        self.assertEqual(ring, ["solid", "2px", "rgb(201, 247, 128)"])

        # Russian search folds the letter case; the title is shown under the article line.
        for typed in ("кружка", "КРУЖКА"):
            w.type_into(search, typed)
            w.wait_text("Страница 1 из 2 · найдено 30")
        w.type_into(search, "№7, синяя")
        w.wait_text("Страница 1 из 1 · найдено 1")
        row = w.s.wait_for("""const r = document.querySelector('.orders-table tbody tr');
            return r && r.innerText.includes('ЗК-007') ? r.innerText : null""")
        self.assertIn("АРТ-007\nКружка «Север», №7, синяя", row)
        w.s.send_keys(search, "\ue003" * len("№7, синяя"))  # Backspace, as a user empties the field
        w.wait_text("Страница 1 из 2 · найдено 30")

        # Only members who can take an order are offered.
        # (A row's choices are built once its group comes near the view.)
        offered = w.s.wait_for("""const s = document.querySelector('select[aria-label="Ответственный"]');
            return s && [...s.options].map((o) => o.textContent)""")
        self.assertEqual(sorted(offered), sorted(["Не назначен", self.emails["owner"], self.emails["manager"],
                                                  self.emails["worker"]]))

        # A status change reads in the journal in Russian, with the order's number and no identifier.
        status = w.s.wait_for("return document.querySelector('select[aria-label=\"Статус заказа ЗК-025\"]')")
        w.click(w.s.execute("return arguments[0].querySelector('option[value=picking]')", status))
        w.wait_status("Заказ обновлён. Действие записано в журнал.")
        w.open_section("Журнал")
        first = w.s.wait_for("""const r = document.querySelector('.audit-table tbody tr');
            return r ? [...r.cells].map((c) => c.innerText) : null""")
        self.assertEqual(first[1:], ["Статус заказа изменён", self.emails["owner"], "Заказ ЗК-025: «Новый» → «В сборке»"])
        journal = w.s.execute("return document.querySelector('.audit-table').innerText")
        self.assertIsNone(UUID.search(journal), journal)
        # Every row's details are read whole in the table, not cut off (the members added, with their roles).
        cut = w.s.execute("""return [...document.querySelectorAll('.audit-table .audit-details')]
            .filter((d) => d.scrollWidth > d.clientWidth + 1).map((d) => d.textContent)""")
        self.assertEqual(cut, [])
        self.assertNotIn("order.", journal)

        # The orders table fits the window down to its minimum size.
        w.open_section("Заказы")
        w.wait_text("найдено 30")
        for size in ((1024, 700), (900, 620)):
            w.s.set_window_size(*size)
            time.sleep(0.5)
            fit = w.s.execute(TABLE_FIT)
            w.screenshot(os.path.join(w.profile, "orders-%dx%d.png" % size))
            self.assertEqual((fit["scroll"], fit["clipped"], fit["wrapped"]), (0, 0, []), (size, fit))
            self.assertEqual(fit["rows"], 25)
        w.s.set_window_size(1280, 800)

        # «Открыть» far down the orders list: the card's heading at the top of the view.
        heading = self.open_order_from_list(w, "ЗК-006")
        w.s.wait_for("return document.activeElement?.textContent.startsWith('← К списку заказов')")
        self.assertTrue(self.in_view(w, heading))
        self.assertTrue(w.s.execute(CAPTION_SEEN))
        w.press("← К списку заказов")
        w.wait_text("найдено 30")

        # The queue: the card opened from a row far down the page comes to the top with the focus on its heading;
        # a scan that matches no code is answered beside the field and in an alert that is in view, in the
        # warning colour, and the focus is back in the field for the next scan.
        self.api("POST", "/orders/%s/codes" % self.orders["ЗК-010"]["id"],
                 {"kind": "internal", "label": "Коробка", "value": "BOX-10", "originalCodeConfirmed": True})
        w.open_section("Склад и сканирование")
        row_button = w.s.wait_for("""return [...document.querySelectorAll('.warehouse-table tbody tr')]
            .find((r) => r.innerText.startsWith('ЗК-010'))?.querySelector('button') || null""")
        w.s.execute("arguments[0].scrollIntoView({block: 'end'})", row_button)
        w.click(row_button)
        heading = w.s.wait_for("""const h = document.querySelector('.warehouse-card-heading');
            return h && document.activeElement === h ? h : null""")
        self.assertTrue(self.in_view(w, heading))
        self.assertTrue(w.s.execute(CAPTION_SEEN))
        scan = w.s.wait_for("""return [...document.querySelectorAll('.warehouse-card label')]
            .find((l) => l.firstChild.textContent === 'Считанный код')?.querySelector('input') || null""")
        w.s.execute("arguments[0].scrollIntoView({block: 'end'})", scan)
        w.click(scan)
        w.s.send_keys(scan, "BOX-11\ue007")
        mismatch = "Код не совпадает ни с одним кодом этого заказа. Проверьте этикетку и профиль сканера."
        alert = w.s.wait_for("""return [...document.querySelectorAll('[role=alert]')]
            .find((a) => a.innerText.trim() === arguments[0] + ' (409)') || null""", mismatch)
        self.assertTrue(self.in_view(w, alert))
        beside = w.s.wait_for("return document.querySelector('.scan-result.failed')")
        self.assertTrue(self.in_view(w, beside))
        self.assertEqual(w.s.execute("return arguments[0].innerText", beside), mismatch + " (409)")
        self.assertTrue(self.in_view(w, scan))
        w.s.wait_for("return document.activeElement === arguments[0]", scan)
        colours = w.s.execute("""const s = getComputedStyle(arguments[0]);
            return [s.color, getComputedStyle(document.documentElement).getPropertyValue('--danger').trim()]""", alert)
        self.assertNotIn("201, 247, 128", colours[0])  # never the accent (success) colour
        w.screenshot(os.path.join(w.profile, "scan-mismatch.png"))

        # «Открыть заказ» from the issues: the card at the top of the view.
        w.open_section("Проблемы")
        issue = w.s.wait_for("return document.querySelector('button[aria-label=\"Открыть заказ ЗК-003\"]')")
        w.s.execute("arguments[0].scrollIntoView({block: 'end'})", issue)
        w.click(issue)
        heading = w.s.wait_for("return document.querySelector('.warehouse-card-heading')")
        w.s.wait_for("return document.activeElement?.textContent.startsWith('← К списку проблем')")
        self.assertTrue(self.in_view(w, heading))

    def test_worker_opens_the_order_given_to_them(self):
        number = "ЗК-021"
        self.api("PATCH", "/orders/" + self.orders[number]["id"], {"assigneeId": self.ids["worker"]})
        self.addCleanup(self.api, "PATCH", "/orders/" + self.orders[number]["id"], {"assigneeId": None})
        w = self.window("worker")
        w.open_section("Заказы")
        w.wait_text("найдено 30")
        offered = w.s.execute("""return [...document.querySelectorAll('button[aria-label^="Открыть заказ "]')]
            .map((b) => b.getAttribute('aria-label'))""")
        self.assertEqual(offered, ["Открыть заказ " + number])
        heading = self.open_order_from_list(w, number)
        self.assertTrue(w.s.execute("return arguments[0].textContent", heading).startswith(number))
        self.assertTrue(self.in_view(w, heading))
        # The worker may act on it: the scan field is there and enabled.
        self.assertTrue(w.s.execute("""return [...document.querySelectorAll('.warehouse-card input')]
            .some((i) => !i.disabled)"""))

    def test_every_section_passes_axe_for_each_role_in_both_themes(self):
        with open(AXE, encoding="utf-8") as f:
            axe = f.read()
        found, checked = [], []
        for role in ("owner", "manager", "worker", "viewer"):
            w = self.window(role)
            # The checker is handed to the page by the driver, not loaded by it: the page's policy allows no
            # script of another origin, and none is needed.
            w.s.execute(axe + "\n;return true")
            sections = w.s.execute("return [...document.querySelectorAll('.nav-label')].map((e) => e.textContent)")
            for theme in ("dark", "light"):
                current = w.s.execute("return document.documentElement.dataset.theme")
                if current != theme:
                    w.click(w.s.execute("return document.querySelector(arguments[0])", THEME_SWITCH))
                    w.s.wait_for("return document.documentElement.dataset.theme === arguments[0]", theme)
                for section in sections:
                    w.open_section(section)
                    # What the section loads on opening is in place before it is checked.
                    w.s.wait_for("""return !document.querySelector('.section-content [role=status]')
                        ?.innerText.match(/^(Загружаем|Загрузка)/)""", timeout=20)
                    for v in w.s.execute_async(AXE_RUN, timeout=120):
                        found.append((role, theme, section, v["id"], v["nodes"]))
                    checked.append((role, theme, section))
            # The checker reports what it is shown: a control without a name is a critical violation.
            if role == "owner":
                w.s.execute("""const b = document.createElement('button'); b.id = 'e2e-unnamed';
                    document.querySelector('.section-content').append(b);""")
                self.assertIn("button-name", [v["id"] for v in w.s.execute_async(AXE_RUN, timeout=120)])
                w.s.execute("document.getElementById('e2e-unnamed').remove()")
            w.close_after_screenshot(w.profile)
        print("axe-core: %d sections checked" % len(checked))
        self.assertEqual({(role, theme) for role, theme, _ in checked},
                         {(r, t) for r in ("owner", "manager", "worker", "viewer") for t in ("dark", "light")})
        self.assertGreater(len(checked), 8 * 8)
        self.assertEqual(found, [], "\n".join(map(repr, found)))


if __name__ == "__main__":
    unittest.main()
