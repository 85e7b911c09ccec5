// A network double of the administration routes for the panel's tests: stateful enough that a block
// shows up on the next load and a check fills the registry, with every call recorded.
import { http } from "msw";
import { BASE, json, server } from "../../../test/msw";

export interface AdminUser {
  id: string;
  email: string;
  memberships: unknown;
  platformAdmin: boolean;
  disabledAt: string | null;
  createdAt: string;
  currentUser?: boolean;
}

export const RELEASE = {
  version: "0.2.0",
  filename: "ilvara-control-0.2.0-linux-x86_64",
  bytes: 12345678,
  sha256: "5f".repeat(32),
  publicKeyFingerprint: "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn",
};

export interface AdminData {
  companies: Record<string, unknown>[];
  users: AdminUser[];
  audit: Record<string, unknown>[];
  current: Record<string, unknown>;
  registry: Record<string, unknown>[];
}

export function adminData(): AdminData {
  return {
    companies: [],
    users: [],
    audit: [],
    current: { status: "verified", message: "Подпись проверена.", checkedAt: "2026-12-14T06:07:08Z", release: RELEASE },
    registry: [],
  };
}

export const operations = { users: 1234, openTickets: 5, worker: null, failures: { wb: 1, ozon: 2, notifications: 3 } };

export function adminService(data: AdminData = adminData()) {
  const calls: string[] = [];
  let clock = 0;
  const now = () => `2026-12-14T07:00:0${clock++}Z`;
  server.use(
    http.get(`${BASE}/admin/operations`, () => {
      calls.push("GET operations");
      return json(operations);
    }),
    http.get(`${BASE}/admin/releases`, () => {
      calls.push("GET releases");
      return json({ current: data.current, items: data.registry });
    }),
    http.post(`${BASE}/admin/releases/verify`, async ({ request }) => {
      const body = (await request.json()) as { version: string; sha256: string };
      calls.push(`VERIFY ${body.version} ${body.sha256}`);
      const at = now();
      const known = data.registry.find((entry) => entry.version === body.version);
      if (known) known.lastVerifiedAt = at;
      else data.registry.push({ ...RELEASE, firstVerifiedAt: at, lastVerifiedAt: at });
      return json({ registered: !known, release: { version: body.version } });
    }),
    http.get(`${BASE}/admin/support/tickets`, () => {
      calls.push("GET tickets");
      return json([]);
    }),
    http.post(`${BASE}/admin/users/:id/:action`, async ({ params, request }) => {
      const { reason } = (await request.json()) as { reason: string };
      calls.push(`${String(params.action)} ${String(params.id)} ${JSON.stringify(reason)}`);
      const user = data.users.find((entry) => entry.id === params.id);
      if (!user) return json({ error: "not_found", message: "Пользователь не найден." }, 404);
      user.disabledAt = params.action === "suspend" ? now() : null;
      return json({ ok: true });
    }),
    http.get(`${BASE}/admin/:section`, ({ params, request }) => {
      const section = String(params.section) as "companies" | "users" | "audit";
      const page = Number(new URL(request.url).searchParams.get("page"));
      calls.push(`GET ${section} ${page}`);
      return json(data[section].slice((page - 1) * 50, page * 50));
    }),
  );
  return calls;
}
