import { useCallback, useRef, useState, type MutableRefObject } from "react";
import type { ServiceRequest } from "../../../shared/api";
import { useLatestAnswer } from "../../../shared/latest";
import { messageOf } from "../../../shared/api";
import { kmApi, readAccess, readHistory, type HistoryIntent } from "../api/km";
import type { StoredAccess } from "../model/guards";
import { KM_TEXT } from "../texts";
import { useLive } from "./live";

interface Reactions {
  /** Stops auto-print, with a status text when one is given. */
  stopAutoPrint: (text?: string) => void;
  setAlert: (text: string) => void;
}

/**
 * The access answer and the latest intents, asked for together. Only the newest
 * refresh of the current request stores anything; a refused or failed access
 * check stops auto-print.
 */
export function useAccessAndHistory(
  requestRef: MutableRefObject<ServiceRequest>,
  mounted: MutableRefObject<boolean>,
  reactions: Reactions,
) {
  const [access, setAccess, accessRef] = useLive<StoredAccess | null>(null);
  const [history, setHistory] = useState<HistoryIntent[]>([]);
  // Whether the rows are an answer: before the first one, or after a failure with none, the list is not empty.
  const [historyState, setHistoryState] = useState<"loading" | "ready" | "error">("loading");
  const [loading, setLoading] = useState(false);
  const refreshes = useLatestAnswer();
  const react = useRef(reactions);
  react.current = reactions;

  const refresh = useCallback(async () => {
    const call = requestRef.current;
    const current = refreshes.begin(() => mounted.current && requestRef.current === call);
    setLoading(true);
    const api = kmApi(call);
    const [accessAnswer, historyAnswer] = await Promise.allSettled([api.access(), api.history()]);
    if (!current()) return;
    if (accessAnswer.status === "fulfilled") {
      const stored: StoredAccess = { request: call, ...readAccess(accessAnswer.value) };
      setAccess(stored);
      if (!stored.allowed) react.current.stopAutoPrint();
    } else {
      setAccess(null);
      react.current.stopAutoPrint(KM_TEXT.stoppedNoAccess);
      react.current.setAlert(messageOf(accessAnswer.reason) || KM_TEXT.accessFailed);
    }
    const list = historyAnswer.status === "fulfilled" ? readHistory(historyAnswer.value) : null;
    if (list) {
      setHistory(list);
      setHistoryState("ready");
    } else {
      // A failed or unreadable history keeps the rows it had.
      setHistoryState((state) => (state === "ready" ? state : "error"));
    }
    setLoading(false);
  }, [requestRef, mounted, refreshes, setAccess]);

  /** Forgets both answers (a new session). */
  const forget = useCallback(() => {
    setAccess(null);
    setHistory([]);
    setHistoryState("loading");
  }, [setAccess]);

  return { access, accessRef, history, historyState, loading, refresh, forget, refreshes };
}
