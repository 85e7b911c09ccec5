// Drafts: what a user has typed but not yet sent (a pasted CSV, a reply, a
// new ticket, a new member). They live as long as the window and the session:
// leaving a section, opening a card or paging does not lose them, and a new
// session (sign-out, another user, another server) starts with none. Each
// session's `request` is its own function, so the drafts hang on it.
import { useCallback, useReducer, useRef } from "react";
import type { ServiceRequest } from "./api";

const drafts = new WeakMap<ServiceRequest, Map<string, unknown>>();

function storeOf(request: ServiceRequest): Map<string, unknown> {
  let store = drafts.get(request);
  if (!store) {
    store = new Map();
    drafts.set(request, store);
  }
  return store;
}

export type DraftUpdate<T> = T | ((current: T) => T);

/** Reads a session's draft outside a component (the value, or `empty` when there is none). */
export function readDraft<T>(request: ServiceRequest, key: string, empty: T): T {
  const store = storeOf(request);
  return store.has(key) ? (store.get(key) as T) : empty;
}

/** Writes a session's draft; writing the empty value forgets it. */
export function writeDraft<T>(request: ServiceRequest, key: string, empty: T, next: DraftUpdate<T>): void {
  const store = storeOf(request);
  const current = store.has(key) ? (store.get(key) as T) : empty;
  const value = typeof next === "function" ? (next as (current: T) => T)(current) : next;
  if (value === empty) store.delete(key);
  else store.set(key, value);
}

/** A draft as component state: the same value wherever and whenever this session's key is drawn. */
export function useDraft<T>(request: ServiceRequest, key: string, empty: T): [T, (next: DraftUpdate<T>) => void] {
  const [, redraw] = useReducer((count: number) => count + 1, 0);
  const emptyValue = useRef(empty);
  const set = useCallback(
    (next: DraftUpdate<T>) => {
      writeDraft(request, key, emptyValue.current, next);
      redraw();
    },
    [request, key],
  );
  return [readDraft(request, key, emptyValue.current), set];
}
