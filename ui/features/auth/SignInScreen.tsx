// The sign-in screen: the pitch on one side; on the other the sign-in or
// registration form, or a recovery flow (forgot, reset, verify), with the
// server block below. The shell decides which flow is open.
import type { ReactNode } from "react";
import { isLoopbackBase, type ServiceRequest } from "../../shared/api";
import { Brand } from "../../shared/ui/Brand";
import { ThemeSwitch } from "../../shared/ui/ThemeSwitch";
import { RecoveryForm } from "./components/RecoveryForm";
import { SignInForm } from "./components/SignInForm";
import type { LetterAction, RecoveryFlow } from "../../shared/authLink";

export type { RecoveryFlow } from "../../shared/authLink";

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
