import { formatDateTimeFull } from "../../../shared/format";
import { isOpen, PAGE_SIZE } from "../model/tickets";
import type { Support } from "../model/useSupport";
import { SUPPORT_TEXT as T } from "../texts";
import { ListPlaceholder } from "../../../shared/ui/ListPlaceholder";

export function TicketList({ panel }: { panel: Support }) {
  const { tickets, list, busy, page } = panel;
  return (
    <>
      <button type="button" className="button secondary" disabled={busy} onClick={() => void panel.refresh()}>
        {T.refresh}
      </button>
      {tickets.length === 0 ? (
        <ListPlaceholder state={list.state} loading={T.loading} failed={T.loadFailed} empty={T.empty} />
      ) : (
        <ul className="support-tickets">
          {tickets.map((t) => (
            <li key={t.id}>
              {/* Rows stay usable while an action runs; only the newest opening is shown. */}
              <button
                type="button"
                className={panel.detail?.ticket.id === t.id ? "support-ticket chosen" : "support-ticket"}
                onClick={() => void panel.open(t.id)}
              >
                <strong>{t.subject}</strong>
                <span className="muted small">
                  {isOpen(t.status) ? T.open : T.closed} · {formatDateTimeFull(t.updatedAt)}
                  {panel.administrative ? ` · ${t.tenantId}` : ""}
                </span>
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="support-pager">
        <button type="button" className="button secondary" disabled={page === 1 || busy} onClick={() => panel.goTo(page - 1)}>
          {T.back}
        </button>
        <span>{page}</span>
        <button
          type="button"
          className="button secondary"
          disabled={tickets.length < PAGE_SIZE || busy}
          onClick={() => panel.goTo(page + 1)}
        >
          {T.next}
        </button>
      </div>
    </>
  );
}
