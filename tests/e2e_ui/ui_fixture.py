"""Pieces of the interface's end-to-end runs: TOTP codes, and the real window with its own profile
directories, in a zone and language of its own, with the gestures of the sign-in and account flows.
The pilot service is tests/support/pilot.py."""

import base64
import hashlib
import hmac
import os
import secrets
import struct
import time

from pilot import ApiError
from window import AppWindow, host_env

# The window runs in a zone with a half-hour offset and an English locale: dates must still come out
# Russian and in this zone, not in UTC and not in the computer's language.
WINDOW_TZ = "Asia/Kolkata"


def new_email(tag):
    """An address of its own for each run, so that runs never meet on one account."""
    return "%s-%s@pilot.ilvara.test" % (tag, secrets.token_hex(4))


def wait_until(condition, timeout=20):
    """Polls a condition outside the window (the service, the stand-ins, saved files) until it holds; returns it."""
    deadline = time.monotonic() + timeout
    while not (value := condition()):
        if time.monotonic() > deadline:
            raise AssertionError("the condition never held")
        time.sleep(0.2)
    return value


def totp(secret_b32, at=None, offset=0):
    """RFC 6238 code: HMAC-SHA1, 6 digits, 30-second steps; `offset` moves by whole steps."""
    key = base64.b32decode(secret_b32.upper() + "=" * (-len(secret_b32) % 8))
    counter = int((time.time() if at is None else at) // 30) + offset
    mac = hmac.new(key, struct.pack(">Q", counter), hashlib.sha1).digest()
    start = mac[-1] & 0x0F
    number = (struct.unpack(">I", mac[start:start + 4])[0] & 0x7FFFFFFF) % 1000000
    return "%06d" % number


def enable_two_factor(service, token, password):
    """Turns on two-factor sign-in over HTTP; returns the secret. The code used is the previous step's,
    so that the current one is still unused for the sign-in that follows."""
    secret = service.call("POST", "/auth/mfa/setup", {"password": password}, token)["secret"]
    for attempt in range(2):
        try:
            service.call("POST", "/auth/mfa/enable", {"code": totp(secret, offset=-1)}, token)
            return secret
        except ApiError as e:
            # A step boundary between our clock and the service's: one more try with fresh steps.
            if attempt or e.status != 400:
                raise
    return secret


# --- the window ---------------------------------------------------------------------------------

FIND_FIELD = """
const [label] = arguments;
for (const l of document.querySelectorAll('label')) {
  const span = l.querySelector(':scope > span');
  if (span && span.textContent === label && l.offsetParent !== null) return l.querySelector('input');
}
return null;"""

FIND_BUTTON = """
const [text] = arguments;
return [...document.querySelectorAll('button, summary')]
  .find((b) => b.textContent.trim() === text && b.offsetParent !== null) || null;"""

SCREEN = """
if (document.querySelector('.workspace')) return 'workspace';
if (document.querySelector('main.sign-in')) return 'sign-in';
if (document.querySelector('main.access-check')) return 'access-check';
if (document.querySelector('.app-loading')) return 'loading';
return 'none';"""


class Window(AppWindow):
    """ilvara-control with a profile directory of its own (XDG data, cache and config), in WINDOW_TZ and
    an English locale. Starting another Window on the same directory is a restart of the program."""

    def __init__(self, profile_dir, log_dir, args=()):
        env = host_env(profile_dir)
        env.update({"TZ": WINDOW_TZ, "LANG": "en_US.UTF-8", "LANGUAGE": "en_US"})
        for name in ("LC_ALL", "LC_TIME", "LC_NUMERIC", "LC_MESSAGES"):
            env.pop(name, None)
        super().__init__(env, log_dir, args)

    # elements

    def field(self, label, timeout=20):
        return self.s.wait_for(FIND_FIELD, label, timeout=timeout)

    def button(self, text, timeout=20):
        return self.s.wait_for(FIND_BUTTON, text, timeout=timeout)

    def click(self, element):
        self.s.click(element)

    def press(self, text):
        self.click(self.button(text))

    def type_into(self, element, text):
        self.s.clear(element)
        if text:
            self.s.send_keys(element, text)

    def fill(self, label, text):
        self.type_into(self.field(label), text)

    def value(self, label):
        return self.s.execute("return arguments[0].value", self.field(label))

    # what is shown

    def screen(self):
        return self.s.execute(SCREEN)

    def wait_screen(self, name, timeout=30):
        self.s.wait_for("return (function () {%s})() === arguments[0]" % SCREEN, name, timeout=timeout)

    def text(self):
        return self.s.execute("return document.body.innerText")

    def wait_text(self, text, timeout=30):
        try:
            self.s.wait_for("return document.body.innerText.includes(arguments[0])", text, timeout=timeout)
        except TimeoutError:
            raise AssertionError("%r not shown; the window shows:\n%s" % (text, self.text())) from None

    def alerts(self):
        return self.s.execute("return [...document.querySelectorAll('[role=alert]')].map((e) => e.innerText.trim())")

    def statuses(self):
        return self.s.execute("return [...document.querySelectorAll('[role=status]')].map((e) => e.innerText.trim())")

    def wait_alert(self, text, timeout=30):
        try:
            self.s.wait_for("return [...document.querySelectorAll('[role=alert]')]"
                            ".some((e) => e.innerText.trim() === arguments[0])", text, timeout=timeout)
        except TimeoutError:
            raise AssertionError("alert %r not shown; alerts: %r" % (text, self.alerts())) from None

    def wait_status(self, text, timeout=30):
        """Waits for a status region that contains `text`."""
        try:
            self.s.wait_for("""return [...document.querySelectorAll('[role=status]')]
                .some((e) => e.innerText.includes(arguments[0]))""", text, timeout=timeout)
        except TimeoutError:
            raise AssertionError("status %r not shown; statuses: %r, alerts: %r"
                                 % (text, self.statuses(), self.alerts())) from None

    def callout(self):
        return self.s.execute("""const c = document.querySelector('.server-callout');
            return c ? {heading: c.querySelector('h3').textContent, address: c.querySelector('p').textContent,
                        alert: (c.querySelector('[role=alert]') || {}).textContent || ''} : null""")

    def wait_callout(self, heading, timeout=30):
        try:
            self.s.wait_for("""const c = document.querySelector('.server-callout h3');
                return c && c.textContent === arguments[0]""", heading, timeout=timeout)
        except TimeoutError:
            raise AssertionError("server status %r not shown: %r" % (heading, self.callout())) from None
        return self.callout()

    def local_storage(self, key):
        return self.s.execute("return window.localStorage.getItem(arguments[0])", key)

    def close_after_screenshot(self, directory):
        """Closes the window, keeping its last view as directory/last.png when it can still be taken."""
        try:
            self.screenshot(os.path.join(directory, "last.png"))
        except Exception:
            pass
        self.close()

    def screenshot(self, path):
        # The driver's snapshot waits for the next paint, which an idle page under software rendering
        # never makes: a tiny mark moves while it is taken.
        self.s.execute("""const m = document.createElement('div');
            m.id = 'e2e-paint-mark';
            m.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;opacity:0.01;pointer-events:none';
            document.body.appendChild(m);
            let n = 0;
            window.__e2ePaint = setInterval(() => { m.style.left = (n++ % 2) + 'px'; }, 50);""")
        try:
            png = self.s.screenshot_png()
        finally:
            self.s.execute("clearInterval(window.__e2ePaint); document.getElementById('e2e-paint-mark')?.remove();")
        with open(path, "wb") as f:
            f.write(png)

    # flows

    def open_section(self, label):
        """Opens a section of the workspace through its navigation entry and waits for its heading."""
        self.click(self.s.wait_for("""return [...document.querySelectorAll('.nav-label')]
            .find((e) => e.textContent === arguments[0]) || null""", label))
        self.s.wait_for("return document.querySelector('.page-heading h1')?.textContent === arguments[0]", label)

    def connect(self, address):
        """Switches the server address through the address editor (on any screen)."""
        if not self.s.execute("return document.querySelector('details.address-editor').open"):
            self.press("Адрес сервера")
        editor = self.s.wait_for("""const i = document.querySelector('details.address-editor input[aria-label="Адрес API"]');
            return i && i.offsetParent !== null ? i : null""")
        self.type_into(editor, address)
        self.click(self.s.wait_for(FIND_BUTTON, "Подключить"))

    def sign_in_at(self, url, email, password):
        """From the first sign-in screen: points the window at the service at `url`, waits until it is
        ready, and signs in (what follows, a workspace or a second factor, is the caller's to wait for)."""
        self.wait_screen("sign-in")
        self.connect(url)
        self.wait_callout("Сервер готов")
        self.sign_in(email, password)

    def sign_in(self, email, password):
        self.wait_screen("sign-in")
        self.fill("Email", email)
        self.fill("Пароль", password)
        self.press("Войти →")

