// @vitest-environment node
import { http, HttpResponse } from "msw";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  API_TEXT,
  ApiConnectionError,
  ApiRequestError,
  ServiceClient,
  checkReadiness,
  connectionFailureText,
  errorText,
  normalizeBase,
  postJson,
  type KeyValueStore,
} from ".";
import { BASE, deferred, json, raw, server, useServiceDouble } from "../../test/msw";

useServiceDouble();

const WAIT = { timeout: 5000 };

function memoryStore(initial: Record<string, string> = {}): KeyValueStore & { data: Map<string, string> } {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (key) => data.get(key) ?? null,
    setItem: (key, value) => void data.set(key, value),
    removeItem: (key) => void data.delete(key),
  };
}

function healthy() {
  return http.get(`${BASE}/health`, () => json({ ok: true, service: "ilvara-api" }));
}

/** A started client whose first readiness check has settled online. */
async function onlineClient(token = ""): Promise<ServiceClient> {
  server.use(healthy());
  const client = new ServiceClient({ local: memoryStore(), session: memoryStore() });
  client.start();
  await vi.waitFor(() => expect(client.getSnapshot().status.state).toBe("online"), WAIT);
  client.setToken(token);
  return client;
}

async function failure(promise: Promise<unknown>): Promise<unknown> {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  throw new Error("expected a failure");
}

describe("address normalisation", () => {
  it.each([
    ["https://api.example.test/api///", "https://api.example.test/api"],
    ["https://api.example.test/api/", "https://api.example.test/api"],
    ["https://api.example.test/", "https://api.example.test"],
    ["https://api.example.test:443/api", "https://api.example.test/api"],
    ["https://api.example.test:8443", "https://api.example.test:8443"],
    ["HTTPS://API.Example.TEST/Api", "https://api.example.test/Api"],
    ["http://127.0.0.1:4000/", "http://127.0.0.1:4000"],
    ["http://[::1]:4000", "http://[::1]:4000"],
    ["http://localhost:4000", "http://localhost:4000"],
    ["http://LOCALHOST:4000/", "http://localhost:4000"],
    ["https://api.example.test/api?", "https://api.example.test/api"],
    ["  https://api.example.test/api  ", "https://api.example.test/api"],
  ])("%s → %s", (text, expected) => {
    expect(normalizeBase(text)).toBe(expected);
  });

  it.each([
    ["plain HTTP to another host", "http://api.example.test"],
    ["plain HTTP to a private address", "http://192.168.1.10:4000"],
    ["FTP", "ftp://api.example.test"],
    ["user name and password", "https://user:secret@api.example.test/api"],
    ["user name alone", "https://user@api.example.test/api"],
    ["a query", "https://api.example.test/api?tenant=1"],
    ["a fragment", "https://api.example.test/api#top"],
    ["not a URL", "api.example.test"],
    ["empty", ""],
  ])("rejects %s", (_case, text) => {
    expect(normalizeBase(text)).toBeNull();
  });

  it.each([
    ["http://localhost:4000", API_TEXT.noLocalConnection],
    ["HTTP://127.0.0.1:4000", API_TEXT.noLocalConnection],
    ["https://[::1]:8443/api", API_TEXT.noLocalConnection],
    ["https://api.example.test/api", API_TEXT.noConnection],
    ["http://localhost.example.test", API_TEXT.noConnection],
  ])("connection text for %s", (base, expected) => {
    expect(connectionFailureText(base)).toBe(expected);
  });
});

