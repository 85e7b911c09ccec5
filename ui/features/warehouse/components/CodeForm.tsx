// Registration of an original code (managing roles): the service keeps it and
// shows it only masked from then on.
import { useState } from "react";
import { useDraft } from "../../../shared/drafts";
import { addCode } from "../api/warehouse";
import { CODE_FORM_TEXT, CODE_KIND_LABELS } from "../texts";
import type { CardPartProps } from "./cardProps";
import { LabelOptions } from "./LabelOptions";

const EMPTY = { kind: "internal", label: "", value: "" };

export function CodeForm({ request, orderId, card, busy, run }: CardPartProps) {
  // What was typed stays with its order for the session; the lawful-origin mark is given again each time.
  const [typed, setTyped] = useDraft(request, `warehouse:${orderId}:code`, EMPTY);
  const [lawful, setLawful] = useState(false);
  const form = { ...typed, lawful };
  const setForm = ({ lawful: mark, ...rest }: typeof form) => {
    setTyped(rest.kind === EMPTY.kind && rest.label === "" && rest.value === "" ? EMPTY : rest);
    setLawful(mark);
  };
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
            setForm({ ...EMPTY, lawful: false });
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
