// The warehouse panel against the service double: the queue's query and its
// stale answers, who may act on a card, assembly completion, scanning, hot keys.
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { http } from "msw";
import { BASE, deferred, json, server, useServiceDouble } from "../../test/msw";
import { CODE_FORM_TEXT, QUEUE_TEXT } from "./texts";
import { code, detail, printJob, queueOrder, renderPanel, startService, type WarehouseService } from "./test/testService";

useServiceDouble();

let service: WarehouseService;
beforeEach(() => {
  service = startService();
});

describe("the assembly queue", () => {
  it("asks a worker only for their own tasks and offers no choice; others choose, starting with all", async () => {
    renderPanel("worker");
    await waitFor(() => expect(service.pageQueries).toHaveLength(1));
    expect(service.pageQueries[0].get("assignedToMe")).toBe("true");
    expect(screen.queryByRole("checkbox", { name: "Только мои задания" })).not.toBeInTheDocument();
  });

  it("says the queue is empty only once a page is in; loading and a failure say so", async () => {
    const gate = deferred();
    service.pageGate = () => gate.promise;
    renderPanel("owner");
    expect(await screen.findByText(QUEUE_TEXT.loading)).toBeInTheDocument();
    expect(screen.queryByText(QUEUE_TEXT.empty)).not.toBeInTheDocument();
    gate.resolve();
    expect(await screen.findByText(QUEUE_TEXT.empty)).toBeInTheDocument();
    cleanup();
    server.use(http.get(`${BASE}/orders/page`, () => json({ error: "down", message: "Очередь недоступна" }, 503)));
    renderPanel("owner");
    expect(await screen.findByText(QUEUE_TEXT.failed)).toBeInTheDocument();
    expect(screen.getByRole("alert")).toHaveTextContent("Очередь недоступна");
    expect(screen.queryByText(QUEUE_TEXT.empty)).not.toBeInTheDocument();
  });

  it("sends the filters that are set and returns to page 1 on each change", async () => {
    service.orders = Array.from({ length: 26 }, (_, index) => queueOrder(`o-${index}`));
    service.warehouses = [{ id: "w-1", name: "Основной", code: "MSK-01", active: true }];
    const { user } = renderPanel("manager");
    await screen.findByText("Страница 1 · всего 26");
    expect(Object.fromEntries(service.pageQueries[0])).toEqual({ page: "1", pageSize: "25", sort: "due_asc", assignedToMe: "false" });

    await user.click(screen.getByRole("button", { name: "Далее →" }));
    await screen.findByText("Страница 2 · всего 26");
    await user.selectOptions(screen.getByRole("combobox", { name: "Склад" }), "Основной");
    await user.type(screen.getByRole("searchbox", { name: "Поиск в складской очереди" }), "WB-1");
    await user.click(screen.getByRole("button", { name: "Найти" }));
    await user.click(screen.getByRole("checkbox", { name: "Только мои задания" }));
    await waitFor(() =>
      expect(Object.fromEntries(service.pageQueries.at(-1)!)).toEqual({
        page: "1",
        pageSize: "25",
        sort: "due_asc",
        assignedToMe: "true",
        warehouseId: "w-1",
        q: "WB-1",
      }),
    );
  });

  it("reads rows as the service lists them, sources by name, and a manager keeps the warehouses", async () => {
    service.warehouses = [{ id: "w-1", name: "Основной", code: "MSK-01", active: true }];
    service.orders = [
      queueOrder("o-1", { source: "demo", connectionId: "0123456789ab", warehouseId: "w-1", status: "picking" }),
      queueOrder("o-2", { source: "wb", connectionId: "c-2", connectionName: "Север" }),
      queueOrder("o-3", { source: "ozon", moreItems: 2 }),
      queueOrder("o-4", { source: "csv" }),
      queueOrder("o-5", { source: "avito" }),
    ];
    const { user } = renderPanel("owner");
    await screen.findByText("WB-o-2");
    const [first, second, third, fourth, fifth] = screen.getAllByRole("row").slice(1);
    await waitFor(() => expect(first).toHaveTextContent("WB-o-1ART-o-1 · Демо · Магазин 01234567Основной"));
    expect(first).toHaveTextContent("В сборке");
    expect(second).toHaveTextContent("ART-o-2 · Wildberries · СеверНе назначен");
    expect(third).toHaveTextContent("ART-o-3 +2 · OzonНе назначен"); // a posting of three products
    expect(fourth).toHaveTextContent("ART-o-4 · CSVНе назначен");
    expect(fifth).toHaveTextContent("ART-o-5 · avitoНе назначен"); // a code this client does not know yet

    await user.type(screen.getByPlaceholderText("Основной склад"), "Южный");
    await user.type(screen.getByPlaceholderText("MSK-01"), "SOUTH_1");
    await user.click(screen.getByRole("button", { name: "Добавить склад" }));
    expect(await screen.findByRole("status")).toHaveTextContent("Склад создан");
    expect(screen.getByPlaceholderText("Основной склад")).toHaveValue("");
    await user.click(screen.getByRole("button", { name: "В архив" }));
    expect(await screen.findByRole("status")).toHaveTextContent("Склад архивирован; назначенные заказы сохранены");
    expect(service.calls.map(({ method, path, body }) => [method, path, body])).toEqual([
      ["POST", "/warehouses", { name: "Южный", code: "SOUTH_1" }],
      ["PATCH", "/warehouses/w-1", { active: false }],
    ]);
  });

  it("shows only the newest answer when an older one arrives late", async () => {
    const held = deferred();
    service.pageGate = (query) => (query.get("status") === null ? held.promise : undefined);
    service.orders = [queueOrder("new-1", { externalId: "НОВЫЙ-1" })];
    const { user } = renderPanel("owner");
    await waitFor(() => expect(service.pageQueries).toHaveLength(1));
    await user.selectOptions(screen.getByRole("combobox", { name: "Статус" }), "В сборке");
    await screen.findByText("НОВЫЙ-1");
    service.orders = [queueOrder("old-1", { externalId: "СТАРЫЙ-1" })];
    await act(async () => held.resolve());
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(screen.queryByText("СТАРЫЙ-1")).not.toBeInTheDocument();
    expect(screen.getByText("НОВЫЙ-1")).toBeInTheDocument();
  });
});

