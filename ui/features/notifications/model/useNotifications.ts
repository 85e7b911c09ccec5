// The notifications panel's state: settings and history loaded together, the
// form, and the runner of the owner's actions. Two guards keep stale work out:
// a load writes only while no newer load started, an action only while no
// newer action started; both are dropped when the session changes or the
// panel goes away.
import { useCallback, useEffect, useState } from "react";
import { messageOf, type ServiceRequest } from "../../../shared/api";
import { useLatestAnswer } from "../../../shared/latest";
import { fetchDeliveries, fetchSettings, saveSettings, switchOff } from "../api/notifications";
import { NOTIFY_TEXT } from "../texts";
import { EMPTY_FORM, formFrom, saveBody, type Delivery, type LoadState, type SettingsForm, type TelegramSettings } from "./notifications";

export function useNotifications(request: ServiceRequest, owner: boolean) {
  const [settings, setSettings] = useState<TelegramSettings | null>(null);
  const [deliveries, setDeliveries] = useState<Delivery[]>([]);
  const [form, setForm] = useState<SettingsForm>(EMPTY_FORM);
  const [settingsState, setSettingsState] = useState<LoadState>("loading");
  const [historyState, setHistoryState] = useState<LoadState>("loading");
  const [error, setError] = useState("");
  const [status, setStatus] = useState("");
  const [busy, setBusy] = useState(false);
  const loads = useLatestAnswer();
  const actions = useLatestAnswer();

  /** Loads both; fails with the settings' failure first, else the history's. A dropped load neither fails nor writes. */
  const load = useCallback(async () => {
    const current = loads.begin();
    setSettingsState("loading");
    setHistoryState("loading");
    const [loaded, history] = await Promise.allSettled([fetchSettings(request), fetchDeliveries(request)]);
    if (!current()) return;
    if (loaded.status === "fulfilled") {
      setSettings(loaded.value);
      // Stored values replace the form's; the typed token stays until a save clears it.
      setForm((typed) => formFrom(loaded.value, typed.token));
      setSettingsState("ready");
    } else {
      setSettings(null);
      setSettingsState("error");
    }
    setDeliveries(history.status === "fulfilled" ? history.value : []);
    setHistoryState(history.status === "fulfilled" ? "ready" : "error");
    if (loaded.status === "rejected") throw loaded.reason;
    if (history.status === "rejected") throw history.reason;
  }, [request, loads]);

  useEffect(() => {
    setSettings(null);
    setDeliveries([]);
    setForm(EMPTY_FORM);
    setError("");
    setStatus("");
    setBusy(false);
    // A load fails only while it is current, so for this same request.
    load().catch((failure: unknown) => setError(messageOf(failure) || NOTIFY_TEXT.requestFailed));
    return () => {
      loads.drop();
      actions.drop();
    };
  }, [load, loads, actions]);

  const run = async (action: (() => Promise<void>) | null, done = "", clearToken = false) => {
    const current = actions.begin();
    setBusy(true);
    setError("");
    setStatus("");
    try {
      if (action) await action();
      if (!current()) return;
      if (clearToken) setForm((typed) => ({ ...typed, token: "" }));
      if (done) setStatus(done);
      // Only after a change the service accepted: a refused save keeps every
      // typed value, since a reload would put the stored ones back.
      await load();
    } catch (failure) {
      if (current()) setError(messageOf(failure) || NOTIFY_TEXT.requestFailed);
    } finally {
      if (current()) setBusy(false);
    }
  };

  const editable = owner && !busy && settingsState === "ready";

  const save = () => {
    if (!editable || !settings) return;
    const body = saveBody(form, settings);
    void run(() => saveSettings(request, body), NOTIFY_TEXT.saved, true);
  };

  const disable = () => {
    if (!editable) return;
    void run(() => switchOff(request), NOTIFY_TEXT.switchedOff);
  };

  return {
    settings,
    deliveries,
    form,
    setForm,
    settingsState,
    historyState,
    error,
    status,
    busy,
    editable,
    save,
    disable,
    refresh: () => void run(null),
  };
}
