import { useId, useState } from "react";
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
  orderNumber,
  shownNumber,
  sourceLabel,
  storeLine,
  STATUSES,
  type Member,
  type Order,
  typedToUtcIso,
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
                      className="orders-status"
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
                        className="orders-assignee"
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
 * The new deadline, typed as people write it (ДД.ММ.ГГГГ ЧЧ:ММ, the
 * computer's time) and sent only when the user says so: Enter or «Сохранить
 * срок». Leaving the field sends nothing, so a half-typed date is never
 * saved and the row stays where it is while the user works in it. A text
 * field rather than the engine's date-and-time control: that one showed a
 * made-up date as if it were set and filled in the clock's time when a day
 * was picked.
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
  const [invalid, setInvalid] = useState(false);
  const hintId = useId();
  const save = () => {
    const dueAt = typedToUtcIso(value);
    setInvalid(dueAt === null);
    if (dueAt === null || disabled) return;
    const attempt = value;
    void onSave(dueAt).then((accepted) => {
      // Saved: the row shows the new deadline and the field is ready for the next one. Refused: the value stays.
      if (accepted) setValue((current) => (current === attempt ? "" : current));
    });
  };
  return (
    <div className="orders-due-edit">
      <input
        type="text"
        inputMode="numeric"
        className="orders-due-input"
        aria-label={label}
        aria-describedby={invalid ? hintId : undefined}
        aria-invalid={invalid || undefined}
        placeholder={TABLE_TEXT.duePlaceholder}
        maxLength={20}
        value={value}
        disabled={disabled}
        onChange={(event) => {
          setValue(event.target.value);
          setInvalid(false);
        }}
        onKeyDown={(event) => {
          if (event.key === "Enter") {
            event.preventDefault();
            save();
          }
        }}
      />
      <button
        type="button"
        className="button small secondary"
        aria-label={TABLE_TEXT.dueSaveName + label.slice(TABLE_TEXT.dueName.length)}
        disabled={disabled || value.trim() === ""}
        onClick={save}
      >
        {TABLE_TEXT.dueSave}
      </button>
      {invalid ? (
        <span id={hintId} className="orders-due-hint">
          {TABLE_TEXT.dueInvalid}
        </span>
      ) : null}
    </div>
  );
}
