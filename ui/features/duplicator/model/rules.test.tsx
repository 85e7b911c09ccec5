import { render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
// The settings cases shared with the service's and the native command's tests; parsed here rather
// than bundled as a module, so that a negative zero stays negative.
import sharedCasesText from "../../../../tests/support/km_settings_cases.json?raw";
import { MatrixPreview } from "../components/MatrixPreview";
import {
  GS,
  INITIAL_SETTINGS,
  diagnose,
  isMatrix,
  previewGeometry,
  randomUuid,
  rememberScan,
  scanValid,
  settingsKey,
  settingsValid,
  type Settings,
} from "./rules";

const paper = (patch: Partial<Settings> = {}): Settings => ({ ...INITIAL_SETTINGS, printerName: "Zebra", ...patch });

function square(width: number, fill: (i: number) => number = () => 0) {
  return {
    format: "gs1-datamatrix-ecc200",
    width,
    height: width,
    quietZoneModules: 2,
    modules: Array.from({ length: width * width }, (_, i) => fill(i)),
  };
}

interface SharedSettingsCase {
  what: string;
  set: Partial<Settings>;
  panel: boolean;
}
const sharedCases = JSON.parse(sharedCasesText) as { base: Settings; cases: SharedSettingsCase[] };

describe("settings", () => {
  it.each(sharedCases.cases.map((row) => [row.what, row.set, row.panel] as const))(
    "shared case: %s",
    (_name, set, valid) => {
      expect(settingsValid({ ...sharedCases.base, ...set })).toBe(valid);
    },
  );

  it.each([
    ["5 and 500 mm with a margin just under half the width", { paperWidthMm: 5, paperHeightMm: 500, marginMm: 2.4 }, true],
    ["width 4.9 mm", { paperWidthMm: 4.9 }, false],
    ["height 500.1 mm", { paperHeightMm: 500.1 }, false],
    ["NaN width", { paperWidthMm: Number.NaN }, false],
    ["infinite offset", { offsetYmm: Number.POSITIVE_INFINITY }, false],
    ["printer with DEL", { printerName: "Zebra\u007f" }, false],
    ["printer of 512 Cyrillic characters", { printerName: "П".repeat(512) }, true],
    ["printer of 513 Cyrillic characters", { printerName: "П".repeat(513) }, false],
  ] as const)("%s", (_name, patch, valid) => {
    expect(settingsValid(paper(patch as Partial<Settings>))).toBe(valid);
  });

  it("the key is the six values in order, so only equal values give equal keys", () => {
    expect(settingsKey(paper())).toBe('["Zebra",58,40,2,0,0]');
    // The service echoes numbers in its own form; 58.0 and 58 are the same.
    expect(settingsKey(JSON.parse('{"offsetYmm":0,"printerName":"Zebra","paperWidthMm":58.0,"paperHeightMm":40,"marginMm":2,"offsetXmm":0}'))).toBe(
      settingsKey(paper()),
    );
    expect(settingsKey(paper({ offsetXmm: 0.1 }))).not.toBe(settingsKey(paper()));
    expect(settingsKey(undefined)).not.toBe(settingsKey({}));
  });
});

describe("matrix", () => {
  it.each([
    ["a 10 × 10 matrix", square(10), true],
    ["144 × 144", square(144), true],
    ["11 × 11: only the native command narrows to the ECC 200 sizes", square(11), true],
    ["width 8", square(8), false],
    ["width 146", square(146), false],
    ["rectangular", { ...square(12), height: 14 }, false],
    ["too few modules", { ...square(10), modules: new Array(99).fill(0) }, false],
    ["a module 2", square(10, (i) => (i === 5 ? 2 : 0)), false],
    ["a module as text", square(10, (i) => (i === 5 ? ("1" as unknown as number) : 0)), false],
    ["quiet zone 1", { ...square(10), quietZoneModules: 1 }, false],
    ["another format", { ...square(10), format: "qr" }, false],
    ["width 10.5", { ...square(10), width: 10.5, height: 10.5 }, false],
    ["nothing", null, false],
  ])("%s", (_name, matrix, valid) => {
    expect(isMatrix(matrix)).toBe(valid);
  });
});

describe("scan", () => {
  it.each([
    ["printable ASCII with GS", `0104600439931256215Ng%5LHX${GS}91EE06${GS}92abc=`, true],
    ["512 characters", "1".repeat(512), true],
    ["513 characters", "1".repeat(513), false],
    ["empty", "", false],
    ["a line break", "0104600439931256\n21abc", false],
    ["a tab", "01\t04", false],
    ["Cyrillic", "01046004399312562Ж", false],
    ["another control character", "01\u001e04", false],
  ])("%s", (_name, scan, valid) => {
    expect(scanValid(scan)).toBe(valid);
  });

  it("diagnostics count GS and mask every part without showing it", () => {
    expect(diagnose(`0104600439931256215Ng%5LHX${GS}91EE06${GS}92ab`)).toEqual({
      length: 38,
      gsCount: 2,
      masked: "•••••• (26) ⟦GS⟧ •••••• (6) ⟦GS⟧ •••• (4)",
    });
    expect(diagnose(`${GS}01${GS}`).masked).toBe(" (0) ⟦GS⟧ •• (2) ⟦GS⟧  (0)");
  });
});

describe("preview geometry at 203 dpi", () => {
  it.each([
    // matrix, settings, sheet, image, margin, position, fits
    [26, {}, [464, 320], 90, 16, [187, 115], true],
    [88, {}, [464, 320], 276, 16, [94, 22], true],
    [96, {}, [464, 320], 300, 16, [82, 10], false],
    [26, { offsetXmm: 3, offsetYmm: -1.5 }, [464, 320], 90, 16, [211, 103], true],
    [26, { offsetXmm: 50 }, [464, 320], 90, 16, [587, 115], false],
    [26, { offsetXmm: -23.4 }, [464, 320], 90, 16, [0, 115], false],
    [26, { paperWidthMm: 100, paperHeightMm: 150, marginMm: 0 }, [799, 1199], 90, 0, [354, 554], true],
    [10, { paperWidthMm: 5, paperHeightMm: 5, marginMm: 0 }, [40, 40], 42, 0, [-1, -1], false],
  ] as const)("%i modules on %o", (width, patch, [sw, sh], image, margin, [x, y], fits) => {
    expect(previewGeometry({ width, height: width }, paper(patch))).toEqual({
      sheetWidth: sw,
      sheetHeight: sh,
      module: 3,
      imageWidth: image,
      imageHeight: image,
      margin,
      x,
      y,
      fits,
    });
  });
});

describe("MatrixPreview", () => {
  afterEach(() => vi.restoreAllMocks());

  function recordDrawing() {
    const rects: number[][] = [];
    const context = { fillStyle: "", fillRect: (...args: number[]) => rects.push([...args]) };
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(context as never);
    return rects;
  }

  it("draws the sheet white and each dark module as a 3 × 3 square inside the quiet zone", () => {
    const rects = recordDrawing();
    // Dark modules at (row 0, column 0) and (row 9, column 4).
    const matrix = square(10, (i) => (i === 0 || i === 94 ? 1 : 0));
    const { getByRole, queryByRole } = render(<MatrixPreview matrix={matrix} settings={paper()} />);
    const canvas = getByRole("img", { name: "Предпросмотр Data Matrix из проверенного оригинала" }) as HTMLCanvasElement;
    expect([canvas.width, canvas.height]).toEqual([464, 320]);
    expect(canvas.style.width).toBe("290px");
    // Sheet 464 × 320, image (10 + 4) × 3 = 42 at x = 211, y = 139.
    expect(rects).toEqual([
      [0, 0, 464, 320],
      [211 + 6, 139 + 6, 3, 3],
      [211 + 6 + 12, 139 + 6 + 27, 3, 3],
    ]);
    expect(queryByRole("alert")).toBeNull();
  });

  it("leaves the sheet blank and says so when the code does not fit", () => {
    const rects = recordDrawing();
    const { getByRole } = render(<MatrixPreview matrix={square(96, () => 1)} settings={paper()} />);
    expect(rects).toEqual([[0, 0, 464, 320]]);
    expect(getByRole("alert")).toHaveTextContent(
      "Код с тихой зоной не помещается в выбранные поля. Увеличьте бумагу или измените поля и смещение.",
    );
  });

  it("draws nothing for a matrix or settings that fail their checks", () => {
    const rects = recordDrawing();
    const { container, rerender } = render(<MatrixPreview matrix={square(9)} settings={paper()} />);
    expect(container).toBeEmptyDOMElement();
    rerender(<MatrixPreview matrix={square(10)} settings={paper({ marginMm: 30 })} />);
    expect(container).toBeEmptyDOMElement();
    expect(rects).toEqual([]);
  });
});

describe("used scans and request ids", () => {
  it("keep the newest 500 scans", () => {
    const used = new Map<string, string>();
    for (let i = 0; i <= 500; i += 1) rememberScan(used, `scan-${i}`, `intent-${i}`);
    expect(used.size).toBe(500);
    expect(used.has("scan-0")).toBe(false);
    expect(used.get("scan-500")).toBe("intent-500");
    expect(used.get("scan-1")).toBe("intent-1");
  });

  it("request ids are fresh version 4 UUIDs", () => {
    const ids = new Set(Array.from({ length: 50 }, () => randomUuid()));
    expect(ids.size).toBe(50);
    for (const id of ids) expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });
});
