import { describe, expect, it } from "vitest";
import { ApiRequestError } from "../../../shared/api";
import type { MatrixPrintResult } from "../../../shared/nativePrinter";
import type { CreateBody, ReprintBody } from "../api/km";
import { KM_TEXT } from "../texts";
import { runDispatch, type DispatchDeps, type DispatchEnd, type DispatchJob } from "./dispatch";
import { GS, INITIAL_SETTINGS, type Settings } from "./rules";

const NOW = Date.parse("2026-03-05T07:04:09Z");
const SETTINGS: Settings = { ...INITIAL_SETTINGS, printerName: "Zebra ZD421" };
const CODE = `0104600439931256215Ng%5LHX${GS}91EE06${GS}92YWJjZGVmZ2g=`;
const MATRIX = {
  format: "gs1-datamatrix-ecc200",
  width: 10,
  height: 10,
  modules: Array.from({ length: 100 }, (_, i) => i % 2),
  quietZoneModules: 2,
};
const rejected = { code: "rejected", message: "Принтер или диспетчер печати Windows недоступен" };
const unknown = { code: "unknown", message: "Это задание уже передавалось в нативную печать. Автоматический повтор запрещён" };

function spooled(jobId: number): MatrixPrintResult {
  return { jobId, status: "spooled", actualDpiX: 203, actualDpiY: 203, moduleDots: 3, moduleDotsY: 3, paperWidthMm: 58, paperHeightMm: 40 };
}

type Step = "session" | "create" | "claim" | "print" | "report";

/**
 * The service, the printer and the panel around one copy. `log` lists every
 * call in order; `told` what the copy changed on the panel. A step named in
 * `resetDuring` or `blurDuring` resets the panel or loses the window while that
 * call is waiting.
 */
class World {
  log: string[] = [];
  told: string[] = [];
  current = true;
  windowReady = true;
  heldSession: string | undefined = "session-1";
  resetDuring?: Step;
  blurDuring?: Step;
  usedScans = new Map<string, string>();
  dispatched = new Set<string>();
  created = (body: CreateBody | ReprintBody): unknown => ({
    id: "intent-1",
    created: true,
    state: "ready",
    sessionId: body.sessionId,
    settings: body.settings,
    matrix: MATRIX,
    payloadSha256: "sha-1",
  });
  claimed = (id: string): unknown => ({
    id,
    dispatchId: "dispatch-1",
    payloadBase64: "e30=",
    payloadSha256: "sha-1",
    settings: SETTINGS,
  });
  printed: () => Promise<unknown> = async () => spooled(41);
  reportFails = false;

  private async wait<T>(step: Step, answer: () => T | Promise<T>): Promise<T> {
    if (this.resetDuring === step) this.current = false;
    if (this.blurDuring === step) this.windowReady = false;
    return answer();
  }

  deps(): DispatchDeps {
    return {
      api: {
        openSession: () => {
          this.log.push("session");
          return this.wait("session", () => ({ id: "session-2", expiresAt: new Date(NOW + 60_000).toISOString() }));
        },
        create: (body) => {
          this.log.push(`create ${body.sessionId} ${body.scan === CODE ? "CODE" : body.scan}`);
          return this.wait("create", () => this.created(body));
        },
        reprint: (id, body) => {
          this.log.push(`reprint ${id} ${body.sessionId} «${body.reason}»`);
          return this.wait("create", () => this.created(body));
        },
        claim: (id) => {
          this.log.push(`claim ${id}`);
          return this.wait("claim", () => this.claimed(id));
        },
        report: (id, body) => {
          this.log.push(`report ${id} ${body.dispatchId} ${body.outcome}${"jobId" in body ? ` ${body.jobId}` : ""}`);
          return this.wait("report", () => (this.reportFails ? Promise.reject(new Error("Сбой сервера.")) : { ok: true }));
        },
      },
      printer: {
        printMatrix: (request) => {
          this.log.push(`print ${request.intentId} ${request.dispatchId} ${request.payloadSha256}`);
          return this.wait("print", () => this.printed() as Promise<MatrixPrintResult>);
        },
      },
      guards: {
        current: () => this.current,
        windowReady: () => this.windowReady,
        mayPrint: () => true,
        refusal: () => "",
        settings: () => SETTINGS,
        heldSessionId: () => this.heldSession,
        now: () => NOW,
      },
      panel: {
        stopAutoPrint: () => this.told.push("stop"),
        offerReprint: (id) => this.told.push(`offer ${id}`),
      },
      settings: SETTINGS,
      usedScans: this.usedScans,
      dispatched: this.dispatched,
      requestId: () => "request-1",
    };
  }
}

