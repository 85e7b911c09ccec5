// The controls of an order row, built only while its group is near the view
// or holds the focus; far from the view the row shows the same values as text.
import { createContext, useContext, useRef, useState } from "react";
import type { OrderChange } from "../api/orders";
import { assigneeOptions, isStatus, localToUtcIso, STATUSES, type Member, type Order } from "../model/orders";
import { STATUS_LABELS, TABLE_TEXT } from "../texts";

/** The shell's busy flag: only the controls read it, so a busy action redraws no row. */
export const BusyContext = createContext(false);

/** Deadlines typed and not yet accepted, by order id: they outlive a row scrolled far away and back. */
export const DeadlineDrafts = createContext<Map<string, string>>(new Map());

export type ChangeOrder = (order: Order, change: OrderChange) => Promise<boolean>;

/** What the assignee choice shows, as text. */
export function assigneeText(order: Order, members: readonly Member[]): string {
  const current = order.assigneeId;
  if (!current) return TABLE_TEXT.unassigned;
  return assigneeOptions(order, members).find((option) => option.id === current)?.label ?? TABLE_TEXT.unassigned;
}

export function StatusChoice({
  order,
  label,
  allowed,
  onChange,
}: {
  order: Order;
  label: string;
  allowed: boolean;
  onChange: ChangeOrder;
}) {
  const busy = useContext(BusyContext);
  const current = order.status ?? "";
  const known = isStatus(order.status);
  return (
    <select
      aria-label={label}
      value={current}
      disabled={busy || !allowed}
      onChange={(event) => {
        const status = event.target.value;
        if (isStatus(status) && status !== order.status) void onChange(order, { status });
      }}
    >
      {known ? null : <option value={current}>{order.status ?? "—"}</option>}
      {STATUSES.map((status) => (
        <option key={status} value={status}>
          {STATUS_LABELS[status]}
        </option>
      ))}
    </select>
  );
}

export function AssigneeChoice({
  order,
  members,
  onChange,
}: {
  order: Order;
  members: readonly Member[];
  onChange: ChangeOrder;
}) {
  const busy = useContext(BusyContext);
  return (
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
  );
}

/**
 * The deadline is sent once, complete, when the user confirms it (Enter) or
 * leaves the field. A date-and-time field reports every intermediate value
 * while it is typed ("09:04" on the way to "09:45"), so saving on each change
 * would write deadlines nobody meant. What was typed is kept with the table,
 * so it is there again when the row comes back near the view.
 */
export function DeadlineField({
  orderId,
  label,
  onSave,
}: {
  orderId: string;
  label: string;
  onSave: (dueAt: string) => Promise<boolean>;
}) {
  const busy = useContext(BusyContext);
  const drafts = useContext(DeadlineDrafts);
  const [value, setValue] = useState(() => drafts.get(orderId) ?? "");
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
      disabled={busy}
      onChange={(event) => {
        const typed = event.target.value;
        setValue(typed);
        if (typed) drafts.set(orderId, typed);
        else drafts.delete(orderId);
      }}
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
