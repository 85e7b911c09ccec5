// The team's lists for the current data revision: members and, for the owner,
// the removed members (their failure is a background error), and the workload
// counters (their failure is shown in the section). Only the newest load
// writes, and a reload keeps showing the last answer until its own is in.
import { useDelayedLoad, type Loaded } from "../../../shared/delayedLoad";
import type { ServiceRequest } from "../../../shared/api";
import type { Role } from "../../../shared/profile";
import { readMembers, readWorkload, type Member, type Workload } from "./team";

export type WorkloadState = Loaded<Map<string, Workload>>;
export type MemberLists = Loaded<Member[]>;

export function useTeam(
  request: ServiceRequest,
  role: Role,
  revision: number,
  reportBackground: (failure: unknown) => void,
) {
  const background = { onFailure: reportBackground };
  const members = useDelayedLoad(request, "/members", revision, 0, readMembers, background);
  const removed = useDelayedLoad(request, role === "owner" ? "/members/removed" : null, revision, 0, readMembers, background);
  const workload = useDelayedLoad(request, "/members/workload", revision, 0, readWorkload);
  return { members, removed, workload };
}
