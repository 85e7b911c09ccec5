import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { http } from "msw";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ServiceClient, type ServiceRequest } from "../../shared/api";
import {
  NativeCommandError,
  type MatrixPrintResult,
  type MatrixRequest,
  type NativePrinter,
  type PrinterInfo,
} from "../../shared/nativePrinter";
import type { Role } from "../../shared/profile";
import { BASE, deferred, json, server, useServiceDouble } from "../../test/msw";
import DuplicatorPanel from "./DuplicatorPanel";
import { GS } from "./model/rules";
import { KM_TEXT } from "./texts";

useServiceDouble();

const SERVER_TIME = Date.parse("2026-03-05T07:04:09Z");
const CODE = `0104600439931256215Ng%5LHX${GS}91EE06${GS}92YWJjZGVmZ2g=`;
const OTHER_CODE = `0104600439931256215Ng%5LHY${GS}91EE06${GS}92YWJjZGVmZ2g=`;
const MATRIX = {
  format: "gs1-datamatrix-ecc200",
  width: 10,
  height: 10,
  modules: Array.from({ length: 100 }, (_, i) => (i % 3 === 0 ? 1 : 0)),
  quietZoneModules: 2,
};
const PRINTERS: PrinterInfo[] = [
  { name: "Office", isDefault: false },
  { name: "Zebra ZD421", isDefault: true },
];

type Body = Record<string, unknown>;
type Intent = Body & { id: string };

let serial = 0;
const uuid = () => `00000000-0000-4000-8000-${String(++serial).padStart(12, "0")}`;

/**
 * The KM routes of the service as a small in-memory double: what the panel sent
 * is recorded, and each answer can be replaced per test.
 */
class KmService {
  access: Body = { allowed: true, reason: "ok" };
  history: Intent[] = [];
  ttlMs = 15 * 60 * 1000;
  /** The service's clock; the tests that move time replace it. */
  clock = () => SERVER_TIME;
  sessions: string[] = [];
  creates: Body[] = [];
  reprints: { target: string; body: Body }[] = [];
  claims: string[] = [];
  results: { id: string; body: Body }[] = [];
  verifies: { id: string; body: Body }[] = [];
  previews = 0;
  paths: string[] = [];
  intents = new Map<string, Intent>();
  createAnswer?: (body: Body) => Response | undefined;
  claimAnswer?: (claim: Body) => Body;
  resultAnswer?: () => Response | undefined;
  verifyMatch = true;

  newIntent(body: Body, extra: Body = {}): Intent {
    const id = uuid();
    const intent: Intent = {
      id,
      createdAt: new Date(this.clock()).toISOString(),
      state: "ready",
      created: true,
      sessionId: body.sessionId,
      settings: body.settings,
      matrix: MATRIX,
      payloadSha256: `sha-${id}`,
      ...extra,
    };
    this.intents.set(id, intent);
    return intent;
  }

  handlers() {
    const read = async (request: Request) => (await request.json()) as Body;
    return [
      http.all(`${BASE}/km/*`, ({ request }) => {
        this.paths.push(`${request.method} ${new URL(request.url).pathname}`);
        return undefined;
      }),
      http.get(`${BASE}/km/access`, () => json(this.access)),
      http.get(`${BASE}/km/print-intents`, () => json(this.history)),
      http.post(`${BASE}/km/preview`, async ({ request }) => {
        this.previews += 1;
        const body = await read(request);
        return json({ matrix: MATRIX, settings: body.settings, scan: { length: 1, gsCount: 0 } });
      }),
      http.post(`${BASE}/km/sessions`, () => {
        const id = uuid();
        this.sessions.push(id);
        return json({ id, expiresAt: new Date(this.clock() + this.ttlMs).toISOString() }, 201);
      }),
      http.post(`${BASE}/km/print-intents`, async ({ request }) => {
        const body = await read(request);
        this.creates.push(body);
        const replaced = this.createAnswer?.(body);
        if (replaced) return replaced;
        return json(this.newIntent(body), 201);
      }),
      http.post(`${BASE}/km/print-intents/:id/reprint`, async ({ request, params }) => {
        const body = await read(request);
        this.reprints.push({ target: String(params.id), body });
        return json(this.newIntent(body, { reprintOf: params.id, reason: body.reason }), 201);
      }),
      http.post(`${BASE}/km/print-intents/:id/claim`, ({ params }) => {
        const id = String(params.id);
        this.claims.push(id);
        const intent = this.intents.get(id);
        if (!intent) return json({ error: "not_found", message: "Задание печати не найдено." }, 404);
        const claim: Body = {
          id,
          state: "claimed",
          dispatchId: uuid(),
          payloadBase64: "eyJtYXRyaXgiOnt9fQ==",
          payloadSha256: intent.payloadSha256,
          settings: intent.settings,
        };
        return json(this.claimAnswer ? this.claimAnswer(claim) : claim);
      }),
      http.post(`${BASE}/km/print-intents/:id/result`, async ({ request, params }) => {
        this.results.push({ id: String(params.id), body: await read(request) });
        return this.resultAnswer?.() ?? json({ ok: true });
      }),
      http.post(`${BASE}/km/print-intents/:id/verify`, async ({ request, params }) => {
        this.verifies.push({ id: String(params.id), body: await read(request) });
        return json({ id: params.id, match: this.verifyMatch });
      }),
    ];
  }
}

interface PrinterDouble extends NativePrinter {
  calls: MatrixRequest[];
}

function printerDouble(
  print: (request: MatrixRequest, call: number) => Promise<MatrixPrintResult> = async (_r, call) => spooled(100 + call),
  list: () => Promise<PrinterInfo[]> = async () => PRINTERS,
): PrinterDouble {
  const calls: MatrixRequest[] = [];
  return {
    calls,
    list,
    printMatrix: (request) => {
      calls.push(request);
      return print(request, calls.length);
    },
    print: () => Promise.reject(new Error("labels are not printed here")),
  };
}

