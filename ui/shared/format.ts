// The formatters are made on first use: the sign-in screen formats nothing, and making them at load
// pulls the locale data into memory before anything needs it.
function once<T>(make: () => T): () => T {
  let made: T | undefined;
  return () => (made ??= make());
}

const shortDateTime = once(() => new Intl.DateTimeFormat("ru-RU", {
  day: "2-digit",
  month: "2-digit",
  year: "numeric",
  hour: "2-digit",
  minute: "2-digit",
}));

const fullDateTime = once(() => new Intl.DateTimeFormat("ru-RU", {
  day: "2-digit",
  month: "2-digit",
  year: "numeric",
  hour: "2-digit",
  minute: "2-digit",
  second: "2-digit",
}));

function toDate(value: string | number | Date | null | undefined): Date | null {
  if (value === null || value === undefined || value === "") return null;
  const date = value instanceof Date ? value : new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** "13.12.2026, 18:42" in the computer's time zone; "—" when missing. */
export function formatDateTime(value: string | number | Date | null | undefined): string {
  const date = toDate(value);
  return date ? shortDateTime().format(date) : "—";
}

/** As formatDateTime, with seconds. */
export function formatDateTimeFull(value: string | number | Date | null | undefined): string {
  const date = toDate(value);
  return date ? fullDateTime().format(date) : "—";
}

const grouped = once(() => new Intl.NumberFormat("ru-RU"));

export function formatNumber(value: number): string {
  return grouped().format(value);
}

/**
 * The product's title as a line of its own under the article line, or null
 * when there is none or it is the article line already (an order without an
 * article shows its title there).
 */
export function titleBelow(title: string | undefined, articleLine: string): string | null {
  const shown = title?.trim() ?? "";
  return shown !== "" && shown !== articleLine.trim() ? shown : null;
}
