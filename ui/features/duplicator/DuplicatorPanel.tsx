// The KM duplicator: one existing marking code onto one label. Every copy is a
// print intent on the service, driven through create (or reprint) → claim →
// native print → exactly one outcome report (model/dispatch.ts). The panel holds
// the print session, the preview that switches it on, and the guards that keep a
// second physical copy from ever happening by accident.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { flushSync } from "react-dom";
import type { ServiceRequest } from "../../shared/api";
import { formatDateTimeFull } from "../../shared/format";
import { useLatestAnswer } from "../../shared/latest";
import type { MatrixPrintResult, PrinterInfo } from "../../shared/nativePrinter";
import type { DuplicatorPanelProps } from "../../shared/panelProps";
import { kmApi, messageOf, readSession, record } from "./api/km";
import { HistorySection } from "./components/HistorySection";
import { MatrixPreview } from "./components/MatrixPreview";
import { DriverResult, Notices, type Placeholder } from "./components/Outcome";
import { ReprintSection } from "./components/ReprintSection";
import { SettingsForm } from "./components/SettingsForm";
import { useAccessAndHistory } from "./hooks/useAccessAndHistory";
import { useLatest, useLive, useMounted, useServerClock } from "./hooks/live";
import { useReprintForm } from "./hooks/useReprintForm";
import { useWindowWatch } from "./hooks/useWindowWatch";
import { Refusal, runDispatch, type DispatchGuards } from "./model/dispatch";
import {
  accessAllowed,
  autoPrintActive,
  deniedText,
  mayPrint,
  refusal,
  type AutoPrintSession,
  type GuardState,
} from "./model/guards";
import {
  GS,
  INITIAL_SETTINGS,
  MAX_SCAN,
  diagnose,
  isMatrix,
  previewGeometry,
  randomUuid,
  scanValid,
  settingsKey,
  settingsValid,
  type Matrix,
  type ScanDiagnostics,
  type Settings,
} from "./model/rules";
import { KM_TEXT } from "./texts";
import "./duplicator.css";

export { MatrixPreview } from "./components/MatrixPreview";

/** A preview counts only for the request and the settings it was made with. */
interface Preview {
  request: ServiceRequest;
  key: string;
  matrix: Matrix;
  settings: Settings;
  diagnostics: ScanDiagnostics;
}

const nextFrame = (work: () => void) => {
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => work());
  else setTimeout(work, 0);
};

