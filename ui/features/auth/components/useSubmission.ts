import { useRef, useState, type FormEvent } from "react";
import { errorText, isSessionChanged } from "../../../shared/api";

/**
 * One submission of a form at a time, with its busy flag and its error. A
 * failure caused by a changed session shows nothing: the form is being replaced,
 * nor does one that `onFailure` takes as the expected next step (it returns true).
 */
export function useSubmission() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const running = useRef(false);

  const run = async (event: FormEvent, work: () => Promise<void>, onFailure?: (failure: unknown) => boolean | void) => {
    event.preventDefault();
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setError("");
    try {
      await work();
    } catch (failure) {
      if (!isSessionChanged(failure) && onFailure?.(failure) !== true) setError(errorText(failure));
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  return { busy, error, setError, run };
}
