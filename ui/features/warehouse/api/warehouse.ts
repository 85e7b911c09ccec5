// The warehouse routes of the service, one function each, with the readers of
// their answers. Text members that are missing read as empty.
import { API_TEXT, ApiConnectionError, asRecord, postJson, readList, type ServiceRequest } from "../../../shared/api";
import { isAssignable } from "../../../shared/profile";
import type {
  CardOrder,
  Code,
  HistoryEntry,
  Member,
  OrderCard,
  Page,
  PrintJob,
  QueueFilters,
  QueueOrder,
  Warehouse,
} from "../model/records";
import { PAGE_SIZE } from "../model/records";

type Fields = Record<string, unknown>;

const text = (value: unknown): string => (typeof value === "string" ? value : "");

/** The entries of a list that carry an id; the others cannot be drawn or acted on. */
function entries<T>(value: unknown, read: (fields: Fields & { id: string }) => T): T[] {
  return readList<unknown>(value).flatMap((entry) => {
    const fields = asRecord(entry);
    return fields && typeof fields.id === "string" ? [read(fields as Fields & { id: string })] : [];
  });
}

const count = (value: unknown, fallback: number | null): number => {
  if (typeof value === "number" && Number.isInteger(value) && value >= 0) return value;
  if (fallback === null) throw new ApiConnectionError(API_TEXT.unreadable);
  return fallback;
};

function readPage<T>(value: unknown, read: (fields: Fields & { id: string }) => T): Page<T> {
  const body = asRecord(value);
  if (!body) throw new ApiConnectionError(API_TEXT.unreadable);
  return {
    items: entries(body.items, read),
    total: count(body.total, null),
    page: count(body.page, 1),
    pageSize: Math.max(1, count(body.pageSize, PAGE_SIZE)),
  };
}

const queueOrder = (fields: Fields & { id: string }): QueueOrder => ({
  id: fields.id,
  externalId: text(fields.externalId),
  article: text(fields.article),
  title: text(fields.title),
  source: text(fields.source),
  connectionId: text(fields.connectionId),
  connectionName: text(fields.connectionName),
  warehouseId: text(fields.warehouseId),
  dueAt: text(fields.dueAt),
  status: text(fields.status),
  moreItems: typeof fields.moreItems === "number" && Number.isInteger(fields.moreItems) ? fields.moreItems : 0,
});

const code = (fields: Fields & { id: string }): Code => ({
  id: fields.id,
  kind: text(fields.kind),
  label: text(fields.label),
  maskedValue: text(fields.maskedValue),
  verifiedAt: text(fields.verifiedAt),
});

const printJob = (fields: Fields & { id: string }): PrintJob => ({
  id: fields.id,
  codeId: text(fields.codeId),
  printerName: text(fields.printerName),
  status: text(fields.status),
  createdAt: text(fields.createdAt),
  reprintReason: text(fields.reprintReason),
  failureReason: text(fields.failureReason),
});

const historyEntry = (fields: Fields & { id: string }): HistoryEntry => ({
  id: fields.id,
  createdAt: text(fields.createdAt),
  action: text(fields.action),
  userId: text(fields.userId),
  userEmail: text(fields.userEmail),
});

export function readCard(value: unknown): OrderCard {
  const body = asRecord(value);
  const order = asRecord(body?.order);
  if (!body || !order) throw new ApiConnectionError(API_TEXT.unreadable);
  const card: CardOrder = {
    externalId: text(order.externalId),
    article: text(order.article),
    source: text(order.source),
    connectionId: text(order.connectionId),
    connectionName: text(order.connectionName),
    status: text(order.status),
    dueAt: text(order.dueAt),
    warehouseId: text(order.warehouseId),
    assigneeId: text(order.assigneeId),
  };
  const withdrawal = asRecord(body.withdrawal);
  return {
    order: card,
    codes: entries(body.codes ?? [], code),
    printJobs: entries(body.printJobs ?? [], printJob),
    items: readList<unknown>(body.items ?? []).flatMap((entry) => {
      const fields = asRecord(entry);
      if (!fields || typeof fields.article !== "string") return [];
      const quantity = typeof fields.quantity === "number" && Number.isInteger(fields.quantity) ? fields.quantity : 1;
      return [{ article: fields.article, sku: text(fields.sku), title: text(fields.title), quantity }];
    }),
    groupOrders: entries(body.groupOrders ?? [], (fields) => ({
      id: fields.id,
      externalId: text(fields.externalId),
      status: text(fields.status),
      withdrawn: fields.withdrawn === true,
    })),
    withdrawal: withdrawal ? { text: text(withdrawal.text), at: text(withdrawal.at) } : null,
  };
}

