#!/usr/bin/env python3
"""The Windows build of ilvara-print run under Wine against a private cupsd: the Windows spooler
calls as Wine carries them to CUPS.

`list` must show the cupsd's queues, with its default marked, and `label` must put the label's bytes
on a raw capture queue exactly (Wine's spooler hands a RAW document to CUPS as a raw job). Wine
gives its own job numbers, so a label's capture is told by being the one new file.

`matrix` runs the whole GDI path: Wine's PostScript driver stands for the printer's driver and its
page reaches CUPS as PostScript, which Ghostscript rasterises at the resolution the driver reported;
the page must hold the symbol dot for dot and read back as the package's code. Wine's driver knows
only the forms of the queue's PPD (it refuses a custom size), so the page goes to a PostScript queue
whose form is the label's 58 x 40 mm; on a queue without that form the driver's change of paper is
refused before any job.

Environment: ILVARA_PRINT_EXE (build-win/src/cli/ilvara-print.exe); KM_FIXTURE (default
build/tests/integration/km_fixture); WINEPREFIX, a prefix to keep between runs (made on first use; a
temporary one otherwise); ILVARA_WINE_LABELS, labels printed (default 3; `make soak` prints more).
Exits 77 (skipped) when not root: the cupsd needs it.
"""

import base64
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
from binaries import built  # noqa: E402
from cups_printing_test import MARKING_CODE, bits_of, expected_page, km_request  # noqa: E402
from cupsd import PrivateCupsd  # noqa: E402

EXE = os.environ.get("ILVARA_PRINT_EXE", "")
WINE = shutil.which("wine")
PS_QUEUE = "Ilvara-PS-58x40"
# 58 x 40 mm in points, a hair over so that Wine's truncation to tenths of a millimetre gives 580 x 400.
PS_FORM = "164.42 113.39"


def postscript_label_ppd(zebra_ppd):
    """The sample Zebra PPD as a PostScript printer (no raster filter: the capture gets the PostScript)
    whose default form is 58 x 40 mm."""
    ppd = re.sub(r"\*cupsFilter: .*\n", "", zebra_ppd)
    form = "".join('*%s KM58x40/58 x 40 mm: "%s"\n' % (key, value) for key, value in [
        ("PageSize", "<</PageSize[%s]/ImagingBBox null>>setpagedevice" % PS_FORM),
        ("PageRegion", "<</PageSize[%s]/ImagingBBox null>>setpagedevice" % PS_FORM),
        ("ImageableArea", "0 0 " + PS_FORM), ("PaperDimension", PS_FORM)])
    for key in ("PageSize", "PageRegion", "ImageableArea", "PaperDimension"):
        ppd, n = re.subn(r"\*Default%s: .*" % key, "*Default%s: KM58x40" % key, ppd)
        if n != 1:
            raise RuntimeError("the Zebra PPD changed shape: no *Default%s" % key)
    return ppd.replace("*DefaultPageSize: KM58x40\n", "*DefaultPageSize: KM58x40\n" + form, 1)


class WineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="ilvara-wine-")
        os.chmod(cls.tmp, 0o755)  # the cupsd's filters run as lp
        cls.prefix = os.environ.get("WINEPREFIX") or os.path.join(cls.tmp, "prefix")
        cls.cups = PrivateCupsd(os.path.join(cls.tmp, "cupsd"))
        cls.cups.start()
        with open(os.path.join(cls.cups.root, "etc", "ppd", cls.cups.queues["zpl"] + ".ppd"), encoding="utf-8") as f:
            ppd = postscript_label_ppd(f.read())
        ppd_path = os.path.join(cls.tmp, "ps-label.ppd")
        with open(ppd_path, "w", encoding="utf-8") as f:
            f.write(ppd)
        subprocess.run(["lpadmin", "-h", cls.cups.server, "-p", PS_QUEUE, "-E", "-v", "capture:/", "-P", ppd_path],
                       env=cls.cups.env(), check=True, capture_output=True)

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
        expected = sorted(list(self.cups.queues.values()) + [PS_QUEUE], key=lambda n: n.encode())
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

    def test_matrix_page_reaches_cups_as_postscript_and_reads_back_as_its_code(self):
        out = subprocess.run([built("KM_FIXTURE", "build/tests/integration/km_fixture"), "encode", MARKING_CODE.hex()],
                             capture_output=True, check=True)
        matrix = json.loads(out.stdout)
        before = set(self.cups.captured())
        rc, result = self.run_exe("matrix", km_request(PS_QUEUE, matrix))
        self.assertEqual(rc, 0, result)
        dpi, module = result["actualDpiX"], result["moduleDots"]
        self.assertEqual((result["status"], result["actualDpiY"], result["moduleDotsY"]), ("spooled", dpi, module))
        self.assertTrue(self.cups.wait_idle(), "jobs left in the queue")
        new = sorted(set(self.cups.captured()) - before)
        self.assertEqual(len(new), 1, new)
        with open(os.path.join(self.cups.capture_dir, new[0][:-4] + ".meta"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "title=Ilvara KM duplicate\ncontent_type=application/postscript\n")

        page = os.path.join(self.tmp, "wine-page.pbm")
        subprocess.run(["gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pbmraw", "-r%d" % dpi,
                        "-sOutputFile=" + page, os.path.join(self.cups.capture_dir, new[0])], check=True)
        read = json.loads(subprocess.run([built("KM_FIXTURE", "build/tests/integration/km_fixture"), "read", page],
                                         capture_output=True, check=True).stdout)
        self.assertEqual(read, {"valid": True, "symbologyIdentifier": "]d2", "bytesHex": MARKING_CODE[1:].hex()})

        # Dot for dot: the symbol's modules centred on the sheet, as the driver's resolution makes them.
        with open(page, "rb") as f:
            data = f.read()
        header = re.match(rb"P4\s+(?:#[^\n]*\n\s*)*(\d+)\s+(\d+)\s", data)
        width, height = int(header.group(1)), int(header.group(2))
        stride = (width + 7) // 8
        rows = [data[header.end() + r * stride:header.end() + (r + 1) * stride] for r in range(height)]
        side = module * (matrix["width"] + 4)
        self.assertTrue(bits_of(rows, width) == expected_page(matrix, width, height, module, (width - side) // 2,
                                                              (height - side) // 2),
                        "the page differs from the matrix at %d dots per module" % module)

    def test_matrix_on_a_queue_without_the_labels_form_is_refused_before_any_job(self):
        matrix = {"width": 10, "height": 10, "modules": [(i // 10 + i) % 2 for i in range(100)]}
        before = self.cups.captured()
        rc, result = self.run_exe("matrix", km_request(self.cups.queues["zpl"], matrix))
        self.assertEqual((rc, result), (1, {"code": "rejected",
                                            "message": "Драйвер изменил размер бумаги или раскладку страницы"}))
        self.assertTrue(self.cups.wait_idle(), "jobs left in the queue")
        self.assertEqual(self.cups.captured(), before)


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
