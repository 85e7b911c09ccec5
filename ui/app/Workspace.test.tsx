import { act, screen, waitFor, within } from "@testing-library/react";
import { http, HttpResponse } from "msw";
import { describe, expect, it, vi } from "vitest";
import { App, OUTAGE_RECHECK_MS, REFRESH_INTERVAL_MS } from "./App";
import { API_TEXT, ServiceClient } from "../shared/api";
import type { Role } from "../shared/profile";
import { render } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { BASE, deferred, json, server, useServiceDouble } from "../test/msw";
import { fakePrinter, findWorkspace, navigation, profile, renderApp, serviceFor, signIn } from "../test/appHarness";
import { DEFAULT_PANEL_LOADERS } from "./sections";
import { LAZY_TEXT } from "../shared/ui/LazyPanel";
import type { DuplicatorPanelProps } from "../features/duplicator/props";

useServiceDouble();

const ALL_ENTRIES = [
  "Обзор",
  "Заказы",
  "Склад и сканирование",
  "Дубликатор КМ",
  "Проблемы",
  "Аналитика",
  "Интеграции",
  "Уведомления",
  "Команда",
  "Журнал",
  "Поддержка",
  "Безопасность",
];
const WORKER_ENTRIES = ["Обзор", "Заказы", "Склад и сканирование", "Дубликатор КМ", "Проблемы", "Безопасность"];
const VIEWER_ENTRIES = ["Обзор", "Заказы", "Склад и сканирование", "Дубликатор КМ", "Проблемы", "Аналитика", "Безопасность"];

function entryLabels(): string[] {
  return navigation()
    .getAllByRole("button")
    .map((button) => button.querySelector(".nav-label")?.textContent ?? "");
}

async function signedIn(role: Role, extra: Record<string, unknown> = {}) {
  server.use(...serviceFor(role, extra));
  const app = renderApp();
  await signIn(app.user, `${role}@shop.test`);
  await findWorkspace();
  // The first refresh has finished once the refresh button is back.
  await screen.findByRole("button", { name: "↻ Обновить" });
  return app;
}

function issuesEntry() {
  return navigation().getByRole("button", { name: /Проблемы/ });
}

