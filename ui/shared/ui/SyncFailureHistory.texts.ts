// The fixed texts of the synchronisation failure list, shown on the issues tab
// (open failures) and on the notifications tab (closed ones).

export const SYNC_TEXT = {
  openTitle: "Сбои синхронизации",
  closedTitle: "Закрытые сбои синхронизации",
  openStores: "Открыть интеграции →",
  loading: "Загружаем сбои синхронизации…",
  failed: "Не удалось загрузить сбои синхронизации. Нажмите «Обновить» вверху страницы.",
  noneClosed: "В истории пока нет закрытых сбоев.",
  noneOpen: "Открытых сбоев синхронизации нет.",
  attempts: (occurrences: string) => `Неудачных попыток подряд: ${occurrences}. Последняя — `,
  closedAt: "Закрыт ",
  unknownCode: "Ошибка синхронизации",
} as const;

/** The texts of the synchronisation error codes; any other code reads as SYNC_TEXT.unknownCode. */
export const SYNC_ERROR_TEXT: Readonly<Record<string, string>> = {
  AUTH: "Маркетплейс отклонил ключ или ограничил права доступа",
  RATE_LIMIT: "Маркетплейс ограничил частоту запросов",
  PAYMENT_REQUIRED: "Маркетплейс запросил оплату доступа к API",
  HTTP: "API маркетплейса вернул ошибку",
  NETWORK: "Не удалось связаться с маркетплейсом",
  INVALID_RESPONSE: "Маркетплейс вернул некорректные данные",
  INVALID_INPUT: "Ошибка в данных запроса",
  PAGINATION_LIMIT: "Достигнут лимит страниц ответа",
  DEADLINE: "Истекло время синхронизации",
  NETWORK_OR_VALIDATION: "Ошибка подключения или проверки данных",
};
