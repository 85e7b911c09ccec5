// The paged lists of the panel: which sections are lists, their columns, how a cell reads, and the
// block or unblock decision a users row offers.
import { API_TEXT, ApiConnectionError, asRecord, readList } from "../../../shared/api";
import { ADMIN_TEXT as T, COLUMN_LABELS, SECTION_LABELS } from "../texts";

export type SectionId = keyof typeof SECTION_LABELS;
export type ListSection = keyof typeof COLUMN_LABELS;
export type Row = Record<string, unknown>;

/** The toolbar's sections, in their order. */
export const SECTION_IDS = Object.keys(SECTION_LABELS) as SectionId[];

/** A full page; a shorter one is the last. */
export const PAGE_SIZE = 50;

export const isListSection = (section: SectionId): section is ListSection => section in COLUMN_LABELS;

export interface Column {
  key: string;
  label: string;
}

export function columnsOf(section: ListSection): Column[] {
  return Object.entries(COLUMN_LABELS[section]).map(([key, label]) => ({ key, label }));
}

/** A page of rows: an array of records, anything else unreadable. */
export function readRows(value: unknown): Row[] {
  return readList(value).map((row) => {
    const record = asRecord(row);
    if (!record) throw new ApiConnectionError(API_TEXT.unreadable);
    return record;
  });
}

/** A cell as the tables show it: timestamps exactly as sent, records and arrays as JSON text. */
export function cellText(value: unknown): string {
  if (value === undefined || value === null) return T.missing;
  if (value === true) return T.yes;
  if (value === false) return T.no;
  if (typeof value === "object") return JSON.stringify(value);
  return String(value);
}

/** A row's key: its id, or its position without one. */
export function rowKey(row: Row, index: number): string {
  return typeof row.id === "string" || typeof row.id === "number" ? `id:${row.id}` : `at:${index}`;
}

export const hasNextPage = (rows: readonly Row[]) => rows.length >= PAGE_SIZE;

export type AccessAction = "suspend" | "restore";

export interface Decision {
  id: string;
  email: string;
  action: AccessAction;
}

/** What the "Доступ" cell offers: nothing on the administrator's own row, else a block or a restore. */
export function accessOf(row: Row): Decision | "self" | null {
  if (row.currentUser === true) return "self";
  if (typeof row.id !== "string" && typeof row.id !== "number") return null;
  const blocked = row.disabledAt !== undefined && row.disabledAt !== null && row.disabledAt !== "";
  return { id: String(row.id), email: typeof row.email === "string" ? row.email : "", action: blocked ? "restore" : "suspend" };
}

export const REASON_MIN = 10;
export const REASON_MAX = 500;

/** The reason may be sent once it holds ten characters besides surrounding spaces (it is sent as typed). */
export const reasonReady = (reason: string) => reason.trim().length >= REASON_MIN && reason.length <= REASON_MAX;
