// The alert, the status and the driver's answer. While a copy is on its way the
// ones on screen when it started are cleared for the operator but keep their
// place (unseen, unannounced) until the outcome replaces them, so that clearing
// them at Enter does not move the form twice per scan (nor make the window lay
// out and repaint everything below them).
import type { MatrixPrintResult } from "../../../shared/nativePrinter";
import { KM_TEXT } from "../texts";

/** What was on screen when a copy was dispatched. */
export interface Placeholder {
  alert: string;
  status: string;
  result: MatrixPrintResult | null;
}

/** What the driver confirmed for the last copy. */
function DriverAnswer({ result }: { result: MatrixPrintResult }) {
  return (
    <>
      {KM_TEXT.driverSaid}
      {result.actualDpiX} × {result.actualDpiY} DPI · {result.moduleDots}
      {result.moduleDotsY !== 0 && result.moduleDotsY !== result.moduleDots ? ` × ${result.moduleDotsY}` : ""}{" "}
      точек на модуль · {result.paperWidthMm} × {result.paperHeightMm}
      {KM_TEXT.driverTail}
    </>
  );
}

/** A message, or in its place the one it replaces, kept unseen and unannounced. */
function Notice({ role, tone, text, kept }: { role: "alert" | "status"; tone: string; text: string; kept: string }) {
  if (text) {
    return (
      <p role={role} className={`notice ${tone}`}>
        {text}
      </p>
    );
  }
  if (!kept) return null;
  return (
    <p aria-hidden="true" className={`notice ${tone} km-held`}>
      {kept}
    </p>
  );
}

export function Notices({ alert, status, placeholder }: { alert: string; status: string; placeholder: Placeholder | null }) {
  return (
    <>
      <Notice role="alert" tone="error" text={alert} kept={placeholder?.alert ?? ""} />
      <Notice role="status" tone="success" text={status} kept={placeholder?.status ?? ""} />
    </>
  );
}

export function DriverResult({ result, placeholder }: { result: MatrixPrintResult | null; placeholder: Placeholder | null }) {
  if (result) {
    return (
      <p className="km-result">
        <DriverAnswer result={result} />
      </p>
    );
  }
  if (!placeholder?.result) return null;
  return (
    <p aria-hidden="true" className="km-result km-held">
      <DriverAnswer result={placeholder.result} />
    </p>
  );
}
