// The native print section's state: the printers last listed, the chosen job,
// the printer language, the label text and the confirmation box; and the two
// operations that use the printer bridge.
import { useCallback, useState } from "react";
import type { ServiceRequest } from "../../../shared/api";
import type { LabelFormat, NativePrinter, PrinterInfo } from "../../../shared/nativePrinter";
import { fetchMarketplaceLabel, markSubmitted, type StickerFormat } from "../api/warehouse";
import { dispatchLabel } from "../model/dispatch";
import type { PrintJob } from "../model/records";
import { sentJobs } from "../model/sentJobs";
import { NATIVE_TEXT } from "../texts";
import type { Action } from "./useOperation";

export function useNativePrint(
  nativePrinter: NativePrinter | undefined,
  run: (action: Action, successText?: string) => Promise<boolean>,
) {
  const [printers, setPrinters] = useState<PrinterInfo[]>([]);
  const [jobId, setJobId] = useState("");
  const [language, setLanguage] = useState<LabelFormat>("zpl");
  const [text, setText] = useState("");
  const [confirmed, setConfirmed] = useState(false);
  const [stickerFormat, setStickerFormat] = useState<StickerFormat>("zplv");
  // Redraws once a job joins the window's set of sent jobs.
  const [, setSentCount] = useState(0);

  const listPrinters = useCallback(() => {
    if (!nativePrinter) return;
    void run(async () => {
      const list = await nativePrinter.list();
      setPrinters(Array.isArray(list) ? list : []);
    });
  }, [nativePrinter, run]);

  const chooseJob = useCallback((id: string) => {
    setJobId(id);
    setConfirmed(false);
  }, []);

  // The marketplace's label goes into the label text as the marketplace gave it, byte for byte, and from there the
  // same way as a pasted one: the operator chooses the job and confirms, the same checks run before the printer.
  const insertSticker = (request: ServiceRequest, orderId: string) => {
    void run(async () => {
      const label = await fetchMarketplaceLabel(request, orderId, stickerFormat);
      setLanguage("zpl");
      setText(label);
      setConfirmed(false);
    }, NATIVE_TEXT.stickerFetched);
  };

  const send = (request: ServiceRequest, jobs: readonly PrintJob[]) => {
    if (!nativePrinter) return;
    void run(
      () =>
        dispatchLabel(
          { jobs, printers, jobId, language, text },
          {
            sent: sentJobs,
            print: (job) => nativePrinter.print(job),
            markSubmitted: (id) => markSubmitted(request, id),
            onSent: () => {
              setConfirmed(false);
              setSentCount((count) => count + 1);
            },
            onSpooled: () => setText(""),
          },
        ),
      NATIVE_TEXT.spooled,
    );
  };

  return {
    printers,
    listPrinters,
    jobId,
    chooseJob,
    language,
    setLanguage,
    text,
    setText,
    confirmed,
    setConfirmed,
    stickerFormat,
    setStickerFormat,
    insertSticker,
    sent: sentJobs.has(jobId),
    send,
  };
}

export type NativePrintState = ReturnType<typeof useNativePrint>;
