import type { ServiceRequest } from "../../shared/api";
import type { PanelBaseProps } from "../../shared/panelProps";
import type { Role } from "../../shared/profile";

/** A shared list as the shell keeps it. */
export interface ListState {
  state: "loading" | "ready" | "error";
  list: Record<string, unknown>[];
}

export interface IssuesPanelProps extends PanelBaseProps {
  role: Role;
  userId: string;
  /** The shell's busy flag. */
  busy: boolean;
  /** The shell's busy action; a returned text becomes the success notice. */
  runBusy: (work: (call: ServiceRequest) => Promise<string | void>) => Promise<void>;
  /** The full refresh. */
  refresh: () => Promise<void>;
  reportBackground: (failure: unknown) => void;
  issues: ListState;
  syncFailures: ListState;
  /** The data revision; a plan computed at another one is stale. */
  revision: number;
  /** Company and user: the plan starts afresh when either changes. */
  planKey: string;
  /** Put the focus on the list's heading once shown (back from an order card). */
  focusHeading: boolean;
  onOpenOrder: (orderId: string) => void;
  onOpenStores: () => void;
}
