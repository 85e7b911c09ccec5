#!/usr/bin/env python3
"""ilvara-print against a private cupsd: the printer list, RAW labels byte for byte, the KM page
through the sample Zebra driver decoded back to dots and read by zxing, the dispatch journal's
refusal of a repeated dispatch, a stopped print system, and one that accepts connections and never
answers.

Environment: ILVARA_PRINT, KM_FIXTURE and CUPS_BACKEND_TEST, the built tools; STALLED_CALLS_TEST,
the host's calls against a hanging print service (built with the host). Exits 77 (skipped) when not root.
"""

import base64
import hashlib
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from cupsd import PrivateCupsd  # noqa: E402

ILVARA_PRINT = os.environ.get("ILVARA_PRINT", "")
KM_FIXTURE = os.environ.get("KM_FIXTURE", "")
CUPS_BACKEND_TEST = os.environ.get("CUPS_BACKEND_TEST", "")
STALLED_CALLS_TEST = os.environ.get("STALLED_CALLS_TEST", "")

SPOOLER_UNAVAILABLE = "Служба печати CUPS недоступна. Проверьте службу CUPS и подключение принтера"

# A GS1 marking code: GTIN, serial, then the verification key and code after GS separators.
MARKING_CODE = (b"\x1d0104650117240408215Ng%5LHX-a;Q\x1d91EE11\x1d92"
                b"q9GKxDXe+1i8Yj1s0V0L2eAjuwAphzDvbdPNP76RHjg=")


class PrintSystemCase(unittest.TestCase):
    cups = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="ilvara-cups-")
        os.chmod(cls.tmp, 0o755)  # the cupsd's filters run as lp
        cls.cups = PrivateCupsd(os.path.join(cls.tmp, "cupsd"))
        cls.cups.start()

    @classmethod
    def tearDownClass(cls):
        if cls.cups:
            cls.cups.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.data_home = tempfile.mkdtemp(dir=self.tmp)

    def run_tool(self, verb, request=None):
        env = self.cups.env()
        env["XDG_DATA_HOME"] = self.data_home
        out = subprocess.run([ILVARA_PRINT, verb], input=None if request is None else json.dumps(request).encode(),
                             env=env, capture_output=True, timeout=120)
        text = out.stdout.decode("utf-8")
        try:
            value = json.loads(text)
        except ValueError:
            self.fail("not JSON from ilvara-print %s (exit %d): %r %r" % (verb, out.returncode, text, out.stderr))
        return out.returncode, value

    def assert_nothing_new(self, before):
        self.assertTrue(self.cups.wait_idle(), "jobs left in the queue")
        self.assertEqual(self.cups.captured(), before)


def label_request(printer, fmt, data):
    return {"printerName": printer, "format": fmt, "dataBase64": base64.b64encode(data).decode()}


