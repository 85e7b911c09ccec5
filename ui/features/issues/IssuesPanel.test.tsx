import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { http } from "msw";
import { describe, expect, it, vi } from "vitest";
import type { Role } from "../../shared/profile";
import { BASE, deferred, json, server, useServiceDouble } from "../../test/msw";
import { shellDouble } from "../../test/shellDouble";
import IssuesPanel, { type IssuesPanelProps } from "./IssuesPanel";
import { SYNC_TEXT } from "../../shared/ui/SyncFailureHistory.texts";
import { ISSUES_TEXT, PLAN_TEXT } from "./texts";

useServiceDouble();

const ISSUES = [
  {
    id: "i-1",
    message: "Срок сборки истёк",
    kind: "overdue",
    orderId: "o-1",
    externalId: "WB-1",
    source: "wb",
    connectionId: "c-0123456789",
    deadlineAt: "2026-03-05T06:00:00Z",
    createdAt: "2026-03-05T06:01:00Z",
    assigneeId: "u-worker",
  },
  { id: "i-2", message: "Скоро срок", kind: "due_soon", orderId: "o-2", source: "x5", connectionName: "Склад", createdAt: "2026-03-05T06:30:00Z" },
  { id: "i-3", message: "Уже решена", orderId: "o-3", resolvedAt: "2026-03-05T06:40:00Z" },
];

function renderIssues(role: Role, extra: Partial<IssuesPanelProps> = {}) {
  const shell = shellDouble();
  const refresh = vi.fn(async () => {});
  const props: IssuesPanelProps = {
    request: shell.request,
    role,
    userId: `u-${role}`,
    busy: false,
    runBusy: shell.runBusy,
    refresh,
    reportBackground: shell.reportBackground,
    issues: { state: "ready", list: ISSUES },
    syncFailures: { state: "ready", list: [] },
    revision: 1,
    planKey: "t-1:u",
    focusHeading: false,
    onOpenOrder: vi.fn(),
    onOpenStores: vi.fn(),
    ...extra,
  };
  const view = render(<IssuesPanel {...props} />);
  const rerender = (change: Partial<IssuesPanelProps>) => {
    Object.assign(props, change);
    view.rerender(<IssuesPanel {...props} />);
  };
  return { user: userEvent.setup({ delay: null }), props, shell, refresh, rerender };
}

const PLAN = {
  scope: "work",
  planId: "plan-1",
  availableWorkers: true,
  items: [
    { orderId: "o-7", externalId: "CSV-7", source: "csv", connectionName: "Файл", dueAt: "2026-03-05T08:00:00Z", projectedAt: "2026-03-05T08:20:00Z", atRisk: true, assigneeEmail: "worker@shop.test" },
    { orderId: "o-8", externalId: "CSV-8", source: "demo", dueAt: "2026-03-05T09:00:00Z", projectedAt: "2026-03-05T08:40:00Z", atRisk: true, assigneeEmail: "w2@shop.test" },
  ],
  forecast: { riskNow: 2, riskWithExtraWorker: 1, overdueCount: 1, minutesPerOrder: 10, durationBasis: "assumption", historyCount: 0, modelAt: "2026-03-05T08:00:00Z" },
};

/** A plan route that records what it was asked; the answers can be replaced per test. */
function planRoute(answer: () => Response | Promise<Response> = () => json(PLAN)) {
  const asked: string[] = [];
  const applied: unknown[] = [];
  server.use(
    http.get(`${BASE}/issues/assignment-plan`, ({ request }) => {
      asked.push(new URL(request.url).search);
      return answer();
    }),
    http.post(`${BASE}/issues/assignment-plan`, async ({ request }) => {
      applied.push(await request.json());
      return json({ assigned: 2 });
    }),
  );
  return { asked, applied };
}

const applyButton = () => screen.getByRole("button", { name: PLAN_TEXT.apply });

