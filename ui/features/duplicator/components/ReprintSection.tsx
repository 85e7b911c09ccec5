import { KM_TEXT } from "../texts";
import type { ReprintForm } from "../hooks/useReprintForm";
import { CheckField } from "./CheckField";

interface ReprintSectionProps {
  form: ReprintForm;
  busy: boolean;
  /** The user may print and access is allowed. */
  mayPrint: boolean;
  onReason: (reason: string) => void;
  onConfirmed: (confirmed: boolean) => void;
  onGo: () => void;
  onCancel: () => void;
}

/** One extra copy of an intent, only with a written reason and a confirmation. */
export function ReprintSection({ form, busy, mayPrint, onReason, onConfirmed, onGo, onCancel }: ReprintSectionProps) {
  const reasonLength = [...form.reason.trim()].length;
  return (
    <section className="km-reprint" aria-labelledby="km-reprint-heading">
      <h3 id="km-reprint-heading">{KM_TEXT.reprintHeading}</h3>
      <p>{KM_TEXT.reprintIntro}</p>
      <label className="km-field">
        <span>{KM_TEXT.reprintReason}</span>
        <textarea
          rows={2}
          minLength={10}
          maxLength={300}
          value={form.reason}
          disabled={busy}
          onChange={(event) => onReason(event.target.value)}
        />
      </label>
      <CheckField label={KM_TEXT.reprintConfirm} checked={form.confirmed} disabled={busy} onChange={onConfirmed} />
      <div className="km-actions">
        <button
          type="button"
          className="button primary"
          disabled={busy || !mayPrint || reasonLength < 10 || !form.confirmed}
          onClick={onGo}
        >
          {KM_TEXT.reprintGo}
        </button>
        <button type="button" className="link-button" disabled={busy} onClick={onCancel}>
          {KM_TEXT.reprintCancel}
        </button>
      </div>
    </section>
  );
}
