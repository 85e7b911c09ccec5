import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { HttpResponse } from "msw";
import { describe, expect, it, vi } from "vitest";
import { API_TEXT } from "../../shared/api";
import { deferred, json, server, useServiceDouble } from "../../test/msw";
import { signedInRequest } from "../../test/shellDouble";
import OzonPanel from "./OzonPanel";
import StoreConnectionsPanel from "./StoreConnectionsPanel";
import { store, StoresDouble } from "./test/storesDouble";
import { followTiming } from "./model/useStorePanel";
import { STORE_TEXT } from "./texts";

useServiceDouble();

function setup(
  marketplace: "wb" | "ozon",
  options: { owner?: boolean; stores?: ReturnType<typeof store>[]; limit?: number; enabled?: boolean } = {},
) {
  const double = new StoresDouble(marketplace);
  double.stores = options.stores ?? [];
  double.limit = options.limit ?? 2;
  double.enabled = options.enabled ?? true;
  server.use(...double.handlers());
  const onSync = vi.fn(async () => {});
  const props = { request: signedInRequest(), owner: options.owner ?? true, onSync };
  const view =
    marketplace === "wb"
      ? render(<StoreConnectionsPanel {...props} marketplace="wb" />)
      : render(<OzonPanel {...props} />);
  return { double, onSync, props, view, user: userEvent.setup({ delay: null }) };
}

const card = (name: string) => within(screen.getByRole("article", { name: `Магазин ${name}` }));
const findCard = async (name: string) => within(await screen.findByRole("article", { name: `Магазин ${name}` }));
const button = (name: string | RegExp) => screen.getByRole("button", { name });
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const alertText = () => screen.queryByRole("alert")?.textContent ?? "";
const statusText = () => screen.queryByRole("status")?.textContent ?? "";

