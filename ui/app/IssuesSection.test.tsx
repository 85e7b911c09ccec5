// The issues and team sections inside the shell: the order card opened from
// an issue, a plan outdated by a refresh, and the counters loaded afresh.
import { screen, waitFor } from "@testing-library/react";
import { http } from "msw";
import { describe, expect, it } from "vitest";
import type { WarehousePanelProps } from "../features/warehouse/WarehousePanel";
import { BASE, json, server, useServiceDouble } from "../test/msw";
import { findWorkspace, navigation, renderApp, serviceFor, signIn } from "../test/appHarness";
import { DEFAULT_PANEL_LOADERS, type PanelLoaders } from "./sections";

useServiceDouble();

const ISSUE = {
  id: "i-1",
  message: "Срок сборки истёк",
  orderId: "o-1",
  externalId: "WB-1",
  createdAt: "2026-03-05T06:01:00Z",
};

function OrderCard(props: WarehousePanelProps) {
  return (
    <section>
      <h2>Карточка {props.initialOrderId}</h2>
      <button type="button" onClick={props.onCloseOrder}>
        {props.closeOrderLabel}
      </button>
    </section>
  );
}

async function openIssues(role: "owner" | "worker" = "owner") {
  server.use(...serviceFor(role));
  let issueLoads = 0;
  server.use(
    http.get(`${BASE}/issues`, () => {
      issueLoads += 1;
      return json([{ ...ISSUE, assigneeId: `u-${role}` }]);
    }),
  );
  const panels = { ...DEFAULT_PANEL_LOADERS, issueOrder: async () => ({ default: OrderCard }) } as PanelLoaders;
  const app = renderApp({ panels });
  await signIn(app.user, `${role}@shop.test`);
  await findWorkspace();
  await app.user.click(navigation().getByRole("button", { name: /Проблемы/ }));
  await screen.findByRole("heading", { name: "Проблемы с заказами" });
  await screen.findByRole("button", { name: "Открыть заказ WB-1" });
  return { ...app, issueLoads: () => issueLoads };
}

describe("issues section in the shell", () => {
  it("opens an issue's order in place of the list; closing refreshes and focuses the list's heading", async () => {
    const { user, issueLoads } = await openIssues("worker");
    await user.click(screen.getByRole("button", { name: "Открыть заказ WB-1" }));
    expect(await screen.findByRole("heading", { name: "Карточка o-1" })).toBeInTheDocument();
    expect(screen.queryByRole("heading", { name: "Проблемы с заказами" })).not.toBeInTheDocument();
    // "↻ Обновить" in the issues section keeps the card.
    await user.click(screen.getByRole("button", { name: "↻ Обновить" }));
    await screen.findByRole("button", { name: "↻ Обновить" });
    expect(screen.getByRole("heading", { name: "Карточка o-1" })).toBeInTheDocument();
    const before = issueLoads();
    await user.click(screen.getByRole("button", { name: "К списку проблем" }));
    const heading = await screen.findByRole("heading", { name: "Проблемы с заказами" });
    await waitFor(() => expect(heading).toHaveFocus());
    await waitFor(() => expect(issueLoads()).toBe(before + 1));
  });

  it("opening another section closes the card", async () => {
    const { user } = await openIssues();
    await user.click(screen.getByRole("button", { name: "Открыть заказ WB-1" }));
    await screen.findByRole("heading", { name: "Карточка o-1" });
    await user.click(navigation().getByRole("button", { name: /Безопасность/ }));
    await user.click(navigation().getByRole("button", { name: /Проблемы/ }));
    expect(await screen.findByRole("heading", { name: "Проблемы с заказами" })).toBeInTheDocument();
    expect(screen.queryByRole("heading", { name: "Карточка o-1" })).not.toBeInTheDocument();
  });

  it("a plan shown before the page's refresh is outdated by it", async () => {
    const { user } = await openIssues();
    server.use(
      http.get(`${BASE}/issues/assignment-plan`, () =>
        json({
          scope: "work",
          planId: "p-1",
          availableWorkers: true,
          items: [{ orderId: "o-1", externalId: "WB-1", dueAt: "2026-03-05T09:00:00Z", projectedAt: "2026-03-05T08:00:00Z", atRisk: false, assigneeEmail: "worker@shop.test" }],
          forecast: { riskNow: 0, riskWithExtraWorker: 0, overdueCount: 0, minutesPerOrder: 10, durationBasis: "assumption", modelAt: "2026-03-05T07:05:00Z" },
        }),
      ),
    );
    await user.click(screen.getByRole("button", { name: "Рассчитать план" }));
    const apply = await screen.findByRole("button", { name: "Применить назначения" });
    expect(apply).toBeEnabled();
    await user.click(screen.getByRole("button", { name: "↻ Обновить" }));
    expect(await screen.findByText("Данные кабинета обновились. Рассчитайте план заново перед назначением.")).toBeInTheDocument();
    await waitFor(() => expect(screen.getByRole("button", { name: "Применить назначения" })).toBeDisabled());
  });

  it("the team's counters load afresh each time the section is opened", async () => {
    server.use(...serviceFor("manager"));
    let workloads = 0;
    server.use(
      http.get(`${BASE}/members/workload`, () => {
        workloads += 1;
        return json({ items: [{ id: "u-worker", open: workloads, completed: 0 }] });
      }),
    );
    const { user } = renderApp();
    await signIn(user, "manager@shop.test");
    await findWorkspace();
    await user.click(navigation().getByRole("button", { name: /Команда/ }));
    expect(await screen.findByText("Открыто 1 · Завершено 0")).toBeInTheDocument();
    await user.click(navigation().getByRole("button", { name: /Журнал/ }));
    await screen.findByRole("heading", { name: "История действий" });
    await user.click(navigation().getByRole("button", { name: /Команда/ }));
    expect(await screen.findByText("Открыто 2 · Завершено 0")).toBeInTheDocument();
  });
});
