// The owner's form for a new store, a changed one, or one connected again.
// The key fields start empty every time the form opens: the service never
// returns a key, and a key typed for one store is never kept for another.
import type { FormEvent } from "react";
import type { StoreFields } from "../model/stores";
import { STORE_TEXT } from "../texts";

export interface StoreFormProps {
  marketplace: string;
  title: string;
  fields: StoreFields;
  busy: boolean;
  /** Saving is allowed and every required field is filled. */
  ready: boolean;
  onChange: (fields: StoreFields) => void;
  onSave: () => void;
  onCancel: () => void;
}

type InputKind = "text" | "secret";

export function StoreForm({ marketplace, title, fields, busy, ready, onChange, onSave, onCancel }: StoreFormProps) {
  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    onSave();
  };
  // Keys are masked and never offered from saved passwords; no field is spell-checked.
  const input = (key: keyof StoreFields, label: string, kind: InputKind, maxLength?: number) => (
    <div className="field">
      <label>
        <span>{label}</span>
        <input
          type={kind === "secret" ? "password" : "text"}
          autoComplete={kind === "secret" ? "new-password" : "off"}
          spellCheck={false}
          required
          maxLength={maxLength}
          disabled={busy}
          value={fields[key]}
          onChange={(event) => onChange({ ...fields, [key]: event.target.value })}
        />
      </label>
    </div>
  );
  return (
    <form className="store-form" onSubmit={submit}>
      <h3>{title}</h3>
      {input("name", STORE_TEXT.name, "text", 120)}
      {marketplace === "wb" ? (
        input("token", STORE_TEXT.wbToken, "secret")
      ) : (
        <>
          {input("clientId", STORE_TEXT.clientId, "text")}
          {input("apiKey", STORE_TEXT.apiKey, "secret")}
        </>
      )}
      <p className="hint">{STORE_TEXT.keyNote}</p>
      <div className="store-actions">
        <button type="submit" className="button primary" disabled={busy || !ready}>
          {busy ? STORE_TEXT.saving : STORE_TEXT.save}
        </button>
        <button type="button" className="button secondary" disabled={busy} onClick={onCancel}>
          {STORE_TEXT.cancel}
        </button>
      </div>
    </form>
  );
}