describe("readiness check", () => {
  const cases: Array<[string, () => Response | Promise<Response>, string | null]> = [
    ["ready", () => json({ ok: true, service: "ilvara-api" }), null],
    ["ok as the string true", () => json({ ok: "true", service: "ilvara-api" }), API_TEXT.notReady],
    ["ok false", () => json({ ok: false, service: "ilvara-api" }), API_TEXT.notReady],
    ["no service member", () => json({ ok: true }), API_TEXT.notIlvara],
    ["another service", () => json({ ok: true, service: "other-api" }), API_TEXT.notIlvara],
    ["an array", () => json([]), API_TEXT.notIlvara],
    ["503", () => json({ ok: false, service: "ilvara-api" }, 503), API_TEXT.unavailable],
    ["404 with JSON", () => json({ error: "not_found" }, 404), API_TEXT.notReady],
    ["an HTML page", () => raw("<html></html>", 200, "text/html"), API_TEXT.otherSite],
    ["broken JSON", () => raw("{", 200, "application/json"), API_TEXT.unreadable],
    [
      "a redirect",
      () => new HttpResponse(null, { status: 302, headers: { Location: "https://elsewhere.example.test/" } }),
      API_TEXT.noLocalConnection,
    ],
    ["no connection", () => HttpResponse.error(), API_TEXT.noLocalConnection],
  ];

  it.each(cases)("%s", async (_case, answer, expected) => {
    server.use(http.get(`${BASE}/health`, answer));
    if (expected === null) {
      await expect(checkReadiness(BASE)).resolves.toBeUndefined();
    } else {
      const error = await failure(checkReadiness(BASE));
      expect(error).toBeInstanceOf(ApiConnectionError);
      expect((error as Error).message).toBe(expected);
    }
  });

  it("asks without authorisation and forbids caching", async () => {
    let seen: Request | undefined;
    server.use(
      http.get(`${BASE}/health`, ({ request }) => {
        seen = request;
        return json({ ok: true, service: "ilvara-api" });
      }),
    );
    const client = new ServiceClient({ local: memoryStore(), session: memoryStore() });
    client.start();
    client.setToken("secret-token");
    await vi.waitFor(() => expect(client.getSnapshot().status.state).toBe("online"), WAIT);
    expect(seen?.headers.get("Authorization")).toBeNull();
    expect(seen?.cache).toBe("no-store");
  });

  it("gives up after 5 seconds with the connection text", async () => {
    vi.useFakeTimers();
    try {
      const fetchStub = vi.fn(
        (_url: RequestInfo | URL, init?: RequestInit) =>
          new Promise<Response>((_resolve, reject) => {
            init?.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
          }),
      );
      vi.stubGlobal("fetch", fetchStub);
      const outcome = failure(checkReadiness("https://api.example.test"));
      await vi.advanceTimersByTimeAsync(4_999);
      expect(fetchStub.mock.calls[0][1]?.signal?.aborted).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(((await outcome) as Error).message).toBe(API_TEXT.noConnection);
    } finally {
      vi.useRealTimers();
      vi.unstubAllGlobals();
    }
  });
});

