// A refresh that changes nothing redraws no order row, and a change of one
// order redraws that row alone: the overview holds up to 1,000 of them and the
// shell refreshes every minute all day.
import { act, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { findWorkspace, renderApp, serviceFor, signIn } from "../test/appHarness";
import { http } from "msw";
import { BASE, json, server, useServiceDouble } from "../test/msw";
import { manyOrders, OrdersService } from "../test/ordersService";
import { REFRESH_INTERVAL_MS } from "./App";

// Every drawing of a row reads its shown number once: the count of calls per order is the count of its redraws.
const drawn = vi.hoisted(() => new Map<string, number>());
vi.mock("../features/orders/model/orders", async (original) => {
  const real = await original<typeof import("../features/orders/model/orders")>();
  return {
    ...real,
    shownNumber: (order: { id: string }) => {
      drawn.set(order.id, (drawn.get(order.id) ?? 0) + 1);
      return real.shownNumber(order as never);
    },
  };
});

useServiceDouble();

let orders: OrdersService;
let refreshes = 0;
beforeEach(() => {
  orders = new OrdersService();
  drawn.clear();
  refreshes = 0;
  // Only the shell's refresh timer is driven by the test; everything else runs on the real clock.
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
});
afterEach(() => {
  vi.useRealTimers();
});

const rows = () => document.querySelectorAll(".orders-table tbody tr");

/** One refresh of the shell's timer, with the rows drawn and the changes made to the table meanwhile. */
async function refreshAndCount() {
  drawn.clear();
  const mutations: MutationRecord[] = [];
  const watcher = new MutationObserver((records) => mutations.push(...records));
  const table = document.querySelector(".orders-table") as Node;
  watcher.observe(table, { subtree: true, childList: true, attributes: true, characterData: true });
  const before = refreshes;
  await act(async () => vi.advanceTimersByTime(REFRESH_INTERVAL_MS));
  await waitFor(() => expect(refreshes).toBe(before + 1));
  await act(async () => {});
  mutations.push(...watcher.takeRecords());
  watcher.disconnect();
  return { drawn: new Map(drawn), mutations };
}

describe("the overview's rows across refreshes", () => {
  it("redraws none on an unchanged refresh and only the changed one when one order changes", async () => {
    orders.orders = manyOrders(60);
    server.use(
      http.get(`${BASE}/orders`, () => {
        refreshes += 1;
        return json(orders.orders);
      }),
      ...orders.handlers(),
      ...serviceFor("owner"),
    );
    const app = renderApp();
    await signIn(app.user, "owner@shop.test");
    await findWorkspace();
    await screen.findByRole("combobox", { name: "Статус заказа WB-o-060" });
    expect(rows()).toHaveLength(60);

    // The service answers with new objects of the same content.
    const unchanged = await refreshAndCount();
    expect(unchanged.drawn.size).toBe(0);
    expect(unchanged.mutations).toEqual([]);

    orders.orders = orders.orders.map((order) => (order.id === "o-007" ? { ...order, status: "picking" } : { ...order }));
    const changed = await refreshAndCount();
    expect([...changed.drawn.keys()]).toEqual(["o-007"]);
    const row = screen.getByRole("combobox", { name: "Статус заказа WB-o-007" }).closest("tr") as HTMLElement;
    expect(within(row).getByRole("combobox", { name: "Статус заказа WB-o-007" })).toHaveValue("picking");
    expect(changed.mutations.length).toBeGreaterThan(0);
    expect(changed.mutations.every((m) => row.contains(m.target))).toBe(true);
  });
});
