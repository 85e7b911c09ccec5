import type { FormEvent } from "react";
import type { Support } from "../model/useSupport";
import { SUPPORT_TEXT as T } from "../texts";

const within = (text: string, min: number, max: number) => text.length >= min && text.length <= max;

export function NewTicketForm({ panel }: { panel: Support }) {
  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (!within(panel.subject, 3, 150) || !within(panel.message, 3, 4000)) {
      event.currentTarget.reportValidity();
      return;
    }
    void panel.create();
  };
  return (
    <form className="support-form" onSubmit={submit} aria-label={T.newTicket}>
      <h3>{T.newTicket}</h3>
      <label>
        {T.subject}
        <input
          required
          minLength={3}
          maxLength={150}
          value={panel.subject}
          onChange={(event) => panel.setSubject(event.target.value)}
        />
      </label>
      <label>
        {T.message}
        <textarea
          required
          minLength={3}
          maxLength={4000}
          rows={4}
          value={panel.message}
          onChange={(event) => panel.setMessage(event.target.value)}
        />
      </label>
      <button type="submit" className="button primary" disabled={panel.busy}>
        {T.create}
      </button>
    </form>
  );
}
