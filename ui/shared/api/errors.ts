// What a call to the service can fail with, and the fixed texts of those failures.
import { PLATFORM_WORDS } from "#platform-words";

export const API_TEXT = {
  unavailable: "Сервер Ilvara временно недоступен. Повторите попытку позже.",
  otherSite: "По этому адресу отвечает другой сайт. Проверьте адрес API Ilvara.",
  unreadable: "Не удалось прочитать ответ сервера Ilvara. Повторите попытку.",
  notReady: "Сервер не прошёл проверку готовности. Повторите попытку позже или обратитесь в поддержку.",
  notIlvara: "Ответ не похож на API Ilvara. Проверьте адрес сервера.",
  // How to start the service on this computer is the build's own (the Windows script, the Linux command).
  noLocalConnection: PLATFORM_WORDS.service.noLocalConnection,
  noConnection:
    "Не удалось связаться с сервером Ilvara. Проверьте интернет и адрес сервера, затем повторите проверку соединения.",
  notCsv: "Сервер вернул ответ вместо файла CSV. Повторите выгрузку.",
  sessionChanged: "Сессия или адрес сервера изменились. Повторите действие.",
  requestFailed: "Запрос не выполнен",
  badAddress: "Укажите адрес API: https://ваш-домен/api или http://localhost:4000, без пароля и параметров.",
  actionFailed: "Не удалось выполнить действие. Повторите попытку.",
} as const;

export interface ApiErrorDetails {
  existingId: string;
}

/** The service answered with an error of its own. */
export class ApiRequestError extends Error {
  override readonly name = "ApiRequestError";
  readonly status: number;
  readonly code: string;
  readonly details?: ApiErrorDetails;

  constructor(status: number, code: string, message: string, details?: ApiErrorDetails) {
    super(message);
    this.status = status;
    this.code = code;
    if (details) this.details = details;
  }
}

/** The service could not be reached, or what answered is not the service. */
export class ApiConnectionError extends Error {
  override readonly name = "ApiConnectionError";
}

export function isSessionChanged(error: unknown): boolean {
  return error instanceof ApiRequestError && error.code === "session_changed";
}
