// The fixed Russian texts of the warehouse panel: queue, order card, print
// journal, native label printing and warehouses. The words that name the print system come from
// the build's own table.
import { PLATFORM_WORDS } from "#platform-words";

export const STATUS_LABELS = {
  new: "Новый",
  picking: "В сборке",
  packed: "Собран",
} as const;

export const CODE_KIND_LABELS = {
  internal: "Внутренний идентификатор",
  marketplace_label: "Этикетка маркетплейса",
  marking_code: "Оригинальный код маркировки",
} as const;

export const JOB_STATUS_LABELS = {
  queued: "Ожидает ручной отправки",
  submitted: "Отправка отмечена оператором",
  confirmed_by_scan: "Подтверждён сканированием",
  failed: "Ошибка",
} as const;

export const PANEL_TEXT = {
  closeOrderDefault: "К списку заказов",
  refreshCard: "Обновить карточку",
  loadingCard: "Загружаем карточку заказа…",
  operationFailed: "Операция не выполнена",
  refreshCardFailed: "Не удалось обновить карточку заказа",
} as const;

export const QUEUE_TEXT = {
  heading: "Очередь сборки",
  intro: "Все заказы с постраничной загрузкой. Сотрудник видит назначенные ему задания.",
  hotKeysHint: "Горячие клавиши работают вне полей ввода, когда операции завершены.",
  hotKeys: " Горячие клавиши S/Ы и R/К",
  reload: "Обновить склад",
  reloadKey: " · R/К",
  search: "Поиск",
  searchKey: " · S/Ы",
  searchName: "Поиск в складской очереди",
  searchPlaceholder: "Номер заказа или артикул",
  find: "Найти",
  status: "Статус",
  allStatuses: "Все",
  warehouse: "Склад",
  allWarehouses: "Все склады",
  archived: " · архив",
  sort: "Сортировка",
  sortDue: "Ближайший срок",
  sortCreated: "Сначала новые",
  onlyMine: " Только мои задания",
  columns: ["Заказ", "Склад", "Срок", "Статус", ""],
  storePrefix: "Магазин ",
  unassigned: "Не назначен",
  open: "Открыть",
  empty: "Заказов по выбранным условиям нет.",
  loading: "Загружаем очередь сборки…",
  failed: "Очередь сборки не загружена.",
  back: "← Назад",
  next: "Далее →",
  pageLine: (page: number, total: number) => `Страница ${page} · всего ${total}`,
} as const;

export const CARD_TEXT = {
  eyebrow: "КАРТОЧКА ЗАКАЗА",
  close: "Закрыть · Esc",
  due: " · до ",
  warehouse: "Склад заказа",
  assignee: "Исполнитель",
  unassigned: "Не назначен",
  archived: " · архив",
  toPicking: "В сборку",
  complete: "Завершить сборку",
  warehouseSet: "Склад назначен",
  assigneeSet: "Исполнитель обновлён",
  picking: "Заказ в сборке",
  packed: "Сборка подтверждена",
} as const;

export const SCAN_TEXT = {
  heading: "Проверка кода",
  intro:
    "Сканер в режиме клавиатуры вводит код в поле и нажимает Enter. Ручной ввод также доступен; система проверяет совпадение, а не способ ввода.",
  input: "Считанный код",
  submit: "Проверить код",
  checking: "Проверяем…",
  exactness:
    "Проверка регистра и разделителей точная. Для GS1 сохраняется ASCII 29; профили сканеров должны совпадать при регистрации и проверке. Проверка в «Честном знаке» отсутствует.",
  expected: (verified: number, total: number) => `Ожидаемые коды · ${verified}/${total}`,
  none: "Коды пока не зарегистрированы. Сборка без контрольных кодов разрешена.",
  verified: "Проверен",
  waiting: "Ожидает скана",
} as const;

export const CODE_FORM_TEXT = {
  heading: "Зарегистрировать оригинальный код",
  kind: "Назначение",
  label: "Название",
  labelPlaceholder: "Например, этикетка упаковки",
  value: "Оригинальная строка кода",
  lawful: " Код получен законно и относится к этому заказу.",
  submit: "Добавить код",
  added: "Оригинальный код зарегистрирован",
  note: "Внутренний идентификатор не является маркировкой или этикеткой маркетплейса. Новые коды маркировки сервис не выпускает.",
} as const;

