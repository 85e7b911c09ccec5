// Service client: the server address, the readiness check, and the one
// function through which every screen and panel talks to the service.

export const DEFAULT_BASE = "http://localhost:4000";
export const BASE_STORAGE_KEY = "iv-api";
/** Earlier builds kept the token here; it is only ever removed now. */
export const LEGACY_SESSION_KEY = "iv-session";

export const REQUEST_TIMEOUT_MS = 20_000;
export const READINESS_TIMEOUT_MS = 5_000;

export const API_TEXT = {
  unavailable: "Сервер Ilvara временно недоступен. Повторите попытку позже.",
  otherSite: "По этому адресу отвечает другой сайт. Проверьте адрес API Ilvara.",
  unreadable: "Не удалось прочитать ответ сервера Ilvara. Повторите попытку.",
  notReady: "Сервер не прошёл проверку готовности. Повторите попытку позже или обратитесь в поддержку.",
  notIlvara: "Ответ не похож на API Ilvara. Проверьте адрес сервера.",
  noLocalConnection:
    "Нет связи с локальным сервером Ilvara. Запустите Start-Ilvara.cmd из папки проекта и нажмите «Проверить соединение».",
  noConnection:
    "Не удалось связаться с сервером Ilvara. Проверьте интернет и адрес сервера, затем повторите проверку соединения.",
  notCsv: "Сервер вернул ответ вместо файла CSV. Повторите выгрузку.",
  sessionChanged: "Сессия или адрес сервера изменились. Повторите действие.",
  requestFailed: "Запрос не выполнен",
  badAddress: "Укажите адрес API: https://ваш-домен/api или http://localhost:4000, без пароля и параметров.",
  actionFailed: "Не удалось выполнить действие. Повторите попытку.",
} as const;

const LOOPBACK_HOSTS = new Set(["localhost", "127.0.0.1", "[::1]"]);
const ERROR_CODE = /^[a-z0-9_]{1,80}$/;
const UUID = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;
const MAX_MESSAGE_LENGTH = 1000;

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

/** The text to show for any failure; native failures are objects with a message too. */
export function errorText(error: unknown): string {
  if (typeof error === "object" && error !== null && "message" in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === "string" && message !== "") return message;
  }
  return API_TEXT.actionFailed;
}

