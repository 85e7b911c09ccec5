// The delayed loader: a view that loads its own data from one path, again
// whenever the path or the shared data revision changes, after a delay. While
// it loads again, the view keeps showing its last answer for the same path:
// a refresh every minute must not take away the rows someone is working in.
import { useEffect, useRef, useState } from "react";
import { messageOf, type ServiceRequest } from "./api";
import { useLatestAnswer } from "./latest";

/**
 * What a list has to show: "loading" only while nothing is in yet for its
 * path, "ready" with the last answer (kept while a newer one is on its way),
 * "error" after a failed load, with the last good answer for the same path
 * if there was one.
 */
export type Loaded<T> =
  | { state: "loading" }
  | { state: "ready"; value: T }
  | { state: "error"; message: string; value?: T };

const LOADING = { state: "loading" } as const;

interface Outcome<T> {
  request: ServiceRequest;
  path: string;
  result: Loaded<T>;
}

/** The answer a view can draw rows from: the newest good one, kept beside a failure. */
export function shownValue<T>(loaded: Loaded<T>): T | undefined {
  return loaded.state === "loading" ? undefined : loaded.value;
}

export interface DelayedLoadOptions {
  /** Called with each failure of a load that is still the newest one. */
  onFailure?: (failure: unknown) => void;
  /** The message of a failure that carries none. */
  failedText?: string;
}

/**
 * Yields the newest outcome for the current path; an answer for an older path
 * (a search typed further since) or an older session is dropped, and an
 * outcome of another path or session is never shown.
 */
export function useDelayedLoad<T>(
  request: ServiceRequest,
  path: string | null,
  revision: number,
  delayMs: number,
  read: (value: unknown) => T,
  options: DelayedLoadOptions = {},
): Loaded<T> {
  const [outcome, setOutcome] = useState<Outcome<T> | null>(null);
  const latest = useLatestAnswer();
  // The reader and the callbacks are fixed per call site; a new function at each redraw must not start a reload.
  const reader = useRef(read);
  reader.current = read;
  const settings = useRef(options);
  settings.current = options;

  useEffect(() => {
    const current = latest.begin();
    if (path === null) return undefined;
    const fail = (failure: unknown) => {
      const message = messageOf(failure) || settings.current.failedText || "";
      setOutcome((previous) => {
        const kept = previous && previous.request === request && previous.path === path ? shownValue(previous.result) : undefined;
        const result: Loaded<T> = kept === undefined ? { state: "error", message } : { state: "error", message, value: kept };
        return { request, path, result };
      });
      settings.current.onFailure?.(failure);
    };
    const start = () =>
      request(path).then(
        (value) => {
          if (!current()) return;
          let read: T;
          try {
            read = reader.current(value);
          } catch (failure) {
            fail(failure);
            return;
          }
          setOutcome({ request, path, result: { state: "ready", value: read } });
        },
        (failure: unknown) => {
          if (current()) fail(failure);
        },
      );
    // Without a delay the load starts at once, so a section shown only briefly still asks.
    if (delayMs <= 0) {
      void start();
      return () => latest.drop();
    }
    const timer = setTimeout(() => void start(), delayMs);
    return () => {
      clearTimeout(timer);
      latest.drop();
    };
  }, [request, path, revision, delayMs, latest]);

  if (path === null || !outcome || outcome.request !== request || outcome.path !== path) return LOADING;
  return outcome.result;
}