describe("the list", () => {
  it("an empty list: the heading, the badges, and the owner may add while 0 is below the limit", async () => {
    setup("wb", { limit: 3 });
    expect(screen.getByText(STORE_TEXT.loading)).toBeInTheDocument();
    expect(await screen.findByText(STORE_TEXT.none)).toBeInTheDocument();
    expect(screen.getByText("WILDBERRIES FBS")).toBeInTheDocument();
    expect(screen.getByRole("heading", { name: "Магазины Wildberries" })).toBeInTheDocument();
    expect(screen.getByText("Сохранено ключей: 0 · лимит: 3")).toBeInTheDocument();
    expect(screen.getByText(STORE_TEXT.syncOn)).toBeInTheDocument();
    expect(button("Добавить магазин Wildberries")).toBeEnabled();
    expect(screen.queryByText(STORE_TEXT.loading)).not.toBeInTheDocument();
  });

  it("a card shows the next attempt while the service will make one, and why a sync cannot start", async () => {
    setup("wb", {
      stores: [
        store("s-1", "Север", { lastSyncedAt: "2026-03-05T06:07:08Z", nextSyncAt: "2026-03-05T06:37:08Z" }),
        store("s-2", "Юг", { connected: false, nextSyncAt: "2026-03-05T06:37:08Z" }),
      ],
    });
    await screen.findByRole("article", { name: "Магазин Север" });
    expect(
      card("Север").getByText("Последняя синхронизация: 05.03.2026, 06:07:08 · следующая попытка: 05.03.2026, 06:37:08"),
    ).toBeInTheDocument();
    expect(card("Север").getByRole("button", { name: "Синхронизировать Север" })).not.toHaveAccessibleDescription();
    expect(card("Юг").getByText("Последняя синхронизация: —")).toBeInTheDocument();
    expect(card("Юг").getByRole("button", { name: "Синхронизировать Юг" })).toHaveAccessibleDescription(
      STORE_TEXT.disconnectedReason,
    );
  });

  it("a card shows its key state, the times with seconds and the last error", async () => {
    setup("ozon", {
      enabled: false,
      stores: [
        store("s-1", "Север", { lastSyncedAt: "2026-03-05T06:07:08Z", nextSyncAt: "2026-03-05T06:37:08Z", lastError: "Ключ отклонён" }),
        store("s-2", "Юг", { connected: false }),
      ],
    });
    expect(await screen.findByText("OZON FBS")).toBeInTheDocument();
    await screen.findByRole("article", { name: "Магазин Север" });
    expect(card("Север").getByText(STORE_TEXT.keySaved)).toBeInTheDocument();
    // With synchronisation off no attempt is coming, whatever the store's schedule says.
    expect(card("Север").getByText("Последняя синхронизация: 05.03.2026, 06:07:08")).toBeInTheDocument();
    expect(card("Север").getByText("Последняя ошибка: Ключ отклонён")).toBeInTheDocument();
    expect(card("Юг").getByText(STORE_TEXT.disconnected)).toBeInTheDocument();
    expect(card("Юг").getByText("Последняя синхронизация: —")).toBeInTheDocument();
    // Synchronisation off at the service: every sync button is off, the rest works.
    expect(screen.getByText(STORE_TEXT.syncOff)).toBeInTheDocument();
    expect(card("Север").getByRole("button", { name: "Синхронизировать Север" })).toBeDisabled();
    expect(card("Север").getByRole("button", { name: "Синхронизировать Север" })).toHaveAccessibleDescription(
      STORE_TEXT.syncOffReason,
    );
    expect(card("Юг").getByRole("button", { name: "Синхронизировать Юг" })).toBeDisabled();
    expect(card("Север").getByRole("button", { name: STORE_TEXT.change })).toBeEnabled();
    expect(card("Юг").getByRole("button", { name: STORE_TEXT.reconnect })).toBeEnabled();
  });

  it("a failed first load shows the service's text, or the panel's own; «Обновить» brings the list", async () => {
    const { double, user } = setup("wb");
    double.once("GET", () => json({ error: "internal", message: "База недоступна" }, 500));
    await waitFor(() => expect(alertText()).toBe("База недоступна (500)"));
    expect(screen.queryByText(STORE_TEXT.loading)).not.toBeInTheDocument();
    expect(screen.queryByText(/Сохранено ключей/)).not.toBeInTheDocument();
    await user.click(button(STORE_TEXT.refresh));
    expect(await screen.findByText(STORE_TEXT.none)).toBeInTheDocument();
    expect(alertText()).toBe("");
  });

  it("a list answer without a store array is unreadable, not an empty list", async () => {
    const { double } = setup("wb");
    double.once("GET", () => json({ limit: 2, enabled: true }));
    await waitFor(() => expect(alertText()).toBe("Не удалось прочитать ответ сервера Ilvara. Повторите попытку."));
    expect(screen.queryByText(STORE_TEXT.none)).not.toBeInTheDocument();
  });
});

