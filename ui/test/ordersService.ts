// The order routes of the service as a small in-memory double: the page route
// filters, sorts and pages like the service does, and every change, export
// and import is recorded for the test to check.
import { http } from "msw";
import { BASE, json, raw } from "./msw";

export type OrderRecord = Record<string, unknown> & { id: string };

export const SERVER_TIME = "2026-03-05T07:04:09Z";
export const SERVER_MS = Date.parse(SERVER_TIME);
const HOUR = 3_600_000;

/** An order due `hours` after the service's clock (negative: already past). */
export function orderDue(id: string, hours: number, extra: Record<string, unknown> = {}): OrderRecord {
  return {
    id,
    externalId: `WB-${id}`,
    article: `ART-${id}`,
    source: "csv",
    status: "new",
    assigneeId: null,
    dueAt: new Date(SERVER_MS + hours * HOUR).toISOString(),
    createdAt: new Date(SERVER_MS - 24 * HOUR).toISOString(),
    ...extra,
  };
}

/** A small import file in UTF-8, Cyrillic included. */
export const CSV_HEADER = "externalId,article,createdAt,dueAt\n";
export const CSV = `${CSV_HEADER}ЗАКАЗ-1,Кружка,2026-10-22T09:00:00Z,2026-10-22T12:00:00Z\n`;
/** "ЗАКАЗ-1,Кружка" and a line end as a CP1251 editor saves them. */
export const CP1251_ROW = new Uint8Array([0xc7, 0xc0, 0xca, 0xc0, 0xc7, 0x2d, 0x31, 0x2c, 0xca, 0xf0, 0xf3, 0xe6, 0xea, 0xe0, 0x0a]);

export function manyOrders(count: number): OrderRecord[] {
  return Array.from({ length: count }, (_, index) => orderDue(`o-${String(index + 1).padStart(3, "0")}`, index - 5));
}

export class OrdersService {
  orders: OrderRecord[] = [];
  stores: Record<string, unknown>[] = [];
  /** Overrides the total the page route reports (a list that shrank or grew meanwhile). */
  total?: number;
  patches: { id: string; body: Record<string, unknown> }[] = [];
  imports: Record<string, unknown>[] = [];
  importAnswer: Record<string, unknown> = { imported: 0, skipped: 0 };
  pageQueries: URLSearchParams[] = [];
  exports: string[] = [];
  exportText = "id,externalId\r\no-1,WB-1\r\n";
  /** Lets a test hold back the answer for one query. */
  pageGate?: (query: URLSearchParams) => Promise<void> | undefined;

  matching(query: URLSearchParams): OrderRecord[] {
    const q = (query.get("q") ?? "").toLowerCase();
    const status = query.get("status");
    const store = query.get("connectionId");
    const found = this.orders.filter(
      (order) =>
        (!status || order.status === status) &&
        (!store || order.connectionId === store) &&
        (!q || [order.externalId, order.article].some((value) => String(value ?? "").toLowerCase().includes(q))),
    );
    if (query.get("sort") === "due_asc") found.sort((a, b) => String(a.dueAt).localeCompare(String(b.dueAt)));
    return found;
  }

  handlers() {
    return [
      http.get(`${BASE}/orders`, () => json(this.orders)),
      http.get(`${BASE}/orders/stores`, () => json(this.stores)),
      http.get(`${BASE}/orders/page`, async ({ request }) => {
        const query = new URL(request.url).searchParams;
        this.pageQueries.push(query);
        await this.pageGate?.(query);
        const found = this.matching(query);
        const page = Number(query.get("page"));
        const size = Number(query.get("pageSize"));
        return json({ items: found.slice((page - 1) * size, page * size), total: this.total ?? found.length, page, pageSize: size });
      }),
      http.patch(`${BASE}/orders/:id`, async ({ request, params }) => {
        const body = (await request.json()) as Record<string, unknown>;
        this.patches.push({ id: String(params.id), body });
        const order = this.orders.find((entry) => entry.id === params.id);
        if (!order) return json({ error: "not_found", message: "Заказ не найден" }, 404);
        Object.assign(order, body);
        return json(order);
      }),
      http.get(`${BASE}/orders/export`, ({ request }) => {
        this.exports.push(new URL(request.url).search);
        return raw(this.exportText, 200, "text/csv; charset=utf-8");
      }),
      http.post(`${BASE}/orders/import`, async ({ request }) => {
        this.imports.push((await request.json()) as Record<string, unknown>);
        return json(this.importAnswer);
      }),
    ];
  }
}
