import type { KeyboardEvent, Ref } from "react";
import { nextFrame } from "../hooks/live";
import { GS, MAX_SCAN, diagnose } from "../model/rules";
import { KM_TEXT } from "../texts";

interface ScanFieldProps {
  scan: string;
  busy: boolean;
  /** Busy now, for keys that arrive before the next redraw. */
  isBusy: () => boolean;
  /** Ctrl+] types GS (ASCII 29), for scanners that send it that way. */
  gsCapture: boolean;
  fieldRef: Ref<HTMLTextAreaElement>;
  onEdit: (text: string) => void;
  /** Enter: one scan is complete. Not called while busy or for a repeated key. */
  onEnter: (text: string) => void;
}

/** The scanner's input, shown as dots, with its length and GS structure below. */
export function ScanField({ scan, busy, isBusy, gsCapture, fieldRef, onEdit, onEnter }: ScanFieldProps) {
  const diagnostics = diagnose(scan);

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    const field = event.currentTarget;
    const gsKey = event.key === "]" || event.key === GS || event.code === "BracketRight";
    if (gsCapture && event.ctrlKey && gsKey) {
      event.preventDefault();
      if (isBusy()) return;
      const start = field.selectionStart ?? field.value.length;
      const end = field.selectionEnd ?? start;
      const next = field.value.slice(0, start) + GS + field.value.slice(end);
      if (next.length > MAX_SCAN) return;
      onEdit(next);
      nextFrame(() => field.setSelectionRange(start + 1, start + 1));
      return;
    }
    if (event.key === "Enter" && !event.nativeEvent.isComposing && event.keyCode !== 229) {
      // A scanner's Enter ends the scan; it never becomes a line break.
      event.preventDefault();
      event.stopPropagation();
      if (event.repeat || isBusy()) return;
      onEnter(field.value);
    }
  };

  return (
    <>
      <label className="km-field km-scan">
        <span>{KM_TEXT.scanLabel}</span>
        <textarea
          ref={fieldRef}
          rows={2}
          value={scan}
          readOnly={busy}
          maxLength={MAX_SCAN}
          autoComplete="off"
          autoCapitalize="off"
          autoCorrect="off"
          spellCheck={false}
          aria-describedby="km-scan-help"
          onChange={(event) => onEdit(event.target.value)}
          onKeyDown={onKeyDown}
        />
      </label>
      <p id="km-scan-help" className="hint">
        {diagnostics.length}
        {KM_TEXT.scanHelpCount}
        {diagnostics.gsCount}. {scan !== "" ? diagnostics.masked : ""}
        <br />
        {KM_TEXT.scanHelpEnter}
      </p>
    </>
  );
}
