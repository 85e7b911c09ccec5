// The panel's state: one page of tickets, the ticket shown, the three texts, busy and the error.
// Every action goes through the runner, which reloads the page afterwards. Only the newest opening of
// a ticket is shown and only the newest page load is kept, so a late answer never replaces a newer one
// (a reply typed under one ticket can never land in another).
import { useCallback, useEffect, useRef, useState } from "react";
import { messageOf, type ServiceRequest } from "../../../shared/api";
import { useLatestAnswer } from "../../../shared/latest";
import { basePath, closeTicket, createTicket, fetchPage, fetchTicket, postReply } from "../api/tickets";
import { SUPPORT_TEXT } from "../texts";
import type { TicketDetail, TicketEntry } from "./tickets";

const failureText = (failure: unknown) => messageOf(failure) || SUPPORT_TEXT.requestFailed;

export function useSupport(request: ServiceRequest, administrative: boolean) {
  const base = basePath(administrative);
  const [page, setPage] = useState(1);
  const [tickets, setTickets] = useState<TicketEntry[]>([]);
  const [detail, setDetail] = useState<TicketDetail | null>(null);
  const [subject, setSubject] = useState("");
  const [message, setMessage] = useState("");
  const [reply, setReply] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const pages = useLatestAnswer();
  const shown = useLatestAnswer();
  const running = useRef(0);

  const loadPage = useCallback(
    async (call: ServiceRequest, number: number) => {
      const current = pages.begin();
      try {
        const rows = await fetchPage(call, base, number);
        if (current()) setTickets(rows);
      } catch (failure) {
        if (current()) throw failure;
      }
    },
    [base, pages],
  );

  // A ticket's detail, shown only if no newer opening (or closing of the view) came in between.
  const show = useCallback(
    async (call: ServiceRequest, id: string) => {
      const current = shown.begin();
      try {
        const answer = await fetchTicket(call, base, id);
        if (current()) setDetail(answer);
        return current();
      } catch (failure) {
        if (current()) throw failure;
        return false;
      }
    },
    [base, shown],
  );

  useEffect(() => {
    shown.drop();
    setDetail(null);
    loadPage(request, page).catch((failure: unknown) => setError(failureText(failure)));
    return () => pages.drop();
  }, [request, page, loadPage, pages, shown]);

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

  const shownId = detail?.ticket.id ?? null;
  return {
    administrative,
    page,
    tickets,
    detail,
    subject,
    setSubject,
    message,
    setMessage,
    reply,
    setReply,
    busy,
    error,
    goTo: (next: number) => setPage(Math.max(1, next)),
    open: (id: string) =>
      run(async () => {
        if (await show(request, id)) setReply("");
      }),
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
        await postReply(request, base, id, reply);
        setReply("");
        await show(request, id);
      }),
    close: (id: string) =>
      run(async () => {
        await closeTicket(request, base, id);
        await show(request, id);
      }),
  };
}

export type Support = ReturnType<typeof useSupport>;
