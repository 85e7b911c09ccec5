"""The installed program: the Debian packages of `make package`, built afresh into a scratch directory,
checked by the ecosystem's tools and unpacked into a scratch root, whose programs then run here.

    dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" python3 -m unittest -v test_package
(from tests/e2e_package, with tests/support and tests/e2e_ui on PYTHONPATH; ILVARA_CPACK_CONFIG names the
build's CPackConfig.cmake. ILVARA_E2E_KEEP=1 keeps the scratch directory.)
"""

import configparser
import glob
import json
import os
import socket
import subprocess
import time
import unittest
import urllib.request

from scratch import discard, scratch_dir

APP_ID = "ru.ilvara.control"
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)
_opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def build_packages(directory):
    """cpack of the build into `directory`: {package name: path of its .deb}."""
    subprocess.run([os.environ.get("CPACK", "cpack"), "--config", os.environ["ILVARA_CPACK_CONFIG"], "-B", directory],
                   check=True, capture_output=True)
    debs = glob.glob(os.path.join(directory, "*.deb"))
    return {os.path.basename(d).split("_")[0]: d for d in debs}


def control_field(deb, field):
    return subprocess.run(["dpkg-deb", "-f", deb, field], check=True, capture_output=True, text=True).stdout.strip()


class Installed:
    """The packages, built and unpacked once for the module."""
    tmp = root = None
    debs = {}

    @classmethod
    def installed(cls, path):
        return os.path.join(Installed.root, path)


def setUpModule():
    Installed.tmp = scratch_dir(prefix="ilvara-package-")
    os.chmod(Installed.tmp, 0o755)  # the private cupsd runs its filters as the lp user
    Installed.debs = build_packages(os.path.join(Installed.tmp, "packages"))
    Installed.root = os.path.join(Installed.tmp, "root")
    for deb in Installed.debs.values():
        subprocess.run(["dpkg-deb", "-x", deb, Installed.root], check=True)
    # The window suites' helpers start the program they are told of: the installed one.
    os.environ["ILVARA_CONTROL"] = Installed.installed("usr/bin/ilvara-control")
    os.environ["ILVARA_SERVER"] = Installed.installed("usr/bin/ilvara-server")


def tearDownModule():
    discard(Installed.tmp)