describe("roles", () => {
  it.each([
    // role, open-order buttons, resolve buttons, plan and failures shown
    ["worker", ["Открыть заказ WB-1"], 0, false],
    ["viewer", ["Открыть заказ WB-1", "Открыть заказ o-2"], 0, false],
    ["manager", ["Открыть заказ WB-1", "Открыть заказ o-2"], 2, true],
    ["owner", ["Открыть заказ WB-1", "Открыть заказ o-2"], 2, true],
  ] as const)("a %s", (role, opens, resolves, managing) => {
    renderIssues(role, { userId: role === "worker" ? "u-worker" : `u-${role}` });
    expect(screen.queryAllByRole("button", { name: /^Открыть заказ/ }).map((b) => b.getAttribute("aria-label"))).toEqual(opens);
    expect(screen.queryAllByRole("button", { name: ISSUES_TEXT.resolve })).toHaveLength(resolves);
    expect(screen.queryByRole("heading", { name: PLAN_TEXT.heading }) !== null).toBe(managing);
    expect(screen.queryByRole("heading", { name: SYNC_TEXT.openTitle }) !== null).toBe(managing);
  });

  it("a worker sees no open-order button on issues of orders assigned to others", () => {
    renderIssues("worker", { userId: "u-someone-else" });
    expect(screen.queryByRole("button", { name: /^Открыть заказ/ })).not.toBeInTheDocument();
  });
});

describe("issue list", () => {
  it("shows only open issues, with their line, deadline and detection time", () => {
    renderIssues("manager");
    const rows = screen.getAllByRole("listitem");
    expect(rows).toHaveLength(2);
    expect(rows[0]).toHaveTextContent("Wildberries · Магазин c-012345 · Заказ WB-1");
    expect(rows[0]).toHaveTextContent("Срок сборки 05.03.2026, 06:00");
    expect(rows[0]).toHaveTextContent("Обнаружено 05.03.2026, 06:01");
    // An unknown marketplace shows its code; no deadline, no deadline line.
    expect(rows[1]).toHaveTextContent("x5 · Склад · Заказ o-2");
    expect(rows[1]).not.toHaveTextContent("Срок сборки");
    expect(screen.queryByText("Уже решена")).not.toBeInTheDocument();
  });

  it.each([
    ["loading", { state: "loading", list: [] }, ISSUES_TEXT.loading],
    ["error", { state: "error", list: [] }, ISSUES_TEXT.failed],
    ["nothing open", { state: "ready", list: [ISSUES[2]] }, ISSUES_TEXT.none],
  ] as const)("%s", (_case, issues, text) => {
    renderIssues("worker", { issues: { state: issues.state, list: [...issues.list] } });
    expect(screen.getByText(text)).toBeInTheDocument();
  });

  it("resolving posts the call and then refreshes, as a busy action; opening hands over the order", async () => {
    const resolved: string[] = [];
    server.use(
      http.post(`${BASE}/issues/:id/resolve`, ({ params }) => {
        resolved.push(String(params.id));
        return json({ ok: true, id: params.id });
      }),
    );
    const { user, refresh, shell, props } = renderIssues("owner");
    // Resolving asks once; "Отмена" sends nothing.
    await user.click(screen.getAllByRole("button", { name: ISSUES_TEXT.resolve })[1]);
    expect(screen.getByText(ISSUES_TEXT.resolveQuestion)).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: ISSUES_TEXT.resolveCancel }));
    expect(resolved).toEqual([]);
    await user.click(screen.getAllByRole("button", { name: ISSUES_TEXT.resolve })[1]);
    await user.click(screen.getByRole("button", { name: ISSUES_TEXT.resolveConfirm }));
    await waitFor(() => expect(refresh).toHaveBeenCalledTimes(1));
    expect(resolved).toEqual(["i-2"]);
    expect(shell.runBusy).toHaveBeenCalledTimes(1);
    await user.click(screen.getByRole("button", { name: "Открыть заказ WB-1" }));
    expect(props.onOpenOrder).toHaveBeenCalledWith("o-1");
  });

  it("a failed resolve goes to the error notice and the list stays", async () => {
    server.use(http.post(`${BASE}/issues/:id/resolve`, () => json({ error: "forbidden", message: "Нет прав" }, 403)));
    const { user, refresh, shell } = renderIssues("manager");
    await user.click(screen.getAllByRole("button", { name: ISSUES_TEXT.resolve })[0]);
    await user.click(screen.getByRole("button", { name: ISSUES_TEXT.resolveConfirm }));
    await waitFor(() => expect(shell.notices.error).toContain("Нет прав"));
    expect(refresh).not.toHaveBeenCalled();
    expect(screen.getAllByRole("listitem")).toHaveLength(2);
  });

  it("buttons are disabled while the shell is busy", () => {
    renderIssues("owner", { busy: true });
    for (const button of screen.getAllByRole("button", { name: /Открыть заказ|Отметить решённой|Рассчитать план/ })) {
      expect(button).toBeDisabled();
    }
  });

  it("takes the focus on its heading when back from an order card", () => {
    renderIssues("worker", { focusHeading: true });
    expect(screen.getByRole("heading", { name: ISSUES_TEXT.heading })).toHaveFocus();
  });
});

