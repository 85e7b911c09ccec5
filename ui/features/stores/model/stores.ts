// The store panel's protocol without React: the answers it reads, the bodies
// it sends, and the values derived from the list and the form.
import { API_TEXT, ApiConnectionError, asRecord, hasText } from "../../../shared/api";
import { STORE_TEXT } from "../texts";

export type Marketplace = "wb" | "ozon";

export interface StoreRecord {
  id: string;
  name: string;
  connected: boolean;
  lastSyncedAt: string | null;
  nextSyncAt: string | null;
  lastError: string | null;
  /** A synchronisation of the store is running at the service now. */
  syncing: boolean;
}

export interface StoreList {
  stores: StoreRecord[];
  /** How many stores may hold a key at the same time. */
  limit: number;
  /** Synchronisation switched on at the service. */
  enabled: boolean;
}

/** Closed, open for a new store, or open for a store id (which may have left the list). */
export type FormTarget = { kind: "closed" } | { kind: "new" } | { kind: "store"; id: string };

export interface StoreFields {
  name: string;
  token: string;
  clientId: string;
  apiKey: string;
}

export const EMPTY_FIELDS: StoreFields = { name: "", token: "", clientId: "", apiKey: "" };

export const displayName = (marketplace: string) => (marketplace === "wb" ? "Wildberries" : "Ozon");

export const basePath = (marketplace: string) => `/integrations/${encodeURIComponent(marketplace)}/stores`;

export const storePath = (marketplace: string, id: string) => `${basePath(marketplace)}/${encodeURIComponent(id)}`;

const textOrNull = (value: unknown) => (typeof value === "string" && value !== "" ? value : null);

function readStore(value: unknown): StoreRecord | null {
  const store = asRecord(value);
  if (!store || typeof store.id !== "string" || store.id === "") return null;
  return {
    id: store.id,
    name: typeof store.name === "string" ? store.name : "",
    connected: store.connected === true,
    lastSyncedAt: textOrNull(store.lastSyncedAt),
    nextSyncAt: textOrNull(store.nextSyncAt),
    lastError: textOrNull(store.lastError),
    syncing: store.syncing === true,
  };
}

/** The answer of GET on the base path; without a store array it counts as unreadable. */
export function readStoreList(answer: unknown): StoreList {
  const body = asRecord(answer);
  if (!body || !Array.isArray(body.stores)) throw new ApiConnectionError(API_TEXT.unreadable);
  return {
    stores: body.stores.map(readStore).filter((store): store is StoreRecord => store !== null),
    limit: typeof body.limit === "number" && Number.isFinite(body.limit) ? body.limit : 0,
    enabled: body.enabled === true,
  };
}

/**
 * A synchronisation counts as finished only when the service says so: a 2xx
 * answer `{"ok": true, ...}`. A body that reports anything else is a failure
 * with its message, never shown as success.
 */
export function readSyncAnswer(answer: unknown): void {
  const body = asRecord(answer);
  if (body?.ok === true) return;
  throw new Error(hasText(body?.message) ? body.message : STORE_TEXT.actionFailed);
}

/** How a synchronisation that outlasted its request ended, once the list no longer shows it running. */
export type SyncEnd = { kind: "running" } | { kind: "gone" } | { kind: "done" } | { kind: "failed"; message: string };

export function syncEnd(before: StoreRecord, after: StoreRecord | undefined): SyncEnd {
  if (!after) return { kind: "gone" };
  if (after.syncing) return { kind: "running" };
  if (after.lastSyncedAt !== before.lastSyncedAt && !after.lastError) return { kind: "done" };
  if (after.lastError) return { kind: "failed", message: after.lastError };
  return { kind: "done" };
}

/** What the service stores for a store, trimmed; the key is always sent again. */
export function credentialsBody(marketplace: string, fields: StoreFields): Record<string, string> {
  const name = fields.name.trim();
  return marketplace === "wb"
    ? { name, token: fields.token.trim() }
    : { name, clientId: fields.clientId.trim(), apiKey: fields.apiKey.trim() };
}

export const connectedCount = (list: StoreList) => list.stores.filter((store) => store.connected).length;

export const belowLimit = (list: StoreList | null) => list !== null && connectedCount(list) < list.limit;

/** The store the form is open for, while it is still in the list. */
export function editedStore(list: StoreList | null, target: FormTarget): StoreRecord | null {
  if (target.kind !== "store" || list === null) return null;
  return list.stores.find((store) => store.id === target.id) ?? null;
}

/** A connected store keeps its slot; any other save needs a free one. */
export function saveAllowed(owner: boolean, list: StoreList | null, target: FormTarget): boolean {
  if (!owner || list === null) return false;
  return editedStore(list, target)?.connected === true || belowLimit(list);
}

/** Every field the body needs is filled (blanks do not count). */
export function fieldsComplete(marketplace: string, fields: StoreFields): boolean {
  const body = credentialsBody(marketplace, fields);
  return Object.values(body).every((value) => value !== "");
}

export function formTitle(marketplace: string, edited: StoreRecord | null): string {
  if (!edited) return STORE_TEXT.formNew(displayName(marketplace));
  return `${edited.connected ? STORE_TEXT.formEdit : STORE_TEXT.reconnect}: ${edited.name}`;
}
