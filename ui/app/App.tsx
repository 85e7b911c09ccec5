import { useCallback, useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { API_TEXT, isSessionChanged, type ServiceClient, type ServiceRequest } from "../shared/api";
import { AUTH_LINK_TEXT, takeAuthLinkFromAddress, type LetterAction } from "../features/auth/authLink";
import { Brand } from "../shared/Brand";
import { LazyPanel, type PanelLoader } from "../shared/LazyPanel";
import type { NativePrinter } from "../shared/nativePrinter";
import type {
  AccountSecurityPanelProps,
  AdminPanelProps,
  AnalyticsPanelProps,
  DuplicatorPanelProps,
  NotificationsPanelProps,
  OzonPanelProps,
  StoreConnectionsPanelProps,
  SupportPanelProps,
  WarehousePanelProps,
} from "../shared/panelProps";
import { isManaging, readList, readProfile, type Profile } from "../shared/profile";
import { sectionById, type SectionId } from "./sections";
import { SectionPending } from "../shared/SectionPending";
import { AddressEditor, ServerCallout } from "./ServerCallout";
import { SignInScreen, type RecoveryFlow } from "../features/auth/SignInScreen";
import { Notices, Workspace } from "./Workspace";

export const REFRESH_INTERVAL_MS = 60_000;

export const SHELL_TEXT = {
  preparing: "Подготовка Ilvara…",
  checkingAccess: "Проверяем доступ на сервере…",
  refreshFailed: "Не удалось обновить кабинет",
  actionFailed: "Не удалось выполнить действие",
} as const;

// Panels are separate chunks, fetched the first time their section is shown.
const loadWarehouse: PanelLoader<WarehousePanelProps> = () => import("../features/warehouse/WarehousePanel");
const loadDuplicator: PanelLoader<DuplicatorPanelProps> = () => import("../features/duplicator/DuplicatorPanel");
const loadAnalytics: PanelLoader<AnalyticsPanelProps> = () => import("../features/analytics/AnalyticsPanel");
const loadStoreConnections: PanelLoader<StoreConnectionsPanelProps> = () =>
  import("../features/stores/StoreConnectionsPanel");
const loadOzon: PanelLoader<OzonPanelProps> = () => import("../features/stores/OzonPanel");
const loadNotifications: PanelLoader<NotificationsPanelProps> = () => import("../features/notifications/NotificationsPanel");
const loadSupport: PanelLoader<SupportPanelProps> = () => import("../features/support/SupportPanel");
const loadAccountSecurity: PanelLoader<AccountSecurityPanelProps> = () => import("../features/security/AccountSecurityPanel");
const loadAdmin: PanelLoader<AdminPanelProps> = () => import("../features/admin/AdminPanel");

export interface PanelLoaders {
  warehouse: PanelLoader<WarehousePanelProps>;
  duplicator: PanelLoader<DuplicatorPanelProps>;
  analytics: PanelLoader<AnalyticsPanelProps>;
  storeConnections: PanelLoader<StoreConnectionsPanelProps>;
  ozon: PanelLoader<OzonPanelProps>;
  notifications: PanelLoader<NotificationsPanelProps>;
  support: PanelLoader<SupportPanelProps>;
  accountSecurity: PanelLoader<AccountSecurityPanelProps>;
  admin: PanelLoader<AdminPanelProps>;
}

export const DEFAULT_PANEL_LOADERS: PanelLoaders = {
  warehouse: loadWarehouse,
  duplicator: loadDuplicator,
  analytics: loadAnalytics,
  storeConnections: loadStoreConnections,
  ozon: loadOzon,
  notifications: loadNotifications,
  support: loadSupport,
  accountSecurity: loadAccountSecurity,
  admin: loadAdmin,
};

export type Record_ = Record<string, unknown>;

export interface ListState {
  state: "loading" | "ready" | "error";
  list: Record_[];
}

const LOADING: ListState = { state: "loading", list: [] };

interface ServerClock {
  serverMs: number;
  monotonicMs: number;
}

type Settled<T> = { ok: true; value: T } | { ok: false; error: unknown };

function settle<T>(promise: Promise<T>): Promise<Settled<T>> {
  return promise.then(
    (value) => ({ ok: true, value }),
    (error: unknown) => ({ ok: false, error }),
  );
}

function messageOf(error: unknown): string {
  if (typeof error === "object" && error !== null && "message" in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === "string") return message;
  }
  return "";
}

