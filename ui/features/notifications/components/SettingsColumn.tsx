// The left column: the owner's Telegram settings. The token field is masked
// and only ever holds what the owner types; the stored token never comes back.
import { useId, type FormEvent, type ReactNode } from "react";
import { FormNotices } from "../../../shared/ui/Notices";
import type { LoadState, SettingsForm, TelegramSettings } from "../model/notifications";
import { NOTIFY_TEXT } from "../texts";

export interface SettingsColumnProps {
  settings: TelegramSettings | null;
  settingsState: LoadState;
  form: SettingsForm;
  error: string;
  status: string;
  /** The owner, not busy, settings loaded. */
  editable: boolean;
  onChange: (form: SettingsForm) => void;
  onSave: () => void;
  onSwitchOff: () => void;
}

function TextField({ label, hint, children }: { label: string; hint: string; children: (hintId: string) => ReactNode }) {
  const hintId = useId();
  return (
    <div className="field">
      <label>
        <span>{label}</span>
        {children(hintId)}
      </label>
      <small id={hintId} className="hint">
        {hint}
      </small>
    </div>
  );
}

export function SettingsColumn(props: SettingsColumnProps) {
  const { settings, settingsState, form, editable, onChange } = props;
  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    props.onSave();
  };
  return (
    <section className="panel notify-settings">
      <h2>{NOTIFY_TEXT.settingsHeading}</h2>
      <p className="muted small">{NOTIFY_TEXT.intro}</p>
      <FormNotices error={props.error} success={props.status} />
      {settings && !settings.serverEnabled ? <p className="notice warning">{NOTIFY_TEXT.serverOff}</p> : null}
      {settingsState === "loading" ? <p className="muted">{NOTIFY_TEXT.settingsLoading}</p> : null}
      {settingsState === "error" ? <p className="warning-text">{NOTIFY_TEXT.settingsFailed}</p> : null}
      <form onSubmit={submit}>
        <TextField label={NOTIFY_TEXT.token} hint={settings?.configured ? NOTIFY_TEXT.tokenStored : NOTIFY_TEXT.tokenNew}>
          {(hintId) => (
            <input
              type="password"
              autoComplete="off"
              spellCheck={false}
              aria-describedby={hintId}
              disabled={!editable}
              value={form.token}
              onChange={(event) => onChange({ ...form, token: event.target.value })}
            />
          )}
        </TextField>
        <TextField label={NOTIFY_TEXT.chatId} hint={NOTIFY_TEXT.chatIdHint}>
          {(hintId) => (
            <input
              type="text"
              inputMode="numeric"
              autoComplete="off"
              required
              aria-describedby={hintId}
              disabled={!editable}
              value={form.chatId}
              onChange={(event) => onChange({ ...form, chatId: event.target.value })}
            />
          )}
        </TextField>
        <label className="check">
          <input
            type="checkbox"
            disabled={!editable}
            checked={form.enabled}
            onChange={(event) => onChange({ ...form, enabled: event.target.checked })}
          />
          <span>{NOTIFY_TEXT.consent}</span>
        </label>
        {typeof settings?.syncFailures === "boolean" ? (
          <label className="check">
            <input
              type="checkbox"
              disabled={!editable || !form.enabled}
              checked={form.syncFailures}
              onChange={(event) => onChange({ ...form, syncFailures: event.target.checked })}
            />
            <span>{NOTIFY_TEXT.syncFailures}</span>
          </label>
        ) : null}
        <div className="notify-actions">
          <button type="submit" className="button primary" disabled={!editable}>
            {NOTIFY_TEXT.save}
          </button>
          <button type="button" className="button secondary" disabled={!editable} onClick={props.onSwitchOff}>
            {NOTIFY_TEXT.switchOff}
          </button>
        </div>
      </form>
    </section>
  );
}
