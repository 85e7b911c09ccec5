import { screen, waitFor, within } from "@testing-library/react";
import { http } from "msw";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BASE, json, server, useServiceDouble } from "../../test/msw";
import { CP1251_ROW, CSV, CSV_HEADER, OrdersService } from "../../test/ordersService";
import { renderPanel, startOrders } from "./test/panelHarness";
import { ORDERS_TEXT } from "./texts";

useServiceDouble();
let service: OrdersService;
beforeEach(() => {
  service = startOrders();
});
afterEach(() => {
  vi.restoreAllMocks();
});


async function openImport(user: ReturnType<typeof renderPanel>) {
  await screen.findByText(/Страница 1 из 1/);
  await user.click(screen.getByText("Импорт заказов из CSV"));
  return {
    file: screen.getByLabelText("CSV файл"),
    text: screen.getByLabelText("Содержимое CSV") as HTMLTextAreaElement,
    submit: screen.getByRole("button", { name: "Импортировать CSV" }),
  };
}

describe("import", () => {
  it("reads a UTF-8 file, sends it with the demo mark and says how many orders were imported and skipped", async () => {
    service.importAnswer = { imported: 28, skipped: 2 };
    const user = renderPanel("owner");
    const { file, text, submit } = await openImport(user);
    expect(submit).toBeDisabled();
    await user.upload(file, new File([CSV], "orders.csv", { type: "text/csv" }));
    await waitFor(() => expect(text.value).toBe(CSV));
    await user.click(screen.getByLabelText("Это демонстрационные данные"));
    await user.click(submit);
    expect(
      await screen.findByText("Импорт завершён. Заказы сохранены на сервере. Импортировано: 28, пропущено: 2."),
    ).toBeInTheDocument();
    expect(service.imports).toEqual([{ csv: CSV, demo: true }]);
    expect(text.value).toBe("");
    expect(screen.getByLabelText("Это демонстрационные данные")).toBeChecked();
  });

  it.each([
    ["a CP1251 file", new File([CSV_HEADER, CP1251_ROW], "orders.csv", { type: "text/csv" }), ORDERS_TEXT.notUtf8],
    ["a file one byte over 1 MiB", new File(["x".repeat(1_048_577)], "big.csv", { type: "text/csv" }), "Максимальный размер CSV — 1 МБ"],
  ])("refuses %s with a notice and imports nothing", async (_name, chosen, notice) => {
    const user = renderPanel("manager");
    const { file, text, submit } = await openImport(user);
    await user.type(text, "kept");
    await user.upload(file, chosen);
    expect(await screen.findByRole("alert")).toHaveTextContent(notice);
    expect(text.value).toBe("kept");
    expect(submit).toBeEnabled();
    expect(service.imports).toEqual([]);
  });

  it("reports the service's objection and keeps the text", async () => {
    server.use(http.post(`${BASE}/orders/import`, () => json({ error: "invalid_csv", message: "Строка 2: нет dueAt" }, 400)));
    const user = renderPanel("owner");
    const { text, submit } = await openImport(user);
    await user.type(text, "externalId,article");
    await user.click(submit);
    expect(await screen.findByRole("alert")).toHaveTextContent("Строка 2: нет dueAt");
    expect(text.value).toBe("externalId,article");
    expect(screen.queryByText(/Импорт завершён/)).not.toBeInTheDocument();
  });
});

describe("export", () => {
  it("asks with the store only and offers the text as ilvara-orders.csv", async () => {
    service.stores = [{ id: "s-1", name: "Север", source: "wb", archived: false }];
    const saved: { name: string; blob: Blob }[] = [];
    const blobs = new Map<string, Blob>();
    URL.createObjectURL = vi.fn((blob: Blob) => {
      blobs.set("blob:orders", blob);
      return "blob:orders";
    });
    URL.revokeObjectURL = vi.fn();
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      saved.push({ name: this.download, blob: blobs.get(this.getAttribute("href") ?? "") as Blob });
    });
    const user = renderPanel("viewer");
    await screen.findByText(/Страница 1 из 1/);
    await screen.findByRole("option", { name: "Wildberries · Север" });
    await user.selectOptions(screen.getByRole("combobox", { name: "Фильтр магазина" }), "Wildberries · Север");
    await user.selectOptions(screen.getByRole("combobox", { name: "Фильтр статуса" }), "Собран");
    await user.selectOptions(screen.getByRole("combobox", { name: "Сортировка заказов" }), "По ближайшему сроку");
    await user.type(screen.getByRole("searchbox", { name: "Поиск заказов" }), "abc");
    await user.click(screen.getByRole("button", { name: "Экспорт CSV ↓" }));
    await waitFor(() => expect(saved).toHaveLength(1));
    expect(service.exports).toEqual(["?connectionId=s-1"]);
    expect(saved[0].name).toBe("ilvara-orders.csv");
    expect(saved[0].blob.type).toBe("text/csv;charset=utf-8");
    const bytes = new Uint8Array(await saved[0].blob.arrayBuffer());
    expect([...bytes.slice(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    expect(new TextDecoder("utf-8", { ignoreBOM: true }).decode(bytes.slice(3))).toBe(service.exportText);
  });

  it("saves nothing when the service answers with something other than CSV", async () => {
    server.use(http.get(`${BASE}/orders/export`, () => json({ ok: true })));
    URL.createObjectURL = vi.fn(() => "blob:none");
    const user = renderPanel("owner");
    await screen.findByText(/Страница 1 из 1/);
    await user.click(screen.getByRole("button", { name: "Экспорт CSV ↓" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Сервер вернул ответ вместо файла CSV. Повторите выгрузку.");
    expect(URL.createObjectURL).not.toHaveBeenCalled();
  });
});

describe("stores", () => {
  it("lists the stores by marketplace and marks archived ones", async () => {
    service.stores = [
      { id: "s-1", name: "Север", source: "wb", archived: false },
      { id: "s-2", name: "Юг", source: "ozon", archived: true },
    ];
    renderPanel("manager", { store: "s-2" });
    const filter = await screen.findByRole("combobox", { name: "Фильтр магазина" });
    await waitFor(() =>
      expect(within(filter).getAllByRole("option").map((option) => option.textContent)).toEqual([
        "Все магазины",
        "Wildberries · Север",
        "Ozon · Юг (архив)",
      ]),
    );
    expect((filter as HTMLSelectElement).value).toBe("s-2");
  });

  it("keeps the chosen store and says why the list is missing when it fails", async () => {
    server.use(http.get(`${BASE}/orders/stores`, () => json({ error: "broken", message: "Магазины недоступны" }, 500)));
    renderPanel("manager", { store: "s-9" });
    expect(await screen.findByRole("alert")).toHaveTextContent("Список магазинов недоступен. Магазины недоступны");
    const filter = screen.getByRole("combobox", { name: "Фильтр магазина" }) as HTMLSelectElement;
    expect(within(filter).getByRole("option", { name: "Выбранный магазин" })).toBeInTheDocument();
    expect(filter.value).toBe("s-9");
  });
});
