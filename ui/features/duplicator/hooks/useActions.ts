import { useCallback, useState, type MutableRefObject } from "react";
import type { ServiceRequest } from "../../../shared/api";
import { useLatestAnswer, type StillCurrent } from "../../../shared/latest";
import { messageOf } from "../../../shared/api";
import { useLive } from "./live";

/**
 * The panel's actions (preview, switching on, a copy, a control scan): one at a
 * time behind the busy flag, each clearing the alert and the status as it
 * starts, and each counting its answers only while it is the newest action of
 * the request it started with.
 */
export function useActions(requestRef: MutableRefObject<ServiceRequest>, mounted: MutableRefObject<boolean>) {
  const [busy, setBusy, busyRef] = useLive(false);
  const [alert, setAlert] = useState("");
  const [status, setStatus] = useState("");
  const generations = useLatestAnswer();

  const begin = useCallback(() => {
    setBusy(true);
    setAlert("");
    setStatus("");
    const call = requestRef.current;
    const current = generations.begin(() => mounted.current && requestRef.current === call);
    return { call, current };
  }, [setBusy, requestRef, mounted, generations]);

  /** An action whose failure shows its own text, or `fallback`, after `onFailure`. */
  const run = useCallback(
    async (fallback: string, work: (call: ServiceRequest, current: StillCurrent) => Promise<void>, onFailure?: () => void) => {
      const { call, current } = begin();
      try {
        await work(call, current);
      } catch (error) {
        if (!current()) return;
        onFailure?.();
        setAlert(messageOf(error) || fallback);
      } finally {
        if (current()) setBusy(false);
      }
    },
    [begin, setBusy],
  );

  return { busy, busyRef, setBusy, alert, setAlert, status, setStatus, begin, run, generations };
}
