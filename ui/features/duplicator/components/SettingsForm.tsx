import { memo, useCallback, useEffect, useState } from "react";
import type { PrinterInfo } from "../../../shared/nativePrinter";
import { PLACEHOLDER_PRINTER, type Settings } from "../model/rules";
import { KM_TEXT, SIZE_CHOICES } from "../texts";
import { CheckField } from "./CheckField";

type LengthSetting = "paperWidthMm" | "paperHeightMm" | "marginMm" | "offsetXmm" | "offsetYmm";

// Kept out of the panel's frequent redraws (the 250 ms clock, every action step): a redrawn number
// input has its attributes written again, which the window must then restyle.
const NumberField = memo(function NumberField(props: {
  label: string;
  setting: LengthSetting;
  value: number;
  min: number;
  max: number;
  disabled: boolean;
  onChange: (setting: LengthSetting, value: number) => void;
}) {
  const { label, setting, value, min, max, disabled, onChange } = props;
  // The text is kept apart from the number so that an emptied field stays empty while it counts as 0.
  const [text, setText] = useState(String(value));
  useEffect(() => {
    setText((shown) => ((shown === "" ? 0 : Number(shown)) === value ? shown : String(value)));
  }, [value]);
  return (
    <label className="km-field">
      <span>{label}</span>
      <input
        type="number"
        min={min}
        max={max}
        step={0.1}
        value={text}
        disabled={disabled}
        onChange={(event) => {
          setText(event.target.value);
          const parsed = event.target.value === "" ? 0 : Number(event.target.value);
          onChange(setting, Number.isFinite(parsed) ? parsed : 0);
        }}
      />
    </label>
  );
});

interface SettingsFormProps {
  settings: Settings;
  printers: PrinterInfo[];
  gsCapture: boolean;
  /** While busy or while auto-print is on. */
  locked: boolean;
  onChange: (patch: Partial<Settings>) => void;
  onGsCapture: (on: boolean) => void;
}

/** The printer, the label size, the margin and offsets, and the scanner's GS capture. */
export const SettingsForm = memo(function SettingsForm(props: SettingsFormProps) {
  const { settings, printers, gsCapture, locked, onChange, onGsCapture } = props;
  const onLength = useCallback((setting: LengthSetting, value: number) => onChange({ [setting]: value }), [onChange]);
  const sizeValue = `${settings.paperWidthMm}x${settings.paperHeightMm}`;
  const presetSize = SIZE_CHOICES.some((choice) => choice.value === sizeValue);
  const length = (label: string, setting: LengthSetting, min: number, max: number) => (
    <NumberField
      label={label}
      value={settings[setting]}
      min={min}
      max={max}
      disabled={locked}
      setting={setting}
      onChange={onLength}
    />
  );

  return (
    <>
      <div className="km-row">
        <label className="km-field">
          <span>{KM_TEXT.printer}</span>
          <select
            value={settings.printerName}
            disabled={locked}
            onChange={(event) => onChange({ printerName: event.target.value })}
          >
            <option value={PLACEHOLDER_PRINTER}>{KM_TEXT.choosePrinter}</option>
            {printers.map((printer) => (
              <option key={printer.name} value={printer.name}>
                {printer.name}
                {printer.isDefault ? KM_TEXT.defaultMark : ""}
              </option>
            ))}
          </select>
        </label>
        <label className="km-field">
          <span>{KM_TEXT.size}</span>
          <select
            aria-label={KM_TEXT.size}
            value={sizeValue}
            disabled={locked}
            onChange={(event) => {
              const choice = SIZE_CHOICES.find((size) => size.value === event.target.value);
              if (choice) onChange({ paperWidthMm: choice.width, paperHeightMm: choice.height });
            }}
          >
            {SIZE_CHOICES.map((choice) => (
              <option key={choice.value} value={choice.value}>
                {choice.label}
              </option>
            ))}
            {!presetSize && <option value={sizeValue}>{KM_TEXT.customSize}</option>}
          </select>
        </label>
        {length(KM_TEXT.width, "paperWidthMm", 5, 500)}
        {length(KM_TEXT.height, "paperHeightMm", 5, 500)}
      </div>

      <details className="km-more">
        <summary>{KM_TEXT.more}</summary>
        <div className="km-row">
          {length(KM_TEXT.margin, "marginMm", 0, 20)}
          {length(KM_TEXT.offsetX, "offsetXmm", -50, 50)}
          {length(KM_TEXT.offsetY, "offsetYmm", -50, 50)}
        </div>
        <CheckField label={KM_TEXT.gsCapture} checked={gsCapture} disabled={locked} onChange={onGsCapture} />
        <p className="hint">{KM_TEXT.scannerNote}</p>
      </details>
    </>
  );
});