export interface AppProps {
  /** The workspace always runs inside the desktop host. */
  desktop: true;
  nativePrinter: NativePrinter;
  client: ServiceClient;
  panels?: PanelLoaders;
  reloadApp?: () => void;
}

export function App({ nativePrinter, client, panels = DEFAULT_PANEL_LOADERS, reloadApp }: AppProps) {
  const snapshot = useSyncExternalStore(client.subscribe, client.getSnapshot);
  const { session, status, request } = snapshot;
  const token = session.token;

  const [profile, setProfileState] = useState<Profile | null>(null);
  const profileRef = useRef<Profile | null>(null);
  const setProfile = (value: Profile | null) => {
    profileRef.current = value;
    setProfileState(value);
  };
  const [clock, setClock] = useState<ServerClock | null>(null);
  // The overview's orders, the members, the removed members and the audit
  // trail are kept here for the section views that read them.
  const [, setOrders] = useState<Record_[]>([]);
  const [issues, setIssues] = useState<ListState>(LOADING);
  const [syncFailures, setSyncFailures] = useState<ListState>(LOADING);
  const [, setMembers] = useState<Record_[]>([]);
  const [, setRemovedMembers] = useState<Record_[]>([]);
  const [, setAudit] = useState<Record_[]>([]);
  const [, setRevision] = useState(0);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [success, setSuccess] = useState("");
  const [section, setSection] = useState<SectionId>("overview");
  const [recovery, setRecovery] = useState<{ flow: RecoveryFlow; key: number } | null>(null);
  const refreshGeneration = useRef(0);
  const actionGeneration = useRef(0);
  const recoveryCounter = useRef(0);

  const reportBackground = useCallback((failure: unknown) => {
    if (isSessionChanged(failure)) return;
    setError(messageOf(failure) || SHELL_TEXT.refreshFailed);
  }, []);

  /** Loads the profile, then the shared lists; only the newest refresh of the current session writes. */
  const fullRefresh = useCallback(async (): Promise<void> => {
    const started = client.session;
    if (!started.token) return;
    const generation = ++refreshGeneration.current;
    const current = () => generation === refreshGeneration.current && client.isCurrent(started);
    const call: ServiceRequest = client.request;
    setIssues(LOADING);
    setSyncFailures(LOADING);

    let loaded: Profile;
    try {
      loaded = readProfile(await call("/me"));
    } catch (failure) {
      if (!current()) return;
      setIssues({ state: "error", list: [] });
      setSyncFailures({ state: "error", list: [] });
      throw failure;
    }
    if (!current()) return;
    setProfile(loaded);
    const serverMs = loaded.access.serverTime ? Date.parse(loaded.access.serverTime) : Number.NaN;
    setClock(Number.isNaN(serverMs) ? null : { serverMs, monotonicMs: performance.now() });

    const managing = isManaging(loaded.role);
    const none = Promise.resolve<Settled<Record_[]>>({ ok: true, value: [] });
    const list = (path: string) => settle(call(path).then((value) => readList(value)));
    const [ordersAnswer, issuesAnswer, membersAnswer, failuresAnswer] = await Promise.all([
      list("/orders"),
      list("/issues"),
      managing ? list("/members") : none,
      managing ? list("/notifications/sync-failures") : none,
    ]);
    if (!current()) return;

    if (ordersAnswer.ok) setOrders(ordersAnswer.value);
    setRevision((value) => value + 1);
    setIssues(issuesAnswer.ok ? { state: "ready", list: issuesAnswer.value } : { state: "error", list: [] });
    if (membersAnswer.ok) setMembers(membersAnswer.value);
    setSyncFailures(
      failuresAnswer.ok ? { state: "ready", list: failuresAnswer.value } : { state: "error", list: [] },
    );
    for (const answer of [ordersAnswer, issuesAnswer, membersAnswer]) {
      if (!answer.ok) throw answer.error;
    }
  }, [client]);

  /** Runs one piece of work with the busy flag; only the newest action of the current session reports. */
  const runBusy = useCallback(
    async (work: (current: () => boolean, call: ServiceRequest) => Promise<void>): Promise<void> => {
      const started = client.session;
      const generation = ++actionGeneration.current;
      const current = () => generation === actionGeneration.current && client.isCurrent(started);
      setBusy(true);
      setError("");
      setSuccess("");
      try {
        await work(current, client.request);
      } catch (failure) {
        if (current() && !isSessionChanged(failure)) setError(messageOf(failure) || SHELL_TEXT.actionFailed);
      }
      if (current()) setBusy(false);
    },
    [client],
  );

  const openSection = useCallback(
    (id: SectionId, forced: boolean) => {
      if (id === "team" && !forced) setRevision((value) => value + 1);
      setSection(id);
      void runBusy(async (current, call) => {
        if (forced || id === "issues" || id === "overview" || id === "notifications") await fullRefresh();
        const role = profileRef.current?.role;
        if ((id === "team" || id === "orders") && isManaging(role)) {
          const list = readList(await call("/members"));
          if (current()) setMembers(list);
        }
        if (id === "team" && role === "owner") {
          const list = readList(await call("/members/removed"));
          if (current()) setRemovedMembers(list);
        }
        if (id === "audit") {
          const list = readList(await call("/audit"));
          if (current()) setAudit(list);
        }
      });
    },
    [fullRefresh, runBusy],
  );

  const signOut = () =>
    void runBusy(async (_current, call) => {
      await call("/auth/logout", { method: "POST" });
      client.signOut();
      setProfile(null);
      setOrders([]);
      setSection("overview");
    });

  const openRecovery = useCallback((flow: RecoveryFlow) => {
    recoveryCounter.current += 1;
    setRecovery({ flow, key: recoveryCounter.current });
    setError("");
    setSuccess("");
  }, []);

  const finishRecovery = (action: LetterAction, text: string) => {
    setRecovery(null);
    setSuccess(text);
    setError("");
    if (action === "reset") {
      client.signOut();
      setProfile(null);
      setSection("overview");
    } else if (client.token) {
      fullRefresh().catch(reportBackground);
    }
  };

  const connect = (text: string): string | null => {
    const base = client.connect(text);
    if (base === null) {
      setError(API_TEXT.badAddress);
      return null;
    }
    setRecovery(null);
    setError("");
    return base;
  };

  useEffect(() => {
    client.start();
  }, [client]);

  // Letter links arrive in the address fragment, at start or later.
  useEffect(() => {
    const take = () => {
      const outcome = takeAuthLinkFromAddress();
      if (outcome.kind === "link") {
        recoveryCounter.current += 1;
        setRecovery({ flow: { action: outcome.link.action, token: outcome.link.token }, key: recoveryCounter.current });
        setError("");
      } else if (outcome.kind === "broken") {
        setError(AUTH_LINK_TEXT.brokenLink);
      }
    };
    take();
    window.addEventListener("hashchange", take);
    return () => window.removeEventListener("hashchange", take);
  }, []);

  // Every change of token or address makes running actions stale.
  const previousToken = useRef("");
  useEffect(() => {
    actionGeneration.current += 1;
    setBusy(false);
    if (!session.token) {
      setProfile(null);
      setOrders([]);
      setMembers([]);
      setRemovedMembers([]);
      setAudit([]);
      setIssues(LOADING);
      setSyncFailures(LOADING);
    } else if (session.token !== previousToken.current) {
      setError("");
      fullRefresh().catch(reportBackground);
    }
    previousToken.current = session.token;
  }, [session, fullRefresh, reportBackground]);

  useEffect(() => {
    if (!token) return undefined;
    const timer = setInterval(() => {
      fullRefresh().catch(reportBackground);
    }, REFRESH_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [token, fullRefresh, reportBackground]);

  if (!snapshot.ready) {
    return (
      <div className="app-loading" role="status">
        {SHELL_TEXT.preparing}
      </div>
    );
  }

  const callout = <ServerCallout base={session.base} status={status} onCheck={() => client.checkConnection()} />;
  const addressEditor = <AddressEditor key={session.base} base={session.base} onConnect={connect} />;

  if (!token || recovery) {
    return (
      <SignInScreen
        base={session.base}
        request={request}
        signedIn={Boolean(token)}
        recovery={recovery?.flow ?? null}
        recoveryKey={recovery?.key ?? 0}
        notices={<Notices error={error} success={success} />}
        serverBlock={
          <>
            {callout}
            {addressEditor}
          </>
        }
        onSignedIn={(newToken) => {
          setError("");
          setSuccess("");
          client.setToken(newToken);
        }}
        onOpenRecovery={openRecovery}
        onRecoveryFinished={finishRecovery}
        onRecoveryClosed={() => {
          setRecovery(null);
          setError("");
        }}
      />
    );
  }

  if (!profile) {
    return (
      <main className="access-check">
        <Brand />
        <p className={error ? "notice error" : "muted"} role={error ? "alert" : undefined}>
          {error || SHELL_TEXT.checkingAccess}
        </p>
        {callout}
        <div className="access-actions">
          <button type="button" className="button primary" disabled={busy} onClick={() => void runBusy(() => fullRefresh())}>
            Повторить
          </button>
          <button type="button" className="link-button" onClick={() => client.signOut()}>
            Выйти
          </button>
        </div>
        {addressEditor}
      </main>
    );
  }

  const managing = isManaging(profile.role);
  const issueCountKnown = issues.state === "ready" && (!managing || syncFailures.state === "ready");
  const openIssues = issues.list.filter((issue) => !issue.resolvedAt).length;
  const openFailures = syncFailures.list.filter((incident) => !incident.resolvedAt).length;
  const issueCount = issueCountKnown ? openIssues + (managing ? openFailures : 0) : null;
  const serverClock = () => (clock ? clock.serverMs + (performance.now() - clock.monotonicMs) : Date.now());
  const serverNow = serverClock();

  const content = (): ReactNode => {
    const entry = sectionById(section);
    if (!entry.visible(profile)) return null;
    const lazy = <P extends object>(load: PanelLoader<P>, props: P, key: string = section) => (
      <LazyPanel key={key} load={load} props={props} reloadApp={reloadApp} />
    );
    switch (section) {
      case "warehouse":
        return lazy(panels.warehouse, { request, role: profile.role, userId: profile.user.id, nativePrinter });
      case "duplicator":
        return lazy(panels.duplicator, { request, role: profile.role, serverNow, serverClock, nativePrinter });
      case "analytics":
        return lazy(panels.analytics, { request });
      case "integrations":
        return (
          <div className="panel-pair">
            {lazy(
              panels.storeConnections,
              { request, marketplace: "wb" as const, owner: profile.role === "owner", onSync: fullRefresh },
              "wb",
            )}
            {lazy(panels.ozon, { request, owner: profile.role === "owner", onSync: fullRefresh }, "ozon")}
          </div>
        );
      case "notifications":
        return lazy(panels.notifications, { request, role: profile.role });
      case "support":
        return lazy(panels.support, { request });
      case "security":
        return lazy(panels.accountSecurity, { request, onSessionChanged: (next: string) => client.setToken(next) });
      case "admin":
        return lazy(panels.admin, { request });
      default:
        return <SectionPending title={entry.label} />;
    }
  };

  return (
    <Workspace
      profile={profile}
      section={section}
      busy={busy}
      issueCount={issueCount}
      serverTime={profile.access.serverTime}
      notices={<Notices error={error} success={success} onCloseError={() => setError("")} />}
      addressEditor={addressEditor}
      content={content()}
      onOpen={openSection}
      onSignOut={signOut}
    />
  );
}
