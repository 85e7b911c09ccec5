import { useRef } from "react";

/** Tells whether an answer may still be written: false once a newer attempt started or it was dropped. */
export type StillCurrent = () => boolean;

/**
 * The latest-answer guard. Every attempt (a refresh, an action, a check) takes
 * a ticket with `begin`; an answer that comes back is written only while its
 * ticket is the newest one and the extra condition (the same session, the
 * panel still shown) holds. `drop` abandons every attempt in flight.
 */
export class LatestAnswer {
  private generation = 0;

  begin(alsoRequired: StillCurrent = () => true): StillCurrent {
    const mine = ++this.generation;
    return () => mine === this.generation && alsoRequired();
  }

  /**
   * Starts no attempt: true until the next `begin` or `drop`. For work that
   * must give way to a newer attempt without overtaking the one in flight.
   */
  watch(alsoRequired: StillCurrent = () => true): StillCurrent {
    const seen = this.generation;
    return () => seen === this.generation && alsoRequired();
  }

  drop(): void {
    this.generation += 1;
  }
}

/** One guard for the lifetime of a component. */
export function useLatestAnswer(): LatestAnswer {
  const guard = useRef<LatestAnswer | null>(null);
  if (guard.current === null) guard.current = new LatestAnswer();
  return guard.current;
}
