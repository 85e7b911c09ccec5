"""End to end: the real ilvara-control under Xvfb, driven through WebKitWebDriver, printing to a
private cupsd with capture queues.

    PYTHONPATH=../support dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" \
        python3 -m unittest -v test_host
(from tests/e2e; ILVARA_CONTROL names the binary.)
"""

import base64
import hashlib
import os
import shutil
import subprocess
import time
import unittest

from cupsd import DEFAULT_QUEUE, PrivateCupsd
from host_fixture import LoopbackService, bridge_shim_source, content_policies
from window import AppWindow, host_binary, host_env, opened_urls
from scratch import discard, scratch_dir

POLICIES = content_policies()

# Calls a command through the page's bridge; the callback gets {ok, value} or {ok, error}.
INVOKE = """
const [command, args, done] = arguments;
const call = args === null ? window.__ILVARA__.invoke(command) : window.__ILVARA__.invoke(command, args);
call.then((value) => done({ok: true, value}), (error) => done({ok: false, error}));
"""

WATCH_VIOLATIONS = """
if (!window.__violations) {
  window.__violations = [];
  document.addEventListener("securitypolicyviolation", (e) => window.__violations.push(
    {directive: e.effectiveDirective, blocked: e.blockedURI, disposition: e.disposition, policy: e.originalPolicy}));
}
window.__violations.length = 0;
"""


class HostWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = scratch_dir(prefix="ilvara-host-e2e-")
        os.chmod(cls.tmp, 0o755)  # the private cupsd runs its filters as the lp user
        cls.cups = None
        if os.geteuid() == 0:
            cls.cups = PrivateCupsd(os.path.join(cls.tmp, "cups")).start()
        cls.service = LoopbackService()
        env = host_env(cls.tmp, cls.cups.env() if cls.cups else None)
        cls.window = AppWindow(env, cls.tmp)
        cls.s = cls.window.s

    @classmethod
    def tearDownClass(cls):
        cls.window.close()
        cls.service.close()
        if cls.cups:
            cls.cups.stop()
        discard(cls.tmp)

    def invoke(self, command, args=None):
        return self.s.execute_async(INVOKE, command, args)

    def need_cups(self):
        if self.cups is None:
            self.skipTest("the private cupsd needs root")

    def captured_after(self, action):
        """Runs `action` and returns the capture files that appeared, once the queue is idle."""
        before = set(self.cups.captured())
        result = action()
        self.assertTrue(self.cups.wait_idle())
        return result, sorted(set(self.cups.captured()) - before)

    # --- window and entry page ---

    def test_window_opens_on_the_entry_page(self):
        self.assertEqual(self.s.title(), "Ilvara Control")
        self.assertEqual(self.s.url(), "ilvara://localhost/index.html")
        page = self.s.execute("""return {
            lang: document.documentElement.lang,
            root: document.getElementById('root') !== null,
            shell: document.querySelector('#root .desktop-shell') !== null,
            scripts: [...document.querySelectorAll('script[type=module][crossorigin]')].map((s) => s.src),
            size: [innerWidth, innerHeight]}""")
        self.assertEqual(page["lang"], "ru")
        self.assertTrue(page["root"])
        self.assertTrue(page["shell"], "the main script did not mount the interface")
        self.assertEqual(len(page["scripts"]), 1)
        self.assertTrue(page["scripts"][0].startswith("ilvara://localhost/assets/"))
        self.assertEqual(page["size"], [1280, 820])
        rect = self.s.window_rect()
        self.assertEqual((rect["width"], rect["height"]), (1280, 820))

    def test_entry_page_carries_the_production_policy_with_the_shim_hash(self):
        expected = policy_in_force()
        got = self.s.execute_async("""const done = arguments[0];
            fetch('/').then((r) => done([r.status, r.headers.get('content-security-policy'),
                                         r.headers.get('content-type')]), (e) => done(String(e)));""")
        self.assertEqual(got, [200, expected, "text/html; charset=utf-8"])
        missing = self.s.execute_async("""const done = arguments[0];
            fetch('/assets/no-such-file.js').then((r) => done(r.status), (e) => done(String(e)));""")
        self.assertEqual(missing, 404)

    # --- commands ---

    def test_updater_enabled_is_false_in_this_build(self):
        self.assertEqual(self.invoke("updater_enabled"), {"ok": True, "value": False})

    def test_list_printers_lists_the_cups_queues(self):
        self.need_cups()
        answer = self.invoke("list_printers")
        self.assertTrue(answer["ok"], answer)
        printers = answer["value"]
        self.assertEqual(sorted(p["name"] for p in printers), sorted(self.cups.queues.values()))
        self.assertEqual([p["name"] for p in printers if p["isDefault"]], [self.cups.queues[DEFAULT_QUEUE]])

    def test_print_label_reaches_the_capture_queue_byte_for_byte(self):
        self.need_cups()
        for key in ("raw", "raw_cyrillic"):
            data = ("^XA^FO50,50^A0N,30,30^FDIlvara %s^FS^XZ\r\n" % key).encode("ascii")
            request = {"printerName": self.cups.queues[key], "format": "zpl",
                       "dataBase64": base64.b64encode(data).decode()}
            answer, files = self.captured_after(lambda: self.invoke("print_label", {"request": request}))
            self.assertTrue(answer["ok"], answer)
            self.assertEqual(answer["value"]["status"], "spooled")
            job = answer["value"]["jobId"]
            self.assertEqual(self.cups.wait_capture(key, job), data)
            self.assertEqual(files, [os.path.basename(self.cups.capture_path(key, job))])

    def test_refused_calls_print_nothing(self):
        cases = [
            ("format_disk", {}, "command `format_disk` not found"),
            ("print_label", {}, "invalid args `request` for command `print_label`: missing required key `request`"),
            ("print_label", {"request": {"printerName": "Ilvara-Capture", "format": "pdf", "dataBase64": "XlhBXlha"}},
             "invalid args `request` for command `print_label`: unknown variant `pdf`, expected `zpl` or `epl`"),
            ("print_label", {"request": {"printerName": "Ilvara-Capture", "format": "zpl"}},
             "invalid args `request` for command `print_label`: missing field `dataBase64`"),
        ]
        for command, args, error in cases:
            with self.subTest(command=command, args=args):
                if self.cups is None:
                    answer = self.invoke(command, args)
                else:
                    answer, files = self.captured_after(lambda: self.invoke(command, args))
                    self.assertEqual(files, [])
                self.assertEqual(answer, {"ok": False, "error": error})

    def test_print_matrix_failure_reaches_the_page_as_its_object(self):
        request = {"intentId": "not an id", "dispatchId": "not an id", "payloadBase64": "AA==",
                   "payloadSha256": "0" * 64}
        if self.cups is None:
            answer = self.invoke("print_matrix", {"request": request})
        else:
            answer, files = self.captured_after(lambda: self.invoke("print_matrix", {"request": request}))
            self.assertEqual(files, [])
        self.assertEqual(answer, {"ok": False, "error": {
            "code": "rejected", "message": "Некорректный идентификатор или контрольная сумма задания"}})

    def test_calls_without_the_shim_format_are_refused(self):
        got = self.s.execute_async("""const done = arguments[0];
            window.webkit.messageHandlers.ilvara.postMessage('{"command":"list_printers"}')
              .then((a) => done(JSON.parse(a)), (e) => done(String(e)));""")
        self.assertFalse(got["ok"])
        self.assertTrue(got["error"].startswith("invalid bridge message"), got)

    # --- content security policy in the live view ---

    def violations(self, settle=0.5):
        time.sleep(settle)
        return self.s.execute("return window.__violations.slice()")

    def test_policy_blocks_inline_script_foreign_script_frame_and_form(self):
        port = self.service.port
        self.s.execute(WATCH_VIOLATIONS)
        self.s.execute("""const port = arguments[0];
            const inline = document.createElement('script');
            inline.textContent = 'window.__inlineRan = true;';
            document.body.appendChild(inline);
            const foreign = document.createElement('script');
            foreign.src = 'http://127.0.0.1:' + port + '/foreign.js';
            document.body.appendChild(foreign);
            const frame = document.createElement('iframe');
            frame.src = '/index.html';
            document.body.appendChild(frame);""", port)
        self.s.wait_for("return window.__violations.length >= 3")
        self.s.execute("""const port = arguments[0];
            const form = document.createElement('form');
            form.method = 'post';
            form.action = 'http://127.0.0.1:' + port + '/submit';
            const field = document.createElement('input');
            field.name = 'x';
            field.value = '1';
            form.appendChild(field);
            document.body.appendChild(form);
            form.submit();""", port)
        self.s.wait_for("return window.__violations.some((v) => v.directive === 'form-action')")
        seen = self.violations()
        directives = sorted({v["directive"] for v in seen})
        self.assertIn("form-action", directives)
        self.assertIn("frame-src", directives)
        self.assertTrue(any(v["directive"].startswith("script-src") and v["blocked"] == "inline" for v in seen), seen)
        self.assertTrue(any(v["directive"].startswith("script-src") and "/foreign.js" in v["blocked"] for v in seen),
                        seen)
        self.assertTrue(all(v["disposition"] == "enforce" for v in seen))
        self.assertEqual({v["policy"] for v in seen}, {policy_in_force()})
        ran = self.s.execute("return [window.__inlineRan === true, window.__foreignRan === true]")
        self.assertEqual(ran, [False, False])
        self.assertEqual(self.s.url(), "ilvara://localhost/index.html")
        self.assertNotIn("/foreign.js", self.service.paths())
        self.assertNotIn("/submit", self.service.paths())

    def test_policy_allows_https_and_loopback_http_but_not_other_connections(self):
        self.s.execute(WATCH_VIOLATIONS)
        closed = free_closed_port()
        https_url = "https://127.0.0.1:%d/health" % closed
        loopback_url = self.service.url + "/health"
        plain_url = "http://ilvara-e2e.invalid/health"
        got = self.s.execute_async("""const [urls, done] = arguments;
            Promise.allSettled(urls.map((u) => fetch(u).then((r) => r.text())))
              .then((rs) => done(rs.map((r) => r.status === 'fulfilled' ? {ok: r.value} : {error: String(r.reason)})));""",
                                   [loopback_url, https_url, plain_url])
        self.assertEqual(got[0], {"ok": '{"status": "ok"}'})
        self.assertIn("error", got[1])  # nothing listens there: a network failure, not the policy
        self.assertIn("error", got[2])
        blocked = [v["blocked"] for v in self.violations()]
        self.assertFalse([b for b in blocked if b.startswith(https_url.rsplit("/", 1)[0])], blocked)
        self.assertFalse([b for b in blocked if b.startswith(self.service.url)], blocked)
        # The control case: plain http to another host is outside connect-src.
        self.assertTrue([b for b in blocked if b.startswith("http://ilvara-e2e.invalid")], blocked)
        self.assertEqual(self.service.origins("/health")[-1], "ilvara://localhost")

    def test_permission_requests_are_denied(self):
        got = self.s.execute_async("""const done = arguments[0];
            const geo = new Promise((resolve) => navigator.geolocation.getCurrentPosition(
              () => resolve('granted'), (e) => resolve(e.code === e.PERMISSION_DENIED ? 'denied' : 'error ' + e.code)));
            Promise.all([Notification.requestPermission(), geo]).then(done, (e) => done(String(e)));""")
        self.assertEqual(got, ["denied", "denied"])

    # --- where the page may go ---

    def test_navigation_away_and_new_windows_are_refused(self):
        target = self.service.url + "/elsewhere"
        opened_before = opened_urls(self.tmp)
        self.s.execute("window.open(arguments[0] + '?window'); window.location.href = arguments[0];", target)
        time.sleep(1.0)
        self.assertEqual(self.s.url(), "ilvara://localhost/index.html")
        self.assertEqual(len(self.s.window_handles()), 1)
        self.assertFalse([p for p in self.service.paths() if p.startswith("/elsewhere")])
        # The page is still alive and still ours.
        self.assertEqual(self.invoke("updater_enabled"), {"ok": True, "value": False})
        self.assertEqual(opened_urls(self.tmp), opened_before, "script-made navigations must not reach the browser either")

    def test_links_the_user_follows_open_in_the_system_browser(self):
        docs = "https://docs.ilvara.invalid/guide?from=app"
        local = self.service.url + "/docs"
        self.s.execute("""const [docs, local] = arguments;
            for (const [id, href, target] of [['e2e-docs', docs, '_blank'], ['e2e-local', local, '']]) {
              const a = document.createElement('a');
              a.id = id; a.href = href; a.textContent = id;
              if (target) a.target = target;
              a.style.cssText = 'position:fixed;top:' + (id === 'e2e-docs' ? 10 : 60) + 'px;left:10px;z-index:99999';
              document.body.appendChild(a);
            }""", docs, local)
        for element_id in ("e2e-docs", "e2e-local"):
            self.s.click(self.s.find("#" + element_id))
        deadline = time.monotonic() + 15
        while len(set(opened_urls(self.tmp)) & {docs, local}) < 2 and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(sorted(u for u in opened_urls(self.tmp) if u in (docs, local)), sorted([docs, local]))
        self.assertEqual(self.s.url(), "ilvara://localhost/index.html")
        self.assertEqual(len(self.s.window_handles()), 1)
        self.assertNotIn("/docs", self.service.paths())
        self.s.execute("document.getElementById('e2e-docs').remove(); document.getElementById('e2e-local').remove();")


