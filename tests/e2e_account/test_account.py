"""End to end: account security (two-factor sign-in, recovery codes, password change), support tickets and
analytics in the real ilvara-control window, driven through WebKitWebDriver under Xvfb, against the real
pilot service on a loopback port.

    PYTHONPATH=../support:../e2e_ui:../e2e_orders dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" \
        python3 -m unittest -v test_account
(from tests/e2e_account; ILVARA_CONTROL and ILVARA_SERVER name the binaries; ILVARA_E2E_KEEP=1 keeps the
profiles, logs and last screenshots.)
"""

import os
import time
import unittest

from native_dialog import NativeDialog
from pilot import ApiError
from test_orders import PASSWORD, SAVE_DIALOG, OrdersWindowTest, orders_csv
from ui_fixture import totp

CLOSE_QUESTION = "Закрыть окно?"

NEW_PASSWORD = "Second-pilot-passw0rd"
MFA_REQUIRED = "Введите код из приложения-аутентификатора или резервный код."  # a next step, not an error
CODE_REFUSED = "Код не подошёл или уже использован. Введите новый код из приложения или резервный код. (401)"

# The panels' fields are labels holding their text and the input, without a span of their own.
FIND_LABELLED = """
const [label] = arguments;
for (const l of document.querySelectorAll('label')) {
  const own = [...l.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join('');
  if (own.trim() === label && l.offsetParent !== null) return l.querySelector('input, textarea');
}
return null;"""

ENTER = "\ue007"  # the W3C key value: in a multi-line field, a new line

# Records the bearer token of each of the window's calls, newest last: its session lives in its memory only.
RECORD_TOKENS = """
if (!window.__e2eTokens) {
  window.__e2eTokens = [];
  const real = window.fetch;
  window.fetch = (url, init) => {
    const auth = new Headers(init && init.headers).get('Authorization');
    if (auth) window.__e2eTokens.push(auth.slice('Bearer '.length));
    return real.call(window, url, init);
  };
}"""

SHOWN_CODES = "return [...document.querySelectorAll('.security-codes li code')].map((c) => c.textContent)"
NAV_ENTRY = """return [...document.querySelectorAll('.nav-label')].find((e) => e.textContent === arguments[0]) || null"""
LEAVE_QUESTION = """const d = document.querySelector('[role=alertdialog]'); return d ? d.innerText : null"""


