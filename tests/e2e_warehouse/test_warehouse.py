"""End to end: the warehouse order card in the real window, against the pilot service and a private cupsd
whose raw queues capture what they are sent. A marking code with GS is registered and scanned, a label
pasted with leading blanks, CRLF and Cyrillic goes once to the exact queue, and the order is packed.

    PYTHONPATH=../support:../e2e_ui dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" \
        python3 -m unittest -v test_warehouse
(from tests/e2e_warehouse; ILVARA_CONTROL and ILVARA_SERVER name the binaries; needs root for cupsd;
ILVARA_E2E_KEEP=1 keeps the service's data, the cupsd tree and the last screenshots.)
"""

import os
import subprocess
import time
import unittest
from unittest import mock

from card import CARD, NATIVE, Card
from cupsd import PrivateCupsd
from pilot import PilotService
from scratch import discard, scratch_dir
from ui_fixture import Window, new_email

PASSWORD = "Pilot-passw0rd-long"
GS = "\x1d"
ENTER = "\ue007"
# GTIN, serial, then the verification key and the crypto tail, each after a GS.
MARKING_CODE = "0104600439931256" + "21" + "WHe2e5Ab" + GS + "91" + "EE06" + GS + "92" + "dGVzdGtleS13YXJlaG91c2U"
MASKED = "0104600439931256•••"  # the first third, at most 16 characters: the GTIN part only
CODE_LABEL = "Этикетка упаковки"
CODE_CHOICE = CODE_LABEL + " · Оригинальный код маркировки"
# What an operator copies from the label program: blanks before ^XA, Windows line ends, Cyrillic in a field.
LABEL = ("  ^XA\r\n^CI28\r\n^FO40,40^A0N,32,32^FDМолоко «Северное» 3,2%, 1 л^FS\r\n"
         "^FO40,90^BCN,60,Y,N,N^FD4600439931256^FS\r\n^XZ\r\n")

QUEUED, SUBMITTED, CONFIRMED = "Ожидает ручной отправки", "Отправка отмечена оператором", "Подтверждён сканированием"
SPOOLED = "Задание принято очередью печати CUPS. Подтвердите результат сканированием готовой этикетки."
NO_PRINTER = "Загрузите принтеры и выберите задание с точным именем устройства"
NOT_CONFIRMED = ("Служба печати CUPS не подтвердила отправку. Проверьте очередь принтера. Автоматического повтора нет; отметьте "
                 "ошибку или ручную отправку в журнале.")
SEND = "Отправить выбранному принтеру"
CONFIRM_BOX = "Я проверил принтер, оригинал этикетки и разрешаю физическую печать"


