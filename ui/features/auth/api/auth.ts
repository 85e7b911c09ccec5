// The sign-in screen's calls to the service: one function per endpoint.
import { asRecord, hasText, postJson, type ServiceRequest } from "../../../shared/api";
import { SIGN_IN_TEXT } from "../texts";

/** The session token of a sign-in or registration answer; a fault of the service otherwise. */
export function readToken(answer: unknown): string {
  const token = asRecord(answer)?.token;
  if (!hasText(token)) throw new Error(SIGN_IN_TEXT.badLoginAnswer);
  return token;
}

/** POST /auth/login; the second-factor code only when one was typed. */
export async function logIn(
  request: ServiceRequest,
  sign: { email: string; password: string; code: string },
): Promise<string> {
  const code = sign.code.trim();
  const body = code ? { email: sign.email, password: sign.password, code } : { email: sign.email, password: sign.password };
  return readToken(await request("/auth/login", postJson(body)));
}

/** POST /auth/register: a new company with its owner. */
export async function register(
  request: ServiceRequest,
  owner: { email: string; password: string; companyName: string },
): Promise<string> {
  const body = { email: owner.email, password: owner.password, companyName: owner.companyName };
  return readToken(await request("/auth/register", postJson(body)));
}

/** POST /auth/password/forgot: the answer says nothing either way. */
export async function askPasswordReset(request: ServiceRequest, email: string): Promise<void> {
  await request("/auth/password/forgot", postJson({ email }));
}

/** POST /auth/verification/confirm with the letter's token. */
export async function confirmAddress(request: ServiceRequest, token: string): Promise<void> {
  await request("/auth/verification/confirm", postJson({ token }));
}

/** POST /auth/password/reset; the second-factor code only when one was typed. */
export async function resetPassword(
  request: ServiceRequest,
  reset: { token: string; password: string; code: string },
): Promise<void> {
  const code = reset.code.trim();
  const body = code ? { token: reset.token, password: reset.password, code } : { token: reset.token, password: reset.password };
  await request("/auth/password/reset", postJson(body));
}
