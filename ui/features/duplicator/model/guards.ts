// Who may print and whether auto-print is on, decided in one place. The panel
// asks these both for what it draws (its state) and, after every wait, for what
// holds now (the newest values, kept in refs).
import type { ServiceRequest } from "../../../shared/api";
import type { Role } from "../../../shared/profile";
import type { PrintSession } from "../api/km";
import { KM_TEXT } from "../texts";
import { settingsKey, type Settings } from "./rules";

/** The last access answer, with the request (the signed-in session) that obtained it. */
export interface StoredAccess {
  request: ServiceRequest;
  allowed: boolean;
  reason: string;
}

/** The print session that auto-print runs in, for the request and the settings it was opened with. */
export interface AutoPrintSession extends PrintSession {
  request: ServiceRequest;
  key: string;
}

export interface GuardState {
  request: ServiceRequest;
  role: Role;
  access: StoredAccess | null;
  session: AutoPrintSession | null;
  settings: Settings;
}

export const mayPrint = (state: GuardState): boolean => state.role !== "viewer";

export function accessAllowed(state: GuardState): boolean {
  const { access } = state;
  return access !== null && access.request === state.request && access.allowed;
}

/** The session still counts: same request and settings, the user may print, access allowed, not expired. */
export function autoPrintActive(state: GuardState, nowMs: number): boolean {
  const { session } = state;
  return (
    session !== null &&
    session.request === state.request &&
    session.key === settingsKey(state.settings) &&
    mayPrint(state) &&
    accessAllowed(state) &&
    session.expiresMs > nowMs
  );
}

/** The paragraph for an access answer that refuses printing. */
export const deniedText = (reason: string): string =>
  reason === "forbidden" ? KM_TEXT.forbidden : KM_TEXT.accessRefused(reason);

/** Why an action that prints, previews or compares is refused; "" when it may go ahead. */
export function refusal(state: GuardState): string {
  if (!mayPrint(state)) return KM_TEXT.forbidden;
  if (accessAllowed(state)) return "";
  const { access } = state;
  if (!access || access.request !== state.request) return KM_TEXT.accessPending;
  return deniedText(access.reason);
}