export function readWarehouses(value: unknown): Warehouse[] {
  return entries(value, (fields) => ({
    id: fields.id,
    name: text(fields.name),
    code: text(fields.code),
    active: fields.active !== false,
  }));
}

export function readMembers(value: unknown): Member[] {
  return entries(value, (fields) => ({ id: fields.id, email: text(fields.email), assignable: isAssignable(fields) }));
}

const orderPath = (orderId: string, rest = "") => `/orders/${encodeURIComponent(orderId)}${rest}`;

/** The queue's query: assignedToMe always; status, warehouse and search only when set. */
export function queuePath(filters: QueueFilters): string {
  const query = new URLSearchParams({
    page: String(filters.page),
    pageSize: String(PAGE_SIZE),
    sort: filters.sort,
    assignedToMe: filters.onlyMine ? "true" : "false",
  });
  if (filters.status) query.set("status", filters.status);
  if (filters.warehouseId) query.set("warehouseId", filters.warehouseId);
  if (filters.q) query.set("q", filters.q);
  return `/orders/page?${query.toString()}`;
}

export const loadQueuePage = async (request: ServiceRequest, filters: QueueFilters) =>
  readPage(await request(queuePath(filters)), queueOrder);

export const loadWarehouses = async (request: ServiceRequest) => readWarehouses(await request("/warehouses"));

export const loadMembers = async (request: ServiceRequest) => readMembers(await request("/members"));

export const loadCard = async (request: ServiceRequest, orderId: string) =>
  readCard(await request(orderPath(orderId, "/detail")));

export const loadHistory = async (request: ServiceRequest, orderId: string, page: number) =>
  readPage(await request(orderPath(orderId, `/history?page=${page}`)), historyEntry);

const put = (body: unknown) => ({ method: "PUT", body: JSON.stringify(body) });
const patch = (body: unknown) => ({ method: "PATCH", body: JSON.stringify(body) });

export async function setWarehouse(request: ServiceRequest, orderId: string, warehouseId: string | null) {
  await request(orderPath(orderId, "/warehouse"), put({ warehouseId }));
}

export type OrderChange = { assigneeId: string | null } | { status: "picking" | "packed" };

export async function changeOrder(request: ServiceRequest, orderId: string, change: OrderChange) {
  await request(orderPath(orderId), patch(change));
}

/** The scan's answer text, shown as the success notice ("" when there is none). */
export async function scanCode(request: ServiceRequest, orderId: string, value: string): Promise<string> {
  return text(asRecord(await request(orderPath(orderId, "/scan"), postJson({ value })))?.message);
}

export interface NewCode {
  kind: string;
  label: string;
  value: string;
}

export async function addCode(request: ServiceRequest, orderId: string, code: NewCode) {
  await request(orderPath(orderId, "/codes"), postJson({ ...code, originalCodeConfirmed: true }));
}

/** `body` is the JSON text the idempotency key was taken for, sent unchanged. */
export async function createPrintJob(request: ServiceRequest, orderId: string, body: string, key: string) {
  await request(orderPath(orderId, "/print-jobs"), { method: "POST", body, headers: { "Idempotency-Key": key } });
}

const jobPath = (jobId: string, rest: string) => `/print-jobs/${encodeURIComponent(jobId)}${rest}`;

export async function markSubmitted(request: ServiceRequest, jobId: string) {
  await request(jobPath(jobId, "/submitted"), postJson({ manualDispatchConfirmed: true }));
}

export type StickerFormat = "zplv" | "zplh";

/** The marketplace's own label of the order, as ZPL text exactly as the marketplace gave it. */
export async function fetchMarketplaceLabel(request: ServiceRequest, orderId: string, format: StickerFormat) {
  const answer = asRecord(await request(orderPath(orderId, "/marketplace-label"), postJson({ format })));
  if (!answer || typeof answer.text !== "string" || answer.text === "") throw new ApiConnectionError(API_TEXT.unreadable);
  return answer.text;
}

export async function markFailed(request: ServiceRequest, jobId: string, reason: string) {
  await request(jobPath(jobId, "/failed"), postJson({ reason }));
}

export async function createWarehouse(request: ServiceRequest, name: string, code: string) {
  await request("/warehouses", postJson({ name, code }));
}

export async function setWarehouseActive(request: ServiceRequest, warehouseId: string, active: boolean) {
  await request(`/warehouses/${encodeURIComponent(warehouseId)}`, patch({ active }));
}
