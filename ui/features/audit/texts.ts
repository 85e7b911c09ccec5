// The fixed Russian texts of the audit section.

export const AUDIT_TEXT = {
  heading: "История действий",
  empty: "Записей пока нет.",
  loading: "Загружаем журнал…",
  failed: "Не удалось загрузить журнал.",
  columns: { time: "Время", action: "Действие", user: "Пользователь", details: "Подробности" },
  system: "Система",
} as const;
