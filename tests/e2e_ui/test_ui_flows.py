"""End to end: sign-in, account flows, server address and theme in the real ilvara-control window, driven
through WebKitWebDriver under Xvfb, against the real pilot service on a loopback port.

    PYTHONPATH=../support dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" \
        python3 -m unittest -v test_ui_flows
(from tests/e2e_ui; ILVARA_CONTROL and ILVARA_SERVER name the binaries; ILVARA_E2E_KEEP=1 keeps the
profiles, logs and last screenshots.)
"""

import datetime
import os
import time
import unittest
import zoneinfo

from pilot import ApiError, PilotService
from ui_fixture import WINDOW_TZ, Window, enable_two_factor, new_email, totp
from window import ENTRY_URL
from scratch import discard, scratch_dir

PASSWORD = "Pilot-passw0rd-long"
WRONG_CREDENTIALS = "Неверный email или пароль. (401)"
# The Linux window names the command that starts the pilot service (the Windows build names its script).
LOOPBACK_TEXT = ("Нет связи с локальным сервером Ilvara. Запустите пилотный сервис в папке проекта: make run или "
                 "build/server/ilvara-server --port 4000.")
BAD_ADDRESS = "Укажите адрес API: https://ваш-домен/api или http://localhost:4000, без пароля и параметров."
THEME_SWITCH = 'button[aria-label="Переключить тему"]'
DARK_BACKGROUND, LIGHT_BACKGROUND = "rgb(13, 18, 17)", "rgb(245, 246, 241)"


