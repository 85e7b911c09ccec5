"""The X clipboard of the test's display, held by xclip: what an operator copies from another application
before pasting it into the window.

    with Clipboard(text):
        ... Ctrl+V in the window pastes `text`
"""

import os
import subprocess
import tempfile
import time


class Clipboard:
    def __init__(self, text):
        # The bytes are offered as they are (no newline translation) until the holder ends.
        fd, self._path = tempfile.mkstemp(suffix=".txt")
        with os.fdopen(fd, "w", encoding="utf-8", newline="") as f:
            f.write(text)
        self._proc = subprocess.Popen(
            ["xclip", "-selection", "clipboard", "-quiet", "-target", "UTF8_STRING", "-in", self._path],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while self._held() != text.encode("utf-8"):
            if self._proc.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise RuntimeError("the clipboard holder did not start")
            time.sleep(0.1)

    @staticmethod
    def _held():
        out = subprocess.run(["xclip", "-selection", "clipboard", "-target", "UTF8_STRING", "-out"],
                             capture_output=True, timeout=10)
        return out.stdout if out.returncode == 0 else None

    def close(self):
        if self._proc.poll() is None:
            self._proc.terminate()
            self._proc.wait(10)
        os.unlink(self._path)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
