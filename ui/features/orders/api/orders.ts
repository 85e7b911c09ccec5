// The order routes of the service, one function each, with the readers of their answers.
import { ApiConnectionError, API_TEXT, asRecord, postJson, readList, type ServiceRequest } from "../../../shared/api";
import { isAssignable } from "../../../shared/profile";
import type { Member, Order, OrderStatus } from "../model/orders";

export interface OrdersPage {
  items: Order[];
  total: number;
}

export interface Store {
  id: string;
  name: string;
  source: string;
  archived: boolean;
}

function isOrder(value: unknown): value is Order {
  return typeof asRecord(value)?.id === "string";
}

/** A list of order records; entries without an id cannot be drawn or changed and are left out. */
export function readOrders(value: unknown): Order[] {
  return readList<unknown>(value).filter(isOrder);
}

export function readOrdersPage(value: unknown): OrdersPage {
  const body = asRecord(value);
  const total = body?.total;
  if (!body || typeof total !== "number" || !Number.isFinite(total) || total < 0) {
    throw new ApiConnectionError(API_TEXT.unreadable);
  }
  return { items: readOrders(body.items), total };
}

export function readStores(value: unknown): Store[] {
  return readList<unknown>(value).flatMap((entry) => {
    const store = asRecord(entry);
    if (!store || typeof store.id !== "string") return [];
    return [
      {
        id: store.id,
        name: typeof store.name === "string" ? store.name : "",
        source: typeof store.source === "string" ? store.source : "",
        archived: store.archived === true,
      },
    ];
  });
}

export function readMembers(list: readonly Record<string, unknown>[]): Member[] {
  return list.flatMap((entry) =>
    typeof entry.id === "string"
      ? [
          {
            id: entry.id,
            email: typeof entry.email === "string" ? entry.email : entry.id,
            assignable: isAssignable(entry),
          },
        ]
      : [],
  );
}

/** Exactly one member changes per call. */
export type OrderChange = { status: OrderStatus } | { assigneeId: string | null } | { dueAt: string };

export async function changeOrder(request: ServiceRequest, id: string, change: OrderChange): Promise<void> {
  await request(`/orders/${encodeURIComponent(id)}`, { method: "PATCH", body: JSON.stringify(change) });
}

/** The export as the service wrote it (the client accepts only a CSV answer on this route). */
export async function exportOrders(request: ServiceRequest, path: string): Promise<string> {
  const text = await request<unknown>(path);
  if (typeof text !== "string") throw new ApiConnectionError(API_TEXT.notCsv);
  return text;
}

export interface ImportResult {
  imported: number | null;
  skipped: number | null;
}

const count = (value: unknown) => (typeof value === "number" && Number.isInteger(value) && value >= 0 ? value : null);

export async function importOrders(request: ServiceRequest, csv: string, demo: boolean): Promise<ImportResult> {
  const body = asRecord(await request("/orders/import", postJson({ csv, demo })));
  return { imported: count(body?.imported), skipped: count(body?.skipped) };
}
