// The panel's masked password and one-time code fields.

/** A new password as the form accepts it: 12 to 128 characters. */
export const newPasswordAccepted = (text: string) => text.length >= 12 && text.length <= 128;

export function PasswordInput(props: {
  label: string;
  autoComplete: "current-password" | "new-password";
  /** A new password: 12 to 128 characters. */
  fresh?: boolean;
  busy: boolean;
  value: string;
  onChange: (value: string) => void;
}) {
  return (
    <label>
      {props.label}
      <input
        type="password"
        required
        minLength={props.fresh ? 12 : undefined}
        maxLength={128}
        autoComplete={props.autoComplete}
        disabled={props.busy}
        value={props.value}
        onChange={(event) => props.onChange(event.target.value)}
      />
    </label>
  );
}

/** "Код из приложения или резервный код": up to 80 characters. */
export function CodeInput(props: { label: string; busy: boolean; value: string; onChange: (value: string) => void }) {
  return (
    <label>
      {props.label}
      <input
        type="text"
        required
        maxLength={80}
        autoComplete="one-time-code"
        spellCheck={false}
        disabled={props.busy}
        value={props.value}
        onChange={(event) => props.onChange(event.target.value)}
      />
    </label>
  );
}
