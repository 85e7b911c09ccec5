"""The window's own GTK dialogs (not part of the page, so out of WebDriver's reach), answered on the test's
X display: found by title with xwininfo (xdotool's name search misses non-Latin titles), focused and typed
into with xdotool.

    dialog = NativeDialog.wait("Сохранить файл")
    dialog.type_path("/tmp/x/orders.csv")   # replaces the proposed name and presses Enter
"""

import re
import subprocess
import time

# A top-level window line of `xwininfo -root -children`:   0x20013e "Title": ("res" "Class")  WxH+X+Y ...
_TOP_LEVEL = re.compile(r'^\s+(0x[0-9a-f]+) "(.*)": \(')


def _xdotool(*args, check=True):
    return subprocess.run(["xdotool", *args], check=check, capture_output=True, text=True, timeout=30)


class NativeDialog:
    def __init__(self, window_id, title):
        self.window_id = window_id
        self.title = title

    @classmethod
    def wait(cls, title, timeout=20):
        """The visible window titled exactly `title`, once it is mapped."""
        deadline = time.monotonic() + timeout
        while True:
            found = cls.titled(title)
            if found:
                return cls(found[-1], title)
            if time.monotonic() > deadline:
                raise TimeoutError("no window titled %r" % title)
            time.sleep(0.2)

    @staticmethod
    def titled(title):
        """Ids of the mapped top-level windows titled exactly `title` (none once it is closed)."""
        listing = subprocess.run(["xwininfo", "-root", "-children"], check=True, capture_output=True, text=True,
                                 timeout=30).stdout
        ids = [m.group(1) for m in map(_TOP_LEVEL.match, listing.splitlines()) if m and m.group(2) == title]
        return [i for i in ids if "IsViewable" in subprocess.run(
            ["xwininfo", "-id", i], capture_output=True, text=True, timeout=30).stdout]

    def _focus(self):
        _xdotool("windowfocus", "--sync", str(int(self.window_id, 16)))
        time.sleep(0.3)  # GTK moves the keyboard focus into the dialog's entry after the window gets it

    def keys(self, *names):
        self._focus()
        _xdotool("key", "--clearmodifiers", *names)

    def type_path(self, path):
        """Replaces the file name field's text with `path` and accepts."""
        self._focus()
        _xdotool("key", "--clearmodifiers", "ctrl+a")
        _xdotool("type", "--delay", "20", path)
        _xdotool("key", "--clearmodifiers", "Return")

    def wait_closed(self, timeout=20):
        deadline = time.monotonic() + timeout
        while self.window_id in self.titled(self.title):
            if time.monotonic() > deadline:
                raise TimeoutError("the window %r stayed open" % self.title)
            time.sleep(0.2)
