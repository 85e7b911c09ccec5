import { useCallback, useEffect, useRef } from "react";

/**
 * Window focus, visibility and network. `onLost` runs whenever one of them is
 * lost; `ready` tells whether all three hold now.
 */
export function useWindowWatch(onLost: () => void): () => boolean {
  const focused = useRef(true);
  const online = useRef(true);
  const lost = useRef(onLost);
  lost.current = onLost;

  useEffect(() => {
    const onFocus = () => {
      focused.current = true;
    };
    const onBlur = () => {
      focused.current = false;
      lost.current();
    };
    const onOffline = () => {
      online.current = false;
      lost.current();
    };
    const onOnline = () => {
      online.current = true;
    };
    const onVisibility = () => {
      if (document.visibilityState === "hidden") {
        focused.current = false;
        lost.current();
      } else {
        focused.current = document.hasFocus();
      }
    };
    window.addEventListener("focus", onFocus);
    window.addEventListener("blur", onBlur);
    window.addEventListener("offline", onOffline);
    window.addEventListener("online", onOnline);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      window.removeEventListener("focus", onFocus);
      window.removeEventListener("blur", onBlur);
      window.removeEventListener("offline", onOffline);
      window.removeEventListener("online", onOnline);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, []);

  return useCallback(() => focused.current && document.visibilityState !== "hidden" && online.current, []);
}
