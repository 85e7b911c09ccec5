// The delayed loader: a view that loads its own data from one path, again
// whenever the path or the shared data revision changes, after a delay.
import { useEffect, useRef, useState } from "react";
import { messageOf, type ServiceRequest } from "../../../shared/api";
import { useLatestAnswer } from "../../../shared/latest";
import { ORDERS_TEXT } from "../texts";

export type Loaded<T> = { state: "loading" } | { state: "ready"; value: T } | { state: "error"; message: string };

const LOADING = { state: "loading" } as const;

interface Outcome<T> {
  path: string;
  revision: number;
  result: Loaded<T>;
}

/**
 * Yields the outcome only while it belongs to the current path and revision;
 * an answer for an older path (a search typed further since) is dropped.
 */
export function useDelayedLoad<T>(
  request: ServiceRequest,
  path: string | null,
  revision: number,
  delayMs: number,
  read: (value: unknown) => T,
): Loaded<T> {
  const [outcome, setOutcome] = useState<Outcome<T> | null>(null);
  const latest = useLatestAnswer();
  // The reader is fixed per call site; a new function at each redraw must not start a reload.
  const reader = useRef(read);
  reader.current = read;

  useEffect(() => {
    const current = latest.begin();
    if (path === null) return undefined;
    const timer = setTimeout(() => {
      request(path).then(
        (value) => {
          if (!current()) return;
          let result: Loaded<T>;
          try {
            result = { state: "ready", value: reader.current(value) };
          } catch (failure) {
            result = { state: "error", message: messageOf(failure) || ORDERS_TEXT.loadFailed };
          }
          setOutcome({ path, revision, result });
        },
        (failure: unknown) => {
          if (current()) setOutcome({ path, revision, result: { state: "error", message: messageOf(failure) || ORDERS_TEXT.loadFailed } });
        },
      );
    }, delayMs);
    return () => {
      clearTimeout(timer);
      latest.drop();
    };
  }, [request, path, revision, delayMs, latest]);

  if (path === null || !outcome || outcome.path !== path || outcome.revision !== revision) return LOADING;
  return outcome.result;
}
