import { formatNumber } from "../../../shared/format";
import type { AdminPanelState } from "../hooks/useAdminPanel";
import { failuresLine, workerLine } from "../model/operations";
import { ADMIN_TEXT as T } from "../texts";
import { SectionHeading } from "./SectionHeading";

/** "Состояние сервиса": the reload button, the error, and the service state once loaded. */
export function ServiceStateView({ panel }: { panel: AdminPanelState }) {
  const { state } = panel;
  return (
    <section className="panel admin-state">
      <SectionHeading title={T.stateTitle} refresh={T.refresh} busy={panel.busy} onRefresh={panel.reload} />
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
