import { describe, expect, it, vi } from "vitest";
import { NativeCommandError, type PrinterInfo } from "../../../shared/nativePrinter";
import { NATIVE_TEXT } from "../texts";
import { dispatchLabel, type Dispatch } from "./dispatch";
import { creationBody, pendingFor } from "./printJobs";
import { editInto, pasteInto, shownText } from "./labelText";
import type { PrintJob } from "./records";

const PRINTERS: PrinterInfo[] = [
  { name: "Zebra ZD421", isDefault: true },
  { name: "Office", isDefault: false },
];
const LABEL = "  ^XA^FO50,50^FDЗаказ 1^FS^XZ\r\n";

function job(id: string, printerName: string, status = "queued"): PrintJob {
  return { id, codeId: "c-1", printerName, status, createdAt: "", reprintReason: "", failureReason: "" };
}

function effects(overrides: { print?: () => Promise<unknown>; mark?: () => Promise<void> } = {}) {
  const sent = new Set<string>();
  const print = vi.fn(overrides.print ?? (async () => ({ jobId: 17, status: "spooled" })));
  const markSubmitted = vi.fn(overrides.mark ?? (async () => undefined));
  const onSpooled = vi.fn();
  return {
    sentSet: sent,
    print,
    markSubmitted,
    onSpooled,
    value: {
      sent: { has: (id: string) => sent.has(id), add: (id: string) => void sent.add(id) },
      print: print as never,
      markSubmitted,
      onSent: vi.fn(),
      onSpooled,
    },
  };
}

const request = (jobs: PrintJob[], extra: Partial<Dispatch> = {}): Dispatch => ({
  jobs,
  printers: PRINTERS,
  jobId: jobs[0]?.id ?? "",
  language: "zpl",
  text: LABEL,
  ...extra,
});

describe("native dispatch of a label", () => {
  it.each([
    ["the name in another letter case", [job("j-1", "zebra zd421")], PRINTERS],
    ["a trailing blank in the journal's name", [job("j-1", "Zebra ZD421 ")], PRINTERS],
    ["no printer list loaded", [job("j-1", "Zebra ZD421")], []],
    ["a job that is no longer queued", [job("j-1", "Zebra ZD421", "submitted")], PRINTERS],
  ])("refuses %s before anything reaches Windows", async (_what, jobs, printers) => {
    const seen = effects();
    await expect(dispatchLabel(request(jobs, { printers }), seen.value)).rejects.toThrow(NATIVE_TEXT.noPrinter);
    expect(seen.print).not.toHaveBeenCalled();
    expect(seen.sentSet.size).toBe(0);
  });

  it("counts the 1 MiB limit in UTF-8 bytes, before the job is marked sent", async () => {
    const jobs = [job("j-1", "Zebra ZD421")];
    // 524,288 Cyrillic letters are 1,048,576 bytes: the limit exactly. One more letter is two bytes over.
    const atLimit = "Ж".repeat(524_288);
    const ok = effects();
    await dispatchLabel(request(jobs, { text: atLimit }), ok.value);
    expect(ok.print).toHaveBeenCalledWith({ printerName: "Zebra ZD421", language: "zpl", payload: atLimit });

    const over = effects();
    await expect(dispatchLabel(request(jobs, { text: `${atLimit}Ж` }), over.value)).rejects.toThrow(NATIVE_TEXT.tooLarge);
    expect(over.sentSet.size).toBe(0);
    expect(over.print).not.toHaveBeenCalled();
  });

  it("sends the label unchanged and then marks the job submitted", async () => {
    const seen = effects();
    await dispatchLabel(request([job("j-0", "Office"), job("j-1", "Zebra ZD421")], { jobId: "j-1", language: "epl" }), seen.value);
    expect(seen.print).toHaveBeenCalledWith({ printerName: "Zebra ZD421", language: "epl", payload: LABEL });
    expect(seen.markSubmitted).toHaveBeenCalledWith("j-1");
    expect([...seen.sentSet]).toEqual(["j-1"]);
    expect(seen.onSpooled).toHaveBeenCalled();
  });

  it("a native failure leaves the job marked sent, unmarked in the journal, and hides the native text", async () => {
    const seen = effects({ print: () => Promise.reject(new NativeCommandError("Принтер не найден в списке установленных устройств")) });
    await expect(dispatchLabel(request([job("j-1", "Zebra ZD421")]), seen.value)).rejects.toThrow(NATIVE_TEXT.notConfirmed);
    expect(seen.sentSet.has("j-1")).toBe(true);
    expect(seen.markSubmitted).not.toHaveBeenCalled();
    expect(seen.onSpooled).not.toHaveBeenCalled();
  });

  it("never sends a job already sent from this window", async () => {
    const seen = effects();
    await dispatchLabel(request([job("j-1", "Zebra ZD421")]), seen.value);
    await expect(dispatchLabel(request([job("j-1", "Zebra ZD421")]), seen.value)).rejects.toThrow(NATIVE_TEXT.note);
    expect(seen.print).toHaveBeenCalledTimes(1);
  });

  it("a failed mark after the print says the label is queued, with the spooler's job number", async () => {
    const seen = effects({ mark: () => Promise.reject(new Error("Сервер Ilvara временно недоступен.")) });
    const failure = dispatchLabel(request([job("j-1", "Zebra ZD421")]), seen.value);
    await expect(failure).rejects.toThrow(NATIVE_TEXT.queuedUnmarked(17));
    expect(NATIVE_TEXT.queuedUnmarked(17)).toContain("№ 17");
    expect(NATIVE_TEXT.queuedUnmarked(17)).toContain("«Я отправил оригинал на принтер»");
    expect(seen.sentSet.has("j-1")).toBe(true);
  });
});

