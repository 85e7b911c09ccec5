// The shift plan's pure rules: the minutes field, the plan answer, the phases
// and when a shown plan may be applied, and the texts built from a forecast.
import { ApiRequestError, asRecord, hasText, isSessionChanged, messageOf } from "../../../shared/api";
import { PLAN_TEXT } from "../texts";

export type Queue = "work" | "demo";

export interface PlanItem {
  orderId: string;
  externalId: string;
  source: string;
  connectionName: string;
  dueAt: string;
  projectedAt: string;
  atRisk: boolean;
  assigneeEmail: string;
}

export interface Forecast {
  riskNow: number;
  riskWithExtraWorker: number;
  overdueCount: number;
  minutesPerOrder: number;
  durationBasis: string;
  historyCount: number;
  modelAt: string;
}

export interface Plan {
  scope: string;
  planId: string | null;
  availableWorkers: boolean;
  items: PlanItem[];
  forecast: Forecast;
}

export type PlanPhase =
  | { phase: "idle" }
  | { phase: "loading" }
  | { phase: "ready"; plan: Plan; revision: number }
  | { phase: "applying"; plan: Plan; revision: number }
  | { phase: "applied"; assigned: number }
  | { phase: "error"; message: string };

/** Empty (automatic) or a whole number from 1 to 120. */
export function minutesValid(text: string): boolean {
  if (text === "") return true;
  if (!/^[0-9]+$/.test(text)) return false;
  const value = Number(text);
  return value >= 1 && value <= 120;
}

/** The query of the plan call: the queue, then the minutes when given. */
export function planPath(queue: Queue, minutes: string): string {
  const query = new URLSearchParams({ scope: queue });
  if (minutes !== "") query.set("minutesPerOrder", minutes);
  return `/issues/assignment-plan?${query.toString()}`;
}

export function applyBody(queue: Queue, planId: string, minutes: string): Record<string, unknown> {
  return minutes === "" ? { scope: queue, planId } : { scope: queue, planId, minutesPerOrder: Number(minutes) };
}

const text = (value: unknown) => (typeof value === "string" ? value : "");
const count = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

/** Reads the plan answer; missing members read as empty, a missing planId as "cannot be applied". */
export function readPlan(value: unknown): Plan {
  const body = asRecord(value) ?? {};
  const forecast = asRecord(body.forecast) ?? {};
  const items = Array.isArray(body.items) ? body.items : [];
  return {
    scope: text(body.scope),
    planId: hasText(body.planId) ? body.planId : null,
    availableWorkers: Boolean(body.availableWorkers),
    items: items.map((raw) => {
      const item = asRecord(raw) ?? {};
      return {
        orderId: text(item.orderId),
        externalId: text(item.externalId),
        source: text(item.source),
        connectionName: text(item.connectionName),
        dueAt: text(item.dueAt),
        projectedAt: text(item.projectedAt),
        atRisk: item.atRisk === true,
        assigneeEmail: text(item.assigneeEmail),
      };
    }),
    forecast: {
      riskNow: count(forecast.riskNow),
      riskWithExtraWorker: count(forecast.riskWithExtraWorker),
      overdueCount: count(forecast.overdueCount),
      minutesPerOrder: count(forecast.minutesPerOrder),
      durationBasis: text(forecast.durationBasis),
      historyCount: count(forecast.historyCount),
      modelAt: text(forecast.modelAt),
    },
  };
}

/** A plan that was computed before the latest refresh must not be applied. */
export function isStale(state: PlanPhase, revision: number): boolean {
  return state.phase === "ready" && state.revision !== revision;
}

export function canApply(state: PlanPhase, revision: number, blocked: boolean): boolean {
  return state.phase === "ready" && state.revision === revision && state.plan.planId !== null && !blocked;
}

/** What a failed apply says; it never claims that anything was assigned. */
export function applyFailureText(failure: unknown): string {
  if (failure instanceof ApiRequestError && failure.status === 409 && !isSessionChanged(failure)) {
    return PLAN_TEXT.outdated;
  }
  return PLAN_TEXT.applyFailed;
}

export function computeFailureText(failure: unknown): string {
  return messageOf(failure) || PLAN_TEXT.computeFailed;
}

/** The forecast box is shown when there is anything to forecast. */
export function showsForecast(plan: Plan): boolean {
  return plan.items.length > 0 || plan.forecast.overdueCount > 0 || plan.forecast.riskNow > 0;
}

const minutesFormat = new Intl.NumberFormat("ru-RU", { maximumFractionDigits: 1 });

/** "Оценка — 7,5 мин на заказ по истории сборки (12 заказов)." */
export function estimateLine(forecast: Forecast): string {
  const basis =
    forecast.durationBasis === "history"
      ? PLAN_TEXT.basisHistory(new Intl.NumberFormat("ru-RU").format(forecast.historyCount))
      : forecast.durationBasis === "manual"
        ? PLAN_TEXT.basisManual
        : forecast.durationBasis === "assumption"
          ? PLAN_TEXT.basisAssumption
          : "";
  return `${PLAN_TEXT.estimatePrefix}${minutesFormat.format(forecast.minutesPerOrder)}${PLAN_TEXT.estimateUnit}${basis}.`;
}

/** The warning under an item's projection: expired when due no later than the model instant. */
export function itemMark(item: PlanItem, modelAt: string): string {
  const due = Date.parse(item.dueAt);
  const model = Date.parse(modelAt);
  if (!Number.isNaN(due) && !Number.isNaN(model) && due <= model) return PLAN_TEXT.expired;
  return item.atRisk ? PLAN_TEXT.atRisk : "";
}
