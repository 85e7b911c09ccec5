import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { http, type HttpResponseResolver } from "msw";
import { describe, expect, it } from "vitest";
import type { Role } from "../../shared/profile";
import { BASE, deferred, json, server, useServiceDouble } from "../../test/msw";
import { signedInRequest } from "../../test/shellDouble";
import NotificationsPanel from "./NotificationsPanel";
import { NOTIFY_TEXT } from "./texts";

useServiceDouble();

interface Call {
  method: string;
  path: string;
  body: unknown;
}

/** The notification routes in memory; `once` replaces the next answer of a route. */
function notificationService(initial: Record<string, unknown> = {}) {
  const state = {
    settings: { configured: true, chatId: "-1001", enabled: true, serverEnabled: true, ...initial } as Record<string, unknown>,
    deliveries: [] as Record<string, unknown>[],
    calls: [] as Call[],
    overrides: new Map<string, HttpResponseResolver[]>(),
  };
  const once = (key: string, answer: HttpResponseResolver) =>
    state.overrides.set(key, [...(state.overrides.get(key) ?? []), answer]);
  const route = (key: string, fallback: HttpResponseResolver): HttpResponseResolver => async (info) => {
    const text = await info.request.text();
    state.calls.push({ method: info.request.method, path: new URL(info.request.url).pathname, body: text ? JSON.parse(text) : null });
    return (state.overrides.get(key)?.shift() ?? fallback)(info);
  };
  server.use(
    http.get(`${BASE}/notifications/telegram`, route("settings", () => json(state.settings))),
    http.get(`${BASE}/notifications/deliveries`, route("deliveries", () => json(state.deliveries))),
    http.put(`${BASE}/notifications/telegram`, route("PUT", () => {
      const body = state.calls.at(-1)?.body as Record<string, unknown>;
      const { token, ...stored } = body;
      Object.assign(state.settings, stored, token ? { configured: true } : {});
      return json({ ok: true });
    })),
    http.delete(`${BASE}/notifications/telegram`, route("DELETE", () => {
      Object.assign(state.settings, { configured: false, enabled: false });
      return json({ ok: true });
    })),
  );
  const writes = () => state.calls.filter((call) => call.method !== "GET");
  const reads = () => state.calls.filter((call) => call.method === "GET").length;
  return { state, once, writes, reads };
}

function renderPanel(role: Role = "owner", token = "token-1") {
  const props = { role, syncFailures: { state: "ready" as const, list: [] } };
  const view = render(<NotificationsPanel {...props} request={signedInRequest(token)} />);
  return {
    user: userEvent.setup({ delay: null }),
    switchTo: (next: string) => view.rerender(<NotificationsPanel {...props} request={signedInRequest(next)} />),
  };
}

const input = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const button = (name: string) => screen.getByRole("button", { name });
const ready = () =>
  waitFor(() => {
    expect(screen.queryByText(NOTIFY_TEXT.settingsLoading)).not.toBeInTheDocument();
    expect(screen.queryByText(NOTIFY_TEXT.historyLoading)).not.toBeInTheDocument();
  });
const alertText = () => screen.queryByRole("alert")?.textContent ?? "";
const statusText = () => screen.queryByRole("status")?.textContent ?? "";

