import { useLayoutEffect, useRef, useState } from "react";
import { formatDateTime } from "../../../shared/format";
import { resolveIssue } from "../api/issues";
import { issueLine, mayOpenOrder, mayResolve, openIssues, orderNumber } from "../model/issues";
import type { IssuesPanelProps } from "../props";
import { ISSUES_TEXT } from "../texts";

type IssueListProps = Pick<
  IssuesPanelProps,
  "role" | "userId" | "busy" | "runBusy" | "refresh" | "issues" | "focusHeading" | "onOpenOrder"
>;

export function IssueList({ role, userId, busy, runBusy, refresh, issues, focusHeading, onOpenOrder }: IssueListProps) {
  const heading = useRef<HTMLHeadingElement>(null);
  // Focus in the same commit that draws the list, before anything else can take it.
  useLayoutEffect(() => {
    if (focusHeading) heading.current?.focus();
  }, [focusHeading]);

  // Resolving is final: the button asks once, in its own row.
  const [asking, setAsking] = useState<string | null>(null);
  const resolve = (id: string) =>
    void runBusy(async (call) => {
      setAsking(null);
      await resolveIssue(call, id);
      await refresh();
    });

  const shown = openIssues(issues.list);
  return (
    <section className="panel issue-list">
      <h2 ref={heading} tabIndex={-1}>
        {ISSUES_TEXT.heading}
      </h2>
      {issues.state === "loading" ? (
        <p className="muted" role="status">
          {ISSUES_TEXT.loading}
        </p>
      ) : issues.state === "error" && shown.length === 0 ? (
        <p className="notice warning" role="alert">
          {ISSUES_TEXT.failed}
        </p>
      ) : shown.length === 0 ? (
        <p className="muted">{ISSUES_TEXT.none}</p>
      ) : (
        <>
        {/* A failed refresh keeps the rows it had and says so above them. */}
        {issues.state === "error" ? (
          <p className="notice warning" role="alert">
            {ISSUES_TEXT.failed}
          </p>
        ) : null}
        <ul className="issue-rows">
          {shown.map((issue) => {
            const id = String(issue.id ?? "");
            const line = issueLine(issue);
            return (
              <li key={id} className="issue-row">
                <div>
                  <b>{String(issue.message ?? "")}</b>
                  {line ? <p className="muted small">{line}</p> : null}
                  {issue.deadlineAt ? (
                    <p className="small">
                      {ISSUES_TEXT.deadline}
                      {formatDateTime(issue.deadlineAt as string)}
                    </p>
                  ) : null}
                  <p className="muted small">
                    {ISSUES_TEXT.detected}
                    {formatDateTime(issue.createdAt as string)}
                  </p>
                </div>
                <div className="issue-actions">
                  {mayOpenOrder(issue, role, userId) ? (
                    <button
                      type="button"
                      className="button secondary"
                      disabled={busy}
                      aria-label={`${ISSUES_TEXT.openOrder} ${orderNumber(issue)}`}
                      onClick={() => onOpenOrder(String(issue.orderId))}
                    >
                      {ISSUES_TEXT.openOrder}
                    </button>
                  ) : null}
                  {mayResolve(role) && asking !== id ? (
                    <button type="button" className="button secondary" disabled={busy} onClick={() => setAsking(id)}>
                      {ISSUES_TEXT.resolve}
                    </button>
                  ) : null}
                </div>
                {mayResolve(role) && asking === id ? (
                  <div className="issue-confirm" role="group" aria-label={ISSUES_TEXT.resolve}>
                    <p>{ISSUES_TEXT.resolveQuestion}</p>
                    <button type="button" className="button primary" disabled={busy} onClick={() => resolve(id)}>
                      {ISSUES_TEXT.resolveConfirm}
                    </button>
                    <button type="button" className="button secondary" onClick={() => setAsking(null)}>
                      {ISSUES_TEXT.resolveCancel}
                    </button>
                  </div>
                ) : null}
              </li>
            );
          })}
        </ul>
        </>
      )}
    </section>
  );
}
