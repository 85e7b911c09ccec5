import { useState, type FormEvent } from "react";
import type { ServiceRequest } from "../../../shared/api";
import { FormNotices } from "../../../shared/ui/Notices";
import { askPasswordReset, confirmAddress, resetPassword } from "../api/auth";
import { tokenFromCodeOrLink, type LetterAction, type RecoveryFlow } from "../../../shared/authLink";
import { RECOVERY_HEADINGS, RECOVERY_SUBMIT, SIGN_IN_TEXT, type RecoveryMode } from "../texts";
import { CodeInput, EmailInput, Field, PasswordInput } from "./fields";
import { useSubmission } from "./useSubmission";

export function RecoveryForm({
  flow,
  request,
  signedIn,
  onFinished,
  onClose,
}: {
  flow: RecoveryFlow;
  request: ServiceRequest;
  signedIn: boolean;
  onFinished: (action: LetterAction, text: string) => void;
  onClose: () => void;
}) {
  const [mode, setMode] = useState<RecoveryMode>(flow.action);
  const [email, setEmail] = useState(flow.action === "forgot" ? (flow.email ?? "") : "");
  const [letterCode, setLetterCode] = useState(flow.action !== "forgot" ? (flow.token ?? "") : "");
  const [password, setPassword] = useState("");
  const [repeat, setRepeat] = useState("");
  const [code, setCode] = useState("");
  const [success, setSuccess] = useState("");
  const { busy, error, setError, run } = useSubmission();

  const submit = (event: FormEvent) =>
    run(
      event,
      async () => {
        setSuccess("");
        if (mode === "forgot") {
          await askPasswordReset(request, email);
          setSuccess(SIGN_IN_TEXT.forgotSent);
        } else if (mode === "verify") {
          await confirmAddress(request, tokenFromCodeOrLink(letterCode, "verify"));
          setLetterCode("");
          onFinished("verify", SIGN_IN_TEXT.verified);
        } else {
          if (password !== repeat) throw new Error(SIGN_IN_TEXT.mismatch);
          await resetPassword(request, { token: tokenFromCodeOrLink(letterCode, "reset"), password, code });
          setLetterCode("");
          setPassword("");
          setRepeat("");
          setCode("");
          onFinished("reset", SIGN_IN_TEXT.resetDone);
        }
      },
      () => setCode(""),
    );

  return (
    <form className="auth-form" onSubmit={submit}>
      <p className="eyebrow">ЗАЩИТА АККАУНТА</p>
      <h2>{RECOVERY_HEADINGS[mode]}</h2>
      <fieldset disabled={busy}>
        {mode === "forgot" ? (
          <>
            <p className="muted">Отправим инструкцию на почту вашего аккаунта.</p>
            <Field label="Email">
              <EmailInput value={email} onText={setEmail} />
            </Field>
          </>
        ) : (
          <>
            <p className="muted">
              {mode === "reset"
                ? "Ссылка действует 30 минут. После смены пароля нужно войти заново на всех устройствах. Включённая двухфакторная защита сохранится."
                : "Подтвердите действие кнопкой ниже. Ссылка действует 24 часа."}
            </p>
            <Field label="Код или ссылка из письма">
              <CodeInput
                name="letterCode"
                type="password"
                required
                maxLength={2048}
                value={letterCode}
                onText={setLetterCode}
              />
            </Field>
            {mode === "reset" ? (
              <>
                <Field label="Новый пароль">
                  <PasswordInput name="newPassword" fresh value={password} onText={setPassword} />
                </Field>
                <Field label="Повторите новый пароль">
                  <PasswordInput name="repeatPassword" fresh value={repeat} onText={setRepeat} />
                </Field>
                <Field
                  label="Код двухфакторной защиты, если включена"
                  hint="Подойдёт текущий код из приложения-аутентификатора или неиспользованный резервный код. Без них восстановить аккаунт с включённой защитой не получится."
                >
                  <CodeInput name="code" maxLength={80} value={code} onText={setCode} />
                </Field>
              </>
            ) : null}
          </>
        )}
        <FormNotices error={error} success={success} />
        <button type="submit" className="button primary wide">
          {busy ? "Выполняем…" : RECOVERY_SUBMIT[mode]}
        </button>
        <div className="auth-links">
          {mode === "forgot" ? (
            <button
              type="button"
              className="link-button"
              onClick={() => {
                setMode("reset");
                setLetterCode("");
                setError("");
                setSuccess("");
              }}
            >
              Уже есть код восстановления
            </button>
          ) : null}
          <button type="button" className="link-button" onClick={onClose}>
            {signedIn ? "← Вернуться в кабинет" : "← Вернуться ко входу"}
          </button>
        </div>
      </fieldset>
    </form>
  );
}
