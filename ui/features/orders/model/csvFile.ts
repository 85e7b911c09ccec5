// Reading a chosen CSV file for the import: the size limit, and strict UTF-8.
import { ORDERS_TEXT } from "../texts";

export const MAX_CSV_BYTES = 1_048_576;

export type CsvFileOutcome = { ok: true; text: string } | { ok: false; message: string };

/**
 * The file's text, or why it is refused. A file in another encoding (say
 * CP1251) is refused as a whole: decoding it leniently would turn every
 * Cyrillic letter into U+FFFD, and orders saved like that cannot be mended by
 * importing the right file later (their numbers are already taken).
 */
export async function readCsvFile(file: Blob): Promise<CsvFileOutcome> {
  if (file.size > MAX_CSV_BYTES) return { ok: false, message: ORDERS_TEXT.tooLarge };
  let bytes: ArrayBuffer;
  try {
    bytes = await file.arrayBuffer();
  } catch {
    return { ok: false, message: ORDERS_TEXT.unreadableFile };
  }
  try {
    return { ok: true, text: new TextDecoder("utf-8", { fatal: true }).decode(bytes) };
  } catch {
    return { ok: false, message: ORDERS_TEXT.notUtf8 };
  }
}
