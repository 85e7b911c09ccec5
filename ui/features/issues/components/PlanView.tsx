// A computed plan: the forecast box, the proposed assignments and the apply button.
import { formatDateTime, formatNumber } from "../../../shared/format";
import { marketplaceLabel } from "../model/issues";
import { estimateLine, itemMark, showsForecast, type Plan } from "../model/plan";
import { PLAN_TEXT } from "../texts";

export interface PlanViewProps {
  plan: Plan;
  stale: boolean;
  applying: boolean;
  applyDisabled: boolean;
  onApply: () => void;
}

export function PlanView({ plan, stale, applying, applyDisabled, onApply }: PlanViewProps) {
  const { forecast, items } = plan;
  return (
    <div className="plan-view">
      {items.length === 0 ? (
        <p className="muted">{plan.availableWorkers ? PLAN_TEXT.noItems : PLAN_TEXT.noWorkers}</p>
      ) : null}
      {showsForecast(plan) ? (
        <div className="forecast-box">
          <p>
            {PLAN_TEXT.riskNow}
            <b>{formatNumber(forecast.riskNow)}</b>
          </p>
          <p>
            {PLAN_TEXT.riskExtra}
            <b>{formatNumber(forecast.riskWithExtraWorker)}</b>
          </p>
          <p>
            {PLAN_TEXT.overduePrefix}
            {formatNumber(forecast.overdueCount)}
            {PLAN_TEXT.overdueSuffix}
          </p>
          <p>{estimateLine(forecast)}</p>
          <p className="muted small">
            {PLAN_TEXT.modelPrefix}
            {formatDateTime(forecast.modelAt)}
            {PLAN_TEXT.modelSuffix}
          </p>
        </div>
      ) : null}
      {items.length > 0 ? (
        <>
          <table aria-label={PLAN_TEXT.table}>
            <thead>
              <tr>
                <th>{PLAN_TEXT.columns.order}</th>
                <th>{PLAN_TEXT.columns.due}</th>
                <th>{PLAN_TEXT.columns.projected}</th>
                <th>{PLAN_TEXT.columns.assignee}</th>
              </tr>
            </thead>
            <tbody>
              {items.map((item) => {
                const mark = itemMark(item, forecast.modelAt);
                const where = [item.source ? marketplaceLabel(item.source) : "", item.connectionName]
                  .filter(Boolean)
                  .join(" · ");
                return (
                  <tr key={item.orderId}>
                    <td>
                      {item.externalId}
                      {where ? <div className="muted small">{where}</div> : null}
                    </td>
                    <td>{formatDateTime(item.dueAt)}</td>
                    <td>
                      {formatDateTime(item.projectedAt)}
                      {mark ? <div className="small warning-text">{mark}</div> : null}
                    </td>
                    <td>{item.assigneeEmail}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
          {stale ? (
            <p className="notice warning" role="status">
              {PLAN_TEXT.stale}
            </p>
          ) : null}
          <button type="button" className="button primary" disabled={applyDisabled} onClick={onApply}>
            {applying ? PLAN_TEXT.applying : PLAN_TEXT.apply}
          </button>
        </>
      ) : null}
    </div>
  );
}