function spooled(jobId: number): MatrixPrintResult {
  return {
    jobId,
    status: "spooled",
    actualDpiX: 203,
    actualDpiY: 203,
    moduleDots: 3,
    moduleDotsY: 3,
    paperWidthMm: 58,
    paperHeightMm: 40,
  };
}

function signedInRequest(): ServiceRequest {
  const client = new ServiceClient({ local: null, session: null });
  client.setToken("token-worker");
  return client.request;
}

function renderPanel(
  options: {
    role?: Role;
    printer?: PrinterDouble;
    km?: KmService;
    serverNow?: number;
    serverClock?: () => number;
    user?: ReturnType<typeof userEvent.setup>;
  } = {},
) {
  const km = options.km ?? new KmService();
  server.use(...km.handlers());
  const printer = (options.printer ?? printerDouble()) as PrinterDouble;
  const request = signedInRequest();
  const user = options.user ?? userEvent.setup({ delay: null });
  const props = {
    request,
    role: options.role ?? ("worker" as Role),
    serverNow: options.serverNow ?? SERVER_TIME,
    ...(options.serverClock ? { serverClock: options.serverClock } : {}),
    nativePrinter: printer,
  };
  const view = render(<DuplicatorPanel {...props} />);
  return { km, printer, user, view, props };
}

const scanField = () => screen.getByLabelText(KM_TEXT.scanLabel) as HTMLTextAreaElement;
const alertText = () => screen.queryAllByRole("alert").map((node) => node.textContent);
const button = (name: string) => screen.getByRole("button", { name });
const autoLine = () => screen.getByText(/^Автопечать|^Режим контрольного/, { selector: ".km-state b" });

async function ready(km: KmService) {
  // The first refresh has stored the access and the printer list has arrived.
  await waitFor(() => expect(km.paths).toContain("GET /km/access"));
  await waitFor(() => expect(screen.getByRole("option", { name: "Zebra ZD421 · по умолчанию" })).toBeInTheDocument());
}

const reloads = (km: KmService) => km.paths.filter((path) => path === "GET /km/print-intents").length;

/** A copy's outcome on screen, and the history refresh that starts once it is drawn. */
async function outcomeAndRefresh(km: KmService, jobId: number, before = reloads(km)) {
  await screen.findByText(KM_TEXT.spooled(jobId));
  await waitFor(() => expect(reloads(km)).toBeGreaterThan(before));
}

/** Fills in the open reprint section with a reason, confirms it and asks for the copy. */
async function confirmReprint(user: ReturnType<typeof userEvent.setup>, reason: string) {
  const section = screen.getByRole("region", { name: KM_TEXT.reprintHeading });
  await user.type(within(section).getByLabelText(KM_TEXT.reprintReason), reason);
  await user.click(within(section).getByLabelText(KM_TEXT.reprintConfirm));
  await user.click(within(section).getByRole("button", { name: KM_TEXT.reprintGo }));
}

async function enterScan(user: ReturnType<typeof userEvent.setup>, scan: string) {
  const field = scanField();
  fireEvent.change(field, { target: { value: scan } });
  field.focus();
  await user.keyboard("{Enter}");
}

/** Previews CODE, confirms it and switches auto-print on. */
async function switchOn(user: ReturnType<typeof userEvent.setup>, km: KmService) {
  await ready(km);
  await enterScan(user, CODE);
  await screen.findByText(KM_TEXT.previewDone);
  await user.click(screen.getByLabelText(KM_TEXT.previewConfirmed));
  await user.click(button(KM_TEXT.switchOn));
  await screen.findByText(KM_TEXT.sessionOn);
  expect(autoLine().textContent).toMatch(/^Автопечать включена · до /);
}

async function settled() {
  await waitFor(() => expect(scanField()).not.toHaveAttribute("readonly"));
}

beforeEach(() => {
  // jsdom has no canvas; the drawing itself is tested with MatrixPreview.
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
});

afterEach(() => {
  vi.useRealTimers();
});

