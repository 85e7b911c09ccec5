import { useState, type FormEvent } from "react";
import type { ServerStatus } from "../shared/api";

const HEADINGS: Record<ServerStatus["state"], string> = {
  online: "Сервер готов",
  checking: "Проверяем сервер…",
  offline: "Сервер недоступен",
};

export function ServerCallout({
  base,
  status,
  onCheck,
}: {
  base: string;
  status: ServerStatus;
  onCheck: () => void;
}) {
  return (
    <section className={`server-callout server-${status.state}`} aria-label="Состояние сервера">
      <h3>{HEADINGS[status.state]}</h3>
      <p className="muted">Адрес: {base}</p>
      {status.message ? <p role="alert">{status.message}</p> : null}
      <button type="button" className="link-button" disabled={status.state === "checking"} onClick={onCheck}>
        Проверить соединение
      </button>
    </section>
  );
}

/**
 * The collapsed address editor. `onConnect` yields the normalised address, or
 * null when the text was refused (the shell shows why).
 */
export function AddressEditor({ base, onConnect }: { base: string; onConnect: (text: string) => string | null }) {
  // Re-seeded whenever the address changes elsewhere (the key in the callers).
  const [text, setText] = useState(base);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const normalized = onConnect(text);
    if (normalized !== null) setText(normalized);
  };
  return (
    <details className="address-editor">
      <summary>Адрес сервера</summary>
      <form onSubmit={submit} noValidate>
        <input
          type="text"
          aria-label="Адрес API"
          value={text}
          onChange={(event) => setText(event.target.value)}
          spellCheck={false}
          autoCapitalize="off"
          autoComplete="url"
        />
        <button type="submit" className="button secondary small">
          Подключить
        </button>
        <p className="muted small">Только HTTPS или локальный сервер. Смена сервера завершает текущую сессию.</p>
      </form>
    </details>
  );
}
