// A read-only summary of the company's work, counted by the service over all its records; the panel
// derives a few shares and formats the figures.
import "./analytics.css";
import { formatDateTimeFull } from "../../shared/format";
import type { PanelBaseProps } from "../../shared/panelProps";
import { MetricCards, Processing, ScanControl, Speed, Warehouses } from "./components/Figures";
import { useSummary } from "./model/useSummary";
import { ANALYTICS_TEXT as T } from "./texts";

export interface AnalyticsPanelProps extends PanelBaseProps {
  /** The workspace's data revision: each refresh loads the summary again. */
  revision?: number;
}

export default function AnalyticsPanel({ request, revision = 0 }: AnalyticsPanelProps) {
  const { summary, error, loading, reload } = useSummary(request, revision);
  const alert = error ? (
    <p role="alert" className="notice error">
      {error}
    </p>
  ) : null;
  if (summary === null) {
    return (
      <div className="panel">
        {alert ?? <p className="muted">{T.loading}</p>}
        {error ? (
          <button type="button" className="button secondary" disabled={loading} onClick={reload}>
            {T.retry}
          </button>
        ) : null}
      </div>
    );
  }
  return (
    <div className="analytics-panel">
      {alert}
      <MetricCards summary={summary} />
      {summary.processing ? <Speed processing={summary.processing} /> : null}
      <div className="analytics-columns">
        <Processing summary={summary} />
        <ScanControl summary={summary} />
      </div>
      <Warehouses summary={summary} />
      <div className="analytics-footer">
        <p className="muted small">{T.asOf(formatDateTimeFull(summary.asOf))}</p>
        <button type="button" className="button secondary" disabled={loading} onClick={reload}>
          {loading ? T.refreshing : T.refresh}
        </button>
      </div>
    </div>
  );
}
