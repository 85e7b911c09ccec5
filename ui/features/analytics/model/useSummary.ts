// Loads the summary on first display, with every new `request`, with the data revision and from the panel's buttons. Only the
// newest load writes: an answer (or a failure such as session_changed) of a load that a newer one
// replaced, for instance one of the session before, is dropped. A failed load keeps the last summary.
import { useCallback, useEffect, useState } from "react";
import { messageOf, type ServiceRequest } from "../../../shared/api";
import { useLatestAnswer } from "../../../shared/latest";
import { ANALYTICS_TEXT } from "../texts";
import { readSummary, type Summary } from "./summary";

export function useSummary(request: ServiceRequest, revision = 0) {
  const [summary, setSummary] = useState<Summary | null>(null);
  const [error, setError] = useState("");
  const [loading, setLoading] = useState(false);
  const loads = useLatestAnswer();

  const load = useCallback(async () => {
    const current = loads.begin();
    setLoading(true);
    try {
      const answer = readSummary(await request("/analytics/summary"));
      if (current()) {
        setSummary(answer);
        // Only an answer takes a failure's message away; a load that is still running does not.
        setError("");
      }
    } catch (failure) {
      if (current()) setError(messageOf(failure) || ANALYTICS_TEXT.unavailable);
    } finally {
      if (current()) setLoading(false);
    }
  }, [request, loads]);

  // Again with each workspace refresh ("↻ Обновить" included), keeping the summary shown meanwhile.
  useEffect(() => {
    void load();
    return () => loads.drop();
  }, [load, loads, revision]);

  return { summary, error, loading, reload: () => void load() };
}
