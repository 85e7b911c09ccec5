// Service client: the session (token and server address), the server status,
// and the one `request` through which every screen and panel talks to the service.
import { LatestAnswer } from "../latest";
import { API_TEXT, ApiConnectionError, ApiRequestError } from "./errors";
import {
  REQUEST_TIMEOUT_MS,
  buildRequestError,
  checkReadiness,
  connectionFailureText,
  exchange,
  joinUrl,
  normalizeBase,
  readAnswer,
  type Answer,
  type RequestOptions,
  type ServiceRequest,
} from "./http";

export const DEFAULT_BASE = "http://localhost:4000";
export const BASE_STORAGE_KEY = "iv-api";
/** Earlier builds kept the token here; it is only ever removed now. */
export const LEGACY_SESSION_KEY = "iv-session";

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
  /** Readiness checks: only the newest one, for the current base, sets the status. */
  private readonly checks = new LatestAnswer();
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
      this.checks.drop(); // abandons the check of the old base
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
    const current = this.checks.begin(() => forBase === this.base);
    this.setStatus({ state: "checking", message: "" });
    const settle = (status: ServerStatus) => {
      if (current()) this.setStatus(status);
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
    // A call's outcome sets the status only while no readiness check has started since.
    const sameCheck = this.checks.watch();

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
