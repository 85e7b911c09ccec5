// The KM routes of the service, one function per route, and the readers of the
// answers that the panel keeps. Answers that the dispatch cycle checks member by
// member are handed over as they came.
import { asRecord, postJson, type ServiceRequest } from "../../../shared/api";
import type { Settings } from "../model/rules";

export type Answer = Record<string, unknown>;

function intentPath(id: string, action: string): string {
  return `/km/print-intents/${encodeURIComponent(id)}/${action}`;
}

export interface CreateBody {
  sessionId: string;
  requestId: string;
  scan: string;
  settings: Settings;
}

export interface ReprintBody {
  sessionId: string;
  requestId: string;
  reason: string;
  settings: Settings;
}

export type ResultBody =
  | { dispatchId: string; outcome: "spooled"; jobId: number }
  | { dispatchId: string; outcome: "failed" | "unknown" };

/** The KM routes bound to one service request (one signed-in session). */
export interface KmApi {
  access(): Promise<unknown>;
  history(): Promise<unknown>;
  preview(scan: string, settings: Settings): Promise<unknown>;
  openSession(): Promise<unknown>;
  create(body: CreateBody): Promise<unknown>;
  reprint(intentId: string, body: ReprintBody): Promise<unknown>;
  claim(intentId: string): Promise<unknown>;
  report(intentId: string, body: ResultBody): Promise<unknown>;
  verify(intentId: string, scan: string): Promise<unknown>;
}

export function kmApi(call: ServiceRequest): KmApi {
  return {
    access: () => call("/km/access"),
    history: () => call("/km/print-intents"),
    preview: (scan, settings) => call("/km/preview", postJson({ scan, settings })),
    openSession: () => call("/km/sessions", postJson({})),
    create: (body) => call("/km/print-intents", postJson(body)),
    reprint: (intentId, body) => call(intentPath(intentId, "reprint"), postJson(body)),
    claim: (intentId) => call(intentPath(intentId, "claim"), postJson({})),
    report: (intentId, body) => call(intentPath(intentId, "result"), postJson(body)),
    verify: (intentId, scan) => call(intentPath(intentId, "verify"), postJson({ scan })),
  };
}

/** A print session as the service issued it. */
export interface PrintSession {
  id: string;
  expiresAt: string;
  expiresMs: number;
}

/** The session answer, or null when it lacks an identifier or a valid expiry. */
export function readSession(value: unknown): PrintSession | null {
  const answer = asRecord(value);
  const id = answer?.id;
  const expiresAt = answer?.expiresAt;
  if (typeof id !== "string" || id === "" || typeof expiresAt !== "string") return null;
  const expiresMs = Date.parse(expiresAt);
  if (Number.isNaN(expiresMs)) return null;
  return { id, expiresAt, expiresMs };
}

export interface AccessAnswer {
  allowed: boolean;
  reason: string;
}

export function readAccess(value: unknown): AccessAnswer {
  const body = asRecord(value);
  return { allowed: body?.allowed === true, reason: typeof body?.reason === "string" ? body.reason : "" };
}

/** An intent as the history shows it; members the service leaves out stay undefined. */
export interface HistoryIntent {
  id: string;
  createdAt?: unknown;
  state?: unknown;
  jobId?: unknown;
  reprintOf?: unknown;
  scanVerifiedAt?: unknown;
}

/** The rows with an identifier, or null when the answer is not a list (the old list then stays). */
export function readHistory(value: unknown): HistoryIntent[] | null {
  if (!Array.isArray(value)) return null;
  return value.filter((item): item is HistoryIntent => typeof asRecord(item)?.id === "string");
}

