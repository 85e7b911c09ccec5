// For the warehouse panel's tests: the service's warehouse routes as a small
// in-memory double. It answers from what the test put in, records every call,
// and lets a test hold back or replace single answers.
import { render } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { http } from "msw";
import type { NativePrinter } from "../../../shared/nativePrinter";
import type { Role } from "../../../shared/profile";
import { BASE, json, server } from "../../../test/msw";
import { signedInRequest } from "../../../test/shellDouble";
import WarehousePanel from "../WarehousePanel";
import type { WarehousePanelProps } from "../props";

type Body = Record<string, unknown>;
export type Call = { method: string; path: string; body: Body; key: string | null };

export const MEMBERS = [
  { id: "u-manager", email: "manager@shop.test" },
  { id: "u-worker", email: "worker@shop.test" },
];

export function queueOrder(id: string, extra: Body = {}): Body {
  return {
    id,
    externalId: `WB-${id}`,
    article: `ART-${id}`,
    source: "csv",
    connectionId: "",
    connectionName: "",
    warehouseId: "",
    dueAt: "2026-03-05T09:00:00Z",
    status: "new",
    ...extra,
  };
}

export function detail(
  extra: { order?: Body; codes?: Body[]; printJobs?: Body[]; items?: Body[]; groupOrders?: Body[]; withdrawal?: Body } = {},
): Body {
  return {
    items: extra.items ?? [],
    groupOrders: extra.groupOrders ?? [],
    withdrawal: extra.withdrawal ?? null,
    order: {
      externalId: "WB-1",
      article: "Кружка",
      connectionName: "Север",
      status: "new",
      dueAt: "2026-03-05T09:00:00Z",
      warehouseId: "",
      assigneeId: "u-worker",
      ...extra.order,
    },
    codes: extra.codes ?? [],
    printJobs: extra.printJobs ?? [],
  };
}

export const code = (id: string, extra: Body = {}): Body => ({
  id,
  kind: "marking_code",
  label: `Код ${id}`,
  maskedValue: "0104****1256",
  verifiedAt: "",
  ...extra,
});

export const printJob = (id: string, extra: Body = {}): Body => ({
  id,
  codeId: "c-1",
  printerName: "Zebra ZD421",
  status: "queued",
  createdAt: "2026-03-05T07:00:00Z",
  reprintReason: "",
  failureReason: "",
  ...extra,
});

export class WarehouseService {
  orders: Body[] = [];
  warehouses: Body[] = [];
  members: Body[] = MEMBERS;
  cards = new Map<string, Body>();
  history: Body[] = [];
  calls: Call[] = [];
  pageQueries: URLSearchParams[] = [];
  /** Holds back the answer for one query of the queue. */
  pageGate?: (query: URLSearchParams) => Promise<void> | undefined;
  /** Replaces the answer of a write (method and path), once or always. */
  answers = new Map<string, () => Response | Promise<Response>>();

  private writes(method: string, path: string, request: Request, body: Body): Response | Promise<Response> {
    this.calls.push({ method, path, body, key: request.headers.get("Idempotency-Key") });
    const replaced = this.answers.get(`${method} ${path}`);
    if (replaced) return replaced();
    if (path.endsWith("/scan")) return json({ result: "verified", message: "Код подтверждён" });
    return json({ ok: true });
  }

  writesTo(suffix: string): Call[] {
    return this.calls.filter((call) => call.path.endsWith(suffix));
  }

  handlers() {
    return [
      http.get(`${BASE}/orders/page`, async ({ request }) => {
        const query = new URL(request.url).searchParams;
        this.pageQueries.push(query);
        await this.pageGate?.(query);
        return json({ items: this.orders, total: this.orders.length, page: Number(query.get("page")), pageSize: 25 });
      }),
      http.get(`${BASE}/warehouses`, () => json(this.warehouses)),
      http.get(`${BASE}/members`, () => json(this.members)),
      http.get(`${BASE}/orders/:id/detail`, ({ params }) => {
        const card = this.cards.get(String(params.id));
        return card ? json(card) : json({ error: "not_found", message: "Заказ не найден" }, 404);
      }),
      http.get(`${BASE}/orders/:id/history`, () =>
        json({ items: this.history, total: this.history.length, page: 1, pageSize: 25 }),
      ),
      ...(["post", "put", "patch"] as const).map((method) =>
        http[method](`${BASE}/*`, async ({ request }) => {
          const text = await request.text();
          const body = (text ? JSON.parse(text) : {}) as Body;
          return this.writes(method.toUpperCase(), new URL(request.url).pathname, request, body);
        }),
      ),
    ];
  }
}

export function startService(): WarehouseService {
  const service = new WarehouseService();
  server.use(...service.handlers());
  return service;
}

export function renderPanel(role: Role, extra: Partial<WarehousePanelProps> = {}) {
  const user = userEvent.setup({ delay: null });
  const props: WarehousePanelProps = { request: signedInRequest(), role, userId: `u-${role}`, ...extra };
  const view = render(<WarehousePanel {...props} />);
  return { user, ...view, props };
}

/** A printer bridge whose calls the test sees; `print` answers as the test says. */
export function fakePrinter(print: NativePrinter["print"], names = ["Zebra ZD421"]): NativePrinter & { printed: unknown[] } {
  const printed: unknown[] = [];
  return {
    printed,
    list: async () => names.map((name, index) => ({ name, isDefault: index === 0 })),
    printMatrix: async () => {
      throw new Error("not used here");
    },
    print: async (job) => {
      printed.push(job);
      return print(job);
    },
  };
}
