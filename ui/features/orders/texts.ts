// The fixed Russian texts of the overview and the orders section.

export const STATUS_LABELS = {
  new: "Новый",
  picking: "В сборке",
  packed: "Собран",
} as const;

export const ORDERS_TEXT = {
  loadFailed: "Не удалось загрузить данные заказов.",
  updated: "Заказ обновлён. Действие записано в журнал.",
  imported: "Импорт завершён. Заказы сохранены на сервере.",
  importCounts: (imported: string, skipped: string) => ` Импортировано: ${imported}, пропущено: ${skipped}.`,
  importedOnly: (imported: string) => ` Импортировано: ${imported}.`,
  tooLarge: "Максимальный размер CSV — 1 МБ",
  notUtf8:
    "Файл не в кодировке UTF-8, поэтому он не загружен. Сохраните CSV в UTF-8 и выберите его снова.",
  unreadableFile: "Не удалось прочитать файл CSV. Выберите его снова.",
  exportFile: "ilvara-orders.csv",
} as const;

export const TABLE_TEXT = {
  orderColumn: "Заказ / артикул",
  sourceColumn: "Источник / магазин",
  statusColumn: "Статус",
  assigneeColumn: "Ответственный",
  dueColumn: "Контрольный срок",
  cardColumn: "Карточка",
  noArticle: "Артикул не указан",
  storePrefix: "Магазин ",
  demo: "Демо",
  statusName: "Статус заказа ",
  assigneeName: "Ответственный",
  unassigned: "Не назначен",
  assigned: "Назначен",
  /** An assignee who is no longer among the active members. */
  formerMember: (shortId: string) => `Нет в команде · ${shortId}`,
  dueName: "Изменить срок заказа ",
  duePlaceholder: "ДД.ММ.ГГГГ ЧЧ:ММ",
  dueSave: "Сохранить срок",
  dueSaveName: "Сохранить срок заказа ",
  dueInvalid: "Дата и время: ДД.ММ.ГГГГ ЧЧ:ММ",
  open: "Открыть",
  openName: "Открыть заказ ",
} as const;

export const OVERVIEW_TEXT = {
  totalLabel: "Заказов в выборке",
  totalNote: "Последние 1 000; полная история в разделе «Заказы»",
  waitingLabel: "Ожидают сборки",
  overdueLabel: "Нарушен срок",
  sampleNote: "В загруженной выборке",
  issuesLabel: "Открытые проблемы в выборке",
  dueSoon: "До срока ≤ 1 ч: ",
  syncFailures: " · Сбои синхронизации: ",
  openIssues: "Открыть проблемы →",
  inWork: "Заказы в работе",
  inWorkLine: "Одна очередь. Понятный следующий шаг.",
  allOrders: "Все заказы →",
  emptyTitle: "Пока нет заказов",
  emptyText: "Подключите Wildberries, Ozon или импортируйте CSV.",
  steps: [
    {
      number: "01",
      title: "Подключите источник",
      text: "Получайте сборочные задания Wildberries FBS или загрузите собственный CSV.",
      action: "Настроить интеграцию →",
    },
    {
      number: "02",
      title: "Соберите команду",
      text: "Выдайте персональные учётные записи. Изменения заказов остаются в журнале.",
      action: "Управление командой →",
    },
    {
      number: "03",
      title: "Проверьте процесс",
      text: "Начните с отдельной тестовой очереди. Изменения статусов в Ilvara не отправляются на маркетплейс.",
      action: "Перейти к заказам →",
    },
  ],
} as const;

export const SECTION_TEXT = {
  searchName: "Поиск заказов",
  searchPlaceholder: "Поиск по номеру, артикулу, магазину…",
  statusFilter: "Фильтр статуса",
  allStatuses: "Все статусы",
  storeFilter: "Фильтр магазина",
  allStores: "Все магазины",
  chosenStore: "Выбранный магазин",
  archived: " (архив)",
  sortName: "Сортировка заказов",
  sortCreated: "Сначала новые",
  sortDue: "По ближайшему сроку",
  export: "Экспорт CSV ↓",
  exportHint: "CSV учитывает выбранный магазин",
  storesFailed: "Список магазинов недоступен. ",
  loading: "Загружаем заказы…",
  emptyTitle: "Заказы не найдены",
  emptyText: "Измените фильтры, подключите магазин или импортируйте CSV.",
  pagerName: "Страницы заказов",
  back: "← Назад",
  next: "Далее →",
  pageLine: (page: string, count: string, total: string) => `Страница ${page} из ${count} · найдено ${total}`,
} as const;

export const IMPORT_TEXT = {
  title: "Импорт заказов из CSV",
  intro: "Загрузите UTF-8 CSV. Обязательные поля: externalId, article, createdAt, dueAt. Даты в ISO 8601 с часовым поясом.",
  demoNote: "Демонстрационные заказы отмечаются отдельно.",
  file: "CSV файл",
  content: "Содержимое CSV",
  placeholder: "externalId,article,createdAt,dueAt\nTEST-001,ART-001,2026-10-22T09:00:00Z,2026-10-22T12:00:00Z",
  demo: "Это демонстрационные данные",
  submit: "Импортировать CSV",
} as const;
