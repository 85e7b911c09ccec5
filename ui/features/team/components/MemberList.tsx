import { formatNumber } from "../../../shared/format";
import { ROLE_LABELS, type Role } from "../../../shared/profile";
import { mayRemove, type Member } from "../model/team";
import type { WorkloadState } from "../model/useTeam";
import { TEAM_TEXT } from "../texts";

export interface MemberListProps {
  role: Role;
  members: Member[];
  workload: WorkloadState;
  busy: boolean;
  onRemove: (member: Member) => void;
}

const initial = (email: string) => (Array.from(email.trim())[0] ?? "").toUpperCase();

export function MemberList({ role, members, workload, busy, onRemove }: MemberListProps) {
  return (
    <section className="panel team-members">
      <h2>{TEAM_TEXT.heading}</h2>
      <p>{TEAM_TEXT.memberCount(formatNumber(members.length))}</p>
      <p className="muted small">{TEAM_TEXT.note}</p>
      {workload.state === "loading" ? (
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
          const counts = workload.state === "ready" ? workload.byMember.get(member.id) : undefined;
          return (
            <li key={member.id} className="member-row">
              <div>
                <b>{member.email}</b>
                <p className="muted small">{ROLE_LABELS[member.role]}</p>
                {workload.state !== "ready" ? null : counts ? (
                  <p className="small">{TEAM_TEXT.workload(formatNumber(counts.open), formatNumber(counts.completed))}</p>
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
