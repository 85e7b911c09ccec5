// The order's products with their quantities, the other assembly orders of the
// same basket, and a withdrawal by the marketplace.
import { formatDateTime } from "../../../shared/format";
import type { OrderCard } from "../model/records";
import { statusLabel } from "../model/rules";
import { LINES_TEXT } from "../texts";

export function OrderLines({ card }: { card: OrderCard }) {
  return (
    <>
      {card.withdrawal ? (
        <p className="notice warning" role="note">
          {LINES_TEXT.withdrawn(card.withdrawal.text, formatDateTime(card.withdrawal.at))}
        </p>
      ) : null}
      {card.items.length > 0 ? (
        <section className="warehouse-lines" aria-label={LINES_TEXT.heading}>
          <h3>{LINES_TEXT.heading}</h3>
          <ul>
            {card.items.map((item, index) => (
              <li key={index}>
                <strong>{item.article}</strong>
                {item.title ? ` · ${item.title}` : null}
                {item.sku ? <span className="muted">{` · ${LINES_TEXT.sku}${item.sku}`}</span> : null}
                <span className="badge">{LINES_TEXT.quantity(item.quantity)}</span>
              </li>
            ))}
          </ul>
        </section>
      ) : null}
      {card.groupOrders.length > 0 ? (
        <p className="muted">
          {LINES_TEXT.group +
            card.groupOrders
              .map(
                (other) =>
                  `${other.externalId} (${statusLabel(other.status)})${other.withdrawn ? LINES_TEXT.groupWithdrawn : ""}`,
              )
              .join(", ")}
        </p>
      ) : null}
    </>
  );
}
