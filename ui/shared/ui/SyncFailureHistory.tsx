// The synchronisation failures of the shell's list: the open ones on the
// issues tab; `closed` lists the closed ones instead (notifications tab).
// It makes no calls: the shell loads the list with every full refresh.
import "./SyncFailureHistory.css";
import { formatDateTime, formatNumber } from "../format";
import { sourceName } from "../sources";
import { SYNC_ERROR_TEXT, SYNC_TEXT } from "./SyncFailureHistory.texts";

/** The shell's failure list with its load state. */
export interface SyncFailureList {
  state: "loading" | "ready" | "error";
  list: Record<string, unknown>[];
}

export interface SyncFailureHistoryProps {
  history: SyncFailureList;
  closed?: boolean;
  openStores?: () => void;
}

const isClosed = (incident: Record<string, unknown>) =>
  typeof incident.resolvedAt === "string" ? incident.resolvedAt !== "" : Boolean(incident.resolvedAt);

function Time({ value }: { value: unknown }) {
  const raw = typeof value === "string" ? value : "";
  return <time dateTime={raw}>{formatDateTime(raw)}</time>;
}

function IncidentRow({ incident }: { incident: Record<string, unknown> }) {
  const code = String(incident.errorCode ?? "");
  const occurrences = typeof incident.occurrences === "number" ? incident.occurrences : 0;
  return (
    <li>
      <b>
        {sourceName(incident.provider) ?? ""} · {String(incident.connectionName ?? "")}
      </b>
      <p className="small">
        {Object.hasOwn(SYNC_ERROR_TEXT, code) ? SYNC_ERROR_TEXT[code] : SYNC_TEXT.unknownCode} · <code>{code}</code>
      </p>
      <p className="muted small">
        {SYNC_TEXT.attempts(formatNumber(occurrences))}
        <Time value={incident.lastFailedAt} />
      </p>
      {isClosed(incident) ? (
        <p className="muted small">
          {SYNC_TEXT.closedAt}
          <Time value={incident.resolvedAt} />
        </p>
      ) : null}
    </li>
  );
}

export function SyncFailureHistory({ history, closed = false, openStores }: SyncFailureHistoryProps) {
  const shown = history.list.filter((incident) => isClosed(incident) === closed);
  return (
    <section className="panel sync-failures">
      <div className="panel-head">
        <h2>{closed ? SYNC_TEXT.closedTitle : SYNC_TEXT.openTitle}</h2>
        {openStores ? (
          <button type="button" className="link-button" onClick={openStores}>
            {SYNC_TEXT.openStores}
          </button>
        ) : null}
      </div>
      {history.state === "loading" ? (
        <p className="muted" role="status">
          {SYNC_TEXT.loading}
        </p>
      ) : history.state === "error" && shown.length === 0 ? (
        <p className="notice warning">{SYNC_TEXT.failed}</p>
      ) : shown.length === 0 ? (
        <p className="muted">{closed ? SYNC_TEXT.noneClosed : SYNC_TEXT.noneOpen}</p>
      ) : (
        <>
          {/* A failed refresh keeps the rows it had and says so above them. */}
          {history.state === "error" ? <p className="notice warning">{SYNC_TEXT.failed}</p> : null}
          <ul className="sync-rows">
            {shown.map((incident, index) => (
              <IncidentRow key={String(incident.id ?? index)} incident={incident} />
            ))}
          </ul>
        </>
      )}
    </section>
  );
}
