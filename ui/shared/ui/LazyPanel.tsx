import { Component, useEffect, useState, type ComponentType, type ErrorInfo, type ReactNode } from "react";

export const LAZY_TEXT = {
  loading: "Загружаем раздел…",
  failedHeading: "Не удалось загрузить раздел",
  firstFailure: "Проверьте соединение и повторите загрузку. Текущий вход сохранится.",
  retry: "Повторить загрузку",
  repeatedFailure:
    "Повторная загрузка не помогла. Перезагрузите приложение. После перезагрузки потребуется войти снова; несохранённые изменения будут потеряны.",
  reload: "Перезагрузить приложение",
} as const;

export type PanelModule<P> = { default: ComponentType<P> };
export type PanelLoader<P> = () => Promise<PanelModule<P>>;

class DrawBoundary extends Component<{ onError: () => void; children: ReactNode }, { failed: boolean }> {
  override state = { failed: false };

  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }

  override componentDidCatch(_error: unknown, _info: ErrorInfo): void {
    this.props.onError();
  }

  override render(): ReactNode {
    return this.state.failed ? null : this.props.children;
  }
}

type LoadState<P> = { status: "loading" } | { status: "ready"; Panel: ComponentType<P> } | { status: "failed" };

export interface LazyPanelProps<P> {
  load: PanelLoader<P>;
  props: P;
  /** Reloads the whole user interface; replaced in tests. */
  reloadApp?: () => void;
}

/**
 * Fetches a panel the first time it is shown. A failure to fetch or to draw it
 * offers one more attempt, then only a reload of the application. Each mount
 * starts afresh, so leaving the section and coming back tries again.
 */
export function LazyPanel<P extends object>({ load, props, reloadApp }: LazyPanelProps<P>) {
  const [attempt, setAttempt] = useState(0);
  const [failures, setFailures] = useState(0);
  const [state, setState] = useState<LoadState<P>>({ status: "loading" });

  useEffect(() => {
    let live = true;
    setState({ status: "loading" });
    load().then(
      (module) => {
        if (!live) return;
        if (typeof module?.default !== "function" && typeof module?.default !== "object") {
          setFailures((count) => count + 1);
          setState({ status: "failed" });
          return;
        }
        setState({ status: "ready", Panel: module.default });
      },
      () => {
        if (!live) return;
        setFailures((count) => count + 1);
        setState({ status: "failed" });
      },
    );
    return () => {
      live = false;
    };
  }, [load, attempt]);

  if (state.status === "loading") {
    return (
      <section className="panel panel-loading" aria-busy="true">
        <p role="status" aria-live="polite">
          {LAZY_TEXT.loading}
        </p>
      </section>
    );
  }

  if (state.status === "failed") {
    const repeated = failures >= 2;
    return (
      <section className="panel panel-failed">
        <h2>{LAZY_TEXT.failedHeading}</h2>
        <p>{repeated ? LAZY_TEXT.repeatedFailure : LAZY_TEXT.firstFailure}</p>
        {repeated ? (
          <button type="button" className="button" onClick={reloadApp ?? (() => window.location.reload())}>
            {LAZY_TEXT.reload}
          </button>
        ) : (
          <button type="button" className="button" onClick={() => setAttempt((value) => value + 1)}>
            {LAZY_TEXT.retry}
          </button>
        )}
      </section>
    );
  }

  const Panel = state.Panel;
  return (
    <DrawBoundary
      key={attempt}
      onError={() => {
        setFailures((count) => count + 1);
        setState({ status: "failed" });
      }}
    >
      <Panel {...props} />
    </DrawBoundary>
  );
}
