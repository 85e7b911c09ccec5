import { useState, type FormEvent } from "react";
import { formatDateTimeFull } from "../../../shared/format";
import { authorLabel, isOpen, type TicketDetail } from "../model/tickets";
import type { Support } from "../model/useSupport";
import { SUPPORT_TEXT as T } from "../texts";

export function Conversation({ detail, panel }: { detail: TicketDetail; panel: Support }) {
  const { ticket, messages } = detail;
  // Closing is final: the button asks once, right where it was pressed.
  const [confirming, setConfirming] = useState(false);
  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (panel.reply.length < 1 || panel.reply.length > 4000) {
      event.currentTarget.reportValidity();
      return;
    }
    void panel.sendReply(ticket.id);
  };
  return (
    <>
      <h2>{ticket.subject}</h2>
      <ol className="support-messages">
        {messages.map((m) => (
          <li key={m.id} className="support-message">
            <p className="muted small">
              {authorLabel(m)} · {formatDateTimeFull(m.createdAt)}
            </p>
            <p className="support-body">{m.body}</p>
          </li>
        ))}
      </ol>
      {isOpen(ticket.status) ? (
        <>
          <form className="support-form" onSubmit={submit}>
            <label>
              {T.reply}
              <textarea
                required
                maxLength={4000}
                rows={3}
                value={panel.reply}
                onChange={(event) => panel.setReply(event.target.value)}
              />
            </label>
            <button type="submit" className="button primary" disabled={panel.busy}>
              {T.addReply}
            </button>
          </form>
          {confirming ? (
            <div className="support-confirm" role="group" aria-label={T.close}>
              <p>{T.closeQuestion}</p>
              <button
                type="button"
                className="button danger"
                disabled={panel.busy}
                onClick={() => {
                  setConfirming(false);
                  void panel.close(ticket.id);
                }}
              >
                {T.closeConfirm}
              </button>
              <button type="button" className="button secondary" onClick={() => setConfirming(false)}>
                {T.closeCancel}
              </button>
            </div>
          ) : (
            <button type="button" className="button secondary" disabled={panel.busy} onClick={() => setConfirming(true)}>
              {T.close}
            </button>
          )}
        </>
      ) : (
        <p className="muted">{T.closedTicket}</p>
      )}
    </>
  );
}
