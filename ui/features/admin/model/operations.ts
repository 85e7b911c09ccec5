// The service state at the top of the panel, read strictly from GET /admin/operations, and its two lines.
import { API_TEXT, ApiConnectionError, asRecord } from "../../../shared/api";
import { formatDateTimeFull } from "../../../shared/format";
import { ADMIN_TEXT as T, fill } from "../texts";

export interface WorkerState {
  stale: boolean;
  status: string;
  finishedAt: string | null;
}

export interface ServiceState {
  users: number;
  openTickets: number;
  worker: WorkerState | null;
  failures: { wb: number; ozon: number; notifications: number };
}

const isCount = (value: unknown): value is number => typeof value === "number" && Number.isInteger(value) && value >= 0;

function unreadable(): never {
  throw new ApiConnectionError(API_TEXT.unreadable);
}

function readWorker(value: unknown): WorkerState | null {
  if (value === null) return null;
  const worker = asRecord(value);
  if (!worker || typeof worker.stale !== "boolean" || typeof worker.status !== "string") return unreadable();
  const finishedAt = worker.finishedAt ?? null;
  if (finishedAt !== null && typeof finishedAt !== "string") return unreadable();
  return { stale: worker.stale, status: worker.status, finishedAt };
}

export function readServiceState(value: unknown): ServiceState {
  const body = asRecord(value);
  const failures = asRecord(body?.failures);
  if (!body || !failures || !isCount(body.users) || !isCount(body.openTickets) || !("worker" in body)) return unreadable();
  const { wb, ozon, notifications } = failures;
  if (!isCount(wb) || !isCount(ozon) || !isCount(notifications)) return unreadable();
  return { users: body.users, openTickets: body.openTickets, worker: readWorker(body.worker), failures: { wb, ozon, notifications } };
}

export function workerLine(worker: WorkerState | null): string {
  if (worker === null) return T.workerNone;
  const state = worker.stale
    ? T.workerStale
    : worker.status === "ok"
      ? T.workerOk
      : worker.status === "degraded"
        ? T.workerDegraded
        : T.workerRunning;
  const finishedAt = worker.finishedAt ? formatDateTimeFull(worker.finishedAt) : T.notFinished;
  return fill(T.worker, { state, finishedAt });
}

export const failuresLine = (failures: ServiceState["failures"]) => fill(T.failures, failures);
