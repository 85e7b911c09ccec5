// Registration of an original code (managing roles): the service keeps it and
// shows it only masked from then on.
import { useState } from "react";
import { addCode } from "../api/warehouse";
import { CODE_FORM_TEXT, CODE_KIND_LABELS } from "../texts";
import type { CardPartProps } from "./cardProps";
import { LabelOptions } from "./LabelOptions";

const EMPTY = { kind: "internal", label: "", value: "", lawful: false };

export function CodeForm({ request, orderId, card, busy, run }: CardPartProps) {
  const [form, setForm] = useState(EMPTY);
  const packed = card.order.status === "packed";
  return (
    <div className="warehouse-column">
      <h3>{CODE_FORM_TEXT.heading}</h3>
      <form
        className="warehouse-form"
        onSubmit={(event) => {
          event.preventDefault();
          const { kind, label, value, lawful } = form;
          if (busy || packed || !lawful || label === "" || value === "" || label.length > 100 || value.length > 2048) return;
          void run(async () => {
            await addCode(request, orderId, { kind, label, value });
            setForm(EMPTY);
          }, CODE_FORM_TEXT.added);
        }}
      >
        <label>
          {CODE_FORM_TEXT.kind}
          <select value={form.kind} onChange={(event) => setForm({ ...form, kind: event.target.value })}>
            <LabelOptions labels={CODE_KIND_LABELS} />
          </select>
        </label>
        <label>
          {CODE_FORM_TEXT.label}
          <input
            required
            maxLength={100}
            placeholder={CODE_FORM_TEXT.labelPlaceholder}
            value={form.label}
            onChange={(event) => setForm({ ...form, label: event.target.value })}
          />
        </label>
        <label>
          {CODE_FORM_TEXT.value}
          <textarea
            required
            maxLength={2048}
            rows={3}
            autoComplete="off"
            spellCheck={false}
            value={form.value}
            onChange={(event) => setForm({ ...form, value: event.target.value })}
          />
        </label>
        <label className="check">
          <input
            type="checkbox"
            required
            checked={form.lawful}
            onChange={(event) => setForm({ ...form, lawful: event.target.checked })}
          />
          {CODE_FORM_TEXT.lawful}
        </label>
        <button type="submit" className="button" disabled={busy || packed}>
          {CODE_FORM_TEXT.submit}
        </button>
      </form>
      <p className="small muted">{CODE_FORM_TEXT.note}</p>
    </div>
  );
}
