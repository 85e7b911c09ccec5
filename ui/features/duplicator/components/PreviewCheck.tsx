import type { Matrix, ScanDiagnostics, Settings } from "../model/rules";
import { KM_TEXT } from "../texts";
import { CheckField } from "./CheckField";
import { MatrixPreview } from "./MatrixPreview";

interface PreviewCheckProps {
  matrix: Matrix;
  settings: Settings;
  diagnostics: ScanDiagnostics;
  confirmed: boolean;
  disabled: boolean;
  onConfirmed: (confirmed: boolean) => void;
}

/** The checked original as it would be laid out, and the operator's confirmation of it. */
export function PreviewCheck({ matrix, settings, diagnostics, confirmed, disabled, onConfirmed }: PreviewCheckProps) {
  return (
    <div className="km-preview-block">
      <MatrixPreview matrix={matrix} settings={settings} />
      <p>
        {KM_TEXT.checkedOriginal}
        {diagnostics.masked}
        {KM_TEXT.gsShort}
        {diagnostics.gsCount}.
      </p>
      <CheckField label={KM_TEXT.previewConfirmed} checked={confirmed} disabled={disabled} onChange={onConfirmed} />
    </div>
  );
}