describe("the owner's form", () => {
  it("adds a Wildberries store: masked key, trimmed body, the saved text, the form closed and the list reloaded", async () => {
    const { double, user } = setup("wb");
    await user.click(await screen.findByRole("button", { name: "Добавить магазин Wildberries" }));
    expect(screen.getByRole("heading", { name: "Новый магазин Wildberries" })).toBeInTheDocument();
    const token = field(STORE_TEXT.wbToken);
    expect(token).toHaveAttribute("type", "password");
    expect(token).toHaveAttribute("autocomplete", "new-password");
    expect(field(STORE_TEXT.name)).toHaveAttribute("maxlength", "120");
    await user.type(field(STORE_TEXT.name), "   ");
    await user.type(token, "tok-1");
    expect(button(STORE_TEXT.save)).toBeDisabled(); // a name of spaces only
    await user.type(field(STORE_TEXT.name), "Склад 1  ");
    await user.click(button(STORE_TEXT.save));
    expect(await screen.findByText(STORE_TEXT.saved("Склад 1"))).toBeInTheDocument();
    expect(double.writes()).toEqual([{ method: "POST", path: "/integrations/wb/stores", body: { name: "Склад 1", token: "tok-1" } }]);
    expect(screen.queryByLabelText(STORE_TEXT.wbToken)).not.toBeInTheDocument();
    expect(await screen.findByRole("article", { name: "Магазин Склад 1" })).toBeInTheDocument();
    expect(screen.getByText("Сохранено ключей: 1 · лимит: 2")).toBeInTheDocument();
  });

  it("Ozon sends Client-Id and Api-Key; each key field is required", async () => {
    const { double, user } = setup("ozon");
    await user.click(await screen.findByRole("button", { name: "Добавить магазин Ozon" }));
    expect(field(STORE_TEXT.clientId)).toHaveAttribute("autocomplete", "off");
    expect(field(STORE_TEXT.apiKey)).toHaveAttribute("type", "password");
    await user.type(field(STORE_TEXT.name), "Озон");
    await user.type(field(STORE_TEXT.clientId), " 12345 ");
    expect(button(STORE_TEXT.save)).toBeDisabled();
    await user.type(field(STORE_TEXT.apiKey), "key-1");
    await user.click(button(STORE_TEXT.save));
    await screen.findByText(STORE_TEXT.saved("Озон"));
    expect(double.writes()).toEqual([
      { method: "POST", path: "/integrations/ozon/stores", body: { name: "Озон", clientId: "12345", apiKey: "key-1" } },
    ]);
  });

  it("at the limit: no adding or connecting again, while a connected store still changes by PUT with its key", async () => {
    const { double, user } = setup("wb", {
      limit: 1,
      stores: [store("s-1", "Север"), store("s-2", "Юг", { connected: false })],
    });
    await screen.findByRole("article", { name: "Магазин Север" });
    expect(button("Добавить магазин Wildberries")).toBeDisabled();
    expect(card("Юг").getByRole("button", { name: STORE_TEXT.reconnect })).toBeDisabled();
    await user.click(card("Север").getByRole("button", { name: STORE_TEXT.change }));
    expect(screen.getByRole("heading", { name: "Изменить: Север" })).toBeInTheDocument();
    // The saved name is offered, the key is not: changing the name alone still needs it.
    expect(field(STORE_TEXT.name)).toHaveValue("Север");
    expect(field(STORE_TEXT.wbToken)).toHaveValue("");
    await user.clear(field(STORE_TEXT.name));
    await user.type(field(STORE_TEXT.name), "Север-2");
    expect(button(STORE_TEXT.save)).toBeDisabled();
    await user.type(field(STORE_TEXT.wbToken), "tok-new");
    await user.click(button(STORE_TEXT.save));
    await screen.findByText(STORE_TEXT.saved("Север-2"));
    expect(double.writes()).toEqual([{ method: "PUT", path: "/integrations/wb/stores/s-1", body: { name: "Север-2", token: "tok-new" } }]);
  });

  it("a store that leaves the list while edited: the title turns new, saving still PUTs to it and needs a free slot", async () => {
    const { double, user } = setup("wb", { limit: 2, stores: [store("s-1", "Север")] });
    await user.click((await findCard("Север")).getByRole("button", { name: STORE_TEXT.change }));
    await user.type(field(STORE_TEXT.wbToken), "tok");
    double.stores = [store("s-3", "А"), store("s-4", "Б")];
    await user.click(button(STORE_TEXT.refresh));
    expect(await screen.findByRole("heading", { name: "Новый магазин Wildberries" })).toBeInTheDocument();
    expect(button(STORE_TEXT.save)).toBeDisabled(); // 2 of 2 keys held
    double.stores = [store("s-3", "А")];
    await user.click(button(STORE_TEXT.refresh));
    await waitFor(() => expect(button(STORE_TEXT.save)).toBeEnabled());
    await user.click(button(STORE_TEXT.save));
    await waitFor(() => expect(double.writes().map((call) => `${call.method} ${call.path}`)).toEqual(["PUT /integrations/wb/stores/s-1"]));
  });

  it("a refused save keeps the form with everything typed, shows the reason and reloads the list", async () => {
    const { double, user } = setup("wb", { stores: [store("s-1", "Север")] });
    await user.click(await screen.findByRole("button", { name: "Добавить магазин Wildberries" }));
    await user.type(field(STORE_TEXT.name), "Новый");
    await user.type(field(STORE_TEXT.wbToken), "tok-typed");
    const listLoads = double.calls.filter((call) => call.method === "GET").length;
    double.once("POST", () => json({ error: "store_limit", message: "Достигнут лимит магазинов" }, 409));
    double.stores.push(store("s-9", "Добавлен другим"));
    await user.click(button(STORE_TEXT.save));
    await waitFor(() => expect(alertText()).toBe("Достигнут лимит магазинов (409)"));
    expect(await screen.findByRole("article", { name: "Магазин Добавлен другим" })).toBeInTheDocument();
    expect(double.calls.filter((call) => call.method === "GET")).toHaveLength(listLoads + 1);
    expect(field(STORE_TEXT.name)).toHaveValue("Новый");
    expect(field(STORE_TEXT.wbToken)).toHaveValue("tok-typed");
    expect(statusText()).toBe("");
  });

  it("«Отмена» closes the form and a reopened form starts with empty keys", async () => {
    const { user } = setup("wb", { stores: [store("s-1", "Север")] });
    await user.click((await findCard("Север")).getByRole("button", { name: STORE_TEXT.change }));
    await user.type(field(STORE_TEXT.wbToken), "secret-typed");
    await user.click(button(STORE_TEXT.cancel));
    expect(screen.queryByLabelText(STORE_TEXT.wbToken)).not.toBeInTheDocument();
    await user.click(button("Добавить магазин Wildberries"));
    expect(field(STORE_TEXT.name)).toHaveValue("");
    expect(field(STORE_TEXT.wbToken)).toHaveValue("");
  });
});

