// The orders section's view state (filters, sort, page) and the page address it asks for.
// The shell keeps the state (it resets it with the session), so this file stays light.
import type { OrderStatus } from "./orders";

export const PAGE_SIZE = 25;
export const MAX_PAGES = 100_000;

export const MAX_SEARCH_LENGTH = 100;
export const SEARCH_DELAY_MS = 250;

export type OrderSort = "created_desc" | "due_asc";

export interface OrdersView {
  search: string;
  status: "all" | OrderStatus;
  /** A store id, or "" for every store. */
  store: string;
  sort: OrderSort;
  page: number;
}

export const INITIAL_ORDERS_VIEW: OrdersView = {
  search: "",
  status: "all",
  store: "",
  sort: "created_desc",
  page: 1,
};

/** A change of the search, a filter or the sort starts again at page 1. */
export function withFilter(view: OrdersView, change: Partial<Omit<OrdersView, "page">>): OrdersView {
  const next = { ...view, ...change, page: 1 };
  next.search = next.search.slice(0, MAX_SEARCH_LENGTH);
  return next;
}

export function pagePath(view: OrdersView): string {
  let path = `/orders/page?scope=company&page=${view.page}&pageSize=${PAGE_SIZE}&sort=${view.sort}`;
  if (view.status !== "all") path += `&status=${view.status}`;
  if (view.store) path += `&connectionId=${encodeURIComponent(view.store)}`;
  const query = view.search.trim();
  if (query) path += `&q=${encodeURIComponent(query)}`;
  return path;
}

/** Typing waits for a pause; a blank search, a page, filter or sort change loads at once. */
export function pageDelay(view: OrdersView): number {
  return view.search.trim() ? SEARCH_DELAY_MS : 0;
}

/** Only the store filter applies to the export. */
export function exportPath(view: OrdersView): string {
  return view.store ? `/orders/export?connectionId=${encodeURIComponent(view.store)}` : "/orders/export";
}
