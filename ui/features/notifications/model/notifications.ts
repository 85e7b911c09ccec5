// The notifications panel's protocol without React: the answers it reads and
// the body it sends.
import { API_TEXT, ApiConnectionError, asRecord, readList } from "../../../shared/api";
import { DELIVERY_STATUS } from "../texts";

export interface TelegramSettings {
  /** A bot token is stored; the token itself never comes back. */
  configured: boolean;
  chatId: string;
  enabled: boolean;
  /** Absent when the service does not offer the option; then it is neither shown nor sent. */
  syncFailures?: boolean;
  serverEnabled: boolean;
}

export interface Delivery {
  id: string;
  syncIncidentId: string | null;
  status: string;
  createdAt: string;
  attempts: number;
  lastError: string | null;
}

export interface SettingsForm {
  token: string;
  chatId: string;
  enabled: boolean;
  syncFailures: boolean;
}

export const EMPTY_FORM: SettingsForm = { token: "", chatId: "", enabled: false, syncFailures: false };

export type LoadState = "loading" | "ready" | "error";

const text = (value: unknown) => (typeof value === "string" ? value : "");

export function readSettings(answer: unknown): TelegramSettings {
  const body = asRecord(answer);
  if (!body) throw new ApiConnectionError(API_TEXT.unreadable);
  const settings: TelegramSettings = {
    configured: body.configured === true,
    chatId: typeof body.chatId === "number" ? String(body.chatId) : text(body.chatId),
    enabled: body.enabled === true,
    serverEnabled: body.serverEnabled === true,
  };
  if (typeof body.syncFailures === "boolean") settings.syncFailures = body.syncFailures;
  return settings;
}

export function readDeliveries(answer: unknown): Delivery[] {
  return readList(answer).flatMap((value, index) => {
    const item = asRecord(value);
    if (!item) return [];
    return [
      {
        id: text(item.id) || String(index),
        syncIncidentId: text(item.syncIncidentId) || null,
        status: text(item.status),
        createdAt: text(item.createdAt),
        attempts: typeof item.attempts === "number" ? item.attempts : 0,
        lastError: text(item.lastError) || null,
      },
    ];
  });
}

export const statusLabel = (status: string) => DELIVERY_STATUS[status] ?? status;

/** The form as loaded settings set it; the token field is never filled from the service. */
export const formFrom = (settings: TelegramSettings, token: string): SettingsForm => ({
  token,
  chatId: settings.chatId,
  enabled: settings.enabled,
  syncFailures: settings.syncFailures ?? false,
});

/**
 * PUT body: the token only when one was typed, exactly as typed (an empty
 * field keeps the stored token); the option only where the service offers it.
 */
export function saveBody(form: SettingsForm, settings: TelegramSettings): Record<string, unknown> {
  const body: Record<string, unknown> = {};
  if (form.token !== "") body.token = form.token;
  body.chatId = form.chatId;
  body.enabled = form.enabled;
  if (typeof settings.syncFailures === "boolean") body.syncFailures = form.syncFailures;
  return body;
}
