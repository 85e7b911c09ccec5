import { cloneElement, useEffect, useId, useRef, useState, type FormEvent, type ReactElement, type ReactNode } from "react";
import { ApiRequestError, errorText, isLoopbackBase, isSessionChanged, postJson, type ServiceRequest } from "../../shared/api";
import { tokenFromCodeOrLink, type LetterAction } from "./authLink";
import { Brand } from "../../shared/ui/Brand";
import { ThemeSwitch } from "../../shared/ui/ThemeSwitch";

export const SIGN_IN_TEXT = {
  badLoginAnswer: "Сервер вернул некорректный результат входа. Повторите проверку соединения.",
  mismatch: "Пароли не совпадают.",
  forgotSent:
    "Если для этого адреса доступно восстановление, инструкция будет передана настроенному почтовому сервису. При локальном тестовом режиме письмо сохраняется только на сервере.",
  verified: "Почта подтверждена. Можно продолжить работу.",
  resetDone: "Пароль изменён, прежние сеансы завершены. Войдите с новым паролем.",
} as const;

export type RecoveryFlow =
  | { action: "forgot"; email?: string }
  | { action: LetterAction; token?: string };

/** The service's public documents page for a server address. */
export function documentsUrl(base: string): string {
  try {
    const url = new URL(base);
    if (isLoopbackBase(base) && url.port === "4000") url.port = "3000";
    return `${url.origin}/documents`;
  } catch {
    return "about:blank";
  }
}

function answerToken(answer: unknown): string | null {
  if (typeof answer !== "object" || answer === null) return null;
  const token = (answer as { token?: unknown }).token;
  return typeof token === "string" && /\S/.test(token) ? token : null;
}