DEV_PAGE = """<!doctype html><html lang="ru"><head><meta charset="UTF-8"><title>Ilvara Control</title>
<script>window.__devInline = true;</script></head><body><div id="root"></div></body></html>"""


class DevelopmentServer(unittest.TestCase):
    """--dev-url: the window shows the local development server under the development policy."""

    def test_dev_server_page_runs_under_the_development_policy(self):
        try:
            server = LoopbackService(port=1420, index_page=DEV_PAGE)
        except OSError:
            self.skipTest("port 1420 is in use (a development server is running)")
        other = LoopbackService()
        tmp = scratch_dir(prefix="ilvara-host-dev-")
        try:
            with AppWindow(host_env(tmp), tmp, args=["--dev-url", "http://127.0.0.1:1420/"]) as window:
                s = window.s
                self.assertEqual(s.url(), "http://127.0.0.1:1420/")
                # Inline scripts are what the development server needs; its page has one.
                self.assertTrue(s.execute("return window.__devInline === true"))
                self.assertEqual(s.execute_async(INVOKE, "updater_enabled", None), {"ok": True, "value": False})
                s.execute(WATCH_VIOLATIONS)
                s.execute("""const foreign = document.createElement('script');
                    foreign.src = arguments[0] + '/foreign.js';
                    document.body.appendChild(foreign);""", other.url)
                s.wait_for("return window.__violations.length > 0")
                seen = s.execute("return window.__violations.slice()")
                self.assertEqual({v["policy"] for v in seen}, {POLICIES["development"]})
                self.assertTrue(seen[0]["directive"].startswith("script-src"))
                self.assertNotIn("/foreign.js", other.paths())
        finally:
            server.close()
            other.close()
            shutil.rmtree(tmp, ignore_errors=True)


