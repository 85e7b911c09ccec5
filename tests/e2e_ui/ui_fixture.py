"""Pieces of the interface's end-to-end runs: the pilot service on a free loopback port with its outbox,
TOTP codes, and the real window driven through WebKitWebDriver with its own profile directories."""

import base64
import glob
import hashlib
import hmac
import json
import os
import re
import signal
import struct
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from host_fixture import host_binary, host_env  # noqa: E402
from webdriver import Driver, WebDriverError  # noqa: E402

# The window runs in a zone with a half-hour offset and an English locale: dates must still come out
# Russian and in this zone, not in UTC and not in the computer's language.
WINDOW_TZ = "Asia/Kolkata"
ENTRY_URL = "ilvara://localhost/index.html"
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

# Only loopback traffic: never through a proxy, whatever the environment says.
_opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def server_binary():
    path = os.environ.get("ILVARA_SERVER") or os.path.join(ROOT, "build", "server", "ilvara-server")
    if not os.path.exists(path):
        raise RuntimeError("ilvara-server not found at %s (set ILVARA_SERVER)" % path)
    return path


class ApiError(Exception):
    def __init__(self, status, body):
        super().__init__("%s %s" % (status, body))
        self.status = status
        self.body = body


class PilotService:
    """ilvara-server on a port the kernel picks on 127.0.0.1, with a private data directory."""

    def __init__(self, data_dir):
        self.data_dir = data_dir
        self.outbox = os.path.join(data_dir, "outbox")
        self._log = open(os.path.join(os.path.dirname(data_dir), os.path.basename(data_dir) + ".log"), "ab")
        self._proc = subprocess.Popen(
            [server_binary(), "--host", "127.0.0.1", "--port", "0", "--data-dir", data_dir],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=self._log)
        self.port = self._read_port()
        self.url = "http://127.0.0.1:%d" % self.port

    def _read_port(self):
        found = {}

        def read():
            for raw in self._proc.stdout:
                line = raw.decode("utf-8", "replace")
                match = re.match(r"listening on http://127\.0\.0\.1:(\d+)", line)
                if match and "port" not in found:
                    found["port"] = int(match.group(1))
                    ready.set()
            ready.set()

        ready = threading.Event()
        # The reader keeps draining standard output so the service never blocks on a full pipe.
        self._reader = threading.Thread(target=read, daemon=True)
        self._reader.start()
        ready.wait(30)
        if "port" not in found:
            self.stop()
            raise RuntimeError("ilvara-server did not start (see %s)" % self._log.name)
        return found["port"]

    def running(self):
        return self._proc.poll() is None

    def stop(self):
        if self._proc.poll() is None:
            self._proc.send_signal(signal.SIGTERM)
            try:
                self._proc.wait(20)
            except subprocess.TimeoutExpired:
                self._proc.kill()
                self._proc.wait()
        self._reader.join(5)
        self._proc.stdout.close()
        self._log.close()

    def call(self, method, path, body=None, token=None):
        """One JSON call of the service; returns the parsed answer or raises ApiError."""
        data = None if body is None else json.dumps(body).encode("utf-8")
        headers = {"Content-Type": "application/json"} if body is not None else {}
        if token:
            headers["Authorization"] = "Bearer " + token
        req = urllib.request.Request(self.url + path, data=data, method=method, headers=headers)
        try:
            with _opener.open(req, timeout=60) as resp:
                return json.loads(resp.read().decode("utf-8"))
        except urllib.error.HTTPError as e:
            text = e.read().decode("utf-8", "replace")
            try:
                raise ApiError(e.code, json.loads(text)) from None
            except ValueError:
                raise ApiError(e.code, text) from None

    def register(self, email, password, company):
        return self.call("POST", "/auth/register", {"email": email, "password": password, "companyName": company})

    def login(self, email, password, code=None):
        body = {"email": email, "password": password}
        if code is not None:
            body["code"] = code
        return self.call("POST", "/auth/login", body)["token"]

    def letters(self, kind, email):
        """Letters of one kind to one address, oldest first, each as {header: value} plus "text"."""
        who = email.replace("@", "_at_")
        out = []
        for path in sorted(glob.glob(os.path.join(self.outbox, "*-%s-%s.txt" % (kind, who)))):
            with open(path, encoding="utf-8") as f:
                text = f.read()
            head, _, _ = text.partition("\n\n")
            letter = dict(line.split(": ", 1) for line in head.splitlines() if ": " in line)
            letter["text"] = text
            out.append(letter)
        return out

    def wait_letter(self, kind, email, count, timeout=20):
        deadline = time.monotonic() + timeout
        while True:
            letters = self.letters(kind, email)
            if len(letters) >= count:
                return letters[count - 1]
            if time.monotonic() > deadline:
                raise TimeoutError("no %s letter to %s in %s" % (kind, email, self.outbox))
            time.sleep(0.1)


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


class Window:
    """ilvara-control started by WebKitWebDriver with a profile directory of its own (XDG data, cache and
    config). Starting another Window on the same directory is a restart of the program."""

    def __init__(self, profile_dir, log_dir):
        env = host_env(profile_dir)
        env.update({"TZ": WINDOW_TZ, "LANG": "en_US.UTF-8", "LANGUAGE": "en_US"})
        for name in ("LC_ALL", "LC_TIME", "LC_NUMERIC", "LC_MESSAGES"):
            env.pop(name, None)
        self.driver = Driver(env=env, log_path=os.path.join(log_dir, "webdriver.log"))
        try:
            self.s = self.driver.session(host_binary(), args=["--automation"])
            self.s.wait_for("return document.readyState === 'complete'", timeout=30)
        except Exception:
            self.driver.close()
            raise

    def close(self):
        self.s.delete()
        self.driver.close()

    # elements

    def _element_call(self, element, action, body):
        # Element commands of the W3C protocol on the driver's session (the shared client has none yet).
        return self.s._call("POST", "/element/%s/%s" % (element[ELEMENT], action), body)

    def field(self, label, timeout=20):
        return self.s.wait_for(FIND_FIELD, label, timeout=timeout)

    def button(self, text, timeout=20):
        return self.s.wait_for(FIND_BUTTON, text, timeout=timeout)

    def click(self, element):
        self._element_call(element, "click", {})

    def press(self, text):
        self.click(self.button(text))

    def type_into(self, element, text):
        self._element_call(element, "clear", {})
        if text:
            self._element_call(element, "value", {"text": text})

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

    def connect(self, address):
        """Switches the server address through the address editor (on any screen)."""
        if not self.s.execute("return document.querySelector('details.address-editor').open"):
            self.press("Адрес сервера")
        editor = self.s.wait_for("""const i = document.querySelector('details.address-editor input[aria-label="Адрес API"]');
            return i && i.offsetParent !== null ? i : null""")
        self.type_into(editor, address)
        self.click(self.s.wait_for(FIND_BUTTON, "Подключить"))

    def sign_in(self, email, password):
        self.wait_screen("sign-in")
        self.fill("Email", email)
        self.fill("Пароль", password)
        self.press("Войти →")


__all__ = ["ApiError", "ENTRY_URL", "PilotService", "WINDOW_TZ", "Window", "WebDriverError", "enable_two_factor",
           "totp"]
