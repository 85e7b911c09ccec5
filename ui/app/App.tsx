// The shell: screen order (sign-in, access check, workspace), the session's
// refresh cycle, busy actions and the selected section. Sections and their
// panels come from the registry in sections.ts.
import { Fragment, useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import {
  API_TEXT,
  isSessionChanged,
  messageOf,
  readList,
  type ServiceClient,
  type ServiceRequest,
} from "../shared/api";
import { AUTH_LINK_TEXT, takeAuthLinkFromAddress, type LetterAction } from "../shared/authLink";
import { SignInScreen, type RecoveryFlow } from "../features/auth/SignInScreen";
import { INITIAL_ORDERS_VIEW, type OrdersView } from "../features/orders/model/view";
import { useLatestAnswer } from "../shared/latest";
import { noteRefreshAnswered, noteRefreshDrawn, refreshPeriod } from "../shared/testHooks";
import type { NativePrinter } from "../shared/nativePrinter";
import { isManaging, readProfile, type Profile } from "../shared/profile";
import { Brand } from "../shared/ui/Brand";
import { Notices } from "../shared/ui/Notices";
import { drawSection, type SharedList, type ShellContext } from "./registry";
import { DEFAULT_PANEL_LOADERS, ISSUE_ORDER_CARD, ORDER_CARD, sectionById, type PanelLoaders, type SectionId } from "./sections";
import { LeaveQuestion } from "./LeaveQuestion";
import { AddressEditor, ServerCallout } from "./ServerCallout";
import { Workspace } from "./Workspace";

export const REFRESH_INTERVAL_MS = 60_000;
/** While signed in and the service cannot be reached, its readiness is checked again this often. */
export const OUTAGE_RECHECK_MS = 5_000;

export const SHELL_TEXT = {
  preparing: "Подготовка Ilvara…",
  checkingAccess: "Проверяем доступ на сервере…",
  refreshFailed: "Не удалось обновить кабинет",
  actionFailed: "Не удалось выполнить действие",
} as const;

type Listed = Record<string, unknown>;

export type ListState = SharedList;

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

  const [profile, setProfile] = useState<Profile | null>(null);
  const [clock, setClock] = useState<ServerClock | null>(null);
  // The issue count on the navigation needs both lists.
  const [issues, setIssues] = useState<ListState>(LOADING);
  const [syncFailures, setSyncFailures] = useState<ListState>(LOADING);
  // The overview's orders and the members, shared by the order views.
  const [orders, setOrders] = useState<Listed[]>([]);
  const [members, setMembers] = useState<Listed[]>([]);
  const [revision, setRevision] = useState(0);
  const [ordersView, setOrdersView] = useState<OrdersView>(INITIAL_ORDERS_VIEW);
  // The orders section's order card, and whether its search takes the focus back once shown.
  const [orderCard, setOrderCard] = useState<string | null>(null);
  const [orderReturned, setOrderReturned] = useState(false);
  // The issues section's order card, and whether its list takes the focus back once shown.
  const [issueCard, setIssueCard] = useState<string | null>(null);
  const [issueReturned, setIssueReturned] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [success, setSuccess] = useState("");
  const [section, setSection] = useState<SectionId>("overview");
  const [recovery, setRecovery] = useState<{ flow: RecoveryFlow; key: number } | null>(null);
  const refreshes = useLatestAnswer();
  const actions = useLatestAnswer();
  const recoveryCounter = useRef(0);
  // A panel holding something shown only once (the recovery codes) asks before it is left.
  const leaveGuard = useRef<string | null>(null);
  const [leaving, setLeaving] = useState<{ question: string; go: () => void } | null>(null);
  const guardLeave = useCallback((question: string | null) => {
    leaveGuard.current = question;
    if (question === null) setLeaving(null);
  }, []);
  /** Runs the step at once, or once the user has agreed to leave what the shown panel guards. */
  const leaveThen = (go: () => void) => {
    const question = leaveGuard.current;
    if (question === null) go();
    else
      setLeaving({
        question,
        go: () => {
          leaveGuard.current = null;
          setLeaving(null);
          go();
        },
      });
  };

  const reportBackground = useCallback((failure: unknown) => {
    if (isSessionChanged(failure)) return;
    setError(messageOf(failure) || SHELL_TEXT.refreshFailed);
  }, []);

  /** Loads the profile, then the shared lists; only the newest refresh of the current session writes. */
  const fullRefresh = useCallback(async (): Promise<void> => {
    const started = client.session;
    if (!started.token) return;
    const current = refreshes.begin(() => client.isCurrent(started));
    const call: ServiceRequest = client.request;
    // The lists stay as they are while the refresh runs (a refresh every minute must not empty the screen);
    // a failure keeps what was shown and marks it.
    const failedKeeping = (list: ListState): ListState => ({ state: "error", list: list.list });

    let loaded: Profile;
    try {
      loaded = readProfile(await call("/me"));
    } catch (failure) {
      if (!current()) return;
      setIssues(failedKeeping);
      setSyncFailures(failedKeeping);
      throw failure;
    }
    if (!current()) return;
    setProfile(loaded);
    const serverMs = loaded.access.serverTime ? Date.parse(loaded.access.serverTime) : Number.NaN;
    setClock(Number.isNaN(serverMs) ? null : { serverMs, monotonicMs: performance.now() });

    const none = Promise.resolve<Settled<Listed[]>>({ ok: true, value: [] });
    const list = (path: string) => settle(call(path).then((value) => readList(value)));
    const managing = isManaging(loaded.role);
    const [ordersAnswer, issuesAnswer, membersAnswer, failuresAnswer] = await Promise.all([
      list("/orders"),
      list("/issues"),
      managing ? list("/members") : none,
      managing ? list("/notifications/sync-failures") : none,
    ]);
    if (!current()) return;
    noteRefreshAnswered();

    // A failed order list keeps the previous one; the revision moves either way.
    if (ordersAnswer.ok) setOrders(ordersAnswer.value);
    setRevision((value) => value + 1);
    setIssues(issuesAnswer.ok ? { state: "ready", list: issuesAnswer.value } : failedKeeping);
    if (membersAnswer.ok) setMembers(membersAnswer.value);
    // A broken failure list only leaves the count unknown; a broken issue list is reported.
    setSyncFailures(failuresAnswer.ok ? { state: "ready", list: failuresAnswer.value } : failedKeeping);
    for (const answer of [ordersAnswer, issuesAnswer, membersAnswer]) {
      if (!answer.ok) throw answer.error;
    }
  }, [client, refreshes]);

  /** Runs one piece of work with the busy flag; only the newest action of the current session reports. */
  const runBusy = useCallback(
    async (work: (current: () => boolean, call: ServiceRequest) => Promise<void>): Promise<void> => {
      const started = client.session;
      const current = actions.begin(() => client.isCurrent(started));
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
    [client, actions],
  );

  const role = profile?.role;
  const openSection = useCallback(
    (id: SectionId, forced: boolean) => {
      // Only a forced reopening of the issues section (its refresh button) keeps its card.
      if (id !== "issues" || !forced) {
        setIssueCard(null);
        setIssueReturned(false);
      }
      // The team's counters load afresh each time the section is opened.
      if (id === "team" && !forced) setRevision((value) => value + 1);
      // Only a forced reopening of the orders section (its refresh button) keeps its card.
      if (id !== "orders" || !forced) {
        setOrderCard(null);
        setOrderReturned(false);
      }
      setSection(id);
      // Always through runBusy: opening a section clears the notices and outdates running actions.
      void runBusy(async (current, call) => {
        if (forced || sectionById(id).refreshOnOpen) await fullRefresh();
        if (sectionById(id).loadsMembers && isManaging(role)) {
          const list = readList(await call("/members"));
          if (current()) setMembers(list);
        }
      });
    },
    [fullRefresh, runBusy, role],
  );

  const signOut = () =>
    leaveThen(() => void runBusy(async (_current, call) => {
      await call("/auth/logout", { method: "POST" });
      client.signOut();
      setProfile(null);
      setSection("overview");
    }));

  /** Shows a recovery flow; a new key each time, so its form starts afresh. */
  const showRecovery = useCallback((flow: RecoveryFlow) => {
    recoveryCounter.current += 1;
    setRecovery({ flow, key: recoveryCounter.current });
    setError("");
  }, []);

  const openRecovery = (flow: RecoveryFlow) => {
    showRecovery(flow);
    setSuccess("");
  };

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
        showRecovery({ action: outcome.link.action, token: outcome.link.token });
      } else if (outcome.kind === "broken") {
        setError(AUTH_LINK_TEXT.brokenLink);
      }
    };
    take();
    window.addEventListener("hashchange", take);
    return () => window.removeEventListener("hashchange", take);
  }, [showRecovery]);

  // Every change of token or address makes running actions stale.
  const previousToken = useRef("");
  useEffect(() => {
    actions.drop();
    setBusy(false);
    setIssueCard(null);
    setOrdersView(INITIAL_ORDERS_VIEW);
    setOrderCard(null);
    setOrderReturned(false);
    setLeaving(null);
    if (!session.token) {
      // Whoever signs in next starts on the first section every role sees, not on the one left behind.
      setSection("overview");
      setProfile(null);
      setIssues(LOADING);
      setSyncFailures(LOADING);
      setOrders([]);
      setMembers([]);
    } else if (session.token !== previousToken.current) {
      setError("");
      fullRefresh().catch(reportBackground);
    }
    previousToken.current = session.token;
  }, [session, fullRefresh, reportBackground, actions]);

  useEffect(() => {
    if (!token) return undefined;
    const timer = setInterval(() => {
      fullRefresh().catch(reportBackground);
    }, refreshPeriod(REFRESH_INTERVAL_MS));
    return () => clearInterval(timer);
  }, [token, fullRefresh, reportBackground]);

  // Every completed refresh moves the revision; an automated run learns when its redraw was painted.
  useEffect(() => {
    if (revision > 0) noteRefreshDrawn();
  }, [revision]);

  // An outage reported in the workspace goes away by itself: the readiness check runs again every few seconds
  // while the service is offline, and once it passes the notice of the outage is cleared (only that one: another
  // error the user has not seen yet stays) and the workspace loads afresh.
  const outage = useRef("");
  useEffect(() => {
    if (!token) {
      outage.current = "";
      return undefined;
    }
    if (status.state === "offline") {
      outage.current = status.message;
      const timer = setInterval(() => client.checkConnection(), OUTAGE_RECHECK_MS);
      return () => clearInterval(timer);
    }
    if (status.state === "online" && outage.current) {
      const message = outage.current;
      outage.current = "";
      setError((shown) => (shown === message ? "" : shown));
      fullRefresh().catch(reportBackground);
    }
    return undefined;
  }, [token, status.state, status.message, client, fullRefresh, reportBackground]);

  if (!snapshot.ready) {
    return (
      <div className="app-loading" role="status">
        {SHELL_TEXT.preparing}
      </div>
    );
  }

  const callout = <ServerCallout base={session.base} status={status} onCheck={() => client.checkConnection()} />;
  // Connecting ends the session, so it asks first too while something shown once would go with it.
  const connectAsking = (text: string): string | null => {
    if (leaveGuard.current === null) return connect(text);
    leaveThen(() => void connect(text));
    return null;
  };
  const addressEditor = <AddressEditor key={session.base} base={session.base} onConnect={connectAsking} />;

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

  const entry = sectionById(section);
  // Another section is left only with the guard's consent; a refresh of the shown one never asks.
  const open = (id: SectionId, forced: boolean) => {
    if (id === section) openSection(id, forced);
    else leaveThen(() => openSection(id, forced));
  };
  const shell: ShellContext = {
    request,
    profile,
    serverNow,
    serverClock,
    nativePrinter,
    refresh: fullRefresh,
    adoptToken: (next) => client.setToken(next),
    busy,
    runBusy: (work) =>
      runBusy(async (current, call) => {
        const text = await work(call);
        if (text && current()) setSuccess(text);
      }),
    showError: setError,
    // Rows name their targets by id; sectionById answers the overview for an id it does not know.
    openSection: (id) => open(sectionById(id as SectionId).id, false),
    guardLeave,
    shared: { orders, members, issues, syncFailures, revision },
    bumpRevision: () => setRevision((value) => value + 1),
    orders: {
      view: ordersView,
      setView: setOrdersView,
      card: orderCard,
      open: (orderId) => {
        setOrderCard(orderId);
        setOrderReturned(false);
      },
      // The list reloads on its return.
      close: () => {
        setOrderCard(null);
        setOrderReturned(true);
        setRevision((value) => value + 1);
      },
      returned: orderReturned,
    },
    reportBackground,
    issueCard: {
      orderId: issueCard,
      open: (orderId) => {
        setIssueCard(orderId);
        setIssueReturned(false);
      },
      close: () => {
        setIssueCard(null);
        setIssueReturned(true);
        fullRefresh().catch(reportBackground);
      },
      returned: issueReturned,
    },
  };
  // An open order card takes the list's place; a new panel for each order.
  const card =
    section === "issues" && issueCard !== null
      ? { orderId: issueCard, slot: ISSUE_ORDER_CARD }
      : section === "orders" && orderCard !== null
        ? { orderId: orderCard, slot: ORDER_CARD }
        : null;
  const drawn = card ? <Fragment key={card.orderId}>{card.slot.draw(shell, panels, reloadApp)}</Fragment> : null;
  const content = entry.visible(profile) ? (drawn ?? drawSection(entry, shell, panels, reloadApp)) : null;

  return (
    <Workspace
      profile={profile}
      section={section}
      busy={busy}
      issueCount={issueCount}
      serverTime={profile.access.serverTime}
      notices={
        <>
          {leaving ? <LeaveQuestion question={leaving.question} onLeave={leaving.go} onStay={() => setLeaving(null)} /> : null}
          <Notices error={error} success={success} onCloseError={() => setError("")} />
        </>
      }
      addressEditor={addressEditor}
      content={content}
      onOpen={open}
      onSignOut={signOut}
    />
  );
}
