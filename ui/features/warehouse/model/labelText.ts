// The label text as the operator pasted it. A text area's value turns every
// CRLF and lone CR into LF, but a label goes to the printer byte for byte, so
// the panel keeps the text itself and applies each edit of the area to it: a
// paste inserts the clipboard's own text, typing changes only what it touched.

/** What the text area shows (and reports) for the kept text. */
export const shownText = (raw: string) => raw.replace(/\r\n?/g, "\n");

/** Where the shown text's position `shown` falls in the kept text. */
function rawOffset(raw: string, shown: number): number {
  let index = 0;
  for (let count = 0; count < shown && index < raw.length; count += 1) {
    index += raw[index] === "\r" && raw[index + 1] === "\n" ? 2 : 1;
  }
  return index;
}

/** The clipboard's text in place of the shown selection [start, end), cut to what `limit` leaves room for. */
export function pasteInto(raw: string, start: number, end: number, pasted: string, limit: number): string {
  const room = Math.max(0, limit - (shownText(raw).length - (end - start)));
  const fitting = pasted.slice(0, rawOffset(pasted, room));
  return raw.slice(0, rawOffset(raw, start)) + fitting + raw.slice(rawOffset(raw, end));
}

/** The area's new value applied to the kept text: the changed middle replaced, the rest kept as it was. */
export function editInto(raw: string, next: string): string {
  const before = shownText(raw);
  let prefix = 0;
  while (prefix < before.length && prefix < next.length && before[prefix] === next[prefix]) prefix += 1;
  let suffix = 0;
  while (
    suffix < before.length - prefix &&
    suffix < next.length - prefix &&
    before[before.length - 1 - suffix] === next[next.length - 1 - suffix]
  ) {
    suffix += 1;
  }
  const middle = next.slice(prefix, next.length - suffix);
  return raw.slice(0, rawOffset(raw, prefix)) + middle + raw.slice(rawOffset(raw, before.length - suffix));
}
