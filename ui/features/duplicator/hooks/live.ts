// State that the guards must read as it is now, after a wait, and not as the
// redraw that started an action saw it.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type MutableRefObject } from "react";

/** A state whose newest value is also in a ref, written together. */
export function useLive<T>(initial: T): [T, (value: T) => void, MutableRefObject<T>] {
  const [value, setValue] = useState(initial);
  const ref = useRef(initial);
  const set = useCallback((next: T) => {
    ref.current = next;
    setValue(next);
  }, []);
  return [value, set, ref];
}

/** The newest value of a property, for code that runs after a wait. */
export function useLatest<T>(value: T): MutableRefObject<T> {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}

/** True from mount to unmount. */
export function useMounted(): MutableRefObject<boolean> {
  const mounted = useRef(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}

/**
 * The server-corrected clock: the shell's clock function when it hands one over, else the last
 * serverNow plus the monotonic time since it arrived. Never the computer's clock.
 */
export function useServerClock(serverNow: number, serverClock?: () => number): () => number {
  const base = useRef({ prop: serverNow, server: serverNow, monotonic: performance.now() });
  if (base.current.prop !== serverNow) {
    base.current = { prop: serverNow, server: serverNow, monotonic: performance.now() };
  }
  const clock = useRef(serverClock);
  clock.current = serverClock;
  return useCallback((): number => {
    if (clock.current) return clock.current();
    return base.current.server + (performance.now() - base.current.monotonic);
  }, []);
}

/** Runs after the next paint (the field exists and has its new value). */
export function nextFrame(work: () => void): void {
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => work());
  else setTimeout(work, 0);
}
