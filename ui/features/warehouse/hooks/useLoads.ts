// The queue load and the card load. Each takes a generation of its own, so
// only the newest answer is written; leaving the panel makes every running
// load stale. Operations reach the newest loaders through `reloadQueue` and
// `reloadCard`, never a loader built with older filter values.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { isSessionChanged, messageOf, type ServiceRequest } from "../../../shared/api";
import { useLatestAnswer } from "../../../shared/latest";
import { isManaging, type Role } from "../../../shared/profile";
import { loadCard, loadHistory, loadMembers, loadQueuePage, loadWarehouses } from "../api/warehouse";
import {
  emptyPage,
  type HistoryEntry,
  type Member,
  type OrderCard,
  type Page,
  type QueueFilters,
  type QueueOrder,
  type Warehouse,
} from "../model/records";

export interface LoadsInput {
  request: ServiceRequest;
  role: Role;
  cardMode: boolean;
  filters: QueueFilters;
  selectedId: string;
  historyPage: number;
  /** A load started by a change (not by an operation) failed. */
  onFailure: (text: string) => void;
}

/** Runs every call to its end; `store` writes what arrived, then the first failure is passed on. */
async function settleAll(calls: Promise<unknown>[], current: () => boolean, store: (values: unknown[]) => void) {
  const settled = await Promise.allSettled(calls);
  if (!current()) return;
  store(settled.map((outcome) => (outcome.status === "fulfilled" ? outcome.value : undefined)));
  const failed = settled.find((outcome) => outcome.status === "rejected");
  if (failed) throw failed.reason;
}

export function useLoads({ request, role, cardMode, filters, selectedId, historyPage, onFailure }: LoadsInput) {
  const [page, setPage] = useState<Page<QueueOrder>>(emptyPage);
  // Whether the page shown is an answer: the queue says it is empty only then.
  const [pageState, setPageState] = useState<"loading" | "ready" | "error">("loading");
  const [warehouses, setWarehouses] = useState<Warehouse[]>([]);
  const [members, setMembers] = useState<Member[]>([]);
  const [card, setCard] = useState<OrderCard | null>(null);
  const [history, setHistory] = useState<Page<HistoryEntry>>(emptyPage);
  const [loading, setLoading] = useState(0);
  const shown = useRef(false);
  const queueGeneration = useLatestAnswer();
  const cardGeneration = useLatestAnswer();
  const selected = useRef(selectedId);
  selected.current = selectedId;

  const queueLoader = useRef<() => Promise<void>>(async () => {});
  const cardLoader = useRef<() => Promise<void>>(async () => {});

  const loadQueue = useCallback(
    async function load(): Promise<void> {
      if (!shown.current || queueLoader.current !== load) return;
      const current = queueGeneration.begin(() => shown.current);
      const managing = isManaging(role);
      setLoading((count) => count + 1);
      const queuePage = cardMode ? Promise.resolve(undefined) : loadQueuePage(request, filters);
      // A failed page keeps the rows it had; with none, the queue says it failed.
      queuePage.catch(() => {
        if (current()) setPageState((state) => (state === "ready" ? state : "error"));
      });
      try {
        await settleAll(
          [
            queuePage,
            !cardMode || managing ? loadWarehouses(request) : Promise.resolve([]),
            managing ? loadMembers(request) : Promise.resolve([]),
          ],
          current,
          ([nextPage, nextWarehouses, nextMembers]) => {
            if (nextPage) {
              setPage(nextPage as Page<QueueOrder>);
              setPageState("ready");
            }
            if (nextWarehouses) setWarehouses(nextWarehouses as Warehouse[]);
            if (nextMembers) setMembers(nextMembers as Member[]);
          },
        );
      } finally {
        setLoading((count) => count - 1);
      }
    },
    [request, role, cardMode, filters, queueGeneration],
  );

  const loadOrderCard = useCallback(
    async function load(): Promise<void> {
      if (!shown.current || cardLoader.current !== load) return;
      const orderId = selectedId;
      const current = cardGeneration.begin(() => shown.current && selected.current === orderId);
      if (!orderId) {
        setCard(null);
        return;
      }
      setLoading((count) => count + 1);
      try {
        await settleAll([loadCard(request, orderId), loadHistory(request, orderId, historyPage)], current, ([next, entries]) => {
          if (next) setCard(next as OrderCard);
          if (entries) setHistory(entries as Page<HistoryEntry>);
        });
      } finally {
        setLoading((count) => count - 1);
      }
    },
    [request, selectedId, historyPage, cardGeneration],
  );

  // The newest loaders, in place before the effects below start them.
  useLayoutEffect(() => {
    queueLoader.current = loadQueue;
    cardLoader.current = loadOrderCard;
  });

  const failure = useRef(onFailure);
  failure.current = onFailure;
  const report = useCallback((error: unknown) => {
    if (!isSessionChanged(error)) failure.current(messageOf(error));
  }, []);

  useLayoutEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
      queueGeneration.drop();
      cardGeneration.drop();
    };
  }, [queueGeneration, cardGeneration]);

  useEffect(() => {
    loadQueue().catch(report);
  }, [loadQueue, report]);

  useEffect(() => {
    loadOrderCard().catch(report);
  }, [loadOrderCard, report]);

  /** Another order is being selected: its card starts empty, a running card load is stale. */
  const forgetCard = useCallback(() => {
    cardGeneration.drop();
    setCard(null);
    setHistory(emptyPage());
  }, [cardGeneration]);

  return {
    page,
    pageState,
    warehouses,
    members,
    card,
    history,
    loading: loading > 0,
    reloadQueue: () => queueLoader.current(),
    reloadCard: () => cardLoader.current(),
    forgetCard,
  };
}
