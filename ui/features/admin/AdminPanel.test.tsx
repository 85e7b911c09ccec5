import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { http } from "msw";
import { describe, expect, it } from "vitest";
import type { ServiceRequest } from "../../shared/api";
import { BASE, deferred, json, server, useServiceDouble } from "../../test/msw";
import { signedInRequest } from "../../test/shellDouble";
import AdminPanel from "./AdminPanel";
import { adminData, adminService, operations, type AdminUser } from "./test/adminService";

useServiceDouble();

function SupportDesk({ request }: { request: ServiceRequest }) {
  return <p>{request === undefined ? "" : "Служба поддержки"}</p>;
}

function renderPanel(request: ServiceRequest = signedInRequest()) {
  const view = render(<AdminPanel request={request} SupportDesk={SupportDesk} />);
  return { user: userEvent.setup({ delay: null }), ...view };
}

const toolbar = () => within(screen.getByRole("group", { name: "Разделы администрирования" }));
const bodyRows = () => screen.getAllByRole("row").slice(1);
const cellsOf = (row: HTMLElement) => within(row).getAllByRole("cell").map((cell) => cell.textContent);
const idle = () => waitFor(() => expect(screen.getByRole("button", { name: "Обновить" })).toBeEnabled());

function account(id: string, extra: Partial<AdminUser> = {}): AdminUser {
  return { id, email: `${id}@shop.test`, memberships: 1, platformAdmin: false, disabledAt: null, createdAt: "2026-12-01T10:00:00Z", ...extra };
}

