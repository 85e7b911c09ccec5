// The account calls of the service. Passwords go as typed; codes trimmed.
import { postJson, type ServiceRequest } from "../../../shared/api";
import { readEnabled, readSecurity, readSetup, readToken, type PendingSetup, type SecurityState } from "../model/security";

export const fetchSecurity = async (call: ServiceRequest): Promise<SecurityState> =>
  readSecurity(await call("/auth/security"));

export async function requestLetter(call: ServiceRequest): Promise<void> {
  await call("/auth/verification/request", postJson({}));
}

export async function confirmAddress(call: ServiceRequest, token: string): Promise<void> {
  await call("/auth/verification/confirm", postJson({ token }));
}

/** The new session's token. */
export async function changePassword(
  call: ServiceRequest,
  currentPassword: string,
  password: string,
  code: string,
): Promise<string> {
  const trimmed = code.trim();
  const body = trimmed ? { currentPassword, password, code: trimmed } : { currentPassword, password };
  return readToken(await call("/auth/password/change", postJson(body)));
}

export const startSetup = async (call: ServiceRequest, password: string): Promise<PendingSetup> =>
  readSetup(await call("/auth/mfa/setup", postJson({ password })));

export const enableMfa = async (call: ServiceRequest, code: string) =>
  readEnabled(await call("/auth/mfa/enable", postJson({ code: code.trim() })));

/** The new session's token. */
export const disableMfa = async (call: ServiceRequest, password: string, code: string): Promise<string> =>
  readToken(await call("/auth/mfa/disable", postJson({ password, code: code.trim() })));
