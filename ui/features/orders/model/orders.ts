// Pure rules of the order views: how an order reads in a row, who may change
// what, overdue on the service's clock, page arithmetic and deadline input.
import { isManaging, type Role } from "../../../shared/profile";
import { sourceName } from "../../../shared/sources";
import { STATUS_LABELS, TABLE_TEXT } from "../texts";
import { MAX_PAGES, PAGE_SIZE } from "./view";

export type OrderStatus = keyof typeof STATUS_LABELS;
export const STATUSES = Object.keys(STATUS_LABELS) as OrderStatus[];

/** An order record as the service lists it; only these members are read. */
export interface Order {
  id: string;
  externalId?: string;
  article?: string;
  sku?: string;
  title?: string;
  source?: string;
  connectionId?: string;
  connectionName?: string;
  demo?: boolean;
  isDemo?: boolean;
  status?: string;
  assigneeId?: string | null;
  dueAt?: string;
  createdAt?: string;
  /** Products beyond the first (a marketplace posting of several). */
  moreItems?: number;
}

export interface Member {
  id: string;
  email: string;
  /** Whether an order may be assigned to them (a viewer may not). */
  assignable: boolean;
}

export function isStatus(value: unknown): value is OrderStatus {
  return typeof value === "string" && Object.hasOwn(STATUS_LABELS, value);
}

export function statusLabel(status: unknown): string {
  return isStatus(status) ? STATUS_LABELS[status] : String(status ?? "—");
}

/** The order number: the marketplace's or file's one, else the whole id. */
export function orderNumber(order: Order): string {
  return order.externalId || order.id;
}

/** What the row shows as the number: the short id stands in when there is none. */
export function shownNumber(order: Order): string {
  return order.externalId || order.id.slice(0, 8);
}

/** The first product's article and "+N" when the order holds N more products. */
export function articleLine(order: Order): string {
  const line = order.article || order.sku || order.title || TABLE_TEXT.noArticle;
  const more = order.moreItems;
  return typeof more === "number" && Number.isInteger(more) && more > 0 ? `${line} +${more}` : line;
}

/** The marketplace's name; any other source, the demonstration orders' included (they carry a badge), reads "CSV". */
export function sourceLabel(source: unknown): string {
  return (source === "demo" ? undefined : sourceName(source)) ?? (sourceName("csv") as string);
}

export function storeLine(order: Order): string | null {
  if (!order.connectionId && !order.connectionName) return null;
  return order.connectionName || `${TABLE_TEXT.storePrefix}${(order.connectionId ?? "").slice(0, 8)}`;
}

export function isDemoOrder(order: Order): boolean {
  return order.demo === true || order.isDemo === true || order.source === "demo";
}

/** Overdue against the service's clock: a deadline already passed on an order not yet packed. */
export function isOverdue(order: Order, serverNow: number): boolean {
  if (!order.dueAt || order.status === "packed") return false;
  const due = Date.parse(order.dueAt);
  return !Number.isNaN(due) && due < serverNow;
}

export function pageCount(total: number): number {
  const pages = Math.ceil(Math.max(0, total) / PAGE_SIZE);
  return Math.min(MAX_PAGES, Math.max(1, pages));
}

export interface Permissions {
  role: Role;
  userId: string;
}

export function canChangeStatus(order: Order, { role, userId }: Permissions): boolean {
  if (role === "viewer") return false;
  if (role === "worker") return Boolean(order.assigneeId) && order.assigneeId === userId;
  return true;
}

export function canOpenCard(order: Order, { role, userId }: Permissions): boolean {
  return role !== "worker" || (Boolean(order.assigneeId) && order.assigneeId === userId);
}

export function canManage({ role }: Permissions): boolean {
  return isManaging(role);
}

const TYPED_DATE_TIME = /^(\d{1,2})\.(\d{1,2})\.(\d{4})[,\s]+(\d{1,2}):(\d{2})$/;

/**
 * A deadline typed as people write it, "05.03.2026 09:45" (or with a comma
 * after the date), in the computer's time, as an ISO 8601 UTC instant; null
 * for anything else, a day or an hour that does not exist included.
 */
export function typedToUtcIso(typed: string): string | null {
  const match = TYPED_DATE_TIME.exec(typed.trim());
  if (!match) return null;
  const [day, month, year, hour, minute] = match.slice(1);
  if (Number(hour) > 23 || Number(minute) > 59) return null;
  const two = (part: string) => part.padStart(2, "0");
  return localToUtcIso(`${year}-${two(month)}-${two(day)}T${two(hour)}:${minute}`);
}

const LOCAL_DATE_TIME = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,3}))?)?$/;

/**
 * A complete value of a date-and-time field (the computer's local time) as an
 * ISO 8601 UTC instant; null while the value is empty or incomplete.
 */
export function localToUtcIso(value: string): string | null {
  const match = LOCAL_DATE_TIME.exec(value);
  if (!match) return null;
  const [year, month, day, hour, minute, second = "0", fraction = "0"] = match.slice(1);
  const date = new Date(
    Number(year),
    Number(month) - 1,
    Number(day),
    Number(hour),
    Number(minute),
    Number(second),
    Number(fraction.padEnd(3, "0")),
  );
  // new Date rolls 31.02 over into March; such a value is not a date.
  if (date.getFullYear() !== Number(year) || date.getMonth() !== Number(month) - 1 || date.getDate() !== Number(day)) {
    return null;
  }
  return Number.isNaN(date.getTime()) ? null : date.toISOString();
}

/** The assignee choice: the active members, plus the order's assignee when they are no longer among them. */
export function assigneeOptions(order: Order, members: readonly Member[]): { id: string; label: string; gone: boolean }[] {
  const options = members
    .filter((member) => member.assignable)
    .map((member) => ({ id: member.id, label: member.email, gone: false }));
  const assignee = order.assigneeId;
  if (assignee && !options.some((option) => option.id === assignee)) {
    const member = members.find((candidate) => candidate.id === assignee);
    options.push({ id: assignee, label: member ? member.email : TABLE_TEXT.formerMember(assignee.slice(0, 8)), gone: true });
  }
  return options;
}