describe("sections and roles", () => {
  it.each([
    ["worker", WORKER_ENTRIES],
    ["viewer", VIEWER_ENTRIES],
    ["manager", ALL_ENTRIES],
    ["owner", ALL_ENTRIES],
  ] as const)("a %s sees the right entries", async (role, entries) => {
    await signedIn(role);
    expect(entryLabels()).toEqual(entries);
    expect(screen.queryByRole("button", { name: "Администрирование" })).not.toBeInTheDocument();
  });

  it("platform administrators reach administration from the footer; it is gone once the right is withdrawn", async () => {
    const { user } = await signedIn("viewer", { isPlatformAdmin: true });
    server.use(
      http.get(`${BASE}/admin/operations`, () =>
        json({ users: 2, openTickets: 0, worker: null, failures: { wb: 0, ozon: 0, notifications: 0 } }),
      ),
      http.get(`${BASE}/admin/companies`, () => json([{ id: "t-1", name: "ромашка трейд" }])),
      http.get(`${BASE}/admin/support/tickets`, () => json([])),
    );
    expect(entryLabels()).not.toContain("Администрирование");
    await user.click(screen.getByRole("button", { name: "Администрирование" }));
    expect(screen.getByRole("heading", { level: 1, name: "Администрирование" })).toBeInTheDocument();
    expect(await screen.findByRole("cell", { name: "t-1" })).toBeInTheDocument();
    // The support desk is the support panel, handed in by the shell.
    await user.click(screen.getByRole("button", { name: "Поддержка" }));
    expect(await screen.findByRole("heading", { level: 2, name: "Обращения компаний" })).toBeInTheDocument();

    server.use(http.get(`${BASE}/me`, () => json(profile("viewer"))));
    await user.click(screen.getByRole("button", { name: "↻ Обновить" }));
    await waitFor(() => expect(screen.queryByRole("button", { name: "Администрирование" })).not.toBeInTheDocument());
    expect(screen.queryByRole("heading", { level: 2, name: "Состояние сервиса" })).not.toBeInTheDocument();
    expect(screen.queryByRole("heading", { level: 2, name: "Обращения компаний" })).not.toBeInTheDocument();
  });

  it("each section draws the panels of its row, a section without one a short notice", async () => {
    const { user } = await signedIn("owner");
    server.use(http.get(`${BASE}/warehouses`, () => json([])));
    const sections: Array<[string, string[]]> = [
      ["Заказы", []],
      ["Склад и сканирование", ["Очередь сборки", "Склады"]],
      ["Проблемы", ["План смены", "Проблемы с заказами", "Сбои синхронизации"]],
      ["Аналитика", ["Обработка заказов", "Контроль сканирования", "Складские очереди"]],
      ["Интеграции", ["Магазины Wildberries", "Магазины Ozon"]],
      ["Уведомления", ["Telegram-уведомления", "История уведомлений", "Закрытые сбои синхронизации"]],
      ["Команда", ["Команда", "Добавить сотрудника"]],
      ["Журнал", ["История действий"]],
      ["Поддержка", ["Обращения"]],
      ["Безопасность", ["Почта", "Сменить пароль", "Двухфакторная защита"]],
      ["Обзор", ["Заказы в работе"]],
    ];
    for (const [label, headings] of sections) {
      await user.click(navigation().getByRole("button", { name: new RegExp(label) }));
      await waitFor(() =>
        expect(screen.queryAllByRole("heading", { level: 2 }).map((heading) => heading.textContent)).toEqual(headings),
      );
    }
  });

  it("draws the company tile, the header and the server time of the last profile load", async () => {
    await signedIn("manager");
    expect(screen.getByText("ромашка трейд")).toBeInTheDocument();
    expect(screen.getByText("Менеджер")).toBeInTheDocument();
    expect(screen.getByText("Р")).toBeInTheDocument();
    expect(screen.getByText("manager@shop.test")).toBeInTheDocument();
    expect(screen.getByText("ВАША ОПЕРАЦИОННАЯ КАРТИНА")).toBeInTheDocument();
    expect(screen.getByText("Сервер: 05.03.2026, 07:04")).toBeInTheDocument();
  });

  it("a section left selected when the role changes shows nothing", async () => {
    const { user } = await signedIn("manager");
    await user.click(navigation().getByRole("button", { name: /Поддержка/ }));
    expect(await screen.findByRole("heading", { level: 2, name: "Обращения" })).toBeInTheDocument();
    server.use(http.get(`${BASE}/me`, () => json(profile("worker"))));
    await user.click(screen.getByRole("button", { name: "↻ Обновить" }));
    await waitFor(() => expect(entryLabels()).toEqual(WORKER_ENTRIES));
    expect(screen.queryByRole("heading", { level: 2, name: "Обращения" })).not.toBeInTheDocument();
  });

  it("selecting a section clears the error notice", async () => {
    const { user } = await signedIn("owner");
    server.use(http.get(`${BASE}/issues`, () => json({ error: "issues_unavailable", message: "Проблемы недоступны" }, 503)));
    await user.click(screen.getByRole("button", { name: "↻ Обновить" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Проблемы недоступны (503)");
    await user.click(navigation().getByRole("button", { name: /Безопасность/ }));
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
  });

  it("the error notice closes with its button", async () => {
    const { user } = await signedIn("owner");
    server.use(http.get(`${BASE}/issues`, () => json({ error: "boom", message: "Сбой" }, 500)));
    await user.click(screen.getByRole("button", { name: "↻ Обновить" }));
    await screen.findByRole("alert");
    await user.click(screen.getByRole("button", { name: "Закрыть ошибку" }));
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
  });
});

describe("issue count", () => {
  const open = (id: string) => ({ id, message: "Просрочен", kind: "overdue" });
  const closed = (id: string) => ({ ...open(id), resolvedAt: "2026-03-05T07:00:00Z" });

  it.each([
    ["a worker counts open issues only", "worker", [open("1"), open("2"), closed("3")], [{ id: "f1" }], "2"],
    ["a manager adds open sync failures", "manager", [open("1")], [{ id: "f1" }, { id: "f2", resolvedAt: "" }, { id: "f3", resolvedAt: "2026-01-01T00:00:00Z" }], "3"],
    ["nothing open shows no count", "owner", [closed("1")], [{ id: "f3", resolvedAt: "2026-01-01T00:00:00Z" }], null],
    ["a large count is grouped the Russian way", "worker", Array.from({ length: 1234 }, (_, i) => open(String(i))), [], "1\u00a0234"],
  ] as const)("%s", async (_case, role, issues, failures, count) => {
    server.use(...serviceFor(role));
    server.use(
      http.get(`${BASE}/issues`, () => json(issues)),
      http.get(`${BASE}/notifications/sync-failures`, () => json(failures)),
    );
    const { user } = renderApp();
    await signIn(user, `${role}@shop.test`);
    await findWorkspace();
    if (count === null) {
      await waitFor(() => expect(issuesEntry().querySelector(".nav-count")).toBeNull());
    } else {
      await waitFor(() => expect(issuesEntry().querySelector(".nav-count")?.textContent).toBe(count));
    }
  });

  it("shows no count before the issues are first in, and keeps the last count while a refresh loads them", async () => {
    const first = deferred();
    server.use(...serviceFor("owner"));
    server.use(
      http.get(`${BASE}/issues`, async () => {
        await first.promise;
        return json([open("1"), open("2")]);
      }),
    );
    const app = renderApp();
    await signIn(app.user, "owner@shop.test");
    await findWorkspace();
    expect(issuesEntry().querySelector(".nav-count")).toBeNull();
    first.resolve();
    await waitFor(() => expect(issuesEntry().querySelector(".nav-count")?.textContent).toBe("2"));
    const user = app.user;
    server.use(http.get(`${BASE}/issues`, () => json([open("1")])));
    await user.click(screen.getByRole("button", { name: "↻ Обновить" }));
    await waitFor(() => expect(issuesEntry().querySelector(".nav-count")?.textContent).toBe("1"));
    const hold = deferred();
    server.use(
      http.get(`${BASE}/issues`, async () => {
        await hold.promise;
        return json([open("1"), open("2"), open("3")]);
      }),
    );
    await user.click(screen.getByRole("button", { name: "↻ Обновить" }));
    await new Promise((resolve) => setTimeout(resolve, 30));
    expect(issuesEntry().querySelector(".nav-count")?.textContent).toBe("1");
    hold.resolve();
    await waitFor(() => expect(issuesEntry().querySelector(".nav-count")?.textContent).toBe("3"));
  });
});

describe("refresh", () => {
  it.each([
    ["worker", ["/me", "/orders", "/issues"], []],
    [
      "owner",
      ["/me", "/orders", "/issues", "/members", "/notifications/sync-failures"],
      ["/members", "/members/removed", "/members/workload", "/audit"],
    ],
  ] as const)("a %s's workspace asks only for what it draws", async (role, refresh, sections) => {
    const asked: string[] = [];
    server.events.on("request:start", ({ request }) => {
      asked.push(new URL(request.url).pathname);
    });
    try {
      const settled = () => new Promise((resolve) => setTimeout(resolve, 50));
      const { user } = await signedIn(role);
      await waitFor(() => expect(asked).toContain("/issues"));
      await settled();
      expect(asked.filter((path) => path !== "/health").sort()).toEqual(["/auth/login", ...refresh].sort());
      asked.length = 0;
      for (const label of ["Команда", "Журнал", "Обзор"]) {
        const entry = navigation().queryByRole("button", { name: new RegExp(label) });
        if (!entry) continue;
        await user.click(entry);
        await screen.findByRole("button", { name: "↻ Обновить" });
      }
      // Only the overview refreshes on opening; the team and the journal load their own lists.
      await waitFor(() => expect(asked).toContain("/issues"));
      await settled();
      expect([...asked].sort()).toEqual([...refresh, ...sections].sort());
    } finally {
      server.events.removeAllListeners();
    }
  });

  it("a failing sync-failure list marks only itself and reports nothing", async () => {
    server.use(...serviceFor("owner"));
    server.use(
      http.get(`${BASE}/issues`, () => json([{ id: "1", message: "x" }])),
      http.get(`${BASE}/notifications/sync-failures`, () => json({ error: "broken", message: "Сбой" }, 500)),
    );
    const { user } = renderApp();
    await signIn(user);
    await findWorkspace();
    await waitFor(() => expect(screen.getByRole("button", { name: "↻ Обновить" })).toBeEnabled());
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    // The count needs both lists; with the failure list broken it stays unknown.
    expect(issuesEntry().querySelector(".nav-count")).toBeNull();
  });

  it("a refresh overtaken by a newer one writes nothing", async () => {
    const { user } = await signedIn("worker");
    const hold = deferred();
    let issuesCalls = 0;
    server.use(
      http.get(`${BASE}/issues`, async () => {
        issuesCalls += 1;
        if (issuesCalls === 1) {
          await hold.promise;
          return json([{ id: "a" }, { id: "b" }, { id: "c" }, { id: "d" }, { id: "e" }]);
        }
        return json([{ id: "z" }]);
      }),
    );
    await user.click(screen.getByRole("button", { name: "↻ Обновить" }));
    await waitFor(() => expect(issuesCalls).toBe(1));
    // Navigating to the issues section runs a newer refresh.
    await user.click(navigation().getByRole("button", { name: /Проблемы/ }));
    await waitFor(() => expect(issuesEntry().querySelector(".nav-count")?.textContent).toBe("1"));
    hold.resolve();
    await new Promise((resolve) => setTimeout(resolve, 30));
    expect(issuesEntry().querySelector(".nav-count")?.textContent).toBe("1");
  });

  it("a refresh overtaken by sign-out and a new sign-in writes nothing", async () => {
    server.use(...serviceFor("owner"));
    const hold = deferred();
    let meCalls = 0;
    server.use(
      http.post(`${BASE}/auth/login`, async ({ request }) => {
        const { email } = (await request.json()) as { email: string };
        return json({ token: email === "first@shop.test" ? "token-first" : "token-second" });
      }),
      http.get(`${BASE}/me`, async ({ request }) => {
        meCalls += 1;
        if (request.headers.get("Authorization") === "Bearer token-first") {
          await hold.promise;
          return json({ ...profile("owner"), tenant: { id: "t-a", name: "Первая" } });
        }
        return json({ ...profile("viewer"), tenant: { id: "t-b", name: "Вторая" } });
      }),
    );
    const { user } = renderApp();
    await signIn(user, "first@shop.test");
    await screen.findByText("Проверяем доступ на сервере…");
    await user.click(screen.getByRole("button", { name: "Выйти" }));
    await signIn(user, "second@shop.test");
    await findWorkspace();
    expect(screen.getByText("Вторая")).toBeInTheDocument();
    hold.resolve();
    await new Promise((resolve) => setTimeout(resolve, 30));
    expect(meCalls).toBe(2);
    expect(screen.getByText("Вторая")).toBeInTheDocument();
    expect(screen.queryByText("Первая")).not.toBeInTheDocument();
    expect(entryLabels()).toEqual(VIEWER_ENTRIES);
  });

  it("refreshes every 60 seconds while signed in and stops after sign-out", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      server.use(...serviceFor("owner"));
      let meCalls = 0;
      server.use(
        http.get(`${BASE}/me`, () => {
          meCalls += 1;
          return json(profile("owner"));
        }),
        http.post(`${BASE}/auth/logout`, () => json({ ok: true })),
      );
      const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
      render(<App desktop nativePrinter={fakePrinter} client={new ServiceClient()} />);
      await signIn(user);
      await findWorkspace();
      await waitFor(() => expect(meCalls).toBe(1));
      await act(() => vi.advanceTimersByTimeAsync(59_000));
      expect(meCalls).toBe(1);
      await act(() => vi.advanceTimersByTimeAsync(1_000));
      await waitFor(() => expect(meCalls).toBe(2));
      await user.click(screen.getByRole("button", { name: "Выйти из аккаунта ↗" }));
      await screen.findByRole("button", { name: "Войти →" });
      await act(() => vi.advanceTimersByTimeAsync(120_000));
      expect(meCalls).toBe(2);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("an outage", () => {
  it("is reported with what to do, and the notice goes by itself once the service answers again", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      server.use(...serviceFor("owner"));
      let down = false;
      let healthChecks = 0;
      server.use(
        http.get(`${BASE}/health`, () => {
          healthChecks += 1;
          return down ? HttpResponse.error() : json({ ok: true, service: "ilvara-api" });
        }),
        http.get(`${BASE}/me`, () => (down ? HttpResponse.error() : json(profile("owner")))),
      );
      const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
      render(<App desktop nativePrinter={fakePrinter} client={new ServiceClient()} />);
      await signIn(user);
      await findWorkspace();
      down = true;
      await act(() => vi.advanceTimersByTimeAsync(REFRESH_INTERVAL_MS));
      expect(await screen.findByRole("alert")).toHaveTextContent(API_TEXT.noLocalConnection);
      const checksWhileDown = healthChecks;
      await act(() => vi.advanceTimersByTimeAsync(OUTAGE_RECHECK_MS * 2));
      expect(healthChecks).toBeGreaterThan(checksWhileDown);
      expect(screen.getByRole("alert")).toHaveTextContent(API_TEXT.noLocalConnection);
      down = false;
      await act(() => vi.advanceTimersByTimeAsync(OUTAGE_RECHECK_MS));
      await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
      // Back: no further readiness checks while the service answers.
      const checksWhenBack = healthChecks;
      await act(() => vi.advanceTimersByTimeAsync(OUTAGE_RECHECK_MS * 3));
      expect(healthChecks).toBe(checksWhenBack);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("sign-out", () => {
  it("a failing sign-out leaves the workspace open with the error", async () => {
    const { user } = await signedIn("owner");
    server.use(http.post(`${BASE}/auth/logout`, () => json({ error: "logout_failed", message: "Не удалось выйти" }, 500)));
    await user.click(screen.getByRole("button", { name: "Выйти из аккаунта ↗" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Не удалось выйти (500)");
    expect(navigation().getByRole("button", { name: /Обзор/ })).toBeInTheDocument();
  });

  it("a successful sign-out returns to the sign-in screen and selects the overview for next time", async () => {
    const { user } = await signedIn("owner");
    let logoutBody: string | null = "unset";
    server.use(
      http.post(`${BASE}/auth/logout`, async ({ request }) => {
        logoutBody = await request.text();
        return json({ ok: true });
      }),
    );
    await user.click(navigation().getByRole("button", { name: /Журнал/ }));
    await screen.findByRole("button", { name: "↻ Обновить" });
    await user.click(screen.getByRole("button", { name: "Выйти из аккаунта ↗" }));
    await screen.findByRole("button", { name: "Войти →" });
    expect(logoutBody).toBe("");
    await signIn(user);
    await findWorkspace();
    expect(screen.getByRole("heading", { level: 1, name: "Обзор" })).toBeInTheDocument();
  });
});

describe("sign-out without the button", () => {
  it.each([
    ["a 401 on the refresh", "401"],
    ["a new server address", "address"],
  ] as const)("after %s the next user starts on the overview, which every role sees", async (_name, how) => {
    const { user } = await signedIn("owner");
    await user.click(navigation().getByRole("button", { name: /Журнал/ }));
    await screen.findByRole("heading", { level: 2, name: "История действий" });
    if (how === "401") {
      server.use(http.get(`${BASE}/me`, () => json({ error: "unauthorized", message: "Войдите снова" }, 401)));
      await user.click(screen.getByRole("button", { name: "↻ Обновить" }));
    } else {
      await user.click(screen.getByText("Адрес сервера"));
      await user.click(screen.getByRole("button", { name: "Подключить" }));
    }
    await screen.findByRole("button", { name: "Войти →" });
    server.use(...serviceFor("worker"));
    await signIn(user, "worker@shop.test");
    await findWorkspace();
    expect(await screen.findByRole("heading", { level: 1, name: "Обзор" })).toBeInTheDocument();
    expect(await screen.findByRole("heading", { level: 2, name: "Заказы в работе" })).toBeInTheDocument();
  });
});

describe("a section that holds something shown once", () => {
  /** Stands in for the security panel with recovery codes on display. */
  function Guarding({ onLeaveGuard }: { onLeaveGuard?: (question: string | null) => void }) {
    return (
      <section aria-label="коды">
        <button type="button" onClick={() => onLeaveGuard?.("Коды не сохранены. Уйти?")}>
          показать коды
        </button>
        <button type="button" onClick={() => onLeaveGuard?.(null)}>
          коды сохранены
        </button>
      </section>
    );
  }

  it("asks before another section or the sign-out takes it away; staying keeps it, the refresh never asks", async () => {
    server.use(...serviceFor("owner"));
    const panels = { ...DEFAULT_PANEL_LOADERS, accountSecurity: async () => ({ default: Guarding }) } as typeof DEFAULT_PANEL_LOADERS;
    const app = renderApp({ panels });
    const { user } = app;
    await signIn(user);
    await findWorkspace();
    await user.click(navigation().getByRole("button", { name: /Безопасность/ }));
    await user.click(await screen.findByRole("button", { name: "показать коды" }));
    // The window's close asks the same question, read from the page.
    expect(document.documentElement.dataset.leaveQuestion).toBe("Коды не сохранены. Уйти?");

    await user.click(screen.getByRole("button", { name: "↻ Обновить" }));
    expect(screen.queryByRole("alertdialog")).not.toBeInTheDocument();

    await user.click(navigation().getByRole("button", { name: /Журнал/ }));
    const question = await screen.findByRole("alertdialog");
    expect(question).toHaveTextContent("Коды не сохранены. Уйти?");
    await user.click(within(question).getByRole("button", { name: "Остаться" }));
    expect(screen.getByRole("heading", { level: 1, name: "Безопасность" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "показать коды" })).toBeInTheDocument();

    await user.click(screen.getByRole("button", { name: "Выйти из аккаунта ↗" }));
    await user.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Остаться" }));
    expect(app.client.token).not.toBe("");
    await user.click(screen.getByText("Адрес сервера"));
    await user.click(screen.getByRole("button", { name: "Подключить" }));
    await user.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Остаться" }));
    expect(app.client.token).not.toBe("");

    await user.click(navigation().getByRole("button", { name: /Журнал/ }));
    await user.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Уйти без сохранения" }));
    expect(await screen.findByRole("heading", { level: 1, name: "Журнал" })).toBeInTheDocument();
    expect(document.documentElement.dataset.leaveQuestion).toBeUndefined();
  });

  it("once the codes are confirmed saved, leaving asks nothing", async () => {
    server.use(...serviceFor("owner"));
    const panels = { ...DEFAULT_PANEL_LOADERS, accountSecurity: async () => ({ default: Guarding }) } as typeof DEFAULT_PANEL_LOADERS;
    const { user } = renderApp({ panels });
    await signIn(user);
    await findWorkspace();
    await user.click(navigation().getByRole("button", { name: /Безопасность/ }));
    await user.click(await screen.findByRole("button", { name: "показать коды" }));
    await user.click(screen.getByRole("button", { name: "коды сохранены" }));
    expect(document.documentElement.dataset.leaveQuestion).toBeUndefined();
    await user.click(navigation().getByRole("button", { name: /Журнал/ }));
    expect(await screen.findByRole("heading", { level: 1, name: "Журнал" })).toBeInTheDocument();
    expect(screen.queryByRole("alertdialog")).not.toBeInTheDocument();
  });
});

describe("↻ Обновить", () => {
  it.each([
    ["Поддержка", "/support/tickets"],
    ["Безопасность", "/auth/security"],
    ["Журнал", "/audit"],
    ["Аналитика", "/analytics/summary"],
  ])("on %s loads that section's own data again", async (label, path) => {
    const { user } = await signedIn("owner");
    await user.click(navigation().getByRole("button", { name: new RegExp(label) }));
    await screen.findByRole("heading", { level: 1, name: label });
    let asked = 0;
    await waitFor(() => expect(screen.getByRole("button", { name: "↻ Обновить" })).toBeEnabled());
    await new Promise((resolve) => setTimeout(resolve, 30));
    server.events.on("request:start", ({ request }) => {
      if (new URL(request.url).pathname === path) asked += 1;
    });
    try {
      await user.click(screen.getByRole("button", { name: "↻ Обновить" }));
      await waitFor(() => expect(asked).toBe(1));
    } finally {
      server.events.removeAllListeners();
    }
  });
});

describe("theme", () => {
  it("the theme chosen on the sign-in screen is the workspace's and the next start's", async () => {
    server.use(...serviceFor("owner"));
    const { user, unmount } = renderApp();
    const toggle = await screen.findByRole("button", { name: "Переключить тему" });
    expect(toggle).toHaveTextContent("☼");
    await user.click(toggle);
    expect(document.documentElement).toHaveAttribute("data-theme", "light");
    expect(localStorage.getItem("iv-theme")).toBe("light");
    await signIn(user);
    await findWorkspace();
    const headerToggle = within(screen.getByRole("banner")).getByRole("button", { name: "Переключить тему" });
    expect(headerToggle).toHaveTextContent("☾");
    unmount();

    document.documentElement.removeAttribute("data-theme");
    renderApp();
    expect(await screen.findByRole("button", { name: "Переключить тему" })).toHaveTextContent("☾");
    await user.click(screen.getByRole("button", { name: "Переключить тему" }));
    expect(localStorage.getItem("iv-theme")).toBe("dark");
    expect(document.documentElement).toHaveAttribute("data-theme", "dark");
  });
});

describe("panels in the workspace", () => {
  it("a panel that fails to load leaves the rest usable and gets its props once it loads", async () => {
    server.use(...serviceFor("worker"));
    const seen: DuplicatorPanelProps[] = [];
    function Duplicator(props: DuplicatorPanelProps) {
      seen.push(props);
      return <p>Дубликатор готов</p>;
    }
    const duplicator = vi
      .fn<typeof DEFAULT_PANEL_LOADERS.duplicator>()
      .mockRejectedValueOnce(new TypeError("Failed to fetch dynamically imported module"))
      .mockResolvedValue({ default: Duplicator });
    const { user } = renderApp({ panels: { ...DEFAULT_PANEL_LOADERS, duplicator } });
    await signIn(user, "worker@shop.test");
    await findWorkspace();
    await screen.findByRole("button", { name: "↻ Обновить" });
    await user.click(navigation().getByRole("button", { name: /Дубликатор КМ/ }));
    expect(await screen.findByRole("heading", { name: LAZY_TEXT.failedHeading })).toBeInTheDocument();
    // The navigation still works while the panel is broken.
    await user.click(navigation().getByRole("button", { name: /Обзор/ }));
    expect(screen.getByRole("heading", { level: 1, name: "Обзор" })).toBeInTheDocument();
    await user.click(navigation().getByRole("button", { name: /Дубликатор КМ/ }));
    expect(await screen.findByText("Дубликатор готов")).toBeInTheDocument();
    const props = seen[seen.length - 1];
    expect(props.role).toBe("worker");
    expect(props.nativePrinter).toBe(fakePrinter);
    // The service's clock, not the computer's: the profile says 05.03.2026 07:04:09 UTC.
    expect(Math.abs(props.serverNow - Date.parse("2026-03-05T07:04:09Z"))).toBeLessThan(60_000);
    // And the clock function reads it at the moment of the call, for panels that redraw on their own.
    expect(Math.abs((props.serverClock?.() ?? 0) - Date.parse("2026-03-05T07:04:09Z"))).toBeLessThan(60_000);
    server.use(http.get(`${BASE}/orders`, () => json([])));
    await expect(props.request("/orders")).resolves.toEqual([]);
  });
});
