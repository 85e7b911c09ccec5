// "Проверка кода": the scan form (a scanner in keyboard mode types and presses
// Enter) and the order's expected codes with their verification.
import { useEffect, useId, useRef, useState } from "react";
import { messageOf } from "../../../shared/api";
import { scanCode } from "../api/warehouse";
import { kindLabel } from "../model/rules";
import { SCAN_TEXT } from "../texts";
import type { CardPartProps } from "./cardProps";

export function ScanColumn({ request, orderId, card, mayAct, busy, run }: CardPartProps) {
  const [value, setValue] = useState("");
  // The last scan's answer, beside the field the operator keeps scanning into (the panel's notices say it too).
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);
  const resultId = useId();
  const resultRef = useRef<HTMLParagraphElement>(null);
  const input = useRef<HTMLInputElement>(null);
  // The field is disabled while the check runs; the focus returns once it is enabled again.
  const [refocus, setRefocus] = useState(false);
  useEffect(() => {
    if (refocus && !busy) {
      input.current?.focus();
      // Selected, so the next scan replaces a text the service refused instead of adding to it.
      input.current?.select();
      // The field and the answer below it in view, wherever the page moved meanwhile.
      resultRef.current?.scrollIntoView?.({ block: "nearest" });
      setRefocus(false);
    }
  }, [refocus, busy]);

  const verified = card.codes.filter((code) => code.verifiedAt !== "").length;
  return (
    <div className="warehouse-column">
      <h3>{SCAN_TEXT.heading}</h3>
      <p className="muted small">{SCAN_TEXT.intro}</p>
      <form
        className="warehouse-inline-form"
        onSubmit={(event) => {
          event.preventDefault();
          if (!mayAct || busy || value === "") return;
          const scanned = value;
          setResult(null);
          void run(async () => {
            try {
              const message = await scanCode(request, orderId, scanned);
              setValue("");
              setResult({ ok: true, text: message });
              return message;
            } catch (failure) {
              setResult({ ok: false, text: messageOf(failure) });
              throw failure;
            }
          }).then(() => setRefocus(true));
        }}
      >
        <label>
          {SCAN_TEXT.input}
          <input
            ref={input}
            value={value}
            maxLength={2048}
            autoComplete="off"
            spellCheck={false}
            disabled={!mayAct || busy}
            aria-describedby={result?.text ? resultId : undefined}
            onChange={(event) => setValue(event.target.value)}
          />
        </label>
        <button type="submit" className="button primary" disabled={!mayAct || busy || value === ""}>
          {busy ? SCAN_TEXT.checking : SCAN_TEXT.submit}
        </button>
      </form>
      {result?.text ? (
        <p ref={resultRef} id={resultId} className={result.ok ? "scan-result ok" : "scan-result failed"}>
          {result.text}
        </p>
      ) : null}
      <p className="small muted">{SCAN_TEXT.exactness}</p>
      <h4>{SCAN_TEXT.expected(verified, card.codes.length)}</h4>
      {card.codes.length === 0 ? <p className="muted">{SCAN_TEXT.none}</p> : null}
      <ul className="warehouse-rows">
        {card.codes.map((code) => (
          <li key={code.id}>
            <div>
              <b>{code.label}</b>
              <div className="small muted">
                {kindLabel(code.kind)} · <code>{code.maskedValue}</code>
              </div>
            </div>
            <span className={code.verifiedAt ? "badge ok" : "badge waiting"}>
              {code.verifiedAt ? SCAN_TEXT.verified : SCAN_TEXT.waiting}
            </span>
          </li>
        ))}
      </ul>
    </div>
  );
}
