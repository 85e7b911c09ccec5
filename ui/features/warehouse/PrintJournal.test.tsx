// The print journal and native printing against the service double and a
// fake printer bridge: the idempotency key, a job sent at most once per
// window, the exact printer name, and what the operator is told on failure.
import { screen, waitFor, within } from "@testing-library/react";
import { cleanup } from "@testing-library/react";
import { HttpResponse } from "msw";
import { beforeEach, describe, expect, it } from "vitest";
import { NativeCommandError } from "../../shared/nativePrinter";
import { json, useServiceDouble } from "../../test/msw";
import { code, detail, fakePrinter, printJob, renderPanel, startService, type WarehouseService } from "./test/testService";
import { NATIVE_TEXT } from "./texts";

useServiceDouble();

let service: WarehouseService;
beforeEach(() => {
  service = startService();
});

const LABEL = "  ^XA^FO50,50^FDЗаказ №1^FS^XZ\r\n";
const spooled = async () => ({ jobId: 41, status: "spooled" as const });

async function openCard(jobId: string, printer = fakePrinter(spooled), jobExtra: Record<string, unknown> = {}) {
  service.cards.set("o-1", detail({ codes: [code("c-1")], printJobs: [printJob(jobId, jobExtra)] }));
  const view = renderPanel("worker", { initialOrderId: "o-1", onCloseOrder: () => undefined, nativePrinter: printer });
  await screen.findByRole("heading", { name: "Печать оригинала через Windows" });
  return { ...view, printer };
}

/** Lists the printers, chooses the job, pastes the label and ticks the box. */
async function prepare(user: Awaited<ReturnType<typeof openCard>>["user"], jobId: string, text = LABEL) {
  await user.click(screen.getByRole("button", { name: "Обновить список принтеров" }));
  await screen.findByText("Zebra ZD421 (по умолчанию)");
  await user.selectOptions(screen.getByRole("combobox", { name: "Задание печати" }), jobId);
  const area = screen.getByRole("textbox", { name: "Оригинальное задание" });
  await user.click(area);
  await user.paste(text);
  await user.click(screen.getByRole("checkbox", { name: "Я проверил принтер, оригинал этикетки и разрешаю физическую печать" }));
}

const sendButton = () => screen.getByRole("button", { name: "Отправить выбранному принтеру" });

describe("print job creation", () => {
  it("reuses the key for an unchanged resubmit after a failure and takes a new one for a change", async () => {
    service.cards.set("o-1", detail({ codes: [code("c-1"), code("c-2")] }));
    service.answers.set("POST /orders/o-1/print-jobs", () => HttpResponse.error());
    const { user } = renderPanel("worker", { initialOrderId: "o-1", onCloseOrder: () => undefined });
    await user.selectOptions(await screen.findByRole("combobox", { name: "Код" }), "c-1");
    await user.type(screen.getByRole("textbox", { name: "Принтер / рабочее место" }), "Zebra ZD421 ");
    const create = screen.getByRole("button", { name: "Записать задание" });
    await user.click(create);
    await screen.findByRole("alert");
    await user.click(create);
    await waitFor(() => expect(service.writesTo("/print-jobs")).toHaveLength(2));
    await user.type(screen.getByRole("textbox", { name: "Причина перепечатки" }), "Смята");
    await user.click(create);
    await waitFor(() => expect(service.writesTo("/print-jobs")).toHaveLength(3));

    service.answers.delete("POST /orders/o-1/print-jobs");
    await user.click(create);
    expect(await screen.findByRole("status")).toHaveTextContent("Задание записано. Отправьте оригинал из вашей программы печати.");
    const [first, again, changed, accepted] = service.writesTo("/print-jobs");
    expect(first.body).toEqual({ codeId: "c-1", printerName: "Zebra ZD421 " });
    expect(first.key).toMatch(/^[0-9a-f-]{36}$/);
    expect(again.key).toBe(first.key);
    expect(changed.body).toEqual({ codeId: "c-1", printerName: "Zebra ZD421 ", reprintReason: "Смята" });
    expect(changed.key).not.toBe(first.key);
    expect(accepted.key).toBe(changed.key);
    expect(screen.getByRole("textbox", { name: "Принтер / рабочее место" })).toHaveValue("");
  });

  it("marks a job sent and records a failure with its reason", async () => {
    service.cards.set("o-1", detail({ codes: [code("c-1")], printJobs: [printJob("j-q"), printJob("j-s", { status: "submitted" })] }));
    const { user } = renderPanel("worker", { initialOrderId: "o-1", onCloseOrder: () => undefined });
    await user.click(await screen.findByRole("button", { name: "Я отправил оригинал на принтер" }));
    expect(await screen.findByRole("status")).toHaveTextContent("Отправка отмечена. Отсканируйте готовую этикетку.");
    const [, submittedRow] = screen.getAllByRole("textbox", { name: "Причина ошибки печати" });
    await user.type(submittedRow, "Замялась лента");
    await user.click(within(submittedRow.closest("li")!).getByRole("button", { name: "Зафиксировать ошибку" }));
    expect(await screen.findByRole("status")).toHaveTextContent("Ошибка сохранена в журнале проблем");
    expect(service.calls.map(({ path, body }) => [path, body])).toEqual([
      ["/print-jobs/j-q/submitted", { manualDispatchConfirmed: true }],
      ["/print-jobs/j-s/failed", { reason: "Замялась лента" }],
    ]);
  });
});