describe("printing one copy per scan", () => {
  it("two quick Enters print one copy; the same scan again is refused and offers a reprint of its intent", async () => {
    const { km, printer, user } = renderPanel();
    await switchOn(user, km);

    const field = scanField();
    fireEvent.change(field, { target: { value: CODE } });
    // Both presses arrive before any redraw: the second must meet the busy marker.
    fireEvent.keyDown(field, { key: "Enter" });
    fireEvent.keyDown(field, { key: "Enter" });
    await screen.findByText(KM_TEXT.spooled(101));
    expect(printer.calls).toHaveLength(1);
    expect(km.creates).toHaveLength(1);
    const [intentId] = km.claims;
    expect(km.creates[0]).toMatchObject({
      sessionId: km.sessions[0],
      scan: CODE,
      settings: { printerName: "Zebra ZD421", paperWidthMm: 58, paperHeightMm: 40, marginMm: 2, offsetXmm: 0, offsetYmm: 0 },
    });
    expect(printer.calls[0]).toEqual({
      intentId,
      dispatchId: km.results[0].body.dispatchId,
      payloadBase64: "eyJtYXRyaXgiOnt9fQ==",
      payloadSha256: `sha-${intentId}`,
    });
    expect(km.results).toEqual([{ id: intentId, body: { dispatchId: expect.any(String), outcome: "spooled", jobId: 101 } }]);
    expect(screen.getByText(/^Драйвер сообщил/).textContent).toBe(
      "Драйвер сообщил 203 × 203 DPI · 3 точек на модуль · 58 × 40 мм. Это результат очереди, а не подтверждение физической печати.",
    );
    // The session stays on for the next scan and the field is emptied for it.
    expect(field.value).toBe("");
    expect(autoLine().textContent).toMatch(/^Автопечать включена/);

    await enterScan(user, CODE);
    await waitFor(() => expect(alertText()).toEqual([KM_TEXT.usedScan]));
    // The refused code stays, selected, so the scanner's next code replaces it.
    await waitFor(() => expect(document.activeElement).toBe(field));
    expect([field.value, field.selectionStart, field.selectionEnd]).toEqual([CODE, 0, CODE.length]);
    expect(km.creates).toHaveLength(1);
    expect(printer.calls).toHaveLength(1);
    expect(autoLine()).toHaveTextContent(KM_TEXT.autoOff);

    // The reprint section is for the intent that the scan produced.
    await confirmReprint(user, "  Этикетка смялась в принтере  ");
    await outcomeAndRefresh(km, 102);
    expect(km.reprints).toEqual([
      {
        target: intentId,
        body: {
          sessionId: km.sessions[1],
          requestId: expect.stringMatching(/^[0-9a-f-]{36}$/),
          reason: "Этикетка смялась в принтере",
          settings: km.creates[0].settings,
        },
      },
    ]);
    expect(km.reprints[0].body.requestId).not.toBe(km.creates[0].requestId);
    expect(km.results.map((r) => r.body.outcome)).toEqual(["spooled", "spooled"]);
    // After the reprint, auto-print stays off and the section is closed.
    expect(screen.queryByRole("region", { name: KM_TEXT.reprintHeading })).toBeNull();
    expect(autoLine()).toHaveTextContent(KM_TEXT.autoOff);
  });

  it("the status and driver answer cleared at Enter are gone for the operator but keep their place until the outcome", async () => {
    const second = deferred<MatrixPrintResult>();
    const printer = printerDouble((_request, call) => (call === 1 ? Promise.resolve(spooled(101)) : second.promise));
    const { km, user } = renderPanel({ printer });
    await switchOn(user, km);
    await enterScan(user, CODE);
    await screen.findByText(KM_TEXT.spooled(101));

    await enterScan(user, OTHER_CODE);
    await waitFor(() => expect(printer.calls).toHaveLength(2));
    // Cleared: no status, no driver answer, for sight or for assistive technology...
    expect(screen.queryAllByRole("status").map((node) => node.textContent)).not.toContain(KM_TEXT.spooled(101));
    const held = document.querySelectorAll(".km-held");
    expect([...held].map((node) => node.textContent?.slice(0, 16))).toEqual([
      KM_TEXT.spooled(101).slice(0, 16),
      "Драйвер сообщил ",
    ]);
    for (const node of held) {
      expect(node.getAttribute("aria-hidden")).toBe("true");
      expect(node.getAttribute("role")).toBeNull();
    }
    // ...and the outcome takes their place.
    const before = reloads(km);
    await act(async () => {
      second.resolve(spooled(102));
      await second.promise;
    });
    await outcomeAndRefresh(km, 102, before);
    expect(document.querySelectorAll(".km-held")).toHaveLength(0);
  });

  it("a scan the service already holds stops auto-print and opens the reprint section for the existing intent", async () => {
    const km = new KmService();
    const existing = "3f2a9c1e-0b4d-4c6e-8a10-5d7e9f001122";
    km.createAnswer = () =>
      json(
        { error: "km_duplicate_scan", message: "Этот код маркировки уже есть в истории компании.", existingId: existing },
        409,
      );
    const { printer, user } = renderPanel({ km });
    await switchOn(user, km);
    await enterScan(user, CODE);
    await waitFor(() => expect(alertText()).toEqual(["Этот код маркировки уже есть в истории компании. (409)"]));
    expect(autoLine()).toHaveTextContent(KM_TEXT.autoOff);
    expect(km.claims).toEqual([]);
    expect(km.results).toEqual([]);

    await confirmReprint(user, "Оригинал повреждён при сборке");
    await outcomeAndRefresh(km, 101);
    expect(km.reprints.map((r) => r.target)).toEqual([existing]);
    expect(printer.calls).toHaveLength(1);
  });
});

