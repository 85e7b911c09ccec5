// The fixed Russian texts of the notifications panel.

export const NOTIFY_TEXT = {
  settingsHeading: "Telegram-уведомления",
  intro: "Выберите рабочий чат, участникам которого можно видеть номера заказов и сроки сборки.",
  serverOff: "Отправка выключена на сервере. Настройки можно сохранить заранее.",
  settingsLoading: "Загружаем настройки уведомлений…",
  settingsFailed: "Не удалось загрузить настройки уведомлений. Нажмите «Обновить» в истории уведомлений.",
  token: "Токен вашего бота",
  tokenStored: "Сохранён. Оставьте пустым, чтобы не менять",
  tokenNew: "Получите токен у BotFather",
  chatId: "Числовой ID чата",
  chatIdHint: "Например, -100…",
  consent:
    "Разрешаю отправлять в этот чат уведомления о проблемах с заказами, включая номера заказов и сроки сборки",
  syncFailures: "Также отправлять при сбое синхронизации название магазина, маркетплейс и код ошибки",
  save: "Сохранить настройки",
  switchOff: "Отключить отправку",
  saved: "Настройки уведомлений сохранены.",
  switchedOff: "Отправка отключена. Уже доставленные сообщения остаются в чате.",
  requestFailed: "Ошибка запроса",
  historyHeading: "История уведомлений",
  refresh: "Обновить",
  historyLoading: "Загружаем историю уведомлений…",
  historyFailed: "Не удалось загрузить историю уведомлений. Нажмите «Обновить».",
  historyEmpty: "Уведомлений пока нет.",
  syncFailureNotice: "Сбой синхронизации",
  orderNotice: "Проблема с заказом",
  attempts: (attempts: number) => ` · попыток: ${attempts}`,
  historyNote:
    "При неизвестном результате отправки система не делает автоматический повтор, чтобы избежать дубля. Проверьте чат. История показывает до 100 последних событий.",
} as const;

/** Delivery statuses; any other status is shown as it comes. */
export const DELIVERY_STATUS: Readonly<Record<string, string>> = {
  pending: "В очереди",
  dispatching: "Отправляется",
  sent: "Доставлено в Telegram",
  skipped: "Отменено",
  failed: "Отклонено",
  uncertain: "Результат неизвестен",
};
