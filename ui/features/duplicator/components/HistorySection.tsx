import { memo } from "react";
import { formatDateTimeFull } from "../../../shared/format";
import type { HistoryIntent } from "../api/km";
import { KM_TEXT, STATE_LABELS } from "../texts";
import { ListPlaceholder, type ListState } from "../../../shared/ui/ListPlaceholder";

interface HistorySectionProps {
  history: HistoryIntent[];
  /** "loading" until the first answer, "error" when none could be read. */
  historyState: ListState;
  loading: boolean;
  busy: boolean;
  mayPrint: boolean;
  accessAllowed: boolean;
  onRefresh: () => Promise<void>;
  onCheck: (id: string) => void;
  onReprint: (id: string) => void;
}

// Up to 50 rows: kept out of the panel's frequent redraws (the 250 ms clock, every action step).
export const HistorySection = memo(function HistorySection(props: HistorySectionProps) {
  const { history, historyState, loading, busy, mayPrint, accessAllowed, onRefresh, onCheck, onReprint } = props;
  return (
    <section className="km-history" aria-labelledby="km-history-heading">
      <h3 id="km-history-heading">{KM_TEXT.historyHeading}</h3>
      <button type="button" className="button small" disabled={loading} onClick={() => void onRefresh()}>
        {loading ? KM_TEXT.historyLoading : KM_TEXT.historyRefresh}
      </button>
      <p className="hint">{KM_TEXT.historyNote}</p>
      {history.length === 0 ? (
        <ListPlaceholder
          state={historyState}
          loading={KM_TEXT.historyFirstLoad}
          failed={KM_TEXT.historyFailed}
          empty={KM_TEXT.historyEmpty}
        />
      ) : (
        <table className="km-table">
          <thead>
            <tr>
              {KM_TEXT.columns.map((column) => (
                <th key={column}>{column}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {history.map((intent) => {
              const state = typeof intent.state === "string" ? intent.state : "";
              const checkable = state === "claimed" || state === "spooled" || state === "unknown";
              const verifiedAt = typeof intent.scanVerifiedAt === "string" ? intent.scanVerifiedAt : "";
              return (
                <tr key={intent.id}>
                  <td>{formatDateTimeFull(typeof intent.createdAt === "string" ? intent.createdAt : null)}</td>
                  <td>
                    {STATE_LABELS[state] ?? state}
                    {typeof intent.jobId === "number" && (
                      <small className="km-tag">
                        {KM_TEXT.windowsJob}
                        {intent.jobId}
                      </small>
                    )}
                    {typeof intent.reprintOf === "string" && intent.reprintOf !== "" && (
                      <small className="km-tag">{KM_TEXT.reprintMark}</small>
                    )}
                  </td>
                  <td>{verifiedAt ? `${KM_TEXT.verifiedAt}${formatDateTimeFull(verifiedAt)}` : KM_TEXT.notVerified}</td>
                  <td className="km-row-actions">
                    {checkable && (
                      <button
                        type="button"
                        className="link-button"
                        disabled={busy || !mayPrint}
                        onClick={() => onCheck(intent.id)}
                      >
                        {KM_TEXT.checkLabel}
                      </button>
                    )}
                    <button
                      type="button"
                      className="link-button"
                      disabled={busy || !mayPrint || !accessAllowed}
                      onClick={() => onReprint(intent.id)}
                    >
                      {KM_TEXT.reprintRow}
                    </button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
    </section>
  );
});
