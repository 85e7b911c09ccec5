import { cloneElement, useId, type ReactElement } from "react";

/** A labelled input; the hint sits outside the label so the accessible name stays the label alone. */
export function Field({ label, hint, children }: { label: string; hint?: string; children: ReactElement<{ "aria-describedby"?: string }> }) {
  const hintId = useId();
  return (
    <div className="field">
      <label>
        <span>{label}</span>
        {hint ? cloneElement(children, { "aria-describedby": hintId }) : children}
      </label>
      {hint ? (
        <small id={hintId} className="hint">
          {hint}
        </small>
      ) : null}
    </div>
  );
}