describe("the outcome reported after a claim", () => {
  const rejected = { code: "rejected", message: "Принтер или диспетчер печати Windows недоступен" };
  const already = { code: "unknown", message: "Это задание уже передавалось в нативную печать. Автоматический повтор запрещён" };

  it.each([
    ["a confirmed job", async () => spooled(7), { outcome: "spooled", jobId: 7 }, KM_TEXT.spooled(7)],
    ["a rejected native failure", () => Promise.reject(rejected), { outcome: "failed" }, rejected.message],
    ["an unknown native failure", () => Promise.reject(already), { outcome: "unknown" }, already.message],
    [
      "a bridge failure without a code",
      () => Promise.reject(new NativeCommandError("invalid args `request` for command `print_matrix`")),
      { outcome: "unknown" },
      "invalid args `request` for command `print_matrix`",
    ],
    ["a failure without any text", () => Promise.reject({ code: "rejected" }), { outcome: "failed" }, KM_TEXT.dispatchUnknown],
    ["job number 0", async () => spooled(0), { outcome: "unknown" }, KM_TEXT.unconfirmed],
    ["a fractional job number", async () => spooled(2.5), { outcome: "unknown" }, KM_TEXT.unconfirmed],
    ["a status other than spooled", async () => ({ ...spooled(9), status: "queued" }) as never, { outcome: "unknown" }, KM_TEXT.unconfirmed],
  ] as const)("%s", async (_name, print, outcome, text) => {
    const { km, printer, user } = renderPanel({ printer: printerDouble(print as never) });
    await switchOn(user, km);
    await enterScan(user, CODE);
    await waitFor(() => expect(screen.getByText(text)).toBeInTheDocument());
    await settled();
    expect(printer.calls).toHaveLength(1);
    expect(km.results).toEqual([
      { id: km.claims[0], body: { dispatchId: printer.calls[0].dispatchId, ...outcome } },
    ]);
    if (outcome.outcome !== "spooled") expect(autoLine()).toHaveTextContent(KM_TEXT.autoOff);
  });

  it("a failed spooled report is shown but never followed by a second report", async () => {
    const km = new KmService();
    km.resultAnswer = () => json({ error: "km_result_recorded", message: "Результат уже записан." }, 409);
    const { printer, user } = renderPanel({ km });
    await switchOn(user, km);
    await enterScan(user, CODE);
    await waitFor(() => expect(alertText()).toEqual(["Результат уже записан. (409)"]));
    await settled();
    expect(printer.calls).toHaveLength(1);
    expect(km.results.map((r) => r.body.outcome)).toEqual(["spooled"]);
    expect(autoLine()).toHaveTextContent(KM_TEXT.autoOff);
  });

  it.each([
    [
      "a claim whose package digest differs from the intent's",
      (claim: Body) => ({ ...claim, payloadSha256: "0".repeat(64) }),
    ],
    ["a claim for another intent", (claim: Body) => ({ ...claim, id: "00000000-0000-4000-8000-999999999999" })],
    ["a claim with other settings", (claim: Body) => ({ ...claim, settings: { ...(claim.settings as Body), marginMm: 3 } })],
  ])("%s stops before the printer and reports failed", async (_name, claimAnswer) => {
    const km = new KmService();
    km.claimAnswer = claimAnswer;
    const { printer, user } = renderPanel({ km });
    await switchOn(user, km);
    await enterScan(user, CODE);
    await waitFor(() => expect(alertText()).toEqual([KM_TEXT.claimMismatch]));
    await settled();
    expect(printer.calls).toEqual([]);
    // Reported for the intent that was claimed, even when the answer names another one.
    expect(km.results).toEqual([{ id: km.claims[0], body: { dispatchId: expect.any(String), outcome: "failed" } }]);
  });

  it("a dispatch identifier handed to the printer once is refused the second time and reported failed", async () => {
    const km = new KmService();
    const repeated = "11111111-2222-4333-8444-555555555555";
    km.claimAnswer = (claim) => ({ ...claim, dispatchId: repeated });
    const { printer, user } = renderPanel({ km });
    await switchOn(user, km);
    await enterScan(user, CODE);
    await screen.findByText(KM_TEXT.spooled(101));
    await settled();
    await enterScan(user, OTHER_CODE);
    await waitFor(() => expect(alertText()).toEqual([KM_TEXT.alreadyDispatched]));
    await settled();
    expect(printer.calls.map((c) => c.dispatchId)).toEqual([repeated]);
    expect(km.results.map((r) => [r.id, r.body.outcome])).toEqual([
      [km.claims[0], "spooled"],
      [km.claims[1], "failed"],
    ]);
  });
});

describe("refusals before the claim", () => {
  it.each([
    [
      "an intent that is not new",
      (km: KmService) => {
        km.createAnswer = (body) => json({ ...km.newIntent(body), created: false }, 200);
      },
      KM_TEXT.alreadyProcessed,
      true,
    ],
    [
      "an intent that is not ready",
      (km: KmService) => {
        km.createAnswer = (body) => json({ ...km.newIntent(body), state: "spooled" }, 201);
      },
      KM_TEXT.alreadyProcessed,
      true,
    ],
    [
      "an intent of another print session",
      (km: KmService) => {
        km.createAnswer = (body) => json({ ...km.newIntent(body), sessionId: uuid() }, 201);
      },
      KM_TEXT.paramsChanged,
      true,
    ],
    [
      "an intent with other settings",
      (km: KmService) => {
        km.createAnswer = (body) =>
          json({ ...km.newIntent(body), settings: { ...(body.settings as Body), printerName: "Office" } }, 201);
      },
      KM_TEXT.paramsChanged,
      true,
    ],
    [
      "an intent with a broken matrix",
      (km: KmService) => {
        km.createAnswer = (body) => json({ ...km.newIntent(body), matrix: { ...MATRIX, quietZoneModules: 1 } }, 201);
      },
      KM_TEXT.paramsChanged,
      true,
    ],
  ])("%s: nothing is claimed or printed", async (_name, arrange, text, opensReprint) => {
    const km = new KmService();
    arrange(km);
    const { printer, user } = renderPanel({ km });
    await switchOn(user, km);
    await enterScan(user, CODE);
    await waitFor(() => expect(alertText()).toEqual([text]));
    await settled();
    expect(km.claims).toEqual([]);
    expect(km.results).toEqual([]);
    expect(printer.calls).toEqual([]);
    expect(autoLine()).toHaveTextContent(KM_TEXT.autoOff);
    expect(screen.queryByRole("region", { name: KM_TEXT.reprintHeading }) !== null).toBe(opensReprint);
  });

  it("a scan with a line break is refused without asking the service", async () => {
    const { km, user } = renderPanel();
    await switchOn(user, km);
    await enterScan(user, `0104600439931256\n21ABC`);
    await waitFor(() => expect(alertText()).toEqual([KM_TEXT.badScan]));
    expect(km.creates).toEqual([]);
  });
});

