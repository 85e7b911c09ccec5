// One copy through the service and the printer: create (or reprint) → claim →
// native print → exactly one outcome report. Everything it talks to is handed
// in, so that each failure point can be driven on its own.
//
// The rules that keep a second copy from happening by accident:
// - after every wait the copy goes on only while it is still the panel's newest
//   action ("current"); an abandoned copy reports nothing and calls nothing;
// - until the claim is checked, the window, the role, the settings, the expiry
//   and (for a scan) the print session must all still hold ("valid");
// - a claim is followed by one report: "spooled" with the job number after a
//   confirmed result, "failed" when the printer was never asked or refused
//   ("rejected"), "unknown" for everything else. A failed report is not retried.
import { ApiRequestError, asRecord, messageOf } from "../../../shared/api";
import type { MatrixPrintResult, NativePrinter } from "../../../shared/nativePrinter";
import { readSession, type KmApi } from "../api/km";
import { KM_TEXT } from "../texts";
import { isMatrix, rememberScan, scanValid, settingsKey, settingsValid, type Settings } from "./rules";

export type DispatchJob =
  /** A scan in the held print session. */
  | { kind: "scan"; scan: string; session: { id: string; expiresAt: string } }
  /** A reasoned extra copy of an intent, in a print session of its own. */
  | { kind: "reprint"; target: string; reason: string; confirmed: boolean };

/** What the panel observes now; read again after every wait. */
export interface DispatchGuards {
  /** Still the panel's newest action: mounted, the same request, no reset since it began. */
  current: () => boolean;
  /** The window has the focus, the document is visible and the network is online. */
  windowReady: () => boolean;
  /** The role may print (the access answer is checked once, at the start). */
  mayPrint: () => boolean;
  /** Why printing is refused now (role or access); "" when it may go ahead. */
  refusal: () => string;
  /** The panel's settings now. */
  settings: () => Settings;
  /** The identifier of the print session the panel holds now, if any. */
  heldSessionId: () => string | undefined;
  /** The server-corrected clock. */
  now: () => number;
}

/** What the copy changes on the panel while it runs (only while current). */
export interface DispatchPanel {
  stopAutoPrint: () => void;
  /** Opens the reprint section for an intent (keeping a reason already typed). */
  offerReprint: (intentId: string) => void;
}

export interface DispatchDeps {
  api: Pick<KmApi, "openSession" | "create" | "reprint" | "claim" | "report">;
  printer: Pick<NativePrinter, "printMatrix">;
  guards: DispatchGuards;
  panel: DispatchPanel;
  /** The settings the copy is made with, as they were when it started. */
  settings: Settings;
  /** Scan → intent of this print session; a scan is used once. */
  usedScans: Map<string, string>;
  /** Dispatch identifiers handed to the printer by this panel; never handed twice. */
  dispatched: Set<string>;
  requestId: () => string;
}

/** How the copy ended, for the panel to show; "abandoned" shows nothing. */
export type DispatchEnd =
  | { kind: "spooled"; jobId: number; result: MatrixPrintResult }
  | { kind: "failed"; message: string }
  | { kind: "abandoned" };

const ABANDONED: DispatchEnd = { kind: "abandoned" };

/** A refusal of the panel's own; carries only the text to show. */
export class Refusal extends Error {}

function confirmedJob(result: unknown): number | null {
  const printed = asRecord(result);
  const jobId = printed?.jobId;
  if (printed?.status !== "spooled" || typeof jobId !== "number" || !Number.isInteger(jobId) || jobId <= 0) return null;
  return jobId;
}