describe("synchronisation failures", () => {
  it("lists the open ones with the code's text, an unknown code as the general text with the code", async () => {
    const { user, props } = renderIssues("manager", {
      syncFailures: {
        state: "ready",
        list: [
          { id: "f1", provider: "ozon", connectionName: "Озон-1", errorCode: "RATE_LIMIT", occurrences: 3, lastFailedAt: "2026-03-05T05:00:00Z" },
          { id: "f2", provider: "wb", connectionName: "ВБ", errorCode: "TEAPOT", occurrences: 1, lastFailedAt: "2026-03-05T05:10:00Z", resolvedAt: "" },
          { id: "f3", provider: "wb", connectionName: "Закрытый", errorCode: "AUTH", occurrences: 1, resolvedAt: "2026-03-05T05:20:00Z" },
        ],
      },
    });
    const section = screen.getByRole("heading", { name: SYNC_TEXT.openTitle }).closest("section") as HTMLElement;
    const rows = within(section).getAllByRole("listitem");
    expect(rows).toHaveLength(2);
    expect(rows[0]).toHaveTextContent("Ozon · Озон-1");
    expect(rows[0]).toHaveTextContent("Маркетплейс ограничил частоту запросов · RATE_LIMIT");
    expect(rows[0]).toHaveTextContent("Неудачных попыток подряд: 3. Последняя — 05.03.2026, 05:00");
    expect(rows[1]).toHaveTextContent("Ошибка синхронизации · TEAPOT");
    await user.click(within(section).getByRole("button", { name: SYNC_TEXT.openStores }));
    expect(props.onOpenStores).toHaveBeenCalled();
  });
});

