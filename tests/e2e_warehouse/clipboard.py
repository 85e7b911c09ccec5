"""The X clipboard of the test's display, held by a small Tk program of its own: what an operator copies
from another application before pasting it into the window.

    with Clipboard(text):
        ... Ctrl+V in the window pastes `text`
"""

import os
import subprocess
import sys
import tempfile

# The text is read from a file as it is (no newline translation) and offered until the holder ends.
_HOLDER = """
import sys, tkinter
with open(sys.argv[1], encoding="utf-8", newline="") as f:
    text = f.read()
root = tkinter.Tk()
root.withdraw()
root.clipboard_clear()
root.clipboard_append(text)
root.update()
print("ready", flush=True)
root.mainloop()
"""


class Clipboard:
    def __init__(self, text):
        fd, self._path = tempfile.mkstemp(suffix=".txt")
        with os.fdopen(fd, "w", encoding="utf-8", newline="") as f:
            f.write(text)
        self._proc = subprocess.Popen([sys.executable, "-c", _HOLDER, self._path], stdout=subprocess.PIPE,
                                      stdin=subprocess.DEVNULL)
        if self._proc.stdout.readline().strip() != b"ready":
            self.close()
            raise RuntimeError("the clipboard holder did not start")

    def close(self):
        if self._proc.poll() is None:
            self._proc.terminate()
            self._proc.wait(10)
        self._proc.stdout.close()
        os.unlink(self._path)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
