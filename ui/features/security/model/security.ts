// The account's security state as the service reports it, and the pending two-factor set-up.
import { ApiConnectionError, API_TEXT, asRecord } from "../../../shared/api";

export interface SecurityState {
  email: string;
  emailVerified: boolean;
  emailVerificationRequired: boolean;
  /** "disabled", "local" (letters kept on the server), anything else: real delivery. */
  mailDelivery: string;
  mfaEnabled: boolean;
  adminMfaRequired: boolean;
  recoveryCodesRemaining: number;
}

/** The set-up record is kept whole while pending; only its key is shown. */
export interface PendingSetup {
  secret: string;
  [member: string]: unknown;
}

/** How long a set-up key is shown before it is forgotten. */
export const SETUP_LIFETIME_MS = 600_000;

export function readSecurity(value: unknown): SecurityState {
  const r = asRecord(value);
  if (!r || typeof r.email !== "string") throw new ApiConnectionError(API_TEXT.unreadable);
  const remaining = r.recoveryCodesRemaining;
  return {
    email: r.email,
    emailVerified: r.emailVerified === true,
    emailVerificationRequired: r.emailVerificationRequired === true,
    mailDelivery: typeof r.mailDelivery === "string" ? r.mailDelivery : "disabled",
    mfaEnabled: r.mfaEnabled === true,
    adminMfaRequired: r.adminMfaRequired === true,
    recoveryCodesRemaining: typeof remaining === "number" && Number.isInteger(remaining) && remaining >= 0 ? remaining : 0,
  };
}

export function readSetup(value: unknown): PendingSetup {
  const r = asRecord(value);
  if (!r || typeof r.secret !== "string" || r.secret === "") throw new ApiConnectionError(API_TEXT.unreadable);
  return { ...r, secret: r.secret };
}

export function readToken(value: unknown): string {
  const r = asRecord(value);
  if (!r || typeof r.token !== "string" || r.token === "") throw new ApiConnectionError(API_TEXT.unreadable);
  return r.token;
}


export function readEnabled(value: unknown): { recoveryCodes: string[]; token: string } {
  const token = readToken(value);
  const codes = asRecord(value)?.recoveryCodes;
  if (!Array.isArray(codes) || !codes.every((c) => typeof c === "string")) {
    throw new ApiConnectionError(API_TEXT.unreadable);
  }
  return { recoveryCodes: codes as string[], token };
}
