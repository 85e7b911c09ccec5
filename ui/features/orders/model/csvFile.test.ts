// @vitest-environment node
import { describe, expect, it } from "vitest";
import { MAX_CSV_BYTES, readCsvFile } from "./csvFile";
import { CP1251_ROW, CSV, CSV_HEADER as HEADER } from "../../../test/ordersService";
import { ORDERS_TEXT } from "../texts";

function sized(bytes: number): Blob {
  const text = HEADER + "x".repeat(bytes - HEADER.length);
  return new Blob([text]);
}

describe("reading a chosen CSV file", () => {
  it.each([
    ["UTF-8 with Cyrillic", new Blob([CSV]), { ok: true, text: CSV }],
    ["UTF-8 with a byte order mark", new Blob([new Uint8Array([0xef, 0xbb, 0xbf]), CSV]), { ok: true, text: CSV }],
    ["CP1251", new Blob([HEADER, CP1251_ROW]), { ok: false, message: ORDERS_TEXT.notUtf8 }],
    ["UTF-8 cut inside a letter", new Blob([HEADER, new Uint8Array([0xd0])]), { ok: false, message: ORDERS_TEXT.notUtf8 }],
  ])("%s", async (_name, file, outcome) => {
    expect(await readCsvFile(file)).toEqual(outcome);
  });

  it("reads a file of exactly 1 MiB and refuses one byte more without reading it", async () => {
    const exact = await readCsvFile(sized(MAX_CSV_BYTES));
    expect(exact.ok && exact.text.length).toBe(MAX_CSV_BYTES);
    const over = sized(MAX_CSV_BYTES + 1);
    over.arrayBuffer = () => Promise.reject(new Error("must not be read"));
    expect(await readCsvFile(over)).toEqual({ ok: false, message: "Максимальный размер CSV — 1 МБ" });
  });
});
