// Members, workload and the new-member form: reading the answers and the rules.
import { asRecord, readList } from "../../../shared/api";
import type { Role } from "../../../shared/profile";

export interface Member {
  id: string;
  email: string;
  role: Role;
}

export interface Workload {
  open: number;
  completed: number;
}

export type NewRole = "worker" | "manager" | "viewer";

export interface MemberForm {
  email: string;
  password: string;
  role: NewRole;
}

export const EMPTY_FORM: MemberForm = { email: "", password: "", role: "worker" };

const ROLES: readonly Role[] = ["owner", "manager", "worker", "viewer"];

/** A member list; entries the section cannot draw are left out. */
export function readMembers(value: unknown): Member[] {
  return readList(value).flatMap((raw) => {
    const entry = asRecord(raw);
    if (!entry || typeof entry.id !== "string" || typeof entry.email !== "string") return [];
    const role = ROLES.find((known) => known === entry.role);
    return role ? [{ id: entry.id, email: entry.email, role }] : [];
  });
}

/** The workload answer by member id. */
export function readWorkload(value: unknown): Map<string, Workload> {
  const items = asRecord(value)?.items;
  const byMember = new Map<string, Workload>();
  for (const raw of readList(items)) {
    const item = asRecord(raw);
    if (!item || typeof item.id !== "string") continue;
    const open = typeof item.open === "number" ? item.open : 0;
    const completed = typeof item.completed === "number" ? item.completed : 0;
    byMember.set(item.id, { open, completed });
  }
  return byMember;
}

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

/** Why the form may not be sent yet (the text's name), or null: an e-mail address and a password of 12 to 128 characters. */
export function formProblem(form: MemberForm): "badEmail" | "badPassword" | null {
  const length = Array.from(form.password).length;
  if (!EMAIL.test(form.email.trim())) return "badEmail";
  return length >= 12 && length <= 128 ? null : "badPassword";
}


/** The owner removes anyone but an owner; nobody else removes anyone. */
export const mayRemove = (viewer: Role, member: Member) => viewer === "owner" && member.role !== "owner";
