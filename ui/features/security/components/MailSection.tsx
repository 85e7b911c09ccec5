import type { FormEvent } from "react";
import type { AccountSecurity } from "../model/useAccountSecurity";
import type { SecurityState } from "../model/security";
import { SECURITY_TEXT as T } from "../texts";

export function MailSection({ state, panel }: { state: SecurityState; panel: AccountSecurity }) {
  const { busy } = panel;
  const submit = (event: FormEvent) => {
    event.preventDefault();
    void panel.confirm();
  };
  return (
    <section className="panel security-section" aria-labelledby="security-mail">
      <h2 id="security-mail">{T.mailHeading}</h2>
      <p className="security-line">
        <span>{state.email}</span>{" "}
        <span className={state.emailVerified ? "security-badge good" : "security-badge warn"}>
          {state.emailVerified ? T.verified : T.notVerified}
        </span>
      </p>
      {state.emailVerified ? null : (
        <>
          <p className="muted">{state.emailVerificationRequired ? T.verificationRequired : T.verificationOffered}</p>
          {state.mailDelivery === "disabled" ? <p className="notice warning">{T.mailDisabled}</p> : null}
          {state.mailDelivery === "local" ? <p className="notice warning">{T.mailLocal}</p> : null}
          <button
            type="button"
            className="button secondary"
            disabled={busy || state.mailDelivery === "disabled"}
            onClick={() => void panel.sendLetter()}
          >
            {T.sendLetter}
          </button>
          <form className="security-form" onSubmit={submit}>
            <label>
              {T.letterCode}
              <input
                type="password"
                required
                maxLength={2048}
                autoComplete="off"
                spellCheck={false}
                disabled={busy}
                value={panel.letterCode}
                onChange={(event) => panel.setLetterCode(event.target.value)}
              />
            </label>
            <button type="submit" className="button primary" disabled={busy}>
              {T.confirmAddress}
            </button>
          </form>
        </>
      )}
    </section>
  );
}
