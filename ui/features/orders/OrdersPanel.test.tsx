import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { http } from "msw";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BASE, deferred, json, server, useServiceDouble } from "../../test/msw";
import { manyOrders, orderDue, OrdersService, SERVER_MS, type OrderRecord } from "../../test/ordersService";
import { refreshCount, refreshFromShell, renderPanel, startOrders } from "./test/panelHarness";
import { ORDERS_TEXT } from "./texts";

useServiceDouble();
let service: OrdersService;
beforeEach(() => {
  service = startOrders();
});

const pager = () => within(screen.getByRole("group", { name: "Страницы заказов" }));
const rowOf = (number: string) => screen.getByText(number).closest("tr") as HTMLElement;

describe("the page and the pager", () => {
  it.each([
    [0, "Страница 1 из 1 · найдено 0", false],
    [25, "Страница 1 из 1 · найдено 25", false],
    [26, "Страница 1 из 2 · найдено 26", true],
  ])("a total of %i", async (total, line, hasNext) => {
    service.orders = manyOrders(total);
    const user = renderPanel();
    expect(await screen.findByText(line)).toBeInTheDocument();
    expect(pager().getByRole("button", { name: "← Назад" })).toBeDisabled();
    expect(pager().getByRole("button", { name: "Далее →" })).toHaveProperty("disabled", !hasNext);
    if (total === 0) expect(screen.getByText("Заказы не найдены")).toBeInTheDocument();
    if (hasNext) {
      await user.click(pager().getByRole("button", { name: "Далее →" }));
      expect(await screen.findByText("Страница 2 из 2 · найдено 26")).toBeInTheDocument();
      expect(screen.getAllByRole("row")).toHaveLength(2); // the head and the 26th order
      expect(service.pageQueries.at(-1)?.get("page")).toBe("2");
    }
  });

  it("moves back to the last page when the list shrank, showing the loading line meanwhile", async () => {
    service.orders = manyOrders(61); // 3 pages, while the view still stands on page 4
    const gate = deferred();
    service.pageGate = (query) => (query.get("page") === "3" ? gate.promise : undefined);
    renderPanel("manager", { page: 4 });
    await waitFor(() => expect(service.pageQueries.map((query) => query.get("page"))).toEqual(["4", "3"]));
    expect(screen.getByText("Загружаем заказы…")).toBeInTheDocument();
    gate.resolve();
    expect(await screen.findByText("Страница 3 из 3 · найдено 61")).toBeInTheDocument();
  });

  it("a refresh keeps the rows, a deadline being typed and the focus until its answer is in, and after", async () => {
    service.orders = [orderDue("a1", 1, { externalId: "A-100" })];
    renderPanel();
    const field = await screen.findByLabelText(/^Изменить срок заказа /);
    field.focus();
    fireEvent.change(field, { target: { value: "2026-03-09T10:30" } });
    const gate = deferred();
    service.pageGate = () => gate.promise;
    const asked = service.pageQueries.length;
    act(() => refreshFromShell());
    await waitFor(() => expect(service.pageQueries.length).toBe(asked + 1));
    expect(screen.queryByText("Загружаем заказы…")).not.toBeInTheDocument();
    expect(screen.getByText("A-100")).toBeInTheDocument();
    expect(screen.getByLabelText(/^Изменить срок заказа /)).toHaveFocus();
    gate.resolve();
    await act(async () => new Promise((resolve) => setTimeout(resolve, 20)));
    const kept = screen.getByLabelText(/^Изменить срок заказа /);
    expect(kept).toBe(field);
    expect(kept).toHaveValue("2026-03-09T10:30");
    expect(kept).toHaveFocus();
  });

  it("a failed reload says so above the rows it keeps", async () => {
    service.orders = [orderDue("a1", 1, { externalId: "A-100" })];
    renderPanel();
    await screen.findByText("A-100");
    server.use(http.get(`${BASE}/orders/page`, () => json({ error: "broken", message: "Страница недоступна" }, 500)));
    act(() => refreshFromShell());
    expect(await screen.findByRole("alert")).toHaveTextContent("Страница недоступна");
    expect(screen.getByText("A-100")).toBeInTheDocument();
  });

  it("shows a failed page in place of the table and keeps the toolbar", async () => {
    server.use(http.get(`${BASE}/orders/page`, () => json({ error: "broken", message: "Страница недоступна" }, 500)));
    renderPanel();
    expect(await screen.findByRole("alert")).toHaveTextContent("Страница недоступна");
    expect(screen.getByRole("searchbox", { name: "Поиск заказов" })).toBeEnabled();
  });
});

