// The workspace's shared data: the profile with the server's clock, and the lists that several sections
// show (orders, members, issues, synchronisation failures), loaded together by one full refresh.
import { useCallback, useState } from "react";
import { readList, type ServiceClient, type ServiceRequest } from "../shared/api";
import { useLatestAnswer } from "../shared/latest";
import { isManaging, readProfile, type Profile } from "../shared/profile";
import { noteRefreshAnswered } from "../shared/testHooks";
import type { SharedList } from "./registry";

export type Listed = Record<string, unknown>;

export type ListState = SharedList;

const LOADING: ListState = { state: "loading", list: [] };

export interface ServerClock {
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

export function useWorkspaceData(client: ServiceClient) {
  const [profile, setProfile] = useState<Profile | null>(null);
  const [clock, setClock] = useState<ServerClock | null>(null);
  // The issue count on the navigation needs both lists.
  const [issues, setIssues] = useState<ListState>(LOADING);
  const [syncFailures, setSyncFailures] = useState<ListState>(LOADING);
  // The overview's orders and the members, shared by the order views.
  const [orders, setOrders] = useState<Listed[]>([]);
  const [members, setMembers] = useState<Listed[]>([]);
  const [revision, setRevision] = useState(0);
  const refreshes = useLatestAnswer();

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

  /** Forgets everything of the session that ended: the next one starts from loading lists. */
  const clear = useCallback(() => {
    setProfile(null);
    setIssues(LOADING);
    setSyncFailures(LOADING);
    setOrders([]);
    setMembers([]);
  }, []);

  return {
    profile,
    setProfile,
    clock,
    issues,
    syncFailures,
    orders,
    members,
    setMembers,
    revision,
    setRevision,
    fullRefresh,
    clear,
  };
}