describe("late answers", () => {
  it.each([
    ["unmounted", "unmount"],
    ["given a new session", "new request"],
    ["given a new printer bridge", "new printer"],
  ] as const)("a dispatch whose panel was %s while printing reports nothing", async (_name, how) => {
    const pending = deferred<MatrixPrintResult>();
    const printer = printerDouble(() => pending.promise);
    const { km, user, view, props } = renderPanel({ printer });
    await switchOn(user, km);
    await enterScan(user, CODE);
    await waitFor(() => expect(printer.calls).toHaveLength(1));
    const seen = km.paths.length;

    if (how === "unmount") view.unmount();
    // A request of another, still valid client: only the panel's own generation can refuse the late answer.
    else if (how === "new request") view.rerender(<DuplicatorPanel {...props} request={signedInRequest()} />);
    else view.rerender(<DuplicatorPanel {...props} nativePrinter={printerDouble()} />);
    await act(async () => {
      pending.resolve(spooled(55));
      await pending.promise;
    });
    await new Promise((resolve) => setTimeout(resolve, 100));

    expect(km.results).toEqual([]);
    expect(km.paths.slice(seen).filter((path) => !path.startsWith("GET "))).toEqual([]);
    expect(screen.queryByText(KM_TEXT.spooled(55))).toBeNull();
    if (how !== "unmount") expect(autoLine()).toHaveTextContent(KM_TEXT.autoOff);
  });

  it("a failed native call after a reset reports nothing either", async () => {
    const pending = deferred<MatrixPrintResult>();
    const printer = printerDouble(() => pending.promise);
    const { km, user, view, props } = renderPanel({ printer });
    await switchOn(user, km);
    await enterScan(user, CODE);
    await waitFor(() => expect(printer.calls).toHaveLength(1));
    view.rerender(<DuplicatorPanel {...props} request={signedInRequest()} />);
    await act(async () => {
      pending.reject({ code: "unknown", message: "Нет подтверждения передачи этикетки." });
      await pending.promise.catch(() => undefined);
    });
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(km.results).toEqual([]);
    expect(alertText()).toEqual([]);
  });
});

describe("what stops auto-print", () => {
  let hidden = false;
  afterEach(() => {
    if (hidden) {
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "visible" });
      hidden = false;
    }
  });

  it.each([
    ["the window loses the focus", () => window.dispatchEvent(new Event("blur"))],
    ["the network goes offline", () => window.dispatchEvent(new Event("offline"))],
    [
      "the document is hidden",
      () => {
        hidden = true;
        Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
        document.dispatchEvent(new Event("visibilitychange"));
      },
    ],
  ])("%s: stopped with its text, and the next Enter asks for a preview", async (_name, happen) => {
    const { km, printer, user } = renderPanel();
    await switchOn(user, km);
    act(() => happen());
    expect(screen.getByText(KM_TEXT.stoppedByWindow)).toBeInTheDocument();
    expect(autoLine()).toHaveTextContent(KM_TEXT.autoOff);
    expect(screen.getByLabelText(KM_TEXT.previewConfirmed)).not.toBeChecked();

    await enterScan(user, CODE);
    await waitFor(() => expect(km.previews).toBe(2));
    expect(km.creates).toEqual([]);
    expect(printer.calls).toEqual([]);
  });

  it("the operator's button stops it with its own text", async () => {
    const { km, user } = renderPanel();
    await switchOn(user, km);
    await user.click(button(KM_TEXT.switchOff));
    expect(screen.getByText(KM_TEXT.stoppedByOperator)).toBeInTheDocument();
    expect(autoLine()).toHaveTextContent(KM_TEXT.autoOff);
  });

  it("a refresh that finds access refused stops it", async () => {
    const { km, user } = renderPanel();
    await switchOn(user, km);
    km.access = { allowed: false, reason: "suspended" };
    await user.click(button(KM_TEXT.historyRefresh));
    await waitFor(() => expect(autoLine()).toHaveTextContent(KM_TEXT.autoOff));
    expect(screen.getByText(KM_TEXT.accessRefused("suspended"))).toBeInTheDocument();
    expect(button(KM_TEXT.previewButton)).toBeDisabled();
  });

  it("a failed access check stays in the alert when the printer list arrives later and its default is chosen", async () => {
    const km = new KmService();
    const list = deferred<PrinterInfo[]>();
    const healthy = km.handlers.bind(km);
    km.handlers = () => [http.get(`${BASE}/km/access`, () => json({ error: "internal", message: "Сбой сервера." }, 500)), ...healthy()];
    renderPanel({ km, printer: printerDouble(undefined, () => list.promise) });
    await waitFor(() => expect(alertText()).toEqual(["Сбой сервера. (500)"]));
    list.resolve(PRINTERS);
    await waitFor(() => expect(screen.getByRole("option", { name: "Zebra ZD421 · по умолчанию" })).toBeInTheDocument());
    expect(alertText()).toEqual(["Сбой сервера. (500)"]);
  });

  it("a refresh that cannot reach the access check stops it with its text", async () => {
    const { km, user } = renderPanel();
    await switchOn(user, km);
    server.use(http.get(`${BASE}/km/access`, () => json({ error: "internal", message: "Сбой сервера." }, 500)));
    await user.click(button(KM_TEXT.historyRefresh));
    await waitFor(() => expect(alertText()).toEqual(["Сбой сервера. (500)"]));
    expect(screen.getByText(KM_TEXT.stoppedNoAccess)).toBeInTheDocument();
    expect(autoLine()).toHaveTextContent(KM_TEXT.autoOff);
  });

  // The computer's clock is a year off in either direction; only the service's clock may count. A lazily
  // loaded panel first sees the serverNow of an older redraw; the shell's clock function is exact.
  it.each([
    ["ahead", 365 * 24 * 3600 * 1000, false],
    ["behind", -365 * 24 * 3600 * 1000, false],
    ["ahead and serverNow an hour stale", 365 * 24 * 3600 * 1000, true],
  ])("the session expires within 250 ms by the server's clock while the computer's clock is %s", async (_name, skew, stale) => {
    vi.useFakeTimers({
      shouldAdvanceTime: true,
      toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date", "performance"],
    });
    vi.setSystemTime(SERVER_TIME + skew);
    const km = new KmService();
    const start = performance.now();
    km.clock = () => SERVER_TIME + (performance.now() - start);
    km.ttlMs = 30_000;
    const user = userEvent.setup({ delay: null, advanceTimers: vi.advanceTimersByTime });
    const { printer } = renderPanel({
      km,
      user,
      ...(stale ? { serverNow: SERVER_TIME - 3600_000, serverClock: km.clock } : {}),
    });
    await switchOn(user, km);
    const switchedOnAt = performance.now() - start;

    await act(async () => {
      await vi.advanceTimersByTimeAsync(29_000 - switchedOnAt);
    });
    expect(autoLine().textContent).toMatch(/^Автопечать включена/);
    // The 10-second refresh ran while it was on.
    expect(km.paths.filter((p) => p === "GET /km/access").length).toBeGreaterThanOrEqual(3);

    await act(async () => {
      await vi.advanceTimersByTimeAsync(30_000 + 250 - (performance.now() - start));
    });
    expect(autoLine()).toHaveTextContent(KM_TEXT.autoOff);
    // A scan now asks for a preview, never for a print.
    vi.useRealTimers();
    await enterScan(userEvent.setup({ delay: null }), CODE);
    await waitFor(() => expect(km.previews).toBe(2));
    expect(km.creates).toEqual([]);
    expect(printer.calls).toEqual([]);
  });
});

