"""The KM duplicator in the real window: a private cupsd with capture queues, and ilvara-control driven
through WebKitWebDriver like an operator with a keyboard-mode scanner would drive it, against the pilot
service (tests/support/pilot.py). Shared by the end-to-end test and bench/km.

Binaries from the environment: ILVARA_CONTROL, ILVARA_SERVER and KM_FIXTURE (the Data Matrix reader of
tests/integration, whose ZPL decoder read_page borrows: tests/integration goes on the Python path too).
"""

import json
import os
import re
import subprocess
import sys
import uuid

from binaries import built
from window import AppWindow

GS = "\x1d"
CTRL = "\ue009"
ENTER = "\ue007"
ZPL_QUEUE = "zpl"  # the 203 dpi queue whose page arrives as ZPL graphics

PASSWORD = "correct horse battery staple"


def marking_code(serial):
    """A GS1 marking code: GTIN, serial, then the verification key and the crypto tail after GS."""
    return ("0104600439931256" + "21" + "IV%07d" % serial + GS + "91" + "EE06" + GS + "92" +
            "dGVzdGtleWZvcmlsdmFyYWUyZWttYXRyaXhwcmludA")


def new_operator(service):
    """Registers a company on the service; its owner's (email, token)."""
    email = "km-%s@shop.test" % uuid.uuid4().hex[:10]
    return email, service.register(email, PASSWORD, "Ромашка КМ")["token"]


class OtherWindow:
    """Another application's window that takes the keyboard focus, as switching windows does."""

    SCRIPT = ("import tkinter; root = tkinter.Tk(); root.title('Другое окно'); root.geometry('300x200+20+20'); "
              "root.after(200, root.focus_force); root.mainloop()")

    def __init__(self):
        self.proc = subprocess.Popen([sys.executable, "-c", self.SCRIPT])

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)


