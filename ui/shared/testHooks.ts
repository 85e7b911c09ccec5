// What the host hands an automated run (the window suites, the soak and the
// benches start it with --automation and a refresh period): the workspace's
// refresh period, and where the shell notes when a refresh's answers came and
// when the redraw after them was painted. A window started otherwise has none
// of it and refreshes every 60 seconds.

export interface RefreshTiming {
  /** Full refreshes whose answers came. */
  count: number;
  /** performance.now() when the last one's answers were all in. */
  answeredAt: number;
  /** performance.now() once the frame after its redraw was painted; 0 until then. */
  paintedAt: number;
}

interface TestHooks {
  refreshMs?: unknown;
  lastRefresh?: RefreshTiming;
}

declare global {
  interface Window {
    __ILVARA_TEST__?: TestHooks;
  }
}

const hooks = (): TestHooks | undefined => (typeof window === "undefined" ? undefined : window.__ILVARA_TEST__);

/** The host's period for an automated run, else `standard`. */
export function refreshPeriod(standard: number): number {
  const ms = hooks()?.refreshMs;
  return typeof ms === "number" && Number.isInteger(ms) && ms >= 50 ? ms : standard;
}

export function noteRefreshAnswered(): void {
  const h = hooks();
  if (!h) return;
  h.lastRefresh = { count: (h.lastRefresh?.count ?? 0) + 1, answeredAt: performance.now(), paintedAt: 0 };
}

/** Called once the redraw after the answers is committed: notes the end of the next painted frame. */
export function noteRefreshDrawn(): void {
  const timing = hooks()?.lastRefresh;
  if (!timing || timing.paintedAt) return;
  requestAnimationFrame(() =>
    setTimeout(() => {
      timing.paintedAt = performance.now();
    }, 0),
  );
}
