import { formatNumber } from "../../../shared/format";
import { medianText, onTimeText, printLabel, scanFigures, type Summary } from "../model/summary";
import { ANALYTICS_TEXT as T } from "../texts";

export function MetricCards({ summary }: { summary: Summary }) {
  const cards: [string, number][] = [
    [T.total, summary.orders.total],
    [T.waiting, summary.orders.new],
    [T.overdue, summary.orders.overdue],
    [T.openIssues, summary.openIssues],
  ];
  return (
    <div className="analytics-cards">
      {cards.map(([label, value]) => (
        <section key={label} className="panel analytics-card" aria-label={label}>
          <p className="muted small">{label}</p>
          <p className="analytics-value">{formatNumber(value)}</p>
          <p className="muted small">{T.caption}</p>
        </section>
      ))}
    </div>
  );
}

export function Speed({ processing }: { processing: NonNullable<Summary["processing"]> }) {
  return (
    <section className="panel">
      <h2>{T.speedHeading}</h2>
      <dl className="analytics-rows">
        <div>
          <dt>{T.median}</dt>
          <dd>{medianText(processing.medianPickingSeconds)}</dd>
        </div>
        <div>
          <dt>{T.onTime}</dt>
          <dd>{onTimeText(processing.onTime, processing.recordedCompletions)}</dd>
        </div>
      </dl>
      <p>
        {T.speedSummary(processing.packedOrders, processing.timedOrders, processing.onTime, processing.recordedCompletions)}
      </p>
      <p className="muted small">{T.speedNote}</p>
    </section>
  );
}

export function Processing({ summary }: { summary: Summary }) {
  const max = Math.max(1, summary.orders.total);
  const rows: [string, number][] = [
    [T.statusNew, summary.orders.new],
    [T.statusPicking, summary.orders.picking],
    [T.statusPacked, summary.orders.packed],
  ];
  return (
    <section className="panel">
      <h2>{T.processingHeading}</h2>
      {rows.map(([label, value]) => (
        <div key={label} className="analytics-bar">
          <p>
            <span>{label}</span> <strong>{formatNumber(value)}</strong>
          </p>
          <progress aria-label={label} max={max} value={value} />
        </div>
      ))}
      <p>
        {T.unassigned}
        <strong>{summary.orders.unassigned}</strong>
      </p>
      <p>
        {T.operations}
        <strong>{summary.operations}</strong>
      </p>
    </section>
  );
}

export function ScanControl({ summary }: { summary: Summary }) {
  const scans = scanFigures(summary.scans);
  return (
    <section className="panel">
      <h2>{T.scanHeading}</h2>
      <p>
        {T.attempts}
        {scans.attempts}
      </p>
      <p>
        {T.mismatches}
        {scans.mismatches}
        {scans.share}
      </p>
      <p className="muted small">{T.scanNote}</p>
      <h3>{T.printHeading}</h3>
      {summary.printing.length === 0 ? (
        <p className="muted">{T.noPrintJobs}</p>
      ) : (
        <ul className="analytics-print">
          {summary.printing.map((p, index) => (
            <li key={index}>
              <span>{printLabel(p.status)}</span> <strong>{p.total}</strong>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

export function Warehouses({ summary }: { summary: Summary }) {
  return (
    <section className="panel">
      <h2>{T.warehousesHeading}</h2>
      <table className="analytics-table">
        <thead>
          <tr>
            <th>{T.warehouse}</th>
            <th>{T.warehouseTotal}</th>
            <th>{T.warehouseOpen}</th>
          </tr>
        </thead>
        <tbody>
          {summary.byWarehouse.map((w, index) => (
            <tr key={w.warehouseId || index}>
              <td>
                {w.name}
                {w.active ? "" : T.archived}
              </td>
              <td>{w.total}</td>
              <td>{w.open}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {summary.byWarehouse.length === 0 ? <p className="muted">{T.noWarehouses}</p> : null}
    </section>
  );
}