export const JOURNAL_TEXT = {
  heading: "Журнал печати",
  callout: PLATFORM_WORDS.warehouse.journalCallout,
  code: "Код",
  printer: "Принтер / рабочее место",
  printerPlaceholder: "Название для журнала",
  reason: "Причина перепечатки",
  reasonPlaceholder: "Обязательна для повтора",
  create: "Записать задание",
  created: "Задание записано. Отправьте оригинал из вашей программы печати.",
  none: "Заданий печати нет.",
  reprint: " · повтор: ",
  failure: " · ошибка: ",
  markSent: "Я отправил оригинал на принтер",
  marked: "Отправка отмечена. Отсканируйте готовую этикетку.",
  failReason: "Причина ошибки печати",
  failPlaceholder: "Причина ошибки",
  fail: "Зафиксировать ошибку",
  failed: "Ошибка сохранена в журнале проблем",
  latest: "В карточке показаны последние 100 заданий печати. Полная история событий доступна ниже постранично.",
} as const;

export const HISTORY_TEXT = {
  heading: "История заказа",
  columns: ["Время", "Событие", "Участник"],
  back: "← Ранее",
  next: "Далее →",
  pageLine: (page: number, total: number) => `Страница ${page} · ${total} событий`,
} as const;

export const NATIVE_TEXT = {
  heading: PLATFORM_WORDS.warehouse.nativeHeading,
  intro:
    "Создайте задание в журнале выше с точным названием принтера. Вставьте полученный законным способом оригинал ZPL/EPL в UTF-8. Система не генерирует коды маркировки и не проверяет их подлинность.",
  listPrinters: "Обновить список принтеров",
  defaultMark: " (по умолчанию)",
  noPrinters: "Список принтеров ещё не загружен",
  job: "Задание печати",
  chooseJob: "Выберите задание",
  language: "Язык принтера",
  label: "Оригинальное задание",
  confirm: "Я проверил принтер, оригинал этикетки и разрешаю физическую печать",
  send: "Отправить выбранному принтеру",
  note: PLATFORM_WORDS.warehouse.nativeNote,
  spooled: PLATFORM_WORDS.warehouse.nativeSpooled,
  stickerFormat: "Этикетка Wildberries",
  stickerVertical: "58 × 40 мм, вертикальная",
  stickerHorizontal: "58 × 40 мм, горизонтальная",
  stickerFetch: "Вставить этикетку Wildberries",
  stickerFetched:
    "Этикетка Wildberries вставлена в поле как ZPL. Выберите задание печати, проверьте принтер и отправьте её.",
  noPrinter: "Загрузите принтеры и выберите задание с точным именем устройства",
  tooLarge: "Задание превышает 1 МиБ",
  notConfirmed: PLATFORM_WORDS.warehouse.nativeNotConfirmed,
  /** The label is in the print queue, but the journal did not take the mark: no second print. */
  queuedUnmarked: (spoolerJob: number | null) =>
    `Этикетка уже в очереди принтера${spoolerJob === null ? "" : PLATFORM_WORDS.warehouse.queuedJob(spoolerJob)}, но отметка об отправке не сохранилась. Не отправляйте её снова: проверьте очередь и нажмите «Я отправил оригинал на принтер».`,
} as const;

export const WAREHOUSES_TEXT = {
  heading: "Склады",
  name: "Название",
  namePlaceholder: "Основной склад",
  code: "Короткий код",
  codePlaceholder: "MSK-01",
  add: "Добавить склад",
  created: "Склад создан",
  active: "Активен",
  archive: "Архив",
  toArchive: "В архив",
  restore: "Восстановить",
  archived: "Склад архивирован; назначенные заказы сохранены",
  restored: "Склад восстановлен",
} as const;

export const LINES_TEXT = {
  heading: "Товары",
  quantity: (n: number) => `× ${n}`,
  sku: "SKU ",
  group: "Сборочные задания одного покупателя: ",
  groupWithdrawn: " (снят)",
  withdrawn: (text: string, at: string) =>
    `Маркетплейс снял заказ с работы: ${text} · ${at}. Сканы, задания печати и история сохранены.`,
} as const;
