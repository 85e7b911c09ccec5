"""The UI build's preview server sends the production policy of ui/content-policy.json with the entry
page, byte for byte, as the host does (csp_test.cpp holds the host to the same file).

    python3 ui_preview_policy_test.py    (needs ui/node_modules)
"""

import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import unittest
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
UI = os.path.join(ROOT, "ui")


class PreviewPolicy(unittest.TestCase):
    def test_entry_page_is_served_under_the_production_policy(self):
        with open(os.path.join(UI, "content-policy.json"), encoding="utf-8") as f:
            expected = json.load(f)["production"]
        tmp = tempfile.mkdtemp(prefix="ilvara-preview-")
        self.addCleanup(shutil.rmtree, tmp, ignore_errors=True)
        with open(os.path.join(tmp, "index.html"), "w", encoding="utf-8") as f:
            f.write("<!doctype html><title>preview</title>")
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        proc = subprocess.Popen(
            [os.path.join(UI, "node_modules", ".bin", "vite"), "preview", "--outDir", tmp, "--host", "127.0.0.1",
             "--port", str(port), "--strictPort"],
            cwd=UI, env=dict(os.environ, NO_COLOR="1"), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.addCleanup(self._stop, proc)
        ready = threading.Event()
        output = []

        def read():
            for line in proc.stdout:
                output.append(line)
                # Colours may be forced by the environment; the address is read without them.
                plain = re.sub(r"\x1b\[[0-9;]*m", "", line)
                if re.search(r"http://127\.0\.0\.1:%d" % port, plain):
                    ready.set()
            ready.set()

        threading.Thread(target=read, daemon=True).start()
        self.assertTrue(ready.wait(60) and proc.poll() is None, "".join(output))
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open("http://127.0.0.1:%d/" % port, timeout=30) as resp:
            self.assertEqual(resp.status, 200)
            self.assertEqual(resp.headers["Content-Security-Policy"], expected)

    @staticmethod
    def _stop(proc):
        proc.terminate()
        try:
            proc.wait(15)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        proc.stdout.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