describe("synchronisation", () => {
  const synced = STORE_TEXT.synced("Север");
  it.each([
    // what the service answers, the error shown, the success shown, onSync called
    ["a finished sync", () => json({ ok: true, added: 3, fetched: 5 }), "", synced, true],
    ["a refusal with the reason", () => json({ error: "sync_failed", message: "Маркетплейс отклонил ключ" }, 502), "Маркетплейс отклонил ключ (502)", "", false],
    ["a 2xx that reports a failure", () => json({ ok: false, message: "Маркетплейс отклонил ключ" }), "Маркетплейс отклонил ключ", "", false],
    ["a 2xx without the success shape", () => json({}), STORE_TEXT.actionFailed, "", false],
    ["a dropped connection", () => HttpResponse.error(), API_TEXT.noLocalConnection, "", false],
  ] as const)("%s", async (_case, answer, error, success, refreshed) => {
    const { double, onSync, user } = setup("wb", { stores: [store("s-1", "Север")] });
    double.once("SYNC", answer);
    await user.click(await screen.findByRole("button", { name: "Синхронизировать Север" }));
    await waitFor(() => expect(button("Синхронизировать Север")).toBeEnabled());
    expect(alertText()).toBe(error);
    expect(statusText()).toBe(success);
    expect(onSync).toHaveBeenCalledTimes(refreshed ? 1 : 0);
    // The list is reloaded after the action either way.
    expect(double.calls.map((call) => call.method)).toEqual(["GET", "SYNC", "GET"]);
  });

  it.each([
    // how the run in the background ends, the error shown, the success shown, onSync called
    ["with success", { lastSyncedAt: "2026-03-05T07:08:09Z" }, "", synced, true],
    ["with a failure", { lastError: "Маркетплейс отклонил ключ или ограничил права доступа" }, "Маркетплейс отклонил ключ или ограничил права доступа", "", false],
  ] as const)("a sync that outlasts its request is shown running, followed to its end %s", async (_case, end, error, success, refreshed) => {
    followTiming.everyMs = 10;
    const { double, onSync, user } = setup("wb", { stores: [store("s-1", "Север")] });
    const stillRunning = () => json({ stores: [store("s-1", "Север", { syncing: true })], limit: 2, enabled: true });
    double.once("SYNC", () => json({ error: "sync_running", message: "Синхронизация «Север» ещё идёт" }, 409));
    const gate = deferred();
    double.once("GET", stillRunning);
    double.once("GET", async () => {
      await gate.promise;
      return stillRunning();
    });
    await user.click(await screen.findByRole("button", { name: "Синхронизировать Север" }));
    // Said as a status, not an error, while the list shows it running.
    await waitFor(() => expect(statusText()).toBe(STORE_TEXT.running("Север")));
    expect(alertText()).toBe("");
    expect(await card("Север").findByText(STORE_TEXT.syncing)).toBeInTheDocument();
    expect(onSync).not.toHaveBeenCalled();
    Object.assign(double.stores[0], end);
    gate.resolve();
    await waitFor(() => expect(button("Синхронизировать Север")).toBeEnabled());
    expect(alertText()).toBe(error);
    expect(statusText()).toBe(success);
    expect(onSync).toHaveBeenCalledTimes(refreshed ? 1 : 0);
    expect(double.writes().map((call) => call.method)).toEqual(["SYNC"]);
  });

  it("a finished sync whose reload fails shows both; a failed refresh of the workspace is the panel's error", async () => {
    const { double, onSync, user } = setup("wb", { stores: [store("s-1", "Север")] });
    await user.click(await screen.findByRole("button", { name: "Синхронизировать Север" }));
    await screen.findByText(STORE_TEXT.synced("Север"));
    double.once("GET", () => json({ error: "internal", message: "Список недоступен" }, 500));
    await user.click(button("Синхронизировать Север"));
    await waitFor(() => expect(alertText()).toBe("Список недоступен (500)"));
    expect(statusText()).toBe(STORE_TEXT.synced("Север"));
    onSync.mockRejectedValueOnce(new Error("Не удалось обновить кабинет"));
    await user.click(button("Синхронизировать Север"));
    await waitFor(() => expect(alertText()).toBe("Не удалось обновить кабинет"));
    expect(statusText()).toBe(STORE_TEXT.synced("Север"));
  });

  it("one action at a time: clicks that arrive before busy is drawn send nothing", async () => {
    const { double } = setup("wb", { stores: [store("s-1", "Север"), store("s-2", "Юг")] });
    const gate = deferred();
    double.once("SYNC", async () => {
      await gate.promise;
      return json({ ok: true });
    });
    const north = await screen.findByRole("button", { name: "Синхронизировать Север" });
    // All three within one update: the buttons are still enabled for the later clicks.
    act(() => {
      north.click();
      north.click();
      button("Синхронизировать Юг").click();
    });
    expect(button(STORE_TEXT.refresh)).toBeDisabled();
    gate.resolve();
    await screen.findByText(STORE_TEXT.synced("Север"));
    expect(double.writes().map((call) => call.path)).toEqual(["/integrations/wb/stores/s-1/sync"]);
  });

  it("a store id with a slash or a space enters the path encoded", async () => {
    const { double, user } = setup("ozon", { stores: [store("a/b c", "Особый")] });
    await user.click(await screen.findByRole("button", { name: "Синхронизировать Особый" }));
    await screen.findByText(STORE_TEXT.synced("Особый"));
    expect(double.writes()[0].path).toBe("/integrations/ozon/stores/a%2Fb%20c/sync");
  });
});