describe("search", () => {
  it("waits for a pause in typing and shows only the newest query's answer", async () => {
    service.orders = [orderDue("a1", 1, { externalId: "A-100" }), orderDue("b1", 1, { externalId: "AB-200" })];
    const older = deferred();
    service.pageGate = (query) => (query.get("q") === "A" ? older.promise : undefined);
    const user = renderPanel();
    await screen.findByText("Страница 1 из 1 · найдено 2");
    const search = screen.getByRole("searchbox", { name: "Поиск заказов" });

    await user.type(search, "A");
    await waitFor(() => expect(service.pageQueries.map((query) => query.get("q"))).toContain("A"));
    await user.type(search, "B");
    expect(await screen.findByText("Страница 1 из 1 · найдено 1")).toBeInTheDocument();
    expect(screen.getByText("AB-200")).toBeInTheDocument();

    older.resolve(); // the answer for "A" (both orders) comes last
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(screen.queryByText("A-100")).not.toBeInTheDocument();
    expect(screen.getByText("Страница 1 из 1 · найдено 1")).toBeInTheDocument();
  });

  it("sends no q for a search of blanks, and a filter change starts at page 1", async () => {
    service.orders = manyOrders(30);
    const user = renderPanel("manager", { page: 2 });
    await screen.findByText("Страница 2 из 2 · найдено 30");
    await user.type(screen.getByRole("searchbox", { name: "Поиск заказов" }), "   ");
    await screen.findByText("Страница 1 из 2 · найдено 30");
    const last = service.pageQueries.at(-1);
    expect(last?.has("q")).toBe(false);
    expect(last?.get("page")).toBe("1");
  });
});

describe("roles", () => {
  const rows = (): OrderRecord[] => [
    orderDue("mine", 2, { externalId: "MINE", assigneeId: "u-worker" }),
    orderDue("theirs", 2, { externalId: "THEIRS", assigneeId: "u-manager" }),
    orderDue("nobody", 2, { externalId: "NOBODY" }),
  ];

  it.each([
    ["worker", [true, false, false], ["MINE"], false],
    ["viewer", [false, false, false], ["MINE", "THEIRS", "NOBODY"], false],
    ["manager", [true, true, true], ["MINE", "THEIRS", "NOBODY"], true],
  ] as const)("a %s", async (role, statusEnabled, openable, manages) => {
    service.orders = rows();
    renderPanel(role);
    await screen.findByText("Страница 1 из 1 · найдено 3");
    const numbers = ["MINE", "THEIRS", "NOBODY"];
    expect(numbers.map((number) => screen.getByRole("combobox", { name: `Статус заказа ${number}` }).hasAttribute("disabled"))).toEqual(
      statusEnabled.map((enabled) => !enabled),
    );
    expect(numbers.filter((number) => screen.queryByRole("button", { name: `Открыть заказ ${number}` }))).toEqual(openable);
    expect(screen.queryAllByRole("combobox", { name: "Ответственный" })).toHaveLength(manages ? 3 : 0);
    expect(screen.queryByLabelText("Изменить срок заказа MINE")).toEqual(manages ? expect.anything() : null);
    expect(screen.queryByText("Импорт заказов из CSV")).toEqual(manages ? expect.anything() : null);
    if (!manages) expect(within(rowOf("MINE")).getByText("Назначен")).toBeInTheDocument();
  });

  it("a worker's status change on their own order is one PATCH, then a refresh and the success text", async () => {
    service.orders = rows();
    const user = renderPanel("worker");
    await screen.findByText("Страница 1 из 1 · найдено 3");
    await user.selectOptions(screen.getByRole("combobox", { name: "Статус заказа MINE" }), "В сборке");
    expect(await screen.findByText(ORDERS_TEXT.updated)).toBeInTheDocument();
    expect(service.patches).toEqual([{ id: "mine", body: { status: "picking" } }]);
    expect(refreshCount()).toBe(1);
  });

  it("shows an assignee who left the team as a disabled entry, not as unassigned", async () => {
    service.orders = [orderDue("left", 2, { externalId: "LEFT", assigneeId: "u-gone-123456" })];
    renderPanel("owner");
    const choice = (await screen.findByRole("combobox", { name: "Ответственный" })) as HTMLSelectElement;
    expect(choice.value).toBe("u-gone-123456");
    const entry = within(choice).getByRole("option", { name: "Нет в команде · u-gone-1" });
    expect(entry).toBeDisabled();
    expect((within(choice).getByRole("option", { name: "Не назначен" }) as HTMLOptionElement).selected).toBe(false);
  });
});

