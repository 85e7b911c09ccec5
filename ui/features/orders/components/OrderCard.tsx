import { useEffect, useRef } from "react";
import { formatDateTime } from "../../../shared/format";
import { isDemoOrder, orderNumber, sourceLabel, statusLabel, storeLine, type Member, type Order } from "../model/orders";
import { CARD_TEXT, TABLE_TEXT } from "../texts";

/**
 * The order's fields, read-only, in place of the list. The warehouse card
 * (codes, print jobs, history) takes this place in a later version.
 */
export function OrderCard({
  orderId,
  order,
  members,
  busy,
  onClose,
}: {
  orderId: string;
  order: Order | null;
  members: readonly Member[];
  busy: boolean;
  onClose: () => void;
}) {
  const back = useRef<HTMLButtonElement>(null);
  useEffect(() => back.current?.focus(), []);

  const known = order ?? { id: orderId };
  const assignee = known.assigneeId
    ? (members.find((member) => member.id === known.assigneeId)?.email ?? TABLE_TEXT.assigned)
    : TABLE_TEXT.unassigned;
  const rows: [string, string][] = [
    [CARD_TEXT.fields.number, orderNumber(known)],
    [CARD_TEXT.fields.article, known.article || "—"],
    [CARD_TEXT.fields.sku, known.sku || "—"],
    [CARD_TEXT.fields.title, known.title || "—"],
    [CARD_TEXT.fields.source, sourceLabel(known.source) + (isDemoOrder(known) ? ` · ${TABLE_TEXT.demo}` : "")],
    [CARD_TEXT.fields.store, storeLine(known) ?? "—"],
    [CARD_TEXT.fields.status, order ? statusLabel(known.status) : "—"],
    [CARD_TEXT.fields.assignee, order ? assignee : "—"],
    [CARD_TEXT.fields.due, formatDateTime(known.dueAt)],
    [CARD_TEXT.fields.created, formatDateTime(known.createdAt)],
  ];
  const line = [known.connectionName, order ? statusLabel(known.status) : null].filter(Boolean).join(" · ");

  return (
    <section
      className="panel orders-card"
      aria-label={CARD_TEXT.heading}
      onKeyDown={(event) => {
        if (event.key === "Escape" && !busy) onClose();
      }}
    >
      <button ref={back} type="button" className="link-button" disabled={busy} onClick={onClose}>
        {"← " + CARD_TEXT.close}
      </button>
      <p className="eyebrow">{CARD_TEXT.heading}</p>
      <h2>{[orderNumber(known), known.article].filter(Boolean).join(" · ")}</h2>
      <p className="muted">
        {line}
        {known.dueAt ? CARD_TEXT.due + formatDateTime(known.dueAt) : null}
      </p>
      <dl className="orders-card-fields">
        {rows.map(([label, value]) => (
          <div key={label}>
            <dt>{label}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
    </section>
  );
}
