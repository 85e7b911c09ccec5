// "Печать оригинала через Windows": a queued job's original ZPL/EPL label sent
// to the printer named in the journal, once per job from this window.
import type { NativePrintState } from "../hooks/useNativePrint";
import type { PrintJob } from "../model/records";
import { codeName } from "../model/rules";
import type { OrderCard } from "../model/records";
import { NATIVE_TEXT } from "../texts";
import { useLayoutEffect, useRef } from "react";
import { MAX_LABEL_BYTES, type LabelFormat } from "../../../shared/nativePrinter";
import { editInto, pasteInto, shownText } from "../model/labelText";
import type { StickerFormat } from "../api/warehouse";

export function NativePrintSection({
  native,
  card,
  busy,
  onSend,
  onSticker,
}: {
  native: NativePrintState;
  card: OrderCard;
  busy: boolean;
  onSend: (jobs: readonly PrintJob[]) => void;
  /** Fetches the marketplace's own label into the text (Wildberries orders of a store). */
  onSticker: () => void;
}) {
  const areaRef = useRef<HTMLTextAreaElement>(null);
  // After a paste the caret goes to the end of the pasted text, as the area's own paste would put it.
  const caret = useRef<number | null>(null);
  useLayoutEffect(() => {
    if (caret.current !== null && areaRef.current) {
      areaRef.current.setSelectionRange(caret.current, caret.current);
      caret.current = null;
    }
  });
  const queued = card.printJobs.filter((job) => job.status === "queued");
  const printers = native.printers
    .map((printer) => printer.name + (printer.isDefault ? NATIVE_TEXT.defaultMark : ""))
    .join(" · ");
  const sendable = !busy && native.confirmed && native.text !== "" && native.jobId !== "" && !native.sent;
  return (
    <section className="panel warehouse-native" aria-labelledby="warehouse-native-heading">
      <h2 id="warehouse-native-heading">{NATIVE_TEXT.heading}</h2>
      <p className="muted">{NATIVE_TEXT.intro}</p>
      <div className="warehouse-inline-form">
        <button type="button" className="button" disabled={busy} onClick={native.listPrinters}>
          {NATIVE_TEXT.listPrinters}
        </button>
        <span className="muted">{printers || NATIVE_TEXT.noPrinters}</span>
      </div>
      <div className="warehouse-inline-form">
        <label>
          {NATIVE_TEXT.job}
          <select value={native.jobId} onChange={(event) => native.chooseJob(event.target.value)}>
            <option value="">{NATIVE_TEXT.chooseJob}</option>
            {queued.map((job) => (
              <option key={job.id} value={job.id}>
                {`${job.printerName} · ${codeName(card.codes, job.codeId)}`}
              </option>
            ))}
          </select>
        </label>
        <label>
          {NATIVE_TEXT.language}
          <select value={native.language} onChange={(event) => native.setLanguage(event.target.value as LabelFormat)}>
            <option value="zpl">ZPL</option>
            <option value="epl">EPL</option>
          </select>
        </label>
      </div>
      {card.order.source === "wb" && card.order.connectionId !== "" ? (
        <div className="warehouse-inline-form">
          <label>
            {NATIVE_TEXT.stickerFormat}
            <select
              value={native.stickerFormat}
              onChange={(event) => native.setStickerFormat(event.target.value as StickerFormat)}
            >
              <option value="zplv">{NATIVE_TEXT.stickerVertical}</option>
              <option value="zplh">{NATIVE_TEXT.stickerHorizontal}</option>
            </select>
          </label>
          <button type="button" className="button" disabled={busy} onClick={onSticker}>
            {NATIVE_TEXT.stickerFetch}
          </button>
        </div>
      ) : null}
      <label className="warehouse-label-text">
        {NATIVE_TEXT.label}
        <textarea
          rows={5}
          maxLength={MAX_LABEL_BYTES}
          autoComplete="off"
          spellCheck={false}
          value={shownText(native.text)}
          onChange={(event) => native.setText(editInto(native.text, event.target.value))}
          onPaste={(event) => {
            // The clipboard's own text, line ends included, instead of what the area would keep of it.
            const pasted = event.clipboardData.getData("text/plain");
            const area = event.currentTarget;
            event.preventDefault();
            const start = area.selectionStart;
            native.setText(pasteInto(native.text, start, area.selectionEnd, pasted, MAX_LABEL_BYTES));
            caret.current = start + Math.min(shownText(pasted).length, MAX_LABEL_BYTES);
          }}
          ref={areaRef}
        />
      </label>
      <label className="check">
        <input type="checkbox" checked={native.confirmed} onChange={(event) => native.setConfirmed(event.target.checked)} />
        {NATIVE_TEXT.confirm}
      </label>
      <button type="button" className="button primary" disabled={!sendable} onClick={() => onSend(card.printJobs)}>
        {NATIVE_TEXT.send}
      </button>
      <p className="small muted">{NATIVE_TEXT.note}</p>
    </section>
  );
}
