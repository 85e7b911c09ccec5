import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { SyncFailureHistory, type SyncFailureList } from "./SyncFailureHistory";
import { SYNC_TEXT } from "./SyncFailureHistory.texts";

const INCIDENTS = [
  { id: "f1", provider: "ozon", connectionName: "Озон-1", errorCode: "RATE_LIMIT", occurrences: 3, lastFailedAt: "2026-03-05T05:00:00Z" },
  { id: "f2", provider: "wb", connectionName: "ВБ", errorCode: "AUTH", occurrences: 2, lastFailedAt: "2026-03-05T05:10:00Z", resolvedAt: "2026-03-05T06:15:00Z" },
  { id: "f3", provider: "market", connectionName: "Чужой", errorCode: "TEAPOT", occurrences: 1, lastFailedAt: "2026-03-05T05:20:00Z", resolvedAt: "2026-03-05T06:20:00Z" },
  { id: "f4", provider: "csv", connectionName: "Файл", errorCode: "HTTP", occurrences: 1, lastFailedAt: "2026-03-05T05:30:00Z", resolvedAt: "" },
];

const ready = (list: Record<string, unknown>[] = INCIDENTS): SyncFailureList => ({ state: "ready", list });

describe("the closed form", () => {
  it("lists only incidents with a non-empty resolvedAt, with the closing time and machine-readable times", () => {
    render(<SyncFailureHistory history={ready()} closed />);
    expect(screen.getByRole("heading", { name: SYNC_TEXT.closedTitle })).toBeInTheDocument();
    expect(screen.queryByRole("button")).not.toBeInTheDocument();
    const rows = screen.getAllByRole("listitem");
    expect(rows).toHaveLength(2);
    expect(rows[0]).toHaveTextContent("Wildberries · ВБ");
    expect(rows[0]).toHaveTextContent("Маркетплейс отклонил ключ или ограничил права доступа · AUTH");
    expect(rows[0]).toHaveTextContent("Неудачных попыток подряд: 2. Последняя — 05.03.2026, 05:10");
    expect(rows[0]).toHaveTextContent("Закрыт 05.03.2026, 06:15");
    const times = rows[0].querySelectorAll("time");
    expect([...times].map((time) => time.getAttribute("datetime"))).toEqual(["2026-03-05T05:10:00Z", "2026-03-05T06:15:00Z"]);
    // An unknown source shows no name; an unknown code the general text and the code itself.
    expect(within(rows[1]).getByText(/· Чужой/).textContent).toBe(" · Чужой");
    expect(rows[1]).toHaveTextContent("Ошибка синхронизации · TEAPOT");
    expect(within(rows[1]).getByText("TEAPOT").tagName).toBe("CODE");
  });

  it("the open form lists the others without a closing line and offers the integrations", async () => {
    const openStores = vi.fn();
    render(<SyncFailureHistory history={ready()} openStores={openStores} />);
    const rows = screen.getAllByRole("listitem");
    expect(rows.map((row) => row.querySelector("b")?.textContent)).toEqual(["Ozon · Озон-1", "CSV · Файл"]);
    expect(screen.queryByText(/Закрыт /)).not.toBeInTheDocument();
    await userEvent.setup({ delay: null }).click(screen.getByRole("button", { name: SYNC_TEXT.openStores }));
    expect(openStores).toHaveBeenCalledTimes(1);
  });
});

describe("load states", () => {
  it.each([
    ["loading, closed", { state: "loading", list: [] }, true, SYNC_TEXT.loading],
    ["error, closed", { state: "error", list: [] }, true, SYNC_TEXT.failed],
    ["nothing closed yet", ready(INCIDENTS.slice(0, 1)), true, SYNC_TEXT.noneClosed],
    ["nothing open", ready(INCIDENTS.slice(1, 2)), false, SYNC_TEXT.noneOpen],
    ["error, open", { state: "error", list: [] }, false, SYNC_TEXT.failed],
  ] as const)("%s", (_case, history, closed, text) => {
    render(<SyncFailureHistory history={{ state: history.state, list: [...history.list] }} closed={closed} />);
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(screen.queryByRole("listitem")).not.toBeInTheDocument();
  });
});
