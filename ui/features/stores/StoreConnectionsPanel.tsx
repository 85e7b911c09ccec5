// The stores of one marketplace: the list with its cards, manual
// synchronisation for owners and managers, and the owner's form and
// disconnect confirmation. Keys are only ever sent, never shown.
import "./stores.css";
import { Notices } from "../../shared/ui/Notices";
import { DisconnectConfirm } from "./components/DisconnectConfirm";
import { StoreCard } from "./components/StoreCard";
import { StoreForm } from "./components/StoreForm";
import { belowLimit, connectedCount, displayName, formTitle } from "./model/stores";
import { useStorePanel } from "./model/useStorePanel";
import type { StoreConnectionsPanelProps } from "./props";
import { STORE_TEXT } from "./texts";

export type { StoreConnectionsPanelProps } from "./props";

export default function StoreConnectionsPanel({ request, marketplace, owner, onSync }: StoreConnectionsPanelProps) {
  const panel = useStorePanel(request, marketplace, owner, onSync);
  const { list, busy } = panel;
  const display = displayName(marketplace);
  const free = belowLimit(list);
  return (
    <section className="panel store-panel">
      <div className="store-heading">
        <div>
          <p className="eyebrow">{STORE_TEXT.upperLine(display)}</p>
          <h2>{STORE_TEXT.heading(display)}</h2>
        </div>
        <button type="button" className="button secondary" disabled={busy} onClick={panel.refresh}>
          {STORE_TEXT.refresh}
        </button>
      </div>
      <p className="muted small">{STORE_TEXT.intro}</p>
      <Notices error={panel.error} success={panel.success} />
      {list === null && !panel.error ? <p className="muted">{STORE_TEXT.loading}</p> : null}
      {list !== null ? (
        <>
          <div className="store-badges">
            <span className="badge">{STORE_TEXT.count(connectedCount(list), list.limit)}</span>
            <span className={list.enabled ? "badge" : "badge warning"}>
              {list.enabled ? STORE_TEXT.syncOn : STORE_TEXT.syncOff}
            </span>
          </div>
          {list.stores.length === 0 ? <p className="muted">{STORE_TEXT.none}</p> : null}
          {list.stores.map((store) => (
            <StoreCard
              key={store.id}
              store={store}
              owner={owner}
              busy={busy}
              syncEnabled={list.enabled}
              belowLimit={free}
              onSync={() => panel.sync(store)}
              onEdit={() => panel.openForm(store)}
              onDisconnect={() => panel.askDisconnect(store)}
            />
          ))}
          {owner ? (
            <button type="button" className="button" disabled={busy || !free} onClick={() => panel.openForm(null)}>
              {STORE_TEXT.add(display)}
            </button>
          ) : null}
        </>
      ) : null}
      {owner && panel.target.kind !== "closed" ? (
        <StoreForm
          marketplace={marketplace}
          title={formTitle(marketplace, panel.edited)}
          fields={panel.fields}
          busy={busy}
          ready={panel.ready}
          onChange={panel.setFields}
          onSave={panel.save}
          onCancel={panel.closeForm}
        />
      ) : null}
      {owner && panel.confirmingStore ? (
        <DisconnectConfirm
          store={panel.confirmingStore}
          busy={busy}
          onConfirm={() => panel.confirmingStore && panel.disconnect(panel.confirmingStore)}
          onCancel={panel.cancelDisconnect}
        />
      ) : null}
      {owner ? null : <p className="muted small">{STORE_TEXT.managerNote}</p>}
    </section>
  );
}
