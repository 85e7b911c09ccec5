"""The warehouse order card in the real window (opened from the orders section), with the gestures of an
operator: fields by their labels, the print journal's rows, the notices and the native print section."""

import time

from clipboard import Clipboard

CTRL = "\ue009"
NATIVE = ".warehouse-native"
CARD = ".warehouse-card"

# A control by the text of its label (the label's own text, not its options') or its accessible name.
FIND_CONTROL = """
const [scope, name] = arguments;
const root = document.querySelector(scope);
if (!root) return null;
for (const e of root.querySelectorAll('[aria-label]')) {
  if (e.getAttribute('aria-label') === name && e.matches('input, select, textarea')) return e;
}
for (const l of root.querySelectorAll('label')) {
  const own = [...l.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join('');
  if (own.trim() === name) return l.querySelector('input, select, textarea');
}
return null;"""

FIND_BUTTON = """
const [scope, text] = arguments;
const root = document.querySelector(scope);
return root ? [...root.querySelectorAll('button')].find((b) => b.textContent.trim() === text) || null : null;"""

NOTICE = """
const [role] = arguments;
const n = document.querySelector('.warehouse-panel > .sticky-notices > .notice[role="' + role + '"]');
return n ? n.textContent.trim() : '';"""


class Card:
    def __init__(self, window):
        self.w = window
        self.s = window.s

    # --- finding ---

    def control(self, name, scope=".warehouse-panel"):
        return self.s.wait_for(FIND_CONTROL, scope, name)

    def button(self, text, scope=".warehouse-panel"):
        return self.s.wait_for(FIND_BUTTON, scope, text)

    def enabled(self, element):
        return not self.s.execute("return arguments[0].disabled", element)

    # --- gestures ---

    def click(self, element):
        # The workspace scrolls inside its own area: the control goes to the middle of it first.
        self.s.execute("arguments[0].scrollIntoView({block: 'center'})", element)
        self.s.click(element)

    def press(self, text, scope=".warehouse-panel"):
        self.click(self.button(text, scope))

    def type(self, name, text, scope=".warehouse-panel"):
        element = self.control(name, scope)
        self.click(element)
        self.s.send_keys(element, text)
        return element

    def shortcut(self, key):
        self.s.perform([{"type": "key", "id": "keyboard", "actions": [
            {"type": "keyDown", "value": CTRL}, {"type": "keyDown", "value": key},
            {"type": "keyUp", "value": key}, {"type": "keyUp", "value": CTRL}]}])

    def paste(self, name, text, scope=".warehouse-panel"):
        """Puts `text` on the display's clipboard and pastes it with Ctrl+V over the named field's text."""
        element = self.control(name, scope)
        self.click(element)
        before = self.s.execute("return arguments[0].value", element)
        with Clipboard(text):
            self.shortcut("a")
            self.shortcut("v")
            # The paste reads the clipboard from its owner: wait until the field changed before letting go.
            self.s.wait_for("return arguments[0].value !== arguments[1]", element, before)
        return element

    def choose(self, name, option_text, scope=".warehouse-panel"):
        select = self.control(name, scope)
        option = self.s.wait_for("return [...arguments[0].options].find((o) => o.text === arguments[1]) || null",
                                 select, option_text)
        self.click(select)
        self.s.click(option)
        self.s.wait_for("return arguments[0].selectedOptions[0] === arguments[1]", select, option)

    def tick(self, name, scope=".warehouse-panel"):
        box = self.control(name, scope)
        if not self.s.execute("return arguments[0].checked", box):
            self.click(box)
        self.s.wait_for("return arguments[0].checked", box)

    # --- reading ---

    def notices(self):
        return {"error": self.s.execute(NOTICE, "alert"), "success": self.s.execute(NOTICE, "status")}

    def wait_notice(self, role, text, timeout=30):
        try:
            self.s.wait_for("return (function () {%s}).apply(null, arguments) === arguments[1]" % NOTICE, role, text,
                            timeout=timeout)
        except TimeoutError:
            raise AssertionError("%s %r not shown; notices: %r" % (role, text, self.notices())) from None

    def wait_success(self, text):
        self.wait_notice("status", text)

    def wait_error(self, text):
        self.wait_notice("alert", text)

    def jobs(self):
        """The print journal's rows as (heading, details), newest first."""
        return [tuple(r) for r in self.s.execute("""return [...document.querySelectorAll(
            '.warehouse-journal li')].map((li) => [li.querySelector('b').textContent,
                                                   li.querySelector('.small').textContent])""")]

    def wait_jobs(self, headings, timeout=30):
        deadline = time.monotonic() + timeout
        while [h for h, _ in self.jobs()] != headings:
            if time.monotonic() > deadline:
                raise AssertionError("journal %r, expected %r" % (self.jobs(), headings))
            time.sleep(0.1)

    def codes(self):
        """The expected codes as (label, kind · masked value, badge)."""
        return [tuple(r) for r in self.s.execute("""return [...document.querySelectorAll(
            '.warehouse-columns .warehouse-rows li')].map((li) => [li.querySelector('b').textContent,
            li.querySelector('.small').textContent, li.querySelector('.badge').textContent])""")]

    def job_choices(self):
        """The native section's "Задание печати" options after "Выберите задание"."""
        return self.s.execute("return [...arguments[0].options].slice(1).map((o) => o.text)",
                              self.control("Задание печати", NATIVE))