describe("the order card", () => {
  it("lists every product with its quantity, names the basket's other orders and says when the marketplace took it back", async () => {
    service.cards.set(
      "o-1",
      detail({
        order: { externalId: "0500-1", article: "MUG-RED", source: "ozon" },
        items: [
          { article: "MUG-RED", sku: "1001", title: "Кружка красная", quantity: 2 },
          { article: "PLATE-22", sku: "1002", title: "Тарелка", quantity: 1 },
          { article: "SPOON-S", sku: "1003", title: "Ложка", quantity: 6 },
        ],
        groupOrders: [{ id: "o-2", externalId: "0500-2", status: "picking", withdrawn: false }],
        withdrawal: { reason: "cancelled", text: "отменён на маркетплейсе", at: "2026-03-05T08:00:00Z" },
      }),
    );
    renderPanel("manager", { initialOrderId: "o-1", onCloseOrder: () => undefined });
    const lines = within(await screen.findByRole("region", { name: "Товары" }));
    expect(lines.getAllByRole("listitem").map((item) => item.textContent)).toEqual([
      "MUG-RED · Кружка красная · SKU 1001× 2",
      "PLATE-22 · Тарелка · SKU 1002× 1",
      "SPOON-S · Ложка · SKU 1003× 6",
    ]);
    expect(screen.getByText("Сборочные задания одного покупателя: 0500-2 (В сборке)")).toBeInTheDocument();
    expect(screen.getByRole("note")).toHaveTextContent(/^Маркетплейс снял заказ с работы: отменён на маркетплейсе · .+\. Сканы, задания печати и история сохранены\.$/);
  });

  it.each([
    ["a viewer", "viewer" as const],
    ["a worker who is not the assignee", "worker" as const],
  ])("is read-only for %s", async (_who, role) => {
    service.cards.set("o-1", detail({ order: { assigneeId: "u-someone" }, codes: [code("c-1")], printJobs: [printJob("j-1")] }));
    const printer = { list: vi.fn(), print: vi.fn(), printMatrix: vi.fn() };
    renderPanel(role, { initialOrderId: "o-1", onCloseOrder: () => undefined, nativePrinter: printer });
    await screen.findByRole("heading", { name: "WB-1 · Кружка" });
    expect(screen.getByRole("textbox", { name: "Считанный код" })).toBeDisabled();
    expect(screen.queryByRole("button", { name: "Записать задание" })).not.toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Я отправил оригинал на принтер" })).not.toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Зафиксировать ошибку" })).not.toBeInTheDocument();
    expect(screen.queryByRole("heading", { name: "Печать оригинала через Windows" })).not.toBeInTheDocument();
    expect(screen.getByRole("button", { name: "В сборку" })).toBeDisabled();
    expect(screen.queryByRole("combobox", { name: "Исполнитель" })).not.toBeInTheDocument();
  });

  it.each([
    ["a code waits for its scan", { codes: [code("c-1")] }, false],
    ["a job is queued", { codes: [code("c-1", { verifiedAt: "x" })], printJobs: [printJob("j-1")] }, false],
    ["a job is submitted", { codes: [code("c-1", { verifiedAt: "x" })], printJobs: [printJob("j-1", { status: "submitted" })] }, false],
    ["every code is verified and jobs are done", { codes: [code("c-1", { verifiedAt: "x" })], printJobs: [printJob("j-1", { status: "confirmed_by_scan" }), printJob("j-2", { status: "failed" })] }, true],
    ["there are no codes and no jobs", {}, true],
  ])("completion while %s", async (_what, content, enabled) => {
    service.cards.set("o-1", detail({ order: { status: "picking" }, ...content }));
    renderPanel("worker", { initialOrderId: "o-1", onCloseOrder: () => undefined });
    const button = await screen.findByRole("button", { name: "Завершить сборку" });
    if (enabled) expect(button).toBeEnabled();
    else expect(button).toBeDisabled();
  });

  it("posts a scan exactly as typed, shows the answer, clears the field and gives it the focus back", async () => {
    service.cards.set("o-1", detail({ codes: [code("c-1")] }));
    const { user } = renderPanel("worker", { initialOrderId: "o-1", onCloseOrder: () => undefined });
    const field = await screen.findByRole("textbox", { name: "Считанный код" });
    await user.type(field, "0104600439931256 21abc{Enter}");
    expect(await screen.findByRole("status")).toHaveTextContent("Код подтверждён");
    expect(service.writesTo("/scan")).toEqual([
      expect.objectContaining({ path: "/orders/o-1/scan", body: { value: "0104600439931256 21abc" } }),
    ]);
    expect(field).toHaveValue("");
    await waitFor(() => expect(field).toHaveFocus());
    // The answer is beside the field too, in the success colour.
    expect(field).toHaveAccessibleDescription(/Код подтверждён/);
    expect(document.querySelector(".scan-result.ok")).toHaveTextContent("Код подтверждён");
  });

  it("a refused scan shows the service's message and keeps the text selected for the next scan", async () => {
    service.cards.set("o-1", detail({ codes: [code("c-1")] }));
    service.answers.set("POST /orders/o-1/scan", () => json({ result: "mismatch", message: "Код не совпадает" }, 409));
    const { user } = renderPanel("worker", { initialOrderId: "o-1", onCloseOrder: () => undefined });
    const field = (await screen.findByRole("textbox", { name: "Считанный код" })) as HTMLInputElement;
    await user.type(field, "чужой{Enter}");
    expect(await screen.findByRole("alert")).toHaveTextContent("Код не совпадает (409)");
    await waitFor(() => expect(field).toHaveFocus());
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, "чужой".length]);
    // Beside the field, never in the success colour.
    expect(field).toHaveAccessibleDescription("Код не совпадает (409)");
    expect(document.querySelector(".scan-result.failed")).toHaveTextContent("Код не совпадает (409)");
    expect(document.querySelector(".scan-result.ok")).toBeNull();
  });

  it("opened from the queue, the card comes into view from its caption down and its heading takes the focus", async () => {
    // The document here has no layout and no scrolling: the test records what the panel asks to bring into view.
    const scrolled: Element[] = [];
    Object.defineProperty(Element.prototype, "scrollIntoView", {
      configurable: true,
      value(this: Element) {
        scrolled.push(this);
      },
    });
    try {
      service.orders = [queueOrder("o-1")];
      service.cards.set("o-1", detail({}));
      const { user } = renderPanel("manager");
      await user.click(await screen.findByRole("button", { name: "Открыть" }));
      const heading = await screen.findByRole("heading", { name: "WB-1 · Кружка" });
      await waitFor(() => expect(heading).toHaveFocus());
      // The whole card, so the caption above the heading is not left above the view or under the pinned notices.
      const card = screen.getByRole("region", { name: "КАРТОЧКА ЗАКАЗА" });
      expect(scrolled).toEqual([card]);
      expect(card).toHaveTextContent(/^КАРТОЧКА ЗАКАЗА/);
    } finally {
      delete (Element.prototype as { scrollIntoView?: unknown }).scrollIntoView;
    }
  });

  it("a manager assigns warehouse and assignee; an archived warehouse of the order is shown but not offered", async () => {
    service.warehouses = [
      { id: "w-1", name: "Основной", code: "MSK-01", active: true },
      { id: "w-2", name: "Старый", code: "OLD", active: false },
      { id: "w-3", name: "Закрытый", code: "X", active: false },
    ];
    service.cards.set("o-1", detail({ order: { warehouseId: "w-2" } }));
    const { user } = renderPanel("manager", { initialOrderId: "o-1", onCloseOrder: () => undefined });
    const choice = await screen.findByRole("combobox", { name: "Склад заказа" });
    await waitFor(() =>
      expect(within(choice).getAllByRole("option").map((option) => option.textContent)).toEqual([
        "Не назначен",
        "Основной",
        "Старый · архив",
      ]),
    );
    expect(within(choice).getByRole("option", { name: "Старый · архив" })).toBeDisabled();
    await user.selectOptions(choice, "Основной");
    expect(await screen.findByRole("status")).toHaveTextContent("Склад назначен");
    await user.selectOptions(screen.getByRole("combobox", { name: "Исполнитель" }), "Не назначен");
    expect(await screen.findByRole("status")).toHaveTextContent("Исполнитель обновлён");
    expect(service.calls.map(({ method, path, body }) => [method, path, body])).toEqual([
      ["PUT", "/orders/o-1/warehouse", { warehouseId: "w-1" }],
      ["PATCH", "/orders/o-1", { assigneeId: null }],
    ]);
  });
});