describe("shift plan", () => {
  it("computes, shows the forecast and the table, applies and reports the number assigned", async () => {
    const { asked, applied } = planRoute();
    const { user, refresh } = renderIssues("manager");
    await user.click(screen.getByRole("button", { name: PLAN_TEXT.compute }));
    const table = await screen.findByRole("table", { name: PLAN_TEXT.table });
    expect(asked).toEqual(["?scope=work"]);
    expect(screen.getByText(/Под риском с текущей командой —/)).toHaveTextContent("Под риском с текущей командой — 2");
    expect(screen.getByText("Срок уже истёк у 1 заказов.")).toBeInTheDocument();
    expect(screen.getByText("Оценка — 10 мин на заказ по базовому допущению.")).toBeInTheDocument();
    const rows = within(table).getAllByRole("row").slice(1);
    // Due exactly at the model instant: expired; later and at risk: risk of delay.
    expect(rows[0]).toHaveTextContent("CSV-7CSV · Файл");
    expect(rows[0]).toHaveTextContent(PLAN_TEXT.expired);
    expect(rows[1]).toHaveTextContent("Демо");
    expect(rows[1]).toHaveTextContent(PLAN_TEXT.atRisk);
    await user.click(applyButton());
    expect(await screen.findByText("План применён. Заказов с новым исполнителем — 2.")).toBeInTheDocument();
    expect(applied).toEqual([{ scope: "work", planId: "plan-1" }]);
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("table")).not.toBeInTheDocument();
  });

  it("invalid minutes turn the hint into a warning and disable the button; valid ones are sent in both calls", async () => {
    const { asked, applied } = planRoute(() => json({ ...PLAN, forecast: { ...PLAN.forecast, durationBasis: "manual", minutesPerOrder: 15 } }));
    const { user } = renderIssues("owner");
    const field = screen.getByRole("spinbutton", { name: PLAN_TEXT.minutes });
    for (const value of ["0", "121", "2.5"]) {
      await user.clear(field);
      await user.type(field, value);
      expect(screen.getByText(PLAN_TEXT.invalidMinutes)).toBeInTheDocument();
      expect(screen.queryByText(PLAN_TEXT.hint)).not.toBeInTheDocument();
      expect(screen.getByRole("button", { name: PLAN_TEXT.compute })).toBeDisabled();
      expect(field).toHaveAttribute("aria-invalid", "true");
    }
    await user.clear(field);
    await user.type(field, "15");
    expect(screen.getByText(PLAN_TEXT.hint)).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: PLAN_TEXT.compute }));
    await user.click(await screen.findByRole("button", { name: PLAN_TEXT.apply }));
    await screen.findByText(/План применён/);
    expect(asked).toEqual(["?scope=work&minutesPerOrder=15"]);
    expect(applied).toEqual([{ scope: "work", planId: "plan-1", minutesPerOrder: 15 }]);
  });

  it("a plan for another queue is refused", async () => {
    planRoute(() => json({ ...PLAN, scope: "demo" }));
    const { user } = renderIssues("manager");
    await user.click(screen.getByRole("button", { name: PLAN_TEXT.compute }));
    expect(await screen.findByRole("alert")).toHaveTextContent(PLAN_TEXT.otherQueue);
    expect(screen.queryByRole("table")).not.toBeInTheDocument();
  });

  it("a failed computation shows the service's text inside the panel", async () => {
    let answer = json({ error: "busy", message: "База занята" }, 503);
    planRoute(() => answer);
    const { user, shell } = renderIssues("manager");
    await user.click(screen.getByRole("button", { name: PLAN_TEXT.compute }));
    expect(await screen.findByRole("alert")).toHaveTextContent("База занята");
    answer = json({ error: "internal", message: "Сбой расчёта" }, 500);
    await user.click(screen.getByRole("button", { name: PLAN_TEXT.compute }));
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent("Сбой расчёта"));
    // Plan failures stay inside the panel.
    expect(shell.notices.error).toBe("");
  });

  it("a plan shown before a refresh becomes stale and cannot be applied", async () => {
    const { applied } = planRoute();
    const { user, rerender } = renderIssues("manager");
    await user.click(screen.getByRole("button", { name: PLAN_TEXT.compute }));
    await screen.findByRole("table");
    expect(applyButton()).toBeEnabled();
    expect(screen.queryByText(PLAN_TEXT.stale)).not.toBeInTheDocument();
    rerender({ revision: 2 });
    expect(screen.getByText(PLAN_TEXT.stale)).toBeInTheDocument();
    expect(applyButton()).toBeDisabled();
    await user.click(applyButton());
    expect(applied).toEqual([]);
  });

  it("a plan without planId cannot be applied", async () => {
    planRoute(() => json({ ...PLAN, planId: null }));
    const { user } = renderIssues("manager");
    await user.click(screen.getByRole("button", { name: PLAN_TEXT.compute }));
    await screen.findByRole("table");
    expect(applyButton()).toBeDisabled();
  });

  it.each([
    ["a stale plan (409)", json({ error: "plan_stale", message: "План изменился" }, 409), PLAN_TEXT.outdated],
    ["a changed session (409 session_changed)", json({ error: "session_changed", message: "Сессия" }, 409), PLAN_TEXT.applyFailed],
    ["a fault of the service", json({ error: "internal", message: "Ошибка" }, 500), PLAN_TEXT.applyFailed],
  ])("applying fails with %s: never reported as applied", async (_case, answer, text) => {
    planRoute();
    server.use(http.post(`${BASE}/issues/assignment-plan`, () => answer));
    const { user, refresh } = renderIssues("owner");
    await user.click(screen.getByRole("button", { name: PLAN_TEXT.compute }));
    await user.click(await screen.findByRole("button", { name: PLAN_TEXT.apply }));
    expect(await screen.findByRole("alert")).toHaveTextContent(text);
    expect(screen.queryByText(/План применён/)).not.toBeInTheDocument();
    expect(refresh).not.toHaveBeenCalled();
  });

  it.each([
    ["with workers available", true, PLAN_TEXT.noItems],
    ["without workers", false, PLAN_TEXT.noWorkers],
  ])("an empty plan %s shows its text and neither the forecast nor the table", async (_case, availableWorkers, text) => {
    planRoute(() =>
      json({ ...PLAN, items: [], availableWorkers, forecast: { ...PLAN.forecast, riskNow: 0, overdueCount: 0 } }),
    );
    const { user } = renderIssues("manager");
    await user.click(screen.getByRole("button", { name: PLAN_TEXT.compute }));
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(screen.queryByText(/Под риском/)).not.toBeInTheDocument();
    expect(screen.queryByRole("table")).not.toBeInTheDocument();
  });

  it("starts afresh for another company or user, and an answer for a removed panel changes nothing", async () => {
    const hold = deferred();
    let calls = 0;
    planRoute(async () => {
      calls += 1;
      if (calls === 2) await hold.promise;
      return json(PLAN);
    });
    const { user, rerender } = renderIssues("manager");
    await user.click(screen.getByRole("button", { name: PLAN_TEXT.compute }));
    await screen.findByRole("table");
    rerender({ planKey: "t-2:u" });
    expect(screen.queryByRole("table")).not.toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: PLAN_TEXT.compute }));
    await screen.findByRole("button", { name: PLAN_TEXT.computing });
    rerender({ planKey: "t-3:u" });
    hold.resolve();
    await new Promise((resolve) => setTimeout(resolve, 30));
    expect(screen.queryByRole("table")).not.toBeInTheDocument();
    expect(screen.getByRole("button", { name: PLAN_TEXT.compute })).toBeEnabled();
  });

  it("one call at a time; changing the queue discards the plan and notes the demo queue", async () => {
    const hold = deferred();
    const { asked } = planRoute(async () => {
      await hold.promise;
      return json({ ...PLAN, scope: "work" });
    });
    const { user } = renderIssues("manager");
    await user.click(screen.getByRole("button", { name: PLAN_TEXT.compute }));
    const busyButton = await screen.findByRole("button", { name: PLAN_TEXT.computing });
    expect(busyButton).toBeDisabled();
    expect(screen.getByRole("combobox", { name: PLAN_TEXT.queue })).toBeDisabled();
    hold.resolve();
    await screen.findByRole("table");
    expect(asked).toHaveLength(1);
    await user.selectOptions(screen.getByRole("combobox", { name: PLAN_TEXT.queue }), "demo");
    expect(screen.queryByRole("table")).not.toBeInTheDocument();
    expect(screen.getByText(PLAN_TEXT.demoNote)).toBeInTheDocument();
  });
});