class ListAndLabelTest(PrintSystemCase):
    def test_list_names_every_queue_sorted_with_the_default(self):
        rc, printers = self.run_tool("list")
        self.assertEqual(rc, 0)
        self.assertEqual(printers, [
            {"name": "Ilvara-Capture", "isDefault": True},
            {"name": "Ilvara-Raster-203", "isDefault": False},
            {"name": "Ilvara-Raster-Gray8", "isDefault": False},
            {"name": "Ilvara-Raster-RGB", "isDefault": False},
            {"name": "Ilvara-ZPL-203", "isDefault": False},
            {"name": "Ilvara-ZPL-300", "isDefault": False},
            {"name": "Склад-Этикетки", "isDefault": False},
        ])

    def test_label_reaches_the_queue_byte_for_byte_as_the_job_cups_assigned(self):
        cases = [
            ("raw", "zpl", b"  ^XA\x00\x1d^FO20,20^FD\xd0\x9a\xd0\x9c 01\x1d21^FS\r\n^XZ\r\n"),
            ("raw_cyrillic", "zpl", b"^XA^CI28^FD\xd0\xa2\xd0\xb5\xd1\x81\xd1\x82\x00\xff^FS^XZ"),
            ("raw", "epl", b"N\r\nA50,0,0,1,1,1,N,\"\x1d01\"\r\nP1\r\n\r\n"),
            ("raw", "zpl", b"^XA" + bytes(range(256)) * 400 + b"^XZ"),  # 100 KiB: several writes
        ]
        job_ids = []
        for key, fmt, data in cases:
            with self.subTest(queue=key, size=len(data)):
                rc, result = self.run_tool("label", label_request(self.cups.queues[key], fmt, data))
                self.assertEqual(rc, 0, result)
                self.assertEqual(result["status"], "spooled")
                self.assertEqual(self.cups.wait_capture(key, result["jobId"]), data)
                meta = self.cups.capture_meta(key, result["jobId"])
                self.assertEqual(meta, {"title": "Ilvara label", "content_type": "application/vnd.cups-raw"})
                job_ids.append(result["jobId"])
        self.assertEqual(len(set(job_ids)), len(job_ids))

    def test_printer_name_must_match_exactly_although_cups_ignores_case(self):
        before = self.cups.captured()
        for name in ("ilvara-capture", "Ilvara-Capture ", "Нет-Такого"):
            with self.subTest(name=name):
                rc, result = self.run_tool("label", label_request(name, "zpl", b"^XA^XZ"))
                self.assertEqual((rc, result), (1, "Принтер не найден в списке установленных устройств"))
        self.assert_nothing_new(before)

    def test_queue_refusing_jobs_fails_at_the_job_step_with_the_cups_status(self):
        name = self.cups.queues["raw"]
        subprocess.run(["cupsreject", "-h", self.cups.server, name], env=self.cups.env(), check=True)
        try:
            before = self.cups.captured()
            rc, result = self.run_tool("label", label_request(name, "zpl", b"^XA^XZ"))
            self.assertEqual((rc, result), (1, "Создание задания: ошибка CUPS: server-error-not-accepting-jobs"))
            self.assert_nothing_new(before)
        finally:
            subprocess.run(["cupsaccept", "-h", self.cups.server, name], env=self.cups.env(), check=True)


# --- the KM page ---

def km_request(printer, matrix, paper=(58, 40), margin=2, offset=(0, 0)):
    package = {
        "matrix": {"format": "gs1-datamatrix-ecc200", "width": matrix["width"], "height": matrix["height"],
                   "modules": matrix["modules"], "quietZoneModules": 2},
        "settings": {"printerName": printer, "paperWidthMm": paper[0], "paperHeightMm": paper[1],
                     "marginMm": margin, "offsetXmm": offset[0], "offsetYmm": offset[1]},
    }
    raw = json.dumps(package, separators=(",", ":")).encode()
    return {"intentId": str(uuid.uuid4()), "dispatchId": str(uuid.uuid4()),
            "payloadBase64": base64.b64encode(raw).decode(), "payloadSha256": hashlib.sha256(raw).hexdigest()}


def decode_zpl_graphic(data):
    """The bitmap of the ~DG graphic that rastertolabel writes: rows of bytes, 1 = black.

    ZPL's compressed hex: G..Y repeat the next digit 1..19 times, g..z add 20..400, ',' fills the
    rest of the row with 0, '!' with F, ':' repeats the previous row."""
    m = re.search(rb"~DG[^,]*,(\d+),(\d+),", data)
    if not m:
        raise AssertionError("no ~DG graphic in %r" % data[:200])
    total, per_row = int(m.group(1)), int(m.group(2))
    rows, digits = total // per_row, 2 * per_row
    out, cur, count, i = [], "", 0, m.end()
    while len(out) < rows:
        if i >= len(data):
            raise AssertionError("graphic ends after %d of %d rows" % (len(out), rows))
        c = chr(data[i])
        i += 1
        if c in "\r\n":
            continue
        if "G" <= c <= "Y":
            count += ord(c) - ord("F")
        elif "g" <= c <= "z":
            count += (ord(c) - ord("f")) * 20
        elif c in ",!:":
            if c == ":":
                cur = out[-1].hex().upper()
            else:
                cur = cur.ljust(digits, "0" if c == "," else "F")
            count = 0
        elif c in "0123456789ABCDEFabcdef":
            cur += c.upper() * (count or 1)
            count = 0
        else:
            raise AssertionError("unexpected %r in graphic" % c)
        if len(cur) > digits:
            raise AssertionError("row %d too long" % len(out))
        if len(cur) == digits:
            out.append(bytes.fromhex(cur))
            cur = ""
    return out, data[i:]


