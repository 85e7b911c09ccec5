import { useEffect, useRef, useState } from "react";
import { asRecord } from "../../shared/api";
import { type Channel, invoke as hostInvoke } from "../../shared/bridge";

export const UPDATE_TEXT = {
  notConfigured: "Обновления для этой сборки не настроены.",
  unavailable: "Проверка обновлений недоступна.",
  ready: "Проверка обновлений запускается по вашей команде.",
  checking: "Проверяем обновления…",
  upToDate: "Установлена актуальная версия.",
  offered: (version: string) => `Доступна версия ${version}. Сохраните работу перед установкой.`,
  checkFailed: "Не удалось проверить обновления. Проверьте подключение и повторите позже.",
  installing: "Загружаем обновление и проверяем подпись…",
  installed: "Обновление установлено. Перезапустите приложение, если оно не перезапустилось автоматически.",
  installFailed:
    "Обновление не установлено: загрузка, подпись или установка не прошла проверку. Попробуйте позже.",
  waitsForPrint: (version: string) =>
    `Идёт печать: обновление не установлено, чтобы не прервать её. Когда печать закончится, нажмите «Установить версию ${version}» ещё раз; загруженное сохранено.`,
} as const;

/** The host's refusal while print work runs (the update waits; nothing failed). */
const HOST_PRINT_RUNNING = "print work is running";

const isPrintRunning = (failure: unknown) =>
  (typeof failure === "string" ? failure : failure instanceof Error ? failure.message : "").startsWith(HOST_PRINT_RUNNING);

export const UPDATE_CHECK_TIMEOUT_MS = 15_000;

type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

/** Bytes of the package received so far and the announced size (0 when unknown). */
export interface DownloadProgress {
  received: number;
  total: number;
}

export function readProgress(value: unknown): DownloadProgress | null {
  const fields = asRecord(value);
  const received = fields?.received;
  const total = fields?.total;
  if (typeof received !== "number" || typeof total !== "number" || received < 0 || total < 0) return null;
  return { received, total };
}

interface UpdateHandle {
  rid: number;
  version: string;
}

function readHandle(value: unknown): UpdateHandle | null {
  const fields = asRecord(value);
  const rid = fields?.rid;
  const version = fields?.version;
  if (typeof rid !== "number" || typeof version !== "string" || version === "") return null;
  return { rid, version };
}

/**
 * The update footer: offers a check and an install on the user's command only.
 * Every failure maps to one fixed text; nothing technical is shown.
 */
export function UpdateFooter({ invoke = hostInvoke }: { invoke?: Invoke }) {
  const [enabled, setEnabled] = useState(false);
  const [busy, setBusy] = useState(false);
  const [version, setVersion] = useState("");
  const [statusText, setStatusText] = useState<string>(UPDATE_TEXT.notConfigured);
  const [progress, setProgress] = useState<DownloadProgress | null>(null);
  const handle = useRef<UpdateHandle | null>(null);
  const shown = useRef(false);
  const busyMark = useRef(false);

  const release = (held: UpdateHandle | null) => {
    if (held) invoke("plugin:resources|close", { rid: held.rid }).catch(() => undefined);
  };

  useEffect(() => {
    shown.current = true;
    invoke("updater_enabled").then(
      (answer) => {
        if (!shown.current) return;
        const on = answer === true;
        setEnabled(on);
        if (on) setStatusText(UPDATE_TEXT.ready);
      },
      () => {
        if (shown.current) setStatusText(UPDATE_TEXT.unavailable);
      },
    );
    return () => {
      shown.current = false;
      release(handle.current);
      handle.current = null;
    };
    // The footer queries the host once per appearance.
  }, []);

  const check = async () => {
    if (busyMark.current) return;
    busyMark.current = true;
    setBusy(true);
    setVersion("");
    setStatusText(UPDATE_TEXT.checking);
    release(handle.current);
    handle.current = null;
    try {
      // The host enforces the time-out too; the local one keeps the footer
      // from waiting forever if the host never answers.
      const pending = invoke("plugin:updater|check", { timeout: UPDATE_CHECK_TIMEOUT_MS });
      let timer: ReturnType<typeof setTimeout> | undefined;
      const expired = new Promise<never>((_resolve, reject) => {
        timer = setTimeout(() => reject(new Error("timeout")), UPDATE_CHECK_TIMEOUT_MS);
      });
      let result: unknown;
      try {
        result = await Promise.race([pending, expired]);
      } catch (failure) {
        // A handle that arrives after we gave up is released at once.
        pending.then((late) => release(readHandle(late)), () => undefined);
        throw failure;
      } finally {
        clearTimeout(timer);
      }
      if (!shown.current) {
        release(readHandle(result));
        return;
      }
      if (result === null || result === undefined) {
        setStatusText(UPDATE_TEXT.upToDate);
      } else {
        const found = readHandle(result);
        if (!found) throw new Error("unreadable update");
        handle.current = found;
        setVersion(found.version);
        setStatusText(UPDATE_TEXT.offered(found.version));
      }
    } catch {
      if (shown.current) setStatusText(UPDATE_TEXT.checkFailed);
    } finally {
      busyMark.current = false;
      if (shown.current) setBusy(false);
    }
  };

  const install = async () => {
    const held = handle.current;
    if (!held || busyMark.current) return;
    busyMark.current = true;
    setBusy(true);
    setStatusText(UPDATE_TEXT.installing);
    setProgress({ received: 0, total: 0 });
    const onEvent: Channel = (message) => {
      const next = readProgress(message);
      if (next && shown.current) setProgress(next);
    };
    try {
      await invoke("plugin:updater|download_and_install", { rid: held.rid, onEvent });
      if (!shown.current) return;
      release(held);
      handle.current = null;
      setVersion("");
      setStatusText(UPDATE_TEXT.installed);
    } catch (failure) {
      // Refused for a running print, the offer stays held (the host keeps what it downloaded) for another press.
      if (shown.current) setStatusText(isPrintRunning(failure) ? UPDATE_TEXT.waitsForPrint(held.version) : UPDATE_TEXT.installFailed);
    } finally {
      busyMark.current = false;
      if (shown.current) {
        setBusy(false);
        setProgress(null);
      }
    }
  };

  return (
    <footer className="desktop-footer">
      <p role="status" className="small muted">
        {statusText}
      </p>
      {progress ? (
        // Indeterminate until the host knows the package's size.
        <progress
          aria-label={UPDATE_TEXT.installing}
          max={progress.total > 0 ? progress.total : undefined}
          value={progress.total > 0 ? Math.min(progress.received, progress.total) : undefined}
        />
      ) : null}
      {enabled ? (
        <div className="footer-actions">
          <button type="button" className="button secondary small" disabled={busy} onClick={() => void check()}>
            Проверить обновления
          </button>
          {version ? (
            <button type="button" className="button small" disabled={busy} onClick={() => void install()}>
              {`Установить версию ${version}`}
            </button>
          ) : null}
        </div>
      ) : null}
    </footer>
  );
}