class WindowTestCase(unittest.TestCase):
    """One pilot service for the class; every test opens its own windows on profiles of its own."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = scratch_dir(prefix="ilvara-ui-e2e-")
        cls.service = cls.start_service("server")

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        discard(cls.tmp)

    @classmethod
    def start_service(cls, name):
        return PilotService(os.path.join(cls.tmp, name))

    def profile(self, name="profile"):
        path = os.path.join(self.tmp, "%s-%s" % (self._testMethodName, name))
        os.makedirs(path, exist_ok=True)
        return path

    def open_window(self, profile):
        window = Window(profile, profile)
        self.addCleanup(window.close_after_screenshot, profile)
        return window

    def connected_window(self, profile, service=None):
        """A window on the sign-in screen, switched to the service through the address editor."""
        service = service or self.service
        w = self.open_window(profile)
        w.wait_screen("sign-in")
        w.connect(service.url)
        callout = w.wait_callout("Сервер готов")
        self.assertEqual(callout["address"], "Адрес: " + service.url)
        return w

    def registered(self, tag, company="Пилот"):
        email = new_email(tag)
        answer = self.service.register(email, PASSWORD, company)
        return email, answer["token"]


class AccountFlows(WindowTestCase):

    def test_register_sign_out_and_sign_in_again(self):
        w = self.connected_window(self.profile())
        email = new_email("owner")
        w.press("Нет аккаунта? Зарегистрироваться")
        w.wait_text("Начнём работу")
        w.fill("Название компании", "ромашка и партнёры")
        w.fill("Email", email)
        w.fill("Пароль", PASSWORD)
        w.press("Создать компанию →")
        w.wait_screen("workspace")

        # The workspace shows what the service stored for the new company and its owner.
        shown = w.s.execute("""return {
            tile: document.querySelector('.company-name').textContent,
            avatar: document.querySelector('.company-avatar').textContent,
            role: document.querySelector('.company-text .muted').textContent,
            email: document.querySelector('.header-email').textContent,
            crumbs: document.querySelector('.crumbs').innerText,
            eyebrow: document.querySelector('.page-heading .eyebrow').textContent,
            title: document.querySelector('.page-heading h1').textContent,
            entries: [...document.querySelectorAll('.nav-label')].map((e) => e.textContent)}""")
        self.assertEqual(shown["tile"], "ромашка и партнёры")
        self.assertEqual(shown["avatar"], "Р")
        self.assertEqual(shown["role"], "Владелец")
        self.assertEqual(shown["email"], email)
        self.assertEqual(shown["crumbs"], "Ilvara / Обзор")
        self.assertEqual(shown["eyebrow"], "ВАША ОПЕРАЦИОННАЯ КАРТИНА")
        self.assertEqual(shown["title"], "Обзор")
        self.assertEqual(shown["entries"], [
            "Обзор", "Заказы", "Склад и сканирование", "Дубликатор КМ", "Проблемы", "Аналитика", "Интеграции",
            "Уведомления", "Команда", "Журнал", "Поддержка", "Безопасность"])
        me = self.service.call("GET", "/me", token=self.service.login(email, PASSWORD))
        self.assertEqual((me["tenant"]["name"], me["role"]), ("ромашка и партнёры", "owner"))

        w.press("Выйти из аккаунта ↗")
        w.wait_screen("sign-in")
        w.wait_text("Войти в Ilvara")

        # A wrong password is refused with the service's words and the status.
        w.sign_in(email, PASSWORD + "x")
        w.wait_alert(WRONG_CREDENTIALS)
        self.assertEqual(w.screen(), "sign-in")

        w.fill("Пароль", PASSWORD)
        w.press("Войти →")
        w.wait_screen("workspace")
        self.assertEqual(w.s.execute("return document.querySelector('.header-email').textContent"), email)
        self.assertEqual(w.alerts(), [])
        # The session token lives in memory only: browser storage holds the address and nothing else.
        self.assertEqual(w.s.execute("return [Object.keys(localStorage).sort(), sessionStorage.length]"),
                         [["iv-api"], 0])

        # The confirmation letter sent at registration, opened while signed in.
        link = self.service.wait_letter("email-verification", email, 1)["Link"]
        w.s.navigate(ENTRY_URL + link[link.index("#"):])
        w.wait_text("Подтверждение почты")
        self.assertEqual(w.s.url(), ENTRY_URL)
        w.button("← Вернуться в кабинет")
        w.press("Подтвердить почту")
        w.wait_screen("workspace")
        self.assertIn("Почта подтверждена. Можно продолжить работу.", w.statuses())
        security = self.service.call("GET", "/auth/security", token=self.service.login(email, PASSWORD))
        self.assertTrue(security["emailVerified"])

    def test_dates_numbers_and_texts_in_the_live_view(self):
        email, token = self.registered("dates", "Склад Север")
        # 1,234 orders whose control deadline has passed: as many open issues on the issues entry.
        now = datetime.datetime.now(datetime.timezone.utc)
        stamp = lambda d: d.strftime("%Y-%m-%dT%H:%M:%SZ")  # noqa: E731
        rows = ["externalId,article,createdAt,dueAt"] + [
            "N-%04d,A-%d,%s,%s" % (i, i, stamp(now - datetime.timedelta(days=3)), stamp(now - datetime.timedelta(days=1)))
            for i in range(1234)]
        imported = self.service.call("POST", "/orders/import", {"csv": "\n".join(rows) + "\n"}, token)
        self.assertEqual(imported["imported"], 1234)

        profile = self.profile()
        w = self.connected_window(profile)
        zone = w.s.execute("return {offset: new Date().getTimezoneOffset(), language: navigator.language}")
        self.assertEqual(zone["offset"], -330, "the window does not run in %s: %r" % (WINDOW_TZ, zone))
        # The window's own language is English: Russian output has to come from the interface itself.
        self.assertTrue(zone["language"].startswith("en"), zone)

        before = time.time()
        w.sign_in(email, PASSWORD)
        w.wait_screen("workspace")
        footer = w.s.wait_for("""const spans = [...document.querySelectorAll('.workspace-footer span')];
            const s = spans.find((e) => e.textContent.startsWith('Сервер: '));
            return s && s.textContent !== 'Сервер: —' ? s.textContent : null""")
        after = time.time()
        # The service's clock at the profile load, in the computer's zone, as "dd.mm.yyyy, hh:mm".
        tz = zoneinfo.ZoneInfo(WINDOW_TZ)
        candidates = set()
        t = before - 60
        while t <= after + 60:
            candidates.add("Сервер: " + datetime.datetime.fromtimestamp(t, tz).strftime("%d.%m.%Y, %H:%M"))
            t += 30
        self.assertIn(footer, candidates)

        count = w.s.wait_for("""const b = document.querySelector('.nav-count');
            return b ? b.textContent : null""", timeout=60)
        self.assertEqual(count, "1\u00a0234")
        w.screenshot(os.path.join(profile, "workspace.png"))

        # The pieces of the sign-in screen's texts that carry brand words and quotes.
        w.press("Выйти из аккаунта ↗")
        w.wait_screen("sign-in")
        text = w.text()
        for expected in ("РАБОЧЕЕ МЕСТО ВАШЕЙ КОМАНДЫ", "Каждый заказ.", "Под контролем.",
                         "Собирайте заказы, замечайте задержки и сохраняйте историю действий в одном пространстве.",
                         "Первый технический пилот · Ilvara Control 0.1", "С ВОЗВРАЩЕНИЕМ"):
            self.assertIn(expected, text)
        self.assertEqual(w.s.execute("return [document.documentElement.lang, document.title]"),
                         ["ru", "Ilvara Control"])

    def test_two_factor_sign_in_with_a_current_code(self):
        email, token = self.registered("mfa")
        secret = enable_two_factor(self.service, token, PASSWORD)
        w = self.connected_window(self.profile())

        w.sign_in(email, PASSWORD)
        # The service's request for the code is the next step of signing in, not an error.
        w.wait_status("Введите код из приложения-аутентификатора или резервный код.")
        self.assertEqual(w.alerts(), [])
        self.assertNotIn("(401)", " ".join(w.statuses()))
        code_field = w.field("Код двухфакторной защиты")
        self.assertTrue(w.s.execute("return document.activeElement === arguments[0]", code_field),
                        "the second-factor field did not take the focus")
        w.wait_text("Введите текущий код из приложения-аутентификатора или один неиспользованный резервный код.")

        valid_now = {totp(secret, offset=k) for k in range(-2, 3)}
        wrong = next(c for c in ("000000", "111111", "222222", "333333") if c not in valid_now)
        w.type_into(code_field, wrong)
        w.press("Войти →")
        w.wait_alert("Код не подошёл или уже использован. Введите новый код из приложения или резервный код. (401)")
        self.assertEqual(w.value("Код двухфакторной защиты"), "")

        # Editing the e-mail hides the code field; the service asks again.
        w.fill("Email", email + "x")
        w.s.wait_for("return !document.querySelector('input[name=code]')")
        w.fill("Email", email)
        w.press("Войти →")
        w.wait_status("Введите код из приложения-аутентификатора или резервный код.")

        w.fill("Код двухфакторной защиты", totp(secret))
        w.press("Войти →")
        w.wait_screen("workspace")
        self.assertEqual(w.s.execute("return document.querySelector('.header-email').textContent"), email)

    def test_password_reset_through_the_letter_link(self):
        email, old_token = self.registered("reset")
        new_password = "Another-pilot-passw0rd"
        w = self.connected_window(self.profile())

        # A damaged link opens nothing and still leaves the address without its parameters.
        w.s.navigate(ENTRY_URL + "#authAction=reset&authToken=too-short&from=letter")
        w.wait_alert("Ссылка восстановления или подтверждения повреждена. Запросите новое письмо.")
        self.assertEqual(w.s.url(), ENTRY_URL + "#from=letter")
        w.wait_text("Войти в Ilvara")

        w.fill("Email", email)
        w.press("Забыли пароль?")
        w.wait_text("Отправим инструкцию на почту вашего аккаунта.")
        self.assertEqual(w.value("Email"), email)
        w.press("Отправить инструкцию")
        w.wait_text("Если для этого адреса доступно восстановление, инструкция будет передана настроенному почтовому "
                    "сервису. При локальном тестовом режиме письмо сохраняется только на сервере.")

        letter = self.service.wait_letter("password-reset", email, 1)
        link = letter["Link"]
        fragment = link[link.index("#"):]
        self.assertTrue(fragment.startswith("#authAction=reset&authToken="), link)

        # The link's fragment reaches the program's own address.
        w.s.navigate(ENTRY_URL + fragment)
        w.wait_text("Новый пароль")
        w.wait_text("Ссылка действует 30 минут.")
        self.assertEqual(w.s.url(), ENTRY_URL, "the letter token stayed in the address")
        self.assertEqual(w.value("Код или ссылка из письма"), letter["Token"])

        w.fill("Новый пароль", new_password)
        w.fill("Повторите новый пароль", new_password + "!")
        w.press("Изменить пароль")
        w.wait_alert("Пароли не совпадают.")
        self.service.login(email, PASSWORD)  # nothing reached the service

        w.fill("Повторите новый пароль", new_password)
        w.press("Изменить пароль")
        w.wait_text("Войти в Ilvara")
        self.assertIn("Пароль изменён, прежние сеансы завершены. Войдите с новым паролем.", w.statuses())
        with self.assertRaises(ApiError) as ended:
            self.service.call("GET", "/me", token=old_token)
        self.assertEqual(ended.exception.status, 401)

        w.sign_in(email, PASSWORD)
        w.wait_alert(WRONG_CREDENTIALS)
        w.fill("Пароль", new_password)
        w.press("Войти →")
        w.wait_screen("workspace")
        self.assertEqual(w.s.execute("return document.querySelector('.header-email').textContent"), email)

        # A password change elsewhere ends this session: the next refresh returns to the sign-in screen
        # without a message of its own.
        token = self.service.login(email, new_password)
        self.service.call("POST", "/auth/password/change",
                          {"currentPassword": new_password, "password": PASSWORD + "-2"}, token)
        w.press("↻ Обновить")
        w.wait_screen("sign-in")
        self.assertEqual(w.alerts(), [])


class SettingsAcrossRestarts(WindowTestCase):

    def theme_state(self, w, switch_scope=""):
        return w.s.execute("""const [selector] = arguments;
            const b = document.querySelector(selector);
            return {theme: document.documentElement.getAttribute('data-theme'),
                    stored: localStorage.getItem('iv-theme'),
                    switch: b ? b.textContent : null,
                    background: getComputedStyle(document.body).backgroundColor}""",
                           (switch_scope + " " + THEME_SWITCH).strip())

    def test_theme_chosen_at_sign_in_is_the_workspace_theme_and_the_next_start(self):
        email, _ = self.registered("theme")
        profile = self.profile()
        w = self.connected_window(profile)
        self.assertEqual(self.theme_state(w), {"theme": "dark", "stored": None, "switch": "☼",
                                               "background": DARK_BACKGROUND})
        w.click(w.s.execute("return document.querySelector(arguments[0])", THEME_SWITCH))
        self.assertEqual(self.theme_state(w), {"theme": "light", "stored": "light", "switch": "☾",
                                               "background": LIGHT_BACKGROUND})

        w.sign_in(email, PASSWORD)
        w.wait_screen("workspace")
        self.assertEqual(self.theme_state(w, ".workspace-header"),
                         {"theme": "light", "stored": "light", "switch": "☾", "background": LIGHT_BACKGROUND})
        w.close()

        again = self.open_window(profile)
        again.wait_screen("sign-in")
        self.assertEqual(self.theme_state(again), {"theme": "light", "stored": "light", "switch": "☾",
                                                   "background": LIGHT_BACKGROUND})

    def test_switching_the_address_signs_out_and_survives_a_restart(self):
        other = self.start_service("other")
        self.addCleanup(other.stop)
        email, _ = self.registered("address")
        other_email = new_email("other")
        other.register(other_email, PASSWORD, "Другая")
        profile = self.profile()

        w = self.open_window(profile)
        w.wait_screen("sign-in")
        self.assertEqual(w.callout()["address"], "Адрес: http://localhost:4000")
        self.assertIsNone(w.local_storage("iv-api"))

        # Trailing slashes are dropped; the editor shows the normalised address.
        w.connect(self.service.url + "///")
        self.assertEqual(w.wait_callout("Сервер готов")["address"], "Адрес: " + self.service.url)
        self.assertEqual(w.local_storage("iv-api"), self.service.url)
        self.assertEqual(w.s.execute("return document.querySelector('input[aria-label=\"Адрес API\"]').value"),
                         self.service.url)

        # Addresses with credentials or a query are refused and change nothing.
        for refused in ("http://user:secret@127.0.0.1:%d" % other.port, other.url + "/?next=1"):
            with self.subTest(address=refused):
                w.connect(refused)
                w.wait_alert(BAD_ADDRESS)
                self.assertEqual(w.callout()["address"], "Адрес: " + self.service.url)
                self.assertEqual(w.local_storage("iv-api"), self.service.url)

        w.sign_in(email, PASSWORD)
        w.wait_screen("workspace")
        w.connect(other.url)  # from the workspace sidebar
        w.wait_screen("sign-in")
        self.assertEqual(w.wait_callout("Сервер готов")["address"], "Адрес: " + other.url)
        self.assertEqual(w.local_storage("iv-api"), other.url)
        # The account lives on the first service only: the form now speaks to the other one.
        w.sign_in(email, PASSWORD)
        w.wait_alert(WRONG_CREDENTIALS)
        w.close()

        again = self.open_window(profile)
        again.wait_screen("sign-in")
        self.assertEqual(again.wait_callout("Сервер готов")["address"], "Адрес: " + other.url)
        self.assertEqual(again.s.execute("return document.querySelector('input[aria-label=\"Адрес API\"]').value"),
                         other.url)
        again.sign_in(other_email, PASSWORD)
        again.wait_screen("workspace")
        # Connecting to the same address again still ends the session.
        again.connect(other.url)
        again.wait_screen("sign-in")
        self.assertEqual(again.callout()["address"], "Адрес: " + other.url)

    def test_stopped_service_shows_the_loopback_connection_text(self):
        stopped = self.start_service("stopped")
        self.addCleanup(stopped.stop)
        email = new_email("stopped")
        stopped.register(email, PASSWORD, "Пилот")
        profile = self.profile()
        w = self.connected_window(profile, stopped)
        stopped.stop()

        w.press("Проверить соединение")
        callout = w.wait_callout("Сервер недоступен")
        self.assertEqual(callout["alert"], LOOPBACK_TEXT)
        self.assertEqual(callout["address"], "Адрес: " + stopped.url)
        w.sign_in(email, PASSWORD)
        self.assertEqual(w.s.wait_for("""const a = document.querySelector('form [role=alert]');
            return a ? a.textContent : null"""), LOOPBACK_TEXT)
        w.close()

        # At the next start the stored address is checked at once.
        again = self.open_window(profile)
        again.wait_screen("sign-in")
        self.assertEqual(again.wait_callout("Сервер недоступен")["alert"], LOOPBACK_TEXT)


if __name__ == "__main__":
    unittest.main(verbosity=2)
