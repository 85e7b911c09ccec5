import type { StoreRecord } from "../model/stores";
import { STORE_TEXT } from "../texts";

export interface DisconnectConfirmProps {
  store: StoreRecord;
  busy: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

export function DisconnectConfirm({ store, busy, onConfirm, onCancel }: DisconnectConfirmProps) {
  return (
    <div role="group" className="store-confirm" aria-label={STORE_TEXT.confirmGroup(store.name)}>
      <p>
        <b>{STORE_TEXT.confirmQuestion(store.name)}</b>
      </p>
      <p className="small">{STORE_TEXT.confirmText}</p>
      <div className="store-actions">
        <button type="button" className="button warning-text" disabled={busy} onClick={onConfirm}>
          {STORE_TEXT.confirmButton(store.name)}
        </button>
        <button type="button" className="button secondary" disabled={busy} onClick={onCancel}>
          {STORE_TEXT.cancel}
        </button>
      </div>
    </div>
  );
}
