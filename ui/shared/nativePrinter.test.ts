import { afterEach, describe, expect, it, vi } from "vitest";
import { LABEL_SIZE_TEXT, MAX_LABEL_BYTES, NativeCommandError, nativePrinter } from "./nativePrinter";
import { BRIDGE_MISSING } from "./bridge";
import { errorText } from "./api";

function hostAnswering(answer: (command: string, args?: Record<string, unknown>) => Promise<unknown>) {
  const invoke = vi.fn(answer);
  window.__ILVARA__ = { invoke };
  return invoke;
}

afterEach(() => {
  delete window.__ILVARA__;
});

describe("native printer bridge", () => {
  it("lists printers through list_printers without arguments", async () => {
    const printers = [{ name: "Zebra ZD421", isDefault: true }, { name: "Office", isDefault: false }];
    const invoke = hostAnswering(async () => printers);
    await expect(nativePrinter.list()).resolves.toEqual(printers);
    expect(invoke).toHaveBeenCalledWith("list_printers", undefined);
  });

  it("passes the host's sentence through as the error text", async () => {
    hostAnswering(async () => Promise.reject("Служба печати Windows недоступна: ошибка Windows 1722"));
    const error = await nativePrinter.list().catch((e: unknown) => e);
    expect(error).toBeInstanceOf(NativeCommandError);
    expect(errorText(error)).toBe("Служба печати Windows недоступна: ошибка Windows 1722");
  });

  it("sends a label as base64 of its UTF-8 bytes under request", async () => {
    const invoke = hostAnswering(async () => ({ jobId: 17, status: "spooled" }));
    const payload = "^XA^FDЗаказ №1^FS^XZ";
    await expect(nativePrinter.print({ printerName: "Zebra", language: "zpl", payload })).resolves.toEqual({
      jobId: 17,
      status: "spooled",
    });
    const [command, args] = invoke.mock.calls[0];
    expect(command).toBe("print_label");
    const request = (args as { request: { printerName: string; format: string; dataBase64: string } }).request;
    expect(request.printerName).toBe("Zebra");
    expect(request.format).toBe("zpl");
    expect(new TextDecoder().decode(Uint8Array.from(atob(request.dataBase64), (c) => c.charCodeAt(0)))).toBe(payload);
  });

  it.each([
    ["empty", "", false],
    ["exactly 1 MiB", "a".repeat(MAX_LABEL_BYTES), true],
    ["1 MiB of bytes from fewer characters plus one", "ж".repeat(MAX_LABEL_BYTES / 2) + "a", false],
  ])("label payload %s", async (_case, payload, sent) => {
    const invoke = hostAnswering(async () => ({ jobId: 1, status: "spooled" }));
    const outcome = nativePrinter.print({ printerName: "Zebra", language: "epl", payload });
    if (sent) {
      await expect(outcome).resolves.toEqual({ jobId: 1, status: "spooled" });
      const request = (invoke.mock.calls[0][1] as { request: { dataBase64: string } }).request;
      expect(request.dataBase64.length).toBe(1_398_104);
    } else {
      await expect(outcome).rejects.toThrow(LABEL_SIZE_TEXT);
      expect(invoke).not.toHaveBeenCalled();
    }
  });

  it("keeps the code of a matrix print failure", async () => {
    const failure = { code: "unknown", message: "Результат печати неизвестен." };
    const invoke = hostAnswering(async () => Promise.reject(failure));
    const request = {
      intentId: "0f8fad5b-d9cb-469f-a165-70867728950e",
      dispatchId: "7c9e6679-7425-40de-944b-e07fc1f90ae7",
      payloadBase64: "e30=",
      payloadSha256: "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a",
    };
    await expect(nativePrinter.printMatrix(request)).rejects.toBe(failure);
    expect(invoke).toHaveBeenCalledWith("print_matrix", { request });
  });

  it("fails plainly when the page runs outside the host", async () => {
    await expect(nativePrinter.list()).rejects.toThrow(BRIDGE_MISSING);
  });
});