describe("native printing", () => {
  it("sends the label byte for byte to the exact printer, then marks the job submitted", async () => {
    const { user, printer } = await openCard("j-ok");
    await prepare(user, "j-ok");
    await user.click(sendButton());
    expect(await screen.findByRole("status")).toHaveTextContent(NATIVE_TEXT.spooled);
    expect(printer.printed).toEqual([{ printerName: "Zebra ZD421", language: "zpl", payload: LABEL }]);
    expect(service.writesTo("/submitted")).toEqual([expect.objectContaining({ path: "/print-jobs/j-ok/submitted" })]);
    expect(screen.getByRole("textbox", { name: "Оригинальное задание" })).toHaveValue("");
  });

  it("refuses a job whose printer name differs in letter case, without a native call", async () => {
    const { user, printer } = await openCard("j-case", undefined, { printerName: "zebra zd421" });
    await prepare(user, "j-case");
    await user.click(sendButton());
    expect(await screen.findByRole("alert")).toHaveTextContent(NATIVE_TEXT.noPrinter);
    expect(printer.printed).toEqual([]);
    // Nothing was sent, so the job may still be sent once the journal holds the exact name.
    expect(sendButton()).toBeEnabled();
  });

  it("after a native failure the job stays queued and cannot be sent again, also from a reopened card", async () => {
    const failing = fakePrinter(async () => {
      throw new NativeCommandError("Диспетчер печати не принял данные");
    });
    const first = await openCard("j-fail", failing);
    await prepare(first.user, "j-fail");
    await first.user.click(sendButton());
    expect(await screen.findByRole("alert")).toHaveTextContent(NATIVE_TEXT.notConfirmed);
    expect(screen.getByRole("alert")).not.toHaveTextContent("Диспетчер печати не принял данные");
    expect(service.writesTo("/submitted")).toEqual([]);
    expect(screen.getByText(/Ожидает ручной отправки/)).toBeInTheDocument();
    expect(screen.getByRole("checkbox", { name: /разрешаю физическую печать/ })).not.toBeChecked();
    await first.user.click(screen.getByRole("checkbox", { name: /разрешаю физическую печать/ }));
    expect(sendButton()).toBeDisabled();
    // The manual mark stays possible.
    expect(screen.getByRole("button", { name: "Я отправил оригинал на принтер" })).toBeEnabled();

    cleanup();
    const reopened = await openCard("j-fail", failing);
    await prepare(reopened.user, "j-fail");
    expect(sendButton()).toBeDisabled();
    expect(failing.printed).toHaveLength(1);
  });

  it("when the mark fails after Windows took the label, points to the manual mark with the queue's job number", async () => {
    service.answers.set("POST /print-jobs/j-mark/submitted", () => json({ error: "unavailable", message: "Сервис недоступен" }, 503));
    const { user, printer } = await openCard("j-mark");
    await prepare(user, "j-mark");
    await user.click(sendButton());
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "Этикетка уже в очереди принтера (задание Windows № 41), но отметка об отправке не сохранилась. Не отправляйте её снова: проверьте очередь и нажмите «Я отправил оригинал на принтер».",
    );
    expect(printer.printed).toHaveLength(1);
    await user.click(screen.getByRole("checkbox", { name: /разрешаю физическую печать/ }));
    expect(sendButton()).toBeDisabled();
  });

  it("refuses a label above 1 MiB of UTF-8 before anything is sent", async () => {
    const { user, printer } = await openCard("j-big");
    // Under the field's limit in characters, above 1 MiB in bytes.
    await prepare(user, "j-big", "Ж".repeat(524_289));
    await user.click(sendButton());
    expect(await screen.findByRole("alert")).toHaveTextContent(NATIVE_TEXT.tooLarge);
    expect(printer.printed).toEqual([]);
    expect(sendButton()).toBeEnabled();
  });
});

