// Letter links: password reset and address confirmation letters carry
// `authAction` and `authToken` in the address fragment.

export type LetterAction = "verify" | "reset";

/** A recovery flow the sign-in screen shows: a forgotten password, or a letter's action. */
export type RecoveryFlow =
  | { action: "forgot"; email?: string }
  | { action: LetterAction; token?: string };

export interface AuthLink {
  action: LetterAction;
  token: string;
}

export const AUTH_LINK_TEXT = {
  badCode: "Вставьте код из письма или полную ссылку для этого действия.",
  brokenLink: "Ссылка восстановления или подтверждения повреждена. Запросите новое письмо.",
} as const;

const LETTER_TOKEN = /^[A-Za-z0-9_-]{16,512}$/;
const MAX_FRAGMENT_LENGTH = 2048;

export function isLetterToken(text: string): boolean {
  return LETTER_TOKEN.test(text);
}

export function parseAuthLink(fragment: string): AuthLink | null {
  if (!fragment.startsWith("#") || fragment.length > MAX_FRAGMENT_LENGTH) return null;
  const params = new URLSearchParams(fragment.slice(1));
  const actions = params.getAll("authAction");
  const tokens = params.getAll("authToken");
  if (actions.length !== 1 || tokens.length !== 1) return null;
  const [action] = actions;
  const [token] = tokens;
  if (action !== "verify" && action !== "reset") return null;
  if (!isLetterToken(token)) return null;
  return { action, token };
}

/** The letter token from a pasted code or a pasted link for the wanted action. */
export function tokenFromCodeOrLink(text: string, action: LetterAction): string {
  const trimmed = text.trim();
  if (trimmed.length <= 512 && isLetterToken(trimmed)) return trimmed;
  let url: URL | null = null;
  try {
    url = new URL(trimmed);
  } catch {
    url = null;
  }
  const link = url ? parseAuthLink(url.hash) : null;
  if (link && link.action === action) return link.token;
  throw new Error(AUTH_LINK_TEXT.badCode);
}

export type FragmentOutcome = { kind: "none" } | { kind: "link"; link: AuthLink } | { kind: "broken" };

/**
 * Takes a letter link out of the program's own address: both parameters are
 * removed at once (without a history entry) so the token never stays there.
 */
export function takeAuthLinkFromAddress(
  location: Pick<Location, "hash" | "pathname" | "search"> = window.location,
  history: Pick<History, "replaceState" | "state"> = window.history,
): FragmentOutcome {
  const fragment = location.hash;
  const params = new URLSearchParams(fragment.replace(/^#/, ""));
  if (!params.has("authAction") && !params.has("authToken")) return { kind: "none" };
  params.delete("authAction");
  params.delete("authToken");
  const rest = params.toString();
  history.replaceState(history.state, "", location.pathname + location.search + (rest ? `#${rest}` : ""));
  const link = parseAuthLink(fragment);
  return link ? { kind: "link", link } : { kind: "broken" };
}
