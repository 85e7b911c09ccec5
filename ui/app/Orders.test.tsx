// The overview and the orders section inside the workspace: what the shell's
// refresh feeds them, and what the shell keeps for them across sections and sessions.
import { screen, waitFor, within } from "@testing-library/react";
import { http } from "msw";
import { beforeEach, describe, expect, it } from "vitest";
import type { WarehousePanelProps } from "../features/warehouse/WarehousePanel";
import { findWorkspace, navigation, renderApp, serviceFor, signIn } from "../test/appHarness";
import { BASE, json, server, useServiceDouble } from "../test/msw";
import { orderDue, OrdersService } from "../test/ordersService";
import { DEFAULT_PANEL_LOADERS, type PanelLoaders } from "./sections";

useServiceDouble();

let orders: OrdersService;
beforeEach(() => {
  orders = new OrdersService();
});

/** Stands in for the warehouse card: what the shell hands it, and its way back. */
function OrderCard(props: WarehousePanelProps) {
  return (
    <section aria-label="КАРТОЧКА ЗАКАЗА">
      <h2>Карточка {props.initialOrderId}</h2>
      <button type="button" onClick={props.onCloseOrder}>
        {props.closeOrderLabel ?? "собственная подпись панели"}
      </button>
    </section>
  );
}

async function signedIn(role: "owner" | "worker", extra: Parameters<typeof server.use> = []) {
  // The first matching handler answers: the test's own, then the orders double, then the healthy rest.
  server.use(...extra, ...orders.handlers(), ...serviceFor(role));
  const panels = { ...DEFAULT_PANEL_LOADERS, orderCard: async () => ({ default: OrderCard }) } as PanelLoaders;
  const app = renderApp({ panels });
  await signIn(app.user, `${role}@shop.test`);
  await findWorkspace();
  await screen.findByRole("button", { name: "↻ Обновить" });
  return app;
}

function figure(label: string) {
  return screen.getByText(label).closest(".orders-figure") as HTMLElement;
}

describe("the overview", () => {
  it("counts the latest orders on the service's clock and the open problems as the badge does", async () => {
    orders.orders = [
      orderDue("a", -2),
      orderDue("b", -1, { status: "picking" }),
      orderDue("c", -3, { status: "packed" }),
      orderDue("d", 5),
    ];
    await signedIn("owner", [
      http.get(`${BASE}/issues`, () =>
        json([
          { id: "i1", kind: "overdue" },
          { id: "i2", kind: "due_soon" },
          { id: "i3", kind: "due_soon", resolvedAt: "2026-03-05T06:00:00Z" },
        ]),
      ),
      http.get(`${BASE}/notifications/sync-failures`, () => json([{ id: "f1" }, { id: "f2" }])),
      http.get(`${BASE}/members`, () => json([{ id: "u-owner", email: "owner@shop.test" }])),
    ]);
    await waitFor(() => expect(within(figure("Заказов в выборке")).getByText("4")).toBeInTheDocument());
    expect(within(figure("Ожидают сборки")).getByText("2")).toBeInTheDocument();
    expect(within(figure("Нарушен срок")).getByText("2")).toHaveClass("warning");
    const problems = figure("Открытые проблемы в выборке");
    expect(within(problems).getByText("4")).toHaveClass("warning");
    expect(problems).toHaveTextContent("До срока ≤ 1 ч: 1 · Сбои синхронизации: 2");
    expect(within(navigation().getByRole("button", { name: /Проблемы/ })).getByText("4")).toBeInTheDocument();
    expect(screen.getAllByRole("combobox", { name: "Ответственный" })).toHaveLength(4);
  });

  it("opens the orders section from its link and shows a worker no team step", async () => {
    const { user } = await signedIn("worker");
    expect(await screen.findByText("Пока нет заказов")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Управление командой →" })).not.toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Все заказы →" }));
    expect(screen.getByRole("heading", { level: 1, name: "Заказы" })).toBeInTheDocument();
    expect(await screen.findByText("Страница 1 из 1 · найдено 0")).toBeInTheDocument();
  });
});

