#!/usr/bin/env python3
"""A private cupsd for tests: its own configuration, spool and state under one directory, listening
on a free loopback port, with capture queues whose backend writes every job to a file.

It never reads or changes the system's cupsd or /etc/cups. cupsd wants root (the capture backend
runs as root because its mode is 0700, as CUPS does for backends that need it).

As a module:
    with PrivateCupsd(tmpdir) as cups:
        env["CUPS_SERVER"] = cups.server          # "127.0.0.1:PORT"
        ... cups.capture_dir, cups.queues["raw"], cups.stop()

As a command (for the end-to-end tests of the host):
    python3 tests/support/cupsd.py start DIR   prints {"cups_server", "capture_dir", "pid", "queues"}
    python3 tests/support/cupsd.py stop DIR
"""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time

CUPS_LIB = "/usr/lib/cups"

# Queue names. "raw" and "raw_cyrillic" pass jobs through unchanged; "zpl" and "zpl300" are the
# sample Zebra ZPL driver at 203 and 300 dpi, whose rastertolabel filter turns a CUPS raster page
# into ZPL graphics. "raster" is the same driver with hardware margins (9 pt left and right, 6 pt
# top and bottom) whose CUPS raster reaches the capture file unfiltered; "raster_gray8" and
# "raster_rgb" the same with 8-bit gray (white is 255) and 8-bit sRGB pages.
QUEUES = {
    "raw": "Ilvara-Capture",
    "raw_cyrillic": "Склад-Этикетки",
    "zpl": "Ilvara-ZPL-203",
    "zpl300": "Ilvara-ZPL-300",
    "raster": "Ilvara-Raster-203",
    "raster_gray8": "Ilvara-Raster-Gray8",
    "raster_rgb": "Ilvara-Raster-RGB",
}
DEFAULT_QUEUE = "raw"

CAPTURE_BACKEND = """#!/bin/sh
# Test backend: lists one device when called without arguments, otherwise writes the job's
# data to CAPTURE_DIR/<queue>-<job>.bin (renamed into place once complete), and the job's title
# and document format to <queue>-<job>.meta before it.
if [ $# -eq 0 ]; then
  echo 'direct capture "Unknown" "Ilvara capture"'
  exit 0
fi
out="%(capture)s/${PRINTER}-$1.bin"
printf 'title=%%s\ncontent_type=%%s\n' "$3" "$CONTENT_TYPE" > "%(capture)s/${PRINTER}-$1.meta"
chmod 644 "%(capture)s/${PRINTER}-$1.meta"
if [ -n "$6" ]; then cat "$6" > "$out.part" || exit 1; else cat > "$out.part" || exit 1; fi
chmod 644 "$out.part"
mv "$out.part" "$out"
exit 0
"""


