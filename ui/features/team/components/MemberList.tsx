import { shownValue } from "../../../shared/delayedLoad";
import { formatNumber } from "../../../shared/format";
import { ROLE_LABELS, type Role } from "../../../shared/profile";
import { mayRemove, type Member } from "../model/team";
import type { MemberLists, WorkloadState } from "../model/useTeam";
import { TEAM_TEXT } from "../texts";

export interface MemberListProps {
  role: Role;
  members: MemberLists;
  workload: WorkloadState;
  busy: boolean;
  onRemove: (member: Member) => void;
}

const initial = (email: string) => (Array.from(email.trim())[0] ?? "").toUpperCase();

export function MemberList({ role, members: loaded, workload, busy, onRemove }: MemberListProps) {
  // The count only from a loaded list: before it, or after a failure, the section says so.
  const members = shownValue(loaded) ?? [];
  const counts = shownValue(workload);
  return (
    <section className="panel team-members">
      <h2>{TEAM_TEXT.heading}</h2>
      {loaded.state === "loading" ? (
        <p className="muted" role="status">
          {TEAM_TEXT.membersLoading}
        </p>
      ) : loaded.state === "error" && loaded.value === undefined ? (
        <p className="muted">{TEAM_TEXT.membersFailed}</p>
      ) : (
        <p>{TEAM_TEXT.memberCount(formatNumber(members.length))}</p>
      )}
      <p className="muted small">{TEAM_TEXT.note}</p>
      {workload.state === "loading" && counts === undefined ? (
        <p className="muted" role="status">
          {TEAM_TEXT.workloadLoading}
        </p>
      ) : workload.state === "error" ? (
        <p className="notice warning" role="alert">
          {TEAM_TEXT.workloadFailed}
          {workload.message}
        </p>
      ) : null}
      <ul className="member-rows">
        {members.map((member) => {
          const mine = counts?.get(member.id);
          return (
            <li key={member.id} className="member-row">
              <div>
                <b>{member.email}</b>
                <p className="muted small">{ROLE_LABELS[member.role]}</p>
                {workload.state !== "ready" ? null : mine ? (
                  <p className="small">{TEAM_TEXT.workload(formatNumber(mine.open), formatNumber(mine.completed))}</p>
                ) : (
                  <p className="muted small">{TEAM_TEXT.noWorkload}</p>
                )}
              </div>
              <div className="member-side">
                <span className="user-avatar" aria-hidden="true">
                  {initial(member.email)}
                </span>
                {mayRemove(role, member) ? (
                  <button
                    type="button"
                    className="button danger"
                    disabled={busy}
                    aria-label={`${TEAM_TEXT.remove} ${member.email}`}
                    onClick={() => onRemove(member)}
                  >
                    {TEAM_TEXT.remove}
                  </button>
                ) : null}
              </div>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
