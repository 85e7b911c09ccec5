import { useEffect, useState, type MutableRefObject } from "react";
import type { NativePrinter, PrinterInfo } from "../../../shared/nativePrinter";

/**
 * The installed printers, asked for at mount and for every new printer bridge.
 * `onList` gets each list that arrives while mounted, `onFailure` a failed call.
 */
export function usePrinters(
  nativePrinter: NativePrinter,
  mounted: MutableRefObject<boolean>,
  onList: (list: PrinterInfo[]) => void,
  onFailure: () => void,
): PrinterInfo[] {
  const [printers, setPrinters] = useState<PrinterInfo[]>([]);
  useEffect(() => {
    let live = true;
    Promise.resolve()
      .then(() => nativePrinter.list())
      .then(
        (list) => {
          if (!live || !mounted.current || !Array.isArray(list)) return;
          setPrinters(list);
          onList(list);
        },
        () => {
          if (live && mounted.current) onFailure();
        },
      );
    return () => {
      live = false;
    };
  }, [nativePrinter, mounted, onList, onFailure]);
  return printers;
}
