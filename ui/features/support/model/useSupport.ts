// The panel's state: one page of tickets, the ticket shown, the three texts, busy and the error.
// Every action goes through the runner, which reloads the page afterwards. Only the newest opening of
// a ticket is shown and only the newest page load is kept, so a late answer never replaces a newer one
// (a reply typed under one ticket can never land in another).
//
// What the user typed is a draft of the session: the new ticket's texts and a reply per ticket stay
// through clicks on rows, paging and leaving the section. The page and the open ticket are kept the
// same way, so coming back shows the conversation that was left. The workspace refresh (the data
// revision) reloads the page and the open ticket, so new replies appear without "Обновить".
import { useCallback, useEffect, useRef, useState } from "react";
import { messageOf, type ServiceRequest } from "../../../shared/api";
import { readDraft, useDraft, writeDraft } from "../../../shared/drafts";
import { useLatestAnswer } from "../../../shared/latest";
import { basePath, closeTicket, createTicket, fetchPage, fetchTicket, postReply } from "../api/tickets";
import { SUPPORT_TEXT } from "../texts";
import type { TicketDetail, TicketEntry } from "./tickets";

const failureText = (failure: unknown) => messageOf(failure) || SUPPORT_TEXT.requestFailed;

/** The list as the panel draws it: "loading" and "error" only while no page is in yet. */
export type TicketList = { state: "loading" | "ready" | "error"; rows: TicketEntry[] };

export function useSupport(request: ServiceRequest, administrative: boolean, revision = 0) {
  const base = basePath(administrative);
  const key = (name: string) => `support:${base}:${name}`;
  const [page, setPageDraft] = useDraft(request, key("page"), 1);
  const [list, setList] = useState<TicketList>({ state: "loading", rows: [] });
  const [detail, setDetail] = useState<TicketDetail | null>(null);
  const [subject, setSubject] = useDraft(request, key("subject"), "");
  const [message, setMessage] = useDraft(request, key("message"), "");
  const shownId = detail?.ticket.id ?? null;
  const [reply, setReply] = useDraft(request, key(`reply:${shownId ?? ""}`), "");
  const [busy, setBusy] = useState(false);
  // An action's failure stays until the user starts another action; a failed page load until a load succeeds.
  const [error, setError] = useState("");
  const [loadError, setLoadError] = useState("");
  const pages = useLatestAnswer();
  const shown = useLatestAnswer();
  const running = useRef(0);

  const loadPage = useCallback(
    async (call: ServiceRequest, number: number) => {
      const current = pages.begin();
      try {
        const rows = await fetchPage(call, base, number);
        if (!current()) return;
        setList({ state: "ready", rows });
        setLoadError("");
      } catch (failure) {
        if (current()) throw failure;
      }
    },
    [base, pages],
  );

  const backgroundLoad = useCallback(
    (number: number) =>
      loadPage(request, number).catch((failure: unknown) => {
        setLoadError(failureText(failure));
        setList((current) => (current.state === "ready" ? current : { state: "error", rows: [] }));
      }),
    [loadPage, request],
  );

  // A ticket's detail, shown only if no newer opening (or closing of the view) came in between.
  const show = useCallback(
    async (call: ServiceRequest, id: string) => {
      const current = shown.begin();
      try {
        const answer = await fetchTicket(call, base, id);
        if (!current()) return false;
        setDetail(answer);
        writeDraft(call, key("open"), "", answer.ticket.id);
        return true;
      } catch (failure) {
        if (current()) throw failure;
        return false;
      }
    },
    [base, shown],
  );

  const closeView = useCallback(() => {
    shown.drop();
    setDetail(null);
    writeDraft(request, key("open"), "", "");
  }, [request, base, shown]);

  // On display and with each page: load the page; the ticket left open on this page comes back.
  useEffect(() => {
    shown.drop();
    setDetail(null);
    const left = readDraft(request, key("open"), "");
    void backgroundLoad(page);
    if (left) show(request, left).catch((failure: unknown) => setLoadError(failureText(failure)));
    return () => pages.drop();
  }, [request, page, backgroundLoad, pages, shown, show]);

  // The workspace refresh: the page and the open ticket again, nothing closed or cleared.
  const seenRevision = useRef(revision);
  const openNow = useRef(shownId);
  openNow.current = shownId;
  useEffect(() => {
    if (seenRevision.current === revision) return;
    seenRevision.current = revision;
    void backgroundLoad(page);
    const id = openNow.current;
    if (id !== null) show(request, id).catch((failure: unknown) => setLoadError(failureText(failure)));
  }, [revision]);

  const run = async (action: () => Promise<void>) => {
    running.current += 1;
    setBusy(true);
    setError("");
    try {
      await action();
      await loadPage(request, page);
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      running.current -= 1;
      if (running.current === 0) setBusy(false);
    }
  };

  return {
    administrative,
    page,
    tickets: list.rows,
    list,
    detail,
    subject,
    setSubject,
    message,
    setMessage,
    reply,
    setReply,
    busy,
    error: error || loadError,
    goTo: (next: number) => {
      // Paging is the user's next action: what failed before goes with it.
      setError("");
      setLoadError("");
      closeView();
      setPageDraft(Math.max(1, next));
    },
    open: (id: string) => run(async () => void (await show(request, id))),
    refresh: () =>
      run(async () => {
        if (shownId !== null) await show(request, shownId);
      }),
    create: () =>
      run(async () => {
        const id = await createTicket(request, base, subject, message);
        // Accepted: the texts go at once, so that another press cannot open a second ticket.
        setSubject("");
        setMessage("");
        await show(request, id);
      }),
    sendReply: (id: string) =>
      run(async () => {
        const sent = reply;
        await postReply(request, base, id, sent);
        // Only what was sent goes; text added meanwhile stays.
        writeDraft(request, key(`reply:${id}`), "", (current: string) => (current === sent ? "" : current));
        await show(request, id);
      }),
    close: (id: string) =>
      run(async () => {
        await closeTicket(request, base, id);
        writeDraft(request, key(`reply:${id}`), "", "");
        await show(request, id);
      }),
  };
}

export type Support = ReturnType<typeof useSupport>;