class Authenticator:
    """The user's authenticator application. The service takes a code only for a step after the last one
    it accepted, and one step of drift either way: each code is for the current step, or the next one
    when the current one is used up, waiting when even that would be too far ahead."""

    def __init__(self, secret):
        self.secret = secret
        self.last = None

    def code(self):
        step = int(time.time() // 30)
        if self.last is not None and step < self.last:
            time.sleep(self.last * 30 - time.time() + 0.5)
            step = int(time.time() // 30)
        if self.last is not None:
            step = max(step, self.last + 1)
        self.last = step
        return totp(self.secret, at=step * 30)


class AccountWindowTest(OrdersWindowTest):
    """A company of its own and a window for every test (OrdersWindowTest), with the panels' fields."""

    def labelled(self, w, label, timeout=20):
        return w.s.wait_for(FIND_LABELLED, label, timeout=timeout)

    def fill(self, w, label, text):
        w.type_into(self.labelled(w, label), text)

    def values(self, w, *labels):
        return [w.s.execute("return arguments[0].value", self.labelled(w, label)) for label in labels]

    def refused(self, method, path, token, body=None):
        """The status and error code with which the service refuses a call."""
        with self.assertRaises(ApiError) as refusal:
            self.service.call(method, path, body, token)
        return refusal.exception.status, refusal.exception.body.get("error")

    def sign_out(self, w):
        w.press("Выйти из аккаунта ↗")
        w.wait_screen("sign-in")

    def sign_in_with_code(self, w, password, code):
        """Password first; once the service asks for the second factor, the code."""
        w.sign_in(self.email, password)
        w.wait_status(MFA_REQUIRED)
        w.fill("Код двухфакторной защиты", code)
        w.press("Войти →")


class AccountSecurity(AccountWindowTest):

    def window_session(self, w, not_before=None):
        """The token of the window's latest call; with `not_before`, once it is another one."""
        return w.s.wait_for("""const t = window.__e2eTokens || [];
            const last = t[t.length - 1];
            return last && last !== arguments[0] ? last : null""", not_before)

    def test_two_factor_recovery_codes_and_password_change(self):
        w = self.owner_window()
        w.s.execute(RECORD_TOKENS)
        w.open_section("Безопасность")
        w.wait_text("Не включена")
        first_session = self.window_session(w)

        # Set-up: the key shown in the window is what the authenticator computes its codes from.
        self.fill(w, "Подтвердите текущим паролем", PASSWORD)
        w.press("Настроить двухфакторную защиту")
        secret = w.s.execute("return arguments[0].value", self.labelled(w, "Ключ настройки"))
        self.assertRegex(secret, r"^[A-Z2-7]{32}$")
        self.assertIn("Выберите ручной ввод ключа, имя Ilvara (%s), тип «По времени». Параметры: SHA1, 6 цифр, "
                      "30 секунд." % self.email, w.text())
        app = Authenticator(secret)
        self.fill(w, "Текущие 6 цифр из приложения", app.code())
        w.press("Включить защиту")
        w.wait_status("Двухфакторная защита включена. Сохраните резервные коды ниже.")
        codes = w.s.wait_for(SHOWN_CODES + " || null")
        self.assertEqual(len(codes), 10, codes)
        for code in codes:
            self.assertRegex(code, r"^[a-z0-9]{5}-[a-z0-9]{5}$")
        self.assertEqual(len(set(codes)), 10)

        # Enabling ended every session, the window's own and the one of the registration; the window reloads
        # its state with the new one and keeps the codes on display through that reload.
        second_session = self.window_session(w, first_session)
        for ended in (first_session, self.token):
            self.assertEqual(self.refused("GET", "/me", ended), (401, "unauthorized"))
        self.assertEqual(self.api("GET", "/me", token=second_session)["user"]["email"], self.email)
        deadline = time.monotonic() + 2
        while time.monotonic() < deadline:
            self.assertEqual(w.s.execute(SHOWN_CODES), codes)
            time.sleep(0.2)
        w.wait_text("Неиспользованных резервных кодов: 10. Чтобы получить новый набор, отключите и заново "
                    "подключите защиту.")
        self.assertEqual(w.s.execute("return document.querySelector('#security-mfa + p').innerText"), "Включена")
        self.assertEqual((w.screen(), w.alerts()), ("workspace", []))

        # Shown once: leaving the section before they are saved asks first, and staying keeps them. Asked with the
        # page scrolled down to the codes, the question is in view at the top, the panel's notice right below it.
        w.s.execute("const m = document.querySelector('.workspace-main'); m.scrollTop = m.scrollHeight")
        w.click(w.s.wait_for(NAV_ENTRY, "Поддержка"))
        self.assertIn("Резервные коды ещё не сохранены", w.s.wait_for(LEAVE_QUESTION))
        time.sleep(0.3)
        stack = w.s.execute("""const box = (e) => { const r = e.getBoundingClientRect(); return [r.top, r.bottom]; };
            return {scrolled: document.querySelector('.workspace-main').scrollTop,
                    question: box(document.querySelector('[role=alertdialog]')),
                    panel: box(document.querySelector('.section-content .sticky-notices')), height: innerHeight}""")
        w.screenshot(os.path.join(self.tmp, "leave-question.png"))
        self.assertGreater(stack["scrolled"], 0, stack)
        self.assertGreaterEqual(stack["question"][0], 0, stack)
        self.assertGreaterEqual(stack["panel"][0], stack["question"][1] - 0.5, stack)
        self.assertLessEqual(stack["panel"][1], stack["height"], stack)
        w.press("Остаться")
        self.assertIsNone(w.s.execute(LEAVE_QUESTION))
        self.assertEqual(w.s.execute("return document.querySelector('.page-heading h1').textContent"), "Безопасность")
        self.assertEqual(w.s.execute(SHOWN_CODES), codes)

        # Closing the window asks the same question in a dialog of its own; staying keeps the window and the codes.
        NativeDialog.wait("Ilvara Control").ask_to_close()
        question = NativeDialog.wait(CLOSE_QUESTION)
        question.keys("Escape")
        question.wait_closed()
        self.assertEqual(w.s.execute(SHOWN_CODES), codes)
        self.assertEqual(NativeDialog.titled(CLOSE_QUESTION), [])

        # Saved as a text file where the user says, one code a line.
        w.press("Сохранить коды в файл")
        dialog = NativeDialog.wait(SAVE_DIALOG)
        dialog.keys("Return")
        dialog.wait_closed()
        saved = os.path.join(self.home, "ilvara-recovery-codes.txt")
        deadline = time.monotonic() + 20
        while not os.path.exists(saved) and time.monotonic() < deadline:
            time.sleep(0.2)
        with open(saved, encoding="utf-8") as f:
            self.assertEqual([line for line in f.read().splitlines() if line][1:], codes)
        self.assertEqual(w.s.execute(SHOWN_CODES), codes)

        w.press("Я сохранил коды — скрыть")
        w.wait_status("Резервные коды скрыты. Повторно просмотреть их нельзя.")
        self.assertEqual(w.s.execute(SHOWN_CODES), [])
        w.open_section("Обзор")  # nothing left to lose: no question
        self.assertIsNone(w.s.execute(LEAVE_QUESTION))
        w.open_section("Безопасность")

        # Signing in again needs the current code.
        self.sign_out(w)
        self.sign_in_with_code(w, PASSWORD, app.code())
        w.wait_screen("workspace")

        # A recovery code works once: used again, it is refused and the form asks for another.
        self.sign_out(w)
        self.sign_in_with_code(w, PASSWORD, codes[0])
        w.wait_screen("workspace")
        self.sign_out(w)
        self.sign_in_with_code(w, PASSWORD, codes[0])
        w.wait_alert(CODE_REFUSED)
        self.assertEqual((w.screen(), w.value("Код двухфакторной защиты")), ("sign-in", ""))
        w.fill("Код двухфакторной защиты", codes[1].upper())  # case is not part of a recovery code
        w.press("Войти →")
        w.wait_screen("workspace")
        self.assertEqual(w.s.execute("return document.querySelector('.header-email').textContent"), self.email)

        # The password change, confirmed with a recovery code (trimmed before it is sent).
        w.open_section("Безопасность")
        w.wait_text("Неиспользованных резервных кодов: 8.")
        old_session = self.window_session(w)
        fields = ("Текущий пароль", "Новый пароль", "Повторите новый пароль", "Код из приложения или резервный код")
        for label, text in zip(fields, (PASSWORD, NEW_PASSWORD, NEW_PASSWORD, "  %s " % codes[2])):
            self.fill(w, label, text)
        w.press("Сменить пароль")
        w.wait_status("Пароль изменён. Другие сеансы завершены.")
        self.assertEqual(self.values(w, *fields), ["", "", "", ""])

        # The window's old token is refused; it works on with the new one: its state reloaded (one code
        # fewer) and other sections load.
        new_session = self.window_session(w, old_session)
        self.assertEqual(self.refused("GET", "/me", old_session), (401, "unauthorized"))
        self.assertEqual(self.refused("POST", "/auth/login", None, {"email": self.email, "password": PASSWORD}),
                         (401, "invalid_credentials"))
        self.assertEqual(self.refused("POST", "/auth/login", None, {"email": self.email, "password": NEW_PASSWORD}),
                         (401, "mfa_required"))
        w.wait_text("Неиспользованных резервных кодов: 7.")
        self.assertEqual((w.screen(), w.alerts()), ("workspace", []))
        w.open_section("Поддержка")
        w.wait_text("Обращений пока нет.")
        self.assertEqual((w.screen(), w.alerts()), ("workspace", []))

        self.token = new_session

        # With nothing shown only once, the close button closes the window without a question.
        window = NativeDialog.wait("Ilvara Control")
        window.ask_to_close()
        window.wait_closed()
        self.assertEqual(NativeDialog.titled(CLOSE_QUESTION), [])
        self.assertEqual([len(self.audit(a)) for a in ("account.mfa_enabled", "account.password_changed")], [1, 1])


class SupportTickets(AccountWindowTest):

    def messages(self, w):
        return w.s.execute("""return [...document.querySelectorAll('.support-message')]
            .map((m) => [m.querySelector('p').textContent, m.querySelector('.support-body').innerText])""")

    def wait_messages(self, w, count):
        return w.s.wait_for("return document.querySelectorAll('.support-message').length === arguments[0]", count)

    def ticket_rows(self, w):
        return w.s.execute("return [...document.querySelectorAll('.support-ticket')].map((r) => r.innerText)")

    def test_ticket_opened_answered_and_closed(self):
        w = self.owner_window()
        w.open_section("Поддержка")
        w.wait_text("Обращений пока нет.")
        w.wait_text("Выберите обращение для просмотра переписки.")

        subject = "Не печатается этикетка «Север»"
        first = "Принтер молчит после отправки.\nЗаказ ЗК-001, склад №2."
        self.fill(w, "Тема", subject)
        self.fill(w, "Сообщение", first.replace("\n", ENTER))
        w.press("Создать обращение")
        w.s.wait_for("""return [...document.querySelectorAll('.support-panel h2')]
            .some((h) => h.textContent === arguments[0])""", subject)
        self.wait_messages(w, 1)
        self.assertEqual(self.values(w, "Тема", "Сообщение"), ["", ""])

        # Stored once, as typed, written by the company.
        tickets = self.api("GET", "/support/tickets")
        self.assertEqual([(t["subject"], t["status"]) for t in tickets], [(subject, "open")])
        ticket = tickets[0]["id"]
        stored = self.api("GET", "/support/tickets/%s" % ticket)["messages"]
        self.assertEqual([(m["body"], m["fromAdmin"], m["automated"]) for m in stored], [(first, False, False)])
        (author, body), = self.messages(w)
        self.assertTrue(author.startswith("Компания · "), author)
        self.assertEqual(body, first)  # the line break kept
        w.s.wait_for("return document.querySelectorAll('.support-ticket').length === 1")
        self.assertIn("Открыто · ", self.ticket_rows(w)[0])

        reply = "Перезапустили печать, не помогло."
        self.fill(w, "Ответ", reply)
        w.press("Добавить ответ")
        self.wait_messages(w, 2)
        self.assertEqual(self.values(w, "Ответ"), [""])
        self.assertEqual([m["body"] for m in self.api("GET", "/support/tickets/%s" % ticket)["messages"]],
                         [first, reply])

        # A reply being typed stays through a click on the ticket's own row and a visit to another section.
        draft = "Пишу ответ, не отправляю"
        self.fill(w, "Ответ", draft)
        w.click(w.s.execute("return document.querySelector('.support-ticket')"))
        time.sleep(0.5)
        self.assertEqual(self.values(w, "Ответ"), [draft])
        w.open_section("Обзор")
        w.open_section("Поддержка")
        self.wait_messages(w, 2)
        self.assertEqual(self.values(w, "Ответ"), [draft])

        # A message written from another session of the company shows with the page's refresh, beside the draft.
        self.api("POST", "/support/tickets/%s/messages" % ticket, {"body": "Дополнение с другого компьютера"})
        w.press("↻ Обновить")
        self.wait_messages(w, 3)
        self.assertEqual([b for _, b in self.messages(w)], [first, reply, "Дополнение с другого компьютера"])
        self.assertEqual(self.values(w, "Ответ"), [draft])

        # Closing is final: it asks once.
        w.press("Закрыть обращение")
        w.wait_text("Закрыть обращение? Ответить в нём после этого будет нельзя.")
        self.assertEqual([t["status"] for t in self.api("GET", "/support/tickets")], ["open"])
        w.press("Да, закрыть")
        w.wait_text("Обращение закрыто.")
        self.assertIsNone(w.s.execute(FIND_LABELLED, "Ответ"))
        for gone in ("Добавить ответ", "Закрыть обращение", "Да, закрыть"):
            self.assertFalse(w.s.execute("""return [...document.querySelectorAll('button')]
                .some((b) => b.textContent === arguments[0])""", gone), gone)
        w.s.wait_for("""const r = document.querySelector('.support-ticket');
            return r && r.innerText.includes('Закрыто · ')""")
        self.assertEqual([t["status"] for t in self.api("GET", "/support/tickets")], ["closed"])
        self.assertEqual(self.refused("POST", "/support/tickets/%s/messages" % ticket, self.token, {"body": "Ещё"}),
                         (409, "ticket_closed"))
        self.assertEqual(w.alerts(), [])
        self.assertEqual([len(self.audit(a)) for a in ("support.ticket_created", "support.ticket_closed")], [1, 1])


class Analytics(AccountWindowTest):

    def cards(self, w):
        return w.s.execute("""return Object.fromEntries([...document.querySelectorAll('.analytics-card')]
            .map((c) => [c.getAttribute('aria-label'), c.querySelector('.analytics-value').textContent]))""")

    def wait_cards(self, w, expected):
        try:
            w.s.wait_for("""const [want] = arguments;
                const cards = [...document.querySelectorAll('.analytics-card')];
                return cards.length === 4 && cards.every((c) =>
                    c.querySelector('.analytics-value').textContent === want[c.getAttribute('aria-label')])""",
                         expected)
        except TimeoutError:
            raise AssertionError("cards %r, expected %r; alerts %r" % (self.cards(w), expected, w.alerts())) from None

    def speed(self, w):
        return w.s.execute("""return Object.fromEntries([...document.querySelectorAll('.analytics-rows > div')]
            .map((r) => [r.querySelector('dt').textContent, r.querySelector('dd').textContent]))""")

    def set_status(self, external_id, *statuses):
        order = self.orders()[external_id]["id"]
        for status in statuses:
            self.api("PATCH", "/orders/%s" % order, {"status": status})

    def test_figures_follow_the_orders_of_the_company(self):
        # Six work orders (two overdue, one due within the hour) and two demonstration orders (one overdue).
        w = self.owner_window(orders_csv(6, overdue=2, soon=1, prefix="AN"))
        self.api("POST", "/orders/import", {"csv": orders_csv(2, overdue=1, prefix="DM"), "demo": True})
        self.set_status("AN-001", "picking")  # overdue while in picking
        self.set_status("AN-004", "picking")
        time.sleep(1.1)  # a measurable picking time
        self.set_status("AN-004", "packed")  # two days early
        self.set_status("DM-002", "picking", "packed")  # demonstration: not in the picking speed

        summary = self.api("GET", "/analytics/summary")
        self.assertEqual(summary["orders"], {"total": 8, "new": 5, "picking": 1, "packed": 2, "overdue": 3,
                                             "unassigned": 6})
        open_issues = len(self.api("GET", "/issues"))
        self.assertEqual((summary["openIssues"], open_issues), (4, 4))  # three overdue, one due soon
        processing = summary["processing"]
        self.assertEqual([processing[k] for k in ("packedOrders", "timedOrders", "onTime", "recordedCompletions")],
                         [1, 1, 1, 1])

        w.open_section("Аналитика")
        self.wait_cards(w, {"Всего заказов": "8", "Ожидают сборки": "5", "Нарушен срок": "3",
                            "Открытые проблемы": "4"})
        bars = w.s.execute("""return [...document.querySelectorAll('.analytics-bar')]
            .map((b) => [b.querySelector('span').textContent, b.querySelector('strong').textContent,
                         b.querySelector('progress').max, b.querySelector('progress').value])""")
        self.assertEqual(bars, [["Новые", "5", 8, 5], ["В сборке", "1", 8, 1], ["Собраны", "2", 8, 2]])
        text = w.text()
        self.assertIn("Открытых заказов без исполнителя: 6", text)
        self.assertIn("Собранных заказов без демонстрационных — 1. Оба этапа отмечены у 1. В срок собраны 1 из 1 "
                      "заказов с зафиксированным временем завершения.", text)
        median = processing["medianPickingSeconds"]
        self.assertTrue(1 <= median < 60, median)
        self.assertEqual(self.speed(w), {"Медиана от начала сборки до готовности": "%d с" % int(median + 0.5),
                                         "Собраны к назначенному сроку": "100\u00a0%"})
        self.assertIn("Попыток: 0", text)
        self.assertIn("Заданий печати пока нет.", text)
        self.assertIn("Создайте склад и назначьте его заказам.", text)
        self.assertRegex(text, r"Срез на \d\d\.\d\d\.\d{4}, \d\d:\d\d:\d\d\. Счётчики рассчитывает сервер по всем "
                               r"записям\.")

        # An overdue order packed late: on "Обновить сводку" it leaves the overdue count and halves punctuality.
        self.set_status("AN-002", "picking", "packed")
        w.press("Обновить сводку")
        self.wait_cards(w, {"Всего заказов": "8", "Ожидают сборки": "4", "Нарушен срок": "2",
                            "Открытые проблемы": str(len(self.api("GET", "/issues")))})
        self.assertEqual(self.cards(w)["Открытые проблемы"], "3")
        w.wait_text("Собранных заказов без демонстрационных — 2. Оба этапа отмечены у 2. В срок собраны 1 из 2 ")
        self.assertEqual(self.speed(w)["Собраны к назначенному сроку"], "50\u00a0%")
        self.assertEqual(w.alerts(), [])


if __name__ == "__main__":
    unittest.main()