class Packages(Installed, unittest.TestCase):
    def test_packages_pass_the_ecosystem_checks(self):
        self.assertEqual(sorted(self.debs), ["ilvara-desktop", "ilvara-pilot"])
        lint = subprocess.run(["lintian", "--fail-on", "error", *self.debs.values()], capture_output=True, text=True)
        self.assertEqual(lint.returncode, 0, lint.stdout + lint.stderr)
        self.assertNotIn("E: ", lint.stdout)
        # Every program in /usr/bin has its manual page.
        self.assertNotIn("no-manual-page", lint.stdout)
        for page in ("ilvara-control", "ilvara-print", "ilvara-server"):
            self.assertTrue(os.path.isfile(self.installed("usr/share/man/man1/%s.1.gz" % page)), page)

        desktop = self.installed("usr/share/applications/%s.desktop" % APP_ID)
        out = subprocess.run(["desktop-file-validate", desktop], capture_output=True, text=True)
        self.assertEqual((out.returncode, out.stdout), (0, ""), out.stderr)
        entry = configparser.ConfigParser(interpolation=None, strict=False)
        entry.optionxform = str
        entry.read(desktop, encoding="utf-8")
        entry = entry["Desktop Entry"]
        self.assertEqual((entry["Exec"], entry["Icon"], entry["MimeType"]),
                         ("ilvara-control %u", APP_ID, "x-scheme-handler/ilvara;"))

        metainfo = self.installed("usr/share/metainfo/%s.metainfo.xml" % APP_ID)
        out = subprocess.run(["appstreamcli", "validate", "--no-net", metainfo], capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)

        icons = self.installed("usr/share/icons/hicolor")
        self.assertTrue(os.path.isfile(os.path.join(icons, "scalable/apps/%s.svg" % APP_ID)))
        for size in ICON_SIZES:
            with open(os.path.join(icons, "%dx%d/apps/%s.png" % (size, size, APP_ID)), "rb") as f:
                head = f.read(24)
            self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual((int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")), (size, size))

        # Library dependencies come from dpkg-shlibdeps, so they name what the programs link, the window's
        # work module (built into the program: printing and updating) included.
        depends = control_field(self.debs["ilvara-desktop"], "Depends")
        for library in ("libwebkit2gtk-4.1-0", "libcups2", "libsodium23", "libcurl4", "libzxing2", "libc6"):
            self.assertIn(library, depends)
        self.assertIn("libsqlite3-0", control_field(self.debs["ilvara-pilot"], "Depends"))

    def test_installed_print_tool_lists_the_cups_queues(self):
        if os.geteuid() != 0:
            self.skipTest("the private cupsd needs root")
        from cupsd import PrivateCupsd
        cups = PrivateCupsd(os.path.join(self.tmp, "cups")).start()
        self.addCleanup(cups.stop)
        out = subprocess.run([self.installed("usr/bin/ilvara-print"), "list"], env=cups.env(), capture_output=True,
                             timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        expected = sorted(cups.queues.values(), key=lambda n: n.encode())
        self.assertEqual([p["name"] for p in json.loads(out.stdout)], expected)

    def test_pilot_user_unit_serves_localhost_4000_from_the_users_data(self):
        unit = configparser.ConfigParser(interpolation=None, strict=False)
        unit.read(self.installed("usr/lib/systemd/user/ilvara-pilot.service"))
        argv = unit["Service"]["ExecStart"].split()
        self.assertEqual(argv[0], "/usr/bin/ilvara-server")
        self.assertEqual(unit["Install"]["WantedBy"], "default.target")
        with socket.socket() as probe:
            if probe.connect_ex(("127.0.0.1", 4000)) == 0:
                self.skipTest("something already serves localhost:4000")
        # What systemd runs for the user: the unit's command, in the user's environment.
        home = os.path.join(self.tmp, "home")
        os.makedirs(home)
        env = {"HOME": home, "PATH": "/usr/bin:/bin"}
        log = open(os.path.join(self.tmp, "pilot-unit.log"), "wb")
        self.addCleanup(log.close)
        proc = subprocess.Popen([self.installed(argv[0].lstrip("/")), *argv[1:]], env=env, stdout=log, stderr=log)
        self.addCleanup(proc.wait, 20)
        self.addCleanup(proc.terminate)
        deadline = time.monotonic() + 20
        while True:
            try:
                with _opener.open("http://localhost:4000/health", timeout=2) as answer:
                    self.assertEqual(answer.status, 200)
                    break
            except OSError:
                if time.monotonic() > deadline or proc.poll() is not None:
                    raise
                time.sleep(0.1)
        self.assertTrue(os.path.isfile(os.path.join(home, ".local/share/%s/pilot-server/ilvara.db" % APP_ID)))


class InstalledWindow(Installed, unittest.TestCase):
    """The installed window to its first screen, and a reset letter's link opened with the installed program
    while it runs: the running window shows the new-password form for that letter; the second start exits."""

    @classmethod
    def setUpClass(cls):
        from pilot import PilotService
        cls.service = PilotService(os.path.join(cls.tmp, "pilot"))

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def test_letter_link_opens_the_new_password_form_in_the_running_window(self):
        from ui_fixture import Window, new_email
        from window import host_env
        email = new_email("package")
        self.service.register(email, "First-pilot-passw0rd", "Пакет")
        self.service.call("POST", "/auth/password/forgot", {"email": email})
        letter = self.service.wait_letter("password-reset", email, 1)
        self.assertTrue(letter["App-Link"].startswith("ilvara://localhost/#authAction=reset&authToken="))

        profile = os.path.join(self.tmp, "profile")
        os.makedirs(profile)
        w = Window(profile, profile)
        self.addCleanup(w.close_after_screenshot, profile)
        w.wait_screen("sign-in")
        w.wait_text("Войти в Ilvara")

        # The link as a desktop opens it: the installed program with the address, in the same session.
        second = subprocess.run([self.installed("usr/bin/ilvara-control"), letter["App-Link"]], env=host_env(profile),
                                capture_output=True, timeout=30)
        self.assertEqual(second.returncode, 0, second.stderr)
        w.wait_text("Новый пароль")
        w.wait_text("Ссылка действует 30 минут.")
        self.assertEqual(w.value("Код или ссылка из письма"), letter["Token"])
        self.assertEqual(w.s.url(), "ilvara://localhost/index.html", "the letter token stayed in the address")
        self.assertEqual(len(w.s.window_handles()), 1)

    def test_letter_link_given_at_start_opens_the_new_password_form(self):
        from ui_fixture import new_email
        from window import ENTRY_URL, AppWindow, host_env
        email = new_email("package-start")
        self.service.register(email, "First-pilot-passw0rd", "Пакет")
        self.service.call("POST", "/auth/password/forgot", {"email": email})
        letter = self.service.wait_letter("password-reset", email, 1)

        profile = os.path.join(self.tmp, "profile-start")
        os.makedirs(profile)
        with AppWindow(host_env(profile), profile, args=[letter["App-Link"]]) as w:
            w.s.wait_for("return document.body.innerText.includes('Ссылка действует 30 минут.')")
            token = w.s.execute("""return [...document.querySelectorAll('label')]
                .find((l) => l.textContent.startsWith('Код или ссылка из письма')).querySelector('input').value""")
            self.assertEqual(token, letter["Token"])
            self.assertEqual(w.s.url(), ENTRY_URL)
