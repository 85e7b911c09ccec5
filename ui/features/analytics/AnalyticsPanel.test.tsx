import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { http } from "msw";
import { describe, expect, it } from "vitest";
import { BASE, deferred, json, server, useServiceDouble } from "../../test/msw";
import { signedInRequest } from "../../test/shellDouble";
import AnalyticsPanel from "./AnalyticsPanel";
import { medianText, onTimeText, scanFigures } from "./model/summary";
import { ANALYTICS_TEXT as T } from "./texts";

useServiceDouble();

const NBSP = "\u00a0";

function summary(extra: Record<string, unknown> = {}) {
  return {
    asOf: "2026-12-14T06:07:08Z",
    orders: { total: 12345, new: 1200, picking: 45, packed: 11100, overdue: 7, unassigned: 3 },
    openIssues: 4,
    operations: 1500,
    scans: [{ result: "matched", total: 35 }, { result: "mismatch", total: 3 }, { result: "repeat", total: 2 }],
    printing: [{ status: "queued", total: 2 }, { status: "on_hold", total: 1 }],
    byWarehouse: [
      { warehouseId: "w1", name: "Основной склад", active: true, total: 10, open: 4 },
      { warehouseId: "w2", name: "Старый склад", active: false, total: 2, open: 0 },
    ],
    processing: { medianPickingSeconds: 150, recordedCompletions: 6, onTime: 5, packedOrders: 11000, timedOrders: 9 },
    ...extra,
  };
}

describe("derived figures", () => {
  it.each([
    [null, T.noMeasure],
    [0, "0 с"],
    [59.4, "59 с"],
    [59.6, "60 с"],
    [60, "1 мин"],
    [150, "2,5 мин"],
    [3700, "61,7 мин"],
  ])("median %s s → %s", (seconds, shown) => expect(medianText(seconds)).toBe(shown));

  it.each([
    [5, 6, `83,3${NBSP}%`],
    [6, 6, `100${NBSP}%`],
    [3, 0, T.noData],
  ])("on time %s of %s → %s", (onTime, recorded, shown) => expect(onTimeText(onTime, recorded)).toBe(shown));

  it.each([
    [[{ result: "matched", total: 35 }, { result: "mismatch", total: 3 }, { result: "repeat", total: 2 }], 40, 5, " (12.5%)"],
    [[{ result: "matched", total: 3 }], 3, 0, " (0.0%)"],
    [[], 0, 0, ""],
  ])("scans %j", (scans, attempts, mismatches, share) =>
    expect(scanFigures(scans)).toEqual({ attempts, mismatches, share }));
});

describe("the panel", () => {
  it("draws the summary with grouped counters, labels and the warehouses", async () => {
    server.use(http.get(`${BASE}/analytics/summary`, () => json(summary())));
    render(<AnalyticsPanel request={signedInRequest()} />);
    // Grouped with a no-break space (the text matchers would read it as a plain one).
    expect((await screen.findByRole("region", { name: T.total })).textContent).toContain(`12${NBSP}345`);
    expect(screen.getByRole("region", { name: T.waiting }).textContent).toContain(`1${NBSP}200`);
    expect(screen.getByText("2,5 мин")).toBeInTheDocument();
    expect(screen.getByText(/^83,3\s%$/)).toBeInTheDocument();
    expect(screen.getByText(T.speedSummary(11000, 9, 5, 6))).toBeInTheDocument();
    expect(screen.getByText(`${T.mismatches}5 (12.5%)`)).toBeInTheDocument();
    const paragraph = (text: string) => screen.getByText((_, el) => el?.tagName === "P" && el.textContent === text);
    expect(paragraph(`${T.operations}1500`)).toBeInTheDocument();  // plain, not grouped
    expect(paragraph(`${T.unassigned}3`)).toBeInTheDocument();
    expect(screen.getByText("Ожидают ручной отправки")).toBeInTheDocument();
    expect(screen.getByText("on_hold")).toBeInTheDocument();
    expect(screen.getByText("Старый склад · архив")).toBeInTheDocument();
    expect(screen.getByText("Основной склад")).toBeInTheDocument();
    expect(screen.getByText(/^Срез на 14\.12\.2026, \d\d:07:08\. Счётчики/)).toBeInTheDocument();
  });

  it("without processing, orders, scans, jobs or warehouses", async () => {
    const empty = summary({
      orders: { total: 0, new: 0, picking: 0, packed: 0, overdue: 0, unassigned: 0 },
      scans: [],
      printing: [],
      byWarehouse: [],
    });
    delete (empty as Record<string, unknown>).processing;
    server.use(http.get(`${BASE}/analytics/summary`, () => json(empty)));
    render(<AnalyticsPanel request={signedInRequest()} />);
    expect(await screen.findByText(`${T.attempts}0`)).toBeInTheDocument();
    expect(screen.getByText(`${T.mismatches}0`)).toBeInTheDocument();
    expect(screen.queryByText(T.speedHeading)).not.toBeInTheDocument();
    expect(screen.getByText(T.noPrintJobs)).toBeInTheDocument();
    expect(screen.getByText(T.noWarehouses)).toBeInTheDocument();
    expect(screen.getAllByRole("columnheader").map((h) => h.textContent)).toEqual([T.warehouse, T.warehouseTotal, T.warehouseOpen]);
    const bar = screen.getByRole("progressbar", { name: T.statusNew }) as HTMLProgressElement;
    expect([bar.max, bar.value]).toEqual([1, 0]);
  });

  it("a failed first load offers a retry; a failed refresh keeps the last summary under its message", async () => {
    let answer: () => Response = () => json({ error: "analytics_unavailable", message: "Сводка не собрана" }, 400);
    server.use(http.get(`${BASE}/analytics/summary`, () => answer()));
    render(<AnalyticsPanel request={signedInRequest()} />);
    const user = userEvent.setup({ delay: null });
    expect(await screen.findByRole("alert")).toHaveTextContent("Сводка не собрана (400)");
    answer = () => json(summary());
    await user.click(screen.getByRole("button", { name: T.retry }));
    expect(await screen.findByRole("region", { name: T.total })).toBeInTheDocument();
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    answer = () => json({ error: "analytics_unavailable", message: "Сводка не собрана" }, 400);
    await user.click(screen.getByRole("button", { name: T.refresh }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Сводка не собрана (400)");
    expect(screen.getByRole("region", { name: T.total }).textContent).toContain(`12${NBSP}345`);
  });

  it("a load of the session before never lands over the newer summary, and its failure is not shown", async () => {
    const old = deferred();
    server.use(
      http.get(`${BASE}/analytics/summary`, async ({ request }) => {
        if (request.headers.get("Authorization") === "Bearer token-old") {
          await old.promise;
          return json({ error: "session_changed", message: "Сессия изменилась" }, 409);
        }
        return json(summary({ orders: { ...summary().orders, total: 777 } }));
      }),
    );
    const view = render(<AnalyticsPanel request={signedInRequest("token-old")} />);
    view.rerender(<AnalyticsPanel request={signedInRequest("token-new")} />);
    expect(await screen.findByText("777")).toBeInTheDocument();
    old.resolve();
    await new Promise((r) => setTimeout(r, 50));
    await waitFor(() => expect(screen.getByRole("button", { name: T.refresh })).toBeEnabled());
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    expect(screen.getByText("777")).toBeInTheDocument();
  });
});
