// The support panel's fixed texts.

export const SUPPORT_TEXT = {
  title: "Обращения",
  titleDeskSuffix: " компаний",
  intro:
    "Ответы появляются здесь. Автоматические ответы помечены отдельно; вопросы оплаты и безопасности требуют проверки. Не отправляйте пароли, API-ключи и данные банковских карт.",
  refresh: "Обновить",
  open: "Открыто",
  closed: "Закрыто",
  empty: "Обращений пока нет.",
  back: "Назад",
  next: "Далее",
  newTicket: "Новое обращение",
  subject: "Тема",
  message: "Сообщение",
  create: "Создать обращение",
  pick: "Выберите обращение для просмотра переписки.",
  reply: "Ответ",
  addReply: "Добавить ответ",
  close: "Закрыть обращение",
  closedTicket: "Обращение закрыто.",
  requestFailed: "Ошибка запроса",
  assistant: "Автоматический помощник Ilvara",
  staff: "Поддержка",
  company: "Компания",
} as const;
