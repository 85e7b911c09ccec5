// The issues section: the shift plan and the open synchronisation failures
// for the managing roles, and the open order issues for everyone.
import "./issues.css";
import { isManaging } from "../../shared/profile";
import { IssueList } from "./components/IssueList";
import { ShiftPlan } from "./components/ShiftPlan";
import { SyncFailureHistory } from "../../shared/ui/SyncFailureHistory";
import type { IssuesPanelProps } from "./props";

export type { IssuesPanelProps } from "./props";

export default function IssuesPanel(props: IssuesPanelProps) {
  const managing = isManaging(props.role);
  return (
    <div className="issues-section">
      {managing ? (
        <ShiftPlan
          key={props.planKey}
          request={props.request}
          revision={props.revision}
          disabled={props.busy}
          onAssigned={() => props.refresh().catch(props.reportBackground)}
        />
      ) : null}
      <IssueList {...props} />
      {managing ? <SyncFailureHistory history={props.syncFailures} openStores={props.onOpenStores} /> : null}
    </div>
  );
}
