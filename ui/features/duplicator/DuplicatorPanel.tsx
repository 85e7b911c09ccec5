// The KM duplicator: one existing marking code onto one label. Every copy is a
// print intent on the service, driven through create (or reprint) → claim →
// native print → exactly one outcome report (model/dispatch.ts). The panel holds
// the print session, the preview that switches it on, and the guards that keep a
// second physical copy from ever happening by accident.
import { useCallback, useEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { asRecord, type ServiceRequest } from "../../shared/api";
import type { StillCurrent } from "../../shared/latest";
import type { MatrixPrintResult, PrinterInfo } from "../../shared/nativePrinter";
import { kmApi, readSession } from "./api/km";
import { HistorySection } from "./components/HistorySection";
import { AutoPrintLine, ModeButtons } from "./components/AutoPrintControls";
import { DriverResult, Notices, type Placeholder } from "./components/Outcome";
import { PreviewCheck } from "./components/PreviewCheck";
import { ReprintSection } from "./components/ReprintSection";
import { ScanField } from "./components/ScanField";
import { SettingsForm } from "./components/SettingsForm";
import { useAccessAndHistory } from "./hooks/useAccessAndHistory";
import { useActions } from "./hooks/useActions";
import { nextFrame, useLatest, useLive, useMounted, useServerClock } from "./hooks/live";
import { usePrinters } from "./hooks/usePrinters";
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
  INITIAL_SETTINGS,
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
import type { DuplicatorPanelProps } from "./props";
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

export default function DuplicatorPanel({ request, role, serverNow, serverClock, nativePrinter }: DuplicatorPanelProps) {
  const mounted = useMounted();
  const now = useServerClock(serverNow, serverClock);
  // What the guards read after each wait: the newest values, not those of the render that started the action.
  const requestRef = useLatest(request);
  const roleRef = useLatest(role);
  const printerRef = useLatest(nativePrinter);
  const { busy, busyRef, setBusy, alert, setAlert, status, setStatus, begin, run, generations } = useActions(
    requestRef,
    mounted,
  );
  const [settings, setSettings, settingsRef] = useLive<Settings>(INITIAL_SETTINGS);
  const [session, setSession, sessionRef] = useLive<AutoPrintSession | null>(null);
  const [verifyTarget, setVerifyTarget, verifyRef] = useLive("");
  const [gsCapture, setGsCapture] = useState(false);
  const [scan, setScan] = useState("");
  const [preview, setPreview] = useState<Preview | null>(null);
  const [previewConfirmed, setPreviewConfirmed] = useState(false);
  const [lastResult, setLastResult] = useState<MatrixPrintResult | null>(null);
  const [placeholder, setPlaceholder] = useState<Placeholder | null>(null);
  const [, setTick] = useState(0);
  const reprint = useReprintForm();
  const usedScans = useRef(new Map<string, string>());
  const dispatched = useRef(new Set<string>());
  const scanField = useRef<HTMLTextAreaElement>(null);

  const stopAutoPrint = useCallback(
    (text?: string) => {
      setSession(null);
      setPreviewConfirmed(false);
      if (text !== undefined) setStatus(text);
    },
    [setSession, setStatus],
  );
  const { access, accessRef, history, historyState, loading, refresh, forget, refreshes } = useAccessAndHistory(requestRef, mounted, {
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
      generations.drop();
      refreshes.drop();
      sessionRef.current = null;
    },
    [generations, refreshes, sessionRef],
  );

  // Reset: a new request or printer bridge is a new session; late answers of the old one change nothing.
  useEffect(() => {
    generations.drop();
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
  }, [request, nativePrinter, refresh, stopAutoPrint, generations, refreshes, forget, reprint.close, setBusy, setVerifyTarget, sessionRef]);

  // A change the user makes starts a new action and clears the alert; the automatic choice of the
  // printer is no action of theirs and leaves an alert (a failed access check) standing.
  const applySettings = useCallback(
    (patch: Partial<Settings>, byUser = true) => {
      stopAutoPrint();
      setSettings({ ...settingsRef.current, ...patch });
      setPreview(null);
      setLastResult(null);
      if (byUser) setAlert("");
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

  // The default printer, else the first one, as soon as the list arrives.
  const choosePrinter = useCallback(
    (list: PrinterInfo[]) => {
      const chosen = list.find((printer) => printer.isDefault) ?? list[0];
      if (chosen && chosen.name !== settingsRef.current.printerName) applySettings({ printerName: chosen.name }, false);
    },
    [applySettings, settingsRef],
  );
  const printersFailed = useCallback(() => setAlert(KM_TEXT.printersFailed), []);
  const printers = usePrinters(nativePrinter, mounted, choosePrinter, printersFailed);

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
  // After a refused scan the text stays, selected, with the focus in the field: the scanner's next code
  // replaces it instead of being added to it.
  const selectScanField = useCallback(
    () =>
      nextFrame(() => {
        if (!mounted.current || !scanField.current) return;
        scanField.current.focus();
        scanField.current.select();
      }),
    [mounted],
  );

  const runPreview = async (text: string) => {
    if (busyRef.current) return;
    const check = async (call: ServiceRequest, current: StillCurrent) => {
      stopAutoPrint();
      const refused = refusal(guardNow());
      if (refused) throw new Refusal(refused);
      if (!scanValid(text)) throw new Refusal(KM_TEXT.badScan);
      const asked = settingsRef.current;
      if (!settingsValid(asked)) throw new Refusal(KM_TEXT.badSettings);
      const answer = asRecord(await kmApi(call).preview(text, asked));
      if (!current()) return;
      const key = settingsKey(settingsRef.current);
      if (!answer || !isMatrix(answer.matrix) || settingsKey(answer.settings) !== key) {
        throw new Refusal(KM_TEXT.previewMismatch);
      }
      setPreview({ request: call, key, matrix: answer.matrix, settings: settingsRef.current, diagnostics: diagnose(text) });
      setPreviewConfirmed(false);
      setStatus(KM_TEXT.previewDone);
    };
    await run(KM_TEXT.previewFailed, check, () => setPreview(null));
  };

  const switchOn = async () => {
    if (busyRef.current || !previewCurrent || !previewFits || !previewConfirmed) return;
    if (refusal(guardNow())) return;
    await run(KM_TEXT.switchOnFailed, async (call, current) => {
      const key = settingsKey(settingsRef.current);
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
    }, stopAutoPrint);
  };

  /** One copy: a scan in the held print session, or the reasoned reprint of the open section. */
  const dispatch = async (scanned: string | null) => {
    if (busyRef.current) return;
    const started = sessionRef.current;
    if (scanned !== null && !started) return;
    setPlaceholder({ alert, status, result: lastResult });
    const { call, current } = begin();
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
        panel: { stopAutoPrint: () => stopAutoPrint(), offerReprint: scanned !== null ? reprint.offer : reprint.follow },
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
      // Whatever the outcome, the confirmation was for that copy only.
      reprint.spend();
      setAlert(end.message);
      void refresh();
      if (scanned !== null) selectScanField();
    }
    setBusy(false);
    setPlaceholder(null);
  };

  const controlScan = async (text: string) => {
    const target = verifyRef.current;
    if (busyRef.current || !target || !mayPrint(guardNow())) return;
    await run(KM_TEXT.verifyFailed, async (call, current) => {
      stopAutoPrint();
      if (!scanValid(text)) throw new Refusal(KM_TEXT.badScan);
      const answer = asRecord(await kmApi(call).verify(target, text));
      if (!current()) return;
      setScan("");
      // A label that does not match is a fault to act on: it goes to the alert, never in the success colour.
      if (answer?.match === true) setStatus(KM_TEXT.verifyMatch);
      else setAlert(KM_TEXT.verifyMismatch);
      void refresh();
    });
  };

  const editScan = (text: string) => {
    setScan(text);
    if (!sessionRef.current && !verifyRef.current) {
      setPreview(null);
      setPreviewConfirmed(false);
    }
  };

  // Enter: in control-scan mode a comparison, while auto-print is on one copy, else a preview.
  const onEnter = (text: string) => {
    if (verifyRef.current) void controlScan(text);
    else if (autoPrintActive(guardNow(), now())) void dispatch(text);
    else void runPreview(text);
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

  return (
    <section className="panel km-panel">
      <h2>{KM_TEXT.heading}</h2>
      <p className="muted">{KM_TEXT.intro}</p>
      {access !== null && access.request === request && !access.allowed && (
        <p className="km-refusal">{deniedText(access.reason)}</p>
      )}
      <Notices alert={alert} status={status} placeholder={placeholder} />

      <AutoPrintLine
        activeUntil={active && session ? session.expiresAt : null}
        verifyMode={verifyMode}
        onSwitchOff={() => stopAutoPrint(KM_TEXT.stoppedByOperator)}
      />

      <SettingsForm
        settings={settings}
        printers={printers}
        gsCapture={gsCapture}
        locked={busy || active}
        onChange={applySettings}
        onGsCapture={applyGsCapture}
      />

      <ScanField
        scan={scan}
        busy={busy}
        isBusy={() => busyRef.current}
        gsCapture={gsCapture}
        fieldRef={scanField}
        onEdit={editScan}
        onEnter={onEnter}
      />

      <ModeButtons
        verifyMode={verifyMode}
        busy={busy}
        scanned={scan !== ""}
        mayPrint={mayPrintShown}
        allowed={mayPrintShown && allowedShown}
        active={active}
        onCompare={() => void controlScan(scan)}
        onEndVerify={() => {
          setVerifyTarget("");
          setScan("");
        }}
        onPreview={() => void runPreview(scan)}
      />

      {previewCurrent && (
        <PreviewCheck
          matrix={previewCurrent.matrix}
          settings={previewCurrent.settings}
          diagnostics={previewCurrent.diagnostics}
          confirmed={previewConfirmed}
          disabled={busy || active || !previewFits}
          onConfirmed={setPreviewConfirmed}
        />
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
        historyState={historyState}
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
