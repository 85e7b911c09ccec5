// The shift plan: the service's proposal of who takes which urgent order, its
// forecast, and the apply step. A shown plan belongs to the data revision it
// was computed at; after the next refresh it can no longer be applied.
import { useEffect, useRef, useState } from "react";
import type { ServiceRequest } from "../../../shared/api";
import { formatNumber } from "../../../shared/format";
import { useLatestAnswer } from "../../../shared/latest";
import { applyPlan, fetchPlan } from "../api/issues";
import {
  applyFailureText,
  canApply,
  computeFailureText,
  isStale,
  minutesValid,
  type PlanPhase,
  type Queue,
} from "../model/plan";
import { PLAN_TEXT } from "../texts";
import { PlanView } from "./PlanView";

export interface ShiftPlanProps {
  request: ServiceRequest;
  revision: number;
  /** The shell's busy flag. */
  disabled: boolean;
  /** Called after a plan has been applied. */
  onAssigned: () => void;
}

export function ShiftPlan({ request, revision, disabled, onAssigned }: ShiftPlanProps) {
  const [queue, setQueue] = useState<Queue>("work");
  const [minutes, setMinutes] = useState("");
  // Text a number field cannot read reaches us as "", which must not pass for "automatic".
  const [unreadable, setUnreadable] = useState(false);
  const [state, setState] = useState<PlanPhase>({ phase: "idle" });
  // One plan call at a time, whatever the redraws in between say.
  const running = useRef(false);
  const latest = useLatestAnswer();
  useEffect(() => () => latest.drop(), [latest]);
  // A plan belongs to the revision current when its answer arrives.
  const currentRevision = useRef(revision);
  currentRevision.current = revision;

  const valid = !unreadable && minutesValid(minutes);
  const calling = state.phase === "loading" || state.phase === "applying";
  const locked = disabled || calling;

  const compute = async () => {
    if (running.current || disabled || !valid) return;
    running.current = true;
    const current = latest.begin();
    setState({ phase: "loading" });
    try {
      const plan = await fetchPlan(request, queue, minutes);
      if (!current()) return;
      if (plan.scope !== queue) setState({ phase: "error", message: PLAN_TEXT.otherQueue });
      else setState({ phase: "ready", plan, revision: currentRevision.current });
    } catch (failure) {
      if (current()) setState({ phase: "error", message: computeFailureText(failure) });
    } finally {
      if (current()) running.current = false;
    }
  };

  const apply = async () => {
    if (running.current || state.phase !== "ready" || !canApply(state, revision, disabled)) return;
    const { plan } = state;
    running.current = true;
    const current = latest.begin();
    setState({ ...state, phase: "applying" });
    try {
      const assigned = await applyPlan(request, queue, plan.planId ?? "", minutes);
      if (!current()) return;
      setState({ phase: "applied", assigned });
      onAssigned();
    } catch (failure) {
      if (current()) setState({ phase: "error", message: applyFailureText(failure) });
    } finally {
      if (current()) running.current = false;
    }
  };

  /** A change of the queue or the minutes discards the shown plan. */
  const change = (next: () => void) => {
    if (running.current) return;
    next();
    setState({ phase: "idle" });
  };

  const shown = state.phase === "ready" || state.phase === "applying" ? state : null;
  return (
    <section className="panel shift-plan">
      <h2>{PLAN_TEXT.heading}</h2>
      <p className="muted">{PLAN_TEXT.intro}</p>
      <div className="toolbar">
        <label>
          {PLAN_TEXT.queue}
          <select
            value={queue}
            disabled={locked}
            onChange={(event) => change(() => setQueue(event.target.value as Queue))}
          >
            <option value="work">{PLAN_TEXT.queues.work}</option>
            <option value="demo">{PLAN_TEXT.queues.demo}</option>
          </select>
        </label>
        <label>
          {PLAN_TEXT.minutes}
          <input
            type="number"
            min={1}
            max={120}
            step={1}
            placeholder={PLAN_TEXT.automatic}
            value={minutes}
            disabled={locked}
            aria-invalid={!valid}
            onChange={(event) => {
              const { value, validity } = event.target;
              change(() => {
                setMinutes(value);
                setUnreadable(validity.badInput);
              });
            }}
          />
        </label>
        <button type="button" className="button primary" disabled={locked || !valid} onClick={() => void compute()}>
          {state.phase === "loading" ? PLAN_TEXT.computing : PLAN_TEXT.compute}
        </button>
      </div>
      {valid ? (
        <p className="muted small">{PLAN_TEXT.hint}</p>
      ) : (
        <p className="small warning-text">{PLAN_TEXT.invalidMinutes}</p>
      )}
      {queue === "demo" ? <p className="small">{PLAN_TEXT.demoNote}</p> : null}
      {state.phase === "error" ? (
        <p className="notice warning" role="alert">
          {state.message}
        </p>
      ) : null}
      {state.phase === "applied" ? (
        <p className="notice success" role="status">
          {PLAN_TEXT.appliedPrefix}
          {formatNumber(state.assigned)}.
        </p>
      ) : null}
      {shown ? (
        <PlanView
          plan={shown.plan}
          stale={isStale(state, revision)}
          applying={state.phase === "applying"}
          applyDisabled={!canApply(state, revision, locked)}
          onApply={() => void apply()}
        />
      ) : null}
    </section>
  );
}