export default function DuplicatorPanel({ request, role, serverNow, serverClock, nativePrinter }: DuplicatorPanelProps) {
  const mounted = useMounted();
  const now = useServerClock(serverNow, serverClock);
  // What the guards read after each wait: the newest values, not those of the render that started the action.
  const requestRef = useLatest(request);
  const roleRef = useLatest(role);
  const printerRef = useLatest(nativePrinter);
  const [settings, setSettings, settingsRef] = useLive<Settings>(INITIAL_SETTINGS);
  const [session, setSession, sessionRef] = useLive<AutoPrintSession | null>(null);
  const [busy, setBusy, busyRef] = useLive(false);
  const [verifyTarget, setVerifyTarget, verifyRef] = useLive("");
  const [printers, setPrinters] = useState<PrinterInfo[]>([]);
  const [gsCapture, setGsCapture] = useState(false);
  const [scan, setScan] = useState("");
  const [preview, setPreview] = useState<Preview | null>(null);
  const [previewConfirmed, setPreviewConfirmed] = useState(false);
  const [lastResult, setLastResult] = useState<MatrixPrintResult | null>(null);
  const [alert, setAlert] = useState("");
  const [status, setStatus] = useState("");
  const [placeholder, setPlaceholder] = useState<Placeholder | null>(null);
  const [, setTick] = useState(0);
  const reprint = useReprintForm();
  const actions = useLatestAnswer();
  const usedScans = useRef(new Map<string, string>());
  const dispatched = useRef(new Set<string>());
  const scanField = useRef<HTMLTextAreaElement>(null);

  const stopAutoPrint = useCallback(
    (text?: string) => {
      setSession(null);
      setPreviewConfirmed(false);
      if (text !== undefined) setStatus(text);
    },
    [setSession],
  );
  const { access, accessRef, history, loading, refresh, forget, refreshes } = useAccessAndHistory(requestRef, mounted, {
    stopAutoPrint,
    setAlert,
  });
  const windowReady = useWindowWatch(() => {
    if (sessionRef.current) stopAutoPrint(KM_TEXT.stoppedByWindow);
  });

  // The guards, over what is drawn and over what holds now.
  const shown: GuardState = { request, role, access, session, settings };
  const guardNow = (): GuardState => ({
    request: requestRef.current,
    role: roleRef.current,
    access: accessRef.current,
    session: sessionRef.current,
    settings: settingsRef.current,
  });

  useEffect(
    () => () => {
      actions.drop();
      refreshes.drop();
      sessionRef.current = null;
    },
    [actions, refreshes, sessionRef],
  );

  // Reset: a new request or printer bridge is a new session; late answers of the old one change nothing.
  useEffect(() => {
    actions.drop();
    setBusy(false);
    setScan("");
    setPreview(null);
    forget();
    // A confirmation given in another session must not carry over to this one.
    reprint.close();
    setVerifyTarget("");
    setAlert("");
    setStatus("");
    setLastResult(null);
    setPlaceholder(null);
    usedScans.current.clear();
    stopAutoPrint();
    void refresh();
    return () => {
      refreshes.drop();
      sessionRef.current = null;
    };
  }, [request, nativePrinter, refresh, stopAutoPrint, actions, refreshes, forget, reprint.close, setBusy, setVerifyTarget, sessionRef]);

  const applySettings = useCallback(
    (patch: Partial<Settings>) => {
      stopAutoPrint();
      setSettings({ ...settingsRef.current, ...patch });
      setPreview(null);
      setLastResult(null);
      setAlert("");
    },
    [stopAutoPrint, setSettings, settingsRef],
  );
  const applyGsCapture = useCallback(
    (on: boolean) => {
      stopAutoPrint();
      setGsCapture(on);
    },
    [stopAutoPrint],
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
  }, [nativePrinter, applySettings, mounted, settingsRef]);

  const mayPrintShown = mayPrint(shown);
  const allowedShown = accessAllowed(shown);
  const active = autoPrintActive(shown, now());
  const verifyMode = verifyTarget !== "";
  const currentKey = settingsKey(settings);
  const previewCurrent = preview !== null && preview.request === request && preview.key === currentKey ? preview : null;
  const previewFits = previewCurrent ? previewGeometry(previewCurrent.matrix, previewCurrent.settings).fits : false;

  // Every redraw re-checks the held session: expiry by the server's clock, the role and the access.
  useEffect(() => {
    const state = guardNow();
    if (state.session && (!mayPrint(state) || !accessAllowed(state) || !(state.session.expiresMs > now()))) {
      stopAutoPrint();
    }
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
    [mounted],
  );

  /** Starts an action: one at a time; its answers count only while it is the newest of this request. */
  const beginAction = () => {
    setBusy(true);
    setAlert("");
    setStatus("");
    const call = requestRef.current;
    const current = actions.begin(() => mounted.current && requestRef.current === call);
    return { call, current };
  };

  const runPreview = async (text: string) => {
    if (busyRef.current) return;
    const { call, current } = beginAction();
    stopAutoPrint();
    try {
      const refused = refusal(guardNow());
      if (refused) throw new Refusal(refused);
      if (!scanValid(text)) throw new Refusal(KM_TEXT.badScan);
      const asked = settingsRef.current;
      if (!settingsValid(asked)) throw new Refusal(KM_TEXT.badSettings);
      const answer = record(await kmApi(call).preview(text, asked));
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
      if (current()) setBusy(false);
    }
  };

  const switchOn = async () => {
    if (busyRef.current || !previewCurrent || !previewFits || !previewConfirmed) return;
    if (refusal(guardNow())) return;
    const { call, current } = beginAction();
    const key = settingsKey(settingsRef.current);
    try {
      if (!printers.some((printer) => printer.name === settingsRef.current.printerName)) {
        throw new Refusal(KM_TEXT.noPrinter);
      }
      const answer = await kmApi(call).openSession();
      if (!current() || settingsKey(settingsRef.current) !== key) return;
      if (!windowReady()) throw new Refusal(KM_TEXT.focusLost);
      const opened = readSession(answer);
      if (!opened || !(opened.expiresMs > now())) throw new Refusal(KM_TEXT.badSession);
      setSession({ ...opened, request: call, key });
      setScan("");
      reprint.hide();
      setVerifyTarget("");
      setStatus(KM_TEXT.sessionOn);
      focusScanField();
    } catch (error) {
      if (!current()) return;
      stopAutoPrint();
      setAlert(messageOf(error) || KM_TEXT.switchOnFailed);
    } finally {
      if (current()) setBusy(false);
    }
  };

  /** One copy: a scan in the held print session, or the reasoned reprint of the open section. */
  const dispatch = async (scanned: string | null) => {
    if (busyRef.current) return;
    const started = sessionRef.current;
    if (scanned !== null && !started) return;
    setPlaceholder({ alert, status, result: lastResult });
    const { call, current } = beginAction();
    setLastResult(null);
    const guards: DispatchGuards = {
      current,
      windowReady,
      mayPrint: () => mayPrint(guardNow()),
      refusal: () => refusal(guardNow()),
      settings: () => settingsRef.current,
      heldSessionId: () => sessionRef.current?.id,
      now,
    };
    const end = await runDispatch(
      scanned !== null && started
        ? { kind: "scan", scan: scanned, session: started }
        : { kind: "reprint", target: reprint.target, reason: reprint.reason, confirmed: reprint.confirmed },
      {
        api: kmApi(call),
        printer: printerRef.current,
        guards,
        panel: { stopAutoPrint: () => stopAutoPrint(), offerReprint: reprint.offer },
        settings: settingsRef.current,
        usedScans: usedScans.current,
        dispatched: dispatched.current,
        requestId: randomUuid,
      },
    );
    if (!current()) return;
    if (end.kind === "spooled") {
      // The outcome is drawn at once; clearing busy (and with it every history row's buttons)
      // follows in the next redraw.
      flushSync(() => {
        setLastResult(end.result);
        setScan("");
        reprint.close();
        setStatus(KM_TEXT.spooled(end.jobId));
        setPlaceholder(null);
      });
      setRefreshAfterDraw((count) => count + 1);
      if (scanned !== null && sessionRef.current) focusScanField();
    } else if (end.kind === "failed") {
      setAlert(end.message);
      void refresh();
    }
    setBusy(false);
    setPlaceholder(null);
  };

  const controlScan = async (text: string) => {
    const target = verifyRef.current;
    if (busyRef.current || !target || !mayPrint(guardNow())) return;
    const { call, current } = beginAction();
    stopAutoPrint();
    try {
      if (!scanValid(text)) throw new Refusal(KM_TEXT.badScan);
      const answer = record(await kmApi(call).verify(target, text));
      if (!current()) return;
      setScan("");
      setStatus(answer?.match === true ? KM_TEXT.verifyMatch : KM_TEXT.verifyMismatch);
      void refresh();
    } catch (error) {
      if (current()) setAlert(messageOf(error) || KM_TEXT.verifyFailed);
    } finally {
      if (current()) setBusy(false);
    }
  };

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
      else if (autoPrintActive(guardNow(), now())) void dispatch(text);
      else void runPreview(text);
    }
  };

  // History row actions; stable, so that the history table is not drawn again on every redraw.
  const startVerify = useCallback(
    (id: string) => {
      stopAutoPrint();
      setVerifyTarget(id);
      setScan("");
      reprint.hide();
      setStatus(KM_TEXT.verifyOn);
      focusScanField();
    },
    [stopAutoPrint, setVerifyTarget, reprint.hide, focusScanField],
  );
  const openReprint = useCallback(
    (id: string) => {
      stopAutoPrint();
      reprint.open(id);
      setVerifyTarget("");
    },
    [stopAutoPrint, reprint.open, setVerifyTarget],
  );

  const diagnostics = diagnose(scan);

  return (
    <section className="panel km-panel">
      <h2>{KM_TEXT.heading}</h2>
      <p className="muted">{KM_TEXT.intro}</p>
      {access !== null && access.request === request && !access.allowed && (
        <p className="km-refusal">{deniedText(access.reason)}</p>
      )}
      <Notices alert={alert} status={status} placeholder={placeholder} />

      <div className="km-state">
        <p role="status">
          <b>
            {active && session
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

      <SettingsForm
        settings={settings}
        printers={printers}
        gsCapture={gsCapture}
        locked={busy || active}
        onChange={applySettings}
        onGsCapture={applyGsCapture}
      />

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
              disabled={busy || scan === "" || !mayPrintShown}
              onClick={() => void controlScan(scan)}
            >
              {KM_TEXT.compare}
            </button>
            <button
              type="button"
              className="button secondary"
              disabled={busy}
              onClick={() => {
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
            disabled={busy || active || scan === "" || !mayPrintShown || !allowedShown}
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
            busy || !mayPrintShown || !allowedShown || !previewCurrent || !previewFits || !previewConfirmed || verifyMode
          }
          onClick={() => void switchOn()}
        >
          {KM_TEXT.switchOn}
        </button>
      )}

      <DriverResult result={lastResult} placeholder={placeholder} />

      {reprint.target !== "" && (
        <ReprintSection
          form={reprint}
          busy={busy}
          mayPrint={mayPrintShown && allowedShown}
          onReason={reprint.setReason}
          onConfirmed={reprint.setConfirmed}
          onGo={() => void dispatch(null)}
          onCancel={reprint.close}
        />
      )}

      <HistorySection
        history={history}
        loading={loading}
        busy={busy}
        mayPrint={mayPrintShown}
        accessAllowed={allowedShown}
        onRefresh={refresh}
        onCheck={startVerify}
        onReprint={openReprint}
      />
    </section>
  );
}
