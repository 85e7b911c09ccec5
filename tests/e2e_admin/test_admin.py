"""End to end: a platform administrator, signed in with the second factor in the real ilvara-control
window, blocks a user from the administration section (the user's open session ends at once and signing
in is refused) and restores them (they sign in again), against the real pilot service on a loopback port,
driven through WebKitWebDriver under Xvfb; and checks and registers the installer of the service's release
directory, signed in the test with Debian's minisign tool.

    PYTHONPATH=../support:../e2e_ui dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" \
        python3 -m unittest -v test_admin
(from tests/e2e_admin; ILVARA_CONTROL and ILVARA_SERVER name the binaries; ILVARA_E2E_KEEP=1 keeps the
profiles, logs and last screenshots.)
"""

import hashlib
import os
import subprocess
import time
import unittest

from pilot import ApiError, PilotService
from scratch import discard, scratch_dir
from ui_fixture import Window, enable_two_factor, new_email, totp

PASSWORD = "Pilot-passw0rd-long"
MFA_REQUIRED = "Введите код из приложения-аутентификатора или резервный код."  # a next step, not an error
BLOCK_REASON = "  Подозрительные входы с чужих адресов  "
RESTORE_REASON = "Владелец подтвердил свою личность"
INSTALLER = b"ilvara-control 0.2.0 for the administrators' check\n" * 1000
VERSION = "0.2.0"
MINISIGN = os.environ.get("MINISIGN", "minisign")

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


class Administration(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = scratch_dir(prefix="ilvara-admin-e2e-")
        data_dir = os.path.join(cls.tmp, "server")
        # The administrator's account must exist before the service names it one: the accounts are made on
        # a first run, and the service is started again on the same data with the option.
        cls.admin = new_email("admin")
        cls.target = new_email("owner")
        release_dir = cls.signed_release()
        first = PilotService(data_dir)
        try:
            admin_token = first.register(cls.admin, PASSWORD, "Платформа")["token"]
            cls.secret = enable_two_factor(first, admin_token, PASSWORD)
            first.register(cls.target, PASSWORD, "Север")
        finally:
            first.stop()
        cls.last_step = None
        cls.service = PilotService(data_dir, extra_args=[
            "--platform-admin", cls.admin,
            "--release-dir", release_dir, "--release-pubkey", os.path.join(cls.tmp, "keys", "release.pub")])

    @classmethod
    def signed_release(cls):
        """A key pair made here (no key lives in the repository) and a release directory holding one installer
        signed with it for VERSION."""
        keys, release = os.path.join(cls.tmp, "keys"), os.path.join(cls.tmp, "release")
        os.makedirs(keys)
        os.makedirs(release)
        quiet = {"check": True, "stdout": subprocess.DEVNULL, "stdin": subprocess.DEVNULL}
        subprocess.run([MINISIGN, "-G", "-W", "-q", "-p", os.path.join(keys, "release.pub"),
                        "-s", os.path.join(keys, "release.key")], **quiet)
        installer = os.path.join(release, "ilvara-control-%s.AppImage" % VERSION)
        with open(installer, "wb") as f:
            f.write(INSTALLER)
        subprocess.run([MINISIGN, "-S", "-q", "-s", os.path.join(keys, "release.key"), "-m", installer,
                        "-x", installer + ".minisig", "-t", "version:" + VERSION], **quiet)
        return release

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        discard(cls.tmp)

    def refused(self, method, path, token=None, body=None):
        with self.assertRaises(ApiError) as refusal:
            self.service.call(method, path, body, token)
        return refusal.exception.status, refusal.exception.body.get("error")

    @classmethod
    def code(cls):
        """The authenticator's code. The service takes each step's code once: a second sign-in waits for the
        next step."""
        step = int(time.time() // 30)
        if cls.last_step is not None and step <= cls.last_step:
            time.sleep((cls.last_step + 1) * 30 - time.time() + 0.5)
            step = int(time.time() // 30)
        cls.last_step = step
        return totp(cls.secret, at=step * 30)

    def admin_window(self):
        profile = os.path.join(self.tmp, self._testMethodName)
        w = Window(profile, profile)
        self.addCleanup(w.close_after_screenshot, profile)
        w.sign_in_at(self.service.url, self.admin, PASSWORD)
        w.wait_status(MFA_REQUIRED)
        w.fill("Код двухфакторной защиты", self.code())
        w.press("Войти →")
        w.wait_screen("workspace")
        # The first section still loads after the workspace shows, and the footer with the administration button
        # moves as it fills: pressing it before then can miss it.
        w.s.wait_for("const b = document.querySelector('.page-heading button'); return b && !b.disabled")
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

    def test_installer_is_checked_and_registered_once_per_version(self):
        w = self.admin_window()
        w.press("Администрирование")
        w.wait_text("Состояние сервиса")
        self.press_section(w, "Версии приложения")
        w.wait_text("Подпись и файл проверены")
        terms = w.s.execute("""return Object.fromEntries([...document.querySelectorAll('.admin-terms dt')]
            .map((dt) => [dt.textContent, dt.nextElementSibling.textContent]))""")
        self.assertEqual(terms["Версия"], VERSION)
        self.assertEqual(terms["Файл"], "ilvara-control-%s.AppImage" % VERSION)
        self.assertEqual(terms["Размер"], "{:,}".format(len(INSTALLER)).replace(",", "\u00a0") + " байт")
        self.assertEqual(terms["SHA-256"], hashlib.sha256(INSTALLER).hexdigest())
        w.wait_text("В реестре пока нет версий.")

        for status in ("Версия %s проверена и добавлена в реестр." % VERSION,
                       "Версия %s повторно проверена. Запись реестра обновлена." % VERSION):
            w.press("Проверить и зарегистрировать")
            w.wait_text("Повторно проверить версию %s и сохранить результат в реестре?" % VERSION)
            w.press("Подтвердить проверку")
            self.wait_status(w, status)
            registry = w.s.wait_for("""const rows = [...document.querySelectorAll('.admin-registry tbody tr')]
                .map((tr) => [...tr.children].map((td) => td.textContent));
                return rows.length ? rows : null""")
            self.assertEqual([row[:4] for row in registry],
                             [[VERSION, "ilvara-control-%s.AppImage" % VERSION,
                               "{:,}".format(len(INSTALLER)).replace(",", "\u00a0"), hashlib.sha256(INSTALLER).hexdigest()]])
        self.assertEqual(w.alerts(), [])

    def wait_status(self, w, text, timeout=30):
        try:
            w.s.wait_for("""return [...document.querySelectorAll('[role=status]')]
                .some((e) => e.innerText.trim() === arguments[0])""", text, timeout=timeout)
        except TimeoutError:
            raise AssertionError("status %r not shown; statuses: %r, alerts: %r"
                                 % (text, w.statuses(), w.alerts())) from None


if __name__ == "__main__":
    unittest.main()
