#!/usr/bin/env python3
"""The Windows build of ilvara-print run under Wine against a private cupsd: the Windows spooler
calls as Wine carries them to CUPS.

`list` must show the cupsd's queues, with its default marked, and `label` must put the label's bytes
on a raw capture queue exactly (Wine's spooler hands a RAW document to CUPS as a raw job). Wine
gives its own job numbers, so a label's capture is told by being the one new file.

Environment: ILVARA_PRINT_EXE (build-win/src/cli/ilvara-print.exe); WINEPREFIX, a prefix to keep
between runs (made on first use; a temporary one otherwise); ILVARA_WINE_LABELS, labels printed
(default 3; `make soak` prints more). Exits 77 (skipped) when not root: the cupsd needs it.
"""

import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from cupsd import PrivateCupsd  # noqa: E402

EXE = os.environ.get("ILVARA_PRINT_EXE", "")
WINE = shutil.which("wine")


class WineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="ilvara-wine-")
        os.chmod(cls.tmp, 0o755)  # the cupsd's filters run as lp
        cls.prefix = os.environ.get("WINEPREFIX") or os.path.join(cls.tmp, "prefix")
        cls.cups = PrivateCupsd(os.path.join(cls.tmp, "cupsd"))
        cls.cups.start()

    @classmethod
    def tearDownClass(cls):
        cls.cups.stop()
        subprocess.run([WINE.replace("wine", "wineserver"), "-k"], env=cls.env(cls), capture_output=True)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def env(self):
        env = self.cups.env()
        env.update(WINEPREFIX=self.prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        env.pop("DISPLAY", None)  # a console program: no window, no graphics driver
        return env

    def run_exe(self, verb, request=None):
        out = subprocess.run([WINE, EXE, verb], input=None if request is None else json.dumps(request).encode(),
                             env=self.env(), capture_output=True, timeout=240)
        try:
            return out.returncode, json.loads(out.stdout.decode("utf-8"))
        except ValueError:
            self.fail("not JSON from %s %s (exit %d): %r %r" % (EXE, verb, out.returncode, out.stdout, out.stderr[-2000:]))

    def test_list_shows_the_queues_with_the_default(self):
        rc, printers = self.run_exe("list")
        self.assertEqual(rc, 0, printers)
        expected = sorted(self.cups.queues.values(), key=lambda n: n.encode())
        self.assertEqual(printers, [{"name": n, "isDefault": n == self.cups.queues["raw"]} for n in expected])

    def test_label_reaches_a_raw_queue_byte_for_byte(self):
        labels = [
            b"  ^XA\x00\x1d^FO20,20^FD\xd0\x9a\xd0\x9c 01\x1d21^FS\r\n^XZ\r\n",
            b"N\r\nA50,0,0,1,1,1,N,\"\x1d01\"\r\nP1\r\n\r\n",
            b"^XA" + bytes(range(256)) * 400 + b"^XZ",  # 100 KiB: several writes
        ]
        count = int(os.environ.get("ILVARA_WINE_LABELS", str(len(labels))))
        for i in range(count):
            data = labels[i % len(labels)]
            fmt = "epl" if data.startswith(b"N") else "zpl"
            with self.subTest(i=i, size=len(data)):
                before = set(self.cups.captured())
                request = {"printerName": self.cups.queues["raw"], "format": fmt,
                           "dataBase64": base64.b64encode(data).decode()}
                rc, result = self.run_exe("label", request)
                self.assertEqual(rc, 0, result)
                self.assertEqual(result["status"], "spooled")
                self.assertTrue(self.cups.wait_idle(), "jobs left in the queue")
                new = sorted(set(self.cups.captured()) - before)
                self.assertEqual(len(new), 1, new)
                with open(os.path.join(self.cups.capture_dir, new[0]), "rb") as f:
                    self.assertEqual(f.read(), data)

    def test_failures_speak_the_windows_words(self):
        # The Windows build's own table of platform words: the printer check of a KM duplicate names
        # Windows, where the Linux build names no print system at all.
        package = {"matrix": {"format": "gs1-datamatrix-ecc200", "width": 10, "height": 10,
                              "modules": [1 if i % 11 == 0 else 0 for i in range(100)], "quietZoneModules": 2},
                   "settings": {"printerName": "Нет-Такого", "paperWidthMm": 58, "paperHeightMm": 40,
                                "marginMm": 2, "offsetXmm": 0, "offsetYmm": 0}}
        raw = json.dumps(package, separators=(",", ":")).encode()
        request = {"intentId": str(uuid.uuid4()), "dispatchId": str(uuid.uuid4()),
                   "payloadBase64": base64.b64encode(raw).decode(), "payloadSha256": hashlib.sha256(raw).hexdigest()}
        rc, result = self.run_exe("matrix", request)
        self.assertEqual((rc, result), (1, {"message": "Выберите установленный принтер Windows", "code": "rejected"}))


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("skipped: the private cupsd needs root")
        sys.exit(77)
    if not WINE:
        print("wine is missing: scripts/setup installs it", file=sys.stderr)
        sys.exit(2)
    if not os.path.isfile(EXE):
        print("ILVARA_PRINT_EXE must name the Windows build of ilvara-print", file=sys.stderr)
        sys.exit(2)
    unittest.main()
