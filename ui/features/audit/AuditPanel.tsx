// The audit section: the company's recorded actions in the service's order,
// loaded when the section is opened and again with every refresh.
import "./audit.css";
import { useEffect, useState } from "react";
import { formatDateTime } from "../../shared/format";
import { useLatestAnswer } from "../../shared/latest";
import type { PanelBaseProps } from "../../shared/panelProps";
import { fetchAudit } from "./api/audit";
import { actorText, detailsAreData, detailsText, type AuditEntry } from "./model/audit";
import { AUDIT_TEXT } from "./texts";

export interface AuditPanelProps extends PanelBaseProps {
  /** The data revision: a forced refresh moves it and the entries load again. */
  revision: number;
  reportBackground: (failure: unknown) => void;
}

export default function AuditPanel({ request, revision, reportBackground }: AuditPanelProps) {
  const [entries, setEntries] = useState<AuditEntry[]>([]);
  const latest = useLatestAnswer();

  useEffect(() => {
    const current = latest.begin();
    fetchAudit(request).then(
      (loaded) => {
        if (current()) setEntries(loaded);
      },
      // A failed load keeps the previous entries.
      (failure: unknown) => {
        if (current()) reportBackground(failure);
      },
    );
    return () => latest.drop();
  }, [request, revision, latest, reportBackground]);

  return (
    <section className="panel audit">
      <h2>{AUDIT_TEXT.heading}</h2>
      {entries.length === 0 ? (
        <p className="muted">{AUDIT_TEXT.empty}</p>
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
