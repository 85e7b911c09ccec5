import { describe, expect, it } from "vitest";
import { ApiConnectionError, ApiRequestError } from "../../../shared/api";
import { PLAN_TEXT } from "../texts";
import {
  applyBody,
  applyFailureText,
  canApply,
  computeFailureText,
  estimateLine,
  isStale,
  itemMark,
  minutesValid,
  planPath,
  readPlan,
  showsForecast,
  type PlanPhase,
} from "./plan";

const plan = (extra: Record<string, unknown> = {}) =>
  readPlan({
    scope: "work",
    planId: "p-1",
    availableWorkers: true,
    items: [],
    forecast: { riskNow: 0, riskWithExtraWorker: 0, overdueCount: 0, minutesPerOrder: 10, modelAt: "2026-03-05T08:00:00Z" },
    ...extra,
  });

describe("minutes per order", () => {
  it.each([
    ["", true],
    ["1", true],
    ["120", true],
    ["0", false],
    ["121", false],
    ["2.5", false],
    ["-3", false],
    ["1e2", false],
    ["abc", false],
  ])("%j is valid: %s", (text, valid) => {
    expect(minutesValid(text)).toBe(valid);
  });

  it("an empty field sends no minutes in either call, a filled one sends its number", () => {
    expect(planPath("work", "")).toBe("/issues/assignment-plan?scope=work");
    expect(planPath("demo", "15")).toBe("/issues/assignment-plan?scope=demo&minutesPerOrder=15");
    expect(applyBody("work", "p-1", "")).toEqual({ scope: "work", planId: "p-1" });
    expect(applyBody("demo", "p-1", "15")).toEqual({ scope: "demo", planId: "p-1", minutesPerOrder: 15 });
  });
});

describe("phases and the stale rule", () => {
  const ready = (revision: number, planId: string | null = "p-1"): PlanPhase => ({
    phase: "ready",
    plan: plan({ planId }),
    revision,
  });
  it.each<[string, PlanPhase, number, boolean, boolean, boolean]>([
    ["ready at the current revision", ready(3), 3, false, false, true],
    ["ready after a refresh", ready(3), 4, false, true, false],
    ["ready without planId", ready(3, null), 3, false, false, false],
    ["ready while the shell is busy", ready(3), 3, true, false, false],
    ["applying", { ...ready(3), phase: "applying" } as PlanPhase, 3, false, false, false],
    ["idle", { phase: "idle" }, 3, false, false, false],
    ["loading", { phase: "loading" }, 3, false, false, false],
    ["applied", { phase: "applied", assigned: 2 }, 3, false, false, false],
    ["error", { phase: "error", message: "x" }, 3, false, false, false],
  ])("%s: stale %s, may apply %s", (_case, state, revision, blocked, stale, may) => {
    expect(isStale(state, revision)).toBe(stale);
    expect(canApply(state, revision, blocked)).toBe(may);
  });
});

describe("apply failures", () => {
  it.each([
    ["409 with the service's stale code", new ApiRequestError(409, "plan_stale", "План изменился"), PLAN_TEXT.outdated],
    ["409 session_changed", new ApiRequestError(409, "session_changed", "Сессия изменилась"), PLAN_TEXT.applyFailed],
    ["500", new ApiRequestError(500, "internal", "Внутренняя ошибка"), PLAN_TEXT.applyFailed],
    ["403", new ApiRequestError(403, "forbidden", "Нет прав"), PLAN_TEXT.applyFailed],
    ["no connection", new ApiConnectionError("Нет связи"), PLAN_TEXT.applyFailed],
    ["anything thrown", new Error("boom"), PLAN_TEXT.applyFailed],
  ])("%s", (_case, failure, text) => {
    const shown = applyFailureText(failure);
    expect(shown).toBe(text);
    expect(shown).not.toMatch(/применён|назначен[оы]?\b/i);
  });

  it("a failed computation without a text of its own reads as the general one", () => {
    expect(computeFailureText(new ApiRequestError(503, "busy", "База занята"))).toBe("База занята");
    expect(computeFailureText({ code: "x" })).toBe(PLAN_TEXT.computeFailed);
  });
});

describe("forecast and items", () => {
  it.each([
    [{ durationBasis: "history", historyCount: 1234, minutesPerOrder: 7.46 }, "Оценка — 7,5 мин на заказ по истории сборки (1\u00a0234 заказов)."],
    [{ durationBasis: "assumption", minutesPerOrder: 10 }, "Оценка — 10 мин на заказ по базовому допущению."],
    [{ durationBasis: "manual", minutesPerOrder: 15 }, "Оценка — 15 мин на заказ по вашему вводу."],
  ])("estimate %j", (forecast, line) => {
    expect(estimateLine(plan({ forecast }).forecast)).toBe(line);
  });

  it.each([
    ["due at the model instant", "2026-03-05T08:00:00Z", false, PLAN_TEXT.expired],
    ["due before it, also at risk", "2026-03-05T07:00:00+00:00", true, PLAN_TEXT.expired],
    ["due later, at risk", "2026-03-05T08:00:01Z", true, PLAN_TEXT.atRisk],
    ["due later, safe", "2026-03-05T09:00:00Z", false, ""],
  ])("%s", (_case, dueAt, atRisk, mark) => {
    const item = { orderId: "o", externalId: "1", source: "", connectionName: "", dueAt, projectedAt: "", atRisk, assigneeEmail: "" };
    expect(itemMark(item, "2026-03-05T08:00:00Z")).toBe(mark);
  });

  it.each([
    ["nothing at all", {}, false],
    ["overdue orders only", { forecast: { overdueCount: 1 } }, true],
    ["risk only", { forecast: { riskNow: 2 } }, true],
    ["items", { items: [{ orderId: "o" }] }, true],
  ])("forecast box with %s: %s", (_case, extra, shown) => {
    expect(showsForecast(plan(extra))).toBe(shown);
  });

  it("a plan without planId cannot be applied; odd members read as empty", () => {
    const read = readPlan({ scope: "demo", planId: "", items: [{ orderId: 5, atRisk: "yes" }], forecast: null });
    expect(read.planId).toBeNull();
    expect(read.items[0]).toMatchObject({ orderId: "", atRisk: false });
    expect(read.forecast.riskNow).toBe(0);
  });
});
