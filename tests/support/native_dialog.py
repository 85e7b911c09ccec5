"""The window's own GTK dialogs (not part of the page, so out of WebDriver's reach), answered on the test's
X display: found by title with xwininfo (xdotool's name search misses non-Latin titles), focused and typed
into with xdotool.

    dialog = NativeDialog.wait("Сохранить файл")
    dialog.type_path("/tmp/x/orders.csv")   # replaces the proposed name and presses Enter
"""

import ctypes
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

    def ask_to_close(self):
        """What a window manager's close button does: the WM_DELETE_WINDOW message of WM_PROTOCOLS."""
        x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.POINTER(_XEvent)]
        x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        display = x11.XOpenDisplay(None)
        if not display:
            raise RuntimeError("cannot open the X display")
        try:
            event = _XEvent()
            event.xclient.type = 33  # ClientMessage
            event.xclient.window = int(self.window_id, 16)
            event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
            event.xclient.format = 32
            event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
            x11.XSendEvent(display, event.xclient.window, 0, 0, ctypes.byref(event))
            x11.XFlush(display)
        finally:
            x11.XCloseDisplay(display)

    def wait_closed(self, timeout=20):
        deadline = time.monotonic() + timeout
        while self.window_id in self.titled(self.title):
            if time.monotonic() > deadline:
                raise TimeoutError("the window %r stayed open" % self.title)
            time.sleep(0.2)


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]
