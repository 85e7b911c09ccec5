// The releases section's state. Its loads and its check share one ticket, so only the newest applies its
// result; the data are kept with the request that fetched them and the texts with the request the last
// load started with, so nothing of another session is ever shown. A check never starts while another
// load or check is in flight.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { messageOf, type ServiceRequest } from "../../../shared/api";
import { useLatestAnswer } from "../../../shared/latest";
import { fetchReleases, verifyRelease } from "../api/admin";
import { registrationText, verifiedRelease, type ReleasesData } from "../model/releases";
import { RELEASES_TEXT } from "../texts";

interface Fetched {
  data: ReleasesData;
  request: ServiceRequest;
}

export function useReleases(request: ServiceRequest) {
  const [fetched, setFetched] = useState<Fetched | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [status, setStatus] = useState("");
  const [confirming, setConfirming] = useState(false);
  const [startedWith, setStartedWith] = useState<ServiceRequest | null>(null);
  const inFlight = useRef(false);
  const requestRef = useRef(request);
  const tickets = useLatestAnswer();

  useLayoutEffect(() => {
    requestRef.current = request;
  });

  const settle = useCallback((current: () => boolean) => {
    if (!current()) return;
    inFlight.current = false;
    setBusy(false);
  }, []);

  const load = useCallback(
    async (call: ServiceRequest) => {
      const current = tickets.begin(() => requestRef.current === call);
      setStartedWith(() => call);
      inFlight.current = true;
      setBusy(true);
      setError("");
      setFetched(null);
      setConfirming(false);
      try {
        const data = await fetchReleases(call);
        if (current()) setFetched({ data, request: call });
      } catch (failure) {
        if (current()) setError(messageOf(failure) || RELEASES_TEXT.loadFailed);
      } finally {
        settle(current);
      }
    },
    [tickets, settle],
  );

  useEffect(() => {
    setStatus("");
    void load(request);
    return () => {
      tickets.drop();
      inFlight.current = false;
    };
  }, [request, load, tickets]);

  const refresh = useCallback(() => {
    setStatus("");
    void load(request);
  }, [load, request]);

  const data = fetched !== null && fetched.request === request ? fetched.data : null;
  const release = data ? verifiedRelease(data.current) : null;

  const check = useCallback(async () => {
    if (inFlight.current || !confirming || release === null) return;
    const call = request;
    const current = tickets.begin(() => requestRef.current === call);
    inFlight.current = true;
    setBusy(true);
    setError("");
    setStatus("");
    setConfirming(false);
    try {
      const result = await verifyRelease(call, release);
      if (!current()) return;
      setStatus(registrationText(result));
      // The new load takes over the ticket, in flight and busy; the status text stays.
      await load(call);
    } catch (failure) {
      if (!current()) return;
      setFetched(null);
      setError(messageOf(failure) || RELEASES_TEXT.checkFailed);
    } finally {
      settle(current);
    }
  }, [confirming, release, request, tickets, load, settle]);

  const ownTexts = startedWith === request;
  return {
    data,
    release,
    busy,
    error: ownTexts ? error : "",
    status: ownTexts ? status : "",
    confirming,
    openConfirmation: () => setConfirming(true),
    closeConfirmation: () => setConfirming(false),
    refresh,
    check,
  };
}

export type ReleasesState = ReturnType<typeof useReleases>;