describe("reading answers and building errors", () => {
  type Expected =
    | { kind: "connection"; message: string }
    | { kind: "request"; code: string; message: string; status: number };
  const long = "я".repeat(1001);
  const cases: Array<[string, () => Response, Expected, "online" | "offline"]> = [
    ["404 HTML page", () => raw("<h1>Not found</h1>", 404, "text/html"), { kind: "connection", message: API_TEXT.otherSite }, "offline"],
    ["502 HTML page", () => raw("<h1>Bad gateway</h1>", 502, "text/html; charset=utf-8"), { kind: "connection", message: API_TEXT.unavailable }, "offline"],
    ["204 without JSON", () => raw(null, 204), { kind: "connection", message: API_TEXT.otherSite }, "offline"],
    ["200 with broken JSON", () => raw("{\"a\":", 200, "application/json"), { kind: "connection", message: API_TEXT.unreadable }, "offline"],
    ["500 with broken JSON", () => raw("{", 500, "application/json"), { kind: "connection", message: API_TEXT.unavailable }, "offline"],
    ["400 without error member", () => json({ message: "Что-то не так" }, 400), { kind: "connection", message: API_TEXT.unreadable }, "offline"],
    ["400 with blank error", () => json({ error: "  ", message: "x" }, 400), { kind: "connection", message: API_TEXT.unreadable }, "offline"],
    ["503 JSON without error", () => json({ status: "down" }, 503), { kind: "connection", message: API_TEXT.unavailable }, "offline"],
    ["media type in capitals with parameters", () => raw("{\"error\":\"x_y\",\"message\":\"Ошибка\"}", 400, " Application/JSON ; charset=utf-8"), { kind: "request", code: "x_y", message: "Ошибка (400)", status: 400 }, "online"],
    ["400 with code and message", () => json({ error: "validation_failed", message: "Проверьте поля" }, 400), { kind: "request", code: "validation_failed", message: "Проверьте поля (400)", status: 400 }, "online"],
    ["code with a capital letter", () => json({ error: "Bad_Input", message: "Неверно" }, 400), { kind: "request", code: "request_failed", message: "Неверно (400)", status: 400 }, "online"],
    ["code with a hyphen", () => json({ error: "bad-input", message: "Неверно" }, 400), { kind: "request", code: "request_failed", message: "Неверно (400)", status: 400 }, "online"],
    ["code of 81 characters", () => json({ error: "a".repeat(81) }, 400), { kind: "request", code: "request_failed", message: "Запрос не выполнен (400)", status: 400 }, "online"],
    ["code without message", () => json({ error: "forbidden" }, 403), { kind: "request", code: "forbidden", message: "forbidden (403)", status: 403 }, "online"],
    ["request_failed without message", () => json({ error: "request_failed" }, 400), { kind: "request", code: "request_failed", message: "Запрос не выполнен (400)", status: 400 }, "online"],
    ["empty message", () => json({ error: "conflict", message: "" }, 409), { kind: "request", code: "conflict", message: "conflict (409)", status: 409 }, "online"],
    ["message of 1,001 characters", () => json({ error: "too_long", message: long }, 400), { kind: "request", code: "too_long", message: "too_long (400)", status: 400 }, "online"],
    ["message of 1,000 characters", () => json({ error: "x", message: long.slice(1) }, 400), { kind: "request", code: "x", message: `${long.slice(1)} (400)`, status: 400 }, "online"],
    ["message that is not a string", () => json({ error: "x", message: 5 }, 400), { kind: "request", code: "x", message: "x (400)", status: 400 }, "online"],
    ["409 mismatch without error", () => json({ result: "mismatch", message: "Настройки отличаются" }, 409), { kind: "request", code: "request_failed", message: "Настройки отличаются (409)", status: 409 }, "online"],
    ["409 duplicate without error", () => json({ result: "duplicate", message: "Уже отправлено" }, 409), { kind: "request", code: "request_failed", message: "Уже отправлено (409)", status: 409 }, "online"],
    ["409 mismatch with blank message", () => json({ result: "mismatch", message: " " }, 409), { kind: "connection", message: API_TEXT.unreadable }, "offline"],
    ["mismatch body with status 400", () => json({ result: "mismatch", message: "Настройки отличаются" }, 400), { kind: "connection", message: API_TEXT.unreadable }, "offline"],
    ["a redirect", () => new HttpResponse(null, { status: 307, headers: { Location: "https://elsewhere.example.test/orders" } }), { kind: "connection", message: API_TEXT.noLocalConnection }, "offline"],
    ["no connection", () => HttpResponse.error(), { kind: "connection", message: API_TEXT.noLocalConnection }, "offline"],
  ];

  it.each(cases)("%s", async (_case, answer, expected, state) => {
    const client = await onlineClient("token-1");
    server.use(http.get(`${BASE}/orders`, answer));
    const error = await failure(client.request("/orders"));
    if (expected.kind === "connection") {
      expect(error).toBeInstanceOf(ApiConnectionError);
      expect(error).toMatchObject({ name: "ApiConnectionError", message: expected.message });
    } else {
      expect(error).toBeInstanceOf(ApiRequestError);
      expect(error).toMatchObject({
        name: "ApiRequestError",
        code: expected.code,
        message: expected.message,
        status: expected.status,
      });
      expect((error as ApiRequestError).details).toBeUndefined();
    }
    expect(client.getSnapshot().status).toEqual({
      state,
      message: state === "offline" ? (error as Error).message : "",
    });
  });

  it("yields the parsed body of a 2xx answer and brings the status back online", async () => {
    const client = await onlineClient("token-1");
    server.use(http.get(`${BASE}/orders`, () => raw("{", 200, "application/json")));
    await failure(client.request("/orders"));
    expect(client.getSnapshot().status.state).toBe("offline");
    server.use(http.get(`${BASE}/orders`, () => json([{ id: "o1" }])));
    await expect(client.request("/orders")).resolves.toEqual([{ id: "o1" }]);
    expect(client.getSnapshot().status).toEqual({ state: "online", message: "" });
  });

  it.each([
    ["a canonical id", "0F8FAD5B-D9CB-469F-A165-70867728950E", { existingId: "0F8FAD5B-D9CB-469F-A165-70867728950E" }],
    ["a shortened id", "0f8fad5b-d9cb-469f-a165-70867728950", undefined],
    ["a number", 7, undefined],
  ])("duplicate scan details with %s", async (_case, existingId, details) => {
    const client = await onlineClient("token-1");
    server.use(
      http.post(`${BASE}/km/scan`, () => json({ error: "km_duplicate_scan", message: "Уже сканирован", existingId }, 409)),
    );
    const error = (await failure(client.request("/km/scan", postJson({ code: "x" })))) as ApiRequestError;
    expect(error.details).toEqual(details);
    expect(error.message).toBe("Уже сканирован (409)");
  });

  it("ignores existingId for other codes", async () => {
    const client = await onlineClient("token-1");
    server.use(
      http.get(`${BASE}/x`, () => json({ error: "other", existingId: "0f8fad5b-d9cb-469f-a165-70867728950e" }, 409)),
    );
    expect(((await failure(client.request("/x"))) as ApiRequestError).details).toBeUndefined();
  });
});