class Window(AppWindow):
    """The program's window (started in `env`, its driver's log in log_dir), with the few operator
    gestures the KM road needs."""

    # --- finding ---

    def js(self, script, *args):
        return self.s.execute(script, *args)

    def element(self, script, *args, timeout=20):
        return self.s.wait_for(script, *args, timeout=timeout)

    def button(self, name, scope="document"):
        return self.element(
            "return [...%s.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]) || null"
            % scope, name)

    def field(self, label):
        """An input, select or textarea by its visible label or accessible name."""
        return self.element("""const name = arguments[0];
            const byAria = document.querySelector(`[aria-label="${name}"]`);
            if (byAria && byAria.tagName !== 'CANVAS') return byAria;
            const label = [...document.querySelectorAll('label')].find((l) => {
              const span = l.querySelector('span');
              return (span ? span.textContent : l.textContent).trim() === name;
            });
            return label ? label.querySelector('input, select, textarea') : null;""", label)

    # --- gestures ---

    def click(self, element):
        # The workspace scrolls inside its own area; bring the control to the middle of it first.
        self.js("arguments[0].scrollIntoView({block: 'center'})", element)
        self.s.click(element)

    def type(self, element, text):
        self.s.send_keys(element, text)

    def keys(self, text):
        """Key presses into the focused element, GS as Ctrl+] the way such scanners send it."""
        actions = []
        for ch in text:
            if ch == GS:
                actions += [{"type": "keyDown", "value": CTRL}, {"type": "keyDown", "value": "]"},
                            {"type": "keyUp", "value": "]"}, {"type": "keyUp", "value": CTRL}]
            else:
                actions += [{"type": "keyDown", "value": ch}, {"type": "keyUp", "value": ch}]
        self.s.perform([{"type": "key", "id": "scanner", "actions": actions}])

    def open_details(self, summary):
        self.js("""const d = [...document.querySelectorAll('details')].find(
                     (x) => x.querySelector('summary').textContent.trim() === arguments[0]);
                   d.open = true;""", summary)

    def select(self, label, value):
        select = self.field(label)
        option = self.element("return [...arguments[0].options].find((o) => o.value === arguments[1]) || null",
                              select, value)
        self.click(select)
        self.click(option)
        self.s.wait_for("return arguments[0].value === arguments[1]", select, value)

    # --- reading ---

    def status(self):
        return self.js("""const s = document.querySelector('.km-panel > p.notice[role=status]');
                          return s ? s.textContent : '';""")

    def alert(self):
        return self.js("""const a = document.querySelector('.km-panel > p.notice[role=alert]');
                          return a ? a.textContent : '';""")

    def auto_line(self):
        return self.js("return document.querySelector('.km-state b').textContent")

    def wait_status(self, prefix, timeout=30):
        return self.s.wait_for("""const s = document.querySelector('.km-panel > p.notice[role=status]');
            return s && s.textContent.startsWith(arguments[0]) ? s.textContent : null;""", prefix, timeout=timeout)

    def wait_alert(self, text, timeout=30):
        return self.s.wait_for("""const a = document.querySelector('.km-panel > p.notice[role=alert]');
            return a && a.textContent === arguments[0] ? a.textContent : null;""", text, timeout=timeout)

    def history(self):
        """Rows of the history table as lists of cell texts, newest first."""
        return self.js("""return [...document.querySelectorAll('.km-table tbody tr')].map(
            (r) => [...r.cells].map((c) => c.textContent));""")

    # --- the road ---

    def sign_in(self, service_url, email):
        self.s.wait_for("return document.querySelector('.address-editor') !== null")
        self.open_details("Адрес сервера")
        address = self.field("Адрес API")
        self.click(address)
        length = self.js("return arguments[0].value.length", address)
        self.s.key_actions(["\ue010"] + ["\ue003"] * length)  # End, then Backspace over the old address
        self.keys(service_url)
        self.click(self.button("Подключить"))
        self.s.wait_for("return document.body.textContent.includes('Сервер готов')", timeout=30)
        self.type(self.field("Email"), email)
        self.type(self.field("Пароль"), PASSWORD)
        self.click(self.button("Войти →"))
        self.element("""return [...document.querySelectorAll('nav button')].find(
            (b) => b.textContent.includes('Дубликатор КМ')) || null""", timeout=30)

    def open_duplicator(self, printer):
        self.click(self.element("""return [...document.querySelectorAll('nav button')].find(
            (b) => b.textContent.includes('Дубликатор КМ')) || null"""))
        self.element("return document.querySelector('.km-panel') || null", timeout=30)
        # Access answered and the printer list arrived.
        self.s.wait_for("""return [...document.querySelectorAll('.km-panel button')].some(
            (b) => b.textContent === 'Обновить историю и доступ')""")
        self.s.wait_for("""const s = [...document.querySelectorAll('.km-panel select')][0];
            return s && [...s.options].some((o) => o.value === arguments[0])""", printer)
        self.select("Принтер", printer)

    def scan(self, code):
        """A scanner in keyboard mode: the code, GS as Ctrl+], then Enter."""
        field = self.field("Оригинальный Data Matrix")
        self.click(field)
        self.keys(code)
        got = self.js("return arguments[0].value", field)
        if got != code:
            raise AssertionError("the scan field holds %r, not %r" % (got, code))
        self.keys(ENTER)

    def switch_on(self, code):
        self.scan(code)
        self.wait_status("Оригинал проверен сервером.")
        self.element("return document.querySelector('.km-preview canvas') || null")
        self.click(self.field("Предпросмотр проверен, принтер и размер этикетки выбраны"))
        self.click(self.button("Включить автопечать"))
        self.wait_status("Автопечать включена.")

    def print_one(self, code):
        """Enter in a held session; the CUPS job number from the status."""
        self.scan(code)
        text = self.wait_status("Очередь печати CUPS приняла")
        return int(re.search(r"задание (\d+)", text).group(1))


def read_page(cups, job, work_dir):
    """The captured KM page decoded back to its Data Matrix: (symbology, bytes)."""
    import cups_printing_test as integration  # decoder of the driver's ZPL graphics

    data = cups.wait_capture(ZPL_QUEUE, job)
    if data is None:
        raise AssertionError("job %d never reached the capture queue" % job)
    rows, rest = integration.decode_zpl_graphic(data)
    width = int(re.search(rb"\^PW(\d+)", rest).group(1))
    bits = integration.bits_of(rows, width)
    path = os.path.join(work_dir, "page-%d.pbm" % job)
    with open(path, "wb") as f:
        f.write(b"P4\n%d %d\n" % (width, len(rows)))
        for row in bits:
            packed = bytearray((width + 7) // 8)
            for c, v in enumerate(row):
                if v:
                    packed[c >> 3] |= 0x80 >> (c & 7)
            f.write(bytes(packed))
    out = subprocess.run([built("KM_FIXTURE", "build/tests/integration/km_fixture"), "read", path],
                         capture_output=True, check=True)
    read = json.loads(out.stdout)
    return read["valid"], read["symbologyIdentifier"], bytes.fromhex(read["bytesHex"])
