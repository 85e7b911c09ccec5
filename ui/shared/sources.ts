// The names people know an order's source by: the marketplaces, the CSV import and the demonstration orders.
// One table for every list that shows where an order or a failure came from; the service sends the codes.

const SOURCE_NAMES: Readonly<Record<string, string>> = {
  wb: "Wildberries",
  wildberries: "Wildberries",
  ozon: "Ozon",
  csv: "CSV",
  demo: "Демо",
};

/** The name of a source code, or undefined for a code the table does not know (an object member's name included). */
export function sourceName(code: unknown): string | undefined {
  return typeof code === "string" && Object.hasOwn(SOURCE_NAMES, code) ? SOURCE_NAMES[code] : undefined;
}