describe("service state and lists", () => {
  it("shows the service state, and pages through a list 50 rows at a time", async () => {
    const data = adminData();
    data.companies = Array.from({ length: 53 }, (_, i) => ({ id: `t-${i + 1}`, name: `Компания ${i + 1}` }));
    const calls = adminService(data);
    const { user } = renderPanel();

    expect(await screen.findByText("1 234")).toBeInTheDocument();
    expect(screen.getByText("Фоновые задачи: Нет данных: worker ещё не запускался.")).toBeInTheDocument();
    expect(
      screen.getByText("Ошибки подключений: Wildberries — 1, Ozon — 2. Неудачные или неподтверждённые уведомления — 3."),
    ).toBeInTheDocument();
    expect(toolbar().getByRole("button", { name: "Компании" })).toHaveAttribute("aria-pressed", "true");
    await idle();
    expect(bodyRows()).toHaveLength(50);
    expect(cellsOf(bodyRows()[0])).toEqual(["Компания 1", "t-1"]);
    expect(screen.getByRole("button", { name: "Назад" })).toBeDisabled();

    await user.click(screen.getByRole("button", { name: "Далее" }));
    await waitFor(() => expect(bodyRows()).toHaveLength(3));
    await idle();
    expect(screen.getByRole("button", { name: "Далее" })).toBeDisabled();
    await user.click(screen.getByRole("button", { name: "Назад" }));
    await waitFor(() => expect(bodyRows()).toHaveLength(50));
    await idle();
    // Choosing the section already shown on its first page changes nothing.
    await user.click(toolbar().getByRole("button", { name: "Компании" }));
    expect(bodyRows()).toHaveLength(50);
    expect(calls.filter((call) => call.startsWith("GET companies"))).toEqual(["GET companies 1", "GET companies 2", "GET companies 1"]);
  });

  it("draws users' cells as the service sends them, and an empty journal as no entries", async () => {
    const data = adminData();
    data.users = [
      account("u-1", { memberships: 2, platformAdmin: true, currentUser: true }),
      account("u-2", { memberships: [{ tenantId: "t-1", role: "owner" }], disabledAt: "2026-12-10T08:00:00Z" }),
      account("u-3", { memberships: null }),
    ];
    adminService(data);
    const { user: actor } = renderPanel();
    await idle();
    await actor.click(toolbar().getByRole("button", { name: "Пользователи" }));
    await waitFor(() => expect(bodyRows()).toHaveLength(3));
    expect(screen.getAllByRole("columnheader").map((th) => th.textContent)).toEqual([
      "Почта", "ID", "Компаний", "Администратор", "Блокировка с", "Время", "Доступ",
    ]);
    expect(bodyRows().map(cellsOf)).toEqual([
      ["u-1@shop.test", "u-1", "2", "Да", "—", "2026-12-01T10:00:00Z", "Ваш аккаунт"],
      ["u-2@shop.test", "u-2", '[{"tenantId":"t-1","role":"owner"}]', "Нет", "2026-12-10T08:00:00Z", "2026-12-01T10:00:00Z", "Восстановить"],
      ["u-3@shop.test", "u-3", "—", "Нет", "—", "2026-12-01T10:00:00Z", "Заблокировать"],
    ]);
    expect(within(bodyRows()[0]).queryByRole("button")).not.toBeInTheDocument();

    await actor.click(toolbar().getByRole("button", { name: "Журнал" }));
    expect(await screen.findByText("Записей нет.")).toBeInTheDocument();
  });

  it("loads the service state but no list page for the versions and the support desk", async () => {
    const calls = adminService();
    const { user } = renderPanel();
    await idle();
    await user.click(toolbar().getByRole("button", { name: "Поддержка" }));
    expect(await screen.findByText("Служба поддержки")).toBeInTheDocument();
    await idle();
    await user.click(toolbar().getByRole("button", { name: "Версии приложения" }));
    await screen.findByText("Подпись и файл проверены");
    await idle();
    expect(calls).toEqual(["GET operations", "GET companies 1", "GET operations", "GET operations", "GET releases"]);
  });

  it.each([
    ["the service's message", () => json({ error: "forbidden", message: "Нужна двухфакторная защита." }, 403), "Нужна двухфакторная защита. (403)"],
    ["an answer it cannot read", () => json({ users: "много" }), "Не удалось прочитать ответ сервера Ilvara. Повторите попытку."],
  ])("a failed reload shows %s and keeps the previous state", async (_what, failure, text) => {
    adminService();
    const { user } = renderPanel();
    await screen.findByText("1 234");
    await idle();
    server.use(http.get(`${BASE}/admin/operations`, failure));
    await user.click(screen.getByRole("button", { name: "Обновить" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(text);
    expect(screen.getByText("1 234")).toBeInTheDocument();
  });

  it("shows the general text for a failure without one", async () => {
    const request = (async () => Promise.reject(new Error(""))) as ServiceRequest;
    renderPanel(request);
    expect(await screen.findByRole("alert")).toHaveTextContent("Ошибка запроса");
  });
});

describe("block and restore", () => {
  async function openUsers(users: AdminUser[]) {
    const data = adminData();
    data.users = users;
    const calls = adminService(data);
    const view = renderPanel();
    await idle();
    await view.user.click(toolbar().getByRole("button", { name: "Пользователи" }));
    await waitFor(() => expect(bodyRows()).toHaveLength(users.length));
    await idle();
    return { ...view, calls, data };
  }

  it("blocks with a reason sent as typed, reloads, then restores", async () => {
    const { user, calls } = await openUsers([account("u-1", { currentUser: true }), account("u-2")]);
    await user.click(within(bodyRows()[1]).getByRole("button", { name: "Заблокировать" }));
    expect(screen.getByRole("heading", { name: "Заблокировать аккаунт u-2@shop.test?" })).toBeInTheDocument();
    const reason = screen.getByLabelText("Причина (без паролей и секретов)");
    const confirm = screen.getByRole("button", { name: "Подтвердить блокировку" });

    await user.type(reason, "  123456789  ");
    expect(confirm).toBeDisabled();
    await user.clear(reason);
    await user.type(reason, "  Мошенничество  ");
    expect(confirm).toBeEnabled();
    await user.click(confirm);

    await waitFor(() => expect(within(bodyRows()[1]).getByRole("button", { name: "Восстановить" })).toBeInTheDocument());
    expect(screen.queryByLabelText("Причина (без паролей и секретов)")).not.toBeInTheDocument();
    expect(calls).toContain('suspend u-2 "  Мошенничество  "');
    expect(calls.slice(-3)).toEqual(['suspend u-2 "  Мошенничество  "', "GET operations", "GET users 1"]);

    await idle();
    await user.click(within(bodyRows()[1]).getByRole("button", { name: "Восстановить" }));
    expect(screen.getByRole("heading", { name: "Восстановить аккаунт u-2@shop.test?" })).toBeInTheDocument();
    await user.type(screen.getByLabelText("Причина (без паролей и секретов)"), "Проверка пройдена");
    await user.click(screen.getByRole("button", { name: "Подтвердить восстановление" }));
    await waitFor(() => expect(within(bodyRows()[1]).getByRole("button", { name: "Заблокировать" })).toBeInTheDocument());
    expect(calls).toContain('restore u-2 "Проверка пройдена"');
  });

  it("a refused block keeps the form with its reason and shows the service's message", async () => {
    const { user } = await openUsers([account("u-2")]);
    server.use(
      http.post(`${BASE}/admin/users/:id/suspend`, () =>
        json({ error: "last_admin", message: "Нельзя заблокировать последнего администратора." }, 409),
      ),
    );
    await user.click(screen.getByRole("button", { name: "Заблокировать" }));
    await user.type(screen.getByLabelText("Причина (без паролей и секретов)"), "Плановая проверка");
    await user.click(screen.getByRole("button", { name: "Подтвердить блокировку" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Нельзя заблокировать последнего администратора. (409)");
    expect(screen.getByLabelText("Причина (без паролей и секретов)")).toHaveValue("Плановая проверка");
    expect(screen.getByRole("button", { name: "Подтвердить блокировку" })).toBeEnabled();
  });

  it("a failure without a text reads as a failed change", async () => {
    const data = adminData();
    data.users = [account("u-2")];
    adminService(data);
    const real = signedInRequest();
    const request = ((path: string, options?: { method?: string }) =>
      options?.method === "POST" ? Promise.reject(new Error("")) : real(path, options)) as ServiceRequest;
    const { user: actor } = renderPanel(request);
    await idle();
    await actor.click(toolbar().getByRole("button", { name: "Пользователи" }));
    await actor.click(await screen.findByRole("button", { name: "Заблокировать" }));
    await actor.type(screen.getByLabelText("Причина (без паролей и секретов)"), "Плановая проверка");
    await actor.click(screen.getByRole("button", { name: "Подтвердить блокировку" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Не удалось сохранить изменение");
  });

  it("changing section closes the decision", async () => {
    const { user } = await openUsers([account("u-2")]);
    await user.click(screen.getByRole("button", { name: "Заблокировать" }));
    await user.type(screen.getByLabelText("Причина (без паролей и секретов)"), "Плановая проверка");
    await user.click(toolbar().getByRole("button", { name: "Компании" }));
    await idle();
    await user.click(toolbar().getByRole("button", { name: "Пользователи" }));
    await idle();
    expect(screen.queryByLabelText("Причина (без паролей и секретов)")).not.toBeInTheDocument();
  });
});

describe("stale answers", () => {
  it("drops the answers of an earlier session", async () => {
    const first = signedInRequest("token-first");
    const second = signedInRequest("token-second");
    const late = deferred();
    server.use(
      http.get(`${BASE}/admin/operations`, async ({ request }) => {
        if (request.headers.get("Authorization") === "Bearer token-first") {
          await late.promise;
          return json({ ...operations, users: 111 });
        }
        return json({ ...operations, users: 222 });
      }),
      http.get(`${BASE}/admin/companies`, ({ request }) =>
        json([{ id: request.headers.get("Authorization") === "Bearer token-first" ? "old" : "new", name: "x" }]),
      ),
    );
    const { rerender } = renderPanel(first);
    rerender(<AdminPanel request={second} SupportDesk={SupportDesk} />);
    expect(await screen.findByText("222")).toBeInTheDocument();
    late.resolve();
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(screen.queryByText("111")).not.toBeInTheDocument();
    expect(screen.getByRole("cell", { name: "new" })).toBeInTheDocument();
    expect(screen.queryByRole("cell", { name: "old" })).not.toBeInTheDocument();
  });
});