describe("print job creation key", () => {
  const keys = () => {
    let serial = 0;
    return () => `key-${++serial}`;
  };

  it("is kept for an unchanged resubmit and renewed by any change", () => {
    const next = keys();
    const form = { codeId: "c-1", printerName: "Zebra ZD421", reprintReason: "" };
    const first = pendingFor(null, creationBody(form), next);
    expect(pendingFor(first, creationBody({ ...form }), next).key).toBe(first.key);
    for (const change of [{ codeId: "c-2" }, { printerName: "Zebra ZD421 " }, { reprintReason: "Смята" }]) {
      expect(pendingFor(first, creationBody({ ...form, ...change }), next).key).not.toBe(first.key);
    }
  });

  it("sends the printer name as typed and the reason only when given", () => {
    expect(JSON.parse(creationBody({ codeId: "c-1", printerName: " Zebra ", reprintReason: "" }))).toEqual({
      codeId: "c-1",
      printerName: " Zebra ",
    });
    expect(JSON.parse(creationBody({ codeId: "c-1", printerName: "Z", reprintReason: "Смята" })).reprintReason).toBe("Смята");
  });
});

describe("the kept label text", () => {
  const RAW = "  ^XA\r\n^FDЖ^FS\r\n^XZ\r\n";
  it.each([
    ["a paste into an empty area keeps CRLF", "", 0, 0, RAW, 100, RAW],
    ["a paste replaces the shown selection", "a\r\nb\r\nc", 2, 3, "X\r\nY", 100, "a\r\nX\r\nY\r\nc"],
    ["a paste is cut to the room left", "ab", 2, 2, "c\r\nde", 4, "abc\r\n"],
  ])("%s", (_what, raw, start, end, pasted, limit, expected) => {
    expect(pasteInto(raw, start, end, pasted, limit)).toBe(expected);
  });

  it.each([
    ["typing at the end", `${RAW}x`, `${RAW}x`],
    ["typing inside a line", "  ^XA\n^FDЖЖ^FS\n^XZ\n", "  ^XA\r\n^FDЖЖ^FS\r\n^XZ\r\n"],
    ["deleting a line break", "  ^XA^FDЖ^FS\n^XZ\n", "  ^XA^FDЖ^FS\r\n^XZ\r\n"],
    ["a new line typed", "  ^XA\n\n^FDЖ^FS\n^XZ\n", "  ^XA\r\n\n^FDЖ^FS\r\n^XZ\r\n"],
    ["clearing", "", ""],
  ])("keeps the untouched bytes when %s", (_what, shownAfterEdit, expected) => {
    expect(shownText(RAW)).toBe("  ^XA\n^FDЖ^FS\n^XZ\n");
    expect(editInto(RAW, shownAfterEdit.replace(/\r\n/g, "\n"))).toBe(expected);
  });
});