describe("settings and preview", () => {
  it("a settings change drops the preview; auto-print waits for a new confirmed preview", async () => {
    const { km, user } = renderPanel();
    await ready(km);
    await enterScan(user, CODE);
    await screen.findByRole("img", { name: KM_TEXT.previewLabel });
    await user.click(screen.getByLabelText(KM_TEXT.previewConfirmed));
    expect(button(KM_TEXT.switchOn)).toBeEnabled();

    await user.selectOptions(screen.getByLabelText(KM_TEXT.size), "40x30");
    expect(screen.queryByRole("img", { name: KM_TEXT.previewLabel })).toBeNull();
    expect(button(KM_TEXT.switchOn)).toBeDisabled();
    expect((screen.getByLabelText(KM_TEXT.width) as HTMLInputElement).value).toBe("40");

    await user.click(button(KM_TEXT.previewButton));
    await screen.findByRole("img", { name: KM_TEXT.previewLabel });
    expect(button(KM_TEXT.switchOn)).toBeDisabled();
    await user.click(screen.getByLabelText(KM_TEXT.previewConfirmed));
    await user.click(button(KM_TEXT.switchOn));
    await screen.findByText(KM_TEXT.sessionOn);
    // While it is on, the settings cannot be touched.
    expect(screen.getByLabelText(KM_TEXT.printer)).toBeDisabled();
    expect(screen.getByLabelText(KM_TEXT.margin)).toBeDisabled();
  });

  it("a custom width shows as its own size and an emptied field counts as 0", async () => {
    const { km, user } = renderPanel();
    await ready(km);
    const width = screen.getByLabelText(KM_TEXT.width);
    await user.clear(width);
    await user.type(width, "62.5");
    expect((screen.getByLabelText(KM_TEXT.size) as HTMLSelectElement).selectedOptions[0].textContent).toBe(
      KM_TEXT.customSize,
    );
    await user.clear(width);
    await enterScan(user, CODE);
    await waitFor(() => expect(alertText()).toEqual([KM_TEXT.badSettings]));
    expect(km.previews).toBe(0);
  });

  it("a preview whose settings the service does not echo is refused", async () => {
    const km = new KmService();
    const { user } = renderPanel({ km });
    server.use(
      http.post(`${BASE}/km/preview`, async ({ request }) => {
        const body = (await request.json()) as Body;
        return json({ matrix: MATRIX, settings: { ...(body.settings as Body), offsetXmm: 1 } });
      }),
    );
    await ready(km);
    await enterScan(user, CODE);
    await waitFor(() => expect(alertText()).toEqual([KM_TEXT.previewMismatch]));
    expect(screen.queryByRole("img", { name: KM_TEXT.previewLabel })).toBeNull();
  });

  it("with no printer installed the placeholder stays, previews work and switching on is refused", async () => {
    const km = new KmService();
    const { user } = renderPanel({ km, printer: printerDouble(undefined, async () => []) });
    await waitFor(() => expect(km.paths).toContain("GET /km/access"));
    expect((screen.getByLabelText(KM_TEXT.printer) as HTMLSelectElement).value).toBe("Предпросмотр");
    await enterScan(user, CODE);
    await screen.findByRole("img", { name: KM_TEXT.previewLabel });
    await user.click(screen.getByLabelText(KM_TEXT.previewConfirmed));
    await user.click(button(KM_TEXT.switchOn));
    await waitFor(() => expect(alertText()).toEqual([KM_TEXT.noPrinter]));
    expect(km.sessions).toEqual([]);
  });

  it("a failing printer list says so", async () => {
    renderPanel({ printer: printerDouble(undefined, () => Promise.reject(new NativeCommandError("Служба недоступна"))) });
    await waitFor(() => expect(alertText()).toEqual([KM_TEXT.printersFailed]));
  });

  it("Ctrl+] types GS where the caret is, only while capture is on", async () => {
    const { km, user } = renderPanel();
    await ready(km);
    const field = scanField();
    await user.click(field);
    await user.keyboard("0104600439931256{Control>}]{/Control}91EE06");
    expect(field.value).not.toContain(GS);

    await user.clear(field);
    await user.click(screen.getByLabelText(KM_TEXT.gsCapture));
    await user.click(field);
    await user.keyboard("0104600439931256{Control>}]{/Control}91EE06");
    expect(field.value).toBe(`0104600439931256${GS}91EE06`);
    expect(screen.getByText(/символов · GS/).textContent).toContain(
      `23${KM_TEXT.scanHelpCount}1. •••••• (16) ⟦GS⟧ •••••• (6)`,
    );
  });
});

