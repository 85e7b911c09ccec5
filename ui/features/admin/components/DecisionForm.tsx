import type { FormEvent } from "react";
import type { AdminPanelState } from "../hooks/useAdminPanel";
import { REASON_MAX, reasonReady, type Decision } from "../model/lists";
import { ADMIN_TEXT as T, fill } from "../texts";

/** The block or unblock decision for one user, with its required reason. */
export function DecisionForm({ panel, decision }: { panel: AdminPanelState; decision: Decision }) {
  const suspend = decision.action === "suspend";
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (reasonReady(panel.reason)) void panel.submitDecision();
  };
  return (
    <form className="admin-decision" onSubmit={submit}>
      <h3>{fill(suspend ? T.suspendTitle : T.restoreTitle, { email: decision.email })}</h3>
      <p>{suspend ? T.suspendText : T.restoreText}</p>
      <label className="field">
        <span>{T.reason}</span>
        <textarea
          value={panel.reason}
          required
          minLength={10}
          maxLength={REASON_MAX}
          disabled={panel.busy}
          onChange={(event) => panel.setReason(event.target.value)}
        />
      </label>
      <div className="admin-actions">
        <button
          type="submit"
          className={suspend ? "button warning-text" : "button"}
          disabled={panel.busy || !reasonReady(panel.reason)}
        >
          {suspend ? T.confirmSuspend : T.confirmRestore}
        </button>
        <button type="button" className="button secondary" onClick={panel.closeDecision}>
          {T.cancel}
        </button>
      </div>
    </form>
  );
}
