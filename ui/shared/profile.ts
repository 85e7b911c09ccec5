import { API_TEXT, ApiConnectionError } from "./api";

export type Role = "owner" | "manager" | "worker" | "viewer";

export const ROLE_LABELS: Record<Role, string> = {
  owner: "Владелец",
  manager: "Менеджер",
  worker: "Сотрудник",
  viewer: "Наблюдатель",
};

export function isManaging(role: Role | undefined): boolean {
  return role === "owner" || role === "manager";
}

export function isEditing(role: Role | undefined): boolean {
  return role !== undefined && role !== "viewer";
}

export interface Profile {
  role: Role;
  user: { id: string; email: string };
  tenant: { id: string; name: string };
  access: { serverTime: string | null };
  isPlatformAdmin: boolean;
}

function record(value: unknown): Record<string, unknown> | null {
  return typeof value === "object" && value !== null && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : null;
}

/** Checks the answer of GET /me; an answer the workspace cannot draw counts as unreadable. */
export function readProfile(value: unknown): Profile {
  const body = record(value);
  const user = record(body?.user);
  const tenant = record(body?.tenant);
  const access = record(body?.access);
  const role = body?.role;
  if (
    !body ||
    !user ||
    !tenant ||
    (role !== "owner" && role !== "manager" && role !== "worker" && role !== "viewer") ||
    typeof user.id !== "string" ||
    typeof user.email !== "string" ||
    typeof tenant.id !== "string" ||
    typeof tenant.name !== "string" ||
    tenant.name === ""
  ) {
    throw new ApiConnectionError(API_TEXT.unreadable);
  }
  return {
    role,
    user: { id: user.id, email: user.email },
    tenant: { id: tenant.id, name: tenant.name },
    access: { serverTime: typeof access?.serverTime === "string" ? access.serverTime : null },
    isPlatformAdmin: body.isPlatformAdmin === true,
  };
}

/** A list answer; anything else counts as unreadable. */
export function readList<T = Record<string, unknown>>(value: unknown): T[] {
  if (!Array.isArray(value)) throw new ApiConnectionError(API_TEXT.unreadable);
  return value as T[];
}
