// Account security for every role: the address confirmation, the password change and two-factor
// sign-in. A change that ends the other sessions hands its new token to the shell, which passes a new
// `request` back; the panel then reloads its state and keeps the recovery codes on display.
import "./security.css";
import { useEffect } from "react";
import { Notices } from "../../shared/ui/Notices";
import type { PanelBaseProps } from "../../shared/panelProps";
import { MailSection } from "./components/MailSection";
import { MfaSection } from "./components/MfaSection";
import { PasswordSection } from "./components/PasswordSection";
import { useAccountSecurity } from "./model/useAccountSecurity";
import { SECURITY_TEXT } from "./texts";

export interface AccountSecurityPanelProps extends PanelBaseProps {
  /** Adopts a token issued by the service; the empty string signs out. */
  onSessionChanged: (token: string) => void;
  /** The workspace's data revision: "↻ Обновить" and the refresh load the state again. */
  revision?: number;
  /**
   * Asks the shell to confirm with this question before the section is left (null: leave freely).
   * The recovery codes are shown once; leaving before they are saved loses them for good.
   */
  onLeaveGuard?: (question: string | null) => void;
}

export default function AccountSecurityPanel({ request, revision = 0, onSessionChanged, onLeaveGuard }: AccountSecurityPanelProps) {
  const panel = useAccountSecurity(request, onSessionChanged, revision);
  const state = panel.security;
  const codesShown = panel.codes.length > 0;
  useEffect(() => {
    if (!onLeaveGuard) return undefined;
    onLeaveGuard(codesShown ? SECURITY_TEXT.leaveWithCodes : null);
    return () => onLeaveGuard(null);
  }, [codesShown, onLeaveGuard]);
  return (
    <div className="security-panel">
      <Notices error={panel.error} success={panel.success} />
      {state === null ? (
        <div className="panel">
          <p className="muted">{SECURITY_TEXT.loading}</p>
          <button type="button" className="button secondary" disabled={panel.busy} onClick={() => void panel.retry()}>
            {SECURITY_TEXT.retry}
          </button>
        </div>
      ) : (
        <>
          <MailSection state={state} panel={panel} />
          <PasswordSection mfaEnabled={state.mfaEnabled} panel={panel} />
          <MfaSection state={state} panel={panel} />
        </>
      )}
    </div>
  );
}
