// One row of the order table, drawn again only when what it shows changed:
// its order's content, its overdue mark, the rights it reads, the member list
// or its group's nearness to the view. Far from the view its choices are text
// (the values they would show) and the deadline field is left out; the busy
// flag reaches the controls alone.
import { memo } from "react";
import { formatDateTime, titleBelow } from "../../../shared/format";
import {
  articleLine,
  isDemoOrder,
  orderNumber,
  shownNumber,
  sourceLabel,
  statusLabel,
  storeLine,
  type Member,
  type Order,
} from "../model/orders";
import { sameJson } from "../model/rows";
import { TABLE_TEXT } from "../texts";
import { AssigneeChoice, assigneeText, DeadlineField, StatusChoice, type ChangeOrder } from "./choices";

export interface OrderRowProps {
  order: Order;
  overdue: boolean;
  managing: boolean;
  /** The row's own right to change the status. */
  statusAllowed: boolean;
  /** The card column: undefined without it, else whether this row offers "Открыть". */
  canOpen: boolean | undefined;
  /** The same array while its content stays the same. */
  members: readonly Member[];
  /** Near the view or holding the focus: the row has its controls. */
  live: boolean;
  /** Steady for the table's life. */
  onChange: ChangeOrder;
  onOpen: (order: Order) => void;
}

function sameRow(before: OrderRowProps, after: OrderRowProps): boolean {
  return (
    before.overdue === after.overdue &&
    before.managing === after.managing &&
    before.statusAllowed === after.statusAllowed &&
    before.canOpen === after.canOpen &&
    before.members === after.members &&
    before.live === after.live &&
    before.onChange === after.onChange &&
    before.onOpen === after.onOpen &&
    sameJson(before.order, after.order)
  );
}

export const OrderRow = memo(function OrderRow({
  order,
  overdue,
  managing,
  statusAllowed,
  canOpen,
  members,
  live,
  onChange,
  onOpen,
}: OrderRowProps) {
  const number = orderNumber(order);
  const store = storeLine(order);
  const article = articleLine(order);
  const title = titleBelow(order.title, article);
  return (
    <tr>
      <td>
        <b className="orders-number">{shownNumber(order)}</b>
        <span className="orders-sub">{article}</span>
        {title ? <span className="orders-sub orders-title">{title}</span> : null}
      </td>
      <td>
        {sourceLabel(order.source)}
        {store ? <span className="orders-sub">{store}</span> : null}
        {isDemoOrder(order) ? <span className="orders-badge">{TABLE_TEXT.demo}</span> : null}
      </td>
      <td>
        {live ? (
          <StatusChoice order={order} label={TABLE_TEXT.statusName + number} allowed={statusAllowed} onChange={onChange} />
        ) : (
          statusLabel(order.status)
        )}
      </td>
      <td>
        {managing ? (
          live ? (
            <AssigneeChoice order={order} members={members} onChange={onChange} />
          ) : (
            assigneeText(order, members)
          )
        ) : order.assigneeId ? (
          TABLE_TEXT.assigned
        ) : (
          TABLE_TEXT.unassigned
        )}
      </td>
      <td>
        <span className={overdue ? "orders-due overdue" : "orders-due"}>{formatDateTime(order.dueAt)}</span>
        {managing && live ? (
          <DeadlineField
            orderId={order.id}
            label={TABLE_TEXT.dueName + number}
            onSave={(dueAt) => onChange(order, { dueAt })}
          />
        ) : null}
      </td>
      {canOpen === undefined ? null : (
        <td>
          {canOpen ? (
            <button
              type="button"
              className="button secondary"
              aria-label={TABLE_TEXT.openName + number}
              onClick={() => onOpen(order)}
            >
              {TABLE_TEXT.open}
            </button>
          ) : null}
        </td>
      )}
    </tr>
  );
}, sameRow);