def expected_page(matrix, width, height, module, x, y):
    """Rows of bits the page must hold: black only in the modules' blocks."""
    rows = [[0] * width for _ in range(height)]
    n = matrix["width"]
    for i in range(matrix["height"]):
        for j in range(n):
            if matrix["modules"][i * n + j]:
                for r in range(y + (i + 2) * module, y + (i + 3) * module):
                    for c in range(x + (j + 2) * module, x + (j + 3) * module):
                        rows[r][c] = 1
    return rows


def bits_of(rows, width):
    return [[(row[c >> 3] >> (7 - (c & 7))) & 1 for c in range(width)] for row in rows]


class MatrixTest(PrintSystemCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        out = subprocess.run([KM_FIXTURE, "encode", MARKING_CODE.hex()], capture_output=True, check=True)
        cls.matrix = json.loads(out.stdout)

    def read_symbol(self, bits, width, height):
        path = os.path.join(self.data_home, "page.pbm")
        with open(path, "wb") as f:
            f.write(b"P4\n%d %d\n" % (width, height))
            for row in bits:
                packed = bytearray((width + 7) // 8)
                for c, v in enumerate(row):
                    if v:
                        packed[c >> 3] |= 0x80 >> (c & 7)
                f.write(bytes(packed))
        out = subprocess.run([KM_FIXTURE, "read", path], capture_output=True, check=True)
        return json.loads(out.stdout)

    def captured_page(self, key, data, sheet_w):
        """The page's dots: from the driver's ZPL graphics, or from the unfiltered CUPS raster."""
        if not key.startswith("raster"):
            rows, rest = decode_zpl_graphic(data)
            self.assertIn(b"^PW%d" % sheet_w, rest)
            return rows
        path = os.path.join(self.data_home, "job.ras")
        with open(path, "wb") as f:
            f.write(data)
        pbm = os.path.join(self.data_home, "raster.pbm")
        out = subprocess.run([KM_FIXTURE, "raster", path, pbm], capture_output=True, check=True)
        pages = json.loads(out.stdout)["pages"]
        self.assertEqual(len(pages), 1)
        # the driver's own pixel form: 1-bit black, 8-bit luminance, 8-bit sRGB
        bits, space = {"raster": (1, 3), "raster_gray8": (8, 18), "raster_rgb": (24, 19)}[key]
        self.assertEqual({k: pages[0][k] for k in ("dpi", "bitsPerPixel", "colorSpace", "pageSize", "copies")},
                         {"dpi": [203, 203], "bitsPerPixel": bits, "colorSpace": space, "pageSize": [164, 113],
                          "copies": 1})
        with open(pbm, "rb") as f:
            magic, size, bits = f.read().split(b"\n", 2)
        width, height = map(int, size.split())
        stride = (width + 7) // 8
        return [bits[r * stride:(r + 1) * stride] for r in range(height)]

    def test_page_has_whole_dot_modules_in_place_and_reads_back(self):
        # (queue, dpi, module dots, sheet in dots for 58 x 40 mm, offsets mm, offsets in dots)
        cases = [
            ("zpl", 203, 3, (464, 320), (0, 0), (0, 0)),
            ("zpl", 203, 3, (464, 320), (3, 2), (24, 16)),
            ("zpl300", 300, 5, (685, 472), (-4, 1.5), (-47, 18)),
            # printable area 25 dots in from the left and 17 from the top: the place on the sheet is the same
            ("raster", 203, 3, (464, 320), (0, 0), (0, 0)),
            ("raster", 203, 3, (464, 320), (-2, 1), (-16, 8)),
            ("raster_gray8", 203, 3, (464, 320), (0, 0), (0, 0)),
            ("raster_rgb", 203, 3, (464, 320), (0, 0), (0, 0)),
        ]
        n = self.matrix["width"]
        for key, dpi, module, (sheet_w, sheet_h), offset_mm, (ox, oy) in cases:
            with self.subTest(queue=key, offset=offset_mm):
                rc, result = self.run_tool("matrix", km_request(self.cups.queues[key], self.matrix, offset=offset_mm))
                self.assertEqual(rc, 0, result)
                self.assertEqual(
                    {k: result[k] for k in ("status", "actualDpiX", "actualDpiY", "moduleDots", "moduleDotsY")},
                    {"status": "spooled", "actualDpiX": dpi, "actualDpiY": dpi, "moduleDots": module,
                     "moduleDotsY": module})
                data = self.cups.wait_capture(key, result["jobId"])
                self.assertIsNotNone(data, self.cups.error_log()[-3000:])
                self.assertEqual(self.cups.capture_meta(key, result["jobId"]),
                                 {"title": "Ilvara KM duplicate", "content_type": "application/vnd.cups-raster"})

                rows = self.captured_page(key, data, sheet_w)
                self.assertEqual(len(rows), sheet_h)
                self.assertEqual(len(rows[0]), (sheet_w + 7) // 8)
                side = module * (n + 4)
                x = (sheet_w - side) // 2 + ox
                y = (sheet_h - side) // 2 + oy
                page = bits_of(rows, sheet_w)
                self.assertTrue(page == expected_page(self.matrix, sheet_w, sheet_h, module, x, y),
                                "the page differs from the matrix at %d x %d dots per module at (%d, %d)"
                                % (module, module, x, y))
                read = self.read_symbol(page, sheet_w, sheet_h)
                self.assertEqual(read, {"valid": True, "symbologyIdentifier": "]d2",
                                        "bytesHex": MARKING_CODE[1:].hex()})

    def test_same_dispatch_is_refused_and_nothing_more_is_printed(self):
        request = km_request(self.cups.queues["zpl"], self.matrix)
        rc, first = self.run_tool("matrix", request)
        self.assertEqual(rc, 0, first)
        self.assertIsNotNone(self.cups.wait_capture("zpl", first["jobId"]))
        before = self.cups.captured()
        for again in (request, dict(request, dispatchId=request["dispatchId"].upper())):
            rc, result = self.run_tool("matrix", again)
            self.assertEqual((rc, result), (1, {
                "code": "unknown",
                "message": "Это задание уже передавалось в нативную печать. Автоматический повтор запрещён"}))
        self.assert_nothing_new(before)

    def test_queue_that_cannot_print_the_page_refuses_it_before_any_job(self):
        before = self.cups.captured()
        cases = [
            # wider than the driver's custom page range: the driver substitutes its default paper
            ("zpl", (250, 40), "Драйвер изменил размер бумаги или раскладку страницы"),
            # a raw queue has no driver to set up a page
            ("raw", (58, 40), "Драйвер не предоставил корректные параметры бумаги"),
        ]
        for key, paper, message in cases:
            with self.subTest(queue=key, paper=paper):
                rc, result = self.run_tool("matrix", km_request(self.cups.queues[key], self.matrix, paper=paper))
                self.assertEqual((rc, result), (1, {"code": "rejected", "message": message}))
        self.assert_nothing_new(before)


class BackendTest(PrintSystemCase):
    def test_print_system_calls(self):
        env = self.cups.env()
        env["CAPTURE_DIR"] = self.cups.capture_dir
        for key, name in self.cups.queues.items():
            env["QUEUE_" + key.upper()] = name
        out = subprocess.run([CUPS_BACKEND_TEST], env=env, capture_output=True, timeout=300)
        self.assertEqual(out.returncode, 0, out.stdout.decode("utf-8", "replace")[-6000:])


class StoppedPrintSystemTest(PrintSystemCase):
    def test_stopped_cupsd_is_the_unavailable_spooler(self):
        self.cups.stop()
        rc, result = self.run_tool("list")
        self.assertEqual((rc, result), (1, SPOOLER_UNAVAILABLE))
        rc, result = self.run_tool("label", label_request("Ilvara-Capture", "zpl", b"^XA^XZ"))
        self.assertEqual((rc, result), (1, SPOOLER_UNAVAILABLE))
        # The printer check comes before the journal: the dispatch is not spent.
        matrix = {"width": 10, "height": 10, "modules": [(i // 10 + i) % 2 for i in range(100)]}
        rc, result = self.run_tool("matrix", km_request("Ilvara-ZPL-203", matrix))
        self.assertEqual((rc, result), (1, {"code": "rejected", "message": SPOOLER_UNAVAILABLE}))
        journal = os.path.join(self.data_home, "ru.ilvara.control", "matrix-dispatch")
        self.assertEqual([files for _, _, files in os.walk(journal) if files], [])


class BlackHole:
    """A print server that accepts every connection and never answers."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.server = "127.0.0.1:%d" % self.listener.getsockname()[1]
        self.held = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                self.held.append(self.listener.accept()[0])
            except OSError:
                return

    def close(self):
        self.listener.close()
        for c in self.held:
            c.close()


class StalledPrintServiceTest(PrintSystemCase):
    def test_calls_to_a_server_that_never_answers_fail_in_time_with_the_print_service_sentence(self):
        hole = BlackHole()
        try:
            env = self.cups.env()
            env.update(CUPS_SERVER=hole.server, XDG_DATA_HOME=self.data_home)
            matrix = {"width": 10, "height": 10, "modules": [(i // 10 + i) % 2 for i in range(100)]}
            calls = [("list", None), ("matrix", km_request("Ilvara-ZPL-203", matrix))]
            started = time.monotonic()
            procs = [subprocess.Popen([ILVARA_PRINT, verb], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
                     for verb, _ in calls]
            for p, (_, request) in zip(procs, calls):  # both running at once
                if request is not None:
                    p.stdin.write(json.dumps(request).encode())
                p.stdin.close()
            results = []
            for p in procs:
                out = p.stdout.read()
                p.wait(60)
                p.stdout.close()
                results.append((p.returncode, json.loads(out), time.monotonic() - started))
        finally:
            hole.close()
        self.assertEqual([r[:2] for r in results], [
            (1, SPOOLER_UNAVAILABLE),
            # Refused before anything could have been created: rejected, and the dispatch not spent.
            (1, {"code": "rejected", "message": SPOOLER_UNAVAILABLE}),
        ])
        for _, _, took in results:
            self.assertLess(took, 30)
        journal = os.path.join(self.data_home, "ru.ilvara.control", "matrix-dispatch")
        self.assertEqual([files for _, _, files in os.walk(journal) if files], [])

    def test_hanging_calls_do_not_hold_up_the_hosts_other_calls(self):
        if not STALLED_CALLS_TEST:
            self.skipTest("STALLED_CALLS_TEST: built with the host only")
        out = subprocess.run([STALLED_CALLS_TEST], env=self.cups.env(), capture_output=True, timeout=120)
        self.assertEqual(out.returncode, 0, out.stdout.decode("utf-8", "replace")[-4000:])


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("skipped: the private cupsd needs root")
        sys.exit(77)
    if not all(os.access(p, os.X_OK) for p in (ILVARA_PRINT, KM_FIXTURE, CUPS_BACKEND_TEST)):
        print("ILVARA_PRINT, KM_FIXTURE and CUPS_BACKEND_TEST must name the built tools", file=sys.stderr)
        sys.exit(2)
    unittest.main()
