// The shell: screen order (sign-in, access check, workspace), busy actions,
// the selected section and its cards. The shared data and its refresh are in
// useWorkspaceData.ts, the refresh cycle in useRefreshCycle.ts, the leave
// question's guard in useLeaveGuard.ts; sections and their panels come from
// the registry in sections.ts.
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
import type { NativePrinter } from "../shared/nativePrinter";
import { isManaging } from "../shared/profile";
import { Brand } from "../shared/ui/Brand";
import { Notices } from "../shared/ui/Notices";
import { drawSection, type ShellContext } from "./registry";
import { DEFAULT_PANEL_LOADERS, ISSUE_ORDER_CARD, ORDER_CARD, sectionById, type PanelLoaders, type SectionId } from "./sections";
import { LeaveQuestion } from "./LeaveQuestion";
import { AddressEditor, ServerCallout } from "./ServerCallout";
import { useLeaveGuard } from "./useLeaveGuard";
import { useRefreshCycle } from "./useRefreshCycle";
import { useWorkspaceData } from "./useWorkspaceData";
import { Workspace } from "./Workspace";

export { OUTAGE_RECHECK_MS, REFRESH_INTERVAL_MS } from "./useRefreshCycle";

export const SHELL_TEXT = {
  preparing: "Подготовка Ilvara…",
  checkingAccess: "Проверяем доступ на сервере…",
  refreshFailed: "Не удалось обновить кабинет",
  actionFailed: "Не удалось выполнить действие",
} as const;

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
  const data = useWorkspaceData(client);
  const { profile, setProfile, clock, issues, syncFailures, orders, members, setMembers, revision, setRevision } = data;
  const { fullRefresh } = data;
  const { guardLeave, leaveThen, guarded, leaving, stay } = useLeaveGuard();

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
  const actions = useLatestAnswer();
  const recoveryCounter = useRef(0);
  const reportBackground = useCallback((failure: unknown) => {
    if (isSessionChanged(failure)) return;
    setError(messageOf(failure) || SHELL_TEXT.refreshFailed);
  }, []);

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
    stay();
    if (!session.token) {
      // Whoever signs in next starts on the first section every role sees, not on the one left behind.
      setSection("overview");
      data.clear();
    } else if (session.token !== previousToken.current) {
      setError("");
      fullRefresh().catch(reportBackground);
    }
    previousToken.current = session.token;
  }, [session, fullRefresh, reportBackground, actions, data.clear]);

  useRefreshCycle({ client, token, status, revision, fullRefresh, reportBackground, setError });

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
    if (!guarded()) return connect(text);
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
          {leaving ? <LeaveQuestion question={leaving.question} onLeave={leaving.go} onStay={stay} /> : null}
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
