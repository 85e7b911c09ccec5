import { invoke } from "./bridge";

/** One installed printer. */
export interface PrinterInfo {
  name: string;
  isDefault: boolean;
}

export type LabelFormat = "zpl" | "epl";

export interface LabelPrintResult {
  jobId: number;
  status: "spooled";
}

export interface MatrixRequest {
  intentId: string;
  dispatchId: string;
  payloadBase64: string;
  payloadSha256: string;
}

export interface MatrixPrintResult {
  jobId: number;
  status: "spooled";
  actualDpiX: number;
  actualDpiY: number;
  moduleDots: number;
  moduleDotsY: number;
  paperWidthMm: number;
  paperHeightMm: number;
}

/** What print_matrix fails with: "rejected" never reached Windows, "unknown" may have. */
export interface PrintFailure {
  code: "rejected" | "unknown";
  message: string;
}

export interface LabelJob {
  printerName: string;
  language: LabelFormat;
  payload: string;
}

export interface NativePrinter {
  list(): Promise<PrinterInfo[]>;
  printMatrix(request: MatrixRequest): Promise<MatrixPrintResult>;
  print(job: LabelJob): Promise<LabelPrintResult>;
}

export const MAX_LABEL_BYTES = 1_048_576;
export const LABEL_SIZE_TEXT = "Размер оригинала должен быть от 1 байта до 1 МиБ";

/** A native command that failed with one sentence for the user. */
export class NativeCommandError extends Error {
  override readonly name = "NativeCommandError";
}

// list_printers and print_label reject with a plain sentence; give callers an
// Error that carries it. print_matrix's PrintFailure objects pass unchanged,
// since the caller needs their code.
function sentenceFailure(reason: unknown): never {
  if (typeof reason === "string") throw new NativeCommandError(reason);
  throw reason;
}

export function base64FromBytes(bytes: Uint8Array): string {
  let binary = "";
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  }
  return btoa(binary);
}

export const nativePrinter: NativePrinter = {
  list() {
    return invoke("list_printers").then((value) => value as PrinterInfo[], sentenceFailure);
  },
  printMatrix(request) {
    return invoke("print_matrix", { request }).then((value) => value as MatrixPrintResult, sentenceFailure);
  },
  async print({ printerName, language, payload }) {
    const bytes = new TextEncoder().encode(payload);
    if (bytes.length === 0 || bytes.length > MAX_LABEL_BYTES) throw new NativeCommandError(LABEL_SIZE_TEXT);
    const request = { printerName, format: language, dataBase64: base64FromBytes(bytes) };
    return invoke("print_label", { request }).then((value) => value as LabelPrintResult, sentenceFailure);
  },
};
