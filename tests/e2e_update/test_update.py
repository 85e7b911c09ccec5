"""End to end: the updater in the real window. A copy of the program (the update-test build, whose
update settings come from ILVARA_UPDATE_TEST_*) runs from a temporary directory; a loopback HTTPS
server with a CA made here offers version 0.2.0, signed with a key made here by the minisign tool.
The footer offers it, shows the download's progress, installs it over the copy and restarts: the new
"program" is a small script that records the arguments it was started with.

    PYTHONPATH=../support dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" \\
        python3 -m unittest -v test_update
"""

import base64
import json
import os
import platform
import shutil
import subprocess
import sys
import time
import unittest

from binaries import built
from scratch import discard, scratch_dir
from webdriver import Driver
from window import host_env

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MINISIGN = os.environ.get("MINISIGN", "minisign")
OPENSSL = os.environ.get("OPENSSL", "openssl")
SERVER = os.environ.get("ILVARA_UPDATE_SERVER") or os.path.join(ROOT, "tests/host/updater/update_server.py")

OFFERED = "Доступна версия 0.2.0. Сохраните работу перед установкой."
NOT_INSTALLED = "Обновление не установлено: загрузка, подпись или установка не прошла проверку. Попробуйте позже."


def run(*args, cwd=None):
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(d):
    """A CA and a certificate for 127.0.0.1 issued by it."""
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run(OPENSSL, "req", "-x509", *ec, "-days", "2", "-subj", "/CN=Ilvara update test CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign",
        "-keyout", "ca.key", "-out", "ca.pem", cwd=d)
    with open(os.path.join(d, "server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
    run(OPENSSL, "req", *ec, "-subj", "/CN=127.0.0.1", "-keyout", "server.key", "-out", "server.csr", cwd=d)
    run(OPENSSL, "x509", "-req", "-days", "2", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-extfile", "server.ext", "-out", "server.pem", cwd=d)


def new_program(marker):
    """The 0.2.0 "build": records its arguments and ends; padded so that the download takes a while."""
    script = "#!/bin/sh\nprintf '%%s\\n' \"$@\" > '%s'\nexit 0\n" % marker
    return script + ("#" + "p" * 1023 + "\n") * 256


class UpdateWindow(unittest.TestCase):
    def setUp(self):
        self.tmp = scratch_dir(prefix="ilvara-update-e2e-")
        self.srv = os.path.join(self.tmp, "srv")
        self.app = os.path.join(self.tmp, "app")
        os.makedirs(self.srv)
        os.makedirs(self.app)
        make_certificates(self.srv)
        run(MINISIGN, "-G", "-W", "-q", "-p", "update.pub", "-s", "update.key", cwd=self.tmp)
        self.marker = os.path.join(self.tmp, "restarted-with")
        self.package = new_program(self.marker).encode()

        self.server = subprocess.Popen(
            [sys.executable, SERVER, "--port", "0", "--data-dir", self.srv, "--cert", "server.pem", "--key", "server.key"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.server.stdout.readline()
        self.assertIn("listening on", line)
        self.base = base = "https://127.0.0.1:%d" % int(line.rsplit(":", 1)[1])
        with open(os.path.join(self.tmp, "update.pub"), "rb") as f:
            pubkey = base64.b64encode(f.read()).decode()
        self.env = host_env(self.tmp)
        self.env.update({
            "ILVARA_UPDATE_TEST_ENDPOINT": base + "/files/manifest.json",
            "ILVARA_UPDATE_TEST_PUBKEY": pubkey,
            "ILVARA_UPDATE_TEST_CA_FILE": os.path.join(self.srv, "ca.pem"),
        })

    def serve(self, name, data, entry=""):
        """Offers `data` as version 0.2.0 under `name`, signed with the test's key, in the manifest's
        entry for this platform (with `entry` appended: "-deb" for the installed package's)."""
        with open(os.path.join(self.srv, name), "wb") as f:
            f.write(data)
        run(MINISIGN, "-S", "-q", "-s", os.path.join(self.tmp, "update.key"), "-x", name + ".minisig",
            "-t", "timestamp:1\tversion:0.2.0", "-m", name, cwd=self.srv)
        with open(os.path.join(self.srv, name + ".minisig")) as f:
            signature = f.read()
        machine = {"x86_64": "x86_64", "aarch64": "aarch64"}.get(platform.machine(), "unknown")
        path = os.path.join(self.srv, "manifest.json")
        manifest = {"version": "0.2.0", "notes": "", "pub_date": "2026-12-01T10:00:00Z", "platforms": {}}
        if os.path.exists(path):
            with open(path) as f:
                manifest = json.load(f)
        manifest["platforms"]["linux-" + machine + entry] = {"url": self.base + "/slow/" + name, "signature": signature}
        with open(path, "w") as f:
            json.dump(manifest, f)

    def tearDown(self):
        self.server.terminate()
        self.server.wait(timeout=10)
        self.server.stdout.close()
        discard(self.tmp)

    def install_from_the_footer(self, program, refused_first=False):
        """Starts `program`, has the footer offer 0.2.0 and install it, and waits for the new build's start.
        `refused_first`: the first install is refused (the user declines); the footer says so, and the
        install button, pressed again, installs."""
        driver = Driver(env=self.env, log_path=os.path.join(self.tmp, "webdriver.log"))
        try:
            s = driver.session(program, args=["--automation"])
            s.wait_for("return document.readyState === 'complete'", timeout=30)
            s.wait_for("return [...document.querySelectorAll('.desktop-footer button')]"
                       ".some((b) => b.textContent === 'Проверить обновления')", timeout=20)
            s.click(s.find(".desktop-footer button"))
            s.wait_for("return document.querySelector('.desktop-footer [role=status]').textContent === arguments[0]",
                       OFFERED, timeout=30)
            install = s.find(".desktop-footer button:nth-of-type(2)")
            self.assertEqual(s.execute("return arguments[0].textContent", install), "Установить версию 0.2.0")
            s.click(install)
            # The bar fills while the package arrives (about three seconds at the server's pace).
            s.wait_for("const p = document.querySelector('.desktop-footer progress');"
                       "return p !== null && p.max > 1 && p.value > 0 && p.value < p.max", timeout=20, interval=0.05)
            self.assertEqual(s.execute("return document.querySelector('.desktop-footer [role=status]').textContent"),
                             "Загружаем обновление и проверяем подпись…")
            with open(os.path.join(self.tmp, "installing.png"), "wb") as f:  # kept with ILVARA_E2E_KEEP
                f.write(s.screenshot_png())
            if refused_first:
                s.wait_for("return document.querySelector('.desktop-footer [role=status]').textContent === arguments[0]",
                           NOT_INSTALLED, timeout=30)
                self.assertFalse(os.path.exists(self.marker))
                s.click(s.find(".desktop-footer button:nth-of-type(2)"))
            deadline = time.time() + 60
            while time.time() < deadline and not os.path.exists(self.marker):
                time.sleep(0.1)
            if not os.path.exists(self.marker):
                status = s.execute("return document.querySelector('.desktop-footer [role=status]').textContent")
                self.fail("the new build was not started; the footer says: " + status)
        finally:
            try:
                driver.close()
            except Exception:
                pass
        with open(self.marker) as f:
            self.assertIn("--automation", f.read().split("\n"), "restarted with the same arguments")

    def test_footer_offers_shows_progress_installs_and_restarts_into_the_new_build(self):
        self.serve("package", self.package)
        program = os.path.join(self.app, "ilvara-control")
        shutil.copy2(built("ILVARA_CONTROL_UPDATE_TEST", "build/src/lib/ilvara-control-update-test"), program)
        self.install_from_the_footer(program)
        with open(program, "rb") as f:
            self.assertEqual(f.read(), self.package, "the program file is the new build")
        self.assertTrue(os.access(program, os.X_OK))
        self.assertEqual(sorted(os.listdir(self.app)), ["ilvara-control"], "nothing left beside the program")

    def test_installed_copy_is_updated_by_the_package_tool_with_the_signed_deb(self):
        # The copy as the package installs it: PREFIX/bin beside the package's desktop entry.
        root = os.path.join(self.tmp, "root")
        program = os.path.join(root, "usr/bin/ilvara-control")
        os.makedirs(os.path.dirname(program))
        os.makedirs(os.path.join(root, "usr/share/applications"))
        shutil.copy2(built("ILVARA_CONTROL_UPDATE_TEST", "build/src/lib/ilvara-control-update-test"), program)
        shutil.copy(os.path.join(ROOT, "packaging/ru.ilvara.control.desktop"), os.path.join(root, "usr/share/applications"))

        # Version 0.2.0 of the package, made here: its program is the recording script.
        tree = os.path.join(self.tmp, "deb")
        os.makedirs(os.path.join(tree, "DEBIAN"))
        os.makedirs(os.path.join(tree, "usr/bin"))
        with open(os.path.join(tree, "DEBIAN/control"), "w") as f:
            f.write("Package: ilvara-desktop\nVersion: 0.2.0\nArchitecture: all\nMaintainer: Ilvara <m@ilvara.ru>\n"
                    "Description: Ilvara Control desktop client\n")
        with open(os.path.join(tree, "usr/bin/ilvara-control"), "wb") as f:
            f.write(self.package)
        os.chmod(os.path.join(tree, "usr/bin/ilvara-control"), 0o755)
        deb = os.path.join(self.tmp, "ilvara-desktop_0.2.0_all.deb")
        run("dpkg-deb", "--root-owner-group", "-Znone", "-b", tree, deb)  # as large as the program: the bar shows
        # The manifest offers both: the program file for build-tree copies, the .deb for installed ones.
        self.serve("package", self.package)
        with open(deb, "rb") as f:
            self.serve("ilvara-desktop_0.2.0_all.deb", f.read(), entry="-deb")

        # The package tool (pkexec apt-get install -y FILE on a desktop) as a stand-in that installs the
        # package's files into the scratch root, and records what it was given. The first time, the user
        # declines (pkexec's 126) and nothing is installed.
        record = os.path.join(self.tmp, "package-tool")
        declined = os.path.join(self.tmp, "declined")
        tool = os.path.join(self.tmp, "install-deb")
        with open(tool, "w") as f:
            f.write('#!/bin/sh\nset -e\nif [ ! -e "%s" ]; then touch "%s"; exit 126; fi\n'
                    'printf "%%s\\n" "$@" > "%s"\ndpkg-deb -f "$1" Package Version >> "%s"\n'
                    'dpkg-deb -x "$1" "%s"\n' % (declined, declined, record, record, root))
        os.chmod(tool, 0o755)
        self.env["ILVARA_UPDATE_TEST_INSTALLER"] = tool

        self.install_from_the_footer(program, refused_first=True)
        with open(record) as f:
            given, package, version = f.read().splitlines()
        updates = os.path.join(self.tmp, "cache", "ru.ilvara.control", "updates")
        self.assertEqual(os.path.dirname(given), updates)
        self.assertTrue(given.endswith(".deb"), given)
        self.assertEqual((package, version), ("Package: ilvara-desktop", "Version: 0.2.0"))
        with open(program, "rb") as f:
            self.assertEqual(f.read(), self.package, "the package tool put the new build in place")
        self.assertEqual(os.listdir(os.path.dirname(program)), ["ilvara-control"], "nothing staged beside the program")
        self.assertEqual(os.listdir(updates), [], "the downloaded package is removed once installed")

if __name__ == "__main__":
    unittest.main()