describe("loading", () => {
  it("fills the form from the stored settings, never the token, and lists the history", async () => {
    const service = notificationService({ syncFailures: true });
    service.state.deliveries = [
      { id: "d1", status: "sent", createdAt: "2026-03-05T06:07:08Z", attempts: 1, lastError: null },
      { id: "d2", syncIncidentId: "inc-1", status: "uncertain", createdAt: "2026-03-05T06:08:00Z", attempts: 2, lastError: "Соединение оборвалось" },
      { id: "d3", status: "pending", createdAt: "2026-03-05T06:09:00Z", attempts: 0 },
      { id: "d4", status: "dispatching", createdAt: "2026-03-05T06:09:00Z", attempts: 1 },
      { id: "d5", status: "skipped", createdAt: "2026-03-05T06:09:00Z", attempts: 0 },
      { id: "d6", status: "failed", createdAt: "2026-03-05T06:09:00Z", attempts: 3 },
      { id: "d7", status: "archived", createdAt: "2026-03-05T06:09:00Z", attempts: 1 },
    ];
    renderPanel();
    expect(screen.getByText(NOTIFY_TEXT.settingsLoading)).toBeInTheDocument();
    expect(screen.getByText(NOTIFY_TEXT.historyLoading)).toBeInTheDocument();
    await ready();
    expect(input(NOTIFY_TEXT.chatId)).toHaveValue("-1001");
    expect(input(NOTIFY_TEXT.token)).toHaveValue("");
    expect(input(NOTIFY_TEXT.token)).toHaveAttribute("type", "password");
    expect(input(NOTIFY_TEXT.token)).toHaveAccessibleDescription(NOTIFY_TEXT.tokenStored);
    expect(input(NOTIFY_TEXT.consent)).toBeChecked();
    expect(input(NOTIFY_TEXT.syncFailures)).toBeChecked();
    const rows = within(screen.getByRole("list")).getAllByRole("listitem");
    expect(rows.map((row) => row.querySelector("p")?.textContent)).toEqual([
      "Проблема с заказом · Доставлено в Telegram",
      "Сбой синхронизации · Результат неизвестен",
      "Проблема с заказом · В очереди",
      "Проблема с заказом · Отправляется",
      "Проблема с заказом · Отменено",
      "Проблема с заказом · Отклонено",
      "Проблема с заказом · archived",
    ]);
    expect(rows[0]).toHaveTextContent("05.03.2026, 06:07:08 · попыток: 1");
    expect(rows[1]).toHaveTextContent("Соединение оборвалось");
    expect(screen.getByText(NOTIFY_TEXT.historyNote)).toBeInTheDocument();
    // The closed failures follow the panel.
    expect(screen.getByRole("heading", { name: "Закрытые сбои синхронизации" })).toBeInTheDocument();
  });

  it.each([
    // settings answer, history answer, error shown, settings warning, history warning
    ["settings fail", 500, 200, "Настройки недоступны (500)", true, false],
    ["history fails", 200, 500, "История недоступна (500)", false, true],
    ["both fail: the settings' text", 500, 500, "Настройки недоступны (500)", true, true],
  ] as const)("%s", async (_case, settingsStatus, historyStatus, error, settingsWarning, historyWarning) => {
    const service = notificationService();
    if (settingsStatus !== 200) service.once("settings", () => json({ error: "down", message: "Настройки недоступны" }, settingsStatus));
    if (historyStatus !== 200) service.once("deliveries", () => json({ error: "down", message: "История недоступна" }, historyStatus));
    renderPanel();
    await waitFor(() => expect(alertText()).toBe(error));
    expect(screen.queryByText(NOTIFY_TEXT.settingsFailed) !== null).toBe(settingsWarning);
    expect(screen.queryByText(NOTIFY_TEXT.historyFailed) !== null).toBe(historyWarning);
    expect(button(NOTIFY_TEXT.save).hasAttribute("disabled")).toBe(settingsWarning);
    expect(screen.queryByText(NOTIFY_TEXT.historyEmpty) !== null).toBe(!historyWarning);
    expect(button(NOTIFY_TEXT.refresh)).toBeEnabled();
  });

  it("a manager reads and refreshes but changes nothing", async () => {
    const service = notificationService({ syncFailures: false });
    const { user } = renderPanel("manager");
    await ready();
    for (const label of [NOTIFY_TEXT.token, NOTIFY_TEXT.chatId, NOTIFY_TEXT.consent, NOTIFY_TEXT.syncFailures]) {
      expect(input(label)).toBeDisabled();
    }
    expect(button(NOTIFY_TEXT.save)).toBeDisabled();
    expect(button(NOTIFY_TEXT.switchOff)).toBeDisabled();
    await user.click(button(NOTIFY_TEXT.refresh));
    await waitFor(() => expect(service.reads()).toBe(4));
    expect(service.writes()).toEqual([]);
  });
});

