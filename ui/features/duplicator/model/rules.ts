// The KM duplicator's own checks and the preview geometry. The service and the
// native printer check everything again; these keep an obviously wrong scan or
// setting from ever reaching them and let the panel compare what they echo.
import { asRecord } from "../../../shared/api";

export const GS = "\u001d";
export const PLACEHOLDER_PRINTER = "Предпросмотр";
export const MAX_SCAN = 512;
export const MAX_USED_SCANS = 500;

/** The paper settings the panel sends and the print package carries. */
export interface Settings {
  printerName: string;
  paperWidthMm: number;
  paperHeightMm: number;
  marginMm: number;
  offsetXmm: number;
  offsetYmm: number;
}

export const INITIAL_SETTINGS: Settings = {
  printerName: PLACEHOLDER_PRINTER,
  paperWidthMm: 58,
  paperHeightMm: 40,
  marginMm: 2,
  offsetXmm: 0,
  offsetYmm: 0,
};

export interface Matrix {
  format: "gs1-datamatrix-ecc200";
  width: number;
  height: number;
  modules: number[];
  quietZoneModules: 2;
}

/**
 * Two sets of settings are the same exactly when their keys are equal. Anything
 * that is not a settings object gets a key no real settings can have.
 */
export function settingsKey(value: unknown): string {
  const s = asRecord(value);
  if (!s) return "\u0000none";
  return JSON.stringify([s.printerName, s.paperWidthMm, s.paperHeightMm, s.marginMm, s.offsetXmm, s.offsetYmm]);
}

export function isMatrix(value: unknown): value is Matrix {
  const m = asRecord(value);
  if (!m || m.format !== "gs1-datamatrix-ecc200" || m.quietZoneModules !== 2) return false;
  const { width, height, modules } = m;
  if (typeof width !== "number" || !Number.isInteger(width) || width < 10 || width > 144) return false;
  if (height !== width || !Array.isArray(modules) || modules.length !== width * width) return false;
  return modules.every((v) => v === 0 || v === 1);
}

function onGrid(value: unknown): value is number {
  return (
    typeof value === "number" && Number.isFinite(value) && Math.abs(value * 10 - Math.round(value * 10)) < 0.0000001
  );
}

// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f]/;

export function settingsValid(value: unknown): value is Settings {
  const s = asRecord(value);
  if (!s) return false;
  const { printerName, paperWidthMm: w, paperHeightMm: h, marginMm: m, offsetXmm: x, offsetYmm: y } = s;
  if (typeof printerName !== "string" || printerName.trim() === "" || printerName.length > 512) return false;
  if (CONTROL.test(printerName)) return false;
  if (!onGrid(w) || !onGrid(h) || !onGrid(m) || !onGrid(x) || !onGrid(y)) return false;
  return (
    w >= 5 && w <= 500 && h >= 5 && h <= 500 && m >= 0 && m <= 20 && 2 * m < Math.min(w, h) &&
    Math.abs(x) <= 50 && Math.abs(y) <= 50
  );
}

const SCAN_CHARS = /^[\u0020-\u007e\u001d]+$/;

export function scanValid(scan: string): boolean {
  return scan.length > 0 && scan.length <= MAX_SCAN && SCAN_CHARS.test(scan);
}

export interface ScanDiagnostics {
  length: number;
  gsCount: number;
  masked: string;
}

/** Length, GS count and a form that shows the structure without the code itself. */
export function diagnose(scan: string): ScanDiagnostics {
  const parts = scan.split(GS);
  return {
    length: scan.length,
    gsCount: parts.length - 1,
    masked: parts.map((part) => `${"•".repeat(Math.min(6, part.length))} (${part.length})`).join(" ⟦GS⟧ "),
  };
}

// The preview assumes a 203 dpi label printer; the driver decides the real size.
export const DOTS_PER_MM = 203 / 25.4;
const roundHalfUp = (value: number) => Math.floor(value + 0.5);

export interface PreviewGeometry {
  sheetWidth: number;
  sheetHeight: number;
  module: number;
  imageWidth: number;
  imageHeight: number;
  margin: number;
  x: number;
  y: number;
  fits: boolean;
}

export function previewGeometry(matrix: { width: number; height: number }, settings: Settings): PreviewGeometry {
  const sheetWidth = roundHalfUp(settings.paperWidthMm * DOTS_PER_MM);
  const sheetHeight = roundHalfUp(settings.paperHeightMm * DOTS_PER_MM);
  const module = Math.max(2, roundHalfUp(0.4 * DOTS_PER_MM));
  const imageWidth = (matrix.width + 4) * module;
  const imageHeight = (matrix.height + 4) * module;
  const margin = Math.ceil(settings.marginMm * DOTS_PER_MM);
  const x = Math.trunc((sheetWidth - imageWidth) / 2) + roundHalfUp(settings.offsetXmm * DOTS_PER_MM);
  const y = Math.trunc((sheetHeight - imageHeight) / 2) + roundHalfUp(settings.offsetYmm * DOTS_PER_MM);
  const fits =
    x >= margin && y >= margin && x + imageWidth <= sheetWidth - margin && y + imageHeight <= sheetHeight - margin;
  return { sheetWidth, sheetHeight, module, imageWidth, imageHeight, margin, x, y, fits };
}

/** A random version 4 UUID; getRandomValues works where randomUUID needs a secure context. */
export function randomUuid(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/** Remembers which intent a scan produced; the oldest entry goes first beyond the bound. */
export function rememberScan(used: Map<string, string>, scan: string, intentId: string): void {
  used.delete(scan);
  used.set(scan, intentId);
  while (used.size > MAX_USED_SCANS) {
    const oldest = used.keys().next().value as string;
    used.delete(oldest);
  }
}
