// The orders section: one page of 25 orders filtered, searched and sorted by
// the service, the export and the import. "Открыть" hands an order to the
// shell, which shows its warehouse card in place of this section.
import { useEffect, useRef } from "react";
import { isManaging } from "../../shared/profile";
import { exportOrders, readMembers, readOrdersPage, readStores } from "./api/orders";
import { ImportBlock } from "./components/ImportBlock";
import { OrderTable } from "./components/OrderTable";
import { Pager } from "./components/Pager";
import { Toolbar } from "./components/Toolbar";
import { useDelayedLoad } from "./hooks/useDelayedLoad";
import { useOrderChange } from "./hooks/useOrderChange";
import { pageCount } from "./model/orders";
import { exportPath, pageDelay, pagePath, withFilter } from "./model/view";
import type { OrdersPanelProps } from "./props";
import { ORDERS_TEXT, SECTION_TEXT } from "./texts";
import "./orders.css";

/**
 * Offers the text as a file the user saves (the window lets its own blob:
 * links through). The file starts with the byte order mark the service sends:
 * reading the answer as text drops it, and without it the spreadsheet
 * programs of Russian offices show the letters as mojibake.
 */
function saveCsv(text: string): void {
  const bom = "\uFEFF";
  const file = text.startsWith(bom) ? text : bom + text;
  const url = URL.createObjectURL(new Blob([file], { type: "text/csv;charset=utf-8" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = ORDERS_TEXT.exportFile;
  link.rel = "noopener";
  document.body.append(link);
  link.click();
  link.remove();
  // The download has taken the data once the click is handled.
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

export default function OrdersPanel(props: OrdersPanelProps) {
  const { request, role, userId, busy, runBusy, view, onViewChange, revision, focusSearch } = props;
  const members = readMembers(props.members);
  const onChange = useOrderChange(props);
  const searchRef = useRef<HTMLInputElement>(null);

  const page = useDelayedLoad(request, pagePath(view), revision, pageDelay(view), readOrdersPage);
  const stores = useDelayedLoad(request, "/orders/stores", revision, 0, readStores);

  // A list that shrank below the current page moves back to its last page.
  const lastPage = page.state === "ready" ? pageCount(page.value.total) : null;
  const lowering = lastPage !== null && lastPage < view.page;
  useEffect(() => {
    if (lowering && lastPage !== null) onViewChange((current) => ({ ...current, page: Math.min(current.page, lastPage) }));
  }, [lowering, lastPage, onViewChange]);

  // Back from an order card: the search takes the focus.
  useEffect(() => {
    if (focusSearch) searchRef.current?.focus();
  }, [focusSearch]);

  const filter = (change: Parameters<typeof withFilter>[1]) => onViewChange((current) => withFilter(current, change));
  const exportCsv = () =>
    void runBusy(async () => {
      saveCsv(await exportOrders(request, exportPath(view)));
    });

  return (
    <section className="orders-section">
      <Toolbar view={view} stores={stores} busy={busy} searchRef={searchRef} onFilter={filter} onExport={exportCsv} />
      {stores.state === "error" ? (
        <p role="alert" className="notice error">
          {SECTION_TEXT.storesFailed + stores.message}
        </p>
      ) : null}
      {page.state === "loading" || lowering ? (
        <p role="status" className="muted">
          {SECTION_TEXT.loading}
        </p>
      ) : page.state === "error" ? (
        <p role="alert" className="notice error">
          {page.message}
        </p>
      ) : (
        <>
          <OrderTable
            orders={page.value.items}
            members={members}
            permissions={{ role, userId }}
            busy={busy}
            serverNow={props.serverClock()}
            empty={{ title: SECTION_TEXT.emptyTitle, text: SECTION_TEXT.emptyText }}
            onChange={onChange}
            onOpen={(order) => props.onOpenOrder(order.id)}
          />
          <Pager
            page={view.page}
            count={pageCount(page.value.total)}
            total={page.value.total}
            busy={busy}
            onPage={(next) => onViewChange((current) => ({ ...current, page: next }))}
          />
        </>
      )}
      {isManaging(role) ? <ImportBlock {...props} /> : null}
    </section>
  );
}
