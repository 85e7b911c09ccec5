// The controls of an order row. A row far from the view holds only a light
// stand-in with the same name and value, focusable like the control itself:
// the options and the date-and-time field are built when its group comes near
// the view or the stand-in takes the focus.
import { createContext, useContext, useEffect, useRef, useState } from "react";
import type { OrderChange } from "../api/orders";
import { assigneeOptions, isStatus, localToUtcIso, STATUSES, type Member, type Order } from "../model/orders";
import { STATUS_LABELS, TABLE_TEXT } from "../texts";

/** The shell's busy flag: only the controls read it, so a busy action redraws no row. */
export const BusyContext = createContext(false);

/** Whether the row's group is near the view, and how a stand-in asks for the real control. */
export interface RowLiveness {
  live: boolean;
  wake: () => void;
}

export type ChangeOrder = (order: Order, change: OrderChange) => Promise<boolean>;

export function StatusChoice({
  order,
  label,
  allowed,
  live,
  wake,
  onChange,
}: RowLiveness & { order: Order; label: string; allowed: boolean; onChange: ChangeOrder }) {
  const busy = useContext(BusyContext);
  const current = order.status ?? "";
  const known = isStatus(order.status);
  return (
    <select
      aria-label={label}
      value={current}
      disabled={busy || !allowed}
      onFocus={live ? undefined : wake}
      onPointerDown={live ? undefined : wake}
      onChange={(event) => {
        const status = event.target.value;
        if (isStatus(status) && status !== order.status) void onChange(order, { status });
      }}
    >
      {known ? null : <option value={current}>{order.status ?? "—"}</option>}
      {(live ? STATUSES : known ? [order.status as (typeof STATUSES)[number]] : []).map((status) => (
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
  live,
  wake,
  onChange,
}: RowLiveness & { order: Order; members: readonly Member[]; onChange: ChangeOrder }) {
  const busy = useContext(BusyContext);
  const current = order.assigneeId ?? "";
  const options = assigneeOptions(order, members);
  const shown = live ? options : options.filter((option) => option.id === current);
  return (
    <select
      aria-label={TABLE_TEXT.assigneeName}
      value={current}
      disabled={busy}
      onFocus={live ? undefined : wake}
      onPointerDown={live ? undefined : wake}
      onChange={(event) => {
        const assigneeId = event.target.value || null;
        if (assigneeId !== (order.assigneeId ?? null)) void onChange(order, { assigneeId });
      }}
    >
      {live || current === "" ? <option value="">{TABLE_TEXT.unassigned}</option> : null}
      {shown.map((option) => (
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
 * would write deadlines nobody meant. Far from the view the field is a plain
 * button of the same name; focused, it gives its place and the focus to the
 * field, and what was typed stays while the row scrolls away and back.
 */
export function DeadlineField({
  label,
  live,
  wake,
  onSave,
}: RowLiveness & {
  label: string;
  onSave: (dueAt: string) => Promise<boolean>;
}) {
  const busy = useContext(BusyContext);
  const [value, setValue] = useState("");
  // The value last sent; the same value is not sent again unless that attempt failed.
  const sent = useRef<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  const focusOnLive = useRef(false);
  useEffect(() => {
    if (live && focusOnLive.current) {
      focusOnLive.current = false;
      field.current?.focus();
    }
  }, [live]);
  if (!live) {
    return (
      <button
        type="button"
        className="orders-due-input orders-due-standin"
        aria-label={label}
        disabled={busy}
        onFocus={() => {
          focusOnLive.current = true;
          wake();
        }}
      >
        {value ? value.replace("T", " ") : null}
      </button>
    );
  }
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
      ref={field}
      type="datetime-local"
      className="orders-due-input"
      aria-label={label}
      value={value}
      disabled={busy}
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
