// Audit entries as the section shows them: the service's own texts, uninterpreted.
import { asRecord, readList } from "../../../shared/api";
import { AUDIT_TEXT } from "../texts";

export interface AuditEntry {
  id: string;
  createdAt: string;
  action: string;
  userId: string | null;
  /** The address of the member who acted, when the service names it. */
  userEmail: string | null;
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
      userEmail: typeof entry.userEmail === "string" && entry.userEmail !== "" ? entry.userEmail : null,
      details: entry.details,
    };
  });
}

/**
 * The member by address; the first 8 characters of the id where the service
 * names no address; "Система" for the system's own actions.
 */
export const actorText = (entry: AuditEntry) =>
  entry.userId === null ? AUDIT_TEXT.system : (entry.userEmail ?? entry.userId.slice(0, 8));

/**
 * The service's line as it wrote it when it is a text; any other value as
 * compact JSON on one line; a missing value reads as an empty text.
 */
export function detailsText(details: unknown): string {
  if (details === undefined) return "";
  if (typeof details === "string") return details;
  return JSON.stringify(details) ?? "";
}

/** Whether the details are data rather than words (shown in code type). */
export const detailsAreData = (details: unknown) => details !== undefined && typeof details !== "string";