describe("disconnecting", () => {
  it("asks first, then deletes the key and reports that orders stay", async () => {
    const { double, user } = setup("wb", { stores: [store("s-1", "Север")] });
    await user.click((await findCard("Север")).getByRole("button", { name: STORE_TEXT.disconnect }));
    const group = within(screen.getByRole("group", { name: "Подтверждение отключения Север" }));
    expect(group.getByText("Отключить «Север»?").tagName).toBe("B");
    await user.click(group.getByRole("button", { name: "Отключить Север" }));
    expect(await screen.findByText(STORE_TEXT.disconnectedDone("Север"))).toBeInTheDocument();
    expect(screen.queryByRole("group")).not.toBeInTheDocument();
    expect(double.writes()).toEqual([{ method: "DELETE", path: "/integrations/wb/stores/s-1", body: null }]);
    expect(await card("Север").findByText(STORE_TEXT.disconnected)).toBeInTheDocument();
    expect(card("Север").getByRole("button", { name: STORE_TEXT.reconnect })).toBeEnabled();
  });

  it("a failed disconnect keeps the question open; «Отмена» only closes it; asking closes the form", async () => {
    const { double, user } = setup("wb", { stores: [store("s-1", "Север")] });
    await user.click((await findCard("Север")).getByRole("button", { name: STORE_TEXT.change }));
    await user.click(card("Север").getByRole("button", { name: STORE_TEXT.disconnect }));
    expect(screen.queryByLabelText(STORE_TEXT.wbToken)).not.toBeInTheDocument();
    double.once("DELETE", () => json({ error: "forbidden", message: "Нет прав" }, 403));
    await user.click(button("Отключить Север"));
    await waitFor(() => expect(alertText()).toBe("Нет прав (403)"));
    const group = within(screen.getByRole("group", { name: "Подтверждение отключения Север" }));
    await user.click(group.getByRole("button", { name: STORE_TEXT.cancel }));
    expect(screen.queryByRole("group")).not.toBeInTheDocument();
    expect(double.writes().map((call) => call.method)).toEqual(["DELETE"]);
  });
});