describe("order export", () => {
  it.each([
    ["/orders/export", true],
    ["/orders/export?store=abc", true],
    ["/orders/exporter", false],
  ])("%s reads CSV: %s", async (path, csv) => {
    const client = await onlineClient("token-1");
    server.use(http.get(`${BASE}${path.split("?")[0]}`, () => raw("id;status\n1;new\n", 200, "text/csv; charset=utf-8")));
    if (csv) {
      await expect(client.request(path)).resolves.toBe("id;status\n1;new\n");
    } else {
      expect(((await failure(client.request(path))) as Error).message).toBe(API_TEXT.otherSite);
    }
  });

  it("refuses JSON where a file was asked for, and reads an error answer as JSON", async () => {
    const client = await onlineClient("token-1");
    server.use(http.get(`${BASE}/orders/export`, () => json({ orders: [] })));
    const notCsv = await failure(client.request("/orders/export?store=wb-1"));
    expect(notCsv).toBeInstanceOf(ApiConnectionError);
    expect((notCsv as Error).message).toBe(API_TEXT.notCsv);

    server.use(http.get(`${BASE}/orders/export`, () => json({ error: "forbidden", message: "Нет прав" }, 403)));
    const denied = await failure(client.request("/orders/export?store=wb-1"));
    expect(denied).toBeInstanceOf(ApiRequestError);
    expect(denied).toMatchObject({ code: "forbidden", message: "Нет прав (403)", status: 403 });
  });
});

describe("headers", () => {
  async function headersOf(token: string, options?: Parameters<ServiceClient["request"]>[1]) {
    const client = await onlineClient(token);
    let seen: Headers | undefined;
    let method = "";
    let body = "";
    server.use(
      http.all(`${BASE}/probe`, async ({ request }) => {
        seen = request.headers;
        method = request.method;
        body = await request.text();
        return json({});
      }),
    );
    await client.request("/probe", options);
    return { headers: seen!, method, body };
  }

  it("sends a GET without content type or authorisation when signed out", async () => {
    const { headers, method } = await headersOf("");
    expect(method).toBe("GET");
    expect(headers.get("Content-Type")).toBeNull();
    expect(headers.get("Authorization")).toBeNull();
  });

  it("adds the content type for a body and the bearer token when signed in", async () => {
    const { headers, method, body } = await headersOf("tok-123", postJson({ email: "a@b.test" }));
    expect(method).toBe("POST");
    expect(body).toBe('{"email":"a@b.test"}');
    expect(headers.get("Content-Type")).toBe("application/json");
    expect(headers.get("Authorization")).toBe("Bearer tok-123");
  });

  it("lets the caller's own headers win", async () => {
    const { headers } = await headersOf("tok-123", {
      method: "POST",
      body: "{}",
      headers: { "Idempotency-Key": "k-1", "content-type": "application/merge-patch+json" },
    });
    expect(headers.get("Idempotency-Key")).toBe("k-1");
    expect(headers.get("Content-Type")).toBe("application/merge-patch+json");
  });

  it("posts an empty object when postJson has no body", () => {
    expect(postJson()).toEqual({ method: "POST", body: "{}" });
  });
});

