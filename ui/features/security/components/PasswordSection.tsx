import { useState, type FormEvent } from "react";
import type { AccountSecurity } from "../model/useAccountSecurity";
import { SECURITY_TEXT as T } from "../texts";
import { CodeInput, PasswordInput, newPasswordAccepted } from "./inputs";

const EMPTY = { currentPassword: "", password: "", repeat: "", code: "" };

export function PasswordSection({ mfaEnabled, panel }: { mfaEnabled: boolean; panel: AccountSecurity }) {
  const [form, setForm] = useState(EMPTY);
  const { busy } = panel;
  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (!newPasswordAccepted(form.password) || !newPasswordAccepted(form.repeat) || (mfaEnabled && !form.code.trim())) {
      event.currentTarget.reportValidity();
      return;
    }
    // Passwords and codes never stay in the form, whatever the answer.
    const sent = mfaEnabled ? form : { ...form, code: "" };
    setForm(EMPTY);
    void panel.changePassword(sent);
  };
  return (
    <section className="panel security-section" aria-labelledby="security-password">
      <h2 id="security-password">{T.passwordHeading}</h2>
      <p className="muted">{T.passwordNote}</p>
      <form className="security-form" onSubmit={submit}>
        <PasswordInput label={T.currentPassword} autoComplete="current-password" busy={busy}
          value={form.currentPassword} onChange={(currentPassword) => setForm({ ...form, currentPassword })} />
        <PasswordInput label={T.newPassword} autoComplete="new-password" busy={busy} fresh
          value={form.password} onChange={(password) => setForm({ ...form, password })} />
        <PasswordInput label={T.repeatPassword} autoComplete="new-password" busy={busy} fresh
          value={form.repeat} onChange={(repeat) => setForm({ ...form, repeat })} />
        {mfaEnabled ? (
          <CodeInput label={T.appOrRecoveryCode} busy={busy} value={form.code} onChange={(code) => setForm({ ...form, code })} />
        ) : null}
        <button type="submit" className="button primary" disabled={busy}>
          {T.changePassword}
        </button>
      </form>
    </section>
  );
}
