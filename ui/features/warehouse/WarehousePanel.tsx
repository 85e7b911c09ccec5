// The warehouse panel: the assembly queue, the card of the selected order and
// the warehouses; or, in card mode (opened from the orders or issues section),
// the card alone with a way back. The service decides every business rule; the
// panel offers the actions, sends them, reloads and shows the answers.
import "./warehouse.css";
import { useEffect, useMemo, useRef, useState } from "react";
import { isManaging } from "../../shared/profile";
import { Notices } from "../../shared/ui/Notices";
import { Queue } from "./components/Queue";
import { NativePrintSection } from "./components/NativePrintSection";
import { OrderCardView } from "./components/OrderCardView";
import { Warehouses } from "./components/Warehouses";
import { useHotKeys } from "./hooks/useHotKeys";
import { useLoads } from "./hooks/useLoads";
import { useNativePrint } from "./hooks/useNativePrint";
import { useOperation } from "./hooks/useOperation";
import type { PendingCreation } from "./model/printJobs";
import type { QueueFilters } from "./model/records";
import { mayAct as userMayAct, mayComplete as userMayComplete } from "./model/rules";
import type { WarehousePanelProps } from "./props";
import { PANEL_TEXT } from "./texts";

export type { WarehousePanelProps } from "./props";

export default function WarehousePanel(props: WarehousePanelProps) {
  const { request, role, userId, nativePrinter, initialOrderId = "", onCloseOrder } = props;
  const managing = isManaging(role);
  const viewer = { role, userId };

  const [filters, setFilters] = useState<QueueFilters>(() => ({
    page: 1,
    status: "",
    warehouseId: "",
    q: "",
    onlyMine: role === "worker",
    sort: "due_asc",
  }));
  const [typed, setTyped] = useState("");
  const [selectedId, setSelectedId] = useState(initialOrderId);
  const [historyPage, setHistoryPage] = useState(1);
  const [hotKeysOn, setHotKeysOn] = useState(true);
  const pending = useRef<PendingCreation | null>(null);
  const opener = useRef<HTMLElement | null>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const backRef = useRef<HTMLButtonElement>(null);
  const headingRef = useRef<HTMLHeadingElement>(null);
  const cardRef = useRef<HTMLElement>(null);
  const topRef = useRef<HTMLDivElement>(null);
  const [refocusOpener, setRefocusOpener] = useState(false);
  const cardMode = initialOrderId !== "" && selectedId !== "";

  // A worker's queue always carries assignedToMe=true, whatever the state says.
  const queueFilters = useMemo(() => (role === "worker" ? { ...filters, onlyMine: true } : filters), [filters, role]);
  const failed = useRef<(text: string) => void>(() => undefined);
  const loads = useLoads({
    request,
    role,
    cardMode,
    filters: queueFilters,
    selectedId,
    historyPage,
    onFailure: (text) => failed.current(text),
  });
  const operation = useOperation(loads);
  failed.current = (text) => {
    if (text) operation.setError(text);
  };
  const native = useNativePrint(nativePrinter, operation.run);
  const { card } = loads;
  const mayAct = userMayAct(card, viewer);

  /** Selects an order (a row's "Открыть"), or none (closing the card): its card starts afresh. */
  const select = (orderId: string, from?: HTMLElement) => {
    // "Открыть" on the order whose card is open keeps that card (and what is typed in it).
    if (orderId !== "" && orderId === selectedId) {
      if (from) opener.current = from;
      return;
    }
    loads.forgetCard();
    setSelectedId(orderId);
    setHistoryPage(1);
    operation.clearNotices();
    pending.current = null;
    // A job of the previous order cannot stay chosen.
    native.chooseJob("");
    if (from) opener.current = from;
    if (orderId === "") setRefocusOpener(true);
  };

  useEffect(() => {
    if (refocusOpener) {
      if (opener.current?.isConnected) opener.current.focus();
      setRefocusOpener(false);
    }
  }, [refocusOpener]);

  useEffect(() => {
    if (cardMode) backRef.current?.focus();
  }, [cardMode]);

  // A card that opens is brought to the top of the view: in card mode with its bar (whose back button has the
  // focus), in the queue the card from its caption down, its heading taking the focus, so the operator starts
  // reading the new order where it begins rather than wherever the page was scrolled to. Both stop below the
  // notices pinned to the top of the view (their scroll-margin-top), which would otherwise cover the caption.
  const shownCard = card !== null && selectedId !== "" ? selectedId : "";
  useEffect(() => {
    if (shownCard === "") return;
    if (cardMode) {
      topRef.current?.scrollIntoView?.({ block: "start" });
    } else {
      cardRef.current?.scrollIntoView?.({ block: "start" });
      headingRef.current?.focus({ preventScroll: true });
    }
  }, [shownCard, cardMode]);

  /** Leaves the card: card mode hands back to the caller (not while an operation runs), the queue closes it. */
  const leave = () => {
    if (cardMode) {
      if (!operation.inFlight.current) onCloseOrder?.();
    } else {
      select("");
    }
  };

  const reload = () => void operation.run(async () => undefined);

  useHotKeys(
    () => ({
      working: operation.busy || operation.inFlight.current,
      cardMode,
      loading: loads.loading,
      cardShown: selectedId !== "",
      hotKeysOn,
    }),
    (key) => {
      if (key === "leave") leave();
      else if (key === "reload") reload();
      else {
        searchRef.current?.focus();
        searchRef.current?.select();
      }
    },
  );

  const filter = (change: Partial<Omit<QueueFilters, "page">>) => setFilters((current) => ({ ...current, ...change, page: 1 }));

  return (
    <div className="warehouse-panel" ref={topRef}>
      {cardMode ? (
        <div className="warehouse-card-bar">
          <button
            ref={backRef}
            type="button"
            className="link-button"
            aria-keyshortcuts="Escape"
            disabled={operation.busy}
            onClick={leave}
          >
            {"← " + (props.closeOrderLabel ?? PANEL_TEXT.closeOrderDefault)}
          </button>
          <button type="button" className="button" onClick={() => void operation.refresh()}>
            {PANEL_TEXT.refreshCard}
          </button>
          {card === null && operation.error === "" ? (
            <span role="status" className="muted">
              {PANEL_TEXT.loadingCard}
            </span>
          ) : null}
        </div>
      ) : null}

      <Notices error={operation.error} success={operation.success} />

      {cardMode ? null : (
        <Queue
          filters={filters}
          onFilter={filter}
          onPage={(page) => setFilters((current) => ({ ...current, page }))}
          typed={typed}
          onType={setTyped}
          page={loads.page}
          pageState={loads.pageState}
          warehouses={loads.warehouses}
          offerOnlyMine={role !== "worker"}
          hotKeysOn={hotKeysOn}
          onHotKeys={setHotKeysOn}
          busy={operation.busy}
          onReload={reload}
          onOpen={(orderId, button) => select(orderId, button)}
          searchRef={searchRef}
        />
      )}

      {card !== null && selectedId !== "" ? (
        <OrderCardView
          request={request}
          orderId={selectedId}
          card={card}
          mayAct={mayAct}
          mayComplete={userMayComplete(card, viewer)}
          managing={managing}
          busy={operation.busy}
          run={operation.run}
          onClose={cardMode ? undefined : leave}
          warehouses={loads.warehouses}
          members={loads.members}
          history={loads.history}
          historyPage={historyPage}
          onHistoryPage={setHistoryPage}
          pending={pending}
          cardRef={cardRef}
          headingRef={headingRef}
          nativeSection={
            nativePrinter && mayAct ? (
              <NativePrintSection
                native={native}
                card={card}
                busy={operation.busy}
                onSend={(jobs) => native.send(request, jobs)}
                onSticker={() => native.insertSticker(request, selectedId)}
              />
            ) : null
          }
        />
      ) : null}

      {!cardMode && managing ? (
        <Warehouses request={request} warehouses={loads.warehouses} busy={operation.busy} run={operation.run} />
      ) : null}
    </div>
  );
}
