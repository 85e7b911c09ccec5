import { useRef, useState } from "react";
import { formatDateTime, titleBelow } from "../../../shared/format";
import {
  articleLine,
  assigneeOptions,
  canChangeStatus,
  canManage,
  canOpenCard,
  isDemoOrder,
  isOverdue,
  isStatus,
  localToUtcIso,
  orderNumber,
  shownNumber,
  sourceLabel,
  storeLine,
  STATUSES,
  type Member,
  type Order,
  type Permissions,
} from "../model/orders";
import type { OrderChange } from "../api/orders";
import { STATUS_LABELS, TABLE_TEXT } from "../texts";
import { EmptyState } from "./EmptyState";

export interface OrderTableProps {
  orders: readonly Order[];
  members: readonly Member[];
  permissions: Permissions;
  busy: boolean;
  serverNow: number;
  empty: { title: string; text: string };
  /** Resolves true once the service accepted the change. */
  onChange: (order: Order, change: OrderChange) => Promise<boolean>;
  /** With it the table has the card column. */
  onOpen?: (order: Order) => void;
}

export function OrderTable({ orders, members, permissions, busy, serverNow, empty, onChange, onOpen }: OrderTableProps) {
  const managing = canManage(permissions);
  return (
    <>
      <div className="orders-table-wrap">
        <table className="orders-table">
          <thead>
            <tr>
              <th>{TABLE_TEXT.orderColumn}</th>
              <th>{TABLE_TEXT.sourceColumn}</th>
              <th>{TABLE_TEXT.statusColumn}</th>
              <th>{TABLE_TEXT.assigneeColumn}</th>
              <th>{TABLE_TEXT.dueColumn}</th>
              {onOpen ? <th>{TABLE_TEXT.cardColumn}</th> : null}
            </tr>
          </thead>
          <tbody>
            {orders.map((order) => {
              const number = orderNumber(order);
              const store = storeLine(order);
              const overdue = isOverdue(order, serverNow);
              const article = articleLine(order);
              const title = titleBelow(order.title, article);
              return (
                <tr key={order.id}>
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
                    <select
                      aria-label={TABLE_TEXT.statusName + number}
                      value={order.status ?? ""}
                      disabled={busy || !canChangeStatus(order, permissions)}
                      onChange={(event) => {
                        const status = event.target.value;
                        if (isStatus(status) && status !== order.status) void onChange(order, { status });
                      }}
                    >
                      {isStatus(order.status) ? null : <option value={order.status ?? ""}>{order.status ?? "—"}</option>}
                      {STATUSES.map((status) => (
                        <option key={status} value={status}>
                          {STATUS_LABELS[status]}
                        </option>
                      ))}
                    </select>
                  </td>
                  <td>
                    {managing ? (
                      <select
                        aria-label={TABLE_TEXT.assigneeName}
                        value={order.assigneeId ?? ""}
                        disabled={busy}
                        onChange={(event) => {
                          const assigneeId = event.target.value || null;
                          if (assigneeId !== (order.assigneeId ?? null)) void onChange(order, { assigneeId });
                        }}
                      >
                        <option value="">{TABLE_TEXT.unassigned}</option>
                        {assigneeOptions(order, members).map((option) => (
                          <option key={option.id} value={option.id} disabled={option.gone}>
                            {option.label}
                          </option>
                        ))}
                      </select>
                    ) : order.assigneeId ? (
                      TABLE_TEXT.assigned
                    ) : (
                      TABLE_TEXT.unassigned
                    )}
                  </td>
                  <td>
                    <span className={overdue ? "orders-due overdue" : "orders-due"}>{formatDateTime(order.dueAt)}</span>
                    {managing ? (
                      <DeadlineField
                        label={TABLE_TEXT.dueName + number}
                        disabled={busy}
                        onSave={(dueAt) => onChange(order, { dueAt })}
                      />
                    ) : null}
                  </td>
                  {onOpen ? (
                    <td>
                      {canOpenCard(order, permissions) ? (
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
                  ) : null}
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
      {orders.length === 0 ? <EmptyState title={empty.title} text={empty.text} /> : null}
    </>
  );
}

/**
 * The deadline is sent once, complete, when the user confirms it (Enter) or
 * leaves the field. A date-and-time field reports every intermediate value
 * while it is typed ("09:04" on the way to "09:45"), so saving on each change
 * would write deadlines nobody meant.
 */
function DeadlineField({
  label,
  disabled,
  onSave,
}: {
  label: string;
  disabled: boolean;
  onSave: (dueAt: string) => Promise<boolean>;
}) {
  const [value, setValue] = useState("");
  // The value last sent; the same value is not sent again unless that attempt failed.
  const sent = useRef<string | null>(null);
  const save = () => {
    const dueAt = localToUtcIso(value);
    if (dueAt === null || sent.current === value) return;
    const attempt = value;
    sent.current = attempt;
    void onSave(dueAt).then((accepted) => {
      if (!accepted && sent.current === attempt) sent.current = null;
    });
  };
  return (
    <input
      type="datetime-local"
      className="orders-due-input"
      aria-label={label}
      value={value}
      disabled={disabled}
      onChange={(event) => setValue(event.target.value)}
      onKeyDown={(event) => {
        if (event.key === "Enter") {
          event.preventDefault();
          save();
        }
      }}
      onBlur={save}
    />
  );
}
