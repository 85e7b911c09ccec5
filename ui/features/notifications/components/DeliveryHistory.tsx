// The right column: the service's latest notices (at most 100, no paging).
import { formatDateTimeFull } from "../../../shared/format";
import { statusLabel, type Delivery, type LoadState } from "../model/notifications";
import { NOTIFY_TEXT } from "../texts";

export interface DeliveryHistoryProps {
  deliveries: Delivery[];
  state: LoadState;
  /** Refreshing is offered: not busy and neither load running. */
  canRefresh: boolean;
  onRefresh: () => void;
}

export function DeliveryHistory({ deliveries, state, canRefresh, onRefresh }: DeliveryHistoryProps) {
  return (
    <section className="panel notify-history">
      <div className="notify-head">
        <h2>{NOTIFY_TEXT.historyHeading}</h2>
        <button type="button" className="button secondary" disabled={!canRefresh} onClick={onRefresh}>
          {NOTIFY_TEXT.refresh}
        </button>
      </div>
      {state === "loading" ? <p className="muted">{NOTIFY_TEXT.historyLoading}</p> : null}
      {state === "error" ? <p className="warning-text">{NOTIFY_TEXT.historyFailed}</p> : null}
      {state === "ready" && deliveries.length === 0 ? <p className="muted">{NOTIFY_TEXT.historyEmpty}</p> : null}
      {state !== "loading" && deliveries.length > 0 ? (
        <ul className="notify-rows">
          {deliveries.map((delivery) => (
            <li key={delivery.id}>
              <p>
                <b>{delivery.syncIncidentId ? NOTIFY_TEXT.syncFailureNotice : NOTIFY_TEXT.orderNotice}</b>
                {" · "}
                {statusLabel(delivery.status)}
              </p>
              <p className="muted small">
                {formatDateTimeFull(delivery.createdAt)}
                {NOTIFY_TEXT.attempts(delivery.attempts)}
              </p>
              {delivery.lastError ? <p className="small warning-text">{delivery.lastError}</p> : null}
            </li>
          ))}
        </ul>
      ) : null}
      <p className="muted small">{NOTIFY_TEXT.historyNote}</p>
    </section>
  );
}
