// Native dispatch of a queued print job's label: the checks before anything
// reaches Windows, the job marked as sent before the print is attempted, and
// no automatic repeat. Effects are passed in, so the steps are tested alone.
import { MAX_LABEL_BYTES, type LabelFormat, type LabelPrintResult, type PrinterInfo } from "../../../shared/nativePrinter";
import { NATIVE_TEXT } from "../texts";
import type { PrintJob } from "./records";
import type { SentJobs } from "./sentJobs";

export interface Dispatch {
  jobs: readonly PrintJob[];
  printers: readonly PrinterInfo[];
  jobId: string;
  language: LabelFormat;
  text: string;
}

export interface DispatchEffects {
  sent: SentJobs;
  print: (job: { printerName: string; language: LabelFormat; payload: string }) => Promise<LabelPrintResult>;
  markSubmitted: (jobId: string) => Promise<void>;
  /** The job counts as sent: the confirmation box goes off. */
  onSent: () => void;
  /** Windows took the label: the text is cleared. */
  onSpooled: () => void;
}

/** The byte length of the text in UTF-8, as the bridge will encode it. */
export const utf8Length = (text: string) => new TextEncoder().encode(text).length;

/** The queued job to send, when a listed printer carries exactly its name (case and blanks count). */
export function dispatchTarget(jobs: readonly PrintJob[], printers: readonly PrinterInfo[], jobId: string) {
  const job = jobs.find((candidate) => candidate.id === jobId && candidate.status === "queued");
  return job && printers.some((printer) => printer.name === job.printerName) ? job : null;
}

export async function dispatchLabel(request: Dispatch, effects: DispatchEffects): Promise<void> {
  const job = dispatchTarget(request.jobs, request.printers, request.jobId);
  if (!job) throw new Error(NATIVE_TEXT.noPrinter);
  // The send button is off for a sent job; this holds the rule even if a click gets through.
  if (effects.sent.has(job.id)) throw new Error(NATIVE_TEXT.note);
  if (utf8Length(request.text) > MAX_LABEL_BYTES) throw new Error(NATIVE_TEXT.tooLarge);

  // From here the job is never offered for sending again from this window, whatever follows.
  effects.sent.add(job.id);
  effects.onSent();

  let spooled: LabelPrintResult;
  try {
    spooled = await effects.print({ printerName: job.printerName, language: request.language, payload: request.text });
  } catch {
    // The native text is not shown: the operator checks the queue, nothing is retried.
    throw new Error(NATIVE_TEXT.notConfirmed);
  }
  effects.onSpooled();
  try {
    await effects.markSubmitted(job.id);
  } catch {
    const number = typeof spooled?.jobId === "number" && Number.isFinite(spooled.jobId) ? spooled.jobId : null;
    throw new Error(NATIVE_TEXT.queuedUnmarked(number));
  }
}
