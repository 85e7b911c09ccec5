import { API_TEXT, ApiConnectionError, asRecord } from "./api";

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

/**
 * Whether an order may be assigned to this member of GET /members: the
 * service's `assignable` where it says so, else the rule it applies (every
 * role but the viewer's), so the choices offer no one the service refuses.
 */
export function isAssignable(member: Record<string, unknown>): boolean {
  return typeof member.assignable === "boolean" ? member.assignable : member.role !== "viewer";
}

export interface Profile {
  role: Role;
  user: { id: string; email: string };
  tenant: { id: string; name: string };
  access: { serverTime: string | null };
  isPlatformAdmin: boolean;
}

/** Checks the answer of GET /me; an answer the workspace cannot draw counts as unreadable. */
export function readProfile(value: unknown): Profile {
  const body = asRecord(value);
  const user = asRecord(body?.user);
  const tenant = asRecord(body?.tenant);
  const access = asRecord(body?.access);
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
