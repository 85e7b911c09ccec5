import { useState, type FormEvent } from "react";
import { saveTextFile } from "../../../shared/saveFile";
import type { AccountSecurity } from "../model/useAccountSecurity";
import type { PendingSetup, SecurityState } from "../model/security";
import { SECURITY_TEXT as T } from "../texts";
import { CodeInput, PasswordInput } from "./inputs";

export function MfaSection({ state, panel }: { state: SecurityState; panel: AccountSecurity }) {
  return (
    <section className="panel security-section" aria-labelledby="security-mfa">
      <h2 id="security-mfa">{T.mfaHeading}</h2>
      <p>
        <span className={state.mfaEnabled ? "security-badge good" : "security-badge warn"}>
          {state.mfaEnabled ? T.mfaOn : T.mfaOff}
        </span>
      </p>
      <p className="muted">{T.mfaNote}</p>
      {state.adminMfaRequired ? <p className="notice warning">{T.adminRequired}</p> : null}
      {panel.codes.length > 0 ? <RecoveryCodes codes={panel.codes} email={state.email} onHide={panel.hideCodes} /> : null}
      {state.mfaEnabled ? (
        <EnabledForm state={state} panel={panel} />
      ) : panel.setup ? (
        <SetupForms email={state.email} setup={panel.setup} panel={panel} />
      ) : (
        <StartForm panel={panel} />
      )}
    </section>
  );
}

/** The codes as a text file: a heading line, then one code a line (Windows line ends, which every editor shows). */
export function codesFileText(email: string, codes: readonly string[]): string {
  return [T.codesFileHeading(email), "", ...codes, ""].join("\r\n");
}

function RecoveryCodes({ codes, email, onHide }: { codes: string[]; email: string; onHide: () => void }) {
  return (
    <div role="status" className="notice success security-codes">
      <div>
        <h3>{T.codesHeading}</h3>
        <p>{T.codesNote}</p>
        <ul>
          {codes.map((code, index) => (
            <li key={index}>
              <code>{code}</code>
            </li>
          ))}
        </ul>
        {/* Both stay usable while busy: saving or hiding the codes is never held up. */}
        <div className="security-codes-actions">
          <button
            type="button"
            className="button secondary"
            onClick={() => saveTextFile(T.codesFile, codesFileText(email, codes), "text/plain;charset=utf-8")}
          >
            {T.saveCodes}
          </button>
          <button type="button" className="button secondary" onClick={onHide}>
            {T.hideCodes}
          </button>
        </div>
      </div>
    </div>
  );
}

function EnabledForm({ state, panel }: { state: SecurityState; panel: AccountSecurity }) {
  const [password, setPassword] = useState("");
  const [code, setCode] = useState("");
  const submit = (event: FormEvent) => {
    event.preventDefault();
    setPassword("");
    setCode("");
    void panel.disable(password, code);
  };
  return (
    <>
      <p>{T.remaining(state.recoveryCodesRemaining)}</p>
      {state.adminMfaRequired ? null : (
        <details className="security-disable">
          <summary>{T.disableTitle}</summary>
          <p className="muted">{T.disableNote}</p>
          <form className="security-form" onSubmit={submit}>
            <PasswordInput label={T.currentPassword} autoComplete="current-password" busy={panel.busy}
              value={password} onChange={setPassword} />
            <CodeInput label={T.appOrRecoveryCode} busy={panel.busy} value={code} onChange={setCode} />
            <button type="submit" className="button danger" disabled={panel.busy}>
              {T.disable}
            </button>
          </form>
        </details>
      )}
    </>
  );
}

function SetupForms({ email, setup, panel }: { email: string; setup: PendingSetup; panel: AccountSecurity }) {
  const [code, setCode] = useState("");
  const submit = (event: FormEvent) => {
    event.preventDefault();
    setCode("");
    void panel.enable(code);
  };
  return (
    <div className="security-columns">
      <div>
        <h3>{T.setupStep1}</h3>
        <p className="muted">{T.setupHow(email)}</p>
        <label className="security-key">
          {T.setupKey}
          <input
            type="text"
            readOnly
            autoComplete="off"
            spellCheck={false}
            value={setup.secret}
            onFocus={(event) => event.currentTarget.select()}
          />
        </label>
        <p className="muted small">{T.setupKeyNote}</p>
        <button type="button" className="button secondary" disabled={panel.busy} onClick={panel.cancelSetup}>
          {T.cancelSetup}
        </button>
      </div>
      <form className="security-form" onSubmit={submit} aria-label={T.setupStep2}>
        <h3>{T.setupStep2}</h3>
        <label>
          {T.sixDigits}
          <input
            type="text"
            required
            inputMode="numeric"
            pattern="[0-9]{6}"
            maxLength={6}
            autoComplete="one-time-code"
            disabled={panel.busy}
            value={code}
            onChange={(event) => setCode(event.target.value)}
          />
        </label>
        <button type="submit" className="button primary" disabled={panel.busy}>
          {T.enable}
        </button>
      </form>
    </div>
  );
}

function StartForm({ panel }: { panel: AccountSecurity }) {
  const [password, setPassword] = useState("");
  const submit = (event: FormEvent) => {
    event.preventDefault();
    setPassword("");
    void panel.startSetup(password);
  };
  return (
    <form className="security-form" onSubmit={submit}>
      <PasswordInput label={T.confirmWithPassword} autoComplete="current-password" busy={panel.busy}
        value={password} onChange={setPassword} />
      <button type="submit" className="button primary" disabled={panel.busy}>
        {T.startSetup}
      </button>
    </form>
  );
}