describe("a viewer", () => {
  it.each([
    ["access refused as the service does", { allowed: false, reason: "forbidden" }],
    ["even when the service allows it", { allowed: true, reason: "ok" }],
  ])("sees the history but can start nothing that prints, previews or compares (%s)", async (_name, access) => {
    const km = new KmService();
    km.access = access;
    km.history = [
      { id: uuid(), createdAt: "2026-03-05T07:00:00Z", state: "spooled", jobId: 12 },
      { id: uuid(), createdAt: "2026-03-05T06:00:00Z", state: "unknown" },
    ];
    const { user } = renderPanel({ km, role: "viewer" });
    await screen.findByText("Windows № 12");
    if (!access.allowed) expect(screen.getByText(KM_TEXT.forbidden)).toBeInTheDocument();
    for (const name of [KM_TEXT.checkLabel, KM_TEXT.reprintRow]) {
      for (const action of screen.getAllByRole("button", { name })) expect(action).toBeDisabled();
    }
    expect(button(KM_TEXT.switchOn)).toBeDisabled();
    fireEvent.change(scanField(), { target: { value: CODE } });
    expect(button(KM_TEXT.previewButton)).toBeDisabled();
    scanField().focus();
    await user.keyboard("{Enter}");
    await waitFor(() => expect(alertText()).toEqual([KM_TEXT.forbidden]));
    expect(km.previews).toBe(0);
    expect(km.paths.filter((p) => p.startsWith("POST"))).toEqual([]);
  });
});

