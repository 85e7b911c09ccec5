// One HTTP exchange with the service and the rules for reading its answer:
// addresses, deadlines, media types, error bodies and the readiness check.
import { API_TEXT, ApiConnectionError, ApiRequestError } from "./errors";
import { asRecord, hasText } from "./readers";

export const REQUEST_TIMEOUT_MS = 20_000;
export const READINESS_TIMEOUT_MS = 5_000;

const LOOPBACK_HOSTS = new Set(["localhost", "127.0.0.1", "[::1]"]);
const ERROR_CODE = /^[a-z0-9_]{1,80}$/;
const UUID = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;
const MAX_MESSAGE_LENGTH = 1000;

export interface RequestOptions {
  method?: string;
  /** A JSON text. */
  body?: string;
  headers?: Record<string, string>;
}

export type ServiceRequest = <T = unknown>(path: string, options?: RequestOptions) => Promise<T>;

export function postJson(body?: unknown): RequestOptions {
  return { method: "POST", body: JSON.stringify(body ?? {}) };
}

/** Normalised base, or null when the address is not acceptable. */
export function normalizeBase(text: string): string | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  const secure = url.protocol === "https:";
  const loopbackHttp = url.protocol === "http:" && LOOPBACK_HOSTS.has(url.hostname);
  if (!secure && !loopbackHttp) return null;
  if (url.username !== "" || url.password !== "") return null;
  // A lone "?" or "#" leaves search/hash empty and counts as none.
  if (url.search !== "" || url.hash !== "") return null;
  return url.origin + url.pathname.replace(/\/+$/, "");
}

export function isLoopbackBase(base: string): boolean {
  if (!/^https?:\/\//i.test(base)) return false;
  try {
    return LOOPBACK_HOSTS.has(new URL(base).hostname);
  } catch {
    return false;
  }
}

export function connectionFailureText(base: string): string {
  return isLoopbackBase(base) ? API_TEXT.noLocalConnection : API_TEXT.noConnection;
}

export function joinUrl(base: string, path: string): string {
  return (base.endsWith("/") ? base.slice(0, -1) : base) + path;
}

const REDIRECT_STATUSES = new Set([301, 302, 303, 307, 308]);

class CallFailed extends Error {}

/**
 * One HTTP exchange with a deadline that covers the body as well as the
 * headers. Redirects are refused: a call that would follow one fails.
 */
export async function exchange(
  url: string,
  init: RequestInit,
  timeoutMs: number,
  read: (response: Response) => Promise<unknown>,
): Promise<unknown> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    let response: Response;
    try {
      response = await globalThis.fetch(url, {
        ...init,
        redirect: "error",
        credentials: "omit",
        signal: controller.signal,
      });
    } catch {
      throw new CallFailed();
    }
    if (response.type === "opaqueredirect" || REDIRECT_STATUSES.has(response.status)) {
      throw new CallFailed();
    }
    return await read(response);
  } finally {
    clearTimeout(timer);
  }
}

export interface Answer {
  status: number;
  body: unknown;
}

/** Reads an answer by the service's rules; every failure is an ApiConnectionError. */
export async function readAnswer(response: Response, mode: "json" | "csv"): Promise<Answer> {
  const status = response.status;
  const ok = status >= 200 && status <= 299;
  const serverSide = status >= 500;
  const mediaType = (response.headers.get("Content-Type") ?? "").split(";")[0].trim().toLowerCase();

  if (mode === "csv" && ok) {
    if (mediaType !== "text/csv") throw new ApiConnectionError(API_TEXT.notCsv);
    try {
      return { status, body: await response.text() };
    } catch {
      throw new ApiConnectionError(API_TEXT.unreadable);
    }
  }

  if (mediaType !== "application/json") {
    throw new ApiConnectionError(serverSide ? API_TEXT.unavailable : API_TEXT.otherSite);
  }
  let body: unknown;
  try {
    body = JSON.parse(await response.text());
  } catch {
    throw new ApiConnectionError(serverSide ? API_TEXT.unavailable : API_TEXT.unreadable);
  }
  if (!ok) {
    const fields = asRecord(body);
    const serviceError =
      fields !== null &&
      (hasText(fields.error) ||
        (status === 409 && (fields.result === "mismatch" || fields.result === "duplicate") && hasText(fields.message)));
    if (!serviceError) {
      throw new ApiConnectionError(serverSide ? API_TEXT.unavailable : API_TEXT.unreadable);
    }
  }
  return { status, body };
}

/** Turns a service error body (already accepted by readAnswer) into the error callers see. */
export function buildRequestError(status: number, body: Record<string, unknown>): ApiRequestError {
  const code = typeof body.error === "string" && ERROR_CODE.test(body.error) ? body.error : "request_failed";
  let text: string;
  if (typeof body.message === "string" && body.message.length <= MAX_MESSAGE_LENGTH) {
    text = body.message === "" ? code : body.message;
  } else {
    text = code === "request_failed" ? API_TEXT.requestFailed : code;
  }
  const details =
    code === "km_duplicate_scan" && typeof body.existingId === "string" && UUID.test(body.existingId)
      ? { existingId: body.existingId }
      : undefined;
  return new ApiRequestError(status, code, `${text} (${status})`, details);
}

/** Readiness check of a base: resolves when the service there is ready. */
export async function checkReadiness(base: string): Promise<void> {
  let answer: Answer;
  try {
    answer = (await exchange(
      joinUrl(base, "/health"),
      { method: "GET", cache: "no-store" },
      READINESS_TIMEOUT_MS,
      async (response) => {
        if (response.status >= 500) throw new ApiConnectionError(API_TEXT.unavailable);
        if (response.status < 200 || response.status > 299) throw new ApiConnectionError(API_TEXT.notReady);
        return readAnswer(response, "json");
      },
    )) as Answer;
  } catch (error) {
    if (error instanceof ApiConnectionError) throw error;
    throw new ApiConnectionError(connectionFailureText(base));
  }
  const fields = asRecord(answer.body);
  if (fields === null || fields.service !== "ilvara-api") throw new ApiConnectionError(API_TEXT.notIlvara);
  if (fields.ok !== true) throw new ApiConnectionError(API_TEXT.notReady);
}
