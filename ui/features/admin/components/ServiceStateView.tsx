import { formatNumber } from "../../../shared/format";
import type { AdminPanelState } from "../hooks/useAdminPanel";
import { failuresLine, workerLine } from "../model/operations";
import { ADMIN_TEXT as T } from "../texts";

/** "Состояние сервиса": the reload button, the error, and the service state once loaded. */
export function ServiceStateView({ panel }: { panel: AdminPanelState }) {
  const { state } = panel;
  return (
    <section className="panel admin-state">
      <div className="admin-heading">
        <h2>{T.stateTitle}</h2>
        <button type="button" className="button secondary" disabled={panel.busy} onClick={panel.reload}>
          {T.refresh}
        </button>
      </div>
      {panel.error ? (
        <p role="alert" className="notice error">
          {panel.error}
        </p>
      ) : null}
      {state ? (
        <>
          <div className="admin-metrics">
            <div className="admin-metric">
              <span className="muted small">{T.users}</span>
              <b>{formatNumber(state.users)}</b>
            </div>
            <div className="admin-metric">
              <span className="muted small">{T.openTickets}</span>
              <b>{formatNumber(state.openTickets)}</b>
            </div>
          </div>
          <p>{workerLine(state.worker)}</p>
          <p>{failuresLine(state.failures)}</p>
        </>
      ) : null}
    </section>
  );
}