describe("history, control scan and reprint", () => {
  const rows = () => screen.getAllByRole("row").slice(1);

  it("shows each state, the job, the reprint mark and the control scan, with the actions each row allows", async () => {
    const km = new KmService();
    const states = ["ready", "claimed", "spooled", "failed", "unknown"];
    km.history = states.map((state, i) => ({
      id: uuid(),
      createdAt: `2026-03-05T0${i}:15:30Z`,
      state,
      ...(state === "spooled" ? { jobId: 41, scanVerifiedAt: "2026-03-05T08:01:02Z", reprintOf: uuid() } : {}),
    }));
    renderPanel({ km });
    await screen.findByText("Windows № 41");
    expect(rows().map((row) => within(row).getAllByRole("cell").map((cell) => cell.textContent))).toEqual([
      ["05.03.2026, 00:15:30", "Подготовлено, отправка не начата", "Не подтверждён", "Отдельный повтор"],
      ["05.03.2026, 01:15:30", "Результат отправки требует проверки", "Не подтверждён", "Проверить этикеткуОтдельный повтор"],
      [
        "05.03.2026, 02:15:30",
        "Принято очередью WindowsWindows № 41Отдельный повтор",
        "Совпал 05.03.2026, 08:01:02",
        "Проверить этикеткуОтдельный повтор",
      ],
      ["05.03.2026, 03:15:30", "Отправка отклонена", "Не подтверждён", "Отдельный повтор"],
      ["05.03.2026, 04:15:30", "Результат отправки неизвестен", "Не подтверждён", "Проверить этикеткуОтдельный повтор"],
    ]);
  });

  it("an empty history says so, only once it is in; a failed one says it failed", async () => {
    const km = new KmService();
    const held = deferred();
    const healthy = km.handlers.bind(km);
    let fail = false;
    km.handlers = () => [
      http.get(`${BASE}/km/print-intents`, async () => {
        await held.promise;
        return fail ? json({ error: "internal", message: "Сбой" }, 500) : json([]);
      }),
      ...healthy(),
    ];
    const { user } = renderPanel({ km });
    expect(await screen.findByText(KM_TEXT.historyFirstLoad)).toBeInTheDocument();
    expect(screen.queryByText(KM_TEXT.historyEmpty)).toBeNull();
    held.resolve();
    expect(await screen.findByText(KM_TEXT.historyEmpty)).toBeInTheDocument();
    cleanup();
    fail = true;
    renderPanel({ km, user });
    expect(await screen.findByText(KM_TEXT.historyFailed)).toBeInTheDocument();
    expect(screen.queryByText(KM_TEXT.historyEmpty)).toBeNull();
  });

  it("a control scan compares with the row's intent; Enter never previews or prints in control mode", async () => {
    const km = new KmService();
    const target = uuid();
    km.history = [{ id: target, createdAt: "2026-03-05T07:00:00Z", state: "spooled", jobId: 3 }];
    const { user, printer } = renderPanel({ km });
    await ready(km);
    await user.click(await screen.findByRole("button", { name: KM_TEXT.checkLabel }));
    expect(screen.getByText(KM_TEXT.verifyOn)).toBeInTheDocument();
    expect(autoLine()).toHaveTextContent(KM_TEXT.autoVerify);
    expect(screen.queryByRole("button", { name: KM_TEXT.previewButton })).toBeNull();
    expect(button(KM_TEXT.switchOn)).toBeDisabled();

    km.verifyMatch = false;
    await enterScan(user, OTHER_CODE);
    expect(await screen.findByRole("alert")).toHaveTextContent(KM_TEXT.verifyMismatch);
    expect(screen.queryByRole("status")).not.toHaveTextContent(KM_TEXT.verifyMismatch);
    expect(km.verifies).toEqual([{ id: target, body: { scan: OTHER_CODE } }]);
    expect(scanField().value).toBe("");
    expect(autoLine()).toHaveTextContent(KM_TEXT.autoVerify);

    km.verifyMatch = true;
    km.history = [{ ...km.history[0], scanVerifiedAt: "2026-03-05T07:05:00Z" }];
    fireEvent.change(scanField(), { target: { value: CODE } });
    await user.click(button(KM_TEXT.compare));
    await screen.findByText(KM_TEXT.verifyMatch);
    await screen.findByText("Совпал 05.03.2026, 07:05:00");
    expect(km.previews).toBe(0);
    expect(km.creates).toEqual([]);
    expect(printer.calls).toEqual([]);

    await user.click(button(KM_TEXT.endVerify));
    expect(autoLine()).toHaveTextContent(KM_TEXT.autoOff);
    expect(screen.getByRole("button", { name: KM_TEXT.previewButton })).toBeInTheDocument();
  });

  it.each([
    ["ten blanks and one letter", "          a", false, true],
    ["ten letters without the confirmation", "Смята лента", true, false],
    ["ten letters with the confirmation", "Смята лента", true, true],
  ])("a reprint reason of %s", async (_name, reason, long, confirm) => {
    const km = new KmService();
    km.history = [{ id: uuid(), createdAt: "2026-03-05T07:00:00Z", state: "unknown" }];
    const { user } = renderPanel({ km });
    await ready(km);
    await user.click(await screen.findByRole("button", { name: KM_TEXT.reprintRow }));
    const section = screen.getByRole("region", { name: KM_TEXT.reprintHeading });
    await user.type(within(section).getByLabelText(KM_TEXT.reprintReason), reason);
    if (confirm) await user.click(within(section).getByLabelText(KM_TEXT.reprintConfirm));
    expect(within(section).getByRole("button", { name: KM_TEXT.reprintGo }).hasAttribute("disabled")).toBe(
      !(long && confirm),
    );
    await user.click(within(section).getByRole("button", { name: KM_TEXT.reprintCancel }));
    expect(screen.queryByRole("region", { name: KM_TEXT.reprintHeading })).toBeNull();
  });

  it("a reprint opens its own session, stops a running auto-print and leaves it off", async () => {
    const km = new KmService();
    const original = uuid();
    km.history = [{ id: original, createdAt: "2026-03-05T07:00:00Z", state: "spooled", jobId: 3 }];
    const { user, printer } = renderPanel({ km });
    await switchOn(user, km);
    await user.click(await screen.findByRole("button", { name: KM_TEXT.reprintRow }));
    expect(autoLine()).toHaveTextContent(KM_TEXT.autoOff);
    await confirmReprint(user, "Этикетка не пропечаталась");
    await outcomeAndRefresh(km, 101);
    expect(km.sessions).toHaveLength(2);
    expect(km.reprints).toEqual([{ target: original, body: expect.objectContaining({ sessionId: km.sessions[1] }) }]);
    expect(printer.calls).toHaveLength(1);
    expect(km.results.map((r) => r.body.outcome)).toEqual(["spooled"]);
    expect(autoLine()).toHaveTextContent(KM_TEXT.autoOff);
    expect(screen.queryByRole("region", { name: KM_TEXT.reprintHeading })).toBeNull();
  });

  it("a reprint whose native call fails reports it like a dispatch and keeps the section open", async () => {
    const km = new KmService();
    const original = uuid();
    km.history = [{ id: original, createdAt: "2026-03-05T07:00:00Z", state: "unknown" }];
    const failure = { code: "unknown", message: "Нет подтверждения передачи этикетки. Проверьте очередь и результат печати вручную" };
    const { user } = renderPanel({ km, printer: printerDouble(() => Promise.reject(failure)) });
    await ready(km);
    await user.click(await screen.findByRole("button", { name: KM_TEXT.reprintRow }));
    await confirmReprint(user, "Этикетка не пропечаталась");
    await waitFor(() => expect(alertText()).toEqual([failure.message]));
    expect(km.results.map((r) => r.body.outcome)).toEqual(["unknown"]);
    const section = screen.getByRole("region", { name: KM_TEXT.reprintHeading });
    // The reason stays for another try; the confirmation was for that copy only.
    expect(within(section).getByLabelText(KM_TEXT.reprintReason)).toHaveValue("Этикетка не пропечаталась");
    expect(within(section).getByLabelText(KM_TEXT.reprintConfirm)).not.toBeChecked();
    expect(within(section).getByRole("button", { name: KM_TEXT.reprintGo })).toBeDisabled();
  });

  it("a confirmation given for one intent arms no other: hidden by auto-print, it is gone when a failed scan offers another intent", async () => {
    const km = new KmService();
    const first = uuid();
    km.history = [{ id: first, createdAt: "2026-03-05T07:00:00Z", state: "unknown" }];
    const { user } = renderPanel({ km });
    await ready(km);
    await user.click(await screen.findByRole("button", { name: KM_TEXT.reprintRow }));
    let section = screen.getByRole("region", { name: KM_TEXT.reprintHeading });
    await user.type(within(section).getByLabelText(KM_TEXT.reprintReason), "Смята лента принтера");
    await user.click(within(section).getByLabelText(KM_TEXT.reprintConfirm));
    // Auto-print takes over: the section closes.
    await switchOn(user, km);
    expect(screen.queryByRole("region", { name: KM_TEXT.reprintHeading })).toBeNull();
    // The same scan twice: the second is refused and offers the reprint of its own intent.
    await enterScan(user, CODE);
    await outcomeAndRefresh(km, 101);
    await settled();
    await enterScan(user, CODE);
    section = await screen.findByRole("region", { name: KM_TEXT.reprintHeading });
    expect(within(section).getByLabelText(KM_TEXT.reprintConfirm)).not.toBeChecked();
    expect(within(section).getByLabelText(KM_TEXT.reprintReason)).toHaveValue("");
    expect(within(section).getByRole("button", { name: KM_TEXT.reprintGo })).toBeDisabled();
  });
});