def _free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _port_open(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


class PrivateCupsd:
    def __init__(self, root, port=None):
        self.root = os.path.abspath(root)
        self.port = port or _free_port()
        self.server = "127.0.0.1:%d" % self.port
        self.capture_dir = os.path.join(self.root, "capture")
        self.queues = dict(QUEUES)
        self.pid = None
        self._proc = None

    # --- lifecycle ---

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def env(self, base=None):
        env = dict(os.environ if base is None else base)
        env["CUPS_SERVER"] = self.server
        # No per-user lpoptions may change the default printer or add instances.
        env["HOME"] = self.root
        return env

    def start(self, detach=False):
        if os.geteuid() != 0:
            raise RuntimeError("the private cupsd runs as root")
        for tool in ("/usr/sbin/cupsd", CUPS_LIB + "/daemon/cups-driverd", CUPS_LIB + "/filter/rastertolabel"):
            if not os.access(tool, os.X_OK):
                raise RuntimeError("%s is missing: the Debian packages cups-daemon and cups are needed "
                                   "(scripts/setup installs them)" % tool)
        self._write_config()
        log = open(os.path.join(self.root, "log", "cupsd.out"), "ab")
        self._proc = subprocess.Popen(
            ["/usr/sbin/cupsd", "-f", "-c", self._path("etc/cupsd.conf"), "-s", self._path("etc/cups-files.conf")],
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, start_new_session=detach,
        )
        log.close()
        self.pid = self._proc.pid
        with open(self._path("cupsd.pid"), "w") as f:
            f.write(str(self.pid))
        deadline = time.monotonic() + 20
        while not _port_open(self.port):
            if self._proc.poll() is not None:
                raise RuntimeError("cupsd exited: " + self._tail_log())
            if time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("cupsd did not start listening: " + self._tail_log())
            time.sleep(0.05)
        try:
            self._add_queues()
        except Exception:
            self.stop()
            raise
        return self

    def stop(self):
        pid = self.pid
        if pid is None:
            pid = _read_pid(self.root)
        if pid is None:
            return
        _terminate(pid, self._proc)
        self.pid = None
        self._proc = None
        try:
            os.unlink(self._path("cupsd.pid"))
        except FileNotFoundError:
            pass

    # --- captured jobs ---

    def captured(self):
        """Names of the complete capture files."""
        return sorted(n for n in os.listdir(self.capture_dir) if n.endswith(".bin"))

    def capture_path(self, queue_key, job_id, suffix=".bin"):
        return os.path.join(self.capture_dir, "%s-%d%s" % (self.queues[queue_key], job_id, suffix))

    def capture_meta(self, queue_key, job_id):
        """title and content_type of a captured job."""
        meta = {}
        with open(self.capture_path(queue_key, job_id, ".meta"), encoding="utf-8") as f:
            for line in f:
                key, _, value = line.rstrip("\n").partition("=")
                meta[key] = value
        return meta

    def wait_capture(self, queue_key, job_id, timeout=30):
        """The bytes of a job once the backend has written them; None after the time-out."""
        path = self.capture_path(queue_key, job_id)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(path):
                with open(path, "rb") as f:
                    return f.read()
            time.sleep(0.1)
        return None

    def wait_idle(self, timeout=30):
        """Waits until no job is pending or processing."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            out = subprocess.run(["lpstat", "-h", self.server, "-o"], env=self.env(), capture_output=True,
                                 text=True)
            if out.returncode == 0 and not out.stdout.strip():
                return True
            time.sleep(0.1)
        return False

    def error_log(self):
        try:
            with open(self._path("log/error_log"), encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    # --- setup ---

    def _path(self, rel):
        return os.path.join(self.root, rel)

    def _tail_log(self):
        text = ""
        for name in ("log/cupsd.out", "log/error_log"):
            try:
                with open(self._path(name), encoding="utf-8", errors="replace") as f:
                    text += f.read()[-2000:]
            except FileNotFoundError:
                pass
        return text

    def _write_config(self):
        # cupsd runs filters and its driver helper as "lp": the tree must be reachable for it.
        os.makedirs(self.root, exist_ok=True)
        os.chmod(self.root, 0o755)
        parent = os.path.dirname(self.root)
        while parent != os.path.dirname(parent):
            if not os.stat(parent).st_mode & 0o001:
                raise RuntimeError("%s must be searchable by others (the cupsd's lp user)" % parent)
            parent = os.path.dirname(parent)
        for d in ("etc", "etc/ppd", "etc/ssl", "spool", "spool/tmp", "state", "cache", "log", "bin", "bin/backend",
                  "capture"):
            os.makedirs(self._path(d), exist_ok=True)
        os.chmod(self._path("spool"), 0o710)
        os.chmod(self._path("capture"), 0o755)
        # ServerBin: CUPS's own programs, and a backends directory with the capture backend only.
        for sub in ("filter", "daemon", "driver", "notifier", "monitor", "cgi-bin"):
            link = self._path("bin/" + sub)
            if not os.path.lexists(link) and os.path.exists(os.path.join(CUPS_LIB, sub)):
                os.symlink(os.path.join(CUPS_LIB, sub), link)
        backend = self._path("bin/backend/capture")
        with open(backend, "w") as f:
            f.write(CAPTURE_BACKEND % {"capture": self.capture_dir})
        os.chmod(backend, 0o700)

        with open(self._path("etc/cups-files.conf"), "w") as f:
            f.write(
                "ServerRoot %(r)s/etc\n"
                "RequestRoot %(r)s/spool\n"
                "TempDir %(r)s/spool/tmp\n"
                "StateDir %(r)s/state\n"
                "CacheDir %(r)s/cache\n"
                "ServerBin %(r)s/bin\n"
                "DataDir /usr/share/cups\n"
                "DocumentRoot /usr/share/cups/doc-root\n"
                "AccessLog %(r)s/log/access_log\n"
                "ErrorLog %(r)s/log/error_log\n"
                "PageLog %(r)s/log/page_log\n"
                "Printcap %(r)s/printcap\n"
                "ServerKeychain %(r)s/etc/ssl\n"
                "User lp\nGroup lp\nSystemGroup root\n"
                "FileDevice No\n" % {"r": self.root}
            )
        with open(self._path("etc/cupsd.conf"), "w") as f:
            f.write(
                "Listen 127.0.0.1:%d\n"
                "ServerName 127.0.0.1\n"
                "ServerAlias *\n"
                "LogLevel info\nMaxLogSize 0\n"
                "Browsing No\nWebInterface No\n"
                "DefaultEncryption Never\n"
                "ErrorPolicy abort-job\n"
                "PreserveJobFiles No\n"
                "<Location />\n  Order allow,deny\n  Allow 127.0.0.1\n</Location>\n"
                "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n" % self.port
            )

    def _lpadmin(self, *args):
        out = subprocess.run(["lpadmin", "-h", self.server, *args], env=self.env(), capture_output=True, text=True)
        if out.returncode != 0:
            raise RuntimeError("lpadmin %s: %s %s" % (" ".join(args), out.stderr.strip(), self._tail_log()))

    def _add_queues(self):
        self._lpadmin("-p", self.queues["raw"], "-E", "-v", "capture:/")
        self._lpadmin("-p", self.queues["raw_cyrillic"], "-E", "-v", "capture:/")
        self._lpadmin("-p", self.queues["zpl"], "-E", "-v", "capture:/", "-m", "drv:///sample.drv/zebra.ppd",
                      "-o", "Resolution=203dpi")
        self._lpadmin("-p", self.queues["zpl300"], "-E", "-v", "capture:/", "-m", "drv:///sample.drv/zebra.ppd",
                      "-o", "Resolution=300dpi")
        # The raster queue's PPD: the installed Zebra PPD with margins and no filter.
        with open(self._path("etc/ppd/%s.ppd" % self.queues["zpl"]), encoding="utf-8") as f:
            ppd = f.read()
        ppd = ppd.replace('*cupsFilter: "application/vnd.cups-raster 50 rastertolabel"',
                          '*cupsFilter: "application/vnd.cups-raster 0 -"')
        ppd = re.sub(r"\*HWMargins: .*", "*HWMargins: 9 6 9 6", ppd)
        ppd = re.sub(r'(\*ImageableArea ([^/:]+)[^:]*: )"0 0 (\d+) (\d+)"',
                     lambda m: '%s"9 6 %d %d"' % (m.group(1), int(m.group(3)) - 9, int(m.group(4)) - 6), ppd)
        if "rastertolabel" in ppd or "*HWMargins: 9 6 9 6" not in ppd:
            raise RuntimeError("the Zebra PPD changed shape; the raster queue cannot be derived from it")
        with open(self._path("raster.ppd"), "w", encoding="utf-8") as f:
            f.write(ppd)
        self._lpadmin("-p", self.queues["raster"], "-E", "-v", "capture:/", "-P", self._path("raster.ppd"))
        for key, bits, space in (("raster_gray8", 8, 18), ("raster_rgb", 8, 19)):
            variant = ppd.replace("/cupsBitsPerColor 1/", "/cupsBitsPerColor %d/" % bits)
            variant = variant.replace("/cupsColorSpace 3>>", "/cupsColorSpace %d>>" % space)
            path = self._path("%s.ppd" % key)
            with open(path, "w", encoding="utf-8") as f:
                f.write(variant)
            self._lpadmin("-p", self.queues[key], "-E", "-v", "capture:/", "-P", path)
        self._lpadmin("-d", self.queues[DEFAULT_QUEUE])

    def describe(self):
        return {"cups_server": self.server, "capture_dir": self.capture_dir, "pid": self.pid, "queues": self.queues}


def _read_pid(root):
    try:
        with open(os.path.join(root, "cupsd.pid")) as f:
            return int(f.read().strip())
    except (FileNotFoundError, ValueError):
        return None


def _terminate(pid, proc=None, timeout=10):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    if proc is not None:
        try:
            proc.wait(timeout)
            return
        except subprocess.TimeoutExpired:
            os.kill(pid, signal.SIGKILL)
            proc.wait()
            return
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.05)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def main(argv):
    if len(argv) != 3 or argv[1] not in ("start", "stop"):
        print("usage: cupsd.py start|stop DIR", file=sys.stderr)
        return 64
    root = argv[2]
    if argv[1] == "start":
        cups = PrivateCupsd(root)
        cups.start(detach=True)
        print(json.dumps(cups.describe(), ensure_ascii=False))
        return 0
    pid = _read_pid(root)
    if pid is None:
        print("cupsd.py: no cupsd started in %s" % root, file=sys.stderr)
        return 1
    _terminate(pid)
    os.unlink(os.path.join(root, "cupsd.pid"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