/** A labelled input; the hint sits outside the label so the accessible name stays the label alone. */
function Field({ label, hint, children }: { label: string; hint?: string; children: ReactElement<{ "aria-describedby"?: string }> }) {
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
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [focusCode, setFocusCode] = useState(0);
  const busyMark = useRef(false);
  const codeField = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (focusCode > 0) codeField.current?.focus();
  }, [focusCode]);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busyMark.current) return;
    busyMark.current = true;
    setBusy(true);
    setError("");
    try {
      const answer =
        mode === "register"
          ? await request("/auth/register", postJson({ email, password, companyName }))
          : await request(
              "/auth/login",
              postJson(code.trim() ? { email, password, code: code.trim() } : { email, password }),
            );
      const token = answerToken(answer);
      if (token === null) throw new Error(SIGN_IN_TEXT.badLoginAnswer);
      setPassword("");
      setCode("");
      onSignedIn(token);
    } catch (failure) {
      if (!isSessionChanged(failure)) {
        if (
          mode === "login" &&
          failure instanceof ApiRequestError &&
          (failure.code === "mfa_required" || failure.code === "mfa_invalid")
        ) {
          setCodeShown(true);
          setCode("");
          setFocusCode((count) => count + 1);
        }
        setError(errorText(failure));
      }
    } finally {
      busyMark.current = false;
      setBusy(false);
    }
  };

  const switchMode = () => {
    setMode(mode === "login" ? "register" : "login");
    setError("");
    setPassword("");
    setCode("");
    setCodeShown(false);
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
          <input
            name="email"
            type="email"
            required
            autoComplete="username"
            value={email}
            onChange={(event) => {
              setEmail(event.target.value);
              setCodeShown(false);
              setCode("");
            }}
          />
        </Field>
        <Field label="Пароль">
          <input
            name="password"
            type="password"
            required
            minLength={registering ? 12 : 1}
            maxLength={128}
            autoComplete={registering ? "new-password" : "current-password"}
            value={password}
            onChange={(event) => setPassword(event.target.value)}
          />
        </Field>
        {!registering && codeShown ? (
          <Field
            label="Код двухфакторной защиты"
            hint="Введите текущий код из приложения-аутентификатора или один неиспользованный резервный код."
          >
            <input
              ref={codeField}
              name="code"
              required
              maxLength={80}
              autoComplete="one-time-code"
              spellCheck={false}
              autoCapitalize="off"
              autoCorrect="off"
              value={code}
              onChange={(event) => setCode(event.target.value)}
            />
          </Field>
        ) : null}
        {error ? (
          <p role="alert" className="notice error">
            {error}
          </p>
        ) : null}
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

type RecoveryMode = "forgot" | "reset" | "verify";

const RECOVERY_HEADINGS: Record<RecoveryMode, string> = {
  forgot: "Забыли пароль?",
  reset: "Новый пароль",
  verify: "Подтверждение почты",
};

const RECOVERY_SUBMIT: Record<RecoveryMode, string> = {
  forgot: "Отправить инструкцию",
  reset: "Изменить пароль",
  verify: "Подтвердить почту",
};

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
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [success, setSuccess] = useState("");
  const busyMark = useRef(false);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busyMark.current) return;
    busyMark.current = true;
    setBusy(true);
    setError("");
    setSuccess("");
    try {
      if (mode === "forgot") {
        await request("/auth/password/forgot", postJson({ email }));
        setSuccess(SIGN_IN_TEXT.forgotSent);
      } else if (mode === "verify") {
        const token = tokenFromCodeOrLink(letterCode, "verify");
        await request("/auth/verification/confirm", postJson({ token }));
        setLetterCode("");
        onFinished("verify", SIGN_IN_TEXT.verified);
      } else {
        if (password !== repeat) throw new Error(SIGN_IN_TEXT.mismatch);
        const token = tokenFromCodeOrLink(letterCode, "reset");
        const body = code.trim() ? { token, password, code: code.trim() } : { token, password };
        await request("/auth/password/reset", postJson(body));
        setLetterCode("");
        setPassword("");
        setRepeat("");
        setCode("");
        onFinished("reset", SIGN_IN_TEXT.resetDone);
      }
    } catch (failure) {
      if (!isSessionChanged(failure)) {
        setCode("");
        setError(errorText(failure));
      }
    } finally {
      busyMark.current = false;
      setBusy(false);
    }
  };

  return (
    <form className="auth-form" onSubmit={submit}>
      <p className="eyebrow">ЗАЩИТА АККАУНТА</p>
      <h2>{RECOVERY_HEADINGS[mode]}</h2>
      <fieldset disabled={busy}>
        {mode === "forgot" ? (
          <>
            <p className="muted">Отправим инструкцию на почту вашего аккаунта.</p>
            <Field label="Email">
              <input
                name="email"
                type="email"
                required
                autoComplete="username"
                value={email}
                onChange={(event) => setEmail(event.target.value)}
              />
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
              <input
                name="letterCode"
                type="password"
                required
                maxLength={2048}
                autoComplete="one-time-code"
                spellCheck={false}
                autoCapitalize="off"
                autoCorrect="off"
                value={letterCode}
                onChange={(event) => setLetterCode(event.target.value)}
              />
            </Field>
            {mode === "reset" ? (
              <>
                <Field label="Новый пароль">
                  <input
                    name="newPassword"
                    type="password"
                    required
                    minLength={12}
                    maxLength={128}
                    autoComplete="new-password"
                    value={password}
                    onChange={(event) => setPassword(event.target.value)}
                  />
                </Field>
                <Field label="Повторите новый пароль">
                  <input
                    name="repeatPassword"
                    type="password"
                    required
                    minLength={12}
                    maxLength={128}
                    autoComplete="new-password"
                    value={repeat}
                    onChange={(event) => setRepeat(event.target.value)}
                  />
                </Field>
                <Field
                  label="Код двухфакторной защиты, если включена"
                  hint="Подойдёт текущий код из приложения-аутентификатора или неиспользованный резервный код. Без них восстановить аккаунт с включённой защитой не получится."
                >
                  <input
                    name="code"
                    maxLength={80}
                    autoComplete="one-time-code"
                    spellCheck={false}
                    autoCapitalize="off"
                    autoCorrect="off"
                    value={code}
                    onChange={(event) => setCode(event.target.value)}
                  />
                </Field>
              </>
            ) : null}
          </>
        )}
        {error ? (
          <p role="alert" className="notice error">
            {error}
          </p>
        ) : null}
        {success ? (
          <p role="status" className="notice success">
            {success}
          </p>
        ) : null}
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

export function SignInScreen({
  base,
  request,
  signedIn,
  recovery,
  recoveryKey,
  notices,
  serverBlock,
  onSignedIn,
  onOpenRecovery,
  onRecoveryFinished,
  onRecoveryClosed,
}: {
  base: string;
  request: ServiceRequest;
  signedIn: boolean;
  recovery: RecoveryFlow | null;
  /** Changes whenever a new flow arrives, so the form starts afresh. */
  recoveryKey: number;
  notices: ReactNode;
  serverBlock: ReactNode;
  onSignedIn: (token: string) => void;
  onOpenRecovery: (flow: RecoveryFlow) => void;
  onRecoveryFinished: (action: LetterAction, text: string) => void;
  onRecoveryClosed: () => void;
}) {
  return (
    <main className="sign-in">
      <section className="sign-in-intro">
        <Brand asLink />
        <div className="sign-in-pitch">
          <p className="eyebrow">РАБОЧЕЕ МЕСТО ВАШЕЙ КОМАНДЫ</p>
          <h1>
            Каждый заказ.
            <br />
            <span className="accent">Под контролем.</span>
          </h1>
          <p>Собирайте заказы, замечайте задержки и сохраняйте историю действий в одном пространстве.</p>
        </div>
        <p className="sign-in-foot muted">Первый технический пилот · Ilvara Control 0.1</p>
      </section>
      <section className="sign-in-panel">
        <div className="sign-in-top">
          <a href="#" className="muted" onClick={(event) => event.preventDefault()}>
            ← На сайт
          </a>
          <ThemeSwitch />
        </div>
        <div className="sign-in-column">
          {notices}
          {recovery ? (
            <RecoveryForm
              key={recoveryKey}
              flow={recovery}
              request={request}
              signedIn={signedIn}
              onFinished={onRecoveryFinished}
              onClose={onRecoveryClosed}
            />
          ) : (
            <SignInForm
              key={base}
              request={request}
              onSignedIn={onSignedIn}
              onForgot={(email) => onOpenRecovery({ action: "forgot", email })}
            />
          )}
          <p className="small muted">
            Пилотная версия. Юридические документы содержат поля оператора, которые необходимо заполнить перед
            коммерческим запуском.{" "}
            <a href={documentsUrl(base)} target="_blank" rel="noreferrer">
              Документы
            </a>
            .
          </p>
          {serverBlock}
        </div>
      </section>
    </main>
  );
}
