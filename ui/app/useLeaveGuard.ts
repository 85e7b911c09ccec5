// The guard of a panel that holds something shown only once (the recovery codes): leaving the panel,
// signing out or another server address asks first, and the step runs once the user agrees. Closing the
// window asks the same question: the desktop host reads it from <html data-leave-question>.
import { useCallback, useEffect, useRef, useState } from "react";

function publish(question: string | null) {
  if (question === null) delete document.documentElement.dataset.leaveQuestion;
  else document.documentElement.dataset.leaveQuestion = question;
}

export function useLeaveGuard() {
  const leaveGuard = useRef<string | null>(null);
  const [leaving, setLeaving] = useState<{ question: string; go: () => void } | null>(null);
  const guardLeave = useCallback((question: string | null) => {
    leaveGuard.current = question;
    publish(question);
    if (question === null) setLeaving(null);
  }, []);
  useEffect(() => () => publish(null), []);
  /** Runs the step at once, or once the user has agreed to leave what the shown panel guards. */
  const leaveThen = (go: () => void) => {
    const question = leaveGuard.current;
    if (question === null) go();
    else
      setLeaving({
        question,
        go: () => {
          leaveGuard.current = null;
          publish(null);
          setLeaving(null);
          go();
        },
      });
  };

  /** Whether leaving now would ask first. */
  const guarded = () => leaveGuard.current !== null;
  const stay = useCallback(() => setLeaving(null), []);

  return { guardLeave, leaveThen, guarded, leaving, stay };
}