describe("the orders section in the shell", () => {
  it("keeps the filters across sections, and starts afresh in a new session", async () => {
    orders.orders = [orderDue("a", 1, { externalId: "A-1" })];
    const { user } = await signedIn("owner");
    await user.click(navigation().getByRole("button", { name: /Заказы/ }));
    await user.selectOptions(await screen.findByRole("combobox", { name: "Фильтр статуса" }), "Собран");
    await screen.findByText("Страница 1 из 1 · найдено 0");

    await user.click(navigation().getByRole("button", { name: /Журнал/ }));
    await user.click(navigation().getByRole("button", { name: /Заказы/ }));
    expect(await screen.findByRole("combobox", { name: "Фильтр статуса" })).toHaveValue("packed");

    server.use(http.post(`${BASE}/auth/logout`, () => json({ ok: true })));
    await user.click(screen.getByRole("button", { name: "Выйти из аккаунта ↗" }));
    await signIn(user, "owner@shop.test");
    await findWorkspace();
    await user.click(navigation().getByRole("button", { name: /Заказы/ }));
    expect(await screen.findByRole("combobox", { name: "Фильтр статуса" })).toHaveValue("all");
    await screen.findByText("Страница 1 из 1 · найдено 1");
    expect(orders.pageQueries.at(-1)?.has("status")).toBe(false);
  });

  it("closes the card when another section opens, and keeps it on the section's own refresh", async () => {
    orders.orders = [orderDue("a", 1, { externalId: "A-1" })];
    const { user } = await signedIn("owner");
    await user.click(navigation().getByRole("button", { name: /Заказы/ }));
    await user.click(await screen.findByRole("button", { name: "Открыть заказ A-1" }));
    expect(await screen.findByRole("region", { name: "КАРТОЧКА ЗАКАЗА" })).toBeInTheDocument();

    await user.click(screen.getByRole("button", { name: "↻ Обновить" }));
    await screen.findByRole("button", { name: "↻ Обновить" });
    expect(screen.getByRole("region", { name: "КАРТОЧКА ЗАКАЗА" })).toBeInTheDocument();

    await user.click(navigation().getByRole("button", { name: /Обзор/ }));
    await user.click(navigation().getByRole("button", { name: /Заказы/ }));
    expect(await screen.findByRole("searchbox", { name: "Поиск заказов" })).toBeInTheDocument();
    expect(screen.queryByRole("region", { name: "КАРТОЧКА ЗАКАЗА" })).not.toBeInTheDocument();
  });

  it("shows the order's card in place of the list; closing reloads the list and returns to the search", async () => {
    orders.orders = [orderDue("c1", -2, { externalId: "C-1" })];
    const { user } = await signedIn("owner");
    await user.click(navigation().getByRole("button", { name: /Заказы/ }));
    await user.click(await screen.findByRole("button", { name: "Открыть заказ C-1" }));
    expect(await screen.findByRole("heading", { name: "Карточка c1" })).toBeInTheDocument();
    expect(screen.queryByRole("searchbox", { name: "Поиск заказов" })).not.toBeInTheDocument();
    const loads = orders.pageQueries.length;

    // The panel keeps its own label for the way back.
    await user.click(screen.getByRole("button", { name: "собственная подпись панели" }));
    const search = await screen.findByRole("searchbox", { name: "Поиск заказов" });
    await waitFor(() => expect(search).toHaveFocus());
    await screen.findByText("C-1");
    expect(orders.pageQueries.length).toBe(loads + 1);
  });

  it("loads the members for the assignee choice when a managing role opens it", async () => {
    orders.orders = [orderDue("a", 1, { externalId: "A-1" })];
    let memberCalls = 0;
    const { user } = await signedIn("owner", [
      http.get(`${BASE}/members`, () => {
        memberCalls += 1;
        return json([{ id: "u-anna", email: "anna@shop.test" }]);
      }),
    ]);
    const before = memberCalls;
    await user.click(navigation().getByRole("button", { name: /Заказы/ }));
    const choice = await screen.findByRole("combobox", { name: "Ответственный" });
    expect(within(choice).getByRole("option", { name: "anna@shop.test" })).toBeInTheDocument();
    expect(memberCalls).toBe(before + 1);
  });
});