describe("session guard", () => {
  const changes: Array<[string, (client: ServiceClient) => void]> = [
    ["sign-out", (client) => client.signOut()],
    ["a new token", (client) => client.setToken("token-2")],
    ["a new address", (client) => void client.connect("https://api.example.test/api")],
  ];

  it.each(changes)("a request made before %s sends nothing", async (_case, change) => {
    const client = await onlineClient("token-1");
    server.use(http.get("https://api.example.test/api/health", () => json({ ok: true, service: "ilvara-api" })));
    const stale = client.request;
    change(client);
    const hit = vi.fn();
    server.use(http.get(`${BASE}/orders`, () => (hit(), json([]))));
    const error = await failure(stale("/orders"));
    expect(error).toMatchObject({
      name: "ApiRequestError",
      status: 409,
      code: "session_changed",
      message: API_TEXT.sessionChanged,
    });
    expect(hit).not.toHaveBeenCalled();
  });

  it.each(changes)("an answer that arrives after %s is not delivered", async (_case, change) => {
    const client = await onlineClient("token-1");
    server.use(http.get("https://api.example.test/api/health", () => json({ ok: true, service: "ilvara-api" })));
    const gate = deferred();
    const arrived = deferred();
    server.use(
      http.get(`${BASE}/orders`, async () => {
        arrived.resolve();
        await gate.promise;
        return json({ error: "unauthorized", message: "Войдите снова" }, 401);
      }),
    );
    const pending = failure(client.request("/orders"));
    await arrived.promise;
    change(client);
    const tokenAfterChange = client.token;
    gate.resolve();
    expect(await pending).toMatchObject({ code: "session_changed" });
    // The stale 401 must not sign out whoever holds the session now.
    expect(client.token).toBe(tokenAfterChange);
  });

  it("hands out the same request until the session changes", async () => {
    const client = await onlineClient("token-1");
    const first = client.request;
    client.setToken("token-1");
    expect(client.request).toBe(first);
    client.setToken("token-2");
    expect(client.request).not.toBe(first);
  });
});

describe("sign-out by the service", () => {
  it("a 401 unauthorized while signed in empties the token", async () => {
    const client = await onlineClient("token-1");
    server.use(http.get(`${BASE}/me`, () => json({ error: "unauthorized", message: "Сессия истекла" }, 401)));
    const error = await failure(client.request("/me"));
    expect(error).toMatchObject({ code: "unauthorized", message: "Сессия истекла (401)" });
    expect(client.token).toBe("");
  });

  it.each([
    ["another code with 401", "token-1", { error: "mfa_required", message: "Нужен код" }, 401, "token-1"],
    ["unauthorized with 403", "token-1", { error: "unauthorized" }, 403, "token-1"],
  ])("%s keeps the session", async (_case, token, body, status, after) => {
    const client = await onlineClient(token);
    server.use(http.get(`${BASE}/me`, () => json(body, status)));
    await failure(client.request("/me"));
    expect(client.token).toBe(after);
  });

  it("an error at sign-in without a token reaches the caller with its code", async () => {
    const client = await onlineClient("");
    server.use(
      http.post(`${BASE}/auth/login`, () => json({ error: "mfa_required", message: "Введите код" }, 401)),
    );
    const error = await failure(client.request("/auth/login", postJson({ email: "a@b.test", password: "p" })));
    expect(error).toMatchObject({ code: "mfa_required", message: "Введите код (401)", status: 401 });
    expect(client.getSnapshot().ready).toBe(true);
  });
});

describe("server status and check generation", () => {
  it("a request overtaken by a readiness check leaves the status to the check", async () => {
    const client = await onlineClient("token-1");
    const gate = deferred();
    const arrived = deferred();
    server.use(
      http.get(`${BASE}/orders`, async () => {
        arrived.resolve();
        await gate.promise;
        return HttpResponse.error();
      }),
    );
    const pending = failure(client.request("/orders"));
    await arrived.promise;
    client.checkConnection();
    await vi.waitFor(() => expect(client.getSnapshot().status.state).toBe("online"), WAIT);
    gate.resolve();
    expect(await pending).toBeInstanceOf(ApiConnectionError);
    expect(client.getSnapshot().status).toEqual({ state: "online", message: "" });
  });

  it("the check of an abandoned address does not report", async () => {
    const gate = deferred();
    server.use(
      http.get(`${BASE}/health`, async () => {
        await gate.promise;
        return HttpResponse.error();
      }),
      http.get("https://api.example.test/health", () => json({ ok: true, service: "ilvara-api" })),
    );
    const client = new ServiceClient({ local: memoryStore(), session: memoryStore() });
    client.start();
    expect(client.getSnapshot().status.state).toBe("checking");
    client.connect("https://api.example.test");
    await vi.waitFor(() => expect(client.getSnapshot().status.state).toBe("online"), WAIT);
    gate.resolve();
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(client.getSnapshot().status).toEqual({ state: "online", message: "" });
  });

  it("fails a request after 20 seconds as a lost connection", async () => {
    const client = await onlineClient("token-1");
    vi.useFakeTimers();
    try {
      vi.stubGlobal(
        "fetch",
        (_url: RequestInfo | URL, init?: RequestInit) =>
          new Promise<Response>((_resolve, reject) => {
            init?.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
          }),
      );
      const outcome = failure(client.request("/orders"));
      await vi.advanceTimersByTimeAsync(19_999);
      expect(client.getSnapshot().status.state).toBe("online");
      await vi.advanceTimersByTimeAsync(1);
      expect(((await outcome) as Error).message).toBe(API_TEXT.noLocalConnection);
      expect(client.getSnapshot().status).toEqual({ state: "offline", message: API_TEXT.noLocalConnection });
    } finally {
      vi.useRealTimers();
      vi.unstubAllGlobals();
    }
  });

  it("counts a body still arriving at the deadline as unreadable", async () => {
    const client = await onlineClient("token-1");
    vi.useFakeTimers();
    try {
      vi.stubGlobal("fetch", (_url: RequestInfo | URL, init?: RequestInit) => {
        const body = new ReadableStream<Uint8Array>({
          start(controller) {
            controller.enqueue(new TextEncoder().encode("[1,"));
            init?.signal?.addEventListener("abort", () => controller.error(new DOMException("aborted", "AbortError")));
          },
        });
        return Promise.resolve(new Response(body, { status: 200, headers: { "Content-Type": "application/json" } }));
      });
      const outcome = failure(client.request("/orders"));
      await vi.advanceTimersByTimeAsync(20_000);
      expect(((await outcome) as Error).message).toBe(API_TEXT.unreadable);
    } finally {
      vi.useRealTimers();
      vi.unstubAllGlobals();
    }
  });
});

