import { useId } from "react";
import { formatDateTimeFull } from "../../../shared/format";
import type { StoreRecord } from "../model/stores";
import { STORE_TEXT } from "../texts";

export interface StoreCardProps {
  store: StoreRecord;
  owner: boolean;
  busy: boolean;
  /** Synchronisation is switched on at the service. */
  syncEnabled: boolean;
  /** A store without a key may be connected again. */
  belowLimit: boolean;
  onSync: () => void;
  onEdit: () => void;
  onDisconnect: () => void;
}

export function StoreCard({ store, owner, busy, syncEnabled, belowLimit, onSync, onEdit, onDisconnect }: StoreCardProps) {
  const reasonId = useId();
  // A sync that cannot be started says why; a next attempt is promised only when the service will make one.
  const reason = !syncEnabled ? STORE_TEXT.syncOffReason : !store.connected ? STORE_TEXT.disconnectedReason : "";
  const nextAttempt = syncEnabled && store.connected ? store.nextSyncAt : null;
  return (
    <article className="store-card" aria-label={STORE_TEXT.card(store.name)}>
      <div className="store-card-head">
        <h3>{store.name}</h3>
        <span className={store.connected ? "badge" : "badge warning"}>
          {store.connected ? STORE_TEXT.keySaved : STORE_TEXT.disconnected}
        </span>
      </div>
      <p className="muted small">
        {STORE_TEXT.lastSync}
        {formatDateTimeFull(store.lastSyncedAt)}
        {nextAttempt ? STORE_TEXT.nextSync + formatDateTimeFull(nextAttempt) : null}
      </p>
      {store.syncing ? <p className="small">{STORE_TEXT.syncing}</p> : null}
      {store.lastError ? <p className="small warning-text">{STORE_TEXT.lastError + store.lastError}</p> : null}
      <div className="store-actions">
        <button
          type="button"
          className="button small"
          disabled={busy || reason !== ""}
          aria-describedby={reason ? reasonId : undefined}
          onClick={onSync}
        >
          {STORE_TEXT.sync(store.name)}
        </button>
        {owner ? (
          <button
            type="button"
            className="button small secondary"
            disabled={busy || (!store.connected && !belowLimit)}
            onClick={onEdit}
          >
            {store.connected ? STORE_TEXT.change : STORE_TEXT.reconnect}
          </button>
        ) : null}
        {owner && store.connected ? (
          <button type="button" className="button small secondary warning-text" disabled={busy} onClick={onDisconnect}>
            {STORE_TEXT.disconnect}
          </button>
        ) : null}
      </div>
      {reason ? (
        <p id={reasonId} className="small muted store-sync-reason">
          {reason}
        </p>
      ) : null}
    </article>
  );
}
