// One key-down listener on the window while the panel is shown; what a key
// means is decided in model/hotKeys.ts, against the state as it is now.
import { useEffect, useRef } from "react";
import { hotKeyFor, type HotKey, type HotKeyState } from "../model/hotKeys";

export function useHotKeys(state: () => HotKeyState, handle: (key: HotKey) => void): void {
  const latest = useRef({ state, handle });
  latest.current = { state, handle };
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const key = hotKeyFor(event, document.activeElement, latest.current.state());
      if (key === null) return;
      event.preventDefault();
      latest.current.handle(key);
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, []);
}
