// One operation at a time: a second one while one runs is ignored. Each clears
// the notices, runs its action, reloads queue and card, and shows its success
// text; a failure shows its message and reloads the card, so the card shows
// what the service now holds.
import { useCallback, useRef, useState } from "react";
import { messageOf } from "../../../shared/api";
import { PANEL_TEXT } from "../texts";

export interface Reloads {
  reloadQueue: () => Promise<void>;
  reloadCard: () => Promise<void>;
}

/** An action's success text: fixed, or what the action returns (the scan's answer). */
export type Action = () => Promise<string | void>;

export function useOperation(reloads: Reloads) {
  const [busy, setBusy] = useState(false);
  const inFlight = useRef(false);
  const [error, setError] = useState("");
  const [success, setSuccess] = useState("");
  const latest = useRef(reloads);
  latest.current = reloads;

  const run = useCallback(async (action: Action, successText = ""): Promise<boolean> => {
    if (inFlight.current) return false;
    inFlight.current = true;
    setBusy(true);
    setError("");
    setSuccess("");
    let done = false;
    try {
      const answered = await action();
      await Promise.all([latest.current.reloadQueue(), latest.current.reloadCard()]);
      const text = successText || answered || "";
      if (text) setSuccess(text);
      done = true;
    } catch (failure) {
      setError(messageOf(failure) || PANEL_TEXT.operationFailed);
      await latest.current.reloadCard().catch(() => undefined);
    } finally {
      inFlight.current = false;
      setBusy(false);
    }
    return done;
  }, []);

  /** "Обновить карточку": both loads at once, without the busy flag. */
  const refresh = useCallback(async () => {
    if (inFlight.current) return;
    setError("");
    setSuccess("");
    try {
      await Promise.all([latest.current.reloadQueue(), latest.current.reloadCard()]);
    } catch (failure) {
      setError(messageOf(failure) || PANEL_TEXT.refreshCardFailed);
    }
  }, []);

  const clearNotices = useCallback(() => {
    setError("");
    setSuccess("");
  }, []);

  return { busy, inFlight, error, setError, success, run, refresh, clearNotices };
}
