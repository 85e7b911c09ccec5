// The panel's state and actions: the service's security state (reloaded with every new `request`, so
// after each adopted session), the pending set-up with its ten-minute timer, and the recovery codes on
// display, which outlive the session change that enabling causes. One action at a time through the runner.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText, type ServiceRequest } from "../../../shared/api";
import { tokenFromCodeOrLink } from "../../../shared/authLink";
import { useLatestAnswer } from "../../../shared/latest";
import {
  changePassword,
  confirmAddress,
  disableMfa,
  enableMfa,
  fetchSecurity,
  requestLetter,
  startSetup,
} from "../api/security";
import { SECURITY_TEXT } from "../texts";
import { SETUP_LIFETIME_MS, type PendingSetup, type SecurityState } from "./security";

export interface PasswordChange {
  currentPassword: string;
  password: string;
  repeat: string;
  code: string;
}

export function useAccountSecurity(request: ServiceRequest, onSessionChanged: (token: string) => void, revision = 0) {
  const [security, setSecurity] = useState<SecurityState | null>(null);
  const [setup, setSetup] = useState<PendingSetup | null>(null);
  const [codes, setCodes] = useState<string[]>([]);
  const [letterCode, setLetterCode] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [success, setSuccess] = useState("");
  const loads = useLatestAnswer();
  const running = useRef(false);

  const load = useCallback(
    async (call: ServiceRequest) => {
      const current = loads.begin();
      try {
        const state = await fetchSecurity(call);
        if (current()) setSecurity(state);
      } catch (failure) {
        // A failure of a load that a newer one replaced (the session before) is nobody's concern.
        if (current()) throw failure;
      }
    },
    [loads],
  );

  // Again with each workspace refresh ("↻ Обновить" included); a failed reload keeps the state shown.
  useEffect(() => {
    load(request).catch((failure: unknown) => setError(errorText(failure)));
    // An answer for the session before is never written over the newer one.
    return () => loads.drop();
  }, [request, revision, load, loads]);

  // A new set-up record starts its own timer; forgetting the set-up stops it.
  useEffect(() => {
    if (setup === null) return;
    const timer = setTimeout(() => {
      setSetup(null);
      setSuccess(SECURITY_TEXT.setupExpired);
    }, SETUP_LIFETIME_MS);
    return () => clearTimeout(timer);
  }, [setup]);

  const run = useCallback(async (action: () => Promise<string | void>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setError("");
    setSuccess("");
    try {
      const text = await action();
      if (text) setSuccess(text);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      running.current = false;
      setBusy(false);
    }
  }, []);

  const mail = security?.mailDelivery;
  return {
    security,
    setup,
    codes,
    letterCode,
    setLetterCode,
    busy,
    error,
    success,
    retry: () => run(() => load(request)),
    sendLetter: () =>
      run(async () => {
        await requestLetter(request);
        return mail === "local" ? SECURITY_TEXT.letterQueuedLocal : SECURITY_TEXT.letterQueued;
      }),
    confirm: () =>
      run(async () => {
        const token = tokenFromCodeOrLink(letterCode, "verify");
        await confirmAddress(request, token);
        setLetterCode("");
        // The address is confirmed whatever the reload says; its failure is shown beside the success.
        load(request).catch((failure: unknown) => setError(errorText(failure)));
        return SECURITY_TEXT.addressConfirmed;
      }),
    changePassword: (form: PasswordChange) =>
      run(async () => {
        if (form.password !== form.repeat) throw new Error(SECURITY_TEXT.passwordsDiffer);
        const token = await changePassword(request, form.currentPassword, form.password, form.code);
        onSessionChanged(token);
        return SECURITY_TEXT.passwordChanged;
      }),
    startSetup: (password: string) =>
      run(async () => {
        const record = await startSetup(request, password);
        setSetup(record);
        setCodes([]);
      }),
    cancelSetup: () => {
      setSetup(null);
      setError("");
      setSuccess(SECURITY_TEXT.setupCancelled);
    },
    enable: (code: string) =>
      run(async () => {
        const { recoveryCodes, token } = await enableMfa(request, code);
        setSetup(null);
        setCodes(recoveryCodes);
        setSecurity((s) => s && { ...s, mfaEnabled: true, recoveryCodesRemaining: recoveryCodes.length });
        onSessionChanged(token);
        return SECURITY_TEXT.enabled;
      }),
    disable: (password: string, code: string) =>
      run(async () => {
        const token = await disableMfa(request, password, code);
        setCodes([]);
        setSetup(null);
        setSecurity((s) => s && { ...s, mfaEnabled: false, recoveryCodesRemaining: 0 });
        onSessionChanged(token);
        return SECURITY_TEXT.disabled;
      }),
    hideCodes: () => {
      setCodes([]);
      setError("");
      setSuccess(SECURITY_TEXT.codesHidden);
    },
  };
}

export type AccountSecurity = ReturnType<typeof useAccountSecurity>;
