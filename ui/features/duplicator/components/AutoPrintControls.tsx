// The mode line at the top and the main buttons under the scan field.
import { formatDateTimeFull } from "../../../shared/format";
import { KM_TEXT } from "../texts";

/** "Auto-print on until …", the control-scan mode, or off; with the operator's switch-off. */
export function AutoPrintLine(props: { activeUntil: string | null; verifyMode: boolean; onSwitchOff: () => void }) {
  const { activeUntil, verifyMode, onSwitchOff } = props;
  return (
    <div className="km-state">
      <p role="status">
        <b>
          {activeUntil !== null
            ? `${KM_TEXT.autoOn}${KM_TEXT.until}${formatDateTimeFull(activeUntil)}`
            : verifyMode
              ? KM_TEXT.autoVerify
              : KM_TEXT.autoOff}
        </b>
      </p>
      {activeUntil !== null && (
        <button type="button" className="button secondary" onClick={onSwitchOff}>
          {KM_TEXT.switchOff}
        </button>
      )}
    </div>
  );
}

interface ModeButtonsProps {
  verifyMode: boolean;
  busy: boolean;
  /** Whether the scan field holds anything. */
  scanned: boolean;
  /** The role may print (the compare button asks only this). */
  mayPrint: boolean;
  /** The role may print and access is allowed. */
  allowed: boolean;
  active: boolean;
  onCompare: () => void;
  onEndVerify: () => void;
  onPreview: () => void;
}

/** In control-scan mode compare and end it; otherwise check the original and preview it. */
export function ModeButtons(props: ModeButtonsProps) {
  const { verifyMode, busy, scanned, mayPrint, allowed, active, onCompare, onEndVerify, onPreview } = props;
  return (
    <div className="km-actions">
      {verifyMode ? (
        <>
          <button type="button" className="button primary" disabled={busy || !scanned || !mayPrint} onClick={onCompare}>
            {KM_TEXT.compare}
          </button>
          <button type="button" className="button secondary" disabled={busy} onClick={onEndVerify}>
            {KM_TEXT.endVerify}
          </button>
        </>
      ) : (
        <button type="button" className="button" disabled={busy || active || !scanned || !allowed} onClick={onPreview}>
          {KM_TEXT.previewButton}
        </button>
      )}
    </div>
  );
}
