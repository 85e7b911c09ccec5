"""End to end: a marketplace store connected and synchronised from the real ilvara-control window, against the
pilot service pointed at the marketplace and messenger stand-ins (tests/peers), each on its own loopback port.
The owner adds a store and synchronises it, and its orders reach the orders section; the marketplace then refuses
the key, the synchronisation fails with its reason, the incident shows on the store, in the failure lists and
as one notice in the company's chat; a new key typed into the change form makes the next synchronisation
succeed and close the incident.

    PYTHONPATH=../support:../e2e_ui dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" \
        python3 -m unittest -v test_stores
(from tests/e2e_stores; ILVARA_CONTROL and ILVARA_SERVER name the binaries; ILVARA_E2E_KEEP=1 keeps the
profiles, logs and last screenshots.)
"""

import datetime
import os
import secrets
import time
import unittest

from pilot import PilotService
from scratch import discard, scratch_dir
from standins import StandIn
from store_window import connect_and_sync_wb
from ui_fixture import Window, new_email, wait_until

PASSWORD = "Pilot-passw0rd-long"
STORE = "Склад на Садовой"
CHAT = "-1001234567890"
CARD = 'article.store-card[aria-label="Магазин %s"]' % STORE
REFUSED = "Маркетплейс отклонил ключ или ограничил права доступа"


def iso(moment):
    return moment.strftime("%Y-%m-%dT%H:%M:%SZ")


def wb_orders(first, count):
    """Assembly orders as the marketplace lists them, made an hour ago."""
    made = iso(datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(hours=1))
    return [{"id": first + n, "rid": "r%d" % n, "orderUid": "u%d" % n, "article": "САД-%d" % (n + 1),
             "skus": ["46000000%d" % n], "createdAt": made, "warehouseId": 1} for n in range(count)]


class StoresWindowTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = scratch_dir(prefix="ilvara-stores-e2e-")
        cls.market = StandIn("marketplaces.py", os.path.join(cls.tmp, "marketplaces.log"))
        cls.messenger = StandIn("messenger.py", os.path.join(cls.tmp, "messenger.log"))
        cls.service = PilotService(os.path.join(cls.tmp, "server"), extra_args=[
            "--wb-api-url", cls.market.url, "--ozon-api-url", cls.market.url,
            "--telegram-api-url", cls.messenger.url])

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        cls.messenger.stop()
        cls.market.stop()
        discard(cls.tmp)

    def owner_window(self):
        email = new_email("owner")
        self.token = self.service.register(email, PASSWORD, "Север")["token"]
        profile = os.path.join(self.tmp, self._testMethodName)
        w = Window(profile, profile)
        self.addCleanup(w.close_after_screenshot, profile)
        w.sign_in_at(self.service.url, email, PASSWORD)
        w.wait_screen("workspace")
        return w

    def wait_shown(self, w, css, text, timeout=30):
        """Waits until the element `css` shows `text`; returns all it shows."""
        script = "return document.querySelector(arguments[0])?.innerText ?? ''"
        try:
            w.s.wait_for("return (document.querySelector(arguments[0])?.innerText ?? '').includes(arguments[1])",
                         css, text, timeout=timeout)
        except TimeoutError:
            raise AssertionError("%s does not show %r: %r" % (css, text, w.s.execute(script, css))) from None
        return w.s.execute(script, css)

    def messages(self):
        """The messages the messenger delivered, and the requests it received for them."""
        sent = [r for r in self.messenger.log() if r["path"].endswith("/sendMessage")]
        return self.messenger.control("messages"), sent

    def test_store_synchronised_refused_and_mended(self):
        refused_key, new_key = "wb-" + secrets.token_hex(16), "wb-" + secrets.token_hex(16)
        bot = "%d:AAE%s" % (7000000000 + secrets.randbelow(10 ** 8), secrets.token_hex(16))
        orders = wb_orders(8810001, 3)
        self.market.control("seller", {"marketplace": "wb", "token": refused_key, "orders": orders})
        self.messenger.control("bot", {"token": bot, "chats": [CHAT]})
        w = self.owner_window()

        # The company's chat, with consent and the notices of failed synchronisations.
        w.open_section("Уведомления")
        w.wait_text("История уведомлений")
        w.fill("Токен вашего бота", bot)
        w.fill("Числовой ID чата", CHAT)
        w.click(w.field("Разрешаю отправлять в этот чат уведомления о проблемах с заказами, включая номера "
                        "заказов и сроки сборки"))
        w.click(w.field("Также отправлять при сбое синхронизации название магазина, маркетплейс и код ошибки"))
        w.press("Сохранить настройки")
        w.wait_status("Настройки уведомлений сохранены.")
        self.assertNotIn("Отправка выключена на сервере", w.text())

        # The store, its key and the first synchronisation: the orders reach the orders section.
        connect_and_sync_wb(w, STORE, refused_key)
        w.open_section("Заказы")
        for order in orders:
            w.wait_text(str(order["id"]))
            w.wait_text(order["article"])
        stored = self.service.call("GET", "/orders", token=self.token)
        self.assertEqual(sorted(o["externalId"] for o in stored), [str(o["id"]) for o in orders])

        # The marketplace refuses the key: the sync fails with its reason, on the card and in the open failures.
        self.market.control("fault", {"key": refused_key, "fault": "auth"})
        w.open_section("Интеграции")
        w.press("Синхронизировать " + STORE)
        w.wait_alert(REFUSED + " (502)")  # an error answer, never a success
        self.wait_shown(w, CARD, "Последняя ошибка: " + REFUSED)
        w.open_section("Проблемы")
        open_list = self.wait_shown(w, "section.sync-failures", "Wildberries · " + STORE)
        self.assertIn(REFUSED, open_list)
        self.assertIn("AUTH", open_list)

        # One notice in the company's chat, plain text, without the key; a second failure adds none.
        wait_until(lambda: self.messages()[0])
        delivered, requests = self.messages()
        self.assertEqual(len(delivered), 1, delivered)
        self.assertEqual(delivered[0]["chat_id"], CHAT)
        self.assertEqual(delivered[0]["token"], bot)
        self.assertIn(STORE, delivered[0]["text"])
        self.assertIn("Wildberries", delivered[0]["text"])
        self.assertIn("AUTH", delivered[0]["text"])
        self.assertNotIn(refused_key, delivered[0]["text"])
        self.assertNotIn("parse_mode", delivered[0]["body"])
        w.open_section("Интеграции")
        w.press("Синхронизировать " + STORE)
        w.wait_alert(REFUSED + " (502)")
        incidents = lambda: self.service.call("GET", "/notifications/sync-failures", token=self.token)
        wait_until(lambda: incidents()[0]["occurrences"] >= 2)
        self.assertEqual(len(incidents()), 1, incidents())  # one per store, updated
        time.sleep(2)  # the dispatcher looks for due notices twice a second
        self.assertEqual(self.messages(), (delivered, requests))

        # A new key through the change form: the next synchronisation succeeds, adds no twin, closes the incident.
        self.market.control("seller", {"marketplace": "wb", "token": new_key, "orders": orders})
        w.press("Изменить имя или ключ")
        self.assertEqual(w.value("Название магазина"), STORE)
        self.assertEqual(w.value("API-токен с доступом к Marketplace"), "")
        w.fill("API-токен с доступом к Marketplace", new_key)
        w.press("Сохранить магазин")
        w.wait_status("Ключ для «%s» сохранён." % STORE)
        w.press("Синхронизировать " + STORE)
        w.wait_status("Синхронизация «%s» завершена." % STORE)
        # The list is reloaded after the success text is set: the error line goes with that reload.
        w.s.wait_for("""const card = document.querySelector(arguments[0]);
            return card && !card.innerText.includes('Последняя ошибка')""", CARD)
        self.assertEqual(len(self.service.call("GET", "/orders", token=self.token)), len(orders))
        self.assertEqual(self.market.log()[-1]["headers"]["Authorization"], new_key)

        w.open_section("Уведомления")
        closed = self.wait_shown(w, "section.sync-failures", "Закрыт ")
        self.assertIn("Wildberries · " + STORE, closed)
        history = self.wait_shown(w, "section.notify-history", "Сбой синхронизации · Доставлено в Telegram")
        self.assertEqual(history.count("Сбой синхронизации"), 1, history)
        w.open_section("Проблемы")
        self.wait_shown(w, "section.sync-failures", "Открытых сбоев синхронизации нет.")

        # No key and no bot token in the window or in the service's log.
        with open(os.path.join(self.tmp, "server.log"), encoding="utf-8", errors="replace") as f:
            service_log = f.read()
        for secret in (refused_key, new_key, bot):
            self.assertNotIn(secret, service_log)
            self.assertNotIn(secret, w.text())


if __name__ == "__main__":
    unittest.main()