export function isSessionChanged(error: unknown): boolean {
  return error instanceof ApiRequestError && error.code === "session_changed";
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

function joinUrl(base: string, path: string): string {
  return (base.endsWith("/") ? base.slice(0, -1) : base) + path;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function hasText(value: unknown): value is string {
  return typeof value === "string" && /\S/.test(value);
}

const REDIRECT_STATUSES = new Set([301, 302, 303, 307, 308]);

class CallFailed extends Error {}

/**
 * One HTTP exchange with a deadline that covers the body as well as the
 * headers. Redirects are refused: a call that would follow one fails.
 */
async function exchange(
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
    const serviceError =
      isObject(body) &&
      (hasText(body.error) ||
        (status === 409 && (body.result === "mismatch" || body.result === "duplicate") && hasText(body.message)));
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
  const body = answer.body;
  if (!isObject(body) || body.service !== "ilvara-api") throw new ApiConnectionError(API_TEXT.notIlvara);
  if (body.ok !== true) throw new ApiConnectionError(API_TEXT.notReady);
}

export type ServerState = "checking" | "online" | "offline";

export interface ServerStatus {
  state: ServerState;
  message: string;
}

/** The pair of token and base; replaced as a whole on every change of either. */
export interface Session {
  readonly token: string;
  readonly base: string;
}

export interface ClientSnapshot {
  ready: boolean;
  session: Session;
  status: ServerStatus;
  /** Bound to `session`; the same function until the session is replaced. */
  request: ServiceRequest;
}

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

function safeStorage(get: () => KeyValueStore): KeyValueStore | null {
  try {
    return get();
  } catch {
    return null;
  }
}

function isCsvPath(path: string): boolean {
  return path === "/orders/export" || path.startsWith("/orders/export?");
}

/**
 * Holds the session and the server status, and hands out the `request` of the
 * current session. React reads it through subscribe/getSnapshot.
 */
export class ServiceClient {
  private snapshot: ClientSnapshot;
  private checkGeneration = 0;
  private readonly listeners = new Set<() => void>();
  private readonly local: KeyValueStore | null;
  private readonly sessionStore: KeyValueStore | null;

  constructor(
    stores: { local?: KeyValueStore | null; session?: KeyValueStore | null } = {},
  ) {
    this.local = stores.local !== undefined ? stores.local : safeStorage(() => window.localStorage);
    this.sessionStore =
      stores.session !== undefined ? stores.session : safeStorage(() => window.sessionStorage);
    const session = { token: "", base: DEFAULT_BASE };
    this.snapshot = {
      ready: false,
      session,
      status: { state: "checking", message: "" },
      request: this.bind(session),
    };
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): ClientSnapshot => this.snapshot;

  get session(): Session {
    return this.snapshot.session;
  }

  get base(): string {
    return this.snapshot.session.base;
  }

  get token(): string {
    return this.snapshot.session.token;
  }

  get request(): ServiceRequest {
    return this.snapshot.request;
  }

  isCurrent(session: Session): boolean {
    return this.snapshot.session === session;
  }

  /** Reads the stored address, forgets any stored token, then checks the server. */
  start(): void {
    if (this.snapshot.ready) return;
    let base = DEFAULT_BASE;
    try {
      const stored = this.local?.getItem(BASE_STORAGE_KEY) ?? null;
      if (stored !== null) {
        const normalized = normalizeBase(stored);
        if (normalized !== null) base = normalized;
        else this.local?.removeItem(BASE_STORAGE_KEY);
      }
    } catch {
      // Storage that cannot be read leaves the default address.
    }
    try {
      this.sessionStore?.removeItem(LEGACY_SESSION_KEY);
    } catch {
      // Nothing to remove.
    }
    if (base !== this.base) this.replaceSession({ token: this.token, base });
    this.update({ ready: true });
    this.checkConnection();
  }

  setToken(token: string): void {
    if (token === this.token) return;
    this.replaceSession({ token, base: this.base });
  }

  signOut(): void {
    this.setToken("");
  }

  /**
   * Connects to another server address. Returns the normalised base, or null
   * when the text is not acceptable (nothing is changed then). Always signs out.
   */
  connect(text: string): string | null {
    const base = normalizeBase(text);
    if (base === null) return null;
    if (base !== this.base) {
      this.checkGeneration += 1; // abandons the check of the old base
      this.replaceSession({ token: this.token, base }, { state: "checking", message: "" });
      this.checkConnection(base);
    }
    try {
      this.local?.setItem(BASE_STORAGE_KEY, base);
    } catch {
      // The address still applies to this run.
    }
    this.setToken("");
    return base;
  }

  /** Runs a readiness check of the base; the result counts only while it is the newest check. */
  checkConnection(forBase: string = this.base): void {
    if (forBase !== this.base) return;
    const generation = ++this.checkGeneration;
    this.setStatus({ state: "checking", message: "" });
    const settle = (status: ServerStatus) => {
      if (generation === this.checkGeneration && forBase === this.base) this.setStatus(status);
    };
    checkReadiness(forBase).then(
      () => settle({ state: "online", message: "" }),
      (error: unknown) => {
        const message = error instanceof Error && error.message ? error.message : connectionFailureText(forBase);
        settle({ state: "offline", message });
      },
    );
  }

  private replaceSession(session: Session, status?: ServerStatus): void {
    this.update({ session, request: this.bind(session), ...(status ? { status } : {}) });
  }

  private setStatus(status: ServerStatus): void {
    const current = this.snapshot.status;
    if (current.state === status.state && current.message === status.message) return;
    this.update({ status });
  }

  private update(patch: Partial<ClientSnapshot>): void {
    this.snapshot = { ...this.snapshot, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  private bind(session: Session): ServiceRequest {
    return <T>(path: string, options?: RequestOptions) => this.perform(session, path, options) as Promise<T>;
  }

  private async perform(session: Session, path: string, options: RequestOptions = {}): Promise<unknown> {
    const guard = () => {
      if (this.snapshot.session !== session) {
        throw new ApiRequestError(409, "session_changed", API_TEXT.sessionChanged);
      }
    };
    guard();
    const generation = this.checkGeneration;
    const sameCheck = () => generation === this.checkGeneration;

    const headers = new Headers();
    if (options.body !== undefined) headers.set("Content-Type", "application/json");
    if (session.token) headers.set("Authorization", `Bearer ${session.token}`);
    for (const [name, value] of Object.entries(options.headers ?? {})) headers.set(name, value);

    let answer: Answer;
    try {
      answer = (await exchange(
        joinUrl(session.base, path),
        { method: options.method ?? "GET", body: options.body, headers },
        REQUEST_TIMEOUT_MS,
        (response) => {
          guard();
          return readAnswer(response, isCsvPath(path) ? "csv" : "json");
        },
      )) as Answer;
    } catch (error) {
      if (error instanceof ApiRequestError) throw error; // the guard
      guard();
      const failure =
        error instanceof ApiConnectionError ? error : new ApiConnectionError(connectionFailureText(session.base));
      if (sameCheck()) this.setStatus({ state: "offline", message: failure.message });
      throw failure;
    }

    guard();
    if (sameCheck()) this.setStatus({ state: "online", message: "" });
    if (answer.status >= 200 && answer.status <= 299) return answer.body;

    const error = buildRequestError(answer.status, answer.body as Record<string, unknown>);
    if (answer.status === 401 && session.token && error.code === "unauthorized") this.signOut();
    throw error;
  }
}
