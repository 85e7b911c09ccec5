// Readers of what comes back: the service's answers and the failures that
// calls and native commands reject with. Every screen and panel uses these
// instead of keeping its own copies.
import { API_TEXT, ApiConnectionError } from "./errors";

/** The fields of a JSON object; null for anything else (arrays included). */
export function asRecord(value: unknown): Record<string, unknown> | null {
  return typeof value === "object" && value !== null && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : null;
}

/** A string with at least one character that is not white space. */
export function hasText(value: unknown): value is string {
  return typeof value === "string" && /\S/.test(value);
}

/** A list answer; anything else counts as unreadable. */
export function readList<T = Record<string, unknown>>(value: unknown): T[] {
  if (!Array.isArray(value)) throw new ApiConnectionError(API_TEXT.unreadable);
  return value as T[];
}

/** The failure's own text, native failure objects included; "" when it has none. */
export function messageOf(error: unknown): string {
  if (typeof error === "object" && error !== null && "message" in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === "string") return message;
  }
  return "";
}

/** The text to show for any failure: its own text, else the general one. */
export function errorText(error: unknown): string {
  return messageOf(error) || API_TEXT.actionFailed;
}
