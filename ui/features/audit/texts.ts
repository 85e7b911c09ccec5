// The fixed Russian texts of the audit section.

export const AUDIT_TEXT = {
  heading: "История действий",
  empty: "Записей пока нет.",
  columns: { time: "Время", action: "Действие", user: "Пользователь", details: "Подробности" },
  system: "Система",
} as const;
