// The panel's state: the service state, the section and page, the page's rows, the open block or unblock
// decision with its reason, one busy flag for loading and the action, and the error. Loads and actions
// each keep a ticket; a change of request, section or page, or the panel going away, voids both, so an
// answer of an earlier session or page is never shown.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { messageOf, type ServiceRequest } from "../../../shared/api";
import { useLatestAnswer } from "../../../shared/latest";
import { changeAccess, fetchPage, fetchServiceState } from "../api/admin";
import { isListSection, type Decision, type Row, type SectionId } from "../model/lists";
import type { ServiceState } from "../model/operations";
import { ADMIN_TEXT } from "../texts";

/** Whether the rows shown are a loaded page: only then may an empty page say so. */
export type RowsState = "loading" | "ready" | "error";

export function useAdminPanel(request: ServiceRequest, revision = 0) {
  const [state, setState] = useState<ServiceState | null>(null);
  const [section, setSection] = useState<SectionId>("companies");
  const [page, setPage] = useState(1);
  const [rows, setRowsState] = useState<Row[]>([]);
  const [rowsState, setListed] = useState<RowsState>("loading");
  const setRows = useCallback((next: Row[]) => {
    setRowsState(next);
    setListed(next.length === 0 ? "loading" : "ready");
  }, []);
  const [decision, setDecision] = useState<Decision | null>(null);
  const [reason, setReason] = useState("");
  const [busy, setBusyState] = useState(false);
  const [error, setError] = useState("");
  const busyRef = useRef(false);
  const requestRef = useRef(request);
  const loads = useLatestAnswer();
  const actions = useLatestAnswer();

  useLayoutEffect(() => {
    requestRef.current = request;
  });

  const setBusy = useCallback((value: boolean) => {
    busyRef.current = value;
    setBusyState(value);
  }, []);

  // A background load (the workspace refresh) neither clears a shown failure nor sets busy.
  const load = useCallback(
    async (call: ServiceRequest, shown: SectionId, number: number, background = false) => {
      const current = loads.begin(() => requestRef.current === call);
      if (!background) {
        setError("");
        setBusy(true);
      }
      try {
        const [loaded, page] = await Promise.all([
          fetchServiceState(call),
          isListSection(shown) ? fetchPage(call, shown, number) : Promise.resolve(null),
        ]);
        if (current()) {
          setState(loaded);
          if (page) {
            setRowsState(page);
            setListed("ready");
          }
        }
      } catch (failure) {
        if (current()) {
          setError(messageOf(failure) || ADMIN_TEXT.requestFailed);
          setListed((listed) => (listed === "ready" ? listed : "error"));
        }
      } finally {
        if (current() && !background) setBusy(false);
      }
    },
    [loads, setBusy],
  );

  useEffect(() => {
    setRows([]);
    void load(request, section, page);
    return () => {
      loads.drop();
      actions.drop();
    };
  }, [request, section, page, load, loads, actions]);

  const reload = useCallback(() => void load(request, section, page), [load, request, section, page]);

  // The workspace refresh ("↻ Обновить" included) loads the state and the page again, keeping what is shown.
  const seenRevision = useRef(revision);
  const backgroundReload = useRef<() => void>(() => undefined);
  backgroundReload.current = () => {
    if (!busyRef.current) void load(request, section, page, true);
  };
  useEffect(() => {
    if (seenRevision.current === revision) return;
    seenRevision.current = revision;
    backgroundReload.current();
  }, [revision]);

  // The rows go with the section and page they belong to, in the same redraw: another section's rows are
  // never drawn under this section's columns. Choosing the section already on its first page changes
  // nothing, so nothing loads and the rows stay.
  const chooseSection = useCallback(
    (next: SectionId) => {
      if (next !== section || page !== 1) setRows([]);
      setSection(next);
      setPage(1);
      setDecision(null);
      setReason("");
    },
    [section, page],
  );

  const turnPage = useCallback((next: number) => {
    setRows([]);
    setPage(next);
  }, []);

  const openDecision = useCallback((next: Decision) => {
    setDecision(next);
    setReason("");
  }, []);

  const closeDecision = useCallback(() => {
    setDecision(null);
    setReason("");
  }, []);

  // The action runner: one POST, then the panel loads again and reports its own failure.
  const submitDecision = useCallback(async () => {
    if (busyRef.current || decision === null) return;
    const call = request;
    const current = actions.begin(() => requestRef.current === call);
    setBusy(true);
    setError("");
    try {
      await changeAccess(call, decision.id, decision.action, reason);
      if (!current()) return;
      setDecision(null);
      setReason("");
      await load(call, section, page);
    } catch (failure) {
      if (current()) setError(messageOf(failure) || ADMIN_TEXT.saveFailed);
    } finally {
      if (current()) setBusy(false);
    }
  }, [actions, decision, reason, request, section, page, load, setBusy]);

  return {
    state,
    section,
    page,
    rows,
    rowsState,
    decision,
    reason,
    busy,
    error,
    reload,
    chooseSection,
    turnPage,
    openDecision,
    closeDecision,
    setReason,
    submitDecision,
  };
}

export type AdminPanelState = ReturnType<typeof useAdminPanel>;