const SCAN: DispatchJob = {
  kind: "scan",
  scan: CODE,
  session: { id: "session-1", expiresAt: new Date(NOW + 60_000).toISOString() },
};
const REPRINT: DispatchJob = { kind: "reprint", target: "intent-0", reason: "  Этикетка смялась  ", confirmed: true };

const CREATE = "create session-1 CODE";
const CLAIM = "claim intent-1";
const PRINT = "print intent-1 dispatch-1 sha-1";
const failed = (message: string): DispatchEnd => ({ kind: "failed", message });
const ABANDONED: DispatchEnd = { kind: "abandoned" };

describe("one copy, and the one outcome reported for it", () => {
  it.each<[string, (world: World) => void, string[], string[], DispatchEnd]>([
    [
      "a confirmed copy",
      () => {},
      [CREATE, CLAIM, PRINT, "report intent-1 dispatch-1 spooled 41"],
      [],
      { kind: "spooled", jobId: 41, result: spooled(41) },
    ],
    [
      "created and refused: the service already holds the scan",
      (w) => {
        w.created = () => {
          throw new ApiRequestError(409, "km_duplicate_scan", "Этот код маркировки уже есть в истории компании.", {
            existingId: "intent-0",
          });
        };
      },
      [CREATE],
      ["stop", "offer intent-0"],
      failed("Этот код маркировки уже есть в истории компании."),
    ],
    [
      "created but not new",
      (w) => {
        const first = w.created;
        w.created = (body) => ({ ...(first(body) as object), created: false });
      },
      [CREATE],
      ["stop", "offer intent-1"],
      failed(KM_TEXT.alreadyProcessed),
    ],
    [
      "created for another print session",
      (w) => {
        const first = w.created;
        w.created = (body) => ({ ...(first(body) as object), sessionId: "session-9" });
      },
      [CREATE],
      ["stop", "offer intent-1"],
      failed(KM_TEXT.paramsChanged),
    ],
    [
      // The dispatch lives with the intent whose claim route answered.
      "the claim answer names another intent",
      (w) => {
        const first = w.claimed;
        w.claimed = (id) => ({ ...(first(id) as object), id: "intent-9" });
      },
      [CREATE, CLAIM, "report intent-1 dispatch-1 failed"],
      ["stop", "offer intent-1"],
      failed(KM_TEXT.claimMismatch),
    ],
    [
      "a claim answer without a dispatch identifier holds no claim",
      (w) => {
        w.claimed = (id) => ({ id, payloadBase64: "e30=", payloadSha256: "sha-1", settings: SETTINGS });
      },
      [CREATE, CLAIM],
      ["stop", "offer intent-1"],
      failed(KM_TEXT.claimMismatch),
    ],
    [
      "a dispatch identifier this panel handed to the printer before",
      (w) => w.dispatched.add("dispatch-1"),
      [CREATE, CLAIM, "report intent-1 dispatch-1 failed"],
      ["stop", "offer intent-1"],
      failed(KM_TEXT.alreadyDispatched),
    ],
    [
      "native failure \"rejected\"",
      (w) => {
        w.printed = () => Promise.reject(rejected);
      },
      [CREATE, CLAIM, PRINT, "report intent-1 dispatch-1 failed"],
      ["stop", "offer intent-1"],
      failed(rejected.message),
    ],
    [
      "native failure \"unknown\"",
      (w) => {
        w.printed = () => Promise.reject(unknown);
      },
      [CREATE, CLAIM, PRINT, "report intent-1 dispatch-1 unknown"],
      ["stop", "offer intent-1"],
      failed(unknown.message),
    ],
    [
      "a native failure without code or text",
      (w) => {
        w.printed = () => Promise.reject("bridge down");
      },
      [CREATE, CLAIM, PRINT, "report intent-1 dispatch-1 unknown"],
      ["stop", "offer intent-1"],
      failed(KM_TEXT.dispatchUnknown),
    ],
    [
      "a result with job number 0",
      (w) => {
        w.printed = async () => spooled(0);
      },
      [CREATE, CLAIM, PRINT, "report intent-1 dispatch-1 unknown"],
      ["stop", "offer intent-1"],
      failed(KM_TEXT.unconfirmed),
    ],
    [
      "the spooled report fails: shown, never followed by a second report",
      (w) => {
        w.reportFails = true;
      },
      [CREATE, CLAIM, PRINT, "report intent-1 dispatch-1 spooled 41"],
      ["stop", "offer intent-1"],
      failed("Сбой сервера."),
    ],
    [
      "the failure report fails: the native failure is shown",
      (w) => {
        w.printed = () => Promise.reject(rejected);
        w.reportFails = true;
      },
      [CREATE, CLAIM, PRINT, "report intent-1 dispatch-1 failed"],
      ["stop", "offer intent-1"],
      failed(rejected.message),
    ],
    [
      "the window lost while creating: nothing is claimed",
      (w) => {
        w.blurDuring = "create";
      },
      [CREATE],
      ["stop", "offer intent-1"],
      failed(KM_TEXT.paramsChanged),
    ],
    [
      "the window lost while claiming: the claim is reported failed",
      (w) => {
        w.blurDuring = "claim";
      },
      [CREATE, CLAIM, "report intent-1 dispatch-1 failed"],
      ["stop", "offer intent-1"],
      failed(KM_TEXT.claimMismatch),
    ],
    ["reset while creating", (w) => (w.resetDuring = "create"), [CREATE], [], ABANDONED],
    ["reset while claiming", (w) => (w.resetDuring = "claim"), [CREATE, CLAIM], [], ABANDONED],
    ["reset while printing: nothing is reported", (w) => (w.resetDuring = "print"), [CREATE, CLAIM, PRINT], [], ABANDONED],
    [
      "reset while the spooled report is on its way",
      (w) => (w.resetDuring = "report"),
      [CREATE, CLAIM, PRINT, "report intent-1 dispatch-1 spooled 41"],
      [],
      ABANDONED,
    ],
    [
      "reset while a failure report is on its way",
      (w) => {
        w.printed = () => Promise.reject(unknown);
        w.resetDuring = "report";
      },
      [CREATE, CLAIM, PRINT, "report intent-1 dispatch-1 unknown"],
      ["stop", "offer intent-1"],
      ABANDONED,
    ],
    [
      "a scan already used in this print session",
      (w) => w.usedScans.set(CODE, "intent-0"),
      [],
      ["stop", "offer intent-0"],
      failed(KM_TEXT.usedScan),
    ],
    [
      "a print session no longer held",
      (w) => {
        w.heldSession = undefined;
      },
      [],
      ["stop"],
      failed(KM_TEXT.sessionStopped),
    ],
  ])("%s", async (_what, arrange, log, told, end) => {
    const world = new World();
    arrange(world);
    const outcome = await runDispatch(SCAN, world.deps());
    expect(world.log).toEqual(log);
    expect(world.told).toEqual(told);
    expect(outcome).toEqual(end);
  });

  it.each([
    ["unknown", unknown, [[CODE, "intent-1"]]],
    ["rejected, recorded as failed", rejected, []],
  ])("remembers the scan for the intent it produced when the copy fails %s; a failed copy spends nothing", async (_name, failure, used) => {
    const world = new World();
    world.printed = () => Promise.reject(failure);
    await runDispatch(SCAN, world.deps());
    expect([...world.usedScans]).toEqual(used);
    expect([...world.dispatched]).toEqual(["dispatch-1"]);
  });
});

