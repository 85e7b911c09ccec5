// The audit section: the company's recorded actions in the service's order,
// loaded when the section is opened and again with every refresh.
import "./audit.css";
import { shownValue, useDelayedLoad } from "../../shared/delayedLoad";
import { formatDateTime } from "../../shared/format";
import type { PanelBaseProps } from "../../shared/panelProps";
import { AUDIT_PATH } from "./api/audit";
import { actorText, detailsAreData, detailsText, readAudit } from "./model/audit";
import { AUDIT_TEXT } from "./texts";
import { ListPlaceholder } from "../../shared/ui/ListPlaceholder";

export interface AuditPanelProps extends PanelBaseProps {
  /** The data revision: a forced refresh moves it and the entries load again. */
  revision: number;
  reportBackground: (failure: unknown) => void;
}

export default function AuditPanel({ request, revision, reportBackground }: AuditPanelProps) {
  // A failed load keeps the previous entries and goes to the shell's error notice.
  const loaded = useDelayedLoad(request, AUDIT_PATH, revision, 0, readAudit, { onFailure: reportBackground });
  const entries = shownValue(loaded);

  return (
    <section className="panel audit">
      <h2>{AUDIT_TEXT.heading}</h2>
      {entries === undefined || entries.length === 0 ? (
        <ListPlaceholder
          state={entries === undefined ? loaded.state : "ready"}
          loading={AUDIT_TEXT.loading}
          failed={AUDIT_TEXT.failed}
          empty={AUDIT_TEXT.empty}
        />
      ) : (
        <table className="audit-table">
          <thead>
            <tr>
              <th>{AUDIT_TEXT.columns.time}</th>
              <th>{AUDIT_TEXT.columns.action}</th>
              <th>{AUDIT_TEXT.columns.user}</th>
              <th>{AUDIT_TEXT.columns.details}</th>
            </tr>
          </thead>
          <tbody>
            {entries.map((entry) => {
              const details = detailsText(entry.details);
              return (
                <tr key={entry.id}>
                  <td>{formatDateTime(entry.createdAt)}</td>
                  <td>{entry.action}</td>
                  <td>
                    {entry.userId === null || entry.userEmail !== null ? actorText(entry) : <code>{actorText(entry)}</code>}
                  </td>
                  <td>
                    {detailsAreData(entry.details) ? (
                      <code className="audit-details" title={details}>
                        {details}
                      </code>
                    ) : (
                      <span className="audit-details" title={details}>
                        {details}
                      </span>
                    )}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
    </section>
  );
}