describe("saving", () => {
  it.each([
    // stored settings, token typed, consent clicked, expected body, option shown
    ["no option offered, empty token: neither is sent", {}, "", false, { chatId: "-1002", enabled: true }, false],
    ["a token with spaces is sent as typed; the option false is sent", { syncFailures: false }, " 123:abc ", false, { token: " 123:abc ", chatId: "-1002", enabled: true, syncFailures: false }, true],
    ["consent off: the option is disabled but still sent", { syncFailures: true }, "", true, { chatId: "-1002", enabled: false, syncFailures: true }, true],
  ] as const)("%s", async (_case, stored, token, toggleConsent, body, optionShown) => {
    const service = notificationService({ configured: false, ...stored });
    const { user } = renderPanel();
    await ready();
    expect(input(NOTIFY_TEXT.token)).toHaveAccessibleDescription(NOTIFY_TEXT.tokenNew);
    expect(screen.queryByLabelText(NOTIFY_TEXT.syncFailures) !== null).toBe(optionShown);
    if (token) await user.type(input(NOTIFY_TEXT.token), token);
    await user.clear(input(NOTIFY_TEXT.chatId));
    await user.type(input(NOTIFY_TEXT.chatId), "-1002");
    if (toggleConsent) {
      await user.click(input(NOTIFY_TEXT.consent));
      expect(input(NOTIFY_TEXT.syncFailures)).toBeDisabled();
    }
    await user.click(button(NOTIFY_TEXT.save));
    await waitFor(() => expect(statusText()).toBe(NOTIFY_TEXT.saved));
    expect(service.writes()).toEqual([{ method: "PUT", path: "/notifications/telegram", body }]);
    await waitFor(() => expect(service.reads()).toBe(4));
    expect(input(NOTIFY_TEXT.token)).toHaveValue("");
    expect(input(NOTIFY_TEXT.chatId)).toHaveValue("-1002");
  });

  it("a refused save shows the reason and keeps everything typed, the token included", async () => {
    const service = notificationService({ syncFailures: false });
    service.once("PUT", () => json({ error: "invalid_chat", message: "Чат не найден" }, 400));
    const { user } = renderPanel();
    await ready();
    await user.type(input(NOTIFY_TEXT.token), "123:typed");
    await user.clear(input(NOTIFY_TEXT.chatId));
    await user.type(input(NOTIFY_TEXT.chatId), "-1009");
    await user.click(input(NOTIFY_TEXT.syncFailures));
    await user.click(button(NOTIFY_TEXT.save));
    await waitFor(() => expect(alertText()).toBe("Чат не найден (400)"));
    await waitFor(() => expect(button(NOTIFY_TEXT.save)).toBeEnabled());
    expect(input(NOTIFY_TEXT.token)).toHaveValue("123:typed");
    expect(input(NOTIFY_TEXT.chatId)).toHaveValue("-1009");
    expect(input(NOTIFY_TEXT.syncFailures)).toBeChecked();
    expect(statusText()).toBe("");
  });

  it("«Обновить» discards an edit of the chat id and shows the stored value again", async () => {
    notificationService();
    const { user } = renderPanel();
    await ready();
    await user.clear(input(NOTIFY_TEXT.chatId));
    await user.type(input(NOTIFY_TEXT.chatId), "-777");
    await user.click(button(NOTIFY_TEXT.refresh));
    await waitFor(() => expect(input(NOTIFY_TEXT.chatId)).toHaveValue("-1001"));
  });

  it("with sending off at the server the callout stays, and saving still works", async () => {
    const service = notificationService({ serverEnabled: false });
    const { user } = renderPanel();
    await ready();
    expect(screen.getByText(NOTIFY_TEXT.serverOff)).toBeInTheDocument();
    await user.click(button(NOTIFY_TEXT.save));
    await waitFor(() => expect(statusText()).toBe(NOTIFY_TEXT.saved));
    expect(service.writes()).toHaveLength(1);
    expect(screen.getByText(NOTIFY_TEXT.serverOff)).toBeInTheDocument();
  });

  it("switching off keeps a typed token; a failed reload after it shows beside the status", async () => {
    const service = notificationService();
    const { user } = renderPanel();
    await ready();
    await user.type(input(NOTIFY_TEXT.token), "123:kept");
    service.once("deliveries", () => json({ error: "down", message: "История недоступна" }, 503));
    await user.click(button(NOTIFY_TEXT.switchOff));
    await waitFor(() => expect(alertText()).toBe("История недоступна (503)"));
    expect(statusText()).toBe(NOTIFY_TEXT.switchedOff);
    expect(service.writes()).toEqual([{ method: "DELETE", path: "/notifications/telegram", body: null }]);
    expect(input(NOTIFY_TEXT.token)).toHaveValue("123:kept");
    expect(input(NOTIFY_TEXT.consent)).not.toBeChecked();
  });
});

describe("a change of session", () => {
  it("drops a load and an action of the old session", async () => {
    const service = notificationService();
    const slowLoad = deferred();
    service.once("settings", async () => {
      await slowLoad.promise;
      return json({ configured: true, chatId: "-1000-old", enabled: false, serverEnabled: true });
    });
    const { user, switchTo } = renderPanel("owner", "token-a");
    switchTo("token-b");
    await ready();
    slowLoad.resolve();
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(input(NOTIFY_TEXT.chatId)).toHaveValue("-1001");

    const slowSave = deferred();
    service.once("PUT", async () => {
      await slowSave.promise;
      return json({ error: "late", message: "Старая сессия" }, 400);
    });
    await user.type(input(NOTIFY_TEXT.token), "123:typed");
    await user.click(button(NOTIFY_TEXT.save));
    expect(button(NOTIFY_TEXT.save)).toBeDisabled();
    switchTo("token-c");
    await ready();
    slowSave.resolve();
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(alertText()).toBe("");
    expect(input(NOTIFY_TEXT.token)).toHaveValue("");
    expect(button(NOTIFY_TEXT.save)).toBeEnabled();
  });
});
