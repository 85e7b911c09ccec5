// The team section: members with their workload, removal and restoring for
// the owner, and the owner's form for a new member account.
import "./team.css";
import { useDraft } from "../../shared/drafts";
import { createMember, removeMember, restoreMember } from "./api/team";
import { MemberList } from "./components/MemberList";
import { NewMemberForm } from "./components/NewMemberForm";
import { RemovedList } from "./components/RemovedList";
import { EMPTY_FORM, type Member, type MemberForm } from "./model/team";
import { useTeam } from "./model/useTeam";
import type { TeamPanelProps } from "./props";
import { TEAM_TEXT } from "./texts";

export type { TeamPanelProps } from "./props";

export default function TeamPanel({ request, role, busy, runBusy, reportBackground, revision, onRevision }: TeamPanelProps) {
  const { members, removed, workload } = useTeam(request, role, revision, reportBackground);
  // A draft of the session: leaving the section does not lose what was typed.
  const [form, setForm] = useDraft<MemberForm>(request, "team.newMember", EMPTY_FORM);
  const owner = role === "owner";

  // Each change moves the data revision, which reloads the lists outside the
  // action: a failed reload is a background error and never undoes the report
  // of a change the service has made.
  const remove = (member: Member) =>
    void runBusy(async (call) => {
      await removeMember(call, member.id);
      onRevision();
      return TEAM_TEXT.removed;
    });
  const restore = (member: Member) =>
    void runBusy(async (call) => {
      await restoreMember(call, member.id);
      onRevision();
      return TEAM_TEXT.restored;
    });
  const create = () =>
    void runBusy(async (call) => {
      const sent = form;
      await createMember(call, sent);
      onRevision();
      setForm((current) => (current === sent ? EMPTY_FORM : current));
      return TEAM_TEXT.created;
    });

  return (
    <div className="team-section">
      <div>
        <MemberList role={role} members={members} workload={workload} busy={busy} onRemove={remove} />
        {owner ? <RemovedList removed={removed} busy={busy} onRestore={restore} /> : null}
      </div>
      <section className="panel team-form">
        <h2>{TEAM_TEXT.formHeading}</h2>
        {owner ? (
          <NewMemberForm form={form} busy={busy} onChange={setForm} onCreate={create} />
        ) : (
          <p className="muted">{TEAM_TEXT.ownerOnly}</p>
        )}
      </section>
    </div>
  );
}