describe("a reprint", () => {
  it.each<[string, DispatchJob, (world: World) => void, string[], string[], DispatchEnd]>([
    [
      "opens a print session of its own and sends the trimmed reason",
      REPRINT,
      (w) => {
        w.heldSession = undefined;
      },
      ["session", "reprint intent-0 session-2 «Этикетка смялась»", CLAIM, PRINT, "report intent-1 dispatch-1 spooled 41"],
      ["stop"],
      { kind: "spooled", jobId: 41, result: spooled(41) },
    ],
    [
      "without the confirmation asks for nothing",
      { ...REPRINT, confirmed: false },
      () => {},
      [],
      ["stop", "stop"],
      failed(KM_TEXT.reprintNeeds),
    ],
    [
      "with a reason of ten blanks and one letter asks for nothing",
      { ...REPRINT, reason: "          a" },
      () => {},
      [],
      ["stop", "stop"],
      failed(KM_TEXT.reprintNeeds),
    ],
    ["reset while its session is opened", REPRINT, (w) => (w.resetDuring = "session"), ["session"], ["stop"], ABANDONED],
  ])("%s", async (_what, job, arrange, log, told, end) => {
    const world = new World();
    arrange(world);
    const outcome = await runDispatch(job, world.deps());
    expect(world.log).toEqual(log);
    expect(world.told).toEqual(told);
    expect(outcome).toEqual(end);
  });
});