describe("the marketplace's own label", () => {
  const STICKER = "^XA^CI28^PW464^LL320^FWR^FO20,20^BCN,120,N,N^FD8500001^FS\r\n^XZ\r\n";

  it("goes into the label text as it came and reaches the printer byte for byte through the same checks", async () => {
    service.answers.set("POST /orders/o-1/marketplace-label", () => json({ language: "zpl", text: STICKER }));
    const printer = fakePrinter(spooled);
    service.cards.set(
      "o-1",
      detail({ order: { source: "wb", connectionId: "s-1" }, codes: [code("c-1")], printJobs: [printJob("j-1")] }),
    );
    const { user } = renderPanel("worker", { initialOrderId: "o-1", onCloseOrder: () => undefined, nativePrinter: printer });
    await screen.findByRole("heading", { name: "Печать оригинала через Windows" });
    await user.selectOptions(screen.getByRole("combobox", { name: NATIVE_TEXT.stickerFormat }), "zplh");
    await user.selectOptions(screen.getByRole("combobox", { name: "Язык принтера" }), "epl");
    await user.click(screen.getByRole("button", { name: NATIVE_TEXT.stickerFetch }));
    expect(await screen.findByRole("status")).toHaveTextContent(NATIVE_TEXT.stickerFetched);
    expect(service.writesTo("/marketplace-label").map((call) => call.body)).toEqual([{ format: "zplh" }]);
    expect(screen.getByRole("combobox", { name: "Язык принтера" })).toHaveValue("zpl");
    // Nothing is printed until the operator chooses the job and confirms, as for a pasted label.
    expect(printer.printed).toEqual([]);
    await user.click(screen.getByRole("button", { name: "Обновить список принтеров" }));
    await screen.findByText("Zebra ZD421 (по умолчанию)");
    await user.selectOptions(screen.getByRole("combobox", { name: "Задание печати" }), "j-1");
    expect(sendButton()).toBeDisabled();
    await user.click(screen.getByRole("checkbox", { name: "Я проверил принтер, оригинал этикетки и разрешаю физическую печать" }));
    await user.click(sendButton());
    await waitFor(() => expect(printer.printed).toEqual([{ printerName: "Zebra ZD421", language: "zpl", payload: STICKER }]));
  });

  it("is offered only for a Wildberries order of a store, and its refusal is the service's text", async () => {
    service.answers.set("POST /orders/o-1/marketplace-label", () =>
      json({ error: "label_unavailable", message: "Wildberries выдаёт этикетку только для сборочного задания на сборке" }, 409),
    );
    service.cards.set("o-1", detail({ order: { source: "wb", connectionId: "s-1" }, codes: [code("c-1")] }));
    service.cards.set("o-2", detail({ order: { source: "ozon", connectionId: "s-2" }, codes: [code("c-1")] }));
    const { user, unmount } = renderPanel("worker", { initialOrderId: "o-1", onCloseOrder: () => undefined, nativePrinter: fakePrinter(spooled) });
    await user.click(await screen.findByRole("button", { name: NATIVE_TEXT.stickerFetch }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Wildberries выдаёт этикетку только для сборочного задания на сборке (409)");
    expect(screen.getByRole("textbox", { name: "Оригинальное задание" })).toHaveValue("");
    unmount();
    renderPanel("worker", { initialOrderId: "o-2", onCloseOrder: () => undefined, nativePrinter: fakePrinter(spooled) });
    await screen.findByRole("heading", { name: "Печать оригинала через Windows" });
    expect(screen.queryByRole("button", { name: NATIVE_TEXT.stickerFetch })).toBeNull();
  });
});

