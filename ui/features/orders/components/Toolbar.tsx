import type { Ref } from "react";
import type { Loaded } from "../../../shared/delayedLoad";
import type { Store } from "../api/orders";
import { MAX_SEARCH_LENGTH, type OrdersView } from "../model/view";
import { isStatus, sourceLabel, STATUSES } from "../model/orders";
import { SECTION_TEXT, STATUS_LABELS } from "../texts";

function storeLabel(store: Store): string {
  const source = store.source === "ozon" ? sourceLabel("ozon") : sourceLabel("wb");
  return `${source} · ${store.name}${store.archived ? SECTION_TEXT.archived : ""}`;
}

export function Toolbar({
  view,
  stores,
  busy,
  searchRef,
  onFilter,
  onExport,
}: {
  view: OrdersView;
  stores: Loaded<Store[]>;
  busy: boolean;
  searchRef: Ref<HTMLInputElement>;
  onFilter: (change: Partial<Omit<OrdersView, "page">>) => void;
  onExport: () => void;
}) {
  return (
    <div className="orders-toolbar">
      <input
        ref={searchRef}
        type="search"
        aria-label={SECTION_TEXT.searchName}
        placeholder={SECTION_TEXT.searchPlaceholder}
        maxLength={MAX_SEARCH_LENGTH}
        value={view.search}
        onChange={(event) => onFilter({ search: event.target.value })}
      />
      <select
        aria-label={SECTION_TEXT.statusFilter}
        value={view.status}
        onChange={(event) => {
          const status = event.target.value;
          onFilter({ status: isStatus(status) ? status : "all" });
        }}
      >
        <option value="all">{SECTION_TEXT.allStatuses}</option>
        {STATUSES.map((status) => (
          <option key={status} value={status}>
            {STATUS_LABELS[status]}
          </option>
        ))}
      </select>
      <select aria-label={SECTION_TEXT.storeFilter} value={view.store} onChange={(event) => onFilter({ store: event.target.value })}>
        <option value="">{SECTION_TEXT.allStores}</option>
        {stores.state !== "loading" && stores.value
          ? stores.value.map((store) => (
              <option key={store.id} value={store.id}>
                {storeLabel(store)}
              </option>
            ))
          : view.store
            ? <option value={view.store}>{SECTION_TEXT.chosenStore}</option>
            : null}
      </select>
      <select
        aria-label={SECTION_TEXT.sortName}
        value={view.sort}
        onChange={(event) => onFilter({ sort: event.target.value === "due_asc" ? "due_asc" : "created_desc" })}
      >
        <option value="created_desc">{SECTION_TEXT.sortCreated}</option>
        <option value="due_asc">{SECTION_TEXT.sortDue}</option>
      </select>
      <button type="button" className="button secondary" title={SECTION_TEXT.exportHint} disabled={busy} onClick={onExport}>
        {SECTION_TEXT.export}
      </button>
    </div>
  );
}
