import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { http } from "msw";
import { App } from "../app/App";
import { DEFAULT_PANEL_LOADERS, type PanelLoaders } from "../app/sections";
import { ServiceClient } from "../shared/api";
import type { NativePrinter } from "../shared/nativePrinter";
import type { Role } from "../shared/profile";
import { BASE, json } from "./msw";
import { teamService } from "./teamService";

export const fakePrinter: NativePrinter = {
  list: async () => [],
  printMatrix: async () => Promise.reject({ code: "rejected", message: "not in tests" }),
  print: async () => Promise.reject(new Error("not in tests")),
};

export function profile(role: Role, extra: Record<string, unknown> = {}) {
  return {
    role,
    user: { id: `u-${role}`, email: `${role}@shop.test` },
    tenant: { id: "t-1", name: "ромашка трейд" },
    access: { serverTime: "2026-03-05T07:04:09Z" },
    isPlatformAdmin: false,
    ...extra,
  };
}

/** Handlers for a healthy service with a signed-in user of the given role. */
export function serviceFor(role: Role, extra: Record<string, unknown> = {}) {
  return [
    http.get(`${BASE}/health`, () => json({ ok: true, service: "ilvara-api" })),
    http.post(`${BASE}/auth/login`, () => json({ token: `token-${role}` })),
    http.get(`${BASE}/me`, () => json(profile(role, extra))),
    http.get(`${BASE}/issues`, () => json([])),
    http.get(`${BASE}/notifications/sync-failures`, () => json([])),
    http.get(`${BASE}/notifications/telegram`, () => json({ configured: false, chatId: "", enabled: false, serverEnabled: true })),
    http.get(`${BASE}/notifications/deliveries`, () => json([])),
    http.get(`${BASE}/integrations/:marketplace/stores`, () => json({ stores: [], limit: 1, enabled: true })),
    ...teamService(role),
    http.get(`${BASE}/orders`, () => json([])),
    http.get(`${BASE}/orders/page`, () => json({ items: [], total: 0, page: 1, pageSize: 25 })),
    http.get(`${BASE}/orders/stores`, () => json([])),
    http.get(`${BASE}/support/tickets`, () => json([])),
    http.get(`${BASE}/analytics/summary`, () =>
      json({ asOf: "2026-03-05T07:04:00Z", orders: { total: 0 }, scans: [], printing: [], byWarehouse: [] }),
    ),
    http.get(`${BASE}/auth/security`, () =>
      json({ email: `${role}@shop.test`, emailVerified: true, mailDelivery: "local", mfaEnabled: false }),
    ),
  ];
}

export function renderApp(options: { panels?: PanelLoaders; reloadApp?: () => void } = {}) {
  const user = userEvent.setup({ delay: null });
  const client = new ServiceClient();
  const view = render(
    <App
      desktop
      nativePrinter={fakePrinter}
      client={client}
      panels={options.panels ?? DEFAULT_PANEL_LOADERS}
      reloadApp={options.reloadApp}
    />,
  );
  return { user, client, ...view };
}

export async function signIn(user: ReturnType<typeof userEvent.setup>, email = "owner@shop.test") {
  await user.type(await screen.findByLabelText("Email"), email);
  await user.type(screen.getByLabelText("Пароль"), "correct horse");
  await user.click(screen.getByRole("button", { name: "Войти →" }));
}

export function navigation() {
  return within(screen.getByRole("navigation", { name: "Разделы" }));
}

export async function findWorkspace() {
  return screen.findByRole("navigation", { name: "Разделы" });
}
