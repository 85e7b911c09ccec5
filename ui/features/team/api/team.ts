// The member calls of the service.
import { postJson, type ServiceRequest } from "../../../shared/api";
import { readMembers, readWorkload, type Member, type MemberForm, type Workload } from "../model/team";

export const fetchMembers = async (call: ServiceRequest): Promise<Member[]> => readMembers(await call("/members"));

export const fetchRemoved = async (call: ServiceRequest): Promise<Member[]> =>
  readMembers(await call("/members/removed"));

export const fetchWorkload = async (call: ServiceRequest): Promise<Map<string, Workload>> =>
  readWorkload(await call("/members/workload"));

export async function removeMember(call: ServiceRequest, id: string): Promise<void> {
  await call(`/members/${encodeURIComponent(id)}`, { method: "DELETE" });
}

export async function restoreMember(call: ServiceRequest, id: string): Promise<void> {
  await call(`/members/${encodeURIComponent(id)}/restore`, { method: "POST" });
}

export async function createMember(call: ServiceRequest, form: MemberForm): Promise<void> {
  await call("/members", postJson({ email: form.email.trim(), password: form.password, role: form.role }));
}