export async function runDispatch(job: DispatchJob, deps: DispatchDeps): Promise<DispatchEnd> {
  const { api, printer, guards, panel, settings, usedScans, dispatched } = deps;
  const { current } = guards;
  const key = settingsKey(settings);
  let sessionId = job.kind === "scan" ? job.session.id : "";
  let expiresAt = job.kind === "scan" ? job.session.expiresAt : "";
  // The intent a failure offers to reprint, once one is known.
  let offered: string | null = null;
  let claim: { id: string; dispatchId: string } | null = null;
  let nativeStarted = false;
  let reported = false;

  const expiresLater = () => expiresAt !== "" && Date.parse(expiresAt) > guards.now();
  const valid = () =>
    current() &&
    guards.windowReady() &&
    (expiresAt === "" || Date.parse(expiresAt) > guards.now()) &&
    guards.mayPrint() &&
    settingsKey(guards.settings()) === key &&
    (job.kind === "reprint" || guards.heldSessionId() === job.session.id);

  try {
    const refused = guards.refusal();
    if (refused) throw new Refusal(refused);
    if (!settingsValid(settings)) throw new Refusal(KM_TEXT.badSettings);
    if (job.kind === "scan") {
      if (!scanValid(job.scan)) throw new Refusal(KM_TEXT.badScan);
      const earlier = usedScans.get(job.scan);
      if (earlier !== undefined) {
        offered = earlier;
        throw new Refusal(KM_TEXT.usedScan);
      }
      if (!valid() || !expiresLater()) throw new Refusal(KM_TEXT.sessionStopped);
    } else {
      panel.stopAutoPrint();
      if (!job.target || [...job.reason.trim()].length < 10 || !job.confirmed) throw new Refusal(KM_TEXT.reprintNeeds);
      const own = readSession(await api.openSession());
      if (!current()) return ABANDONED;
      sessionId = own?.id ?? "";
      expiresAt = own?.expiresAt ?? "";
      if (!own || !valid() || !expiresLater()) throw new Refusal(KM_TEXT.sessionStopped);
    }

    const requestId = deps.requestId();
    const created = asRecord(
      job.kind === "scan"
        ? await api.create({ sessionId, requestId, scan: job.scan, settings })
        : await api.reprint(job.target, { sessionId, requestId, reason: job.reason.trim(), settings }),
    );
    if (!current()) return ABANDONED;
    if (!created || typeof created.id !== "string") throw new Refusal(KM_TEXT.paramsChanged);
    const intentId = created.id;
    offered = intentId;
    if (job.kind === "scan") rememberScan(usedScans, job.scan, intentId);
    if (created.created !== true || created.state !== "ready") throw new Refusal(KM_TEXT.alreadyProcessed);
    if (created.sessionId !== sessionId || settingsKey(created.settings) !== key || !isMatrix(created.matrix) || !valid()) {
      throw new Refusal(KM_TEXT.paramsChanged);
    }

    const claimed = asRecord(await api.claim(intentId));
    // The dispatch belongs to the intent whose claim route answered, whatever id the answer names;
    // its outcome is reported there.
    if (claimed && typeof claimed.dispatchId === "string") claim = { id: intentId, dispatchId: claimed.dispatchId };
    if (!current()) return ABANDONED;
    if (
      !claim ||
      claimed?.id !== intentId ||
      typeof claimed.payloadBase64 !== "string" ||
      typeof claimed.payloadSha256 !== "string" ||
      claimed.payloadSha256 !== created.payloadSha256 ||
      settingsKey(claimed.settings) !== key ||
      !valid()
    ) {
      throw new Refusal(KM_TEXT.claimMismatch);
    }
    if (dispatched.has(claim.dispatchId)) throw new Refusal(KM_TEXT.alreadyDispatched);
    dispatched.add(claim.dispatchId);
    nativeStarted = true;

    const result = await printer.printMatrix({
      intentId: claim.id,
      dispatchId: claim.dispatchId,
      payloadBase64: claimed.payloadBase64,
      payloadSha256: claimed.payloadSha256,
    });
    if (!current()) return ABANDONED;
    const jobId = confirmedJob(result);
    if (jobId === null) throw new Refusal(KM_TEXT.unconfirmed);

    // Marked before the call: a failed "spooled" report is shown, never followed by another one.
    reported = true;
    await api.report(claim.id, { dispatchId: claim.dispatchId, outcome: "spooled", jobId });
    if (!current()) return ABANDONED;
    return { kind: "spooled", jobId, result };
  } catch (error) {
    if (!current()) return ABANDONED;
    panel.stopAutoPrint();
    if (error instanceof ApiRequestError && error.code === "km_duplicate_scan" && error.details?.existingId) {
      offered = error.details.existingId;
    }
    if (offered !== null) panel.offerReprint(offered);
    if (claim && !reported) {
      reported = true;
      const outcome = !nativeStarted || asRecord(error)?.code === "rejected" ? "failed" : "unknown";
      try {
        await api.report(claim.id, { dispatchId: claim.dispatchId, outcome });
        // A copy recorded as failed reached no printer and spends nothing: the service lets the next scan of
        // the code print as an original, and so does this panel. An unknown outcome keeps the code spent.
        if (outcome === "failed" && job.kind === "scan" && usedScans.get(job.scan) === claim.id) usedScans.delete(job.scan);
      } catch {
        // The service keeps the dispatch as claimed; the history shows it for checking.
      }
    }
    if (!current()) return ABANDONED;
    return { kind: "failed", message: messageOf(error) || KM_TEXT.dispatchUnknown };
  }
}
