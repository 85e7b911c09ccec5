"""End to end: a platform administrator, signed in with the second factor in the real ilvara-control
window, blocks a user from the administration section (the user's open session ends at once and signing
in is refused) and restores them (they sign in again), against the real pilot service on a loopback port,
driven through WebKitWebDriver under Xvfb.

    PYTHONPATH=../support:../e2e_ui dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" \
        python3 -m unittest -v test_admin
(from tests/e2e_admin; ILVARA_CONTROL and ILVARA_SERVER name the binaries; ILVARA_E2E_KEEP=1 keeps the
profiles, logs and last screenshots.)
"""

import os
import secrets
import unittest

from pilot import ApiError, PilotService
from scratch import discard, scratch_dir
from ui_fixture import Window, enable_two_factor, totp

PASSWORD = "Pilot-passw0rd-long"
MFA_REQUIRED = "Введите код из приложения-аутентификатора или резервный код. (401)"
BLOCK_REASON = "  Подозрительные входы с чужих адресов  "
RESTORE_REASON = "Владелец подтвердил свою личность"

# The reason field: a label whose own span holds its text.
FIND_TEXTAREA = """
const [label] = arguments;
for (const l of document.querySelectorAll('label')) {
  const span = l.querySelector(':scope > span');
  if (span && span.textContent === label && l.offsetParent !== null) return l.querySelector('textarea');
}
return null;"""

# The users table as shown: one {email, blockedSince, access} per row, access being the button's text or
# the cell's text.
USER_ROWS = """
const table = [...document.querySelectorAll('.admin-list')]
  .find((s) => s.querySelector('h2')?.textContent === 'Пользователи');
if (!table) return null;
const heads = [...table.querySelectorAll('thead th')].map((th) => th.textContent);
return [...table.querySelectorAll('tbody tr')].map((tr) => {
  const cells = [...tr.children].map((td) => td.textContent);
  return {email: cells[heads.indexOf('Почта')], blockedSince: cells[heads.indexOf('Блокировка с')],
          access: cells[heads.indexOf('Доступ')]};
});"""

ACCESS_BUTTON = """
const [email] = arguments;
for (const tr of document.querySelectorAll('.admin-list tbody tr')) {
  if (tr.firstElementChild?.textContent === email) {
    const b = tr.querySelector('button');
    return b && !b.disabled ? b : null;
  }
}
return null;"""

TOOLBAR_BUTTON = """
return [...document.querySelectorAll('.admin-toolbar button')]
  .find((b) => b.textContent === arguments[0] && !b.disabled) || null;"""


def new_email(tag):
    return "%s-%s@pilot.ilvara.test" % (tag, secrets.token_hex(4))


class Administration(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = scratch_dir(prefix="ilvara-admin-e2e-")
        data_dir = os.path.join(cls.tmp, "server")
        # The administrator's account must exist before the service names it one: the accounts are made on
        # a first run, and the service is started again on the same data with the option.
        cls.admin = new_email("admin")
        cls.target = new_email("owner")
        first = PilotService(data_dir)
        try:
            admin_token = first.register(cls.admin, PASSWORD, "Платформа")["token"]
            cls.secret = enable_two_factor(first, admin_token, PASSWORD)
            first.register(cls.target, PASSWORD, "Север")
        finally:
            first.stop()
        cls.service = PilotService(data_dir, extra_args=["--platform-admin", cls.admin])

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        discard(cls.tmp)

    def refused(self, method, path, token=None, body=None):
        with self.assertRaises(ApiError) as refusal:
            self.service.call(method, path, body, token)
        return refusal.exception.status, refusal.exception.body.get("error")

    def admin_window(self):
        profile = os.path.join(self.tmp, self._testMethodName)
        w = Window(profile, profile)
        self.addCleanup(w.close_after_screenshot, profile)
        w.wait_screen("sign-in")
        w.connect(self.service.url)
        w.wait_callout("Сервер готов")
        w.sign_in(self.admin, PASSWORD)
        w.wait_alert(MFA_REQUIRED)
        w.fill("Код двухфакторной защиты", totp(self.secret))
        w.press("Войти →")
        w.wait_screen("workspace")
        return w

    def users(self, w):
        self.press_section(w, "Пользователи")
        return w.s.wait_for("const rows = (function () {%s})(); return rows && rows.length ? rows : null" % USER_ROWS)

    def press_section(self, w, label):
        w.click(w.s.wait_for(TOOLBAR_BUTTON, label))

    def wait_access(self, w, email, access):
        w.s.wait_for("""const rows = (function () {%s})() || [];
            return rows.some((r) => r.email === arguments[0] && r.access === arguments[1])""" % USER_ROWS,
                     email, access)

    def decide(self, w, email, reason, confirm):
        w.click(w.s.wait_for(ACCESS_BUTTON, email))
        w.type_into(w.s.wait_for(FIND_TEXTAREA, "Причина (без паролей и секретов)"), reason)
        w.press(confirm)

    def test_block_ends_the_open_session_and_restore_lets_the_user_in_again(self):
        session = self.service.login(self.target, PASSWORD)
        self.assertEqual(self.service.call("GET", "/me", token=session)["user"]["email"], self.target)

        w = self.admin_window()
        w.press("Администрирование")
        w.s.wait_for("return document.querySelector('.page-heading h1')?.textContent === 'Администрирование'")
        w.wait_text("Состояние сервиса")
        w.wait_text("Пользователей")

        rows = {row["email"]: row for row in self.users(w)}
        self.assertEqual(rows[self.admin]["access"], "Ваш аккаунт")
        self.assertEqual((rows[self.target]["access"], rows[self.target]["blockedSince"]), ("Заблокировать", "—"))

        # Blocking: the user's open session ends at once, and the right password no longer signs them in.
        self.decide(w, self.target, BLOCK_REASON, "Подтвердить блокировку")
        self.wait_access(w, self.target, "Восстановить")
        self.assertEqual(w.alerts(), [])
        self.assertEqual(self.refused("GET", "/me", session), (401, "unauthorized"))
        self.assertEqual(self.refused("POST", "/auth/login", body={"email": self.target, "password": PASSWORD}),
                         (403, "account_suspended"))
        blocked = {row["email"]: row for row in self.users(w)}[self.target]
        self.assertNotEqual(blocked["blockedSince"], "—")

        # The administrators' journal holds the reason as it was typed.
        self.press_section(w, "Журнал")
        w.wait_text(BLOCK_REASON.strip())

        # Restoring: the user signs in again; the ended session stays ended.
        self.users(w)
        self.decide(w, self.target, RESTORE_REASON, "Подтвердить восстановление")
        self.wait_access(w, self.target, "Заблокировать")
        self.assertEqual(w.alerts(), [])
        again = self.service.login(self.target, PASSWORD)
        self.assertEqual(self.service.call("GET", "/me", token=again)["user"]["email"], self.target)
        self.assertEqual(self.refused("GET", "/me", session), (401, "unauthorized"))


if __name__ == "__main__":
    unittest.main()
