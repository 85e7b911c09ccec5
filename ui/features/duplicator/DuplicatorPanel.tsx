// The KM duplicator: one existing marking code onto one label. Every copy is a
// print intent on the service, driven through create (or reprint) → claim →
// native print → exactly one outcome report. The guards below exist to keep
// a second physical copy from ever happening by accident.
import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { flushSync } from "react-dom";
import { ApiRequestError, postJson, type ServiceRequest } from "../../shared/api";
import { formatDateTimeFull } from "../../shared/format";
import type { MatrixPrintResult, PrinterInfo } from "../../shared/nativePrinter";
import type { DuplicatorPanelProps } from "../../shared/panelProps";
import { HistorySection, type HistoryIntent } from "./components/HistorySection";
import { MatrixPreview } from "./components/MatrixPreview";
import {
  GS,
  INITIAL_SETTINGS,
  MAX_SCAN,
  PLACEHOLDER_PRINTER,
  diagnose,
  isMatrix,
  previewGeometry,
  randomUuid,
  rememberScan,
  scanValid,
  settingsKey,
  settingsValid,
  type Matrix,
  type ScanDiagnostics,
  type Settings,
} from "./model/rules";
import { KM_TEXT, SIZE_CHOICES } from "./texts";
import "./duplicator.css";

export { MatrixPreview } from "./components/MatrixPreview";

interface Access {
  request: ServiceRequest;
  allowed: boolean;
  reason: string;
}

interface HeldSession {
  request: ServiceRequest;
  key: string;
  id: string;
  expiresAt: string;
  expiresMs: number;
}

interface Preview {
  request: ServiceRequest;
  key: string;
  matrix: Matrix;
  settings: Settings;
  diagnostics: ScanDiagnostics;
}

type Answer = Record<string, unknown>;

/** A refusal of the panel's own; carries only the text to show. */
class Refusal extends Error {}

function record(value: unknown): Answer | null {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Answer) : null;
}

/** The failure's own text, native PrintFailure objects included; "" when it has none. */
function messageOf(error: unknown): string {
  const message = record(error)?.message ?? (error instanceof Error ? error.message : undefined);
  return typeof message === "string" ? message : "";
}

function intentPath(id: string, action?: string): string {
  return `/km/print-intents/${encodeURIComponent(id)}${action ? `/${action}` : ""}`;
}

function readSession(value: unknown, request: ServiceRequest, key: string): HeldSession | null {
  const answer = record(value);
  const id = answer?.id;
  const expiresAt = answer?.expiresAt;
  if (typeof id !== "string" || id === "" || typeof expiresAt !== "string") return null;
  const expiresMs = Date.parse(expiresAt);
  if (Number.isNaN(expiresMs)) return null;
  return { request, key, id, expiresAt, expiresMs };
}

function readHistory(value: unknown): HistoryIntent[] | null {
  if (!Array.isArray(value)) return null;
  return value.filter((item): item is HistoryIntent => typeof record(item)?.id === "string");
}

const nextFrame = (work: () => void) => {
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => work());
  else setTimeout(work, 0);
};

/** What the driver confirmed for the last copy. */
function DriverAnswer({ result }: { result: MatrixPrintResult }) {
  return (
    <>
      {KM_TEXT.driverSaid}
      {result.actualDpiX} × {result.actualDpiY} DPI · {result.moduleDots}
      {result.moduleDotsY !== 0 && result.moduleDotsY !== result.moduleDots ? ` × ${result.moduleDotsY}` : ""}{" "}
      точек на модуль · {result.paperWidthMm} × {result.paperHeightMm}
      {KM_TEXT.driverTail}
    </>
  );
}

type LengthSetting = "paperWidthMm" | "paperHeightMm" | "marginMm" | "offsetXmm" | "offsetYmm";

// Kept out of the panel's frequent redraws (the 250 ms clock, every action step): a redrawn number
// input has its attributes written again, which the window must then restyle.
const NumberField = memo(function NumberField(props: {
  label: string;
  setting: LengthSetting;
  value: number;
  min: number;
  max: number;
  disabled: boolean;
  onChange: (setting: LengthSetting, value: number) => void;
}) {
  const { label, setting, value, min, max, disabled, onChange } = props;
  // The text is kept apart from the number so that an emptied field stays empty while it counts as 0.
  const [text, setText] = useState(String(value));
  useEffect(() => {
    setText((shown) => ((shown === "" ? 0 : Number(shown)) === value ? shown : String(value)));
  }, [value]);
  return (
    <label className="km-field">
      <span>{label}</span>
      <input
        type="number"
        min={min}
        max={max}
        step={0.1}
        value={text}
        disabled={disabled}
        onChange={(event) => {
          setText(event.target.value);
          const parsed = event.target.value === "" ? 0 : Number(event.target.value);
          onChange(setting, Number.isFinite(parsed) ? parsed : 0);
        }}
      />
    </label>
  );
});

