// The sign-in screen's calls to the service: one function per endpoint.
import { asRecord, hasText, postJson, type ServiceRequest } from "../../../shared/api";
import { SIGN_IN_TEXT } from "../texts";

/** The session token of a sign-in or registration answer; a fault of the service otherwise. */
export function readToken(answer: unknown): string {
  const token = asRecord(answer)?.token;
  if (!hasText(token)) throw new Error(SIGN_IN_TEXT.badLoginAnswer);
  return token;
}

/** The body with the second-factor code, trimmed, only when one was typed. */
function withCode<T extends object>(body: T, code: string): T | (T & { code: string }) {
  const trimmed = code.trim();
  return trimmed ? { ...body, code: trimmed } : body;
}

/** POST /auth/login. */
export async function logIn(
  request: ServiceRequest,
  sign: { email: string; password: string; code: string },
): Promise<string> {
  const body = withCode({ email: sign.email, password: sign.password }, sign.code);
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

/** POST /auth/password/reset. */
export async function resetPassword(
  request: ServiceRequest,
  reset: { token: string; password: string; code: string },
): Promise<void> {
  await request("/auth/password/reset", postJson(withCode({ token: reset.token, password: reset.password }, reset.code)));
}
