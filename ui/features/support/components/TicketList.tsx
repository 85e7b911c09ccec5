import { formatDateTimeFull } from "../../../shared/format";
import { isOpen, PAGE_SIZE } from "../model/tickets";
import type { Support } from "../model/useSupport";
import { SUPPORT_TEXT as T } from "../texts";

export function TicketList({ panel }: { panel: Support }) {
  const { tickets, list, busy, page } = panel;
  return (
    <>
      <button type="button" className="button secondary" disabled={busy} onClick={() => void panel.refresh()}>
        {T.refresh}
      </button>
      {list.state === "loading" ? (
        <p className="muted" role="status">
          {T.loading}
        </p>
      ) : list.state === "error" ? (
        <p className="muted">{T.loadFailed}</p>
      ) : tickets.length === 0 ? (
        <p className="muted">{T.empty}</p>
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
