import { useEffect, useRef, useState, type FormEvent } from "react";
import { ApiRequestError, type ServiceRequest } from "../../../shared/api";
import { FormNotices } from "../../../shared/ui/Notices";
import { logIn, register } from "../api/auth";
import { CodeInput, EmailInput, Field, PasswordInput } from "./fields";
import { useSubmission } from "./useSubmission";

type Mode = "login" | "register";

export function SignInForm({
  request,
  onSignedIn,
  onForgot,
}: {
  request: ServiceRequest;
  onSignedIn: (token: string) => void;
  onForgot: (email: string) => void;
}) {
  const [mode, setMode] = useState<Mode>("login");
  const [companyName, setCompanyName] = useState("");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [code, setCode] = useState("");
  const [codeShown, setCodeShown] = useState(false);
  const [focusCode, setFocusCode] = useState(0);
  // The service's request for the second factor: the next step of signing in, not an error.
  const [step, setStep] = useState("");
  const { busy, error, setError, run } = useSubmission();
  const codeField = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (focusCode > 0) codeField.current?.focus();
  }, [focusCode]);

  const submit = (event: FormEvent) => {
    setStep("");
    return run(
      event,
      async () => {
        const token =
          mode === "register"
            ? await register(request, { email, password, companyName })
            : await logIn(request, { email, password, code });
        setPassword("");
        setCode("");
        onSignedIn(token);
      },
      (failure) => {
        // The service asks for the second factor, or refused the one given: ask (again).
        if (
          mode === "login" &&
          failure instanceof ApiRequestError &&
          (failure.code === "mfa_required" || failure.code === "mfa_invalid")
        ) {
          setCodeShown(true);
          setCode("");
          setFocusCode((count) => count + 1);
          if (failure.code === "mfa_required") {
            // The service's words without the HTTP status that an error carries.
            setStep(failure.message.replace(/ \(\d{3}\)$/, ""));
            return true;
          }
        }
      },
    );
  };

  const switchMode = () => {
    setMode(mode === "login" ? "register" : "login");
    setError("");
    setPassword("");
    setCode("");
    setCodeShown(false);
    setStep("");
  };

  const registering = mode === "register";
  return (
    <form className="auth-form" onSubmit={submit}>
      <p className="eyebrow">{registering ? "НОВАЯ КОМПАНИЯ" : "С ВОЗВРАЩЕНИЕМ"}</p>
      <h2>{registering ? "Начнём работу" : "Войти в Ilvara"}</h2>
      <p className="muted">
        {registering ? "Создайте рабочее пространство." : "Войдите в рабочее пространство вашей компании."}
      </p>
      <fieldset disabled={busy}>
        {registering ? (
          <Field label="Название компании">
            <input
              name="companyName"
              required
              minLength={2}
              maxLength={100}
              autoComplete="organization"
              value={companyName}
              onChange={(event) => setCompanyName(event.target.value)}
            />
          </Field>
        ) : null}
        <Field label="Email">
          <EmailInput
            value={email}
            onText={(text) => {
              setEmail(text);
              setCodeShown(false);
              setCode("");
            }}
          />
        </Field>
        <Field label="Пароль">
          <PasswordInput name="password" fresh={registering} value={password} onText={setPassword} />
        </Field>
        {!registering && codeShown ? (
          <Field
            label="Код двухфакторной защиты"
            hint="Введите текущий код из приложения-аутентификатора или один неиспользованный резервный код."
          >
            <CodeInput ref={codeField} name="code" required maxLength={80} value={code} onText={setCode} />
          </Field>
        ) : null}
        {step ? (
          <p role="status" className="notice info">
            {step}
          </p>
        ) : null}
        <FormNotices error={error} />
        <button type="submit" className="button primary wide">
          {busy ? "Подключаемся…" : registering ? "Создать компанию →" : "Войти →"}
        </button>
        <div className="auth-links">
          <button type="button" className="link-button" onClick={switchMode}>
            {registering ? "Уже есть аккаунт? Войти" : "Нет аккаунта? Зарегистрироваться"}
          </button>
          {registering ? null : (
            <button
              type="button"
              className="link-button"
              onClick={() => {
                setPassword("");
                setCode("");
                onForgot(email);
              }}
            >
              Забыли пароль?
            </button>
          )}
        </div>
      </fieldset>
    </form>
  );
}
