// The sign-in screen's fixed texts (the letter-link texts are in shared/authLink.ts).

export const SIGN_IN_TEXT = {
  badLoginAnswer: "Сервер вернул некорректный результат входа. Повторите проверку соединения.",
  mismatch: "Пароли не совпадают.",
  forgotSent:
    "Если для этого адреса доступно восстановление, инструкция будет передана настроенному почтовому сервису. При локальном тестовом режиме письмо сохраняется только на сервере.",
  verified: "Почта подтверждена. Можно продолжить работу.",
  resetDone: "Пароль изменён, прежние сеансы завершены. Войдите с новым паролем.",
} as const;

export type RecoveryMode = "forgot" | "reset" | "verify";

export const RECOVERY_HEADINGS: Record<RecoveryMode, string> = {
  forgot: "Забыли пароль?",
  reset: "Новый пароль",
  verify: "Подтверждение почты",
};

export const RECOVERY_SUBMIT: Record<RecoveryMode, string> = {
  forgot: "Отправить инструкцию",
  reset: "Изменить пароль",
  verify: "Подтвердить почту",
};
