// The session's refresh cycle: the full refresh every minute, and while an outage is shown, the readiness
// check every few seconds until the service answers again.
import { useEffect, useRef, type Dispatch, type SetStateAction } from "react";
import type { ServiceClient } from "../shared/api";
import { noteRefreshDrawn, refreshPeriod } from "../shared/testHooks";

export const REFRESH_INTERVAL_MS = 60_000;
/** While signed in and the service cannot be reached, its readiness is checked again this often. */
export const OUTAGE_RECHECK_MS = 5_000;

type ConnectionStatus = ReturnType<ServiceClient["getSnapshot"]>["status"];

export function useRefreshCycle({
  client,
  token,
  status,
  revision,
  fullRefresh,
  reportBackground,
  setError,
}: {
  client: ServiceClient;
  token: string;
  status: ConnectionStatus;
  revision: number;
  fullRefresh: () => Promise<void>;
  reportBackground: (failure: unknown) => void;
  setError: Dispatch<SetStateAction<string>>;
}) {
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

}
