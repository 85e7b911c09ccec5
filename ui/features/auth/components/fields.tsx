// The pieces the sign-in and recovery forms are built from.
import { cloneElement, useId, type ReactElement, type Ref } from "react";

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

/** An input for a code or a letter's token: no spelling help or capitals, the browser's one-time-code filling. */
export function CodeInput({
  onText,
  ...input
}: {
  name: string;
  value: string;
  maxLength: number;
  onText: (text: string) => void;
  required?: boolean;
  type?: "password";
  ref?: Ref<HTMLInputElement>;
  "aria-describedby"?: string;
}) {
  return (
    <input
      {...input}
      autoComplete="one-time-code"
      spellCheck={false}
      autoCapitalize="off"
      autoCorrect="off"
      onChange={(event) => onText(event.target.value)}
    />
  );
}

/** A password input; new passwords take 12 to 128 characters. */
export function PasswordInput({
  name,
  value,
  onText,
  fresh,
}: {
  name: string;
  value: string;
  onText: (text: string) => void;
  /** A new password (registration, reset) rather than the current one. */
  fresh: boolean;
}) {
  return (
    <input
      name={name}
      type="password"
      required
      minLength={fresh ? 12 : 1}
      maxLength={128}
      autoComplete={fresh ? "new-password" : "current-password"}
      value={value}
      onChange={(event) => onText(event.target.value)}
    />
  );
}

/** The account's e-mail address. */
export function EmailInput({ value, onText }: { value: string; onText: (text: string) => void }) {
  return (
    <input
      name="email"
      type="email"
      required
      autoComplete="username"
      value={value}
      onChange={(event) => onText(event.target.value)}
    />
  );
}
