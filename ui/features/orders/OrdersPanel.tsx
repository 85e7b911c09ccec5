// The orders section: one page of 25 orders filtered, searched and sorted by
// the service, the export and the import. "Открыть" hands an order to the
// shell, which shows its warehouse card in place of this section.
import { useEffect, useRef } from "react";
import { shownValue, useDelayedLoad } from "../../shared/delayedLoad";
import { isManaging } from "../../shared/profile";
import { saveTextFile } from "../../shared/saveFile";
import { exportOrders, readMembers, readOrdersPage, readStores } from "./api/orders";
import { ImportBlock } from "./components/ImportBlock";
import { OrderTable } from "./components/OrderTable";
import { Pager } from "./components/Pager";
import { Toolbar } from "./components/Toolbar";
import { useHeldRows } from "./hooks/useHeldRows";
import { useOrderChange } from "./hooks/useOrderChange";
import { pageCount } from "./model/orders";
import { exportPath, pageDelay, pagePath, withFilter } from "./model/view";
import type { OrdersPanelProps } from "./props";
import { ORDERS_TEXT, SECTION_TEXT } from "./texts";
import "./orders.css";

/**
 * The export file starts with the byte order mark the service sends: reading
 * the answer as text drops it, and without it the spreadsheet programs of
 * Russian offices show the letters as mojibake.
 */
const withBom = (text: string) => (text.startsWith("\uFEFF") ? text : "\uFEFF" + text);

export default function OrdersPanel(props: OrdersPanelProps) {
  const { request, role, userId, busy, runBusy, view, onViewChange, revision, focusSearch } = props;
  const members = readMembers(props.members);
  const onChange = useOrderChange(props);
  const searchRef = useRef<HTMLInputElement>(null);

  const failedText = { failedText: ORDERS_TEXT.loadFailed };
  // A reload keeps the rows shown (and what is being typed in them) until its answer is in.
  const page = useDelayedLoad(request, pagePath(view), revision, pageDelay(view), readOrdersPage, failedText);
  const stores = useDelayedLoad(request, "/orders/stores", revision, 0, readStores, failedText);
  const rows = shownValue(page);
  const held = useHeldRows(view, rows?.items, onChange);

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
      saveTextFile(ORDERS_TEXT.exportFile, withBom(await exportOrders(request, exportPath(view))), "text/csv;charset=utf-8");
    });

  return (
    <section className="orders-section">
      <Toolbar view={view} stores={stores} busy={busy} searchRef={searchRef} onFilter={filter} onExport={exportCsv} />
      {stores.state === "error" ? (
        <p role="alert" className="notice error">
          {SECTION_TEXT.storesFailed + stores.message}
        </p>
      ) : null}
      {page.state === "error" ? (
        <p role="alert" className="notice error">
          {page.message}
        </p>
      ) : null}
      {rows === undefined || lowering ? (
        page.state === "error" ? null : (
          <p role="status" className="muted">
            {SECTION_TEXT.loading}
          </p>
        )
      ) : (
        <>
          <OrderTable
            orders={held.rows ?? rows.items}
            members={members}
            permissions={{ role, userId }}
            busy={busy}
            serverNow={props.serverClock()}
            empty={{ title: SECTION_TEXT.emptyTitle, text: SECTION_TEXT.emptyText }}
            onChange={held.onChange}
            onOpen={(order) => props.onOpenOrder(order.id)}
          />
          <Pager
            page={view.page}
            count={pageCount(rows.total)}
            total={rows.total}
            busy={busy}
            onPage={(next) => onViewChange((current) => ({ ...current, page: next }))}
          />
        </>
      )}
      {isManaging(role) ? <ImportBlock {...props} /> : null}
    </section>
  );
}