describe("the deadline field", () => {
  const zone = process.env.TZ;
  afterEach(() => {
    process.env.TZ = zone;
  });

  it.each([
    ["Enter", (field: HTMLElement) => fireEvent.keyDown(field, { key: "Enter" })],
    ["«Сохранить срок»", () => fireEvent.click(screen.getByRole("button", { name: "Сохранить срок заказа D-1" }))],
  ])("typed in UTC+05:30 is saved once, as typed, on %s, and never by leaving the field", async (_how, confirm) => {
    process.env.TZ = "Asia/Kolkata";
    service.orders = [orderDue("d1", 2, { externalId: "D-1" })];
    renderPanel("manager");
    const field = (await screen.findByLabelText("Изменить срок заказа D-1")) as HTMLInputElement;
    expect(field.value).toBe("");
    expect(field.placeholder).toBe("ДД.ММ.ГГГГ ЧЧ:ММ");
    fireEvent.change(field, { target: { value: "05.03.2026 09:4" } });
    fireEvent.blur(field);
    fireEvent.change(field, { target: { value: "05.03.2026 09:45" } });
    fireEvent.blur(field);
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(service.patches).toEqual([]);
    confirm(field);
    // The success text under the field, where the user is looking, and in the section's status for screen readers.
    expect(await within(rowOf("D-1")).findByText(ORDERS_TEXT.updated)).toHaveClass("orders-due-saved");
    expect(screen.getByRole("status")).toHaveTextContent(ORDERS_TEXT.updated);
    expect(service.patches).toEqual([{ id: "d1", body: { dueAt: "2026-03-05T04:15:00.000Z" } }]);
    // Saved: the field is empty again for the next deadline.
    await waitFor(() => expect(screen.getByLabelText("Изменить срок заказа D-1")).toHaveValue(""));
  });

  it("sorted by deadline, the saved row keeps its place until the user acts outside it", async () => {
    service.orders = ["d1", "d2", "d3"].map((id, at) => orderDue(id, at + 1, { externalId: id.toUpperCase() }));
    renderPanel("manager", { sort: "due_asc" });
    const numbers = () => [...document.querySelectorAll(".orders-table .orders-number")].map((n) => n.textContent);
    const field = await screen.findByLabelText("Изменить срок заказа D1");
    expect(numbers()).toEqual(["D1", "D2", "D3"]);
    field.focus();
    fireEvent.change(field, { target: { value: "01.01.2099 10:00" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(await within(rowOf("D1")).findByText(ORDERS_TEXT.updated)).toBeInTheDocument();
    // The service now puts it last; the row stays where the user is, with its new deadline, through a refresh.
    await waitFor(() => expect(rowOf("D1")).toHaveTextContent("01.01.2099"));
    const asked = service.pageQueries.length;
    act(() => refreshFromShell());
    await waitFor(() => expect(service.pageQueries.length).toBe(asked + 1));
    await act(async () => new Promise((resolve) => setTimeout(resolve, 20)));
    expect(numbers()).toEqual(["D1", "D2", "D3"]);
    fireEvent.pointerDown(rowOf("D1"));
    expect(numbers()).toEqual(["D1", "D2", "D3"]);
    // A click elsewhere: the list takes the service's order.
    fireEvent.pointerDown(screen.getByLabelText("Поиск заказов"));
    expect(numbers()).toEqual(["D2", "D3", "D1"]);
  });

  it("an incomplete value is not sent; the field says how to write it", async () => {
    service.orders = [orderDue("d1", 2, { externalId: "D-1" })];
    renderPanel("manager");
    const field = await screen.findByLabelText("Изменить срок заказа D-1");
    fireEvent.change(field, { target: { value: "05.03.2026" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(field).toHaveAttribute("aria-invalid", "true");
    expect(field).toHaveAccessibleDescription("Дата и время: ДД.ММ.ГГГГ ЧЧ:ММ");
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(service.patches).toEqual([]);
  });

  it("keeps a refused value in the field and sends it again when confirmed again", async () => {
    service.orders = [orderDue("d1", 2, { externalId: "D-1" })];
    let refusals = 1;
    server.use(
      http.patch(`${BASE}/orders/:id`, () =>
        refusals-- > 0 ? json({ error: "bad_due", message: "Срок не принят" }, 400) : undefined,
      ),
    );
    renderPanel("manager");
    const field = (await screen.findByLabelText("Изменить срок заказа D-1")) as HTMLInputElement;
    fireEvent.change(field, { target: { value: "05.03.2026 10:00" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(await screen.findByRole("alert")).toHaveTextContent("Срок не принят");
    expect(field.value).toBe("05.03.2026 10:00");
    await waitFor(() => expect(field).toBeEnabled());
    fireEvent.keyDown(field, { key: "Enter" });
    expect(within(rowOf("D-1")).queryByText(ORDERS_TEXT.updated)).not.toBeInTheDocument(); // refused: no success beside it
    fireEvent.keyDown(field, { key: "Enter" });
    expect(await within(rowOf("D-1")).findByText(ORDERS_TEXT.updated)).toBeInTheDocument();
    expect(service.patches).toEqual([{ id: "d1", body: { dueAt: "2026-03-05T10:00:00.000Z" } }]);
  });

  it("the saved text beside the row goes with the next thing typed in it and with the next action", async () => {
    service.orders = [orderDue("d1", 2, { externalId: "D-1" }), orderDue("d2", 3, { externalId: "D-2" })];
    renderPanel("manager");
    const field = await screen.findByLabelText("Изменить срок заказа D-1");
    const saved = () => document.querySelectorAll(".orders-due-saved");
    const save = async (value: string) => {
      fireEvent.change(field, { target: { value } });
      fireEvent.keyDown(field, { key: "Enter" });
      await within(rowOf("D-1")).findByText(ORDERS_TEXT.updated);
    };
    await save("05.03.2026 10:00");
    fireEvent.change(field, { target: { value: "0" } });
    expect(saved()).toHaveLength(0);
    await save("05.03.2026 11:00");
    fireEvent.change(screen.getByRole("combobox", { name: "Статус заказа D-2" }), { target: { value: "picking" } });
    await waitFor(() => expect(service.patches).toHaveLength(3));
    await waitFor(() => expect(screen.getByRole("combobox", { name: "Статус заказа D-2" })).toBeEnabled());
    expect(saved()).toHaveLength(0);
  });
});

describe("overdue marks", () => {
  it.each([
    ["six hours ahead", 6],
    ["six hours behind", -6],
  ])("follow the service's clock with the computer's clock %s", async (_name, offsetHours) => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(SERVER_MS + offsetHours * 3_600_000);
    service.orders = [
      orderDue("late", -1, { externalId: "LATE" }),
      orderDue("soon", 3, { externalId: "SOON" }),
      orderDue("packed", -1, { externalId: "PACKED", status: "packed" }),
    ];
    renderPanel("viewer");
    await screen.findByText("Страница 1 из 1 · найдено 3");
    const marked = ["LATE", "SOON", "PACKED"].filter((number) => rowOf(number).querySelector(".overdue"));
    expect(marked).toEqual(["LATE"]);
  });
});