@unittest.skipUnless(os.geteuid() == 0, "the private cupsd needs root")
class WarehouseCardPrinting(unittest.TestCase):
    """One service and one cupsd for the class; every test has a company, an order and a window of its own."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = scratch_dir(prefix="ilvara-warehouse-e2e-")
        os.chmod(cls.tmp, 0o755)  # the cupsd's filters run as lp
        cls.cups = PrivateCupsd(os.path.join(cls.tmp, "cups")).start()
        try:
            cls.service = PilotService(os.path.join(cls.tmp, "service"))
        except Exception:
            cls.cups.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        cls.cups.stop()
        discard(cls.tmp)

    # --- the company, its order and the window ---

    def api(self, method, path, body=None):
        return self.service.call(method, path, body, self.token)

    def setUp(self):
        email = new_email("owner")
        self.token = self.service.register(email, PASSWORD, "Север")["token"]
        self.api("POST", "/orders/import", {"demo": False, "csv": (
            "externalId,article,createdAt,dueAt,title\n"
            "WH-001,АРТ-001,2026-12-01T09:00:00Z,2030-01-01T09:00:00Z,Молоко\n")})
        (order,) = self.api("GET", "/orders")
        self.order_id = order["id"]
        profile = os.path.join(self.tmp, self._testMethodName)
        os.makedirs(profile)
        # The window prints through the private cupsd; no per-user CUPS options of this machine count.
        with mock.patch.dict(os.environ, {"CUPS_SERVER": self.cups.server, "HOME": profile}):
            self.w = Window(profile, profile)
        self.addCleanup(self.w.close_after_screenshot, profile)
        self.w.sign_in_at(self.service.url, email, PASSWORD)
        self.w.wait_screen("workspace")
        self.card = Card(self.w)

    def open_card(self):
        """The order's card from the orders section (each opening mounts a new card)."""
        s = self.w.s
        nav = s.wait_for("""return [...document.querySelectorAll('.nav-label')]
            .find((e) => e.textContent === 'Заказы') || null""")
        self.card.click(nav)
        self.card.click(s.wait_for("""return document.querySelector('button[aria-label="Открыть заказ WH-001"]')""",
                                   timeout=30))
        s.wait_for("""const h = document.querySelector('.warehouse-card h2');
            return h && h.textContent === 'WH-001 · АРТ-001'""", timeout=30)

    def close_card(self):
        self.card.press("← К списку заказов")
        self.w.s.wait_for("""return document.querySelector('button[aria-label="Открыть заказ WH-001"]')
            && !document.querySelector('.warehouse-card')""", timeout=30)

    def detail(self):
        return self.api("GET", "/orders/%s/detail" % self.order_id)

    # --- the printers ---

    def cups_jobs(self):
        """Every job the private cupsd has taken, finished or not, as "queue-number" ids."""
        out = subprocess.run(["lpstat", "-h", self.cups.server, "-W", "all", "-o"], env=self.cups.env(),
                             capture_output=True, text=True, check=True)
        return sorted(line.split()[0] for line in out.stdout.splitlines() if line.strip())

    def accepting(self, queue, accept):
        subprocess.run(["cupsaccept" if accept else "cupsreject", "-h", self.cups.server, queue],
                       env=self.cups.env(), check=True, capture_output=True)

    def load_printers(self):
        self.card.press("Обновить список принтеров", NATIVE)
        self.w.s.wait_for("""return document.querySelector('.warehouse-native .warehouse-inline-form span')
            .textContent.includes(arguments[0])""", self.cups.queues["raw"] + " (по умолчанию)")

    def send_button(self):
        return self.card.button(SEND, NATIVE)

    # --- the roads ---

    def test_label_reaches_the_queue_once_and_the_scan_packs_the_order(self):
        card, s = self.card, self.w.s
        queue = self.cups.queues["raw"]
        self.open_card()
        card.press("В сборку", CARD)
        card.wait_success("Заказ в сборке")

        # The code with its two GS, pasted into the registration form (typed keys cannot carry a GS here).
        card.choose("Назначение", "Оригинальный код маркировки", CARD)
        card.type("Название", CODE_LABEL, CARD)
        pasted = card.paste("Оригинальная строка кода", MARKING_CODE, CARD)
        self.assertEqual(s.execute("return arguments[0].value", pasted), MARKING_CODE)
        card.tick("Код получен законно и относится к этому заказу.", CARD)
        card.press("Добавить код", CARD)
        card.wait_success("Оригинальный код зарегистрирован")
        s.wait_for("return document.querySelectorAll('.warehouse-columns .warehouse-rows li').length === 1")
        self.assertEqual(card.codes(), [(CODE_LABEL, "Оригинальный код маркировки · " + MASKED, "Ожидает скана")])
        self.assertNotIn(MARKING_CODE[16:26], s.execute("return document.body.innerText"))

        # A job for the queue's exact name.
        card.choose("Код", CODE_CHOICE, CARD)
        card.type("Принтер / рабочее место", queue, CARD)
        card.press("Записать задание", CARD)
        card.wait_success("Задание записано. Отправьте оригинал из вашей программы печати.")
        card.wait_jobs([CODE_LABEL + " · " + QUEUED])

        # The label pasted, the box ticked, one send.
        self.load_printers()
        card.choose("Задание печати", "%s · %s" % (queue, CODE_LABEL), NATIVE)
        area = card.paste("Оригинальное задание", LABEL, NATIVE)
        self.assertEqual(s.execute("return arguments[0].value", area), LABEL.replace("\r\n", "\n"))
        self.assertFalse(card.enabled(self.send_button()))  # not before the box is ticked
        before = self.cups.captured()
        card.tick(CONFIRM_BOX, NATIVE)
        card.click(self.send_button())
        card.wait_success(SPOOLED)
        card.wait_jobs([CODE_LABEL + " · " + SUBMITTED])
        self.assertEqual(s.execute("return arguments[0].value", area), "")

        # Exactly one job reached the queue, byte for byte what was pasted.
        self.assertTrue(self.cups.wait_idle(), "jobs left in the queue")
        (captured,) = sorted(set(self.cups.captured()) - set(before))
        with open(os.path.join(self.cups.capture_dir, captured), "rb") as f:
            self.assertEqual(f.read(), LABEL.encode("utf-8"))
        self.assertEqual([j for j in self.cups_jobs() if j.startswith(queue + "-")], [captured[:-len(".bin")]])
        (job,) = self.detail()["printJobs"]
        self.assertEqual((job["status"], job["printerName"]), ("submitted", queue))

        # Closed and opened again: the job is no longer offered, nothing can be sent.
        self.close_card()
        self.open_card()
        card.wait_jobs([CODE_LABEL + " · " + SUBMITTED])
        self.load_printers()
        self.assertEqual(card.job_choices(), [])
        self.assertFalse(card.enabled(self.send_button()))
        complete = card.button("Завершить сборку", CARD)
        self.assertFalse(card.enabled(complete))  # the code is not verified, the job only submitted

        # The scan is exact: without its GS the code does not match; with them it verifies the code and
        # confirms the job.
        card.type("Считанный код", MARKING_CODE.replace(GS, ""), CARD)
        card.press("Проверить код", CARD)
        card.wait_error("Код не совпадает ни с одним кодом этого заказа. Проверьте этикетку и профиль сканера. (409)")
        scan = card.control("Считанный код", CARD)
        s.wait_for("return !arguments[0].disabled", scan)
        card.paste("Считанный код", MARKING_CODE, CARD)
        self.assertEqual(s.execute("return arguments[0].value", scan), MARKING_CODE)
        s.key_actions(ENTER)  # as a scanner ends its code
        card.wait_success("Код «%s» проверен. Подтверждено сканированием заданий печати: 1." % CODE_LABEL)
        card.wait_jobs([CODE_LABEL + " · " + CONFIRMED])
        self.assertEqual(card.codes()[0][2], "Проверен")

        s.wait_for("return !arguments[0].disabled", card.button("Завершить сборку", CARD))
        card.press("Завершить сборку", CARD)
        card.wait_success("Сборка подтверждена")
        detail = self.detail()
        self.assertEqual(detail["order"]["status"], "packed")
        self.assertEqual([j["status"] for j in detail["printJobs"]], ["confirmed_by_scan"])
        self.assertTrue(detail["codes"][0]["verifiedAt"])
        self.assertEqual(self.cups.captured(), sorted(before + [captured]))

    def test_wrong_case_and_rejecting_queue_print_nothing_and_stay_queued(self):
        card, s = self.card, self.w.s
        raw, rejecting = self.cups.queues["raw"], self.cups.queues["raw_cyrillic"]
        self.api("POST", "/orders/%s/codes" % self.order_id, {
            "kind": "marking_code", "label": CODE_LABEL, "value": MARKING_CODE, "originalCodeConfirmed": True})
        self.open_card()
        # Two jobs through the journal: the queue's name in other letter case, then the rejecting queue
        # (a second job of the code needs a reason).
        wrong_case = raw.lower()
        card.choose("Код", CODE_CHOICE, CARD)
        card.type("Принтер / рабочее место", wrong_case, CARD)
        card.press("Записать задание", CARD)
        card.wait_jobs([CODE_LABEL + " · " + QUEUED])
        card.choose("Код", CODE_CHOICE, CARD)
        card.type("Принтер / рабочее место", rejecting, CARD)
        card.type("Причина перепечатки", "Этикетка смялась", CARD)
        card.press("Записать задание", CARD)
        card.wait_jobs([CODE_LABEL + " · " + QUEUED] * 2)

        self.accepting(rejecting, False)
        self.addCleanup(self.accepting, rejecting, True)
        self.load_printers()
        jobs_before, captured_before = self.cups_jobs(), self.cups.captured()

        # Letter case counts: nothing reaches any queue.
        card.choose("Задание печати", "%s · %s" % (wrong_case, CODE_LABEL), NATIVE)
        card.paste("Оригинальное задание", LABEL, NATIVE)
        card.tick(CONFIRM_BOX, NATIVE)
        card.click(self.send_button())
        card.wait_error(NO_PRINTER)

        # The queue refuses the job: the window says CUPS did not confirm it, and the job stays queued.
        card.choose("Задание печати", "%s · %s" % (rejecting, CODE_LABEL), NATIVE)
        card.tick(CONFIRM_BOX, NATIVE)
        card.click(self.send_button())
        card.wait_error(NOT_CONFIRMED)
        card.wait_jobs([CODE_LABEL + " · " + QUEUED] * 2)
        self.assertFalse(card.enabled(self.send_button()))
        self.assertEqual([j["status"] for j in self.detail()["printJobs"]], ["queued", "queued"])

        # The queue takes jobs again, but the job handed to it once is not sent again from this window,
        # not even from a new card; the wrong-case job, never sent, still is sendable.
        self.accepting(rejecting, True)
        self.close_card()
        self.open_card()
        self.load_printers()
        self.assertEqual(sorted(card.job_choices()),
                         sorted(["%s · %s" % (name, CODE_LABEL) for name in (wrong_case, rejecting)]))
        card.choose("Задание печати", "%s · %s" % (rejecting, CODE_LABEL), NATIVE)
        card.paste("Оригинальное задание", LABEL, NATIVE)
        card.tick(CONFIRM_BOX, NATIVE)
        self.assertFalse(card.enabled(self.send_button()))
        card.choose("Задание печати", "%s · %s" % (wrong_case, CODE_LABEL), NATIVE)
        card.tick(CONFIRM_BOX, NATIVE)
        s.wait_for("return !arguments[0].disabled", self.send_button())

        time.sleep(1)  # anything sent would be spooled by now
        self.assertEqual(self.cups_jobs(), jobs_before)
        self.assertEqual(self.cups.captured(), captured_before)
        self.assertEqual([j["status"] for j in self.detail()["printJobs"]], ["queued", "queued"])


if __name__ == "__main__":
    unittest.main()
