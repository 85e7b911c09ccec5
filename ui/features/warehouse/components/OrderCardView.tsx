// The loaded order card: its heading, the warehouse and assignee (managing
// roles), the assembly buttons, the scan column, code registration, the print
// journal with the native printing of its jobs below it, and the history.
import type { MutableRefObject, ReactNode, RefObject } from "react";
import { formatDateTime } from "../../../shared/format";
import { changeOrder, setWarehouse } from "../api/warehouse";
import type { PendingCreation } from "../model/printJobs";
import type { HistoryEntry, Member, Page, Warehouse } from "../model/records";
import { statusLabel, warehouseChoices } from "../model/rules";
import { CARD_TEXT } from "../texts";
import type { CardPartProps } from "./cardProps";
import { CodeForm } from "./CodeForm";
import { History } from "./History";
import { OrderLines } from "./OrderLines";
import { PrintJournal } from "./PrintJournal";
import { ScanColumn } from "./ScanColumn";

export interface OrderCardViewProps extends CardPartProps {
  mayComplete: boolean;
  /** Queue mode only: the card's own close button. */
  onClose?: () => void;
  warehouses: readonly Warehouse[];
  members: readonly Member[];
  history: Page<HistoryEntry>;
  historyPage: number;
  onHistoryPage: (page: number) => void;
  pending: MutableRefObject<PendingCreation | null>;
  /** The card, brought to the top of the view when it opens, its caption included. */
  cardRef: RefObject<HTMLElement | null>;
  /** The heading, which takes the focus when the card opens. */
  headingRef: RefObject<HTMLHeadingElement | null>;
  /** The native printing of the journal's jobs (desktop only), drawn below the journal. */
  nativeSection?: ReactNode;
}

export function OrderCardView(props: OrderCardViewProps) {
  const { request, orderId, card, managing, mayAct, busy, run } = props;
  const { order } = card;
  return (
    <section ref={props.cardRef} className="panel warehouse-card" aria-label={CARD_TEXT.eyebrow}>
      <div className="warehouse-head">
        <div>
          <p className="eyebrow">{CARD_TEXT.eyebrow}</p>
          <h2 ref={props.headingRef} tabIndex={-1} className="warehouse-card-heading">{`${order.externalId} · ${order.article}`}</h2>
          <p className="muted">
            {(order.connectionName ? `${order.connectionName} · ` : "") +
              statusLabel(order.status) +
              CARD_TEXT.due +
              formatDateTime(order.dueAt)}
          </p>
        </div>
        {props.onClose ? (
          <button type="button" className="link-button" onClick={props.onClose}>
            {CARD_TEXT.close}
          </button>
        ) : null}
      </div>

      <OrderLines card={card} />

      <div className="warehouse-controls">
        {managing ? (
          <>
            <label>
              {CARD_TEXT.warehouse}
              <select
                value={order.warehouseId}
                disabled={busy}
                onChange={(event) => {
                  const chosen = event.target.value || null;
                  void run(() => setWarehouse(request, orderId, chosen), CARD_TEXT.warehouseSet);
                }}
              >
                <option value="">{CARD_TEXT.unassigned}</option>
                {warehouseChoices(props.warehouses, order.warehouseId).map((warehouse) => (
                  <option key={warehouse.id} value={warehouse.id} disabled={warehouse.archived}>
                    {warehouse.name + (warehouse.archived ? CARD_TEXT.archived : "")}
                  </option>
                ))}
              </select>
            </label>
            <label>
              {CARD_TEXT.assignee}
              <select
                value={order.assigneeId}
                disabled={busy}
                onChange={(event) => {
                  const chosen = event.target.value || null;
                  void run(() => changeOrder(request, orderId, { assigneeId: chosen }), CARD_TEXT.assigneeSet);
                }}
              >
                <option value="">{CARD_TEXT.unassigned}</option>
                {props.members
                  .filter((member) => member.assignable || member.id === order.assigneeId)
                  .map((member) => (
                  <option key={member.id} value={member.id}>
                    {member.email}
                  </option>
                ))}
              </select>
            </label>
          </>
        ) : null}
        <button
          type="button"
          className="button"
          disabled={busy || !mayAct || order.status === "picking"}
          onClick={() => void run(() => changeOrder(request, orderId, { status: "picking" }), CARD_TEXT.picking)}
        >
          {CARD_TEXT.toPicking}
        </button>
        <button
          type="button"
          className="button primary"
          disabled={busy || !props.mayComplete || order.status === "packed"}
          onClick={() => void run(() => changeOrder(request, orderId, { status: "packed" }), CARD_TEXT.packed)}
        >
          {CARD_TEXT.complete}
        </button>
      </div>

      <div className="warehouse-columns">
        <ScanColumn {...props} />
        {managing ? <CodeForm {...props} /> : null}
      </div>
      <hr />
      <PrintJournal {...props} />
      {props.nativeSection}
      <History history={props.history} page={props.historyPage} members={props.members} onPage={props.onHistoryPage} />
    </section>
  );
}