describe("hot keys", () => {
  it("in the queue: S goes to the search, R reloads, a letter typed in a field stays a letter", async () => {
    service.orders = [queueOrder("o-1")];
    service.cards.set("o-1", detail({ codes: [code("c-1")] }));
    const { user } = renderPanel("worker", { userId: "u-worker" });
    await screen.findByText("WB-o-1");
    const search = screen.getByRole("searchbox", { name: "Поиск в складской очереди" }) as HTMLInputElement;
    await user.type(search, "abc");
    search.blur();
    await user.keyboard("s");
    expect(search).toHaveFocus();
    expect([search.selectionStart, search.selectionEnd]).toEqual([0, 3]);
    search.blur();

    const before = service.pageQueries.length;
    await user.keyboard("r");
    await waitFor(() => expect(service.pageQueries.length).toBe(before + 1));

    await user.click(screen.getByRole("button", { name: "Открыть" }));
    const field = await screen.findByRole("textbox", { name: "Считанный код" });
    await user.type(field, "s");
    expect(field).toHaveValue("s");
    expect(search).not.toHaveFocus();
  });

  it("Escape closes a card in the queue and gives the focus back to its button", async () => {
    service.orders = [queueOrder("o-1")];
    service.cards.set("o-1", detail());
    const { user } = renderPanel("owner");
    const open = await screen.findByRole("button", { name: "Открыть" });
    await user.click(open);
    await screen.findByRole("heading", { name: "WB-1 · Кружка" });
    await user.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByRole("region", { name: "КАРТОЧКА ЗАКАЗА" })).not.toBeInTheDocument());
    expect(open).toHaveFocus();
  });

  it("«Открыть» on the order whose card is open keeps the card and what is typed in it", async () => {
    service.orders = [queueOrder("o-1")];
    service.cards.set("o-1", detail({ codes: [code("c-1")] }));
    const { user } = renderPanel("owner");
    await user.click(await screen.findByRole("button", { name: "Открыть" }));
    const field = await screen.findByRole("textbox", { name: "Считанный код" });
    await user.type(field, "0104600439931256");
    await user.click(screen.getByRole("button", { name: "Открыть" }));
    await new Promise((resolve) => setTimeout(resolve, 30));
    expect(screen.getByRole("heading", { name: "WB-1 · Кружка" })).toBeInTheDocument();
    expect(screen.getByRole("textbox", { name: "Считанный код" })).toHaveValue("0104600439931256");
  });

  it("a code being registered stays with its order when the card is left and opened again, its lawful mark not", async () => {
    service.cards.set("o-1", detail({ codes: [] }));
    const first = renderPanel("owner", { initialOrderId: "o-1", onCloseOrder: () => undefined });
    const label = await screen.findByLabelText(CODE_FORM_TEXT.label);
    await first.user.type(label, "Упаковка");
    await first.user.click(screen.getByRole("checkbox", { name: /Код получен законно/ }));
    first.unmount();
    renderPanel("owner", { initialOrderId: "o-1", onCloseOrder: () => undefined, request: first.props.request });
    expect(await screen.findByLabelText(CODE_FORM_TEXT.label)).toHaveValue("Упаковка");
    expect(screen.getByRole("checkbox", { name: /Код получен законно/ })).not.toBeChecked();
  });

  it("in card mode: the back button has the focus, S and R do nothing, Escape leaves through onCloseOrder", async () => {
    service.cards.set("o-1", detail());
    const onCloseOrder = vi.fn();
    const { user } = renderPanel("owner", { initialOrderId: "o-1", onCloseOrder, closeOrderLabel: "К списку проблем" });
    await screen.findByRole("heading", { name: "WB-1 · Кружка" });
    expect(screen.getByRole("button", { name: "← К списку проблем" })).toHaveFocus();
    expect(service.pageQueries).toHaveLength(0);
    const writes = service.calls.length;
    await user.keyboard("sr");
    expect(service.calls.length).toBe(writes);
    expect(onCloseOrder).not.toHaveBeenCalled();
    await user.keyboard("{Escape}");
    expect(onCloseOrder).toHaveBeenCalledTimes(1);
  });

  it("is ignored while an operation runs, on repeat and with a modifier", async () => {
    const held = deferred();
    service.cards.set("o-1", detail());
    service.answers.set("PATCH /orders/o-1", async () => {
      await held.promise;
      return json({ ok: true });
    });
    const onCloseOrder = vi.fn();
    const { user } = renderPanel("owner", { initialOrderId: "o-1", onCloseOrder });
    await screen.findByRole("heading", { name: "WB-1 · Кружка" });
    fireEvent.keyDown(window, { key: "Escape", code: "Escape", repeat: true });
    fireEvent.keyDown(window, { key: "Escape", code: "Escape", ctrlKey: true });
    fireEvent.keyDown(window, { key: "Escape", code: "Escape", keyCode: 229 });
    expect(onCloseOrder).not.toHaveBeenCalled();

    await user.click(screen.getByRole("button", { name: "В сборку" }));
    fireEvent.keyDown(window, { key: "Escape", code: "Escape" });
    expect(onCloseOrder).not.toHaveBeenCalled();
    await act(async () => held.resolve());
    expect(await screen.findByRole("status")).toHaveTextContent("Заказ в сборке");
    fireEvent.keyDown(window, { key: "Escape", code: "Escape" });
    expect(onCloseOrder).toHaveBeenCalledTimes(1);
  });
});