class StartupFailures(unittest.TestCase):
    """A start that cannot succeed says so on standard error and ends with a failure status."""

    def test_failures_are_reported(self):
        env_without_display = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        cases = [
            (["--no-such-option"], None, "unknown option --no-such-option"),
            (["--dev-url", "http://example.com:1420/"], None, "--dev-url must name the local development server"),
            ([], env_without_display, "cannot open the display"),
        ]
        for args, env, detail in cases:
            with self.subTest(args=args):
                run = subprocess.run([host_binary()] + args, env=env, capture_output=True, text=True, timeout=60)
                self.assertNotEqual(run.returncode, 0)
                # GTK may warn before; the program's own report is one line of its own.
                lines = run.stderr.splitlines()
                self.assertTrue(any(l.startswith("Unable to start Ilvara desktop: " + detail) for l in lines),
                                run.stderr)


def policy_in_force():
    """The production policy with the hash of the bridge shim in script-src, as the entry page carries it."""
    digest = base64.b64encode(hashlib.sha256(bridge_shim_source().encode("utf-8")).digest()).decode()
    return POLICIES["production"].replace("script-src 'self';", "script-src 'self' 'sha256-%s';" % digest)


def free_closed_port():
    import socket
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


if __name__ == "__main__":
    unittest.main(verbosity=2)
