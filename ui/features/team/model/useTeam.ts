// The team's lists for the current data revision: members and, for the owner,
// the removed members (their failure is a background error), and the workload
// counters (their failure is shown in the section). Only the newest load writes.
import { useEffect, useState } from "react";
import { messageOf, type ServiceRequest } from "../../../shared/api";
import { useLatestAnswer } from "../../../shared/latest";
import type { Role } from "../../../shared/profile";
import { fetchMembers, fetchRemoved, fetchWorkload } from "../api/team";
import type { Member, Workload } from "./team";

export type WorkloadState =
  | { state: "loading" }
  | { state: "ready"; byMember: Map<string, Workload> }
  | { state: "error"; message: string };

export function useTeam(
  request: ServiceRequest,
  role: Role,
  revision: number,
  reportBackground: (failure: unknown) => void,
) {
  const [members, setMembers] = useState<Member[]>([]);
  const [removed, setRemoved] = useState<Member[]>([]);
  const [workload, setWorkload] = useState<WorkloadState>({ state: "loading" });
  const lists = useLatestAnswer();
  const counters = useLatestAnswer();
  const owner = role === "owner";

  useEffect(() => {
    const current = lists.begin();
    void (async () => {
      try {
        const [active, gone] = await Promise.all([fetchMembers(request), owner ? fetchRemoved(request) : []]);
        if (!current()) return;
        setMembers(active);
        setRemoved(gone);
      } catch (failure) {
        // The lists keep their previous content.
        if (current()) reportBackground(failure);
      }
    })();
    return () => lists.drop();
  }, [request, owner, revision, lists, reportBackground]);

  useEffect(() => {
    const current = counters.begin();
    setWorkload({ state: "loading" });
    fetchWorkload(request).then(
      (byMember) => {
        if (current()) setWorkload({ state: "ready", byMember });
      },
      (failure: unknown) => {
        if (current()) setWorkload({ state: "error", message: messageOf(failure) });
      },
    );
    return () => counters.drop();
  }, [request, revision, counters]);

  return { members, removed, workload };
}
