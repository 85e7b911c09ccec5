"""End to end: a Wildberries store connected and synchronised from the real window against the marketplace stand-in
(tests/peers), which answers its order list without statuses and mixes new, in-assembly, sold and cancelled
assembly orders; only the orders awaiting assembly reach the orders section. One of them is opened and its
marketplace sticker is put into the label text and printed to a capture queue of a private cupsd, byte for byte
what the marketplace gave.

    PYTHONPATH=../support:../e2e_ui:../e2e_warehouse dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" \
        python3 -m unittest -v test_sticker
(from tests/e2e_stores; ILVARA_CONTROL and ILVARA_SERVER name the binaries; needs root for cupsd;
ILVARA_E2E_KEEP=1 keeps the profiles, logs and last screenshots.)
"""

import datetime
import os
import secrets
import sys
import unittest
from unittest import mock

from card import CARD, NATIVE, Card
from cupsd import PrivateCupsd
from pilot import PilotService
from scratch import discard, scratch_dir
from standins import PEERS, StandIn
from store_window import connect_and_sync_wb
from ui_fixture import Window, new_email

sys.path.insert(0, PEERS)
from marketplaces import sticker_zpl  # noqa: E402  the stand-in's own sticker, to compare with what was printed

PASSWORD = "Pilot-passw0rd-long"
STORE = "Склад на Садовой"
SPOOLED = "Задание принято очередью печати CUPS. Подтвердите результат сканированием готовой этикетки."  # the Linux build's words
CONFIRM_BOX = "Я проверил принтер, оригинал этикетки и разрешаю физическую печать"
CODE_LABEL = "Коробка"


def made(hours):
    moment = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(hours=hours)
    return moment.strftime("%Y-%m-%dT%H:%M:%SZ")


def order(number, supplier, wb, hours=2):
    return {"id": number, "rid": "r%d" % number, "orderUid": "u%d" % number, "article": "САД-%d" % number,
            "skus": ["4600%d" % number], "createdAt": made(hours), "warehouseId": 1,
            "supplierStatus": supplier, "wbStatus": wb}


@unittest.skipUnless(os.geteuid() == 0, "the private cupsd needs root")
class StickerWindowTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = scratch_dir(prefix="ilvara-sticker-e2e-")
        os.chmod(cls.tmp, 0o755)  # the cupsd's filters run as lp
        cls.cups = PrivateCupsd(os.path.join(cls.tmp, "cups")).start()
        cls.market = StandIn("marketplaces.py", os.path.join(cls.tmp, "marketplaces.log"))
        cls.service = PilotService(os.path.join(cls.tmp, "server"), extra_args=["--wb-api-url", cls.market.url])

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        cls.market.stop()
        cls.cups.stop()
        discard(cls.tmp)

    def test_only_awaiting_orders_are_queued_and_the_sticker_prints_byte_for_byte(self):
        token = "wb-" + secrets.token_hex(16)
        confirmed, fresh = order(8820001, "confirm", "waiting"), order(8820002, "new", "waiting")
        sold, cancelled = order(8820003, "complete", "sold", 30), order(8820004, "new", "canceled_by_client")
        self.market.control("seller", {"marketplace": "wb", "token": token,
                                       "orders": [confirmed, fresh, sold, cancelled]})
        email = new_email("owner")
        api_token = self.service.register(email, PASSWORD, "Север")["token"]
        profile = os.path.join(self.tmp, self._testMethodName)
        os.makedirs(profile)
        with mock.patch.dict(os.environ, {"CUPS_SERVER": self.cups.server, "HOME": profile}):
            w = Window(profile, profile)
        self.addCleanup(w.close_after_screenshot, profile)
        w.sign_in_at(self.service.url, email, PASSWORD)
        w.wait_screen("workspace")
        card = Card(w)
        s = w.s

        connect_and_sync_wb(w, STORE, token)

        # Only the two awaiting assembly.
        w.open_section("Заказы")
        s.wait_for("return document.querySelector('button[aria-label=\"Открыть заказ 8820002\"]')", timeout=30)
        shown = w.text()
        for number in ("8820001", "8820002"):
            self.assertIn(number, shown)
        for number in ("8820003", "8820004"):
            self.assertNotIn(number, shown)
        self.assertEqual(sorted(o["externalId"] for o in self.service.call("GET", "/orders", token=api_token)),
                         ["8820001", "8820002"])

        # The order in assembly: a code and a job for the capture queue, then its sticker into the label text.
        (opened,) = [o for o in self.service.call("GET", "/orders", token=api_token) if o["externalId"] == "8820001"]
        self.service.call("POST", "/orders/%s/codes" % opened["id"], {
            "kind": "internal", "label": CODE_LABEL, "value": "BOX-8820001", "originalCodeConfirmed": True}, api_token)
        card.click(s.wait_for("return document.querySelector('button[aria-label=\"Открыть заказ 8820001\"]')"))
        s.wait_for("""const h = document.querySelector('.warehouse-card h2');
            return h && h.textContent === '8820001 · САД-8820001'""", timeout=30)
        queue = self.cups.queues["raw"]
        card.choose("Код", CODE_LABEL + " · Внутренний идентификатор", CARD)
        card.type("Принтер / рабочее место", queue, CARD)
        card.press("Записать задание", CARD)
        card.wait_success("Задание записано. Отправьте оригинал из вашей программы печати.")

        card.press("Обновить список принтеров", NATIVE)
        s.wait_for("""return document.querySelector('.warehouse-native .warehouse-inline-form span')
            .textContent.includes(arguments[0])""", queue + " (по умолчанию)")
        card.choose("Задание печати", "%s · %s" % (queue, CODE_LABEL), NATIVE)
        card.choose("Этикетка Wildberries", "58 × 40 мм, вертикальная", NATIVE)
        card.press("Вставить этикетку Wildberries", NATIVE)
        card.wait_success("Этикетка Wildberries вставлена в поле как ZPL. Выберите задание печати, проверьте принтер "
                          "и отправьте её.")
        expected = sticker_zpl(confirmed, "zplv")
        area = card.control("Оригинальное задание", NATIVE)
        self.assertEqual(s.execute("return arguments[0].value", area), expected)
        before = self.cups.captured()
        card.tick(CONFIRM_BOX, NATIVE)
        card.click(card.button("Отправить выбранному принтеру", NATIVE))
        card.wait_success(SPOOLED)
        w.screenshot(os.path.join(profile, "sticker-sent.png"))

        self.assertTrue(self.cups.wait_idle(), "jobs left in the queue")
        (captured,) = sorted(set(self.cups.captured()) - set(before))
        with open(os.path.join(self.cups.capture_dir, captured), "rb") as f:
            self.assertEqual(f.read(), expected.encode("utf-8"))
        detail = self.service.call("GET", "/orders/%s/detail" % opened["id"], token=api_token)
        self.assertEqual([(j["status"], j["printerName"]) for j in detail["printJobs"]], [("submitted", queue)])


if __name__ == "__main__":
    unittest.main()