describe("the manager", () => {
  it("sees every card and may synchronise, but changes nothing", async () => {
    const { double, user } = setup("wb", { owner: false, stores: [store("s-1", "Север"), store("s-2", "Юг", { connected: false })] });
    await screen.findByRole("article", { name: "Магазин Юг" });
    expect(screen.getByText(STORE_TEXT.managerNote)).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: /Добавить|Изменить|Подключить|Отключить/ })).not.toBeInTheDocument();
    await user.click(button("Синхронизировать Север"));
    await screen.findByText(STORE_TEXT.synced("Север"));
    expect(double.writes().map((call) => call.method)).toEqual(["SYNC"]);
  });
});

describe("a change of session", () => {
  it("drops the old session's answers and forgets what was typed into the key field", async () => {
    const first = deferred();
    const double = new StoresDouble("wb");
    double.stores = [store("s-new", "Новая сессия")];
    server.use(...double.handlers());
    double.once("GET", async () => {
      await first.promise;
      return json({ stores: [store("s-old", "Старая сессия")], limit: 2, enabled: true });
    });
    const user = userEvent.setup({ delay: null });
    const props = { owner: true, marketplace: "wb" as const, onSync: vi.fn(async () => {}) };
    const view = render(<StoreConnectionsPanel {...props} request={signedInRequest("token-a")} />);
    view.rerender(<StoreConnectionsPanel {...props} request={signedInRequest("token-b")} />);
    await user.click((await findCard("Новая сессия")).getByRole("button", { name: STORE_TEXT.change }));
    await user.type(field(STORE_TEXT.wbToken), "typed-key");
    first.resolve();
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(screen.queryByText("Старая сессия")).not.toBeInTheDocument();
    view.rerender(<StoreConnectionsPanel {...props} request={signedInRequest("token-c")} />);
    await screen.findByRole("article", { name: "Магазин Новая сессия" });
    expect(screen.queryByLabelText(STORE_TEXT.wbToken)).not.toBeInTheDocument();
    await user.click(button("Добавить магазин Wildberries"));
    expect(field(STORE_TEXT.wbToken)).toHaveValue("");
  });
});
