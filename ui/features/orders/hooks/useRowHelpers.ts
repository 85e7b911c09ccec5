import { useCallback, useLayoutEffect, useRef } from "react";
import { sameJson } from "../model/rows";

/** The value as first seen for as long as what comes after it reads the same, so rows that take it keep their memo. */
export function useSameContent<T>(value: T): T {
  const kept = useRef(value);
  if (!sameJson(kept.current, value)) kept.current = value;
  return kept.current;
}

/** One function for the life of the component that always calls the newest `fn`. */
export function useSteadyCallback<A extends unknown[], R>(fn: (...args: A) => R): (...args: A) => R {
  const latest = useRef(fn);
  useLayoutEffect(() => {
    latest.current = fn;
  });
  return useCallback((...args: A) => latest.current(...args), []);
}
