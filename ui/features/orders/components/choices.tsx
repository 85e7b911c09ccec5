// The controls of an order row, built only while its group is near the view
// or holds the focus; far from the view the row shows the same values as text.
import { createContext, useContext, useId, useState } from "react";
import type { OrderChange } from "../api/orders";
import { assigneeOptions, isStatus, STATUSES, typedToUtcIso, type Member, type Order } from "../model/orders";
import { ORDERS_TEXT, STATUS_LABELS, TABLE_TEXT } from "../texts";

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
      className="orders-status"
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
  );
}

/**
 * The new deadline, typed as people write it (ДД.ММ.ГГГГ ЧЧ:ММ, the
 * computer's time) and sent only when the user says so: Enter or «Сохранить
 * срок». Leaving the field sends nothing, so a half-typed date is never
 * saved and the row stays where it is while the user works in it. A text
 * field rather than the engine's date-and-time control: that one showed a
 * made-up date as if it were set and filled in the clock's time when a day
 * was picked. What was typed is kept with the table, so it is there again
 * when the row comes back near the view. Once saved, the success text is
 * also shown under the field, where the user is looking however far the
 * list is scrolled, until the next action or the next thing typed here; the
 * shell's status above stays the one that screen readers announce.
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
  const disabled = useContext(BusyContext);
  const drafts = useContext(DeadlineDrafts);
  const [value, setDraft] = useState(() => drafts.get(orderId) ?? "");
  const [invalid, setInvalid] = useState(false);
  const [saved, setSaved] = useState(false);
  // Any busy action, this field's next save or another row's change, outdates the text.
  if (disabled && saved) setSaved(false);
  const hintId = useId();
  const setValue = (next: string) => {
    setDraft(next);
    if (next) drafts.set(orderId, next);
    else drafts.delete(orderId);
  };
  const save = () => {
    const dueAt = typedToUtcIso(value);
    setInvalid(dueAt === null);
    if (dueAt === null || disabled) return;
    const attempt = value;
    void onSave(dueAt).then((accepted) => {
      // Saved: the row shows the new deadline and the field is ready for the next one. Refused: the value stays.
      if (!accepted) return;
      setSaved(true);
      if ((drafts.get(orderId) ?? "") === attempt) {
        drafts.delete(orderId);
        setDraft((current) => (current === attempt ? "" : current));
      }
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
          setSaved(false);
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
      {saved ? <span className="orders-due-saved">{ORDERS_TEXT.updated}</span> : null}
    </div>
  );
}