export default function DuplicatorPanel({ request, role, serverNow, serverClock, nativePrinter }: DuplicatorPanelProps) {
  const [settings, setSettings] = useState<Settings>(INITIAL_SETTINGS);
  const [printers, setPrinters] = useState<PrinterInfo[]>([]);
  const [scan, setScan] = useState("");
  const [access, setAccess] = useState<Access | null>(null);
  const [history, setHistory] = useState<HistoryIntent[]>([]);
  const [historyLoading, setHistoryLoading] = useState(false);
  const [preview, setPreview] = useState<Preview | null>(null);
  const [previewConfirmed, setPreviewConfirmed] = useState(false);
  const [session, setSession] = useState<HeldSession | null>(null);
  const [busy, setBusy] = useState(false);
  const [gsCapture, setGsCapture] = useState(false);
  const [reprintTarget, setReprintTarget] = useState("");
  const [reprintReason, setReprintReason] = useState("");
  const [reprintConfirmed, setReprintConfirmed] = useState(false);
  const [verifyTarget, setVerifyTarget] = useState("");
  const [lastResult, setLastResult] = useState<MatrixPrintResult | null>(null);
  const [alert, setAlert] = useState("");
  const [status, setStatus] = useState("");
  // The messages and the last result on screen when a copy was dispatched: kept in place, unseen and
  // unannounced, until the outcome replaces them, so that clearing them at Enter does not move the
  // form twice per scan (nor make the window lay out and repaint everything below them).
  const [held, setHeld] = useState<{ alert: string; status: string; result: MatrixPrintResult | null } | null>(
    null,
  );
  const [, setTick] = useState(0);

  // What the guards read after each wait: the newest values, not those of the render that started the action.
  const mounted = useRef(false);
  const requestRef = useRef(request);
  const roleRef = useRef(role);
  const printerRef = useRef(nativePrinter);
  const settingsRef = useRef(settings);
  const sessionRef = useRef<HeldSession | null>(null);
  const accessRef = useRef<Access | null>(null);
  const busyRef = useRef(false);
  const focusRef = useRef(true);
  const onlineRef = useRef(true);
  const verifyRef = useRef("");
  const actionGeneration = useRef(0);
  const historyGeneration = useRef(0);
  const usedScans = useRef(new Map<string, string>());
  const dispatched = useRef(new Set<string>());
  const scanField = useRef<HTMLTextAreaElement>(null);

  // Server-corrected now: the shell's clock function when it hands one over, else the last
  // serverNow plus the monotonic time since it arrived. Never the computer's clock.
  const clockBase = useRef({ prop: serverNow, server: serverNow, monotonic: performance.now() });
  if (clockBase.current.prop !== serverNow) {
    clockBase.current = { prop: serverNow, server: serverNow, monotonic: performance.now() };
  }
  const clockRef = useRef(serverClock);
  clockRef.current = serverClock;
  const now = useCallback((): number => {
    if (clockRef.current) return clockRef.current();
    const base = clockBase.current;
    return base.server + (performance.now() - base.monotonic);
  }, []);

  useLayoutEffect(() => {
    requestRef.current = request;
    roleRef.current = role;
    printerRef.current = nativePrinter;
  });

  const setBusyFlag = (value: boolean) => {
    busyRef.current = value;
    setBusy(value);
  };

  const stopAutoPrint = useCallback((text?: string) => {
    sessionRef.current = null;
    setSession(null);
    setPreviewConfirmed(false);
    if (text !== undefined) setStatus(text);
  }, []);

  const mayPrintNow = () => roleRef.current !== "viewer";
  const accessAllowedNow = () => {
    const stored = accessRef.current;
    return stored !== null && stored.request === requestRef.current && stored.allowed;
  };
  const refusalNow = (): string => {
    if (!mayPrintNow()) return KM_TEXT.forbidden;
    const stored = accessRef.current;
    if (!stored || stored.request !== requestRef.current) return KM_TEXT.accessPending;
    return stored.reason === "forbidden" ? KM_TEXT.forbidden : KM_TEXT.accessRefused(stored.reason);
  };
  const sessionActiveNow = () => {
    const held = sessionRef.current;
    return (
      held !== null &&
      held.request === requestRef.current &&
      held.key === settingsKey(settingsRef.current) &&
      mayPrintNow() &&
      accessAllowedNow() &&
      held.expiresMs > now()
    );
  };
  const windowReady = () => focusRef.current && document.visibilityState !== "hidden" && onlineRef.current;

  // History and access; only the newest refresh of the current request stores anything.
  const refresh = useCallback(async () => {
    const generation = ++historyGeneration.current;
    const call = requestRef.current;
    setHistoryLoading(true);
    const [accessAnswer, historyAnswer] = await Promise.allSettled([
      call("/km/access"),
      call("/km/print-intents"),
    ]);
    if (!mounted.current || requestRef.current !== call || generation !== historyGeneration.current) return;
    if (accessAnswer.status === "fulfilled") {
      const body = record(accessAnswer.value);
      const stored: Access = {
        request: call,
        allowed: body?.allowed === true,
        reason: typeof body?.reason === "string" ? body.reason : "",
      };
      accessRef.current = stored;
      setAccess(stored);
      if (!stored.allowed) stopAutoPrint();
    } else {
      accessRef.current = null;
      setAccess(null);
      stopAutoPrint(KM_TEXT.stoppedNoAccess);
      setAlert(messageOf(accessAnswer.reason) || KM_TEXT.accessFailed);
    }
    if (historyAnswer.status === "fulfilled") {
      const list = readHistory(historyAnswer.value);
      if (list) setHistory(list);
    }
    setHistoryLoading(false);
  }, [stopAutoPrint]);

  // Mount and unmount.
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      actionGeneration.current += 1;
      historyGeneration.current += 1;
      sessionRef.current = null;
    };
  }, []);

  // Reset: a new request or printer bridge is a new session; late answers of the old one change nothing.
  useEffect(() => {
    requestRef.current = request;
    printerRef.current = nativePrinter;
    actionGeneration.current += 1;
    setBusyFlag(false);
    setScan("");
    setPreview(null);
    setHistory([]);
    accessRef.current = null;
    setAccess(null);
    setReprintTarget("");
    // A confirmation given in another session must not carry over to this one.
    setReprintReason("");
    setReprintConfirmed(false);
    verifyRef.current = "";
    setVerifyTarget("");
    setAlert("");
    setStatus("");
    setLastResult(null);
    setHeld(null);
    usedScans.current.clear();
    stopAutoPrint();
    void refresh();
    return () => {
      historyGeneration.current += 1;
      sessionRef.current = null;
    };
  }, [request, nativePrinter, refresh, stopAutoPrint]);

  const applySettings = useCallback(
    (patch: Partial<Settings>) => {
      stopAutoPrint();
      const next = { ...settingsRef.current, ...patch };
      settingsRef.current = next;
      setSettings(next);
      setPreview(null);
      setLastResult(null);
      setAlert("");
    },
    [stopAutoPrint],
  );
  const applyLength = useCallback(
    (setting: LengthSetting, value: number) => applySettings({ [setting]: value }),
    [applySettings],
  );

  // The printer list, at mount and for every new printer bridge.
  useEffect(() => {
    let live = true;
    Promise.resolve()
      .then(() => nativePrinter.list())
      .then(
        (list) => {
          if (!live || !mounted.current || !Array.isArray(list)) return;
          setPrinters(list);
          const chosen = list.find((printer) => printer.isDefault) ?? list[0];
          if (chosen && chosen.name !== settingsRef.current.printerName) applySettings({ printerName: chosen.name });
        },
        () => {
          if (live && mounted.current) setAlert(KM_TEXT.printersFailed);
        },
      );
    return () => {
      live = false;
    };
  }, [nativePrinter, applySettings]);

  // Window focus, visibility and network: losing any of them stops a held session.
  useEffect(() => {
    const stopHeld = () => {
      if (sessionRef.current) stopAutoPrint(KM_TEXT.stoppedByWindow);
    };
    const onFocus = () => {
      focusRef.current = true;
    };
    const onBlur = () => {
      focusRef.current = false;
      stopHeld();
    };
    const onOffline = () => {
      onlineRef.current = false;
      stopHeld();
    };
    const onOnline = () => {
      onlineRef.current = true;
    };
    const onVisibility = () => {
      if (document.visibilityState === "hidden") {
        focusRef.current = false;
        stopHeld();
      } else {
        focusRef.current = document.hasFocus();
      }
    };
    window.addEventListener("focus", onFocus);
    window.addEventListener("blur", onBlur);
    window.addEventListener("offline", onOffline);
    window.addEventListener("online", onOnline);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      window.removeEventListener("focus", onFocus);
      window.removeEventListener("blur", onBlur);
      window.removeEventListener("offline", onOffline);
      window.removeEventListener("online", onOnline);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [stopAutoPrint]);

  const currentKey = settingsKey(settings);
  const mayPrint = role !== "viewer";
  const accessAllowed = access !== null && access.request === request && access.allowed;
  const nowMs = now();
  const active =
    session !== null &&
    session.request === request &&
    session.key === currentKey &&
    mayPrint &&
    accessAllowed &&
    session.expiresMs > nowMs;
  const verifyMode = verifyTarget !== "";
  const previewCurrent = preview !== null && preview.request === request && preview.key === currentKey ? preview : null;
  const previewFits = previewCurrent ? previewGeometry(previewCurrent.matrix, previewCurrent.settings).fits : false;

  // Every redraw re-checks the held session: expiry by the server's clock, the role and the access.
  useEffect(() => {
    const held = sessionRef.current;
    if (held && (!mayPrintNow() || !accessAllowedNow() || !(held.expiresMs > now()))) stopAutoPrint();
  });

  // While a session is shown, redraw every 250 ms so that expiry and the shown time stay current.
  const sessionShown = session !== null;
  useEffect(() => {
    if (!sessionShown) return;
    const timer = setInterval(() => setTick((tick) => tick + 1), 250);
    return () => clearInterval(timer);
  }, [sessionShown]);

  // A refresh asked for together with an outcome starts once the outcome is drawn: the operator
  // reads the result first, and the history's two requests do not hold up the redraw that shows it.
  const [refreshAfterDraw, setRefreshAfterDraw] = useState(0);
  useEffect(() => {
    if (refreshAfterDraw > 0) void refresh();
  }, [refreshAfterDraw, refresh]);

  // While auto-print is on, access and history are refreshed every 10 seconds.
  useEffect(() => {
    if (!active) return;
    const timer = setInterval(() => void refresh(), 10_000);
    return () => clearInterval(timer);
  }, [active, refresh]);

  const focusScanField = useCallback(
    () =>
      nextFrame(() => {
        if (mounted.current) scanField.current?.focus();
      }),
    [],
  );

  /** Starts an action: one at a time, with a generation that late answers are measured against. */
  const beginAction = () => {
    setBusyFlag(true);
    setAlert("");
    setStatus("");
    const generation = ++actionGeneration.current;
    const call = requestRef.current;
    const current = () => mounted.current && requestRef.current === call && actionGeneration.current === generation;
    return { call, current };
  };

  // --- preview ---

  const runPreview = async (text: string) => {
    if (busyRef.current) return;
    const { call, current } = beginAction();
    stopAutoPrint();
    try {
      if (!mayPrintNow() || !accessAllowedNow()) throw new Refusal(refusalNow());
      if (!scanValid(text)) throw new Refusal(KM_TEXT.badScan);
      const asked = settingsRef.current;
      if (!settingsValid(asked)) throw new Refusal(KM_TEXT.badSettings);
      const answer = record(await call("/km/preview", postJson({ scan: text, settings: asked })));
      if (!current()) return;
      const key = settingsKey(settingsRef.current);
      if (!answer || !isMatrix(answer.matrix) || settingsKey(answer.settings) !== key) {
        throw new Refusal(KM_TEXT.previewMismatch);
      }
      setPreview({ request: call, key, matrix: answer.matrix, settings: settingsRef.current, diagnostics: diagnose(text) });
      setPreviewConfirmed(false);
      setStatus(KM_TEXT.previewDone);
    } catch (error) {
      if (!current()) return;
      setPreview(null);
      setAlert(messageOf(error) || KM_TEXT.previewFailed);
    } finally {
      if (current()) setBusyFlag(false);
    }
  };

  // --- switching auto-print on ---

  const switchOn = async () => {
    if (busyRef.current || !previewCurrent || !previewFits || !previewConfirmed) return;
    if (!mayPrintNow() || !accessAllowedNow()) return;
    const { call, current } = beginAction();
    const key = settingsKey(settingsRef.current);
    try {
      if (!printers.some((printer) => printer.name === settingsRef.current.printerName)) {
        throw new Refusal(KM_TEXT.noPrinter);
      }
      const answer = await call("/km/sessions", postJson({}));
      if (!current() || settingsKey(settingsRef.current) !== key) return;
      if (!windowReady()) throw new Refusal(KM_TEXT.focusLost);
      const held = readSession(answer, call, key);
      if (!held || !(held.expiresMs > now())) throw new Refusal(KM_TEXT.badSession);
      sessionRef.current = held;
      setSession(held);
      setScan("");
      setReprintTarget("");
      verifyRef.current = "";
      setVerifyTarget("");
      setStatus(KM_TEXT.sessionOn);
      focusScanField();
    } catch (error) {
      if (!current()) return;
      stopAutoPrint();
      setAlert(messageOf(error) || KM_TEXT.switchOnFailed);
    } finally {
      if (current()) setBusyFlag(false);
    }
  };

  // --- the dispatch cycle: a scan in a held session, or a reasoned reprint ---

  type Job = { kind: "scan"; scan: string } | { kind: "reprint"; target: string; reason: string; confirmed: boolean };

  const dispatch = async (job: Job) => {
    if (busyRef.current) return;
    const started = sessionRef.current;
    if (job.kind === "scan" && !started) return;
    setHeld({ alert, status, result: lastResult });
    const { call, current } = beginAction();
    setLastResult(null);
    const printer = printerRef.current;
    const settingsUsed = settingsRef.current;
    const key = settingsKey(settingsUsed);
    let sessionId = started?.id ?? "";
    let expiresAt = job.kind === "scan" && started ? started.expiresAt : "";
    let nativeStarted = false;
    let reported = false;
    let intent: Answer | null = null;
    let claim: { id: string; dispatchId: string } | null = null;

    const expiresLater = () => expiresAt !== "" && Date.parse(expiresAt) > now();
    // Everything that must still hold until the claim has been checked.
    const valid = () =>
      current() &&
      windowReady() &&
      (expiresAt === "" || Date.parse(expiresAt) > now()) &&
      roleRef.current !== "viewer" &&
      settingsKey(settingsRef.current) === key &&
      (job.kind === "reprint" || sessionRef.current?.id === started?.id);

    try {
      if (!mayPrintNow() || !accessAllowedNow()) throw new Refusal(refusalNow());
      if (!settingsValid(settingsUsed)) throw new Refusal(KM_TEXT.badSettings);
      if (job.kind === "scan") {
        if (!scanValid(job.scan)) throw new Refusal(KM_TEXT.badScan);
        const earlier = usedScans.current.get(job.scan);
        if (earlier !== undefined) {
          setReprintTarget(earlier);
          throw new Refusal(KM_TEXT.usedScan);
        }
        if (!sessionRef.current || sessionRef.current.id !== sessionId || !valid() || !expiresLater()) {
          throw new Refusal(KM_TEXT.sessionStopped);
        }
      } else {
        stopAutoPrint();
        const reason = job.reason.trim();
        if (!job.target || [...reason].length < 10 || !job.confirmed) throw new Refusal(KM_TEXT.reprintNeeds);
        // A reprint runs in a print session of its own, opened for this one copy.
        const own = readSession(await call("/km/sessions", postJson({})), call, key);
        if (!current()) return;
        sessionId = own?.id ?? "";
        expiresAt = own?.expiresAt ?? "";
        if (!own || !valid() || !expiresLater()) throw new Refusal(KM_TEXT.sessionStopped);
      }

      const created =
        job.kind === "scan"
          ? await call("/km/print-intents", postJson({ sessionId, requestId: randomUuid(), scan: job.scan, settings: settingsUsed }))
          : await call(
              intentPath(job.target, "reprint"),
              postJson({ sessionId, requestId: randomUuid(), reason: job.reason.trim(), settings: settingsUsed }),
            );
      if (!current()) return;
      const answer = record(created);
      if (!answer || typeof answer.id !== "string") throw new Refusal(KM_TEXT.paramsChanged);
      intent = answer;
      const intentId = answer.id as string;
      if (job.kind === "scan") rememberScan(usedScans.current, job.scan, intentId);
      if (answer.created !== true || answer.state !== "ready") {
        setReprintTarget(intentId);
        throw new Refusal(KM_TEXT.alreadyProcessed);
      }
      if (
        answer.sessionId !== sessionId ||
        settingsKey(answer.settings) !== key ||
        !isMatrix(answer.matrix) ||
        !valid()
      ) {
        throw new Refusal(KM_TEXT.paramsChanged);
      }

      const claimed = record(await call(intentPath(intentId, "claim"), postJson({})));
      // The dispatch belongs to the intent whose claim route answered, whatever id the answer names;
      // its outcome is reported there.
      if (claimed && typeof claimed.dispatchId === "string") claim = { id: intentId, dispatchId: claimed.dispatchId };
      if (!current()) return;
      if (
        !claim ||
        claimed?.id !== intentId ||
        typeof claimed.payloadBase64 !== "string" ||
        typeof claimed.payloadSha256 !== "string" ||
        claimed.payloadSha256 !== answer.payloadSha256 ||
        settingsKey(claimed.settings) !== key ||
        !valid()
      ) {
        throw new Refusal(KM_TEXT.claimMismatch);
      }
      if (dispatched.current.has(claim.dispatchId)) throw new Refusal(KM_TEXT.alreadyDispatched);
      dispatched.current.add(claim.dispatchId);
      nativeStarted = true;

      const result = await printer.printMatrix({
        intentId: claim.id,
        dispatchId: claim.dispatchId,
        payloadBase64: claimed.payloadBase64,
        payloadSha256: claimed.payloadSha256,
      });
      if (!current()) return; // abandoned: nothing is reported for it
      const printed = record(result);
      const jobId = printed?.jobId;
      if (printed?.status !== "spooled" || typeof jobId !== "number" || !Number.isInteger(jobId) || jobId <= 0) {
        throw new Refusal(KM_TEXT.unconfirmed);
      }

      reported = true;
      await call(intentPath(claim.id, "result"), postJson({ dispatchId: claim.dispatchId, outcome: "spooled", jobId }));
      if (!current()) return;
      // The outcome is drawn at once; clearing busy (and with it every history row's buttons)
      // follows in the next redraw.
      flushSync(() => {
        setLastResult(result);
        setScan("");
        setReprintTarget("");
        setReprintReason("");
        setReprintConfirmed(false);
        setStatus(KM_TEXT.spooled(jobId));
        setHeld(null);
      });
      setRefreshAfterDraw((count) => count + 1);
      if (job.kind === "scan" && sessionRef.current) focusScanField();
    } catch (error) {
      if (!current()) return;
      stopAutoPrint();
      if (error instanceof ApiRequestError && error.code === "km_duplicate_scan" && error.details?.existingId) {
        setReprintTarget(error.details.existingId);
      } else if (intent && typeof intent.id === "string") {
        setReprintTarget(intent.id);
      }
      if (claim && !reported) {
        reported = true;
        const outcome = !nativeStarted || record(error)?.code === "rejected" ? "failed" : "unknown";
        try {
          await call(intentPath(claim.id, "result"), postJson({ dispatchId: claim.dispatchId, outcome }));
        } catch {
          // The service keeps the dispatch as claimed; the history shows it for checking.
        }
      }
      if (current()) {
        setAlert(messageOf(error) || KM_TEXT.dispatchUnknown);
        void refresh();
      }
    } finally {
      if (current()) {
        setBusyFlag(false);
        setHeld(null);
      }
    }
  };

  // --- control scan ---

  const controlScan = async (text: string) => {
    const target = verifyRef.current;
    if (busyRef.current || !target || roleRef.current === "viewer") return;
    const { call, current } = beginAction();
    stopAutoPrint();
    try {
      if (!scanValid(text)) throw new Refusal(KM_TEXT.badScan);
      const answer = record(await call(intentPath(target, "verify"), postJson({ scan: text })));
      if (!current()) return;
      setScan("");
      setStatus(answer?.match === true ? KM_TEXT.verifyMatch : KM_TEXT.verifyMismatch);
      void refresh();
    } catch (error) {
      if (current()) setAlert(messageOf(error) || KM_TEXT.verifyFailed);
    } finally {
      if (current()) setBusyFlag(false);
    }
  };

  // --- the scan field ---

  const editScan = (text: string) => {
    setScan(text);
    if (!sessionRef.current && !verifyRef.current) {
      setPreview(null);
      setPreviewConfirmed(false);
    }
  };

  const onScanKey = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    const field = event.currentTarget;
    const gsKey = event.key === "]" || event.key === GS || event.code === "BracketRight";
    if (gsCapture && event.ctrlKey && gsKey) {
      event.preventDefault();
      if (busyRef.current) return;
      const start = field.selectionStart ?? field.value.length;
      const end = field.selectionEnd ?? start;
      const next = field.value.slice(0, start) + GS + field.value.slice(end);
      if (next.length > MAX_SCAN) return;
      editScan(next);
      nextFrame(() => field.setSelectionRange(start + 1, start + 1));
      return;
    }
    if (event.key === "Enter" && !event.nativeEvent.isComposing && event.keyCode !== 229) {
      event.preventDefault();
      event.stopPropagation();
      if (event.repeat || busyRef.current) return;
      const text = field.value;
      if (verifyRef.current) void controlScan(text);
      else if (sessionActiveNow()) void dispatch({ kind: "scan", scan: text });
      else void runPreview(text);
    }
  };

  // --- history actions ---

  // Stable, so that the history table is not drawn again on every redraw of the panel.
  const startVerify = useCallback(
    (id: string) => {
      stopAutoPrint();
      verifyRef.current = id;
      setVerifyTarget(id);
      setScan("");
      setReprintTarget("");
      setStatus(KM_TEXT.verifyOn);
      focusScanField();
    },
    [stopAutoPrint, focusScanField],
  );

  const openReprint = useCallback(
    (id: string) => {
      stopAutoPrint();
      setReprintTarget(id);
      setReprintReason("");
      setReprintConfirmed(false);
      verifyRef.current = "";
      setVerifyTarget("");
    },
    [stopAutoPrint],
  );

  // --- drawing ---

  const locked = busy || active;
  const diagnostics = diagnose(scan);
  const sizeValue = `${settings.paperWidthMm}x${settings.paperHeightMm}`;
  const presetSize = SIZE_CHOICES.some((choice) => choice.value === sizeValue);
  const reasonLength = [...reprintReason.trim()].length;
  const refusal = access !== null && access.request === request && !access.allowed;

  return (
    <section className="panel km-panel">
      <h2>{KM_TEXT.heading}</h2>
      <p className="muted">{KM_TEXT.intro}</p>
      {refusal && (
        <p className="km-refusal">{access.reason === "forbidden" ? KM_TEXT.forbidden : KM_TEXT.accessRefused(access.reason)}</p>
      )}
      {alert ? (
        <p role="alert" className="notice error">
          {alert}
        </p>
      ) : (
        held?.alert && (
          <p aria-hidden="true" className="notice error km-held">
            {held.alert}
          </p>
        )
      )}
      {status ? (
        <p role="status" className="notice success">
          {status}
        </p>
      ) : (
        held?.status && (
          <p aria-hidden="true" className="notice success km-held">
            {held.status}
          </p>
        )
      )}

      <div className="km-state">
        <p role="status">
          <b>
            {active
              ? `${KM_TEXT.autoOn}${KM_TEXT.until}${formatDateTimeFull(session.expiresAt)}`
              : verifyMode
                ? KM_TEXT.autoVerify
                : KM_TEXT.autoOff}
          </b>
        </p>
        {active && (
          <button type="button" className="button secondary" onClick={() => stopAutoPrint(KM_TEXT.stoppedByOperator)}>
            {KM_TEXT.switchOff}
          </button>
        )}
      </div>

      <div className="km-row">
        <label className="km-field">
          <span>{KM_TEXT.printer}</span>
          <select
            value={settings.printerName}
            disabled={locked}
            onChange={(event) => applySettings({ printerName: event.target.value })}
          >
            <option value={PLACEHOLDER_PRINTER}>{KM_TEXT.choosePrinter}</option>
            {printers.map((printer) => (
              <option key={printer.name} value={printer.name}>
                {printer.name}
                {printer.isDefault ? KM_TEXT.defaultMark : ""}
              </option>
            ))}
          </select>
        </label>
        <label className="km-field">
          <span>{KM_TEXT.size}</span>
          <select
            aria-label={KM_TEXT.size}
            value={sizeValue}
            disabled={locked}
            onChange={(event) => {
              const choice = SIZE_CHOICES.find((size) => size.value === event.target.value);
              if (choice) applySettings({ paperWidthMm: choice.width, paperHeightMm: choice.height });
            }}
          >
            {SIZE_CHOICES.map((choice) => (
              <option key={choice.value} value={choice.value}>
                {choice.label}
              </option>
            ))}
            {!presetSize && <option value={sizeValue}>{KM_TEXT.customSize}</option>}
          </select>
        </label>
        <NumberField
          label={KM_TEXT.width}
          value={settings.paperWidthMm}
          min={5}
          max={500}
          disabled={locked}
          setting="paperWidthMm"
          onChange={applyLength}
        />
        <NumberField
          label={KM_TEXT.height}
          value={settings.paperHeightMm}
          min={5}
          max={500}
          disabled={locked}
          setting="paperHeightMm"
          onChange={applyLength}
        />
      </div>

      <details className="km-more">
        <summary>{KM_TEXT.more}</summary>
        <div className="km-row">
          <NumberField
            label={KM_TEXT.margin}
            value={settings.marginMm}
            min={0}
            max={20}
            disabled={locked}
            setting="marginMm"
            onChange={applyLength}
          />
          <NumberField
            label={KM_TEXT.offsetX}
            value={settings.offsetXmm}
            min={-50}
            max={50}
            disabled={locked}
            setting="offsetXmm"
            onChange={applyLength}
          />
          <NumberField
            label={KM_TEXT.offsetY}
            value={settings.offsetYmm}
            min={-50}
            max={50}
            disabled={locked}
            setting="offsetYmm"
            onChange={applyLength}
          />
        </div>
        <label className="km-check">
          <input
            type="checkbox"
            checked={gsCapture}
            disabled={locked}
            onChange={(event) => {
              stopAutoPrint();
              setGsCapture(event.target.checked);
            }}
          />
          <span>{KM_TEXT.gsCapture}</span>
        </label>
        <p className="hint">{KM_TEXT.scannerNote}</p>
      </details>

      <label className="km-field km-scan">
        <span>{KM_TEXT.scanLabel}</span>
        <textarea
          ref={scanField}
          rows={2}
          value={scan}
          readOnly={busy}
          maxLength={MAX_SCAN}
          autoComplete="off"
          autoCapitalize="off"
          autoCorrect="off"
          spellCheck={false}
          aria-describedby="km-scan-help"
          onChange={(event) => editScan(event.target.value)}
          onKeyDown={onScanKey}
        />
      </label>
      <p id="km-scan-help" className="hint">
        {diagnostics.length}
        {KM_TEXT.scanHelpCount}
        {diagnostics.gsCount}. {scan !== "" ? diagnostics.masked : ""}
        <br />
        {KM_TEXT.scanHelpEnter}
      </p>

      <div className="km-actions">
        {verifyMode ? (
          <>
            <button
              type="button"
              className="button primary"
              disabled={busy || scan === "" || !mayPrint}
              onClick={() => void controlScan(scan)}
            >
              {KM_TEXT.compare}
            </button>
            <button
              type="button"
              className="button secondary"
              disabled={busy}
              onClick={() => {
                verifyRef.current = "";
                setVerifyTarget("");
                setScan("");
              }}
            >
              {KM_TEXT.endVerify}
            </button>
          </>
        ) : (
          <button
            type="button"
            className="button"
            disabled={busy || active || scan === "" || !mayPrint || !accessAllowed}
            onClick={() => void runPreview(scan)}
          >
            {KM_TEXT.previewButton}
          </button>
        )}
      </div>

      {previewCurrent && (
        <div className="km-preview-block">
          <MatrixPreview matrix={previewCurrent.matrix} settings={previewCurrent.settings} />
          <p>
            {KM_TEXT.checkedOriginal}
            {previewCurrent.diagnostics.masked}
            {KM_TEXT.gsShort}
            {previewCurrent.diagnostics.gsCount}.
          </p>
          <label className="km-check">
            <input
              type="checkbox"
              checked={previewConfirmed}
              disabled={busy || active || !previewFits}
              onChange={(event) => setPreviewConfirmed(event.target.checked)}
            />
            <span>{KM_TEXT.previewConfirmed}</span>
          </label>
        </div>
      )}

      {!active && (
        <button
          type="button"
          className="button primary"
          disabled={
            busy || !mayPrint || !accessAllowed || !previewCurrent || !previewFits || !previewConfirmed || verifyMode
          }
          onClick={() => void switchOn()}
        >
          {KM_TEXT.switchOn}
        </button>
      )}

      {lastResult ? (
        <p className="km-result">
          <DriverAnswer result={lastResult} />
        </p>
      ) : (
        held?.result && (
          <p aria-hidden="true" className="km-result km-held">
            <DriverAnswer result={held.result} />
          </p>
        )
      )}

      {reprintTarget !== "" && (
        <section className="km-reprint" aria-labelledby="km-reprint-heading">
          <h3 id="km-reprint-heading">{KM_TEXT.reprintHeading}</h3>
          <p>{KM_TEXT.reprintIntro}</p>
          <label className="km-field">
            <span>{KM_TEXT.reprintReason}</span>
            <textarea
              rows={2}
              minLength={10}
              maxLength={300}
              value={reprintReason}
              disabled={busy}
              onChange={(event) => setReprintReason(event.target.value)}
            />
          </label>
          <label className="km-check">
            <input
              type="checkbox"
              checked={reprintConfirmed}
              disabled={busy}
              onChange={(event) => setReprintConfirmed(event.target.checked)}
            />
            <span>{KM_TEXT.reprintConfirm}</span>
          </label>
          <div className="km-actions">
            <button
              type="button"
              className="button primary"
              disabled={busy || !mayPrint || !accessAllowed || reasonLength < 10 || !reprintConfirmed}
              onClick={() =>
                void dispatch({
                  kind: "reprint",
                  target: reprintTarget,
                  reason: reprintReason,
                  confirmed: reprintConfirmed,
                })
              }
            >
              {KM_TEXT.reprintGo}
            </button>
            <button
              type="button"
              className="link-button"
              disabled={busy}
              onClick={() => {
                setReprintTarget("");
                setReprintReason("");
                setReprintConfirmed(false);
              }}
            >
              {KM_TEXT.reprintCancel}
            </button>
          </div>
        </section>
      )}

      <HistorySection
        history={history}
        loading={historyLoading}
        busy={busy}
        mayPrint={mayPrint}
        accessAllowed={accessAllowed}
        onRefresh={refresh}
        onCheck={startVerify}
        onReprint={openReprint}
      />
    </section>
  );
}
