"""The store panel's gestures that the window runs of this folder share."""


def connect_and_sync_wb(w, store, token):
    """Adds a Wildberries store with its token in the integrations section and synchronises it once."""
    w.open_section("Интеграции")
    w.wait_text("Синхронизация включена на сервере")
    w.press("Добавить магазин Wildberries")
    w.fill("Название магазина", store)
    w.fill("API-токен с доступом к Marketplace", token)
    w.press("Сохранить магазин")
    w.wait_status("Ключ для «%s» сохранён." % store)
    w.press("Синхронизировать " + store)
    w.wait_status("Синхронизация «%s» завершена." % store)
