// The member calls of the service.
import { postJson, type ServiceRequest } from "../../../shared/api";
import type { MemberForm } from "../model/team";

export async function removeMember(call: ServiceRequest, id: string): Promise<void> {
  await call(`/members/${encodeURIComponent(id)}`, { method: "DELETE" });
}

export async function restoreMember(call: ServiceRequest, id: string): Promise<void> {
  await call(`/members/${encodeURIComponent(id)}/restore`, { method: "POST" });
}

export async function createMember(call: ServiceRequest, form: MemberForm): Promise<void> {
  await call("/members", postJson({ email: form.email.trim(), password: form.password, role: form.role }));
}
