// The fixed Russian texts of the issues section: the issue list, the shift
// plan and the open synchronisation failures.

export const ISSUES_TEXT = {
  heading: "Проблемы с заказами",
  loading: "Загружаем проблемы с заказами…",
  failed: "Не удалось загрузить проблемы с заказами. Нажмите «Обновить» вверху страницы.",
  none: "Открытых проблем с заказами нет.",
  store: "Магазин ",
  order: "Заказ ",
  deadline: "Срок сборки ",
  detected: "Обнаружено ",
  openOrder: "Открыть заказ",
  resolve: "Отметить решённой",
  closeOrder: "К списку проблем",
} as const;

/** Marketplace labels; an unknown code is shown as it comes. */
export const MARKETPLACE_LABELS: Readonly<Record<string, string>> = {
  wb: "Wildberries",
  ozon: "Ozon",
  csv: "CSV",
  demo: "Демо",
};

export const PLAN_TEXT = {
  heading: "План смены",
  intro:
    "Посмотрите, какие заказы рискуют выйти за срок сборки и что изменится с ещё одним сотрудником. План охватывает до 20 заказов без исполнителя с ближайшими сроками, включая просроченные и те, которые нужно собрать в течение часа.",
  queue: "Очередь",
  queues: { work: "Рабочие заказы", demo: "Демонстрационные заказы" },
  minutes: "Минут на заказ",
  automatic: "Автоматически",
  compute: "Рассчитать план",
  computing: "Рассчитываем план…",
  hint: "Оставьте поле пустым для расчёта по истории сборки. При нехватке данных берём 10 минут на заказ.",
  invalidMinutes: "Укажите целое число от 1 до 120.",
  demoNote: "Демонстрационная очередь. Назначения применяются только к демозаказам.",
  appliedPrefix: "План применён. Заказов с новым исполнителем — ",
  noItems: "Нет заказов без исполнителя со сроком сборки в ближайший час или раньше.",
  noWorkers: "В выбранной очереди нет доступных участников с ролью «Сотрудник».",
  riskNow: "Под риском с текущей командой — ",
  riskExtra: "Под риском с ещё одним сотрудником — ",
  overduePrefix: "Срок уже истёк у ",
  overdueSuffix: " заказов.",
  estimatePrefix: "Оценка — ",
  estimateUnit: " мин на заказ",
  basisHistory: (count: string) => ` по истории сборки (${count} заказов)`,
  basisAssumption: " по базовому допущению",
  basisManual: " по вашему вводу",
  modelPrefix: "Расчёт на ",
  modelSuffix:
    ". Считаем, что сотрудники сначала завершат уже назначенные заказы. Дополнительный сотрудник учитывается только в прогнозе.",
  table: "Предлагаемые назначения",
  columns: { order: "Заказ", due: "Срок сборки", projected: "Оценка готовности", assignee: "Кому назначить" },
  expired: "Срок истёк",
  atRisk: "Риск опоздания",
  stale: "Данные кабинета обновились. Рассчитайте план заново перед назначением.",
  apply: "Применить назначения",
  applying: "Назначаем…",
  otherQueue: "Получен план для другой очереди. Рассчитайте план заново.",
  computeFailed: "Не удалось рассчитать план.",
  outdated: "План устарел. Рассчитайте его заново.",
  applyFailed: "Не удалось подтвердить назначение. Рассчитайте план заново, чтобы увидеть актуальную очередь.",
} as const;

export const SYNC_TEXT = {
  openTitle: "Сбои синхронизации",
  closedTitle: "Закрытые сбои синхронизации",
  openStores: "Открыть интеграции →",
  loading: "Загружаем сбои синхронизации…",
  failed: "Не удалось загрузить сбои синхронизации. Нажмите «Обновить» вверху страницы.",
  noneClosed: "В истории пока нет закрытых сбоев.",
  noneOpen: "Открытых сбоев синхронизации нет.",
  attempts: (occurrences: string, last: string) => `Неудачных попыток подряд: ${occurrences}. Последняя — ${last}`,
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
