// Audit entries as the section shows them: the service's own texts, uninterpreted.
import { asRecord, readList } from "../../../shared/api";
import { AUDIT_TEXT } from "../texts";

export interface AuditEntry {
  id: string;
  createdAt: string;
  action: string;
  userId: string | null;
  details: unknown;
}

export function readAudit(value: unknown): AuditEntry[] {
  return readList(value).map((raw, index) => {
    const entry = asRecord(raw) ?? {};
    return {
      id: typeof entry.id === "string" || typeof entry.id === "number" ? String(entry.id) : `#${index}`,
      createdAt: typeof entry.createdAt === "string" ? entry.createdAt : "",
      action: typeof entry.action === "string" ? entry.action : "",
      userId: typeof entry.userId === "string" && entry.userId !== "" ? entry.userId : null,
      details: entry.details,
    };
  });
}

/** The first 8 characters of the member's id, or "Система" for the system's own actions. */
export const actorText = (entry: AuditEntry) => (entry.userId === null ? AUDIT_TEXT.system : entry.userId.slice(0, 8));

/** Compact JSON on one line; a missing value reads as an empty text. */
export function detailsText(details: unknown): string {
  if (details === undefined) return "";
  return JSON.stringify(details) ?? "";
}