describe("start and address changes", () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ["a valid stored address", "https://api.example.test/api/", "https://api.example.test/api", "https://api.example.test/api/"],
    ["an unacceptable stored address", "http://api.example.test", "http://localhost:4000", null],
    ["no stored address", null, "http://localhost:4000", null],
  ])("starts with %s", (_case, stored, base, kept) => {
    server.use(http.get(/\/health$/, () => json({ ok: true, service: "ilvara-api" })));
    const local = memoryStore(stored === null ? {} : { "iv-api": stored });
    const session = memoryStore({ "iv-session": "leaked-token" });
    const client = new ServiceClient({ local, session });
    expect(client.getSnapshot().ready).toBe(false);
    client.start();
    expect(client.getSnapshot()).toMatchObject({ ready: true, session: { base, token: "" } });
    expect(local.data.get("iv-api") ?? null).toBe(kept);
    expect(session.data.has("iv-session")).toBe(false);
  });

  it("connecting to another address stores it, signs out and checks the new server", async () => {
    const local = memoryStore();
    server.use(healthy(), http.get("https://api.example.test/api/health", () => json({ ok: false, service: "ilvara-api" })));
    const client = new ServiceClient({ local, session: memoryStore() });
    client.start();
    client.setToken("token-1");
    expect(client.connect("https://api.example.test/api/")).toBe("https://api.example.test/api");
    expect(client.getSnapshot().session).toEqual({ token: "", base: "https://api.example.test/api" });
    expect(local.data.get("iv-api")).toBe("https://api.example.test/api");
    await vi.waitFor(
      () => expect(client.getSnapshot().status).toEqual({ state: "offline", message: API_TEXT.notReady }),
      WAIT,
    );
  });

  it("connecting to the same address still signs out", async () => {
    const client = await onlineClient("token-1");
    expect(client.connect("http://localhost:4000/")).toBe(BASE);
    expect(client.token).toBe("");
  });

  it("an unacceptable address changes nothing", async () => {
    const client = await onlineClient("token-1");
    const before = client.getSnapshot();
    expect(client.connect("http://api.example.test")).toBeNull();
    expect(client.getSnapshot()).toBe(before);
  });
});

describe("errorText", () => {
  it.each([
    [new ApiRequestError(400, "x", "Ошибка (400)"), "Ошибка (400)"],
    [new ApiConnectionError(API_TEXT.unavailable), API_TEXT.unavailable],
    [{ code: "rejected", message: "Принтер не найден" }, "Принтер не найден"],
    [new Error(""), API_TEXT.actionFailed],
    ["строка", API_TEXT.actionFailed],
    [null, API_TEXT.actionFailed],
    [{ message: 5 }, API_TEXT.actionFailed],
  ])("%#", (error, text) => {
    expect(errorText(error)).toBe(text);
  });
});
