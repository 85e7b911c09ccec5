// The service's records as the panel reads them; other members are ignored.

/** A row of the assembly queue. */
export interface QueueOrder {
  id: string;
  externalId: string;
  article: string;
  title: string;
  source: string;
  connectionId: string;
  connectionName: string;
  warehouseId: string;
  dueAt: string;
  status: string;
  /** Products beyond the first: the row shows "+N" after the article. */
  moreItems: number;
}

export interface Page<T> {
  items: T[];
  total: number;
  page: number;
  pageSize: number;
}

export interface CardOrder {
  externalId: string;
  article: string;
  /** "wb", "ozon", "csv", "demo": a Wildberries order of a store has the marketplace's own label. */
  source: string;
  connectionId: string;
  connectionName: string;
  status: string;
  dueAt: string;
  warehouseId: string;
  assigneeId: string;
}

export interface Code {
  id: string;
  kind: string;
  label: string;
  maskedValue: string;
  verifiedAt: string;
}

export interface PrintJob {
  id: string;
  codeId: string;
  /** The name in the journal; native printing needs it to be the exact Windows name. */
  printerName: string;
  status: string;
  createdAt: string;
  reprintReason: string;
  failureReason: string;
}

/** One product of the order and how many of it go into the parcel. */
export interface OrderItem {
  article: string;
  sku: string;
  title: string;
  quantity: number;
}

/** Another assembly order bought in the same basket (Wildberries). */
export interface GroupOrder {
  id: string;
  externalId: string;
  status: string;
  withdrawn: boolean;
}

/** The marketplace took the order back: cancelled, or already handed over. */
export interface Withdrawal {
  text: string;
  at: string;
}

export interface OrderCard {
  order: CardOrder;
  codes: Code[];
  /** The latest 100, newest first as the service orders them. */
  printJobs: PrintJob[];
  items: OrderItem[];
  groupOrders: GroupOrder[];
  withdrawal: Withdrawal | null;
}

export interface HistoryEntry {
  id: string;
  createdAt: string;
  action: string;
  userId: string;
  /** The member's address as the service names it ("" when it does not). */
  userEmail: string;
}

export interface Warehouse {
  id: string;
  name: string;
  code: string;
  active: boolean;
}

export interface Member {
  id: string;
  email: string;
  /** Whether an order may be assigned to them (a viewer may not). */
  assignable: boolean;
}

export type Sort = "due_asc" | "created_desc";

/** The queue's filters; every change returns to page 1 and loads anew. */
export interface QueueFilters {
  page: number;
  status: string;
  warehouseId: string;
  /** The search text applied with "Найти" (not the one being typed). */
  q: string;
  onlyMine: boolean;
  sort: Sort;
}

export const PAGE_SIZE = 25;

export function emptyPage<T>(): Page<T> {
  return { items: [], total: 0, page: 1, pageSize: PAGE_SIZE };
}
