import { shownValue } from "../../../shared/delayedLoad";
import { ROLE_LABELS } from "../../../shared/profile";
import type { Member } from "../model/team";
import type { MemberLists } from "../model/useTeam";
import { TEAM_TEXT } from "../texts";
import { ListPlaceholder } from "../../../shared/ui/ListPlaceholder";

export interface RemovedListProps {
  removed: MemberLists;
  busy: boolean;
  onRestore: (member: Member) => void;
}

export function RemovedList({ removed: loaded, busy, onRestore }: RemovedListProps) {
  const removed = shownValue(loaded);
  return (
    <section className="team-removed">
      <hr />
      <h3>{TEAM_TEXT.removedHeading}</h3>
      <p className="muted small">{TEAM_TEXT.removedNote}</p>
      {removed === undefined || removed.length === 0 ? (
        <ListPlaceholder
          state={removed === undefined ? loaded.state : "ready"}
          loading={TEAM_TEXT.removedLoading}
          failed={TEAM_TEXT.removedFailed}
          empty={TEAM_TEXT.noRemoved}
        />
      ) : (
        <ul className="member-rows">
          {removed.map((member) => (
            <li key={member.id} className="member-row">
              <div>
                <b>{member.email}</b>
                <p className="muted small">{ROLE_LABELS[member.role]}</p>
              </div>
              <button
                type="button"
                className="button secondary"
                disabled={busy}
                aria-label={`${TEAM_TEXT.restore} ${member.email}`}
                onClick={() => onRestore(member)}
              >
                {TEAM_TEXT.restore}
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
