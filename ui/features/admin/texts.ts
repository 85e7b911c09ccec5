// The administration panel's fixed texts. A "{name}" marks the value put in at that place.

export const ADMIN_TEXT = {
  stateTitle: "Состояние сервиса",
  refresh: "Обновить",
  users: "Пользователей",
  openTickets: "Открытых обращений",
  worker: "Фоновые задачи: {state}. Последнее завершение: {finishedAt}.",
  workerNone: "Фоновые задачи: Нет данных: worker ещё не запускался.",
  workerStale: "Давно нет сигнала",
  workerOk: "Работают",
  workerDegraded: "Есть ошибки",
  workerRunning: "Выполняются",
  notFinished: "ещё не было",
  failures:
    "Ошибки подключений: Wildberries — {wb}, Ozon — {ozon}. Неудачные или неподтверждённые уведомления — {notifications}.",
  requestFailed: "Ошибка запроса",
  saveFailed: "Не удалось сохранить изменение",
  sections: "Разделы администрирования",
  empty: "Записей нет.",
  listLoading: "Загружаем список…",
  listFailed: "Список не загружен.",
  back: "Назад",
  next: "Далее",
  yes: "Да",
  no: "Нет",
  missing: "—",
  access: "Доступ",
  ownAccount: "Ваш аккаунт",
  suspend: "Заблокировать",
  restore: "Восстановить",
  suspendTitle: "Заблокировать аккаунт {email}?",
  restoreTitle: "Восстановить аккаунт {email}?",
  suspendText:
    "Вход будет закрыт, все сессии пользователя завершатся. Данные компании, сотрудники и история платежей сохранятся. Действие и причина сохранятся в журнале.",
  restoreText:
    "Пользователь сможет войти снова. Завершённые сессии не восстанавливаются. Действие и причина сохранятся в журнале.",
  reason: "Причина (без паролей и секретов)",
  confirmSuspend: "Подтвердить блокировку",
  confirmRestore: "Подтвердить восстановление",
  cancel: "Отмена",
} as const;

export const SECTION_LABELS = {
  companies: "Компании",
  users: "Пользователи",
  releases: "Версии приложения",
  audit: "Журнал",
  support: "Поддержка",
} as const;

export const COLUMN_LABELS = {
  companies: { name: "Название", id: "ID" },
  users: {
    email: "Почта",
    id: "ID",
    memberships: "Компаний",
    platformAdmin: "Администратор",
    disabledAt: "Блокировка с",
    createdAt: "Время",
  },
  audit: {
    createdAt: "Время",
    tenantId: "Компания",
    userId: "Пользователь",
    action: "Действие",
    details: "Подробности",
  },
} as const;

export const RELEASES_TEXT = {
  title: "Версии приложения",
  refresh: "Обновить данные версий",
  checking: "Проверяем данные установщика…",
  loadFailed: "Не удалось получить версии приложения",
  checkFailed: "Не удалось проверить установщик",
  currentTitle: "Текущий установщик на сервере",
  verified: "Подпись и файл проверены",
  invalid: "Установщик не прошёл проверку",
  unavailable: "Установщик недоступен",
  checkedAt: "Проверено {checkedAt}.",
  version: "Версия",
  file: "Файл",
  size: "Размер",
  bytes: "{bytes} байт",
  sha256: "SHA-256",
  fingerprint: "Отпечаток ключа",
  registryTitle: "Реестр проверенных версий",
  registryText:
    "Здесь сохранены результаты явных проверок администратора. Наличие записи подтверждает проверку в указанное время; доступность текущего файла показана выше.",
  sizeColumn: "Размер, байт",
  firstCheck: "Первая проверка",
  lastCheck: "Последняя проверка",
  registryEmpty: "В реестре пока нет версий. Проверенный установщик можно зарегистрировать ниже.",
  publishTitle: "Публикация обновлений",
  publishText: "Канал обновлений не подключён. Для публикации потребуется HTTPS-канал и отдельное развёртывание.",
  register: "Проверить и зарегистрировать",
  confirmQuestion: "Повторно проверить версию {version} и сохранить результат в реестре?",
  confirmText:
    "Сервер проверит подпись, подписанную версию и контрольную сумму. Действие сохранится в журнале администратора.",
  confirm: "Подтвердить проверку",
  cancel: "Отмена",
  registered: "Версия {version} проверена и добавлена в реестр.",
  rechecked: "Версия {version} повторно проверена. Запись реестра обновлена.",
} as const;

/** Puts the values into a text's "{name}" places. */
export function fill(text: string, values: Record<string, string | number>): string {
  return text.replace(/\{(\w+)\}/g, (place, name: string) => (name in values ? String(values[name]) : place));
}
