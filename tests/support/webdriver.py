"""A small W3C WebDriver client (Python standard library only) for driving ilvara-control through
WebKitWebDriver in end-to-end tests.

    with Driver(env=env) as driver:
        with driver.session(binary, args=["--automation"]) as s:
            s.title(); s.execute("return 1 + 1"); s.execute_async("arguments[0](42)")
"""

import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request


class WebDriverError(Exception):
    """An error answer of the driver: .error is the W3C error code, .message its text."""

    def __init__(self, status, error, message):
        super().__init__("%s (%s): %s" % (error, status, message))
        self.status = status
        self.error = error
        self.message = message


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _request(method, url, body=None, timeout=60):
    data = None if body is None else json.dumps(body).encode("utf-8")
    req = urllib.request.Request(url, data=data, method=method,
                                 headers={"Content-Type": "application/json; charset=utf-8"})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as resp:
            payload = json.loads(resp.read().decode("utf-8") or "{}")
    except urllib.error.HTTPError as e:
        text = e.read().decode("utf-8", "replace")
        try:
            value = json.loads(text).get("value", {})
        except ValueError:
            value = {"error": "unknown error", "message": text}
        raise WebDriverError(e.code, value.get("error", "unknown error"), value.get("message", text)) from None
    return payload.get("value")


class Driver:
    """A WebKitWebDriver process on a free loopback port; `env` is what the browser inherits."""

    def __init__(self, executable="WebKitWebDriver", env=None, log_path=None):
        self.port = free_port()
        self.url = "http://127.0.0.1:%d" % self.port
        self._log = open(log_path, "ab") if log_path else subprocess.DEVNULL
        self._proc = subprocess.Popen([executable, "--port=%d" % self.port, "--host=local"],
                                      env=env, stdin=subprocess.DEVNULL, stdout=self._log,
                                      stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 20
        while True:
            try:
                status = _request("GET", self.url + "/status", timeout=2)
                if status and status.get("ready", True):
                    break
            except (OSError, WebDriverError):
                pass
            if self._proc.poll() is not None:
                raise RuntimeError("WebKitWebDriver exited with status %s" % self._proc.returncode)
            if time.monotonic() > deadline:
                self.close()
                raise RuntimeError("WebKitWebDriver did not answer on %s" % self.url)
            time.sleep(0.05)

    def session(self, binary, args=None, script_timeout_ms=30000):
        caps = {
            "capabilities": {
                "alwaysMatch": {
                    "webkitgtk:browserOptions": {"binary": os.path.abspath(binary), "args": list(args or [])},
                    "timeouts": {"script": script_timeout_ms, "pageLoad": 30000, "implicit": 0},
                }
            }
        }
        value = _request("POST", self.url + "/session", caps, timeout=60)
        return Session(self.url, value["sessionId"], value.get("capabilities", {}))

    def close(self):
        if self._proc.poll() is None:
            self._proc.terminate()
            try:
                self._proc.wait(10)
            except subprocess.TimeoutExpired:
                self._proc.kill()
                self._proc.wait()
        if self._log is not subprocess.DEVNULL:
            self._log.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Session:
    def __init__(self, driver_url, session_id, capabilities):
        self.id = session_id
        self.capabilities = capabilities
        self._base = "%s/session/%s" % (driver_url, session_id)

    def _call(self, method, path, body=None, timeout=60):
        return _request(method, self._base + path, body, timeout)

    def url(self):
        return self._call("GET", "/url")

    def title(self):
        return self._call("GET", "/title")

    def navigate(self, url):
        return self._call("POST", "/url", {"url": url})

    def window_rect(self):
        return self._call("GET", "/window/rect")

    def set_window_size(self, width, height):
        """Resizes the window (its outer frame) as a user would; the page lays out again."""
        return self._call("POST", "/window/rect", {"width": width, "height": height})

    def window_handles(self):
        return self._call("GET", "/window/handles")

    def find(self, css):
        """The element reference of the first match, or None."""
        found = self._call("POST", "/elements", {"using": "css selector", "value": css})
        return found[0] if found else None

    @staticmethod
    def _ref(element):
        # The driver's own web-element key; take whatever single key it uses.
        (ref,) = element.values()
        return ref

    def click(self, element):
        """Clicks an element (as found by find or returned by a script) the way a user does."""
        return self._call("POST", "/element/%s/click" % self._ref(element), {})

    def send_keys(self, element, text):
        """Types `text` into an element."""
        return self._call("POST", "/element/%s/value" % self._ref(element), {"text": text})

    def clear(self, element):
        return self._call("POST", "/element/%s/clear" % self._ref(element), {})

    def key_actions(self, keys, source="keyboard"):
        """Presses and releases each key in turn (W3C key values) on the focused element."""
        actions = []
        for key in keys:
            actions += [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]
        self.perform([{"type": "key", "id": source, "actions": actions}])

    def perform(self, sources):
        """One W3C actions call, then releases whatever it left pressed."""
        self._call("POST", "/actions", {"actions": sources})
        self._call("DELETE", "/actions")

    def execute(self, script, *args):
        """Runs `script` as a function body in the page; returns what it returns."""
        return self._call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args, timeout=60):
        """Runs `script` with a callback as its last argument; returns what is passed to it."""
        return self._call("POST", "/execute/async", {"script": script, "args": list(args)}, timeout)

    def wait_for(self, script, *args, timeout=20, interval=0.1):
        """Polls `script` until it returns a truthy value; returns that value."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.execute(script, *args)
            if value:
                return value
            if time.monotonic() > deadline:
                raise TimeoutError("condition not met: " + script)
            time.sleep(interval)

    def screenshot_png(self):
        import base64
        return base64.b64decode(self._call("GET", "/screenshot"))

    def delete(self):
        try:
            self._call("DELETE", "", timeout=30)
        except (OSError, WebDriverError):
            pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.delete()
