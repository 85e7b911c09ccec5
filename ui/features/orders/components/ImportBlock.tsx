import { useDraft } from "../../../shared/drafts";
import { formatNumber } from "../../../shared/format";
import { hasText } from "../../../shared/api";
import { importOrders, type ImportResult } from "../api/orders";
import { readCsvFile } from "../model/csvFile";
import type { OrdersPanelProps } from "../props";
import { IMPORT_TEXT, ORDERS_TEXT } from "../texts";

/** The success text with as much of the counts as the service's answer gives. */
export function importedText({ imported, skipped }: ImportResult): string {
  if (imported === null) return ORDERS_TEXT.imported;
  if (skipped === null) return ORDERS_TEXT.imported + ORDERS_TEXT.importedOnly(formatNumber(imported));
  return ORDERS_TEXT.imported + ORDERS_TEXT.importCounts(formatNumber(imported), formatNumber(skipped));
}

export function ImportBlock({
  request,
  busy,
  runBusy,
  refresh,
  showError,
}: Pick<OrdersPanelProps, "request" | "busy" | "runBusy" | "refresh" | "showError">) {
  // Kept for the session: opening a card or another section does not lose a pasted file.
  const [csv, setCsv] = useDraft(request, "orders.import.csv", "");
  const [demo, setDemo] = useDraft(request, "orders.import.demo", false);
  const [open, setOpen] = useDraft(request, "orders.import.open", false);

  const choose = async (input: HTMLInputElement) => {
    const file = input.files?.[0];
    // Cleared so that choosing the same file again (after fixing it) reads it again.
    input.value = "";
    if (!file) return;
    const outcome = await readCsvFile(file);
    if (outcome.ok) setCsv(outcome.text);
    else showError(outcome.message);
  };

  const submit = () =>
    void runBusy(async () => {
      const sent = csv;
      const result = await importOrders(request, sent, demo);
      // Text typed while the import ran is newer than what was sent and stays.
      setCsv((current) => (current === sent ? "" : current));
      await refresh();
      return importedText(result);
    });

  return (
    <details className="orders-import" open={open} onToggle={(event) => setOpen(event.currentTarget.open)}>
      <summary>{IMPORT_TEXT.title}</summary>
      <p className="muted">
        {IMPORT_TEXT.intro} {IMPORT_TEXT.demoNote}
      </p>
      <label className="orders-field">
        <span>{IMPORT_TEXT.file}</span>
        <input type="file" accept=".csv,text/csv" onChange={(event) => void choose(event.currentTarget)} />
      </label>
      <label className="orders-field">
        <span>{IMPORT_TEXT.content}</span>
        <textarea rows={6} placeholder={IMPORT_TEXT.placeholder} value={csv} onChange={(event) => setCsv(event.target.value)} />
      </label>
      <label className="orders-check">
        <input type="checkbox" checked={demo} onChange={(event) => setDemo(event.target.checked)} />
        <span>{IMPORT_TEXT.demo}</span>
      </label>
      <button type="button" className="button primary" disabled={busy || !hasText(csv)} onClick={submit}>
        {IMPORT_TEXT.submit}
      </button>
    </details>
  );
}
