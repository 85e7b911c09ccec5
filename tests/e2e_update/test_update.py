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
        with open(os.path.join(self.srv, "package"), "wb") as f:
            f.write(self.package)
        machine = {"x86_64": "x86_64", "aarch64": "aarch64"}.get(platform.machine(), "unknown")
        # The signed comment binds the package to its version, this platform and the file name it is served as.
        run(MINISIGN, "-S", "-q", "-s", os.path.join(self.tmp, "update.key"), "-x", "package.minisig",
            "-t", "timestamp:1\tversion:0.2.0\tplatform:linux-%s\tfile:package" % machine, "-m", "package",
            cwd=self.srv)

        self.server = subprocess.Popen(
            [sys.executable, SERVER, "--port", "0", "--data-dir", self.srv, "--cert", "server.pem", "--key", "server.key"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.server.stdout.readline()
        self.assertIn("listening on", line)
        base = "https://127.0.0.1:%d" % int(line.rsplit(":", 1)[1])
        with open(os.path.join(self.srv, "package.minisig")) as f:
            signature = f.read()
        manifest = {"version": "0.2.0", "notes": "", "pub_date": "2026-12-01T10:00:00Z",
                    "platforms": {"linux-" + machine: {"url": base + "/slow/package", "signature": signature}}}
        with open(os.path.join(self.srv, "manifest.json"), "w") as f:
            json.dump(manifest, f)

        self.program = os.path.join(self.app, "ilvara-control")
        shutil.copy2(built("ILVARA_CONTROL_UPDATE_TEST", "build/src/lib/ilvara-control-update-test"), self.program)
        with open(os.path.join(self.tmp, "update.pub"), "rb") as f:
            pubkey = base64.b64encode(f.read()).decode()
        self.env = host_env(self.tmp)
        self.env.update({
            "ILVARA_UPDATE_TEST_ENDPOINT": base + "/files/manifest.json",
            "ILVARA_UPDATE_TEST_PUBKEY": pubkey,
            "ILVARA_UPDATE_TEST_CA_FILE": os.path.join(self.srv, "ca.pem"),
        })

    def tearDown(self):
        self.server.terminate()
        self.server.wait(timeout=10)
        self.server.stdout.close()
        discard(self.tmp)

    def test_footer_offers_shows_progress_installs_and_restarts_into_the_new_build(self):
        driver = Driver(env=self.env, log_path=os.path.join(self.tmp, "webdriver.log"))
        try:
            s = driver.session(self.program, args=["--automation"])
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
        with open(self.program, "rb") as f:
            self.assertEqual(f.read(), self.package, "the program file is the new build")
        self.assertTrue(os.access(self.program, os.X_OK))
        self.assertEqual(sorted(os.listdir(self.app)), ["ilvara-control"], "nothing left beside the program")
        with open(self.marker) as f:
            self.assertIn("--automation", f.read().split("\n"), "restarted with the same arguments")


if __name__ == "__main__":
    unittest.main()
